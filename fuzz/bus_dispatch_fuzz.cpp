// A request as any client could send it, run through the whole dispatcher: size and JSON gates, the debug mirror
// with its secret masking, the sid "cmd" path, the envelope and the table with its gates. Handlers are skipped (the
// route observer says no), so only the dispatcher's own code meets the input; replies go to sinks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bus/fanout.h"
#include "net/command_dispatch.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"

namespace {
void BrokerAll(char *, int, char *, unsigned short) {}
bool SkipHandler(const CommandEntry &, const Envelope &) { return false; }

bool Init() {
    char root[] = "/tmp/bus_dispatch_fuzz_XXXXXX";
    if (mkdtemp(root)) platform_SetRootForTest(root);
    fanout_SetPortsForTest(fanout_SilentPortsForTest());
    bus_SetRouteObserverForTest(SkipHandler);
    print_switch = 0;
    g_GwRunMode = 0;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Init();
    (void)ready;
    if (size > 0xC000) return 0;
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
