// Online state and device facts: which changes are reported (and to whom), what only refreshes, the 63-character
// cap and the record rewrites, the 901 message from a slave and the read-back after an action.
#include "devices_interview_fixture.h"

#include "devices/online_state.h"
#include "zcl/device_facts.h"

namespace {
using namespace fx;

// The initialiser runs with the file's globals, before main, so code that reads the variable while
// a test runs finds 0.01. The last argument, 1, replaces a value inherited from the environment.
const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1);

struct Report {
    std::string text;
    int toMaster;
};
std::mutex gReportLock;
std::vector<Report> gReports;
// The text is copied into the Report's string, so an entry stays readable whatever the caller does
// with its buffer afterwards. SetUp and Reports take the same lock; keep it around any new access
// to gReports.
void Observe(const char *text, int toMaster) {
    std::lock_guard<std::mutex> lock(gReportLock);
    gReports.push_back({text, toMaster});
}

struct Online : Gateway {
    void SetUp() override {
        Gateway::SetUp();
        // The observer goes in after the base set-up and the list is cleared last, so a test
        // starts with no reports from an earlier one. TearDown removes the observer before the
        // base is torn down, so changes made there are not recorded.
        online_SetChangeObserverForTest(Observe);
        std::lock_guard<std::mutex> lock(gReportLock);
        gReports.clear();
    }
    void TearDown() override {
        online_SetChangeObserverForTest(nullptr);
        Gateway::TearDown();
    }
    // Returns a copy made under the lock. A test's snapshot does not grow with later changes, so
    // it must call this again after each step.
    static std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(gReportLock);
        return gReports;
    }
};

TEST_F(Online, ChangesAreReportedOnceEachAndOnlyTheFirstGoesToTheMaster) {
    ZigbeeNode a = AddDevice(3, 0, 1), b = AddDevice(2, 0, 1), c = AddDevice(1, 0, 1);
    const uint8_t other[2] = {0x99, 0x99};
    ZigbeeNode stranger = AddDevice(9, 0, 0, other);
    unsigned char nwk[2] = {kNwk[0], kNwk[1]};

    Device_UpdateDeviceOnlineStatus(nwk, 1);
    std::vector<Report> r = Reports();
    // Three endpoints share the address kNwk; the fourth, at 0x9999, must add no report. ASSERT
    // stops the test here, since the lines below index r[0] to r[2].
    ASSERT_EQ(r.size(), 3u);
    // List order is head first: endpoint 1 was added last.
    EXPECT_EQ(r[0].text, "{\"Device_ID\":256,\"DeviceAddr\":\"00124b0001020304\",\"Epoint\":1,\"Data_ID\":901,"
                         "\"Data\":{\"IsOnline\":1}}");
    EXPECT_EQ(r[0].toMaster + r[1].toMaster + r[2].toMaster, 1);
    EXPECT_TRUE(a->Isonline == 1 && b->Isonline == 1 && c->Isonline == 1 && stranger->Isonline == 0);
    EXPECT_GT(c->OnlineTime, 0);

    // Online already: the time is refreshed, nothing is reported.
    c->OnlineTime = 1;
    Device_UpdateDeviceOnlineStatus(nwk, 1);
    EXPECT_EQ(Reports().size(), 3u);
    // The time was set back to 1, so any refresh from the clock shows at once and the test needs
    // no sleep.
    EXPECT_GT(c->OnlineTime, 1);

    // Offline is reported every time, also for endpoints already offline.
    Device_UpdateDeviceOnlineStatus(nwk, 0);
    Device_UpdateDeviceOnlineStatus(nwk, 0);
    r = Reports();
    // 3 online reports and 2 offline calls for 3 endpoints make 9. The last one, r[8], comes from
    // the second call, when all three were offline already.
    ASSERT_EQ(r.size(), 9u);
    EXPECT_NE(r[8].text.find("\"IsOnline\":0"), std::string::npos);
    EXPECT_EQ(a->Isonline, 0);
    Device_OnlineStatusChangeRespon(nullptr, 1, 1);  // a null node does nothing
    EXPECT_EQ(Reports().size(), 9u);
}

