#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/small_file.h"
#include "scratch_dir.h"

namespace {
namespace fs = std::filesystem;

std::string Read(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t ModeOf(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SmallFile, ReplacesWholeAndKeepsOrForcesTheMode) {
    ScratchDir dir("smallfile");
    const std::string id = dir.path() + "/ZbGwId.dat";
    ASSERT_TRUE(runtime_ReplaceFile(id, "a\nb\n"));
    EXPECT_EQ(Read(id), "a\nb\n");
    EXPECT_EQ(ModeOf(id), 0644u);
    // An owner-only file stays owner-only; a secret file becomes owner-only whatever it was.
    ASSERT_EQ(::chmod(id.c_str(), 0600), 0);
    ASSERT_TRUE(runtime_ReplaceFile(id, "c\n"));
    EXPECT_EQ(Read(id), "c\n");
    EXPECT_EQ(ModeOf(id), 0600u);
    const std::string key = dir.path() + "/HttpsNewLoginPrivateKey";
    std::ofstream(key) << "old";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    ASSERT_TRUE(runtime_ReplaceFile(key, "secret\n", 0600, FileMode::Force));
    EXPECT_EQ(ModeOf(key), 0600u);
    ASSERT_TRUE(runtime_ReplaceVolatileFile(dir.path() + "/list.txt", "x"));
    EXPECT_EQ(Read(dir.path() + "/list.txt"), "x");
    for (const auto &e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".new") << e.path();
}

TEST(SmallFile, AFailedReplaceLeavesTheOldFileAndFollowsNoLink) {
    ScratchDir dir("smallfile");
    const std::string name = dir.path() + "/ZbGwName";
    std::ofstream(name) << "Kitchen";
    // A link planted at the new file's name is replaced, never written through.
    const std::string victim = dir.path() + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(::symlink(victim.c_str(), (name + ".new").c_str()), 0);
    ASSERT_TRUE(runtime_ReplaceFile(name, "Hall"));
    EXPECT_EQ(Read(name), "Hall");
    EXPECT_EQ(Read(victim), "keep");
    // The new file cannot be made (its name is taken by a directory): the old file stays as it was.
    ASSERT_TRUE(fs::create_directory(name + ".new"));
    EXPECT_FALSE(runtime_ReplaceFile(name, "Lost"));
    EXPECT_EQ(Read(name), "Hall");
    EXPECT_FALSE(runtime_ReplaceFile(dir.path() + "/missing/dir/file", "x"));
}

}  // namespace
