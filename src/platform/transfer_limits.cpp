/*
 * Works out the download and unpack bounds from three environment settings. Callers reach them
 * through Get, which loads them once even when several threads arrive together; after that only
 * the test reload writes them.
 */
#include "platform/transfer_limits.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kRatioFree = kMiB;  // unpacked bytes any archive may reach whatever its ratio

struct Limits {
    uint64_t download = 16 * kMiB;
    uint64_t unpack = 32 * kMiB;
    uint64_t ratio = 100;
};
std::once_flag sOnce;
Limits sLimits;  // written once (or by tests before any other thread runs)

uint64_t Setting(const char *name, uint64_t fallback) {
    const char *env = std::getenv(name);
    if (env == nullptr || env[0] == '\0') return fallback;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(env, &end, 10);
    // *end catches trailing text such as "16M". The sign needs its own test because strtoull
    // accepts "-1" and wraps it to a huge value.
    if (*end != '\0' || v == 0 || env[0] == '-') {
        std::fprintf(stderr, "%s=%s is not a positive whole number, using %llu\n", name, env,
                     static_cast<unsigned long long>(fallback));
        return fallback;
    }
    return v;
}

void Load() {
    const Limits defaults;
    sLimits.download = Setting("MESHHUBD_DOWNLOAD_MAX_BYTES", defaults.download);
    sLimits.unpack = Setting("MESHHUBD_UNPACK_MAX_BYTES", defaults.unpack);
    sLimits.ratio = Setting("MESHHUBD_UNPACK_MAX_RATIO", defaults.ratio);
}

const Limits &Get() {
    std::call_once(sOnce, Load);
    return sLimits;
}
}  // namespace

uint64_t platform_DownloadMaxBytes() { return Get().download; }

uint64_t platform_UnpackAllowance(uint64_t archiveBytes) {
    const Limits &l = Get();
    // Saturates instead of wrapping; the division is defined because Setting never yields 0.
    const uint64_t byRatio = archiveBytes > UINT64_MAX / l.ratio ? UINT64_MAX : archiveBytes * l.ratio;
    // With the defaults, a 5000-byte archive gets 500000 raised to 1 MiB, and a 400000-byte one
    // gets 40000000 cut to 32 MiB.
    return std::min(l.unpack, std::max(byRatio, kRatioFree));
}

void platform_ReloadTransferLimitsForTest() {
    Get();
    Load();
}
