// Loading the device file into the device list: 1,000 endpoints, as a large home with several gateways has.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "platform/paths.h"
#include "store/device_file.h"
#include "store/device_list.h"

namespace {
// Stores the records first and times only the load, so the cost of dbdevice_DBZBDeviceListAdd
// stays out of the result. The scratch root must be set before platform_Path is asked for the
// database path.
void BM_LoadThousandEndpoints(benchmark::State &state) {
    char tmpl[] = "/tmp/meshhubd-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    platform_SetRootForTest(root);
    std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
    const std::string path = platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat");
    devListInitDatabase(path.c_str());
    for (int i = 0; i < 1000; ++i) {
        epInfo_t e;
        e.ZigbeeType = 1;
        // Two bytes of the index keep the 1,000 addresses distinct: 999 is 0x3E7, stored as 0xE7
        // and 0x03. One byte alone would repeat after 256 records.
        e.MacAddr[0] = static_cast<uint8_t>(i);
        e.MacAddr[1] = static_cast<uint8_t>(i >> 8);
        e.MacAddr[7] = 0x00;
        e.endpoint = static_cast<uint8_t>(1 + i % 4);
        std::snprintf(e.deviceName, sizeof e.deviceName, "device %d", i);
        e.InClusterList = {0x0000, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008};
        e.NumInCluster = 6;
        e.OutClusterList = {0x0019};
        e.NumOutCluster = 1;
        dbdevice_DBZBDeviceListAdd(&e);
    }
    for (auto _ : state) benchmark::DoNotOptimize(dbdevice_LoadDBToMemDeviceList());
    // The list is emptied and the database closed before their directory is deleted.
    devList_Clear();
    devList_CloseDatabase();
    platform_SetRootForTest("");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadThousandEndpoints)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
