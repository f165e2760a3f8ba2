#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "net/gw_info.h"

namespace {

// On 32-bit boards the block count times the block size passes 4 GiB on any larger card: the free space must be
// computed in 64 bits, not wrap. Both sides read "/" a moment apart, so they may differ by what others wrote.
TEST(DiskInfo, FreeSpaceOfTheRootDoesNotWrapOn32BitBoards) {
    struct statvfs64 st {};
    ASSERT_EQ(statvfs64("/", &st), 0);
    const int64_t expectedKb = static_cast<int64_t>(static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024);
    const int64_t gotKb = Device_GetDiskInfo();
    const int64_t slackKb = 256 * 1024;
    EXPECT_GT(gotKb, 0);
    EXPECT_NEAR(static_cast<double>(gotKb), static_cast<double>(expectedKb), static_cast<double>(slackKb));
}

}  // namespace
