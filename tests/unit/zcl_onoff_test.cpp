// On/Off requests as clients send them: the frame of each addressing mode, the queue record of a tracked
// request, unknown devices, and commands that devices send as clients.
#include "automation/logic_trigger.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_onoff.h"
#include "zcl_control_fixture.h"

namespace {
using namespace zcltest;

// Runs On/Off traffic in both directions. Requests go in as JSON and are checked by the frame they
// produce and by the queue entry that a tracked one leaves under its frame id. Commands from a
// device go to the local handler, which writes a pseudo attribute to the cache and raises an
// attribute event for the rules. The frame counter, the queue and the event listeners are
// process-wide, so the tests set, reset or swap them themselves.
struct OnOff : ControlFixture {};

TEST_F(OnOff, RequestsPutTheseFramesOnTheLine) {
    const Bytes light{0x34, 0x12};
    // Unlike Level Control, a group that is not in the list is still sent to. Group 300 is 0x012C
    // and goes out as 2C 01, so neither byte may be dropped. The command byte is not limited to
    // off, on and toggle: 64 is sent as 0x40.
    RunCases({
        {"on, one device", Req(6, 1, 2, "{}"), Expected{kTracked, light, 1, 2, 0x0006, 1, {}}},
        {"off", Req(6, 0, 2, "{}"), Expected{kTracked, light, 1, 2, 0x0006, 0, {}}},
        {"toggle", Req(6, 2, 2, "{}"), Expected{kTracked, light, 1, 2, 0x0006, 2, {}}},
        {"any other command byte goes as given", Req(6, 64, 2, "{}"), Expected{kTracked, light, 1, 2, 0x0006, 0x40, {}}},
        {"group 5", Req(6, 1, 1, "{}"), Expected{0, {0x05, 0x00}, 1, 1, 0x0006, 1, {}}},
        {"a group the list does not hold goes out all the same", Req(6, 1, 1, "{}", "77"),
         Expected{0, {77, 0x00}, 1, 1, 0x0006, 1, {}}},
        {"group 300 is addressed with all 16 bits", Req(6, 1, 1, "{}", "300"), Expected{0, {0x2C, 0x01}, 1, 1, 0x0006, 1, {}}},
        {"all devices", Req(6, 0, 15, "{}", "\"\""), Expected{0, {0xFF, 0xFF}, 1, 15, 0x0006, 0, {}}},
        {"another SendMode is one device, the mode byte as given", Req(6, 1, 0, "{}"),
         Expected{kTracked, light, 1, 0, 0x0006, 1, {}}},
        {"unknown MAC sends nothing", Req(6, 1, 2, "{}", "\"00124b00010203ff\""), std::nullopt},
    });
}

TEST_F(OnOff, TrackedRequestIsRecordedForItsClientOnly) {
    Request(Req(6, 1, 2, "{}"), 9);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    auto used = UsedEntries();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0]->ZCLFrameId, frames[0][3]);
    EXPECT_EQ(used[0]->TcpClientId, 9);
    // Empties the queue, so that the last check sees only what the group and the broadcast request
    // leave behind.
    ZCLControl_ResetForTest();
    Request(Req(6, 1, 1, "{}"), 9);
    Request(Req(6, 1, 15, "{}", "\"\""), 9);
    EXPECT_EQ(Frames().size(), 2u);
    EXPECT_TRUE(UsedEntries().empty());
}

TEST_F(OnOff, UnknownDeviceIsAnsweredWithError3) {
    Request(Req(6, 1, 2, "{}", "\"00124B0001020304\""));  // upper case matches nothing
    EXPECT_TRUE(Frames().empty());
    EXPECT_EQ(ErrorReplies(), 1);
    // A request that fails the device lookup must not leave an entry, since no answer would come
    // to release it.
    EXPECT_TRUE(UsedEntries().empty());
}

TEST_F(OnOff, FrameIdAfter255Is1AndNeverZero) {
    // The first request uses 255. The next would wrap to 0, the id that untracked frames carry, so
    // the counter goes on with 1.
    DataFrameId = 255;
    Request(Req(6, 1, 2, "{}"));
    Request(Req(6, 1, 2, "{}"));
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][3], 255);
    EXPECT_EQ(frames[1][3], 1);
}

