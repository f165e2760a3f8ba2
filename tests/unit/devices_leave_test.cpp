// Leave and address changes: a leaving device is purged from every table and announced once, an interview of the
// address is aborted, another gateway's device leaves silently, network-address answers move a device, and an
// address conflict asks the device for its address.
#include "devices_removal_fixture.h"

#include "devices/leave_handling.h"

namespace {
using namespace fx;

// The coordinator's leave notice carries the MAC; only the sender's address counts.
const Bytes kLeaveData(kMac, kMac + 8);

struct Leave : Removal {
    StandinCalls Leaves(const uint8_t nwk[2]) {
        Bytes body = Body(0xFC00, 0x06, kLeaveData, nwk);
        StandinCalls calls;
        Device_NWKLeaveHandle(body.data());
        calls.Stop();
        return calls;
    }
};

// Fills every table with the leaving device, next to a second device that must survive. The counts
// afterwards show both that nothing of the first is left and that nothing of the second was taken.
TEST_F(Leave, ALeavingDeviceIsPurgedEverywhereAndAnnouncedOnce) {
    for (uint8_t ep = 1; ep <= 3; ++ep) {
        Stored(kMac, kNwk, ep, static_cast<uint16_t>(0x0400 + ep));
        Elsewhere(kMac, kNwk, ep);
    }
    Stored(kOtherMac, kOtherNwk, 1);
    // Three kinds of group: one whose sole member leaves, one that is empty from the start, and
    // one shared with the other device. The first two must be deleted, each with its own message,
    // and the third keeps its one remaining member.
    Group(1, {{kMac, 2}});
    Group(2, {});
    Group(3, {{kMac, 1}, {kOtherMac, 1}});
    StandinCalls calls = Leaves(kNwk);

    // The device has three endpoints, yet each of these purges must run once: they work on the
    // whole device, not on its rows.
    for (const char *purge : {"Bind_RemoveDeviceFromAllBind",
                              "QuvixDevice_DeviceOidListDeleteSend",
                              "QuvixDevice_FunctionSidAttributeDelete"})
        EXPECT_EQ(calls(purge), 1) << purge;
    EXPECT_EQ(LogicPurges(), 1);
    EXPECT_EQ(SceneMembers(), 1u);
    auto replies = Topic("RemoveDeviceRespon");
    ASSERT_EQ(replies.size(), 1u);
    Json reply(replies[0].payload);
    EXPECT_STREQ(reply["DeviceAddr"]->valuestring, kMacText);
    EXPECT_EQ(reply["Data_ID"]->valueint, 98);
    const cJSON *list = cJSON_GetObjectItem(reply["Data"], "DeviceList");
    ASSERT_EQ(cJSON_GetArraySize(list), 3);
    // The list in the reply starts with the endpoint stored last, whose id is 0x0400 + 3. All
    // three endpoints share this single message.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), "Device_ID")->valueint, 0x0403);
    EXPECT_EQ(ListSize(), 1);
    EXPECT_EQ(LiveLines(), 1);
    EXPECT_EQ(ElseListSize(), 0);
    EXPECT_EQ(LiveLines(kElseFile), 0);
    EXPECT_FALSE(groupListGetRecordByGroupId(1));
    EXPECT_FALSE(groupListGetRecordByGroupId(2));
    EXPECT_EQ(MembersOf(3), (std::vector<uint8_t>{1}));
    EXPECT_EQ(Topic("Group/RemoveGroupId_Respon").size(), 2u);
    // The marker of the address being handled must be back at 0, or the next leave of this address
    // would be ignored, as the following test shows.
    EXPECT_EQ(LeaveDeviceNwkaddr.load(), 0);
    EXPECT_TRUE(CoordFrames().empty());

    // The coordinator repeats the leave: nothing is left to purge or announce.
    Leaves(kNwk);
    // The count includes the first leave, so 1 means that the repeated notice added nothing.
    EXPECT_EQ(Topic("RemoveDeviceRespon").size(), 1u);
}

TEST_F(Leave, ALeaveOfAnAddressBeingHandledIsIgnored) {
    Stored(kMac, kNwk, 1);
    // 0x1234 is kNwk read low byte first, so the notice is for exactly the address marked as being
    // handled. The device must stay in the list, and no reply may go out.
    LeaveDeviceNwkaddr = 0x1234;
    Leaves(kNwk);
    EXPECT_EQ(ListSize(), 1);
    EXPECT_TRUE(Topic("RemoveDeviceRespon").empty());
    // The marker is a global that outlasts the test, so it is put back for the tests after this
    // one.
    LeaveDeviceNwkaddr = 0;
}

// Two leaves of the same record. The first finds endpoints that were only listed, so the interview
// is aborted and nothing is announced. The second finds an endpoint already in the device list,
// which must be removed and announced.
TEST_F(Leave, ALeaveDuringTheInterviewAbortsItAndAnnouncesOnlyInsertedEndpoints) {
    auto rec = std::make_shared<ZigbeeInfoTemp>();
    std::memcpy(rec->MacAddr, kMac, 8);
    std::memcpy(rec->NwkAddr, kNwk, 2);
    rec->JoinStaus = 1;
    rec->GetBindState = 1;
    rec->EpointDescNumReadingResult = 1;
    rec->EpointDescNum = 1;
    rec->EpointDescArray[0].Epoint = 1;
    AddZigbeeInfoTempAtHead(rec);

    Leaves(kNwk);  // nothing inserted yet
    {
        // The block closes the walk before the test goes on to change the device list.
        ZigbeeListWalk walk;
        EXPECT_EQ(rec->JoinStaus, 2);
        EXPECT_EQ(rec->GetBindState, 0);
        EXPECT_EQ(rec->EpointDescNumReadingResult, 0);
        EXPECT_EQ(rec->EpointDescArray[0].Epoint, 0);
    }
    EXPECT_TRUE(Topic("RemoveDeviceRespon").empty());

    ZigbeeNode inserted = AddDevice(1, 1, 0);  // described, not yet stored
    {
        ZigbeeListEdit edit;
        // Links the record to the inserted device, as an interview does once an endpoint has been
        // described. This link makes the difference between a silent abort and an announced one.
        rec->EpointDescArray[0].ZigbeeInfoList_EPDeviceSimpleDesc = inserted;
    }
    Leaves(kNwk);
    EXPECT_EQ(Topic("RemoveDeviceRespon").size(), 1u);
    EXPECT_EQ(ListSize(), 0);
}

TEST_F(Leave, AnotherGatewaysDeviceLeavesTheOtherGatewayTableSilently) {
    Elsewhere(kMac, kNwk, 1);
    Elsewhere(kMac, kNwk, 2);
    Elsewhere(kOtherMac, kOtherNwk, 1);
    // The same MAC is also stored as this gateway's own device, so a purge that went by MAC in
    // both tables would show up in the list size below.
    Stored(kMac, kNwk, 1);
    Bytes body = Body(0xFC00, 0x06, kLeaveData, kNwk);
    StandinCalls calls;
    Device_NWKLeaveHandleElseGW(body.data());
    // Neither the unknown address nor the null body may change anything: the counts below are
    // those left by the first notice alone.
    const uint8_t stranger[2] = {0x01, 0x01};
    Bytes unknown = Body(0xFC00, 0x06, kLeaveData, stranger);
    Device_NWKLeaveHandleElseGW(unknown.data());
    Device_NWKLeaveHandleElseGW(nullptr);
    calls.Stop();
    EXPECT_EQ(SceneMembers(), 1u);
    EXPECT_EQ(ElseListSize(), 1);
    EXPECT_EQ(LiveLines(kElseFile), 1);
    EXPECT_EQ(ListSize(), 1);  // this gateway's own list is not its business
    std::lock_guard<std::mutex> lock(gLock);
    // Looks at everything published, not at one topic, since a leave from the other gateway's
    // table must not produce any message at all.
    EXPECT_TRUE(gPublished.empty());
}

TEST_F(Leave, NetworkAddressAnswersMoveTheDeviceAndAreAlwaysPublished) {
    // Both rows start offline, so finding them online later proves that the answer itself counts
    // as a sign of life for every endpoint.
    Stored(kMac, kNwk, 1)->Isonline = 0;
    Stored(kMac, kNwk, 2)->Isonline = 0;
    // Builds an answer from the new address, low byte first, and the MAC that holds it. The last
    // argument can cut the MAC short to make a truncated answer.
    auto answer = [](uint8_t lo, uint8_t hi, const uint8_t *mac, size_t macBytes = 8) {
        Bytes d{lo, hi};
        d.insert(d.end(), mac, mac + macBytes);
        return Body(0xFC00, 0x2A, d);
    };
    struct Case {
        Bytes body;
        const char *published;  // null: nothing
        uint16_t nwkAfter;
    };
    // The rows build on each other. The first repeats the known address and reports no change, the
    // second moves the device to 0xABCD, and the last two, an unknown MAC and a MAC of seven
    // bytes, must leave it there unpublished.
    const Case cases[] = {
        {answer(0x34, 0x12, kMac),
         "{\"Data_ID\":2600,\"Data\":{\"Command_ID\":0x2a,\"NWK_Addr\":0x1234,\"MAC_Addr\":\"00124b0001020304\","
         "\"NwkAddrChange\":0}}",
         0x1234},
        {answer(0xCD, 0xAB, kMac),
         "{\"Data_ID\":2600,\"Data\":{\"Command_ID\":0x2a,\"NWK_Addr\":0xabcd,\"MAC_Addr\":\"00124b0001020304\","
         "\"NwkAddrChange\":1}}",
         0xABCD},
        {answer(0x11, 0x11, kOtherMac), nullptr, 0xABCD},
        {answer(0x22, 0x22, kMac, 7), nullptr, 0xABCD},
    };
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> lock(gLock);
            // Emptied for each row, so that the number of messages below belongs to this answer
            // alone. The block gives the lock back before the handler runs.
            gPublished.clear();
        }
        Bytes body = c.body;
        Device_ZDPNWKAddressResponse(body.data(), 0x2A);
        auto out = Topic("ZbCoord/ZDP_NWKAddressResponse");
        if (c.published) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].payload, c.published);
        } else {
            EXPECT_TRUE(out.empty());
        }
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            EXPECT_EQ(n->ZigbeeDev->nwkAddr[0] | n->ZigbeeDev->nwkAddr[1] << 8, c.nwkAfter);
            EXPECT_EQ(n->Isonline, 1);
        }
    }
    // The new address is in both file lines.
    EXPECT_EQ(LiveLines(), 2);
    // Empties the memory list and reads it back from the file. The address found afterwards can
    // then only come from the saved lines.
    devList_Clear();
    dbdevice_LoadDBToMemDeviceList();
    ZigbeeNode n = GetZigbeeDevByMacEpoint(kMac, 2);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->ZigbeeDev->nwkAddr[0], 0xCD);
    EXPECT_EQ(n->ZigbeeDev->nwkAddr[1], 0xAB);
    Device_ZDPNWKAddressResponse(nullptr, 0x2A);
}

