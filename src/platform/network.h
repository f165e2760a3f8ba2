// The internet reachability probe: name resolution of the probe host and a TCP connection to it, each bounded to a
// few seconds, so that a reader thread asking for it is never held long. Thread-safe; every caller runs its own
// probe. The same on a board and here: only the host differs (setting MESHHUBD_PROBE_HOST).
#pragma once
#include <atomic>

extern std::atomic<int> g_GwIfConnectBaiduOk;  // last reachability probe: 1 reachable, 0 not

// One probe of the probe host ("host[:port]"); 0 reachable, -1 not. str names the asker in the debug note.
int main_CheckGwIfConnectBaiduOk(const char *str);

// What the probe tells the floors above: its debug notes, and the descriptor that becomes readable at stop (it ends
// the connection wait early). daemon/ fills it at start-up; an unset member does nothing (or answers -1).
struct PlatformUpPorts {
    void (*probeAsked)(const char *str);     // the probe was asked for
    void (*probeNote)(const char *remark);   // one step of the probe
    int (*stopFd)();
};
void platform_SetUpPorts(const PlatformUpPorts &ports);
const PlatformUpPorts &platform_UpPorts();
