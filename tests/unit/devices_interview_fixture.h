// Shared fixture of the online-state, registry and interview tests: a scratch root with the device and
// other-gateway tables, a pipe for the serial port, a recorder for the broker and helpers to read both.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/fanout.h"
#include "coord/legacy_senders.h"
#include "coord/mscomm.h"
#include "devices/device_announce.h"
#include "devices/permit_join.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

namespace fx {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Published {
    std::string topic, payload;
};
// Worker threads may publish while the test thread reads, so gPublished is touched only under this
// lock.
inline std::mutex gLock;
inline std::vector<Published> gPublished;
inline void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    std::lock_guard<std::mutex> lock(gLock);
    gPublished.push_back({std::string(t, tl), std::string(p, n)});
}
inline void BrokerOne(int, char *p, int n, char *t) {
    std::lock_guard<std::mutex> lock(gLock);
    // The prefix keeps these messages apart from BrokerAll ones with the same topic, so Topic()
    // finds them only under "one:" plus the name.
    gPublished.push_back({std::string("one:") + t, std::string(p, n)});
}

// The low byte comes first, so the text form below reads these bytes backwards; kNwk likewise
// stands for 0x1234.
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
constexpr char kMacText[] = "00124b0001020304";
constexpr uint8_t kNwk[2] = {0x34, 0x12};

// A received body (from the frame id) with its two CRC bytes.
inline Bytes Body(uint16_t cluster, uint8_t command, const Bytes &data, const uint8_t nwk[2] = kNwk, uint8_t ep = 0,
                  uint16_t crc = 0) {
    // Data starts at index 11 and its length field leaves out the CRC: three data bytes give a
    // length of 3 and a body of 16. The CRC is taken from the caller, not computed, so a test can
    // choose a value that matches or differs from a stored one.
    Bytes b{0, 1, nwk[0], nwk[1], ep, 1, static_cast<uint8_t>(cluster & 0xFF), static_cast<uint8_t>(cluster >> 8),
            command, static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>(data.size() >> 8)};
    b.reserve(b.size() + data.size() + 2);
    for (uint8_t x : data) b.push_back(x);  // (insert trips a false array-bounds warning of g++ 12)
    b.push_back(crc & 0xFF);
    b.push_back(crc >> 8);
    return b;
}

