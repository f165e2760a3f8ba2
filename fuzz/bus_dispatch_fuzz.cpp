// A request as any client could send it, run through the whole dispatcher and the handler it reaches: size and JSON
// gates, the debug mirror with its secret masking, the sid "cmd" path, the envelope, the table with its gates, then
// the handler itself against a small device list. Board commands are recorded nowhere (the root has no board
// directory), waits and the serial line's pacing are off, the record tables stay closed (their own targets fuzz
// them) and replies go to sinks. What a handler removes (devices, the run mode) is put back before the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "bus/fanout.h"
#include "commands/command_dispatch.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"

namespace {
struct SeedEndpoint {
    uint8_t macLow;
    uint8_t endpoint;
    uint8_t zigbeeType;
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
};
// A lamp (On/Off, Level, Colour), a door sensor (IAS zone) and a wall switch: 00124b00010203<xx>.
const SeedEndpoint kSeed[] = {
    {0x04, 1, 1, {0x0000, 0x0003, 0x0004, 0x0005, 0x0006, 0x0008, 0x0300}, {}},
    {0x05, 1, 2, {0x0000, 0x0001, 0x0500}, {0x0019}},
    {0x06, 1, 2, {0x0000, 0x0001}, {0x0006, 0x0008}},
    {0x06, 2, 2, {0x0000}, {0x0006}},
};

void Seed() {
    devList_Clear();
    for (const SeedEndpoint &s : kSeed) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        epInfo_t &e = *n->ZigbeeDev;
        const uint8_t mac[8] = {s.macLow, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
        std::memcpy(e.MacAddr, mac, 8);
        e.endpoint = s.endpoint;
        e.nwkAddr[0] = s.macLow;
        e.nwkAddr[1] = 0x12;
        e.ZigbeeType = s.zigbeeType;
        e.ProfileId[0] = 0x04;
        e.ProfileId[1] = 0x01;
        e.InClusterList = s.in;
        e.OutClusterList = s.out;
        e.NumInCluster = static_cast<uint8_t>(s.in.size());
        e.NumOutCluster = static_cast<uint8_t>(s.out.size());
        n->OldEq = 1;
        n->Isonline = 1;
        AddZigbeeDevAtHead(n);
    }
}

bool Init() {
    const std::string root = fuzz_MakeRoot("bus_dispatch_fuzz");
    if (root.empty()) return false;
    platform_SetRootForTest(root);
    std::error_code error;
    for (const char *d : {"/home/qdu/qzkDat", "/home/vtr/qzkDat", "/home/vtr/config", "/tmp/ZbGwDebug"})
        std::filesystem::create_directories(platform_Path(d), error);
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    runtime_SetWaitsOffForTest(true);
    mscomm_SetPacingOffForTest(true);
    print_switch = 0;
    log_switch = 0;
    Seed();
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Init();
    if (!ready || size > 0xC000) return 0;
    g_GwRunMode = 0;
    if (g_ZigbeeNum.load() != static_cast<int>(std::size(kSeed))) Seed();
    // Callers hand the dispatcher a NUL-terminated copy; the first byte picks the gateway role and the mirror.
    uint8_t flags = size > 0 ? data[0] : 0;
    g_IfMasterGw = (flags & 1) ? 1 : 0;
    debug_onoff = (flags & 2) ? 1 : 0;
    std::vector<char> text(data + (size > 0 ? 1 : 0), data + size);
    const int length = static_cast<int>(text.size());
    text.push_back('\0');
    MqttServer_PublishTopicNormalHandle(5, text.data(), length);
    return 0;
}
