// Cost of one received frame through the dispatcher, and of building one frame to send (the mandated 2 ms write
// pause excluded: it is the line's pacing, not the daemon's work).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "coord/dispatch.h"
#include "coord/frame.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "store/device_file.h"
#include "store/device_list.h"

namespace {
constexpr uint8_t kMac[8] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};

struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/meshhubd-bench-XXXXXX";
        root = mkdtemp(tmpl);
        platform_SetRootForTest(root);
        std::filesystem::create_directories(platform_Path("/home/qdu/qzkDat"));
        devListInitDatabase(platform_Path("/home/qdu/qzkDat/ZbGwDevicelistFile.dat").c_str());
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
        n->ZigbeeDev->nwkAddr[0] = 0x34;
        n->ZigbeeDev->nwkAddr[1] = 0x12;
        n->ZigbeeDev->endpoint = 1;
        n->ZigbeeDev->InClusterList = {0x0000, 0x0006};
        n->ZigbeeDev->NumInCluster = 2;
        AddZigbeeDevAtHead(n);
    }
    ~Scratch() {
        devList_Clear();
        devList_CloseDatabase();
        platform_SetRootForTest("");
        std::filesystem::remove_all(root);
    }
    std::string root;
};

// An on/off attribute report of the known device: frame type 1, cluster 6, attribute 0, boolean 1.
std::vector<unsigned char> ReportBody() {
    std::vector<unsigned char> b = {0x10, 0x01, 0x34, 0x12, 0x01, 0x00, 0x06, 0x00, 0x0A, 0x04, 0x00,
                                    0x00, 0x00, 0x10, 0x01, 0x00, 0x00};
    return b;
}

void BM_DispatchReport(benchmark::State &state) {
    Scratch scratch;
    g_GwRunMode = 0;
    std::vector<unsigned char> body = ReportBody();
    for (auto _ : state) {
        std::vector<unsigned char> copy = body;
        mscomm_ZBCoordRxInNormalResolveMsCommData(copy.data(), static_cast<unsigned short>(copy.size()), 0);
    }
}
BENCHMARK(BM_DispatchReport);

void BM_BuildFrame(benchmark::State &state) {
    coord_SentFrameFields f;
    f.address = 0x1234;
    f.endpoint = 1;
    f.cluster = 0x0006;
    f.command = 1;
    const unsigned char data[4] = {1, 2, 3, 4};
    for (auto _ : state) benchmark::DoNotOptimize(coord_BuildFrame(f, data, sizeof data));
}
BENCHMARK(BM_BuildFrame);
}  // namespace

BENCHMARK_MAIN();
