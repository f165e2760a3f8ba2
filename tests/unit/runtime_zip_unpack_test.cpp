/*
 * Builds small zip archives, unpacks each over a directory that already holds files, and compares
 * the directory before and after. Both unpackers are called through one function signature, so a
 * single table of cases drives them. A case that is not complete must leave the tree exactly as it
 * was, while a complete one must return the top directory's name, write its entries and keep
 * unrelated files. The size bound comes from an environment variable, which has to be set and
 * reloaded before the unpack and cleared again afterwards.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cloud/template_replay.h"
#include "coord/coord_update.h"
#include "platform/transfer_limits.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// An ASSERT in here ends only this helper, not the calling test. A name that ends in a slash,
// given with empty content, makes a directory entry.
void MakeZip(const std::string &path, const Entries &entries) {
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, content] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_BEST_COMPRESSION),
                  ZIP_OK);
        if (!content.empty()) zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

// Bytes that do not compress.
std::string Noise(size_t n) {
    std::string out(n, '\0');
    // The seed must not be zero, because shifts and XORs of zero stay zero. Being fixed, it gives
    // the same bytes on every run.
    uint32_t x = 2463534242u;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Every entry below dir, with the content of each file.
std::map<std::string, std::string> Tree(const std::string &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        // Directories get a marker as content, so one that was added or lost also makes two trees
        // differ.
        std::string content = "<dir>";
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            content = s.str();
        }
        out[fs::relative(e.path(), dir).string()] = content;
    }
    return out;
}

// The two unpackers: a template's skips an entry outside its directory, a driver package's refuses the package.
std::optional<std::string> Template(const std::string &zip, const std::string &dest) {
    return unzip_file(zip.c_str(), dest.c_str());
}
std::optional<std::string> Package(const std::string &zip, const std::string &dest) {
    return coord_UnpackDriverPackage(zip, dest);
}

TEST(ZipUnpack, AnArchiveOverTheBoundOrWithARefusedEntryChangesNothing) {
    constexpr size_t kMiB = 1024 * 1024;
    using Unpacker = std::optional<std::string> (*)(const std::string &, const std::string &);
    struct Case {
        const char *name;
        Entries entries;
        const char *maxBytes;  // MESHHUBD_UNPACK_MAX_BYTES, or the default
        Unpacker unpack;
        bool complete;
    };
    // With a total of 300000, two noise files of 200000 bytes each make 400000 and are refused,
    // while one alone fits. Noise keeps the archive about as large as its content, so the ratio
    // cannot be what refuses those cases.
    const Case cases[] = {
        {"a thousand to one, past the ratio", {{"Top/", ""}, {"Top/zeros.bin", std::string(8 * kMiB, '\0')}}, nullptr,
         Template, false},
        {"past the total", {{"Top/", ""}, {"Top/a.bin", Noise(200000)}, {"Top/b.bin", Noise(200000)}}, "300000",
         Template, false},
        {"an entry outside, refused whole", {{"Top/", ""}, {"Top/a.txt", "new"}, {"../evil", "x"}}, nullptr,
         Package, false},
        {"an entry outside, left out", {{"Top/", ""}, {"Top/a.txt", "new"}, {"../evil", "x"}}, nullptr,
         Template, true},
        {"a small archive of zeros under 1 MiB", {{"Top/", ""}, {"Top/zeros.bin", std::string(kMiB / 2, '\0')}},
         nullptr, Template, true},
        {"within the total", {{"Top/", ""}, {"Top/a.bin", Noise(200000)}}, "300000", Package, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("meshhubd_unzip");
        const std::string dest = dir.path() + "/data/";
        fs::create_directories(dest + "Top");
        // These files carry names that the archives also use, so a refused archive that had
        // already replaced one of them would show in the comparison.
        std::ofstream(dest + "Top/a.txt") << "before";
        std::ofstream(dest + "Top/zeros.bin") << "before";
        std::ofstream(dest + "keep.txt") << "kept";
        const std::string zip = dir.path() + "/in.zip";
        MakeZip(zip, c.entries);
        if (c.maxBytes) setenv("MESHHUBD_UNPACK_MAX_BYTES", c.maxBytes, 1);
        platform_ReloadTransferLimitsForTest();
        const auto before = Tree(dest);

        const std::optional<std::string> top = c.unpack(zip, dest);
        // Cleared and reloaded before the checks, so the bound of this case does not reach the
        // next one, which may rely on the default.
        unsetenv("MESHHUBD_UNPACK_MAX_BYTES");
        platform_ReloadTransferLimitsForTest();

        EXPECT_EQ(top.has_value(), c.complete);
        // The entry "../evil", taken from the data directory, would land here, one level above it.
        EXPECT_FALSE(fs::exists(dir.path() + "/evil"));
        const auto after = Tree(dest);
        if (!c.complete) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(top, std::optional<std::string>("Top"));
        EXPECT_EQ(after.at("keep.txt"), "kept");
        for (const auto &[name, content] : c.entries) {
            // Directory entries and the entry outside are skipped, since after.at() throws for a
            // name that is not a key of the map.
            if (name.back() == '/' || name.rfind("..", 0) == 0) continue;
            EXPECT_EQ(after.at(name), content) << name;
        }
        // No entry with ".unzip" in its name may be left behind after a complete unpack.
        for (const auto &[name, content] : after) EXPECT_EQ(name.find(".unzip"), std::string::npos) << name;
    }
}

}  // namespace
