// Device deletion (command 99): the purge and the leave requests, "CompelClear" with its records, groups, reply and
// link-key removals, and which requests match nothing.
#include "devices_removal_fixture.h"

#include <algorithm>

#include "devices/device_delete.h"
#include "runtime/shared_text.h"
#include "store/device_list.h"
#include "store/group_table.h"

namespace {
using namespace fx;

// Adds the request side to the removal fixture: Delete sends one command and returns the call
// counts, while the tests read frames, replies and lists through the helpers they inherit.
struct Deletion : Removal {
    // Runs command 99 with the request's "Data" text, counting the stand-in calls.
    StandinCalls Delete(const std::string &data) {
        // The parsed request belongs to this helper, which frees it after the command returns.
        // Counting stops right after the command, so later checks do not add to the numbers.
        cJSON *d = cJSON_Parse(data.c_str());
        StandinCalls calls;
        Device_DelDevice(7, d);
        calls.Stop();
        cJSON_Delete(d);
        return calls;
    }
    // Puts three endpoints of one device and one endpoint of a neighbour into both device lists,
    // so each list starts at 4. Device ids 0x0101 to 0x0103 follow the endpoint numbers. The
    // neighbour shows that a removal does not reach too far.
    void ThreeEndpointsAndANeighbour() {
        for (uint8_t ep = 1; ep <= 3; ++ep) {
            Stored(kMac, kNwk, ep, static_cast<uint16_t>(0x0100 + ep));
            Elsewhere(kMac, kNwk, ep);
        }
        Stored(kOtherMac, kOtherNwk, 1);
        Elsewhere(kOtherMac, kOtherNwk, 1);
    }
    // extra is pasted in behind the address list, so it must start with its own comma.
    static std::string Request(const char *mac, const char *extra = "") {
        return std::string("{\"DeviceAddrList\":[{\"DeviceAddr\":\"") + mac + "\"}]" + extra + "}";
    }
};

// The purge is per device and not per endpoint: with three endpoints stored, each listed call
// still happens once. The list counts stay at 4 because nothing is taken out of the records.
TEST_F(Deletion, WithoutCompelClearThePurgeRunsOnceAndTheLeaveIsAskedTwiceRecordsStay) {
    ThreeEndpointsAndANeighbour();
    StandinCalls calls = Delete(Request(kMacText));

    for (const char *purge : {"Bind_RemoveDeviceFromAllBind",
                              "QuvixDevice_DeviceOidListDeleteSend",
                              "QuvixDevice_FunctionSidAttributeDelete"})
        EXPECT_EQ(calls(purge), 1) << purge;
    EXPECT_EQ(LogicPurges(), 1);
    EXPECT_EQ(SceneMembers(), 1u);  // the device left its scene, the pause stays
    EXPECT_FALSE(SceneLineNamesDevice());
    EXPECT_EQ(CoordFrames(), (std::vector<Bytes>{kLeaveFrame, kLeaveFrame}));
    EXPECT_TRUE(Topic("RemoveDeviceRespon").empty());
    EXPECT_EQ(ListSize(), 4);
    EXPECT_EQ(LiveLines(), 4);
    EXPECT_EQ(ElseListSize(), 4);
}

// The value 0 is deliberate: a numeric "CompelClear" triggers the removal whatever its value. The
// four groups cover a member list that becomes empty, one that shrinks, one that was empty before
// and one without the device.
TEST_F(Deletion, CompelClearRemovesEveryEndpointGroupMembershipAndAnswersOnce) {
    ThreeEndpointsAndANeighbour();
    Group(1, {{kMac, 1}});                     // its only member goes: deleted
    Group(2, {{kMac, 2}, {kOtherMac, 1}});     // keeps the neighbour
    Group(3, {});                              // had none: deleted by the same pass
    Group(4, {{kOtherMac, 1}});                // untouched
    StandinCalls calls = Delete(Request(kMacText, ",\"CompelClear\":0"));

    EXPECT_EQ(SceneMembers(), 1u);
    EXPECT_EQ(calls("Bind_RemoveDeviceFromAllBind"), 1);
    // The frames still carry the address and MAC of the first endpoint, whose node is gone by then.
    EXPECT_EQ(CoordFrames(), (std::vector<Bytes>{kLeaveFrame, kLeaveFrame, kKeyRemovalFrame, kKeyRemovalFrame}));

    // Three endpoints are removed, yet there is a single reply, with the endpoints listed inside
    // it. Its Data_ID is 98, not the number of the command.
    auto replies = Topic("RemoveDeviceRespon");
    ASSERT_EQ(replies.size(), 1u);
    Json reply(replies[0].payload);
    EXPECT_EQ(Keys(reply.p), (std::vector<std::string>{"DeviceAddr", "Data_ID", "Data"}));
    EXPECT_STREQ(reply["DeviceAddr"]->valuestring, kMacText);
    EXPECT_EQ(reply["Data_ID"]->valueint, 98);
    EXPECT_EQ(cJSON_GetObjectItem(reply["Data"], "Result")->valueint, 0);
    const cJSON *list = cJSON_GetObjectItem(reply["Data"], "DeviceList");
    ASSERT_EQ(cJSON_GetArraySize(list), 3);
    std::vector<int> ids, eps;
    for (const cJSON *o = list->child; o; o = o->next) {
        EXPECT_EQ(Keys(o), (std::vector<std::string>{"Device_ID", "MacAddr", "Epoint"}));
        EXPECT_STREQ(cJSON_GetObjectItem(o, "MacAddr")->valuestring, kMacText);
        ids.push_back(cJSON_GetObjectItem(o, "Device_ID")->valueint);
        eps.push_back(cJSON_GetObjectItem(o, "Epoint")->valueint);
    }
    EXPECT_EQ(eps, (std::vector<int>{3, 2, 1}));  // list order: the last added is the head
    EXPECT_EQ(ids, (std::vector<int>{0x0103, 0x0102, 0x0101}));

    // Of the four entries in each list, and of the four lines in each file, only the neighbour's
    // is left.
    EXPECT_EQ(ListSize(), 1);
    EXPECT_EQ(LiveLines(), 1);
    EXPECT_EQ(ElseListSize(), 1);
    EXPECT_EQ(LiveLines(kElseFile), 1);
    EXPECT_TRUE(GetZigbeeDevByMac(kOtherMac));

    EXPECT_FALSE(groupListGetRecordByGroupId(1));
    EXPECT_FALSE(groupListGetRecordByGroupId(3));
    EXPECT_EQ(MembersOf(2), (std::vector<uint8_t>{1}));
    EXPECT_EQ(MembersOf(4), (std::vector<uint8_t>{1}));
    std::vector<int> announced;
    // The id of a deleted group travels in the "DeviceAddr" field. The numbers are sorted before
    // comparing, so the test does not depend on the order in which groups are deleted.
    for (const Published &p : Topic("Group/RemoveGroupId_Respon"))
        announced.push_back(cJSON_GetObjectItem(Json(p.payload).p, "DeviceAddr")->valueint);
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<int>{1, 3}));
    // What the group file holds after a reload: group 2 no longer lists the removed endpoint.
    groupListToMemory();
    EXPECT_FALSE(groupListGetRecordByGroupId(1));
    EXPECT_EQ(MembersOf(2), (std::vector<uint8_t>{1}));
    EXPECT_EQ(LiveLines(kGroupFile), 2);
}