// A simple-descriptor answer's data.
inline Bytes Descriptor(uint16_t deviceId, const std::vector<uint16_t> &in, const std::vector<uint16_t> &out) {
    // Descriptor(0x0100, {0x0006}, {}) yields 00 01 04 01 01 06 00 00. Each cluster count is one
    // byte, so a list may hold at most 255 entries.
    Bytes d{static_cast<uint8_t>(deviceId & 0xFF), static_cast<uint8_t>(deviceId >> 8), 0x04, 0x01,
            static_cast<uint8_t>(in.size())};
    for (uint16_t c : in) d.insert(d.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
    d.push_back(static_cast<uint8_t>(out.size()));
    for (uint16_t c : out) d.insert(d.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
    return d;
}

// Gives each test its own environment: serial output goes into a pipe that Frames() drains, broker
// messages land in gPublished, and the tables live in a temporary directory. The process-wide
// settings outlive a test, so SetUp and TearDown put them into a known state.
struct Gateway : testing::Test {
    std::string root;
    int pipeRead = -1;
    FanoutPorts saved{};
    Bytes pending;

    void SetUp() override {
        char tmpl[] = "/tmp/interview_test_XXXXXX";
        root = mkdtemp(tmpl);
        platform_SetRootForTest(root);
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        devListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat").c_str());
        ElsedevListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat").c_str());
        int p[2];
        // Non-blocking mode lets Frames() stop at an empty pipe instead of hanging, and the larger
        // buffer set next leaves room for frames not yet read.
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
        pipeRead = p[0];
        serialPortFd = p[1];
        g_GwRunMode = 0;
        GwType_GWOVARO = 0;
        GwType_GWZigbee = 0;
        g_IfMasterGw = 1;
        DeviceJoiningMode = 0;
        g_HomeIdChar.set("");
        // Only the two broker ports are replaced by recorders; the rest stay silent, and the
        // previous set is kept for TearDown to restore.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        ports.brokerOne = BrokerOne;
        saved = fanout_SetPortsForTest(ports);
        std::lock_guard<std::mutex> lock(gLock);
        gPublished.clear();
    }
    void TearDown() override {
        // Threads are stopped and joined first because they may still use the pipe, lists and
        // tables released below. The stop request is then reset so that the next test can run its
        // own threads.
        runtime_RequestStop();
        runtime_JoinAllThreads();
        runtime_ResetStopForTest();
        fanout_SetPortsForTest(saved);
        close(serialPortFd);
        serialPortFd = -1;
        close(pipeRead);
        devList_Clear();
        devList_ClearJoinList();
        devList_CloseDatabase();
        ElseDevList_CloseDatabase();
        platform_SetRootForTest("");
        std::filesystem::remove_all(root);
        Device_ZDOActiveEPRspHandleThreadFlag = 0;
        DEVICE_JOIN_INTERNAL_TIME = 1000;
        DEVICE_JOIN_WAIT_TIME = 3;
        DEVICE_JOIN_DELAY_TIME = 100;
        DEVICE_JOIN_TRY_COUNT = 20;
    }

    // A device-list endpoint of the test MAC.
    static ZigbeeNode AddDevice(uint8_t endpoint, uint8_t online, uint8_t stored, const uint8_t nwk[2] = kNwk) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
        std::memcpy(n->ZigbeeDev->nwkAddr, nwk, 2);
        n->ZigbeeDev->endpoint = endpoint;
        n->ZigbeeDev->deviceID[0] = 0x00;
        n->ZigbeeDev->deviceID[1] = 0x01;
        n->ZigbeeDev->ZigbeeType = 1;
        n->OldEq = stored;
        n->Isonline = online;
        // A stored endpoint is in both the file and the list, an unstored one only in the list, so
        // LiveLines() and ListSize() can differ.
        if (stored) dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
        AddZigbeeDevAtHead(n);
        return n;
    }

    // Every whole frame written to the serial port since the last call.
    std::vector<Bytes> Frames() {
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(pipeRead, buf, sizeof buf)) > 0) pending.insert(pending.end(), buf, buf + n);
        std::vector<Bytes> out;
        size_t at = 0;
        // Frames are cut by length alone, so the stream must begin at a frame start. The
        // little-endian length counts the bytes after the three-byte header: 14 makes a frame of
        // 17. An incomplete tail stays in pending for the next call; pending has no lock, so only
        // one thread at a time may call this.
        while (at + 3 <= pending.size()) {
            size_t len = pending[at + 1] | pending[at + 2] << 8;
            if (at + 3 + len > pending.size()) break;
            out.emplace_back(pending.begin() + at, pending.begin() + at + 3 + len);
            at += 3 + len;
        }
        pending.erase(pending.begin(), pending.begin() + at);
        return out;
    }
    static std::vector<Published> Topic(const std::string &topic) {
        std::lock_guard<std::mutex> lock(gLock);
        std::vector<Published> out;
        for (const Published &p : gPublished)
            if (p.topic == topic) out.push_back(p);
        return out;
    }
    static bool WaitUntil(const std::function<bool()> &cond, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the deadline, so it runs at least once even with 0 ms.
        // gLock is not held here, which lets the condition call Topic().
        while (!cond()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string DeviceFile() const {
        std::ifstream f(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    int LiveLines(const char *file = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat") const {
        std::ifstream f(platform_Path(file));
        int n = 0;
        for (std::string line; std::getline(f, line);) n += !line.empty() && line[0] != ';';
        return n;
    }
    static int ListSize() {
        ZigbeeListWalk walk;
        int n = 0;
        // Nodes are endpoints, not devices: one MAC with two endpoints counts as 2.
        for (ZigbeeNode p = walk.head(); p; p = p->next) ++n;
        return n;
    }
};

// Keys of a JSON object in order.
inline std::vector<std::string> Keys(const cJSON *o) {
    std::vector<std::string> out;
    for (const cJSON *c = o ? o->child : nullptr; c; c = c->next) out.push_back(c->string);
    return out;
}

// Owns the parsed tree, so pointers from operator[] are valid only while this object lives; copy
// values out before it goes. Text that does not parse leaves p null, and lookups then return null.
struct Json {
    cJSON *p;
    explicit Json(const std::string &text) : p(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(p); }
    const cJSON *operator[](const char *key) const { return cJSON_GetObjectItemCaseSensitive(p, key); }
};

}  // namespace fx
