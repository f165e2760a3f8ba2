// The host's driver services: upgrade dispatch to local commands, backup and restore preconditions and path
// confinement, the archive entry check, factory reset order, and the gateway time.
#include "thing_fixture.h"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>

#include "coord/coord_readout.h"
#include "runtime/archive_entries.h"
#include "thing/services/driver_services.h"
#include "thing/services/driver_upgrade.h"
#include "thing/services/gateway_time.h"
#include "thing/services/thing_ports.h"
#include "thing/services/device_oid_list.h"
#include "thing/topics/zbdriver.h"

namespace {
using thingtest::Bridge;
using thingtest::Message;

// Equals the oid in the upgrade list that SetUp builds, which is what makes a request count as one
// for the gateway.
constexpr char kGatewayOid[] = "0000AABBCCDDEEFF";

// The driver images handed out through the Drivers port. A test fills it before sending its
// request; SetUp empties it.
std::vector<ThingDriveImage> sDrivers;
std::vector<std::string> sResets;  // what had been sent to the host when the reset was called
std::vector<ThingDriveImage> Drivers() { return sDrivers; }
// Replaces the real reset. It first copies the factory reset replies sent so far and then adds
// "reset", so a reply found ahead of that word was sent before the reset was called. The fixture's
// lock is held because the list of sent messages is walked directly.
void RecordReset() {
    std::lock_guard<std::mutex> l(thingtest::Lock());
    for (const Message &m : thingtest::Sent())
        if (m.topic == "/user/ipc/custom/driver/factory_reset_reply") sResets.push_back(m.payload);
    sResets.push_back("reset");
}

// Takes ownership of the handler's result. The text is copied into the returned string before the
// JSON is freed.
std::string CodeOf(cJSON *result) {
    JsonPtr r(result);
    return cJSON_IsString(r.get()) ? r->valuestring : "(none)";
}

JsonPtr Request(const char *text) { return JsonPtr(cJSON_Parse(text)); }

class ThingDriverServices : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        sDrivers.clear();
        sResets.clear();
        thing_SetUpPorts({Drivers, RecordReset});
        // The two ids differ so that a test can tell a coordinator image from a gateway image.
        // 0x1001 is the 4097 written as text in the requests further down.
        ZbImageType = 0x1001;
        GwImageType = 0x2002;
        // The mapping lists are shared state under this mutex, so it is held wherever this file
        // replaces, edits or frees them.
        std::lock_guard lock(operate_sid_list_mutex);
        g_MappingTableGwUpgradeJsonList =
            cJSON_Parse(R"({"objects":[{"oid_info":{"oid":"0000AABBCCDDEEFF","device_mac":"aabbccddeeff"}}]})");
    }
    void TearDown() override {
        {
            std::lock_guard lock(operate_sid_list_mutex);
            // The list is a raw cJSON tree owned by the global, so it is freed here and the
            // pointer cleared. One test has already removed it by then, which is fine because
            // cJSON_Delete accepts null.
            cJSON_Delete(g_MappingTableGwUpgradeJsonList);
            g_MappingTableGwUpgradeJsonList = nullptr;
        }
        ZbImageType = 0;
        GwImageType = 0;
        thing_SetUpPorts({});
        Bridge::TearDown();
    }
    // Builds a request with "objects" as a single object and the image id as text, the form the
    // handler accepts. The handler runs with the list mutex held, so the upgrade list cannot
    // change under it.
    static std::string Upgrade(const std::string &oid, const std::string &imageId, const char *path = "/home/qdu/ipc/img") {
        JsonPtr r(cJSON_CreateObject());
        cJSON *o = cJSON_AddObjectToObject(r.get(), "objects");
        cJSON_AddStringToObject(o, "oid", oid.c_str());
        cJSON_AddStringToObject(o, "imageId", imageId.c_str());
        cJSON_AddStringToObject(o, "imagePath", path);
        cJSON_AddStringToObject(o, "imageName", "fw.bin");
        std::lock_guard lock(operate_sid_list_mutex);
        return CodeOf(QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest(r.get()));
    }
    // Cluster/command pairs of the dispatched local commands.
    static std::vector<std::string> Sent() {
        // Turns each command into short text: Cluster_ID 0 with Command 502 becomes "0/502".
        // Inside this class the name hides thingtest::Sent(), which holds the messages to the
        // host.
        std::vector<std::string> out;
        for (const std::string &text : Commands()) {
            JsonPtr c(cJSON_Parse(text.c_str()));
            out.push_back(std::to_string(cJSON_GetObjectItem(c.get(), "Cluster_ID")->valueint) + "/" +
                          std::to_string(cJSON_GetObjectItem(c.get(), "Command")->valueint));
        }
        return out;
    }
    // Maps a device path into the test's root directory. The leading slash is cut off because
    // joining an absolute path with operator/ would discard root_. The argument must not be empty,
    // or substr throws.
    std::filesystem::path Path(const std::string &p) const { return root_ / p.substr(1); }
    // Parent directories are made first, since ofstream does not create them. Existing content is
    // replaced, and empty text leaves a file of zero bytes.
    void Write(const std::string &p, const std::string &text) const {
        std::filesystem::create_directories(Path(p).parent_path());
        std::ofstream(Path(p)) << text;
    }
};

