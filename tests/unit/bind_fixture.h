// Shared fixture of the binding tests: a scratch root with the device, other-gateway, scene and bind tables open,
// a pipe standing in for the serial port, endpoints to add by MAC and NWK, and a recorder of everything published
// to broker clients. Frames are checked against a CRC of the test's own.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "scratch_dir.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/scene_table.h"
#include "store/standbind_table.h"

namespace bindtest {

using Bytes = std::vector<uint8_t>;

// Holds copies, so a message can be checked after its sender has freed its buffers.
struct Published {
    std::string topic, payload;
};
// Guards gPublished, which job threads fill while the test reads it.
inline std::mutex gLock;
inline std::vector<Published> gPublished;
// Takes the place of the broker port, which is a plain function pointer, hence the global list.
// Both texts are copied by their given lengths, not up to a terminator.
inline void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    std::lock_guard<std::mutex> lock(gLock);
    gPublished.push_back({std::string(t, tl), std::string(p, n)});
}

// CRC-16/CCITT-FALSE written for the tests (check value 0x29B1 over "123456789").
inline uint16_t Crc(const Bytes &b, size_t from, size_t to) {
    // Covers from up to but not including to, highest bit first, with start value 0xFFFF and
    // polynomial 0x1021.
    uint16_t crc = 0xFFFF;
    for (size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(b[i] << 8);
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
    }
    return crc;
}
// Closes a frame written without its CRC.
inline Bytes WithCrc(Bytes b) {
    // The start byte and the two length bytes stay outside the CRC. The length written in b must
    // already count the two bytes added here, low byte first: 0x29B1 would be added as B1 29.
    const uint16_t crc = Crc(b, 3, b.size());
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

// MAC texts and their stored bytes (least significant first).
inline Bytes Mac(const char *text) {
    // Needs 16 hex digits. The first pair goes to out[7] and the last to out[0]: 00124b0000000001
    // gives out[0] = 0x01, out[5] = 0x4b and out[6] = 0x12.
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[7 - i] = static_cast<uint8_t>(std::stoi(std::string(text + 2 * i, 2), nullptr, 16));
    return out;
}

// Each test gets new tables under its own root. A derived fixture calls this SetUp first, as
// paths, tables and the serial pipe exist only after it.
struct BindFixture : testing::Test {
    ScratchDir dir{"bind_test"};
    int pipeRead = -1;
    // The ports found at SetUp, put back by TearDown.
    FanoutPorts saved{};

    void SetUp() override {
        // Has to come first: the paths below are worked out from this root, and the directory must
        // exist before a table can be opened in it.
        platform_SetRootForTest(dir.path());
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        devListInitDatabase(Path("ZbGwDevicelistFile.dat").c_str());
        ElsedevListInitDatabase(Path("ZbGwElseDevicelistFile.dat").c_str());
        StandBindListInitDatabase(Path("ZbGwBindlistFile.dat").c_str());
        sceneListInitDatabase(Path("ZbGwScenelistFile.dat").c_str());
        int p[2];
        // Non-blocking, so that Frames ends its reading when the pipe is empty instead of waiting
        // for more.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        pipeRead = p[0];
        serialPortFd = p[1];
        g_GwRunMode = 0;
        // Every test starts as the master gateway; one that needs a slave changes this after
        // SetUp.
        g_IfMasterGw = 1;
        // All other ports stay silent, so only messages to broker clients are recorded.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved = fanout_SetPortsForTest(ports);
        // The list is global and outlives a test, so the last test's messages are dropped here.
        std::lock_guard<std::mutex> lock(gLock);
        gPublished.clear();
    }
    void TearDown() override {
        // Threads still running could use the ports, the pipe and the tables, so they are joined
        // before these are taken away.
        runtime_JoinAllThreads();
        fanout_SetPortsForTest(saved);
        close(serialPortFd);
        // The number of a closed descriptor can be given out again; with -1 left behind, a late
        // write cannot land in another file.
        serialPortFd = -1;
        close(pipeRead);
        standBindList_CloseDatabase();
        sceneList_CloseDatabase();
        devList_Clear();
        devList_CloseDatabase();
        ElseDevList_CloseDatabase();
        platform_SetRootForTest("");
    }

    static std::string Path(const char *file) { return platform_Path(std::string("/home/qdu/qzkDat/") + file); }

    // An endpoint of this gateway (stored in the device file) or of another gateway.
    ZigbeeNode AddDevice(const char *macText, uint16_t nwk, uint8_t endpoint, const char *name,
                         bool otherGateway = false, const char *gwId = "") {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        Bytes mac = Mac(macText);
        std::memcpy(n->ZigbeeDev->MacAddr, mac.data(), 8);
        // Low byte first, like the device id below, whose bytes 00 01 read as 256.
        n->ZigbeeDev->nwkAddr[0] = nwk & 0xFF;
        n->ZigbeeDev->nwkAddr[1] = nwk >> 8;
        n->ZigbeeDev->endpoint = endpoint;
        n->ZigbeeDev->deviceID[0] = 0x00;
        n->ZigbeeDev->deviceID[1] = 0x01;
        n->ZigbeeDev->ZigbeeType = 1;
        std::snprintf(n->ZigbeeDev->deviceName, sizeof n->ZigbeeDev->deviceName, "%s", name);
        std::snprintf(n->ZigbeeDev->GwId, sizeof n->ZigbeeDev->GwId, "%s", gwId);
        n->OldEq = 1;
        // A device of another gateway enters only that list in memory. One of this gateway is also
        // written to the device file. The returned node is shared with the list, so a test can
        // change the device through it.
        if (otherGateway) {
            n->ZigbeeDev->IsElseGw = 1;
            ElseAddZigbeeDevAtHead(n);
        } else {
            dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
            AddZigbeeDevAtHead(n);
        }
        return n;
    }

    // Every frame written to the serial port since the last call.
    std::vector<Bytes> Frames() {
        std::vector<Bytes> out;
        // Everything is read before it is split, because one read may end in the middle of a
        // frame.
        Bytes all;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(pipeRead, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
        for (size_t at = 0; at + 3 <= all.size();) {
            // The length counts what follows the first three bytes: 0x12 makes a frame of 21
            // bytes. Frames are split by length alone, and an incomplete rest at the end is
            // dropped.
            size_t len = all[at + 1] | all[at + 2] << 8;
            if (at + 3 + len > all.size()) break;
            out.emplace_back(all.begin() + at, all.begin() + at + 3 + len);
            at += 3 + len;
        }
        return out;
    }
    // Frames of the coordinator's cluster 0xFC00 with that command.
    std::vector<Bytes> CoordFrames(const std::vector<Bytes> &frames, uint8_t command) {
        std::vector<Bytes> out;
        for (const Bytes &f : frames)
            if (f.size() > 12 && f[10] == 0x00 && f[11] == 0xFC && f[12] == command) out.push_back(f);
        return out;
    }

    // A received body: frame id, type, NWK, endpoint, specific, cluster, command, data length, data, CRC room.
    static Bytes Body(uint8_t frameId, uint8_t type, uint16_t nwk, uint8_t endpoint, uint16_t cluster, uint8_t command,
                      const Bytes &data) {
        // There is one byte between endpoint and cluster here but two in a sent frame, so the
        // command is at 8 in a body and at 12 in a frame. The data starts at 11, after a 16-bit
        // length with the low byte first.
        Bytes b{frameId, type, static_cast<uint8_t>(nwk & 0xFF), static_cast<uint8_t>(nwk >> 8), endpoint, 1,
                static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8), command,
                static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>(data.size() >> 8)};
        for (uint8_t x : data) b.push_back(x);
        b.push_back(0);
        b.push_back(0);
        return b;
    }

    // Returns copies in the order of publishing, counted from SetUp; earlier messages are not used
    // up by a call.
    std::vector<Published> Topic(const std::string &topic) const {
        std::lock_guard<std::mutex> lock(gLock);
        std::vector<Published> out;
        for (const Published &p : gPublished)
            if (p.topic == topic) out.push_back(p);
        return out;
    }

    // A file that cannot be opened gives an empty string.
    static std::string Read(const std::string &path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Live lines of the bind table.
    static std::vector<std::string> BindLines() {
        // Lines that begin with a semicolon are not live records and are left out.
        std::vector<std::string> out;
        std::stringstream s(Read(Path("ZbGwBindlistFile.dat")));
        for (std::string line; std::getline(s, line);)
            if (!line.empty() && line[0] != ';') out.push_back(line);
        return out;
    }
};

// Owns the parsed tree and is not copyable, as two owners would delete it twice. Pointers from at
// and get are valid only while the object lives. Text that does not parse leaves p null, and the
// lookups then find nothing.
struct Json {
    cJSON *p;
    explicit Json(const std::string &s) : p(cJSON_Parse(s.c_str())) {}
    ~Json() { cJSON_Delete(p); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    cJSON *get() const { return p; }
    cJSON *at(std::initializer_list<const char *> keys) const {
        cJSON *o = p;
        for (const char *k : keys) o = cJSON_GetObjectItemCaseSensitive(o, k);
        return o;
    }
    // Gives -999 for a missing or non-numeric value, so that a missing Result cannot pass for the
    // success value 0.
    int num(std::initializer_list<const char *> keys) const {
        cJSON *o = at(keys);
        return cJSON_IsNumber(o) ? o->valueint : -999;
    }
    std::string str(std::initializer_list<const char *> keys) const {
        cJSON *o = at(keys);
        return cJSON_IsString(o) ? o->valuestring : "<none>";
    }
};

}  // namespace bindtest