TEST_F(Online, DeviceFactsChangeEveryEndpointAndRewriteOnlyStoredRecords) {
    ZigbeeNode stored = AddDevice(1, 1, 1), fresh = AddDevice(2, 1, 0);
    // Gives the stored endpoint a line in the other-gateway file too, so that the rewrite of that
    // copy can be checked below.
    ElsedevListAddDevice(stored->ZigbeeDev.get());
    const std::string longName(80, 'M');
    Device_ModifyManuNameModeIdProdCode(kMac, longName.c_str(), nullptr, "P-1");
    EXPECT_EQ(std::string(stored->ZigbeeDev->ManufacturerName), longName.substr(0, 63));
    EXPECT_EQ(std::string(fresh->ZigbeeDev->ProductCode), "P-1");
    EXPECT_EQ(LiveLines(), 1);
    EXPECT_NE(DeviceFile().find(longName.substr(0, 63) + "\""), std::string::npos);
    // Needed beside the check above: a run of 64 letters before the quote would also contain 63
    // letters and a quote. Only both together prove that exactly 63 were written.
    EXPECT_EQ(DeviceFile().find(longName.substr(0, 64)), std::string::npos);
    // The master keeps its other-gateway copy current, one line per endpoint.
    EXPECT_EQ(LiveLines("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat"), 1);

    struct Case {
        int type;
        int32_t value;
        std::function<int32_t(const epInfo_t &)> field;
    };
    // Type 0 sets ImgVersion, 1 ImgTypeId and 2 HwVersion. 0xD5FB lies above 0x7FFF, so a signed
    // 16-bit field would give -10757 instead of 54779 and fail the comparison.
    const Case cases[] = {{0, 0x01020304, [](const epInfo_t &e) { return e.ImgVersion; }},
                          {1, 0xD5FB, [](const epInfo_t &e) { return int32_t{e.ImgTypeId}; }},
                          {2, 7, [](const epInfo_t &e) { return int32_t{e.HwVersion}; }}};
    for (const Case &c : cases) {
        Device_RenewalDeviceVersionInfo(kMac, c.type, c.value);
        EXPECT_EQ(c.field(*stored->ZigbeeDev), c.value) << c.type;
        EXPECT_EQ(c.field(*fresh->ZigbeeDev), c.value) << c.type;
    }
    Device_UpgradeDeviceInfoColorCapabilites(kMac, 0x001F);
    EXPECT_EQ(fresh->ZigbeeDev->ColorCapabilites, 0x001F);
    EXPECT_EQ(LiveLines(), 1);  // the memory-only endpoint never reaches the file
    epInfo_t back;
    // Parses the last line that does not start with ';' back into a record, which shows that the
    // new values reached the file and not only memory.
    std::istringstream in(DeviceFile());
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ';') last = line;
    devList_ParseLine(last.c_str(), &back);
    EXPECT_EQ(back.HwVersion, 7);
    EXPECT_EQ(back.ColorCapabilites, 0x001F);

    const uint8_t nobody[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    Device_RenewalDeviceVersionInfo(nobody, 2, 99);  // no endpoint: nothing changes
    EXPECT_EQ(stored->ZigbeeDev->HwVersion, 7);
}

TEST_F(Online, OnlineStateFromASlaveNeedsANumber) {
    ZigbeeNode mine = AddDevice(1, 1, 1);
    auto theirs = std::make_shared<Zigbee_InfoList>();
    // A copy of the record, so the same MAC and endpoint stand in this gateway's list and in the
    // other-gateway list, and each case shows which of the two was changed.
    theirs->ZigbeeDev = std::make_unique<epInfo_t>(*mine->ZigbeeDev);
    theirs->Isonline = 1;
    ElseAddZigbeeDevAtHead(theirs);
    char mac[17];
    std::strcpy(mac, kMacText);
    struct Case {
        const char *data;
        uint8_t master;
        uint8_t mine, theirs;
    };
    // The cases share both nodes and run in order, each starting from the state the last one left.
    // A text "0" or a missing value changes nothing; the number 0 reaches the other-gateway node
    // on a master and this gateway's own node otherwise.
    const Case cases[] = {{"{\"IsOnline\":\"0\"}", 1, 1, 1},
                          {"{}", 1, 1, 1},
                          {"{\"IsOnline\":0}", 1, 1, 0},
                          {"{\"IsOnline\":0}", 0, 0, 0}};
    for (const Case &c : cases) {
        g_IfMasterGw = c.master;
        cJSON *data = cJSON_Parse(c.data);
        Device_GetDeviceOnlineInfoHandle(mac, data);
        cJSON_Delete(data);
        EXPECT_EQ(mine->Isonline, c.mine) << c.data;
        EXPECT_EQ(theirs->Isonline, c.theirs) << c.data;
    }
    EXPECT_TRUE(Reports().empty());  // no event
}

TEST_F(Online, ReadBackAfterAnActionAsksForTheTaskTypesAttributes) {
    ZigbeeNode dev = AddDevice(1, 1, 1);
    // (task type, [(cluster, attribute ids)])
    const std::vector<std::pair<int, std::vector<std::pair<uint16_t, std::vector<uint16_t>>>>> cases = {
        {1, {{0x0006, {0x0000}}}},
        {2, {}},
        {3, {{0x0008, {0x0000}}}},
        {4, {{0x0300, {0x0000, 0x0001, 0x0007}}}},
        {5, {{0x0201, {0x001C, 0x0012, 0x0011}}, {0x0202, {0x0000}}}},
        {6, {{0x0102, {0x0004, 0x0008}}}},
        {9, {}},
    };
    for (const auto &[type, reads] : cases) {
        // Empties the list of sent frames, so the count below covers this task type alone. Types 2
        // and 9 must send nothing.
        Frames();
        Device_LogicActionOrSceneActionGetDevcieStatus(static_cast<unsigned char>(type), dev.get());
        std::vector<Bytes> frames = Frames();
        ASSERT_EQ(frames.size(), reads.size()) << type;
        for (size_t i = 0; i < reads.size(); ++i) {
            const Bytes &f = frames[i];
            EXPECT_EQ(f[5] | f[6] << 8, 0x1234) << type;
            EXPECT_EQ(f[10] | f[11] << 8, reads[i].first) << type;
            EXPECT_EQ(f[12], 0x00) << type;  // Read Attributes
            std::vector<uint16_t> ids;
            // Attribute ids start at byte 15, low byte first, and end before the two CRC bytes. A
            // 19-byte frame gives one id, from bytes 15 and 16. The comparison also fixes their
            // order: type 5 asks for 0x001C first.
            for (size_t k = 15; k + 1 < f.size() - 2; k += 2) ids.push_back(static_cast<uint16_t>(f[k] | f[k + 1] << 8));
            EXPECT_EQ(ids, reads[i].second) << type;
        }
    }
}
}  // namespace
