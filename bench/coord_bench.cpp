// Cost of one received frame through the dispatcher, and of building one frame to send (the mandated 2 ms write
// pause excluded: it is the line's pacing, not the daemon's work). The last one is the pause alone: a burst of
// paced writes to /dev/null shows how close to one write per 2 ms this machine's wake-ups let any paced writer
// come, the floor under the broker's fan-out and the serial frames per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "coord/dispatch.h"
#include "coord/frame.h"
#include "platform/paths.h"
#include "runtime/pacer.h"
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

void BM_PacedWriteBurst(benchmark::State &state) {
    constexpr auto kGap = std::chrono::milliseconds(2);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    WritePacer pacer(kGap);
    const char byte = 0;
    pacer.beforeWrite();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pacer.beforeWrite();
        benchmark::DoNotOptimize(write(fd, &byte, 1));
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    close(fd);
    const double bound = std::chrono::duration<double>(kGap).count() * static_cast<double>(state.iterations());
    state.counters["share_of_pace_bound"] = bound / spent.count();
}
BENCHMARK(BM_PacedWriteBurst)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
