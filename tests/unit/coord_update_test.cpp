/*
 * Runs the coordinator update, driver package update and NV backup handlers against a scratch
 * directory that stands in for the file system root. Each test puts files under that root, hands a
 * handler a small JSON request through Call, and then reads back what was published, which shell
 * commands were logged and what exists on disk. The Update fixture builds on LoaderLine, so a test
 * can also check that nothing went out on the coordinator's serial line. The path root,
 * ZbImageType and g_GwRunMode are globals, so one test's leftovers could reach the next.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <zip.h>

#include "coord/coord_readout.h"
#include "coord/coord_update.h"
#include "coord_loader_fixture.h"
#include "platform/paths.h"
#include "scratch_dir.h"
#include "store/device_types.h"

namespace {
using namespace loader_test;

// The install step's mandated 2 s waits, shortened for this binary before anything reads the clock settings.
const bool kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1) == 0;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes the entries in the given order. An ASSERT in this void helper leaves only the helper, so
// after a failure the calling test still runs on with a partial or absent archive.
void MakeZip(const std::string &path, const Entries &entries) {
    zipFile z = zipOpen64(path.c_str(), 0);
    ASSERT_NE(z, nullptr);
    for (const auto &[name, data] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        // An entry with no data gets a header and no payload, which is how the directory entries,
        // named with a trailing slash, are made.
        if (!data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(z, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        }
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

struct Update : LoaderLine {
    ScratchDir root{"coordupdate"};
    void SetUp() override {
        // Stops the test if the time scale could not be set, since the install step would then
        // wait its full seconds.
        ASSERT_TRUE(kScaled);
        LoaderLine::SetUp();
        // The root must be set before the two directories are created, because platform_Path
        // places them under it.
        platform_SetRootForTest(root.path());
        std::filesystem::create_directories(platform_Path("/tmp/pkg"));
        std::filesystem::create_directories(platform_Path("/board"));
    }
    void TearDown() override {
        LoaderLine::TearDown();
        // ZbImageType is set by the size test and would otherwise still mark a coordinator as
        // identified in later tests.
        ZbImageType = 0;
        platform_SetRootForTest("");
    }
    static cJSON *Data(const std::string &name, const std::string &path) {
        cJSON *d = cJSON_CreateObject();
        cJSON_AddStringToObject(d, "ImageName", name.c_str());
        cJSON_AddStringToObject(d, "ImagePath", path.c_str());
        return d;
    }
    // The request tree stays owned here and is deleted as soon as the handler returns, so a
    // handler under test must not keep pointers into it.
    template <typename F>
    void Call(F handler, const std::string &name, const std::string &path) {
        cJSON *d = Data(name, path);
        handler(3, d);
        cJSON_Delete(d);
    }
    // Returns the logged commands in the order they were run, one per line. A log that was never
    // created gives an empty vector, because the first getline fails.
    std::vector<std::string> BoardCommands() {
        std::ifstream in(platform_Path("/board/commands.log"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Pins the size limit from both sides: 1096636 bytes is refused as too big, while 1096635 gets
// past that check and is then judged by its first four bytes. With image type 0 the same length
// publishes neither answer. A 3-byte file cannot hold the whole header and is answered like one
// with a wrong header.
TEST_F(Update, ImageSizeAndHeaderChecks) {
    const std::string big = platform_Path("/tmp/big.bin");
    struct Case {
        long size;
        int imageType;
        unsigned char head[4];
        const char *debug;   // expected "DebugRsp" text, or nullptr
        const char *answer;  // expected "Upgrade_Respon" text, or nullptr
    } cases[] = {
        {1096636, 2, {0x00, 0x80, 0x00, 0x20}, nullptr, "{\"Data_ID\":502,\"Data\":{\"Result\":3,\"Size\":\"binistoobig\"}}"},
        {1096635, 2, {0xEB, 0x17, 0xA6, 0x03}, "{\"Data_ID\":502,\"Data\":{\"Result\":2,\"Remark\":\"binisnotlegal\"}}", nullptr},
        {1096635, 0, {0x00, 0x80, 0x00, 0x20}, nullptr, nullptr},  // coordinator not identified yet
        {3, 2, {0x00, 0x80, 0x00, 0x20}, "{\"Data_ID\":502,\"Data\":{\"Result\":2,\"Remark\":\"binisnotlegal\"}}", nullptr},
    };
    for (const auto &c : cases) {
        {
            // The inner scope closes the stream, so the header bytes are on disk before
            // resize_file runs. That call then extends the file with zeros to the full size
            // without writing a megabyte by hand.
            std::ofstream out(big, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(c.head), std::min<long>(4, c.size));
        }
        std::filesystem::resize_file(big, static_cast<uintmax_t>(c.size));
        ZbImageType = c.imageType;
        // Without this the second case would still see the first case's "binistoobig" answer.
        gPublished.clear();
        Call(Device_ZBCoordUpdate, "big.bin", "/tmp/");
        const auto debug = PublishedOn("DebugRsp");
        const auto answer = PublishedOn("Upgrade_Respon");
        EXPECT_EQ(debug, c.debug ? std::vector<std::string>{c.debug} : std::vector<std::string>{}) << c.size;
        EXPECT_EQ(answer, c.answer ? std::vector<std::string>{c.answer} : std::vector<std::string>{}) << c.size;
        EXPECT_EQ(g_GwRunMode, 0);
        EXPECT_TRUE(Quiet()) << "nothing goes to the coordinator";
    }
}

TEST_F(Update, DriverPackageIsUnpackedMadeRunnableInstalledThenTheGatewayReboots) {
    MakeZip(platform_Path("/tmp/pkg/drv.zip"),
            {{"vantrel_dev/", ""}, {"vantrel_dev/vantrel_install.sh", "echo ok\n"}, {"vantrel_dev/lib.so", "x"}});
    Call(Device_ZBDriverUpdate, "drv.zip", "/tmp/pkg/");
    for (const char *f : {"vantrel_install.sh", "lib.so"}) {
        struct stat st {};
        // The mask keeps the set-id and sticky bits as well as the permissions, so exactly 0755 is
        // required. MakeZip stores no mode, so the bits must come from the update itself, for the
        // library as well as the script.
        ASSERT_EQ(stat(platform_Path(std::string("/tmp/pkg/vantrel_dev/") + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << f;
    }
    const auto client = PublishedOn("ZbGwOperation/Upgrade_Respon");
    // The whole list is compared, so a missing, extra or reordered message fails. The size is read
    // from the archive because its compressed length is not fixed by the test.
    const std::vector<std::string> want = {
        "{\"Data_ID\":507,\"Data\":{\"Size\":" + std::to_string(std::filesystem::file_size(platform_Path("/tmp/pkg/drv.zip"))) + "}}",
        "{\"Data_ID\":507,\"Data\":{\"dirname\":\"vantrel_dev\"}}",
        "{\"Data_ID\":507,\"Data\":{\"Result\":0,\"Remark\":\"unzip success\"}}",
        "chmod 755 /tmp/pkg/vantrel_dev/*",
        "sh /tmp/pkg/vantrel_dev/vantrel_install.sh",
        "{\"Data_ID\":507,\"Data\":{\"Result\":0,\"Remark\":\"/usr/sbin/reboot;sleep(6)\"}}",
    };
    EXPECT_EQ(client, want);
    std::vector<std::string> progress;
    for (int p : {10, 20, 40, 80})
        progress.push_back("{\"Data_ID\":507,\"Data\":{\"Flag\":2,\"Percent\":" + std::to_string(p) + "}}");
    progress.push_back("{\"Data_ID\":507,\"Data\":{\"Flag\":0,\"Percent\":100}}");
    EXPECT_EQ(PublishedOn("KlipperVtrPlugin/Upgrade_Respon"), progress);
    const auto commands = BoardCommands();
    const auto sh = std::find(commands.begin(), commands.end(), "sh /tmp/pkg/vantrel_dev/vantrel_install.sh");
    const auto reboot = std::find(commands.begin(), commands.end(), "/usr/sbin/reboot");
    // Both commands must have been found before their positions mean anything; the installer then
    // has to come before the reboot, which would cut it short.
    EXPECT_TRUE(sh != commands.end() && reboot != commands.end() && sh < reboot);
}

// Each bad archive starts with a harmless "top/" entry, so the refusal has to come from the second
// one. From /tmp/pkg/, both "../evil" and "top/../../evil" resolve to /tmp/evil, and "link/evil"
// would land in the outside directory, so both places are checked after every case.
TEST_F(Update, ArchiveEntriesCannotLeaveTheirDirectory) {
    const std::string dest = platform_Path("/tmp/pkg") + "/";
    const std::string outside = platform_Path("/tmp/outside");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, dest + "link");
    const Entries cases[] = {
        {{"top/", ""}, {"../evil", "x"}},
        {{"top/", ""}, {"top/../../evil", "x"}},
        {{"top/", ""}, {"/tmp/evil", "x"}},
        {{"top/", ""}, {"link/evil", "x"}},         // through a link that already points out
        {{"top/", ""}, {"top\\..\\..\\evil", "x"}},
    };
    int i = 0;
    for (const auto &entries : cases) {
        const std::string zip = platform_Path("/tmp/case" + std::to_string(i++) + ".zip");
        MakeZip(zip, entries);
        EXPECT_FALSE(coord_UnpackDriverPackage(zip, dest)) << entries[1].first;
        EXPECT_FALSE(std::filesystem::exists(platform_Path("/tmp/evil")));
        EXPECT_FALSE(std::filesystem::exists(outside + "/evil"));
    }
    // The archive has no entry for "top/a/", so the unpacker has to create that parent itself.
    // Success yields the name of the top directory, and an archive that does not exist yields a
    // false result.
    MakeZip(platform_Path("/tmp/good.zip"), {{"top/", ""}, {"top/a/b.txt", "hello"}});
    EXPECT_EQ(coord_UnpackDriverPackage(platform_Path("/tmp/good.zip"), dest), "top");
    std::ifstream in(dest + "top/a/b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
    EXPECT_FALSE(coord_UnpackDriverPackage(platform_Path("/tmp/none.zip"), dest));
}

// One request is refused with an ordinary name in /etc, the other with a semicolon in the name.
// Each gets its own Flag 1 answer, and the run mode stays 0 with nothing sent to the coordinator.
TEST_F(Update, NvBackupToARefusedPathAnswersFlag1AndCreatesNothing) {
    Call(Device_ZBCoordNVBackupRead, "passwd", "/etc");
    Call(Device_ZBCoordNVBackupRead, "a;b", "/tmp");
    EXPECT_EQ(PublishedOn("SaveNVFile_Respon"),
              (std::vector<std::string>{"{\"Data_ID\":500,\"Data\":{\"Flag\":1}}", "{\"Data_ID\":500,\"Data\":{\"Flag\":1}}"}));
    EXPECT_EQ(g_GwRunMode, 0);
    EXPECT_TRUE(Quiet());
    EXPECT_FALSE(std::filesystem::exists(platform_Path("/etc/passwd")));
}

}  // namespace