TEST_F(ThingDriverServices, UpgradeRequestsBecomeTheRightLocalCommands) {
    // The driver has the same image id as GwImageType, so a request for 0x2002 matches both and
    // the test can show that the driver wins with the single command 0/504.
    sDrivers = {{0x2002, 1, 1, 7}};
    struct Case {
        const char *name;
        std::string oid, imageId;
        std::vector<std::string> commands;
        std::string code;
    };
    const Case cases[] = {
        {"coordinator image of the gateway", kGatewayOid, std::to_string(0x1001), {"0/502"}, "200"},
        {"a driver and the gateway share the image id: the driver only", kGatewayOid, std::to_string(0x2002),
         {"0/504"}, "200"},
        {"gateway oid in lower case", "0000aabbccddeeff", std::to_string(0x1001), {"0/502"}, "200"},
        {"an image id of nothing", kGatewayOid, "77", {}, "200"},
        {"another object with the gateway's image id flashes nothing", "0000111111111111", std::to_string(0x1001),
         {}, "200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Commands pile up across requests, so each row needs an empty record before its exact
        // comparison.
        Clear();
        EXPECT_EQ(Upgrade(c.oid, c.imageId), c.code);
        EXPECT_EQ(Sent(), c.commands);
    }
    Clear();
    Upgrade(kGatewayOid, std::to_string(0x2002));
    // at(0) throws if no command was sent, where plain indexing would be undefined behaviour. The
    // DriveCode of 7 checked next is the last field of the entry in sDrivers.
    JsonPtr c(cJSON_Parse(Commands().at(0).c_str()));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(c.get(), "Data"), "DriveCode")->valueint, 7);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(c.get(), "Data"), "ImagePath")->valuestring, "/home/qdu/ipc/img");
}

TEST_F(ThingDriverServices, DeviceUpgradeLoadsStopsAndStartsTheOtaOfItsOtaEndpoint) {
    ZigbeeNode ep1 = Device(0x51, 1);
    ZigbeeNode ep2 = Device(0x51, 2);
    // Cluster 0x0019 is ZigBee's OTA upgrade cluster, 25 in decimal, hence the "25/" in the
    // expected commands. Having it on endpoint 2 is what must select that endpoint, although the
    // nodes below sit on 1 and 3.
    ep2->ZigbeeDev->OutClusterList = {0x0019};
    Node(0x51, 1, 0x0202, "light");
    Node(0x51, 3, 0x0202, "light");
    const std::string mac = thingtest::MacOf(0x51);
    // The list stores the address without its first four characters, and the request sends it in
    // upper case, so the lookup has to ignore case.
    std::string upperMac = mac.substr(4);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char &ch : upperMac) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    {
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON *first = cJSON_GetArrayItem(mapping_Objects(), 0);
        cJSON_AddStringToObject(cJSON_GetObjectItem(first, "oid_info"), "device_mac", mac.substr(4).c_str());
    }
    EXPECT_EQ(Upgrade(upperMac, "5"), "200");
    // The order is part of the contract: 30 loads the image, 5 stops and 0 starts. The test ends
    // here on a mismatch because entries 1 and 2 are read next.
    ASSERT_EQ(Sent(), (std::vector<std::string>{"25/30", "25/5", "25/0"}));
    JsonPtr stop(cJSON_Parse(Commands()[1].c_str()));
    EXPECT_EQ(cJSON_GetObjectItem(stop.get(), "Epoint")->valueint, 2);
    EXPECT_STREQ(cJSON_GetObjectItem(stop.get(), "DeviceAddr")->valuestring, mac.c_str());
    JsonPtr start(cJSON_Parse(Commands()[2].c_str()));
    // The stop command carries its endpoint at the top level, whereas the start command carries it
    // per device inside Data.DeviceList.
    cJSON *one = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(start.get(), "Data"), "DeviceList"), 0);
    EXPECT_EQ(cJSON_GetObjectItem(one, "Epoint")->valueint, 2);
}