// The first two addresses miss the stored device by letter case and by length, so matching is
// exact. A text address still starts the thing-model deletion without a matching record, and with
// "CompelClear" it is answered with an empty device list. Entries whose address is a number or
// absent, and a list that is not an array, have no effect at all.
TEST_F(Deletion, RequestsThatMatchNoDeviceSendNoFrame) {
    Stored(kMac, kNwk, 1);
    struct Case {
        const char *data;
        int replies;  // "RemoveDeviceRespon" messages expected
        bool purged;  // the thing-model deletion ran
    };
    const Case cases[] = {
        {"{\"DeviceAddrList\":[{\"DeviceAddr\":\"00124B0001020304\"}],\"CompelClear\":1}", 1, true},
        {"{\"DeviceAddrList\":[{\"DeviceAddr\":\"00124b00010203\"}],\"CompelClear\":1}", 1, true},
        {"{\"DeviceAddrList\":[{\"DeviceAddr\":\"00124B0001020304\"}]}", 0, true},
        {"{\"DeviceAddrList\":[{\"DeviceAddr\":12},{\"Mac\":\"00124b0001020304\"}],\"CompelClear\":1}", 0, false},
        {"{\"DeviceAddrList\":{\"DeviceAddr\":\"00124b0001020304\"},\"CompelClear\":1}", 0, false},
        {"{\"CompelClear\":1}", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        {
            // The inner braces release the lock before the command runs, so it is not held while
            // new messages are published.
            std::lock_guard<std::mutex> lock(gLock);
            gPublished.clear();
        }
        StandinCalls calls = Delete(c.data);
        EXPECT_TRUE(CoordFrames().empty());
        EXPECT_EQ(calls("QuvixDevice_DeviceOidListDeleteSend"), c.purged ? 1 : 0);
        // Two members means the scene still holds both the device and the pause, so a request that
        // matches nothing leaves it alone.
        EXPECT_EQ(SceneMembers(), 2u);
        auto replies = Topic("RemoveDeviceRespon");
        ASSERT_EQ(static_cast<int>(replies.size()), c.replies);
        if (c.replies) {
            Json reply(replies[0].payload);
            EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(reply["Data"], "DeviceList")), 0);
        }
        EXPECT_EQ(ListSize(), 1);
    }
    // "CompelClear" as a string leaves the records and answers nothing.
    Delete("{\"DeviceAddrList\":[{\"DeviceAddr\":\"00124b0001020304\"}],\"CompelClear\":\"1\"}");
    EXPECT_EQ(CoordFrames(), (std::vector<Bytes>{kLeaveFrame, kLeaveFrame}));
    EXPECT_TRUE(Topic("RemoveDeviceRespon").empty());
    EXPECT_EQ(ListSize(), 1);
}