TEST_F(OnOff, ThingModelRequestMarksItsQueuedSubCommand) {
    {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        // Slot 3 and sub-command 2 lie away from the start of their arrays, so a match found only
        // at index 0 would fail the test.
        ZCLControlSt &e = ZCLControl[3];
        e.IsUsed = 1;
        e.ZCLFrameIdTxByVEZAdid = 1;
        std::strcpy(e.ZCLFrameIdTxByVEZAdidMac, kMacText);
        e.ZCLFrameIdTxByVEZAdidEp = 1;
        SidAttributeToZbCmdSt &c = e.SidAttributeToZbCmd[2];
        std::strcpy(c.Mac, kMacText);
        c.Ep = 1;
        c.ClusterId = 6;
        c.CmdId = 1;
        std::strcpy(c.Sid, "s1");
        std::strcpy(c.Key, "k");
        std::strcpy(c.Value, "on");
        // The copy agrees in MAC, endpoint, cluster, command, sid and key, which leaves the value
        // as the only thing that tells the two apart.
        e.SidAttributeToZbCmd[3] = c;
        std::strcpy(e.SidAttributeToZbCmd[3].Value, "off");  // another value: not this request
    }
    // The sid, key and value in Data are what pairs this request with the prepared sub-command.
    Request(Req(6, 1, 2, R"({"sid":"s1","key":"k","value":"on"})"), 0);
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // Held to the end of the test. UsedEntries() is called under it below, so that function must
    // not lock this mutex itself.
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    EXPECT_EQ(ZCLControl[3].ZCLFrameId, frames[0][3]);
    EXPECT_EQ(ZCLControl[3].SidAttributeToZbCmd[2].ZCLFrameTxFlag, 1);
    EXPECT_EQ(ZCLControl[3].SidAttributeToZbCmd[2].TxFrameId, frames[0][3]);
    EXPECT_EQ(ZCLControl[3].SidAttributeToZbCmd[3].ZCLFrameTxFlag, 0);
    EXPECT_EQ(UsedEntries().size(), 1u);  // no local-client entry for a gateway-made request
}

TEST_F(OnOff, CommandFromADeviceSetsThePseudoAttribute) {
    // Off, toggle and a command byte outside the basic three all store the same value, 1000, under
    // cluster 0x0502, attribute 0x0503.
    for (uint8_t command : {0x00, 0x02, 0x41}) {
        SCOPED_TRACE(command);
        Bytes body = Body(0, 2, 0x0006, command, {});
        Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(body.data());
        auto slot = Device_EPDeviceCIdAttriIdValue(node.get(), 0x0502, 0x0503);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->AttriButeData, 1000);
    }
    const uint8_t otherNwk[2] = {0x99, 0x99};
    Bytes stranger = Body(0, 2, 0x0006, 1, {}, otherNwk);
    Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(stranger.data());  // unknown sender: nothing, no crash
}

// The rules take a device's command in two listeners, the condition trigger and then the counter trigger; a device
// removed while the first runs is looked up again and not fed to the second.
TEST_F(OnOff, ADeviceRemovedWhileTheRulesRunIsFedNoFurther) {
    // Static because the lambdas below capture nothing and can therefore name only variables with
    // static storage.
    static std::vector<std::string> seen;
    static bool removeDuringCondition;
    using Listener = Notifier<zcl_AttributeEvent>::Listener;
    const Listener condition = [](const zcl_AttributeEvent &) {
        seen.push_back("condition");
        if (removeDuringCondition) RemoveZigbeeDevHead();
    };
    const Listener counter = [](const zcl_AttributeEvent &) { seen.push_back("counter"); };
    // Puts a test listener in place of a real one and, with the arguments turned round, puts the
    // real one back on destruction. The notifier is shared, so a listener left behind would go on
    // receiving the events of later tests.
    struct Swap {
        Listener from, to;
        Swap(Listener f, Listener t) : from(f), to(t) { EXPECT_TRUE(zcl_AttributeEvents().replaceForTest(f, t)); }
        ~Swap() { zcl_AttributeEvents().replaceForTest(to, from); }
    } swapCondition(Logic_OnAttributeCondition, condition), swapCounter(Logic_OnAttributeCounter, counter);
    const struct {
        bool remove;
        std::vector<std::string> seen;
    } cases[] = {{false, {"condition", "counter"}}, {true, {"condition"}}};
    // The removing case comes second. The device is gone by the time its condition listener
    // returns, so "counter" must not appear.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remove);
        // Brings the device back if an earlier case removed it, so that no case depends on the one
        // before.
        if (!GetZigbeeDevByNwkaddrEpoint(kNwk, 1)) node = AddDevice(0x0100, 1);
        seen.clear();
        removeDuringCondition = c.remove;
        Bytes body = Body(0, 2, 0x0006, 0x01, {});
        Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(body.data());
        EXPECT_EQ(seen, c.seen);
    }
}

}  // namespace