TEST_F(Leave, AnAddressConflictIsPublishedAndAKnownDeviceIsAskedForItsAddress) {
    Stored(kMac, kNwk, 1);
    // Only kNwk belongs to a stored device. The conflict is published for both addresses, but a
    // request can be sent only where the MAC is known, so the second pass must leave the serial
    // port quiet.
    for (const uint8_t *conflict : {kNwk, kOtherNwk}) {
        {
            std::lock_guard<std::mutex> lock(gLock);
            gPublished.clear();
        }
        Bytes body = Body(0xFC00, 0x40, {conflict[0], conflict[1]});
        Device_NWKNetworkStatusAddressConflict(body.data(), 0x40);
        auto out = Topic("ZbCoord/NWK_NetworkStatus_AddressConflict_Respon");
        ASSERT_EQ(out.size(), 1u);
        char expected[96];
        // The two bytes arrive low byte first, so 0x34 and 0x12 are published as 0x1234, padded to
        // four digits.
        std::snprintf(expected, sizeof expected,
                      "{\"Data_ID\":2600,\"Data\":{\"Command_ID\":0x40,\"AddressConflict\":0x%04x}}",
                      conflict[0] | conflict[1] << 8);
        EXPECT_EQ(out[0].payload, expected);
        // Compares pointers, which works because the loop runs over the two arrays themselves.
        if (conflict == kNwk) {
            EXPECT_EQ(CoordFrames(), (std::vector<Bytes>{Hex("fe16000000341200020100fc27080004030201004b12001087")}));
        } else {
            EXPECT_TRUE(CoordFrames().empty());
        }
    }
    Device_NWKNetworkStatusAddressConflict(nullptr, 0x40);
}

}  // namespace
