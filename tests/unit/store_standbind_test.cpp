/*
 * Tests the table that binds a source endpoint to its members, which can be devices, scenes or
 * outside functions. The first tests compose and parse single lines and apply the rules for
 * merging members; the rest open the table on a file below a temporary root. Those cover the
 * restore from a backup archive, the load, the removals, the records handed to the link and the
 * look-ups. Members marked as temporary exist in memory only and are counted apart from the
 * others.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/multi_gw_link.h"
#include "platform/host_archive.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "store/record_chain.h"
#include "store/record_engine.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

namespace {
namespace fs = std::filesystem;

const uint8_t kSrc[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // text "0807060504030201"
const uint8_t kLamp[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11};
const uint8_t kOther[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

std::string readFile(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a member identified by type, address, endpoint and cluster. With temp set it stands for a
// bind still in progress, which is not written to the file.
StandBindMembersRecord_t device(uint8_t type, const uint8_t *mac, uint8_t ep, uint16_t cluster, bool temp = false) {
    StandBindMembersRecord_t m;
    m.Type = type;
    std::memcpy(m.MacAddr, mac, 8);
    m.Epoint = ep;
    m.ClusterId = cluster;
    m.IsTemp = temp ? 1 : 0;
    return m;
}

// The four texts mean different things for each type, and a scene type uses only the first two.
// snprintf cuts a text that is too long for its field and ends it with a null byte.
StandBindMembersRecord_t text(uint8_t type, uint16_t cluster, const char *a, const char *b, const char *c = "",
                              const char *d = "") {
    StandBindMembersRecord_t m;
    m.Type = type;
    m.ClusterId = cluster;
    if (type == kBindQuvixScene) {
        std::snprintf(m.QuvixSceneSid, sizeof m.QuvixSceneSid, "%s", a);
        std::snprintf(m.QuvixSceneSidName, sizeof m.QuvixSceneSidName, "%s", b);
    } else if (type == kBindQuvixFunction) {
        std::snprintf(m.BindQuvixFunctionSPKSid, sizeof m.BindQuvixFunctionSPKSid, "%s", a);
        std::snprintf(m.BindQuvixFunctionAttributeKey, sizeof m.BindQuvixFunctionAttributeKey, "%s", b);
        std::snprintf(m.BindQuvixFunctionAttributeValue, sizeof m.BindQuvixFunctionAttributeValue, "%s", c);
        std::snprintf(m.BindQuvixFunctionSPKSidName, sizeof m.BindQuvixFunctionSPKSidName, "%s", d);
        // A function member carries a device address and endpoint beside its four texts. They are
        // fixed here so that the expected lines can show them.
        std::memcpy(m.MacAddr, kOther, 8);
        m.Epoint = 3;
    } else {
        std::snprintf(m.BindTolqSceneId, sizeof m.BindTolqSceneId, "%s", a);
        std::snprintf(m.BindTolqSceneName, sizeof m.BindTolqSceneName, "%s", b);
    }
    return m;
}

StandBindMembersRecord_t scene(uint16_t id, uint16_t cluster) {
    StandBindMembersRecord_t m;
    m.Type = kBindScene;
    m.ScenesId = id;
    m.ClusterId = cluster;
    return m;
}

StandBindNode source(const uint8_t *mac, uint8_t ep, std::vector<StandBindMembersRecord_t> members = {}) {
    auto s = std::make_shared<StandBindRecord_t>();
    std::memcpy(s->MacAddr, mac, 8);
    s->Epoint = ep;
    std::snprintf(s->BindName, sizeof s->BindName, "%s", "Key 1");
    // Members go through the regular add, so duplicates merge and both counts are kept, just as
    // for a bind built at run time.
    for (const auto &m : members) StandBindListAddBindMember(s.get(), &m);
    return s;
}

// Turns a refused compose into an empty string, so a test can compare against "" to check for
// refusal.
std::string compose(const StandBindRecord_t &s) {
    std::string line;
    return StandBindListComposeRecord(&s, &line) ? line : std::string();
}

class StandBindTable : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/store_standbind_XXXXXX";
        root_ = mkdtemp(tmpl);
        platform_SetRootForTest(root_);
        fs::create_directories(platform_Path("/home/qdu/qzkDat"));
        path_ = platform_Path("/home/qdu/qzkDat/ZbGwBindlistFile.dat");
        // Drops records left over from earlier tests, since the queue is shared by the whole
        // process.
        multipleGW_TakeHandedRecords();
    }
    void TearDown() override {
        standBindList_CloseDatabase();
        platform_SetRootForTest("");
        fs::remove_all(root_);
    }
    void open(const std::string &content = "") {
        // With no content given, no file is written, so the open meets a missing file. That
        // differs from an empty file, as the restore tests show.
        if (!content.empty()) std::ofstream(path_) << content;
        StandBindListInitDatabase(path_.c_str());
    }
    std::string root_;
    std::string path_;
};

TEST(StandBindLine, ComposesTheLayoutAndLeavesTemporaryMembersOut) {
    StandBindNode s = source(kSrc, 1,
                             {device(kBindDevice, kLamp, 1, 6), device(kBindDevice, kOther, 2, 6, true),
                              device(kBindRelayedDevice, kOther, 1, 8), scene(0x12, 6),
                              text(kBindQuvixScene, 6, "scenesid", "Movie"),
                              text(kBindQuvixFunction, 6, "fsid", "onoff", "1", "Lamp"),
                              text(kBindTolqScene, 5, "tolq7", "Party")});
    // Seven members were given and one is temporary, which leaves 6 in MemberNum and 1 in
    // MemberTempNum. The line announces 0x06 accordingly.
    EXPECT_EQ(s->MemberNum, 6);
    EXPECT_EQ(s->MemberTempNum, 1);
    // Each member starts with its type and cluster; what follows depends on the type. The device
    // on endpoint 2 is missing because it is temporary.
    EXPECT_EQ(compose(*s), "        0x02 , \"Key 1\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x06"
                           " , 0x00 , 0x0006 , 11:00:FF:EE:DD:CC:BB:AA , 0x01"
                           " , 0x01 , 0x0008 , 80:70:60:50:40:30:20:10 , 0x01"
                           " , 0x02 , 0x0006 , 0x0012"
                           " , 0x03 , 0x0006 , \"scenesid\" , \"Movie\""
                           " , 0x04 , 0x0006 , \"fsid\" , \"onoff\" , \"1\" , \"Lamp\" , 80:70:60:50:40:30:20:10 , 0x03"
                           " , 0x05 , 0x0005 , \"tolq7\" , \"Party\"\n");
}

TEST(StandBindLine, RoundTripsAndReadsOlderVersionsAsWritten) {
    StandBindNode s = source(kSrc, 1,
                             {device(kBindDevice, kLamp, 1, 6), scene(0x12, 6), text(kBindQuvixScene, 6, "sid", "N"),
                              text(kBindQuvixFunction, 6, "f", "k", "v", "n"), text(kBindTolqScene, 5, "t", "T")});
    std::string line = compose(*s);
    StandBindRecord_t back;
    ASSERT_TRUE(sdb_ParseAccepted({nullptr, standBind_ParseLine(line.c_str(), &back), 0}));
    EXPECT_EQ(back.datVersion, 2);
    EXPECT_EQ(back.MemberNum, 5);
    EXPECT_EQ(back.MemberTempNum, 0);
    // The parsed record must compose to the same bytes again, which compares every member in its
    // order.
    EXPECT_EQ(compose(back), line);

    struct Case {
        const char *name;
        const char *line;
        const char *sid;
        const char *sidName;
        const char *functionName;
        uint8_t functionEp;
    };
    // The version in the first field decides how many fields a member has. In version 0 a scene
    // has one text and a function has neither name nor address; in version 1 a scene has no text
    // at all, but the function is complete. Reading with the wrong version would shift every later
    // field.
    const Case cases[] = {
        {"version 0", "        0x00 , \"K\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x02 , 0x03 , 0x0006 , \"sid\""
                      " , 0x04 , 0x0006 , \"f\" , \"k\" , \"v\" \n",
         "sid", "", "", 0},
        {"version 1", "        0x01 , \"K\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x02 , 0x03 , 0x0006"
                      " , 0x04 , 0x0006 , \"f\" , \"k\" , \"v\" , \"n\" , 80:70:60:50:40:30:20:10 , 0x03 \n",
         "", "", "n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandBindRecord_t r;
        ASSERT_TRUE(sdb_ParseAccepted({nullptr, standBind_ParseLine(c.line, &r), 0}));
        ASSERT_EQ(r.MemberNum, 2);
        const StandBindMembersRecord_t *q = r.Headmembers.get();
        const StandBindMembersRecord_t *f = q->next.get();
        EXPECT_STREQ(q->QuvixSceneSid, c.sid);
        EXPECT_STREQ(q->QuvixSceneSidName, c.sidName);
        EXPECT_STREQ(f->BindQuvixFunctionAttributeValue, "v");
        EXPECT_STREQ(f->BindQuvixFunctionSPKSidName, c.functionName);
        EXPECT_EQ(f->Epoint, c.functionEp);
        // Written back, stamped 2 and carrying both scene texts.
        std::string again = compose(r);
        // Composing upgrades the line: an old record is stamped 0x02 and gets both scene texts,
        // with an empty one where the old version had none.
        EXPECT_EQ(again.rfind("        0x02 ,", 0), 0u);
        EXPECT_NE(again.find(std::string(" , 0x03 , 0x0006 , \"") + c.sid + "\" , \"\""), std::string::npos) << again;
    }
}

TEST(StandBindLine, RefusesFaultsAndCountsBeyondTheArray) {
    const char *bad[] = {
        "        0x02 , \"K\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x41 \n",                          // 65 members
        "        0x02 , \"K\" , 08:07:06:05:04:03:02:01 , 0x01 , 0x02 , 0x02 , 0x0006 , 0x0001 \n",  // one missing
        "        0x02 , \"K\" , 08:07:06:05:04:03:02 , 0x01 , 0x00 \n",                              // 7-byte MAC
    };
    for (const char *line : bad) {
        StandBindRecord_t r;
        EXPECT_FALSE(sdb_ParseAccepted({nullptr, standBind_ParseLine(line, &r), 0})) << line;
        // A refused line leaves no members behind, even in the second row, where the first member
        // could be read before the fault.
        EXPECT_EQ(r.Headmembers, nullptr);
    }
    StandBindRecord_t full;
    // The members are appended directly to the chain, bypassing the add and its limit, because the
    // add would refuse the 65th. The compose must therefore check the length of the chain itself.
    for (int i = 0; i < kStandBindMembersMax + 1; ++i) chain_Append(full.Headmembers, std::make_shared<StandBindMembersRecord_t>(scene(static_cast<uint16_t>(i), 6)));
    EXPECT_EQ(compose(full), "");
    chain_Drop(full.Headmembers);
    // On the emptied record the regular add accepts 64 different scenes with 1 and answers the
    // 65th with 0.
    for (int i = 0; i < kStandBindMembersMax + 1; ++i) {
        StandBindMembersRecord_t m = scene(static_cast<uint16_t>(i), 6);
        int expected = i < kStandBindMembersMax ? 1 : 0;
        EXPECT_EQ(StandBindListAddBindMember(&full, &m), expected);
    }
}

TEST(StandBindMembers, MergeRulesAndCounts) {
    StandBindNode s = source(kSrc, 1);
    StandBindMembersRecord_t d = device(kBindDevice, kLamp, 1, 6);
    d.FrameId = 1;
    EXPECT_EQ(StandBindListAddBindMember(nullptr, &d), 0);
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &d), 1);
    d.FrameId = 9;
    d.BindFrameId = 7;
    // The result tells what happened: 0 for refused, 1 for added and 2 for merged into a member
    // already there. The merge takes over the frame ids of the new call, so 1 becomes 9.
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &d), 2);
    EXPECT_EQ(s->Headmembers->FrameId, 9);
    EXPECT_EQ(s->Headmembers->BindFrameId, 7);
    StandBindMembersRecord_t relayed = device(kBindRelayedDevice, kLamp, 1, 6);
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &relayed), 1);  // another kind: no merge
    StandBindMembersRecord_t tolq = text(kBindTolqScene, 5, "tolq-long", "A much longer name");
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &tolq), 1);
    StandBindMembersRecord_t tolqAgain = text(kBindTolqScene, 5, "tolq", "Short");
    // The given id "tolq" is the beginning of the stored "tolq-long", and that is enough for a
    // merge. The name must be replaced as a whole, with nothing left of the longer one.
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &tolqAgain), 2);
    StandBindMember stored = StandBindListGetBindTolqSceneIdMember(s.get(), "tolq", 5);
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->BindTolqSceneName, "Short");
    StandBindMembersRecord_t sceneOtherCluster = scene(4, 6);
    StandBindListAddBindMember(s.get(), &sceneOtherCluster);
    sceneOtherCluster.ClusterId = 8;
    EXPECT_EQ(StandBindListAddBindMember(s.get(), &sceneOtherCluster), 2);  // the cluster is not compared
    StandBindMembersRecord_t temp = device(kBindDevice, kOther, 1, 6, true);
    StandBindListAddBindMember(s.get(), &temp);
    // The device, the relayed device, the tolq scene and scene 4 make four members. The merged
    // calls added nothing, and the temporary one has its own count.
    EXPECT_EQ(s->MemberNum, 4);
    EXPECT_EQ(s->MemberTempNum, 1);
    // Removing by MAC hands the member over and lowers the count of its kind.
    StandBindMember gone = StandBindListRemoveBindMemberByMac(s.get(), kOther);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(s->MemberTempNum, 0);
    EXPECT_EQ(s->MemberNum, 4);
    EXPECT_EQ(StandBindListRemoveBindMemberByMac(s.get(), kOther), nullptr);
    // The lamp is held twice, as a device and as a relayed device. Removal by address ignores the
    // type and takes one member per call, so the loop runs twice.
    std::vector<bool> lampGone;
    while (StandBindListRemoveBindMemberByMac(s.get(), kLamp)) lampGone.push_back(true);
    EXPECT_EQ(lampGone.size(), 2u);
    EXPECT_EQ(s->MemberNum, 2);
    EXPECT_EQ(StandBindListRemoveBindMember(nullptr, kLamp, 1, 0, 6), -1);
    // Removal does compare the cluster. The earlier merge with cluster 8 left the stored 6
    // unchanged, so 8 finds nothing and 6 removes the scene.
    EXPECT_EQ(StandBindListRemoveBindMember(s.get(), kLamp, 1, 4, 8), 0);
    EXPECT_EQ(StandBindListRemoveBindMember(s.get(), kLamp, 1, 4, 6), 1);
    EXPECT_EQ(StandBindListRemoveBindTolqSceneIdBindMember(s.get(), "tolq", 5), 1);
    EXPECT_EQ(s->Headmembers, nullptr);
}

// An empty file is a valid table without binds. Only a missing file may lead to a restore, even
// when an archive is present and the image type allows it.
TEST_F(StandBindTable, AnEmptyFileWithABackupArchiveTriggersNoRestore) {
    std::ofstream(path_).close();
    std::ofstream(platform_Path("/home/qdu/qzkDat.tgz")) << "archive";
    fs::create_directories(platform_Path("/board"));
    // The same image type as in the tests where the restore does run, so the empty log below is
    // due to the file being present.
    ZBGwImageType.store(12);
    open();
    // The image type is global and would otherwise still be set for later tests.
    ZBGwImageType.store(0);
    EXPECT_EQ(readFile(platform_Path("/board/commands.log")), "");
    EXPECT_EQ(StandBindLoadDBToMem(), 0);
    ASSERT_TRUE(StandBindDbAddBind(source(kSrc, 1).get()));
    EXPECT_EQ(StandBindLoadDBToMem(), 1);
}

// The restore's 16 s wait runs scaled down in this process.
const bool kScaled = [] { return setenv("MESHHUBD_TIME_SCALE", "0.001", 1) == 0; }();

// A backup archive of a data directory holding one file of these bytes.
void WriteArchive(const std::string &content) {
    const fs::path staging = platform_Path("/staging");
    fs::create_directories(staging);
    std::ofstream(staging / "ZbGwName") << content;
    // ASSERT_TRUE returns from this helper only. The calling test goes on after a failed pack,
    // although the failure is recorded.
    ASSERT_TRUE(hostarchive_Pack(staging.string(), "qzkDat", platform_Path("/home/qdu/qzkDat.tgz")));
    fs::remove_all(staging);
}

TEST_F(StandBindTable, AMissingFileIsRestoredOncePerArchiveThenCreatedEmpty) {
    // Makes the test stop here if the time scale could not be set, before an open has to wait in
    // real time.
    ASSERT_TRUE(kScaled);
    const std::string archive = platform_Path("/home/qdu/qzkDat.tgz");
    const std::string log = platform_Path("/board/commands.log");
    // The archive lacks the bind file on purpose, so the file would still be missing after a
    // restore, which could otherwise repeat at every start.
    WriteArchive("an archive without the bind file");
    fs::create_directories(platform_Path("/board"));
    ZBGwImageType.store(12);
    // The two commands expected for one restore, in order. The log receives them as text, so the
    // test can count the restores by comparing its content.
    const std::string restore = "/home/qdu/qzk/restore.sh\nreboot -f\n";
    open();  // restores and reboots: the table stays closed
    EXPECT_EQ(readFile(log), restore);
    EXPECT_FALSE(fs::exists(path_));
    standBindList_CloseDatabase();
    open();  // the next start, the file still missing: no second restore, an empty table
    // The log has not grown, so the archive already tried was recognised. The open goes on to
    // create an empty file and the table can be used.
    EXPECT_EQ(readFile(log), restore);
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_EQ(StandBindLoadDBToMem(), 0);
    ASSERT_TRUE(StandBindDbAddBind(source(kSrc, 1).get()));
    // A new archive is tried once again.
    standBindList_CloseDatabase();
    fs::remove(path_);
    fs::remove(archive);
    // Different content makes this a new archive. Together with the bind file removed above, it
    // allows one more restore, and the log then holds the two commands twice.
    WriteArchive("a newer archive");
    open();
    ZBGwImageType.store(0);
    EXPECT_EQ(readFile(log), restore + restore);
}

TEST_F(StandBindTable, AnArchiveThatWouldUnpackPastTheBoundIsRemovedAndNeverRestored) {
    ASSERT_TRUE(kScaled);
    // 40 MiB of zeros compress to a small archive, so the size of the archive alone would not
    // reveal it. The bound has to apply to the unpacked size.
    WriteArchive(std::string(40 * 1024 * 1024, '\0'));
    fs::create_directories(platform_Path("/board"));
    ZBGwImageType.store(12);
    open();
    ZBGwImageType.store(0);
    // No restore and no reboot were asked for, and the archive is gone, so a later start cannot
    // meet it again.
    EXPECT_EQ(readFile(platform_Path("/board/commands.log")), "");
    EXPECT_FALSE(fs::exists(platform_Path("/home/qdu/qzkDat.tgz")));
}

TEST_F(StandBindTable, LoadKeepsFileOrderAndAddsGoToTheHead) {
    open();
    // Writes the lines straight to the file without touching the list, so what the load returns
    // comes from the file alone.
    for (uint8_t ep : {1, 2}) ASSERT_TRUE(StandBindDbAddBind(source(kSrc, ep, {scene(ep, 6)}).get()));
    EXPECT_EQ(StandBindLoadDBToMem(), 2);
    EXPECT_EQ(standBindList_Head()->Epoint, 1);
    EXPECT_EQ(standBindList_Head()->next->Epoint, 2);
    // An add in memory goes before the loaded sources, and the count rises from 2 to 3 without a
    // file change.
    StandBindListAddBind(source(kLamp, 1));
    EXPECT_EQ(g_StandBindNum.load(), 3);
    EXPECT_EQ(0, std::memcmp(standBindList_Head()->MacAddr, kLamp, 8));
}

TEST_F(StandBindTable, EveryChangeIsHandedToTheLink) {
    open();
    StandBindNode s = source(kSrc, 4, {device(kBindDevice, kLamp, 1, 6)});
    ASSERT_TRUE(StandBindDbAddBind(s.get()));
    std::vector<MultipleGWHandedRecord> handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, 232);
    // The link gets exactly the bytes written to the file, including the line feed, so the peer
    // can store the line as it is.
    EXPECT_EQ(handed[0].line, readFile(path_));
    StandBindListRemoveBindDBROMUint8MAC(kSrc, 4);
    handed = multipleGW_TakeHandedRecords();
    ASSERT_EQ(handed.size(), 1u);
    // A removal is handed over as 609, with address and endpoint in place of a line.
    EXPECT_EQ(handed[0].id, 609);
    EXPECT_EQ(0, std::memcmp(handed[0].mac.data(), kSrc, 8));
    EXPECT_EQ(handed[0].epoint, 4);
    // The slave side of 609 gives no notice.
    ASSERT_TRUE(StandBindDbAddBind(s.get()));
    multipleGW_TakeHandedRecords();
    // Removes the line by address text and hands nothing on. The peer asked for this removal, so a
    // notice would send it back. The load below finds no bind, which shows that the line is gone
    // all the same.
    StandBindListRemoveBindDBROMCharMAC("0807060504030201", 4);
    EXPECT_TRUE(multipleGW_TakeHandedRecords().empty());
    EXPECT_EQ(StandBindLoadDBToMem(), 0);
}

TEST_F(StandBindTable, EverySourceOfADeviceLeavesOneCallAtATime) {
    open();
    for (uint8_t ep : {1, 2, 3}) {
        StandBindNode s = source(kSrc, ep, {scene(ep, 6)});
        StandBindDbAddBind(s.get());
    }
    StandBindDbAddBind(source(kLamp, 1).get());
    StandBindLoadDBToMem();
    multipleGW_TakeHandedRecords();
    std::vector<int> answers;
    // Three sources share this address, and each call removes one of them. The fourth call returns
    // 0, which is the signal for a caller's loop to end.
    for (int i = 0; i < 4; ++i) answers.push_back(StandBindListRemoveBindRAMUint8MACAllEP(kSrc));
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(StandBindListRemoveBindRAMUint8MACAllEP(nullptr), -1);
    EXPECT_EQ(g_StandBindNum.load(), 1);
    // Each call also changes the file and gives its notice, although its name speaks only of the
    // list. Three removals give three records, and the load below finds just the lamp's line.
    EXPECT_EQ(multipleGW_TakeHandedRecords().size(), 3u);  // one 609 per source
    EXPECT_EQ(StandBindLoadDBToMem(), 1);  // no line of that MAC is left
    // Address texts are compared with case, and the table's form has lower-case digits, so the
    // upper-case text finds nothing.
    EXPECT_EQ(StandBindListRemoveBindRAMCharMAC("1100FFEEDDCCBBAA", 1), 0);
    EXPECT_EQ(StandBindListRemoveBindRAMCharMAC("1100ffeeddccbbaa", 1), 1);
    EXPECT_EQ(StandBindListRemoveBindRAMUint8MAC(kLamp, 1), 0);
}

TEST_F(StandBindTable, RemoveAllEmptiesListAndFile) {
    open();
    StandBindDbAddBind(source(kSrc, 1).get());
    StandBindLoadDBToMem();
    StandBindListRemoveAllBind();
    EXPECT_EQ(g_StandBindNum.load(), 0);
    EXPECT_EQ(standBindList_Head(), nullptr);
    // The file is cut to zero length, with no lines marked as deleted left in it.
    EXPECT_EQ(readFile(path_), "");
}

TEST_F(StandBindTable, LookupsFindTheFirstMatch) {
    open();
    // A temporary member with frame ids of its own. The finished member next to it has different
    // ids, so each look-up can show which of the two kinds it accepts.
    StandBindMembersRecord_t temp = device(kBindDevice, kOther, 2, 6, true);
    temp.FrameId = 0x21;
    temp.BindFrameId = 0x31;
    StandBindMembersRecord_t done = device(kBindDevice, kLamp, 1, 6);
    done.BindFrameId = 0x32;
    done.RemoveFrameId = 0x41;
    done.FrameId = 0x22;
    StandBindListAddBind(source(kSrc, 2, {scene(9, 6)}));
    // Added second, and adds go to the head, so endpoint 1 comes first in the list and endpoint 2
    // second. The expected results rest on that order.
    StandBindListAddBind(source(kSrc, 1, {done, temp, text(kBindQuvixScene, 6, "scene-sid-long", "S"),
                                          text(kBindQuvixFunction, 6, "fsid", "k", "v", "n"), scene(9, 6)}));
    StandBindNode first = standBindList_Head();
    StandBindNode second = first->next;
    // Without an endpoint, the look-up returns the first source with this address, which is
    // endpoint 1.
    EXPECT_EQ(StandBindListGetRecordByMacEpoint(kSrc), first);
    EXPECT_EQ(StandBindListGetRecordByMacEpoint2(kSrc, 2), second);
    EXPECT_EQ(StandBindListGetRecordByMacEpoint2(kSrc, 3), nullptr);
    EXPECT_EQ(StandBindListGetRecordByMacCharEpoint("0807060504030201"), first);
    EXPECT_EQ(StandBindListGetRecordByMacCharEpoint2("0807060504030201", 2), second);
    EXPECT_EQ(StandBindListGetRecordByMacCharEpoint2("0807060504030201X", 2), second);  // 16 characters compared
    EXPECT_EQ(StandBindListGetRecordByMacEpointCidBindMAC(kSrc, 1, 6, kLamp, 1), first);
    EXPECT_EQ(StandBindListGetRecordByMacEpointCidBindMAC(kSrc, 1, 8, kLamp, 1), nullptr);
    EXPECT_EQ(StandBindListGetRecordByMacBindFrameId(kSrc, 0x31), first);
    EXPECT_EQ(StandBindListGetRecordByMacBindFrameId(kSrc, 0x32), nullptr);  // no longer temporary
    // The remove frame id belongs to the finished member, so this look-up does not require a
    // temporary one, unlike the one by bind frame id.
    EXPECT_EQ(StandBindListGetRecordByMacRemoveFrameId(kSrc, 0x41), first);
    EXPECT_EQ(Bind_GetBindRecordBySceneId(nullptr, 9), first);
    // The first argument is where the search continues: null starts at the head, and a record
    // starts behind it. Passing each result back in visits both sources of scene 9 and ends with
    // null.
    EXPECT_EQ(Bind_GetBindRecordBySceneId(first, 9), second);
    EXPECT_EQ(Bind_GetBindRecordBySceneId(second, 9), nullptr);
    EXPECT_EQ(Bind_GetBindRecordByVEZAdidSceneSid(nullptr, "scene-sid"), nullptr);  // equal, not a prefix
    EXPECT_EQ(Bind_GetBindRecordByVEZAdidSceneSid(nullptr, "scene-sid-long"), first);
    EXPECT_EQ(Bind_GetBindRecordByVEZAdidFunctionSid(nullptr, "fsid"), first);
    EXPECT_NE(StandBindListGetQuvixSceneSidMember(first.get(), "scene", 6), nullptr);  // a prefix finds it
    EXPECT_EQ(StandBindListGetQuvixSceneSidMember(first.get(), "scene", 8), nullptr);
    EXPECT_NE(StandBindListGetQuvixFunctionSidMember(first.get(), "fs", 6), nullptr);
    EXPECT_NE(StandBindListGetActionMember3(first.get(), kOther, 2, 6), nullptr);
    // The same member was just found by address bytes. The look-up by text passes over temporary
    // members, so it returns null here.
    EXPECT_EQ(StandBindListGetActionMember2(first.get(), "8070605040302010", 2, 6), nullptr);  // temporary
    EXPECT_NE(StandBindListGetActionMember2(first.get(), "1100ffeeddccbbaa", 1, 6), nullptr);
    EXPECT_NE(StandBindListGetScenesMember(first.get(), 9, 6), nullptr);
    EXPECT_EQ(StandBindListGetActionMemberByBindFrameId(first.get(), 0x31)->Epoint, 2);
    EXPECT_EQ(StandBindsListGetActionMemberByRemoveFrameId(first.get(), 0x41)->Epoint, 1);
    // This one searches the members of all sources and accepts only temporary ones, so 0x21 is
    // found and 0x22 is not. The variant in the last check does find 0x22 on the finished member.
    EXPECT_EQ(StandBindListGetActionMemberByFrameId2(0x21)->Epoint, 2);
    EXPECT_EQ(StandBindListGetActionMemberByFrameId2(0x22), nullptr);
    EXPECT_EQ(StandBindListGetActionMemberByFrameId3(0x22)->Epoint, 1);
}
}  // namespace