// In the rows about paths and names, the oid is the gateway's and 4097 is the coordinator image
// id, so the path or name is what brings the 100. "/home/qdu/ipc/../qzkDat" starts with an
// accepted directory, so a check of the prefix alone would let it through.
TEST_F(ThingDriverServices, UnusableUpgradeRequestsStartNothing) {
    struct Case {
        const char *name, *request;
    };
    const Case cases[] = {
        {"image id as a number", R"({"objects":{"oid":"0000AABBCCDDEEFF","imageId":4097,"imagePath":"/tmp","imageName":"f"}})"},
        {"objects as an array", R"({"objects":[{"oid":"0000AABBCCDDEEFF","imageId":"4097"}]})"},
        {"image path climbing out", R"({"objects":{"oid":"0000AABBCCDDEEFF","imageId":"4097","imagePath":"/home/qdu/ipc/../qzkDat","imageName":"f"}})"},
        {"image path elsewhere", R"({"objects":{"oid":"0000AABBCCDDEEFF","imageId":"4097","imagePath":"/etc","imageName":"f"}})"},
        {"image name with a directory", R"({"objects":{"oid":"0000AABBCCDDEEFF","imageId":"4097","imagePath":"/tmp","imageName":"a/b"}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        JsonPtr r = Request(c.request);
        std::lock_guard lock(operate_sid_list_mutex);
        EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest(r.get())), "100");
        EXPECT_TRUE(Commands().empty());
    }
    // A ZigBee-gateway board has no upgrade list of its own.
    {
        std::lock_guard lock(operate_sid_list_mutex);
        cJSON_Delete(g_MappingTableGwUpgradeJsonList);
        g_MappingTableGwUpgradeJsonList = nullptr;
    }
    Clear();
    // The same oid and image id led to command 0/502 while the list existed; without it the answer
    // is 100 and nothing is dispatched.
    EXPECT_EQ(Upgrade(kGatewayOid, std::to_string(0x1001), "/tmp"), "100");
    EXPECT_TRUE(Commands().empty());
}

TEST_F(ThingDriverServices, BackupPreconditionsAndConfinement) {
    // The device file has content and the bind file exists but is empty, which yields the first
    // row's report. The later rows run with the same files yet expect no report, so the request
    // itself is judged before the files are.
    Write("/home/qdu/qzkDat/ZbGwDevicelistFile.dat", "{device}\n");
    Write("/home/qdu/qzkDat/ZbGwBindlistFile.dat", "");
    struct Case {
        const char *name, *request, *code;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"empty bind file", R"({"object":{"target_dir":"/home/qdu/ipc/b","type":"data"}})", "100",
         {"-1 DeviceListdat FileSize_ButtonBinddat FileSize = 0"}},
        {"no type", R"({"object":{"target_dir":"/home/qdu/ipc/b"}})", "100", {}},
        {"outside the exchange root", R"({"object":{"target_dir":"/home/qdu/qzkDat","type":"data"}})", "100", {}},
        {"climbing out", R"({"object":{"target_dir":"/home/qdu/ipc/../qzk","type":"data"}})", "100", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        JsonPtr r = Request(c.request);
        EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverBackupRequest(r.get())), c.code);
        std::vector<std::string> reports;
        // Flattens each report to "percent message" for comparison. The percentage travels as
        // text, with "-1" marking the failure.
        for (const Message &m : SentOn("/user/ipc/custom/driver/backup/report")) {
            JsonPtr j(m.json());
            cJSON *o = cJSON_GetObjectItem(j.get(), "object");
            reports.push_back(std::string(cJSON_GetObjectItem(o, "percent")->valuestring) + " " +
                              cJSON_GetObjectItem(o, "message")->valuestring);
        }
        EXPECT_EQ(reports, c.reports);
    }
    // A refused backup must not even create its target directory.
    EXPECT_FALSE(std::filesystem::exists(Path("/home/qdu/ipc/b")));
    // A configuration backup with both files present is taken and does nothing.
    Write("/home/qdu/qzkDat/ZbGwBindlistFile.dat", "{bind}\n");
    Clear();
    JsonPtr r = Request(R"({"object":{"target_dir":"/home/qdu/ipc/b","type":"config"}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverBackupRequest(r.get())), "200");
    EXPECT_TRUE(SentOn("/user/ipc/custom/driver/backup/report").empty());
}

