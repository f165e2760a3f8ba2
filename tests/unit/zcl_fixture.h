// Shared fixture of the ZCL tests: a scratch root with a device file, one interviewed device in the device list,
// a pipe standing in for the serial port, and a recorder of everything published to broker clients.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "zcl/zcl_control_queue.h"

namespace zcltest {

struct Published {
    std::string topic, payload;
};
// Worker threads (logic runs, scene workers) publish beside the test's thread: the recorder and the readers that
// may run meanwhile take this lock.
inline std::mutex gPublishedLock;
inline std::vector<Published> gPublished;
inline void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    std::lock_guard<std::mutex> lock(gPublishedLock);
    gPublished.push_back({std::string(t, tl), std::string(p, n)});
}

using Bytes = std::vector<uint8_t>;

// The simulated light: MAC 00124b0001020304 (stored least significant first), NWK 0x1234, endpoint 1.
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
constexpr char kMacText[] = "00124b0001020304";
constexpr uint8_t kNwk[2] = {0x34, 0x12};

struct ZclFixture : testing::Test {
    std::string root;
    int pipeRead = -1;
    FanoutPorts saved{};
    ZigbeeNode node;

    void SetUp() override {
        char tmpl[] = "/tmp/zcl_test_XXXXXX";
        root = mkdtemp(tmpl);
        platform_SetRootForTest(root);
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        devListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat").c_str());
        int p[2];
        ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
        pipeRead = p[0];
        serialPortFd = p[1];
        g_GwRunMode = 0;
        g_IfMasterGw = 0;
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved = fanout_SetPortsForTest(ports);
        gPublished.clear();
        ZCLControl_ResetForTest();
        node = AddDevice(0x0100, 1);
    }
    void TearDown() override {
        fanout_SetPortsForTest(saved);
        close(serialPortFd);
        serialPortFd = -1;
        close(pipeRead);
        devList_Clear();
        devList_CloseDatabase();
        platform_SetRootForTest("");
        std::filesystem::remove_all(root);
    }

    // An endpoint known from the device file (OldEq 1), stored there too.
    ZigbeeNode AddDevice(uint16_t deviceId, uint8_t oldEq, uint8_t endpoint = 1, const uint8_t *mac = kMac) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, mac, 8);
        std::memcpy(n->ZigbeeDev->nwkAddr, kNwk, 2);
        n->ZigbeeDev->endpoint = endpoint;
        n->ZigbeeDev->deviceID[0] = deviceId & 0xFF;
        n->ZigbeeDev->deviceID[1] = deviceId >> 8;
        std::strcpy(n->ZigbeeDev->deviceName, "Lamp");
        n->OldEq = oldEq;
        if (oldEq) dbdevice_DBZBDeviceListAdd(n->ZigbeeDev.get());
        AddZigbeeDevAtHead(n);
        return n;
    }

    // Every frame written to the serial port since the last call.
    std::vector<Bytes> Frames() {
        std::vector<Bytes> out;
        Bytes all;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(pipeRead, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
        for (size_t at = 0; at + 3 <= all.size();) {
            size_t len = all[at + 1] | all[at + 2] << 8;
            if (at + 3 + len > all.size()) break;
            out.emplace_back(all.begin() + at, all.begin() + at + 3 + len);
            at += 3 + len;
        }
        return out;
    }

    // A received body: frame id, type, NWK, endpoint, specific, cluster, command, data length, data, CRC room.
    static Bytes Body(uint8_t frameId, uint8_t type, uint16_t cluster, uint8_t command, const Bytes &data,
                      const uint8_t nwk[2] = kNwk, uint8_t endpoint = 1) {
        Bytes b{frameId, type, nwk[0], nwk[1], endpoint, 0, static_cast<uint8_t>(cluster & 0xFF),
                static_cast<uint8_t>(cluster >> 8), command, static_cast<uint8_t>(data.size() & 0xFF),
                static_cast<uint8_t>(data.size() >> 8)};
        for (uint8_t x : data) b.push_back(x);  // (insert trips a false array-bounds warning of g++ 12)
        b.push_back(0);
        b.push_back(0);
        return b;
    }

    std::vector<Published> Topic(const std::string &prefix) const {
        std::lock_guard<std::mutex> lock(gPublishedLock);
        std::vector<Published> out;
        for (const Published &p : gPublished)
            if (p.topic.compare(0, prefix.size(), prefix) == 0) out.push_back(p);
        return out;
    }

    std::string DeviceFile() const {
        std::ifstream f(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat"));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

struct JsonHolder {
    cJSON *p;
    explicit JsonHolder(const std::string &s) : p(cJSON_Parse(s.c_str())) {}
    ~JsonHolder() { cJSON_Delete(p); }
    cJSON *operator->() const { return p; }
    cJSON *get() const { return p; }
};

inline cJSON *Path(cJSON *o, std::initializer_list<const char *> keys) {
    for (const char *k : keys) o = cJSON_GetObjectItemCaseSensitive(o, k);
    return o;
}

}  // namespace zcltest
