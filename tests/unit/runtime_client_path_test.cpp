/*
 * Checks which paths sent by a client are let through, and for which use: reading a file, creating
 * one or naming a directory. The fixture builds a small tree with real files and symlinks under a
 * scratch root, because the answer depends on what is on disk as well as on the text. An accepted
 * path comes back mapped under that root, and a refused one comes back as a result that tests
 * false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "runtime/client_path.h"
#include "scratch_dir.h"

namespace {

struct ClientPath : testing::Test {
    ScratchDir root{"clientpath"};
    void SetUp() override {
        // Comes first because each platform_Path call below maps under this root; otherwise the
        // files would be made in the machine's own /tmp and /etc.
        platform_SetRootForTest(root.path());
        std::filesystem::create_directories(platform_Path("/tmp/up/sub"));
        std::filesystem::create_directories(platform_Path("/etc"));
        std::ofstream(platform_Path("/tmp/up/image.bin")) << "x";
        std::ofstream(platform_Path("/etc/passwd")) << "root";
        // Link targets are mapped paths too, so a followed link ends in the scratch /etc and not
        // in the real one.
        symlink(platform_Path("/etc/passwd").c_str(), platform_Path("/tmp/up/link.bin").c_str());
        symlink(platform_Path("/etc").c_str(), platform_Path("/tmp/up/etcdir").c_str());
        symlink(platform_Path("/tmp/up/image.bin").c_str(), platform_Path("/tmp/up/inside.bin").c_str());
    }
    void TearDown() override { platform_SetRootForTest(""); }
};

// Several rows differ from an accepted call in one point only. "/tmp/up/.." leads to /tmp, which
// passes as a directory when written plainly, so the dots themselves are refused; image.bin may be
// read but is no directory.
TEST_F(ClientPath, HostilePathsAreRefused) {
    struct Case {
        const char *path;
        ClientPathUse use;
    } cases[] = {
        {"/tmp/up/../../etc/passwd", ClientPathUse::ReadFile},
        {"/tmp/up/..", ClientPathUse::Directory},
        {"/tmp/up/link.bin", ClientPathUse::ReadFile},          // symlink out of the upload directory
        {"/tmp/up/etcdir/passwd", ClientPathUse::ReadFile},     // through a directory link
        {"/tmp/up/etcdir/new.nv", ClientPathUse::CreateFile},
        {"/tmp/up/link.bin", ClientPathUse::CreateFile},        // would write through the link
        {"/tmp/up/image bin", ClientPathUse::ReadFile},
        {"/tmp/up/x;reboot", ClientPathUse::CreateFile},
        {"/tmp/up/$(id)", ClientPathUse::CreateFile},
        {"/tmp/up/a'b", ClientPathUse::CreateFile},
        {"/tmp/up/a\"b", ClientPathUse::CreateFile},
        {"/tmp/up/a|b", ClientPathUse::CreateFile},
        {"/tmp/up/a\nb", ClientPathUse::CreateFile},
        {"/etc/passwd", ClientPathUse::ReadFile},               // absolute, elsewhere
        {"/etc/new.nv", ClientPathUse::CreateFile},
        {"tmp/up/image.bin", ClientPathUse::ReadFile},          // relative
        {"", ClientPathUse::ReadFile},
        {"/tmp/up/sub", ClientPathUse::ReadFile},               // not a regular file
        {"/tmp/up/image.bin", ClientPathUse::Directory},
        {"/tmp/up/missing.bin", ClientPathUse::ReadFile},
        {"/tmp/up/nodir/new.nv", ClientPathUse::CreateFile},
        {"/tmp/up/sub/", ClientPathUse::CreateFile},
    };
    for (const auto &c : cases) EXPECT_FALSE(coord_CheckClientPath(c.path, c.use)) << c.path;
}

TEST_F(ClientPath, PlainUploadPathsPassAndMapUnderTheRoot) {
    // The result is the path to open, under the root, not the client's own text.
    EXPECT_EQ(coord_CheckClientPath("/tmp/up/image.bin", ClientPathUse::ReadFile), platform_Path("/tmp/up/image.bin"));
    EXPECT_TRUE(coord_CheckClientPath("/tmp/up/inside.bin", ClientPathUse::ReadFile));
    EXPECT_TRUE(coord_CheckClientPath("/tmp//up/new-1.nv", ClientPathUse::CreateFile));
    EXPECT_TRUE(coord_CheckClientPath("/tmp/up/image.bin", ClientPathUse::CreateFile));
    EXPECT_TRUE(coord_CheckClientPath("/tmp/new.nv", ClientPathUse::CreateFile));
    // The trailing slash is accepted for a directory and is missing from the result.
    EXPECT_EQ(coord_CheckClientPath("/tmp/up/", ClientPathUse::Directory), platform_Path("/tmp/up"));
    EXPECT_TRUE(coord_CheckClientPath("/tmp", ClientPathUse::Directory));
}

TEST_F(ClientPath, FilesTheDaemonHoldsOpenCannotBeCreatedOver) {
    // A live log in the upload directory: a client's NV backup must not empty it.
    const std::string log = platform_Path("/tmp/up/daemon.log");
    std::ofstream(log) << "log";
    // The stream above has already closed, so this descriptor alone holds the log open.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(coord_CheckClientPath("/tmp/up/daemon.log", ClientPathUse::CreateFile));
    ::close(fd);
    // The same existing file passes once it is closed, so the refusal came from the open
    // descriptor and not from the name.
    EXPECT_TRUE(coord_CheckClientPath("/tmp/up/daemon.log", ClientPathUse::CreateFile));
}

}  // namespace
