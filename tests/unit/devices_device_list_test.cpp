// Device-list replies: which endpoints each command streams, their numbering and totals, the opening and
// closing messages, the single command-93 stream, the MAC table and the online refresh frame.
#include "devices_interview_fixture.h"

#include "bus/replies.h"
#include "coord/frame.h"
#include "devices/device_list_replies.h"

namespace {
using namespace fx;

// Feeds the two device lists directly, sends the list commands and reads back the published
// messages. Tests that send several requests call Clear in between, because messages pile up while
// the lists stay as they are.
struct DeviceList : Gateway {
    void TearDown() override {
        Gateway::TearDown();
        // A test that stops early can leave the stream flag set, and the next command-93 request
        // would then be dropped as a second stream.
        g_Device_RefleshLocalGWEPDeviceListThreadFlag = 0;
    }

    // An endpoint at the tail of this gateway's list (list order = numbering order), or at the head of the
    // other gateways' list. complete: the interview finished.
    static ZigbeeNode Endpoint(uint8_t macLast, uint8_t ep, bool complete, bool otherGateway = false) {
        auto n = std::make_shared<Zigbee_InfoList>();
        n->ZigbeeDev = std::make_unique<epInfo_t>();
        std::memcpy(n->ZigbeeDev->MacAddr, kMac, 8);
        // The address is stored low byte first, so changing byte 0 changes the last two digits of
        // the printed text: 0x0A gives "00124b000102030a".
        n->ZigbeeDev->MacAddr[0] = macLast;
        n->ZigbeeDev->endpoint = ep;
        n->OldEq = complete ? 1 : 0;
        if (otherGateway) {
            n->ZigbeeDev->IsElseGw = 1;
            ElseAddZigbeeDevAtHead(n);
        } else {
            devList_AppendAtTail(n);
        }
        return n;
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(gLock);
        gPublished.clear();
    }
    // (DeviceNum, TotalNum, Epoint) of every per-endpoint message on the topic, in order.
    static std::vector<std::array<int, 3>> Entries(const std::string &topic) {
        std::vector<std::array<int, 3>> out;
        for (const Published &p : Topic(topic)) {
            Json j(p.payload);
            // The position and the total sit inside "Data", but the endpoint number is at the top
            // level of the message.
            const cJSON *d = j["Data"];
            out.push_back({cJSON_GetObjectItem(d, "DeviceNum")->valueint, cJSON_GetObjectItem(d, "TotalNum")->valueint,
                           cJSON_GetObjectItem(j.p, "Epoint")->valueint});
        }
        return out;
    }
    // Compared as whole text, so the order of the keys and the absence of spaces are part of the
    // expectation.
    static std::string Close(int dataId, int total) {
        return "{\"Data_ID\":" + std::to_string(dataId) + ",\"Data\":{\"TotalNum\":" + std::to_string(total) +
               ",\"result\":0}}";
    }
    static bool Has(const std::string &topic) { return !Topic(topic).empty(); }
};

// With no devices, all four commands must still send both messages, so a client is not left
// waiting for an end.
TEST_F(DeviceList, EmptyListsOpenAndCloseWithZero) {
    struct Case {
        int dataId;
        std::function<void()> request;
        const char *open, *close;
    };
    const Case cases[] = {
        {87, [] { Device_RefleshLocalGwMACDeviceList(7, nullptr); }, "DeviceMACDeviceListRespon",
         "DeviceMACDeviceListResponEnd"},
        {88, [] { Device_RefleshLocalGwEPDeviceListBySNNum(7, nullptr); }, "GetEPDeviceInfoBySNNum_Respon",
         "GetEPDeviceInfoBySNNum_ResponEnd"},
        {90, [] { Device_RefleshAllGWEPDeviceList(7); }, "AllDeviceInfoRespon", "AllDeviceInfoResponEnd"},
        {93, [] { Device_RefleshLocalGWEPDeviceList(7, nullptr); }, "DeviceInfoRespon", "DeviceInfoResponEnd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataId);
        Clear();
        c.request();
        // Waits for the closing message because the streaming commands may answer after the call
        // has returned. Once it is there, the opening message must be there as well.
        ASSERT_TRUE(WaitUntil([&] { return Has(c.close); }, 5000));
        ASSERT_EQ(Topic(c.open).size(), 1u);
        EXPECT_EQ(Topic(c.open)[0].payload, "{\"Data_ID\":" + std::to_string(c.dataId) + ",\"Data\":{\"TotalNum\":0}}");
        EXPECT_EQ(Topic(c.close)[0].payload, Close(c.dataId, 0));
    }
    // The command-93 stream has to give up its flag before the test ends and the fixture is torn
    // down.
    EXPECT_TRUE(WaitUntil([] { return g_Device_RefleshLocalGWEPDeviceListThreadFlag == 0; }, 5000));
}

// A position is looked up among the complete endpoints and is not an index into the list: position
// 2 is endpoint 3, since endpoint 2 is skipped, and position 4 is endpoint 6. Position 0, a
// negative one, one past the end, a text value and a missing field all give just the closing
// message.
TEST_F(DeviceList, PositionCountsCompleteEndpointsOnly) {
    // Endpoints 1..6; 2 and 5 are still being interviewed: positions 1..4 are endpoints 1, 3, 4, 6.
    for (uint8_t ep = 1; ep <= 6; ++ep) Endpoint(0x04, ep, ep != 2 && ep != 5);
    struct Case {
        const char *data;
        int endpoint;  // 0: nothing but the closing message
    };
    const Case cases[] = {
        {R"({"EPDeviceSNNum":1})", 1}, {R"({"EPDeviceSNNum":2})", 3}, {R"({"EPDeviceSNNum":4})", 6},
        {R"({"EPDeviceSNNum":0})", 0}, {R"({"EPDeviceSNNum":5})", 0}, {R"({"EPDeviceSNNum":-1})", 0},
        {R"({"EPDeviceSNNum":"2"})", 0}, {R"({})", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        Clear();
        JsonPtr data(cJSON_Parse(c.data));
        Device_RefleshLocalGwEPDeviceListBySNNum(7, data.get());
        // The matching endpoint is sent on the same topic that command 93 uses; only the closing
        // topic belongs to this command.
        auto entries = Entries("DeviceInfoRespon");
        if (c.endpoint) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0][0], cJSON_GetObjectItem(data.get(), "EPDeviceSNNum")->valueint);
            EXPECT_EQ(entries[0][1], 4);
            EXPECT_EQ(entries[0][2], c.endpoint);
        } else {
            EXPECT_TRUE(entries.empty());
        }
        ASSERT_EQ(Topic("GetEPDeviceInfoBySNNum_ResponEnd").size(), 1u);
        // The closing total is 4 even when nothing matched, so a client can learn the valid range
        // from a failed request.
        EXPECT_EQ(Topic("GetEPDeviceInfoBySNNum_ResponEnd")[0].payload, Close(88, 4));
    }
}

