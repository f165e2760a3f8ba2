/*
 * Reads the bridge's settings from the environment into function-local statics, so the first call
 * fixes each value and later environment changes have no effect.
 */
#include "thing/link/thing_settings.h"

#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace {
// An empty variable counts as unset. Only the fallback goes through platform_Path; a configured
// path is used as it stands.
std::string Setting(const char *name, const char *fallbackSystemPath) {
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : platform_Path(fallbackSystemPath);
}
}  // namespace

bool thing_BridgeEnabled() {
    static const bool on = [] {
        const char *v = std::getenv("MESHHUBD_THING_BRIDGE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

const std::string &thing_SocketPath() {
    static const std::string path = Setting("MESHHUBD_THING_SOCKET", "/home/qdu/ipc/path/uds-ipc");
    return path;
}

std::optional<uid_t> thing_HostUid() {
    static const std::optional<uid_t> uid = []() -> std::optional<uid_t> {
        const char *v = std::getenv("MESHHUBD_THING_UID");
        if (!v || !*v) return std::nullopt;
        char *end = nullptr;
        unsigned long n = std::strtoul(v, &end, 10);
        // The whole text must be a number: "1000" is accepted, "1000x" leaves no configured uid.
        if (*end != '\0') return std::nullopt;
        return static_cast<uid_t>(n);
    }();
    return uid;
}

bool thing_HostUidAllowed(uid_t uid, std::optional<uid_t> configured) {
    return uid == 0 || (configured && *configured == uid);
}
