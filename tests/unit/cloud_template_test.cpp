/*
 * Checks how a template archive is unpacked and how its step table is cut into cells. The archives
 * are built with minizip inside a scratch directory, some with entry names that would leave the
 * destination, and the tests then look at the disk both inside and outside it. The cell tests work
 * on strings alone, and the last test covers creating an empty file together with its parent
 * folders.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cloud/template_replay.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Texts(const std::vector<TemplateCell> &cells) {
    std::vector<std::string> out;
    for (const TemplateCell &c : cells) out.push_back(c.text);
    return out;
}

// Commas and line ends separate cells alike and a run of them counts as one separator, so empty
// cells vanish and row boundaries are not kept.
TEST(TemplateCells, RowsAndCommasSplitIntoOneSequenceOfCells) {
    using V = std::vector<std::string>;
    struct {
        const char *name;
        std::string text;
        V cells;
    } cases[] = {
        {"one step", "1,Topic/Req,req.json,Topic_Respon,ans.json\r\n",
         V{"1", "Topic/Req", "req.json", "Topic_Respon", "ans.json"}},
        {"doubled and trailing commas", "1,Topic/Req,,req.json,Topic_Respon,ans.json,\r\n",
         V{"1", "Topic/Req", "req.json", "Topic_Respon", "ans.json"}},
        {"rows only separate cells", "1,a\n\n\r\nb,c,,d\n", V{"1", "a", "b", "c", "d"}},
        {"leading comma", ",x", V{"x"}},
        {"empty", "\r\n\r\n", V{}},
    };
    for (const auto &c : cases) EXPECT_EQ(Texts(TemplateReplace_SplitCells(c.text)), c.cells) << c.name;

    std::string many, longCell(300, 'x');
    for (int i = 0; i < 320; ++i) many += "c" + std::to_string(i) + ",";
    // The input holds 321 cells, but the result stops at 300, so c299 is the last and longCell is
    // not among them. Given alone, that 300-character cell is cut to 255.
    std::vector<TemplateCell> cells = TemplateReplace_SplitCells(many + "\n" + longCell);
    EXPECT_EQ(cells.size(), 300u);
    EXPECT_EQ(cells.back().text, "c299");
    EXPECT_EQ(TemplateReplace_SplitCells(longCell)[0].text.size(), 255u);
    for (const TemplateCell &c : cells) EXPECT_EQ(c.pending, 1);
}

// A zip of (name, content) entries written with minizip.
void MakeZip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries) {
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, content] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        if (!content.empty()) zipWriteInFileInZip(z, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(z);
    }
    // Closing writes the archive's central directory, without which it could not be opened for
    // reading.
    zipClose(z, nullptr);
}

std::string Read(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TemplateZip, EntriesLandInsideTheDestinationOnly) {
    ScratchDir dir("meshhubd_zip");
    const std::string dest = dir.path() + "/data/";
    fs::create_directories(dest);
    fs::create_directories(dir.path() + "/elsewhere");
    // The link sits inside the destination but points out of it, so the entry linked/z has a
    // harmless-looking name and would still land in elsewhere if the link were followed.
    fs::create_directory_symlink(dir.path() + "/elsewhere", dest + "linked");
    const std::string zip = dir.path() + "/template.zip";
    MakeZip(zip, {{"Template/", ""},
                  {"Template/step.csv", "1,a,none,b,none\r\n"},
                  {"Template/sub/req.json", "{\"Command\":91}"},
                  {"../x", "climbs"},
                  {"Template/../../y", "climbs"},
                  {"/abs", "absolute"},
                  {"linked/z", "through a link"},
                  {std::string(300, 'n'), "too long"}});
    std::optional<std::string> top = unzip_file(zip.c_str(), dest.c_str());
    // The link in the destination is not followed: that entry cannot be made, and extraction stops there.
    EXPECT_FALSE(top.has_value());
    // Entries ahead of the failing one stay on disk although the call returns no value.
    EXPECT_EQ(Read(dest + "Template/step.csv"), "1,a,none,b,none\r\n");
    EXPECT_EQ(Read(dest + "Template/sub/req.json"), "{\"Command\":91}");
    EXPECT_FALSE(fs::exists(dir.path() + "/x"));
    EXPECT_FALSE(fs::exists(dir.path() + "/y"));
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_TRUE(fs::is_empty(dir.path() + "/elsewhere"));
    EXPECT_EQ(fs::status(dest + "Template/sub").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);

    const std::string good = dir.path() + "/good.zip";
    MakeZip(good, {{"Top/", ""}, {"Top/one.json", "1"}, {"Top/two.json", "2"}, {"../evil", "x"}});
    // A climbing entry is skipped without failing the archive. The result is the top folder's name
    // without its slash, and the later ../evil entry does not change it.
    EXPECT_EQ(unzip_file(good.c_str(), dest.c_str()), std::optional<std::string>("Top"));
    EXPECT_EQ(Read(dest + "Top/two.json"), "2");
    EXPECT_FALSE(fs::exists(dir.path() + "/evil"));
    EXPECT_FALSE(unzip_file((dir.path() + "/missing.zip").c_str(), dest.c_str()).has_value());
}

// The result is 1 when the path exists or could be made, so a repeated call gives 1 again. A
// missing path that ends in a slash has no file name to create, and a name without a folder part
// is refused, so both give 0.
TEST(TemplateZip, CheckFileMakesTheFileWithItsParents) {
    ScratchDir dir("meshhubd_check");
    const std::string deep = dir.path() + "/a/b/c.json";
    EXPECT_EQ(CheckFile(deep.c_str()), 1);
    EXPECT_TRUE(fs::is_regular_file(deep));
    EXPECT_EQ(fs::file_size(deep), 0u);
    EXPECT_EQ(CheckFile(deep.c_str()), 1);
    EXPECT_EQ(CheckFile((dir.path() + "/a/").c_str()), 1);  // exists
    EXPECT_EQ(CheckFile((dir.path() + "/new/").c_str()), 0);
    EXPECT_EQ(CheckFile("nofolder"), 0);
}

}  // namespace