// Twelve endpoints are spread over three MACs, which must not affect the numbering. Number and
// endpoint drift apart after the gap: endpoint 6 is number 6, endpoint 8 is number 7 and endpoint
// 12 is number 11.
TEST_F(DeviceList, LocalStreamNumbersEveryCompleteEndpointOnceAndRunsAlone) {
    for (uint8_t ep = 1; ep <= 12; ++ep) Endpoint(static_cast<uint8_t>(ep % 3), ep, ep != 7);
    Device_RefleshLocalGWEPDeviceList(7, nullptr);
    Device_RefleshLocalGWEPDeviceList(8, nullptr);  // dropped: a stream is running
    ASSERT_TRUE(WaitUntil([] { return Has("DeviceInfoResponEnd"); }, 5000));
    std::vector<std::array<int, 3>> expected;
    int num = 0;
    for (int ep = 1; ep <= 12; ++ep)
        if (ep != 7) expected.push_back({++num, 11, ep});
    // Comparing the full sequence also covers the second request: a stream of its own would have
    // added more entries.
    EXPECT_EQ(Entries("DeviceInfoRespon"), expected);
    EXPECT_EQ(Topic("DeviceInfoResponEnd")[0].payload, Close(93, 11));
    // The flag has to be clear by the time the closing message can be seen; otherwise a client
    // that asks again at once would be turned away.
    EXPECT_EQ(g_Device_RefleshLocalGWEPDeviceListThreadFlag, 0);
    // A new request after the end streams again.
    Clear();
    Device_RefleshLocalGWEPDeviceList(7, nullptr);
    ASSERT_TRUE(WaitUntil([] { return Has("DeviceInfoResponEnd"); }, 5000));
    EXPECT_EQ(Entries("DeviceInfoRespon").size(), 11u);
}