TEST_F(ThingDriverServices, RestoreRefusesMissingArchivesAndPathsOutsideTheExchangeRoot) {
    JsonPtr outside = Request(R"({"object":{"target_dir":"/home/qdu/qzkDat"}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverRestoreNotice(outside.get())), "100");
    EXPECT_TRUE(SentOn("/user/ipc/custom/driver/restore/report").empty());
    // This directory lies under the exchange root, so it is not refused for its place but for its
    // length.
    JsonPtr tooLong = Request(R"({"object":{"target_dir":"/home/qdu/ipc/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverRestoreNotice(tooLong.get())), "100");
    // An empty directory is not an error: the answer is 200 and no report follows.
    JsonPtr empty = Request(R"({"object":{"target_dir":""}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverRestoreNotice(empty.get())), "200");

    JsonPtr missing = Request(R"({"object":{"target_dir":"/home/qdu/ipc/r"}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverRestoreNotice(missing.get())), "100");
    const std::vector<Message> reports = SentOn("/user/ipc/custom/driver/restore/report");
    // Nothing was cleared since the start of the test, so a count of one also proves that the
    // three earlier requests sent no report.
    ASSERT_EQ(reports.size(), 1u);
    JsonPtr j(reports[0].json());
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(j.get(), "object"), "message")->valuestring,
                 "qzkDat.tgz is not exist");
    // The test never made this directory, so the handler did, even though the restore then failed.
    // The next check masks the permission bits for others, all of which must be off.
    EXPECT_TRUE(std::filesystem::is_directory(Path("/home/qdu/ipc/r")));
    EXPECT_EQ(std::filesystem::status(Path("/home/qdu/ipc/r")).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

// A gzip-compressed tar archive of empty files; a link entry when the name holds " -> ".
void TarGz(const std::filesystem::path &file, const std::vector<std::string> &names) {
    // Mode "wb" truncates, so the same file can be rewritten for each case.
    gzFile g = gzopen(file.c_str(), "wb");
    for (const std::string &entry : names) {
        // One 512-byte ustar header per entry: name at 0, mode at 100, size at 124, checksum at
        // 148, type at 156, link target at 157, magic at 257. The size is 0, so no data blocks
        // follow a header.
        char h[512] = {};
        // For "qzkDat/l -> /etc" the arrow is found at 8, giving the name "qzkDat/l" and, from
        // position 12, the target "/etc". Without an arrow, substr up to npos takes the whole
        // entry.
        const size_t arrow = entry.find(" -> ");
        const std::string name = entry.substr(0, arrow);
        std::snprintf(h, 100, "%s", name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 124, 12, "%011o", 0);
        // Type '0' is a regular file and '2' a symbolic link.
        h[156] = arrow == std::string::npos ? '0' : '2';
        if (arrow != std::string::npos) std::snprintf(h + 157, 100, "%s", entry.substr(arrow + 4).c_str());
        std::memcpy(h + 257, "ustar", 6);
        // A tar checksum is summed with its own field filled with spaces, so this must come after
        // the other fields are written and before the loop. The six octal digits and a zero then
        // overwrite seven of the eight spaces.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        // Reading the bytes as unsigned char keeps values above 127 from being subtracted.
        for (unsigned char ch : h) sum += ch;
        std::snprintf(h + 148, 8, "%06o", sum);
        gzwrite(g, h, sizeof h);
    }
    // Two zero blocks of 512 bytes mark the end of a tar archive.
    char end[1024] = {};
    gzwrite(g, end, sizeof end);
    gzclose(g);
}

// A leading "./" is allowed. "qzkDat/../../x" goes down one level and up two, so it lands outside,
// and a link target of "../../x" does the same when followed from inside qzkDat.
TEST_F(ThingDriverServices, ArchivesWithEntriesOutsideTheirDirectoryAreRefused) {
    struct Case {
        const char *name;
        std::vector<std::string> entries;
        bool safe;
    };
    const Case cases[] = {
        {"plain entries", {"qzkDat/", "qzkDat/a.dat", "./qzkDat/b.dat"}, true},
        {"absolute entry", {"qzkDat/a.dat", "/etc/passwd"}, false},
        {"climbing entry", {"qzkDat/../../x"}, false},
        {"link out", {"qzkDat/l -> /etc"}, false},
        {"link climbing", {"qzkDat/l -> ../../x"}, false},
    };
    const std::filesystem::path file = root_ / "a.tgz";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TarGz(file, c.entries);
        EXPECT_EQ(runtime_ArchiveEntriesSafe(file.string()), c.safe);
    }
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the check. Something that cannot be read as an archive counts as unsafe.
    std::ofstream(file) << "not an archive";
    EXPECT_FALSE(runtime_ArchiveEntriesSafe(file.string()));
}

TEST_F(ThingDriverServices, RestoreOfAnArchiveWithUnsafeEntriesReplacesNothing) {
    Write("/home/qdu/qzkDat.tgz", "old archive");
    std::filesystem::create_directories(Path("/home/qdu/ipc/r"));
    // The first entry is harmless, so this also shows that a single bad entry refuses the whole
    // archive.
    TarGz(Path("/home/qdu/ipc/r/qzkDat.tgz"), {"qzkDat/a.dat", "qzkDat/../../../x"});
    JsonPtr r = Request(R"({"object":{"target_dir":"/home/qdu/ipc/r"}})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverRestoreNotice(r.get())), "100");
    std::ifstream in(Path("/home/qdu/qzkDat.tgz"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old archive");
}

TEST_F(ThingDriverServices, FactoryResetAnswersBeforeTheResetStarts) {
    // Valid JSON, but an array instead of an object: it is refused with 100 and the reset is not
    // called.
    JsonPtr notObject = Request("[1]");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverFactoryreset(notObject.get())), "100");
    EXPECT_TRUE(sResets.empty());
    JsonPtr r = Request("{}");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomDriverFactoryreset(r.get())), "0");
    // Exactly two entries: the reply already sent, then "reset". Had the reply been sent after the
    // reset, only "reset" would be here.
    ASSERT_EQ(sResets.size(), 2u);
    JsonPtr answer(cJSON_Parse(sResets[0].c_str()));
    EXPECT_STREQ(cJSON_GetObjectItem(answer.get(), "code")->valuestring, "0");
    EXPECT_EQ(sResets[1], "reset");
}