// The text after the sixteenth character is cut off before matching, and the reply shows the
// shortened address. Each device produces two leave frames and two key-removal frames, so two
// devices give 8.
TEST_F(Deletion, EachListedDeviceIsHandledInTurnAndOnlyTheFirstSixteenCharactersCount) {
    Stored(kMac, kNwk, 1);
    Stored(kOtherMac, kOtherNwk, 1);
    Delete("{\"DeviceAddrList\":[{\"DeviceAddr\":\"00124b0001020304-ignored\"},{\"DeviceAddr\":\"00124b0066778899\"}],"
           "\"CompelClear\":5}");
    auto replies = Topic("RemoveDeviceRespon");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_STREQ(Json(replies[0].payload)["DeviceAddr"]->valuestring, "00124b0001020304");
    EXPECT_STREQ(Json(replies[1].payload)["DeviceAddr"]->valuestring, "00124b0066778899");
    std::vector<Bytes> frames = CoordFrames();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0], kLeaveFrame);
    // Frames 0 to 3 belong to the first device, so index 4 is the second one's first leave. The
    // short address is sent low byte first: 0x78 and 0x56 combine to 0x5678.
    EXPECT_EQ(frames[4][5] | frames[4][6] << 8, 0x5678);  // the second device's leave
    EXPECT_EQ(ListSize(), 0);
    EXPECT_EQ(LiveLines(), 0);
}

// The last argument of Stored is what sets this record apart from the plain ones: with it, the two
// leave frames are missing from the coordinator traffic.
TEST_F(Deletion, TheInterviewRecordGoesAndADriversDeviceIsAskedThroughItsDriver) {
    auto rec = std::make_shared<ZigbeeInfoTemp>();
    std::memcpy(rec->MacAddr, kMac, 8);
    std::memcpy(rec->NwkAddr, kNwk, 2);
    // Without this step the later lookup would find nothing even if the deletion left interview
    // records alone.
    AddZigbeeInfoTempAtHead(rec);
    Stored(kMac, kNwk, 1, 0x0100, 4660);
    Delete(Request(kMacText, ",\"CompelClear\":0"));
    EXPECT_FALSE(GetZigbeeInfoTempByMac(kMac));
    // The leave requests went to the driver; the coordinator only forgets the link key.
    EXPECT_EQ(CoordFrames(), (std::vector<Bytes>{kKeyRemovalFrame, kKeyRemovalFrame}));
    EXPECT_EQ(ListSize(), 0);
}

}  // namespace