// The high bit of a number marks an unfinished interview: 0x82 is endpoint 2 and 0x8C is endpoint
// 12, both left out of the stream. The first case therefore streams 1, 3 and 11 as numbers 1 to 3
// of 3, with one numbering running across both lists.
TEST_F(DeviceList, AllGatewaysStreamLocalThenOtherGatewayEndpoints) {
    struct Case {
        const char *what;
        std::vector<uint8_t> local, other;  // endpoint numbers; 0x80 set: not complete
        std::vector<int> streamed;
    };
    const Case cases[] = {
        {"both", {1, 0x82, 3}, {11, 0x8C}, {1, 3, 11}},
        {"other gateways only", {}, {21, 22}, {22, 21}},  // that list adds at its head
        {"nothing complete", {0x81}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        // Endpoints left over from the previous case would be streamed again, so both lists are
        // emptied first.
        devList_Clear();
        ElseDeviceListRemvoeAllDevice();
        for (uint8_t e : c.local) Endpoint(0x04, e & 0x7F, !(e & 0x80));
        for (uint8_t e : c.other) Endpoint(0x09, e & 0x7F, !(e & 0x80), true);
        Device_RefleshAllGWEPDeviceList(7);
        ASSERT_TRUE(WaitUntil([] { return Has("AllDeviceInfoResponEnd"); }, 5000));
        const int total = static_cast<int>(c.streamed.size());
        std::vector<std::array<int, 3>> expected;
        for (int i = 0; i < total; ++i) expected.push_back({i + 1, total, c.streamed[i]});
        EXPECT_EQ(Entries("AllDeviceInfoRespon"), expected);
        EXPECT_EQ(Topic("AllDeviceInfoResponEnd")[0].payload, Close(90, total));
    }
}

// Completeness decides whether a MAC is listed but not how its endpoints are counted. The MAC
// ending in 0a has three complete endpoints and one unfinished, and reports 4; the one ending in
// 0b has just an unfinished one and is missing.
TEST_F(DeviceList, MacListHasEachMacWithACompleteEndpointAndCountsAllItsEndpoints) {
    Endpoint(0x0A, 1, true);
    Endpoint(0x0B, 1, false);  // no complete endpoint: not listed
    Endpoint(0x0A, 2, true);
    Endpoint(0x0C, 1, true);
    Endpoint(0x0A, 3, true);
    Endpoint(0x0A, 4, false);
    // The second round must give the same numbers, so nothing counted for the first reply may
    // carry over into the next.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Clear();
        Device_RefleshLocalGwMACDeviceList(7, nullptr);
        ASSERT_EQ(Topic("DeviceMACDeviceListRespon").size(), 1u);
        const std::string text = Topic("DeviceMACDeviceListRespon")[0].payload;
        EXPECT_NE(text.find('\n'), std::string::npos);  // printed formatted
        Json j(text);
        EXPECT_EQ(Keys(j.p), (std::vector<std::string>{"Data_ID", "Data"}));
        EXPECT_EQ(Keys(j["Data"]), (std::vector<std::string>{"MACDeviceTotalNum", "MACDeviceList"}));
        EXPECT_EQ(cJSON_GetObjectItem(j["Data"], "MACDeviceTotalNum")->valueint, 2);
        const cJSON *list = cJSON_GetObjectItem(j["Data"], "MACDeviceList");
        ASSERT_EQ(cJSON_GetArraySize(list), 2);
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "MacAddr")->valuestring, "00124b000102030a");
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "EPTotalNum")->valueint, 4);
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "MacAddr")->valuestring, "00124b000102030c");
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 1), "EPTotalNum")->valueint, 1);
        ASSERT_EQ(Topic("DeviceMACDeviceListResponEnd").size(), 1u);
        // The total here counts the listed MACs, 2, and not their five endpoints.
        EXPECT_EQ(Topic("DeviceMACDeviceListResponEnd")[0].payload, Close(87, 2));
    }
}

// Positions start at 0 here, while the other streams start at 1: {0, 2, 1} is position 0 of 2,
// endpoint 1. Endpoint 255 asks for all local endpoints of the MAC. Error 3 is expected for a
// well-formed address whose single requested endpoint is not found.
TEST_F(DeviceList, RecordsOfOneDeviceGoToTheClientOrAnswerError3) {
    Endpoint(0x04, 1, true);
    Endpoint(0x04, 2, false);  // listed too: command 80 does not ask for complete endpoints
    Endpoint(0x05, 1, true);
    Endpoint(0x09, 3, true, true);
    struct Case {
        const char *mac;
        uint8_t endpoint;
        std::vector<std::array<int, 3>> entries;
        bool error;
    };
    const Case cases[] = {
        {"00124b0001020304", 255, {{0, 2, 1}, {1, 2, 2}}, false},
        {"00124b0001020304", 2, {{0, 1, 2}}, false},
        {"00124b0001020304", 9, {}, true},
        {"00124b0001020309", 3, {{0, 1, 3}}, false},  // another gateway's endpoint
        {"00124b0001020309", 255, {}, false},         // no local endpoints: nothing, no error
        {"00124b000102030", 1, {}, false},            // not 16 characters: dropped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mac) + "/" + std::to_string(c.endpoint));
        Clear();
        // The function takes a writable character pointer, so it gets a copy and not the literal
        // from the table.
        std::string mac = c.mac;
        Device_RefleshMACDeviceList(7, mac.data(), c.endpoint);
        EXPECT_EQ(Entries("GetStatusRecord_Respon"), c.entries);
        ASSERT_EQ(Topic("Error_Respon").size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(Topic("Error_Respon")[0].payload, "{\"Data_ID\":404,\"Data\":{\"Error\":3}}");
        }
    }
}

TEST_F(DeviceList, OnlineRefreshIsOneBroadcastIdentifyRead) {
    Device_RefreshOnlineList();
    std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    const Bytes &f = frames[0];
    // FE len | frame id 0, no response | FFFF | ep 255 | mode 15 | specific | cluster 0003 | read | 2 data bytes
    ASSERT_EQ(f.size(), static_cast<size_t>(kSentOverhead + 2));
    // The compared ranges skip the first three bytes, byte 9 and the last two, so those may change
    // without failing the test. The cluster is sent low byte first, 03 00 for 0x0003.
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 9), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(Bytes(f.begin() + 10, f.end() - 2), (Bytes{0x03, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}));
    // The refresh sends the broadcast and does not publish a device list itself.
    EXPECT_TRUE(Topic("DeviceInfoRespon").empty());
}

}  // namespace