TEST_F(ThingDriverServices, GatewayTimeRequestAndReply) {
    struct Case {
        uint64_t stamp;
        int zone;
        int64_t device;
    };
    // The result is the stamp plus (zone - 8) hours. Zone 0 takes off 28800 seconds, giving
    // 1699971200, and zone -5 takes off 13 hours, or 46800 seconds. With stamp 0 the result is
    // negative, so the unsigned stamp has to be handled as signed.
    for (const Case &c : {Case{1700000000, 8, 1700000000}, Case{1700000000, 0, 1699971200},
                          Case{1700000000, -5, 1699953200}, Case{0, 0, -28800}})
        EXPECT_EQ(thing_GatewayDeviceTime(c.stamp, c.zone), c.device) << c.zone;
    // The reply's "objects" must be a single object; an array is refused even though its fields
    // are filled in.
    JsonPtr array = Request(R"({"objects":[{"localtimestamp":"1700000000","zone":"8"}]})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomGatewayTimeGetReply(array.get())), "100");
    JsonPtr missing = Request(R"({"id":"1"})");
    EXPECT_EQ(CodeOf(QuvixDevice_UserIpcCustomGatewayTimeGetReply(missing.get())), "100");

    // From 255 the counter moves on to 1, not 0.
    QuvixId = 255;
    QuvixDevice_UserIpcCustomGatewayTimeGet();
    std::vector<Message> sent = SentOn("/user/ipc/custom/gateway/time/get");
    ASSERT_EQ(sent.size(), 1u);
    JsonPtr j(sent[0].json());
    EXPECT_STREQ(cJSON_GetObjectItem(j.get(), "id")->valuestring, "1");
    EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(j.get(), "time_stamp")));
    unixClientConnectStatus = 0;
    QuvixDevice_UserIpcCustomGatewayTimeGet();
    // The record was not cleared, so the one message is still the first; the call made while
    // unregistered added nothing.
    EXPECT_EQ(SentOn("/user/ipc/custom/gateway/time/get").size(), 1u);
}

}  // namespace
