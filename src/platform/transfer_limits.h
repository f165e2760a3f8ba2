// Bounds on what one transfer or one archive may write on the board, whose /tmp lives in its RAM and whose data
// directory shares a small flash: settings read once, each a decimal byte count or factor (a value that is not
// one, or is 0, keeps the default). Callers check the bound while they write and give up past it. Thread-safe.
#pragma once
#include <cstdint>

// MESHHUBD_DOWNLOAD_MAX_BYTES: the most one download from the cloud may bring (default 16 MiB).
uint64_t platform_DownloadMaxBytes();
// The most an archive of archiveBytes may unpack to: MESHHUBD_UNPACK_MAX_BYTES in all (default 32 MiB), and no more
// than MESHHUBD_UNPACK_MAX_RATIO times the archive (default 100), a ratio that small archives (up to 1 MiB
// unpacked) need not keep.
uint64_t platform_UnpackAllowance(uint64_t archiveBytes);

// The bytes one unpacking has left: each write takes its share first and is refused once the allowance is spent.
class UnpackBudget {
public:
    explicit UnpackBudget(uint64_t archiveBytes) : mLeft(platform_UnpackAllowance(archiveBytes)) {}
    bool Fits(uint64_t n) const { return n <= mLeft; }
    // False (and nothing taken) when n bytes would pass the allowance.
    bool Take(uint64_t n) {
        if (n > mLeft) return false;
        mLeft -= n;
        return true;
    }

private:
    uint64_t mLeft;
};

// Tests only: read the settings again from the environment.
void platform_ReloadTransferLimitsForTest();
