/*
 * Packs real directories into gzip tar archives and unpacks hand-made ones, then looks at the disk
 * to see what changed. The rule under test is all or nothing: an accepted archive replaces the
 * target directory whole, and a refused one leaves it as it was. Both calls take the directory
 * name that the entries carry, so packing and unpacking must use the same one. Each test works in
 * its own scratch directory, with the archive beside the data rather than inside it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_archive.h"
#include "runtime/archive_entries.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and zero bytes as given, and the temporary stream closes at the end of
// its statement, so the next step sees the whole file.
void Write(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A missing file and an empty one both give "", so tests about absence ask fs::exists instead.
std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FromHex(const std::string &hex) {
    std::string out;
    // Two digits make one byte: "1f8b" gives 0x1f, 0x8b. An odd last digit is dropped, and a pair
    // that starts with a non-hex character makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(HostArchive, ADirectoryComesBackAsItWasAndLaterFilesGo) {
    ScratchDir dir("meshhubd_archive");
    const fs::path data = dir.path() + "/qzkDat", archive = dir.path() + "/qzkDat.tgz";
    Write(data / "ZbGwGrouplistFile.dat", "group 1\n");
    Write(data / "sub" / "step.csv", "1,a,b.json,c,none\r\n");
    std::string big(70000, '\0');
    // As 7 is odd, i * 7 runs through all 256 byte values before repeating, so zeros and line ends
    // are in the content too.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    Write(data / "rsa_priv.txt", big);
    fs::permissions(data / "rsa_priv.txt", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(hostarchive_Pack(data, "qzkDat", archive));
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // One file changes and one appears after packing; the unpack must undo both, which merging
    // into the directory would not.
    Write(data / "ZbGwGrouplistFile.dat", "group 1\ngroup 2\n");
    Write(data / "added_later.dat", "x");
    ASSERT_TRUE(hostarchive_Unpack(archive, "qzkDat", data));
    EXPECT_EQ(Read(data / "ZbGwGrouplistFile.dat"), "group 1\n");
    EXPECT_EQ(Read(data / "sub" / "step.csv"), "1,a,b.json,c,none\r\n");
    EXPECT_EQ(Read(data / "rsa_priv.txt"), big);
    ASSERT_EQ(stat((data / "rsa_priv.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(data / "added_later.dat"));
}

TEST(HostArchive, ArchivesThatClimbOutOrAreNotArchivesChangeNothing) {
    // Made with Python's tarfile: entries "qzkDat/../evil.txt", "/qzkDat/ok.txt", a symlink, and a good one.
    struct {
        const char *name;
        std::string bytes;
        // Both the expected return value and whether the data directory gets replaced.
        bool accepted;
    } cases[] = {
        {"climbs out", FromHex("1f8b0800b7aa306b02ffedd43d0e83300c86611fa527c80f4d73022e920109041282a6a8eae9b160a958aa0e61e17d96cff2e2e9f3f4e9eb94edd89bfcce52865331842dd53155f535ebdebb7b78c8cdc9095ecf9c663d2fd7d476820b9bf6fe1b639ba51bca3c81fffbefbd8bf49ffe030000000000000000000000e09715e83f3e1800280000"), false},
        {"absolute", FromHex("1f8b0800b7aa306b02ffedcd310ac2401404d07f144f60d6b078825c245d2485a81b0839bd9f5462af20bed7cc30cd74b76d1ec6d65de7635b5b7c4449e75af74cef99fa979efba9d4bec6a1c4172c8f36def33efed374090000000000000000007ed013b8e6c87300280000"), false},
        {"symlink", FromHex("1f8b0800b7aa306b02ffedd3bb0dc2401084e12dc515700f1fd0008d9cc012d621c0dc2210d5b382049980c824febf64569b4c34c3a36cb2ba5359e85d651adeac527aa519a7891fb7fd836fd3521a2f7f70ad9a2f562ff3b4ef053336bcf77fe88f65b28edffb1fdd2186b89626ba4eb7ee9c6bbdedd83f000000000000000000000000f0ed0910277d4700280000"), false},
        {"an error page", "{\"code\":500,\"msg\":\"file not found\"}", false},
        {"truncated", FromHex("1f8b0800b7aa306b02ffedd4310ec2300c85611fa5272009497b825e24"), false},
        {"good", FromHex("1f8b0800b7aa306b02ffedd4310ec2300c85611fa5272009497b825e244ca00c51892b504f5fab2c88053194a5ffb73ccb8ba7e76929635657cb499f2afbf06648694bf399e6fc36db3ef8987ae9bcfcc1dc34dfedbc1cd3f52638b0e9d5ff365f9c3eea3e4fe0f7fe871807fa4fff010000000000000000000000f0cd0a919d785000280000"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("meshhubd_archive");
        const fs::path data = dir.path() + "/qzkDat", archive = dir.path() + "/in.tgz";
        Write(data / "kept.dat", "kept");
        Write(archive, c.bytes);
        EXPECT_EQ(hostarchive_Unpack(archive, "qzkDat", data), c.accepted);
        // From inside the scratch directory, "qzkDat/../evil.txt" would land exactly here, beside
        // the data.
        EXPECT_FALSE(fs::exists(dir.path() + "/evil.txt"));
        EXPECT_FALSE(fs::exists(data / "link"));
        // The old file survives a refusal and is gone after a success, since no good archive here
        // holds it.
        EXPECT_EQ(fs::exists(data / "kept.dat"), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(Read(data / "sub" / "two.txt"), "hi");
        }
    }
}

TEST(HostArchive, AnArchiveThatWouldUnpackPastTheBoundChangesNothing) {
    ScratchDir dir("meshhubd_archive");
    const fs::path bomb = dir.path() + "/bomb", data = dir.path() + "/qzkDat", archive = dir.path() + "/in.tgz";
    Write(bomb / "zeros.dat", std::string(8 * 1024 * 1024, '\0'));
    ASSERT_TRUE(hostarchive_Pack(bomb, "qzkDat", archive));
    // 8 MiB is 8388608 bytes, and 8388608 / 81920 is 102.4.
    ASSERT_LT(fs::file_size(archive), 80u * 1024);  // over a hundred to one
    Write(data / "kept.dat", "kept");
    // Refused before anything unpacks it, and by the stand-in of the restore script while it unpacks.
    EXPECT_FALSE(runtime_ArchiveEntriesSafe(archive));
    EXPECT_FALSE(hostarchive_Unpack(archive, "qzkDat", data));
    EXPECT_EQ(Read(data / "kept.dat"), "kept");
    EXPECT_FALSE(fs::exists(data / "zeros.dat"));
    // A refusal must not leave this sibling directory behind either.
    EXPECT_FALSE(fs::exists(dir.path() + "/qzkDat.restore"));

    // The same content that compresses no better than the bound allows unpacks.
    std::string noise(300000, '\0');
    // The low byte of the shifted product: index 1 gives 2654435761 >> 13 = 324027, stored as 187.
    // Neighbouring bytes differ, so there are no runs to squeeze.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    Write(bomb / "zeros.dat", noise);
    ASSERT_TRUE(hostarchive_Pack(bomb, "qzkDat", archive));
    EXPECT_TRUE(runtime_ArchiveEntriesSafe(archive));
    EXPECT_TRUE(hostarchive_Unpack(archive, "qzkDat", data));
    EXPECT_EQ(Read(data / "zeros.dat"), noise);
}

}  // namespace
