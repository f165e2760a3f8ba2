// A full rebuild of the thing-model mapping table from 200 and from 1,000 devices of mixed kinds (colour lights,
// dimmers, sockets, curtains, thermostats, sensors), as after a product-table reload. Bounds on this machine: 200
// devices under 50 ms, 1,000 under 20 ms, and at most 6 times the time of 200 (the rebuild is linear).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "platform/paths.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/model/thing_state.h"
#include "zcl/attr_cache.h"

namespace {
// One device template: deviceId is split into bytes and the cluster list is copied into each
// endpoint built from it.
struct Kind {
    uint16_t deviceId;
    std::vector<uint16_t> in;
    int32_t deviceType;
};

void BM_RebuildMapping(benchmark::State &state) {
    const int devices = static_cast<int>(state.range(0));
    char tmpl[] = "/tmp/meshhubd-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    platform_SetRootForTest(root);
    // The last argument replaces any value inherited from the environment, so the lookup points
    // inside the scratch root.
    setenv("MESHHUBD_DEVICE_TABLE", (root + "/tables").c_str(), 1);
    std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    const Kind kinds[] = {
        {0x0102, {0, 3, 4, 5, 6, 8, 0x0300}, 0}, {0x0101, {0, 3, 4, 5, 6, 8}, 0}, {0x0009, {0, 4, 6, 0x0B04}, 0},
        {0x0202, {0, 4, 0x0102}, 0},             {0x0301, {0, 0x0201}, 0},        {0x0402, {0, 0x0500}, 0x0015},
        {0x0302, {0, 0x0402, 0x0405}, 0},        {0x0100, {0, 4, 6}, 0},
    };
    for (int i = 0; i < devices; ++i) {
        // The kinds take turns, so both sizes have the same mix: 25 of each for 200 devices, 125
        // of each for 1,000.
        const Kind &k = kinds[i % 8];
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        epInfo_t &e = *n->ZigbeeDev;
        e.MacAddr[0] = static_cast<uint8_t>(i);
        e.MacAddr[1] = static_cast<uint8_t>(i >> 8);
        e.MacAddr[6] = 0x4b;
        e.nwkAddr[0] = static_cast<uint8_t>(i);
        // The shift binds tighter than the OR: device 999 gets 0x03 | 0x10 = 0x13 here and 0xE7 in
        // the low byte. Device 0 therefore still has a nonzero address.
        e.nwkAddr[1] = static_cast<uint8_t>(i >> 8 | 0x10);
        e.endpoint = 1;
        e.deviceID[0] = k.deviceId & 0xFF;
        e.deviceID[1] = k.deviceId >> 8;
        e.InClusterList = k.in;
        e.NumInCluster = static_cast<uint8_t>(k.in.size());
        e.DeviceType = k.deviceType;
        std::snprintf(e.deviceName, sizeof e.deviceName, "device %d", i);
        n->Isonline = 1;
        devList_AppendAtTail(n);
        // Every device is given the same three values, whatever clusters its kind lists.
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n.get(), 0x0006, 0x0000, 1, nullptr);
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n.get(), 0x0008, 0x0000, 128, nullptr);
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(n.get(), 0x0300, 0x400A, 0x19, nullptr);
    }
    // The inner block ends the walk before the mutex below is taken; only the head is kept for the
    // rebuilds.
    ZigbeeNode head;
    {
        ZigbeeListWalk walk;
        head = walk.head();
    }
    // Taken once outside the loop, so locking is not timed, and held through the cleanup of the
    // shared table.
    std::lock_guard lock(operate_sid_list_mutex);
    int nodes = 0;
    for (auto _ : state) {
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get());
        // This count is timed too: cJSON walks the array's linked items, and a missing "objects"
        // gives 0.
        nodes = cJSON_GetArraySize(cJSON_GetObjectItem(g_MappingTableZbInfoAndSidInfoJsonList, "objects"));
    }
    state.counters["nodes"] = nodes;
    state.counters["bound_ms"] = devices <= 200 ? 50 : 20;
    cJSON_Delete(g_MappingTableZbInfoAndSidInfoJsonList);
    // The library may call this function several times, so the pointer is reset to keep a later
    // call from meeting a freed table.
    g_MappingTableZbInfoAndSidInfoJsonList = nullptr;
    devList_Clear();
    unsetenv("MESHHUBD_DEVICE_TABLE");
    platform_SetRootForTest("");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RebuildMapping)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
