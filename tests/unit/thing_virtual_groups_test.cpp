// Virtual groups of the thing-model host: the group id of a group sid, the members' Add Group and their pending
// slots, the answers that complete them and change the members' groups, group control, the group read, the
// delete and the list upload.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "store/ep_groups.h"
#include "thing/model/value_colour.h"
#include "thing/services/virtual_groups.h"
#include "thing/topics/zbdriver.h"
#include "thing_fixture.h"

namespace {
using thingtest::Message;

// The four digits before the last four are the ones read, and they are hexadecimal: 0x0102 = 258.
constexpr char kHall[] = "1111111111111111000001020000";  // channel digits "0102": group 258
constexpr uint16_t kHallId = 258;
constexpr char kTopic[] = "/user/ipc/custom/device/group/control";

class VirtualGroups : public thingtest::Bridge {
protected:
    void SetUp() override {
        // The base fixture comes first, since the steps below work on top of the state it
        // prepares. TearDown goes the other way round and clears the slots before the base.
        Bridge::SetUp();
        ZBDriver_ResetTicksForTest();  // no start duty inside a test's ticks
        ClearSlots();
        // The group list is guarded by the mapping lock, while the pending slots have a lock of
        // their own, taken and released inside ClearSlots.
        std::lock_guard lock(operate_sid_list_mutex);
        for (LinkGroupSidListSt &row : g_LinkGroupSidListSt) row = LinkGroupSidListSt{};
    }
    void TearDown() override {
        ClearSlots();
        Bridge::TearDown();
    }
    static void ClearSlots() {
        std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
        for (LinkGroupSt &g : g_LinkGroupSt) g = LinkGroupSt{};
    }
    // Returns copies of the used slots in table order. The lock is released on return, so a test
    // can run timer ticks, which work on the same slots, while it looks at the result.
    static std::vector<LinkGroupSt> Slots() {
        std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
        std::vector<LinkGroupSt> used;
        for (const LinkGroupSt &g : g_LinkGroupSt)
            if (g.IsUsed == 1) used.push_back(g);
        return used;
    }
    // A lamp function: its endpoint in the device list and its mapping node with an empty "groups".
    static std::string Lamp(uint8_t macLow, const char *onOff = "off") {
        Device(macLow, 1);
        // The on/off value is written only into the mapping node's status, so a group read that
        // reports "on" must have taken it from there.
        const std::string status = std::string(R"([{"key":"on_off","value":")") + onOff + "\"}]";
        const std::string sid = Node(macLow, 1, 0x0202, "light.dimming", "00000000", 0, status.c_str());
        std::lock_guard lock(operate_sid_list_mutex);
        // The empty array makes Groups print "[]" for a lamp that is in no group, which tests
        // compare against before a join and after a leave.
        cJSON_AddArrayToObject(SidInfo(sid), "groups");
        return sid;
    }
    static std::string Reply(cJSON *(*handler)(cJSON *), const std::string &request) {
        // The request tree and the handler's result are both owned here and freed on return. A
        // result that is missing or not a string comes back as an empty text.
        JsonPtr in(cJSON_Parse(request.c_str()));
        JsonPtr out;
        {
            std::lock_guard lock(operate_sid_list_mutex);  // as the topic table calls a handler
            out.reset(handler(in.get()));
        }
        return cJSON_IsString(out.get()) ? out->valuestring : "";
    }
    static std::string Groups(const std::string &sid) {
        std::lock_guard lock(operate_sid_list_mutex);
        // The array is compared as printed text, so the order of the entries and of their members
        // matters as well as the values.
        return Print(cJSON_GetObjectItem(SidInfo(sid), "groups"));
    }
    static std::vector<JsonPtr> Requests() {
        // Parses what was sent towards the devices since the last Clear, in sending order.
        // Messages to the host are looked at separately through SentOn.
        std::vector<JsonPtr> out;
        for (const std::string &c : Commands()) out.emplace_back(cJSON_Parse(c.c_str()));
        return out;
    }
    // The key must exist, since the lookup's result is dereferenced directly. Where a member is
    // expected to be missing, the tests call cJSON_GetObjectItem themselves.
    static int Num(const cJSON *o, const char *key) { return cJSON_GetObjectItem(o, key)->valueint; }
    static std::string Str(const cJSON *o, const char *key) {
        const cJSON *v = cJSON_GetObjectItem(o, key);
        return cJSON_IsString(v) ? v->valuestring : "";
    }
};

TEST_F(VirtualGroups, GroupIdIsTheSidsChannelDigits) {
    const struct {
        const char *sid;
        uint16_t id;
    } cases[] = {
        {"1111111111111111000001020000", 258},
        {"1111111111111111AAAAFFFF0000", 65535},
        {"1111111111111111000000000000", 0},
        {"11111111111111110000abcd0000", 0xABCD},
    };
    // Hex digits are accepted in either case, and both ends of the 16-bit range, 0 and 65535, are
    // passed through as ordinary ids. The digits before and after the four have no effect.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sid);
        EXPECT_EQ(thing_GroupIdOfSid(c.sid), c.id);
    }
}

TEST_F(VirtualGroups, EditAsksEachMemberToJoinAndTracksItsPosition) {
    const std::string a = Lamp(1), b = Lamp(2), c = Lamp(3);
    // Only the first of the three objects is usable: the second has no name or members, and the
    // third has a text where the member array belongs. They are skipped, and the request as a
    // whole is still answered with "200".
    EXPECT_EQ(Reply(QuvixDevice_DeviceGroupControlEdit,
                    std::string(R"({"id":"5","objects":[{"sid":")") + kHall + R"(","name":"Hall","sids":[{"sid":")" +
                        a + R"("},{"sid":")" + b + R"("},{"sid":"unknown"},{"sid":")" + c + R"("},7]},)" +
                        R"({"sid":"no name"},{"sid":")" + kHall + R"(","name":"x","sids":"nope"}]})"),
              "200");
    std::vector<JsonPtr> requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    const uint8_t macs[] = {1, 2, 3};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const cJSON *r = requests[i].get();
        // A join request goes to one member: DeviceAddr holds its MAC text and SendMode is 2.
        // Group control further down uses SendMode 1 and the group id as the address.
        EXPECT_EQ(Str(r, "DeviceAddr"), thingtest::MacOf(macs[i]));
        EXPECT_EQ(Num(r, "Epoint"), 1);
        EXPECT_EQ(Num(r, "Cluster_ID"), 4);
        EXPECT_EQ(Num(r, "SendMode"), 2);
        EXPECT_EQ(Num(r, "Command"), 0);
        EXPECT_EQ(Num(cJSON_GetObjectItem(r, "Data"), "GroupId"), kHallId);
        EXPECT_EQ(Str(cJSON_GetObjectItem(r, "Data"), "GroupName"), "Hall");
    }
    // Positions count every listed member, the unknown one too; the unknown one takes no slot.
    std::vector<LinkGroupSt> slots = Slots();
    ASSERT_EQ(slots.size(), 3u);
    const int positions[] = {1, 2, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(slots[i].Sid, kHall);
        EXPECT_EQ(slots[i].SidsNumSN, positions[i]);
        // The total counts whatever stands in the array, including the unknown sid and the bare
        // number 7, so it is 5 although only three members were asked.
        EXPECT_EQ(slots[i].SidsTotalNum, 5);
        EXPECT_EQ(slots[i].GroupId, kHallId);
        EXPECT_STREQ(slots[i].SidsSidSpk, "light.dimming");
        EXPECT_STREQ(slots[i].MacAddr, thingtest::MacOf(macs[i]).c_str());
    }
    // Sid names the group and is the same in all three slots; SidsSid names the member that a slot
    // waits for.
    EXPECT_STREQ(slots[1].SidsSid, b.c_str());

    // Removes the three join requests, so that the two emptiness checks below speak only of the
    // malformed requests.
    Clear();
    // "objects" is an object here and not an array. Each of the five handlers refuses that with
    // "100" and sends nothing to the devices or to the host.
    for (cJSON *(*h)(cJSON *) : {QuvixDevice_DeviceGroupControlEdit, QuvixDevice_DeviceGroupControlDelete,
                                 QuvixDevice_DeviceGroupControlDown, QuvixDevice_DeviceGroupControlPropertyRead,
                                 QuvixDevice_DeviceGroupControlListReply})
        EXPECT_EQ(Reply(h, R"({"id":"6","objects":{"sid":"x"}})"), "100");
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(thingtest::Sent().empty());
}

TEST_F(VirtualGroups, AnswersCompleteTheSlotsAndTheGroupLivesUntilEveryMemberLeft) {
    const std::string a = Lamp(1), b = Lamp(2);
    Reply(QuvixDevice_DeviceGroupControlEdit, std::string(R"({"objects":[{"sid":")") + kHall +
                                                  R"(","name":"Hall","sids":[{"sid":")" + a + R"("},{"sid":")" + b +
                                                  R"("}]}]})");
    // Fatal if the slots are missing, because the answers below can only complete joins that are
    // pending.
    ASSERT_EQ(Slots().size(), 2u);
    // One joins, the other already was a member.
    dbdevice_EPDeviceUpgradeGroupInfo(GetZigbeeDevByMacCharEpoint(thingtest::MacOf(1).c_str(), 1).get(), kHallId, 0);
    dbdevice_EPDeviceUpgradeGroupInfo(GetZigbeeDevByMacCharEpoint(thingtest::MacOf(2).c_str(), 1).get(), kHallId,
                                      0x8A);
    // The group id is kept as text. The group's sid and name are not part of the answer, which
    // passes only the device, the group id and a status.
    const std::string entry = std::string(R"([{"group_id":"258","group_sid":")") + kHall + R"(","group_name":"Hall"}])";
    EXPECT_EQ(Groups(a), entry);
    EXPECT_EQ(Groups(b), entry);

    // The answers have already changed the members' groups. The tick is what frees the completed
    // slots and reports the progress, and one tick handles both members.
    ZBDriver_TimerTick();
    EXPECT_TRUE(Slots().empty());
    std::vector<Message> progress = SentOn(std::string(kTopic) + "/configure/progress/up");
    // There is one message per member, not one per group, and each carries its own position and
    // the total: "1/2" and "2/2".
    ASSERT_EQ(progress.size(), 2u);
    std::vector<std::string> seen;
    for (const Message &m : progress) {
        JsonPtr j(m.json());
        const cJSON *o = cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "objects"), 0);
        EXPECT_EQ(Str(o, "sid"), kHall);
        const cJSON *member = cJSON_GetArrayItem(cJSON_GetObjectItem(o, "sids"), 0);
        EXPECT_EQ(Num(member, "config_state"), 0);
        EXPECT_EQ(Str(member, "msg"), "success");
        seen.push_back(Str(member, "sid") + " " + Str(o, "progress"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{a + " 1/2", b + " 2/2"}));

    // Clears first, so exactly one upload message must come from this call, and returns its
    // "objects" as text. When nothing was sent the tree is null, so the check fails without
    // reading an element that is not there.
    auto upload = [&] {
        Clear();
        QuvixDevice_DeviceGroupControlListUpload();
        std::vector<Message> sent = SentOn(std::string(kTopic) + "/list_upload");
        EXPECT_EQ(sent.size(), 1u);
        JsonPtr j(sent.empty() ? nullptr : sent[0].json());
        return Print(cJSON_GetObjectItem(j.get(), "objects"));
    };
    const std::string both = std::string(R"([{"sid":")") + kHall + R"(","name":"Hall","type":"","sids":[{"sid":")" +
                             a + R"(","spk":"light.dimming"},{"sid":")" + b + R"(","spk":"light.dimming"}]}])";
    EXPECT_EQ(upload(), both);

    // The delete asks both members to leave; until each has answered, the group is still listed.
    Clear();
    EXPECT_EQ(Reply(QuvixDevice_DeviceGroupControlDelete, std::string(R"({"objects":[{"sid":")") + kHall + "\"}]}"),
              "200");
    std::vector<JsonPtr> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const JsonPtr &r : requests) {
        EXPECT_EQ(Num(r.get(), "Cluster_ID"), 4);
        // Leaving uses the same cluster as joining and differs in the command: 3 here, 0 for the
        // join.
        EXPECT_EQ(Num(r.get(), "Command"), 3);
        EXPECT_EQ(Num(cJSON_GetObjectItem(r.get(), "Data"), "GroupId"), kHallId);
    }
    EXPECT_EQ(Str(requests[0].get(), "DeviceAddr"), thingtest::MacOf(1));
    EXPECT_EQ(Str(requests[1].get(), "DeviceAddr"), thingtest::MacOf(2));
    dbdevice_EPDeviceDeleteGroupInfo(GetZigbeeDevByMacCharEpoint(thingtest::MacOf(1).c_str(), 1).get(), kHallId);
    // The entry leaves the lamp's groups when its answer arrives, not when the delete was
    // requested. The next upload therefore lists only the second lamp.
    EXPECT_EQ(Groups(a), "[]");
    EXPECT_EQ(upload(), std::string(R"([{"sid":")") + kHall + R"(","name":"Hall","type":"","sids":[{"sid":")" + b +
                            R"(","spk":"light.dimming"}]}])");
    dbdevice_EPDeviceDeleteGroupInfo(GetZigbeeDevByMacCharEpoint(thingtest::MacOf(2).c_str(), 1).get(), kHallId);
    // The last member's answer empties the group but does not remove it from the list. It takes
    // another delete, sent when no members are left, to make the upload empty.
    EXPECT_EQ(upload(), std::string(R"([{"sid":")") + kHall + R"(","name":"Hall","type":"","sids":[]}])");
    Reply(QuvixDevice_DeviceGroupControlDelete, std::string(R"({"objects":[{"sid":")") + kHall + "\"}]}");
    EXPECT_EQ(upload(), "[]");
}

TEST_F(VirtualGroups, AMemberThatNeverAnswersTimesOut) {
    const std::string a = Lamp(1);
    Reply(QuvixDevice_DeviceGroupControlEdit, std::string(R"({"objects":[{"sid":")") + kHall +
                                                  R"(","name":"Hall","sids":[{"sid":")" + a + "\"}]}]}");
    // Another status than success or already-a-member does not count.
    dbdevice_EPDeviceUpgradeGroupInfo(GetZigbeeDevByMacCharEpoint(thingtest::MacOf(1).c_str(), 1).get(), kHallId,
                                      0x89);
    // The refused status 0x89 adds no entry to the lamp, and the slot goes on waiting for the
    // time-out.
    EXPECT_EQ(Groups(a), "[]");
    // The loop ends as soon as the slot is freed and gives up after 500 ticks, the time-out limit.
    // SetUp reset the tick count, so this stays well short of the start duty at tick 1000.
    for (int i = 0; i < 500 && !Slots().empty(); ++i) ZBDriver_TimerTick();
    EXPECT_TRUE(Slots().empty());
    std::vector<Message> progress = SentOn(std::string(kTopic) + "/configure/progress/up");
    ASSERT_EQ(progress.size(), 1u);
    JsonPtr j(progress[0].json());
    const cJSON *o = cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "objects"), 0);
    const cJSON *member = cJSON_GetArrayItem(cJSON_GetObjectItem(o, "sids"), 0);
    // A time-out is reported on the same topic and in the same form as a success, with -1 in place
    // of 0. Its position still counts, so the host sees "1/1" for a group whose only member
    // failed.
    EXPECT_EQ(Num(member, "config_state"), -1);
    EXPECT_EQ(Str(member, "msg"), "timeout");
    EXPECT_EQ(Str(o, "progress"), "1/1");
}

TEST_F(VirtualGroups, DownSendsGroupAddressedCommands) {
    unsigned char h = 0, s = 0, v = 0;
    QuvixDevice_RGB2HSV(255, 0, 0, &h, &s, &v);
    // Built with the conversion itself, so the expected text follows its hue and saturation. The
    // two checks after the table pin the value and the hue to fixed numbers.
    const std::string hueSat = R"({"Hue":)" + std::to_string(h) + R"(,"Saturation":)" + std::to_string(s) +
                               R"(,"TransitionTime":0})";
    // Brightness is a percentage of 255, rounded: 50 gives 127.5 and becomes 128. Colour
    // temperature is turned into mireds, 1000000 / 4000 = 250, and a value of 0, which has no such
    // quotient, sends nothing. A colour takes two requests, the level first and then hue and
    // saturation. An unknown mode or key sends nothing and is still answered with "200".
    const struct {
        const char *key, *value;
        std::vector<std::string> sent;  // "cluster/command data" per request
    } cases[] = {
        {"on_off", "on", {R"(6/1 {"GroupId":258})"}},
        {"on_off", "off", {R"(6/0 {"GroupId":258})"}},
        {"on_off", "toggle", {R"(6/255 {"GroupId":258})"}},
        {"brightness", "50", {R"(8/4 {"GroupId":258,"Level":128,"TransitionTime":0})"}},
        {"brightness", "100", {R"(8/4 {"GroupId":258,"Level":255,"TransitionTime":0})"}},
        {"cct", "4000", {R"(768/10 {"ColorTemperature":250,"TransitionTime":0})"}},
        {"cct", "0", {}},
        {"rgb", "255,0,0", {R"(8/4 {"GroupId":258,"Level":)" + std::to_string(v) + R"(,"TransitionTime":0})",
                            "768/6 " + hueSat}},
        {"colorful", "on",
         {R"(768/68 {"UpdateFlags":3,"Action":1,"Direction":1,"Time":0,"StartHue":0,"OptionsMask":0,)"
          R"("OptionsOverride":0})"}},
        {"colorful", "off",
         {R"(768/68 {"UpdateFlags":3,"Action":0,"Direction":1,"Time":0,"StartHue":0,"OptionsMask":0,)"
          R"("OptionsOverride":0})"}},
        {"mode", "heat",
         {R"(513/120 {"Undivided":0,"AttributeId":28,"AttributeDataType":48,"AttributeData":4})"}},
        {"mode", "dry",
         {R"(513/120 {"Undivided":0,"AttributeId":28,"AttributeDataType":48,"AttributeData":8})"}},
        {"mode", "sleep", {}},
        {"set_temp", "22", {}},
    };
    EXPECT_EQ(v, 255);
    EXPECT_EQ(h, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        // Needed for each case, because Requests returns whatever was sent since the last Clear.
        Clear();
        EXPECT_EQ(Reply(QuvixDevice_DeviceGroupControlDown, std::string(R"({"objects":[{"sid":")") + kHall +
                                                                R"(","status":[{"key":")" + c.key +
                                                                R"(","value":")" + c.value + "\"}]}]}"),
                  "200");
        std::vector<std::string> sent;
        for (const JsonPtr &r : Requests()) {
            // The whole group is addressed by one number, its id, so there is no endpoint. This
            // holds for the colour and mode requests too, whose data carries no GroupId.
            EXPECT_EQ(Num(r.get(), "DeviceAddr"), kHallId);
            EXPECT_EQ(Num(r.get(), "SendMode"), 1);
            EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Epoint"), nullptr);
            sent.push_back(std::to_string(Num(r.get(), "Cluster_ID")) + "/" + std::to_string(Num(r.get(), "Command")) +
                           " " + Print(cJSON_GetObjectItem(r.get(), "Data")));
        }
        EXPECT_EQ(sent, c.sent);
    }
    // Malformed items are skipped.
    Clear();
    // The status holds a value that is not a text, a key that is not a text and an item that is
    // not an object; the second group's sid is a number. None of them produces a command, yet the
    // answer is "200".
    EXPECT_EQ(Reply(QuvixDevice_DeviceGroupControlDown,
                    std::string(R"({"objects":[{"sid":")") + kHall +
                        R"(","status":[{"key":"on_off","value":1},{"key":7,"value":"on"},"x"]},{"sid":5}]})"),
              "200");
    EXPECT_TRUE(Commands().empty());
}

TEST_F(VirtualGroups, ReadIsOnWhenAnyMemberIsOn) {
    const std::string a = Lamp(1, "on"), b = Lamp(2, "off");
    constexpr char kGarden[] = "1111111111111111000000030000";
    // The last argument selects the change: 0 adds the entry and 1 removes it. Calling this
    // directly puts the lamps into their groups without a join request or an answer.
    QuvixDevice_DeviceGroupControlUpgrade(a.c_str(), kHallId, kHall, "Hall", 0);
    QuvixDevice_DeviceGroupControlUpgrade(b.c_str(), kHallId, kHall, "Hall", 0);
    // The second lamp is in both groups. It is off, so Garden reads "off", while Hall reads "on"
    // through the first lamp.
    QuvixDevice_DeviceGroupControlUpgrade(b.c_str(), 3, kGarden, "Garden", 0);
    EXPECT_EQ(Reply(QuvixDevice_DeviceGroupControlPropertyRead, std::string(R"({"objects":[{"sid":")") + kHall +
                                                                    R"("},{"sid":")" + kGarden + R"("},{"x":1}]})"),
              "200");
    // The readings go out as a message of their own, and the handler's return value is just the
    // code "200". Both groups share that one message, and the item without a sid is left out of
    // it.
    std::vector<Message> replies = SentOn(std::string(kTopic) + "/property/read_reply");
    ASSERT_EQ(replies.size(), 1u);
    JsonPtr j(replies[0].json());
    EXPECT_EQ(Print(cJSON_GetObjectItem(j.get(), "objects")),
              std::string(R"([{"sid":")") + kHall + R"(","status":[{"key":"on_off","value":"on"}],"sids":[{"sid":")" +
                  a + R"(","spk":"light.dimming"},{"sid":")" + b + R"(","spk":"light.dimming"}]},{"sid":")" +
                  kGarden + R"(","status":[{"key":"on_off","value":"off"}],"sids":[{"sid":")" + b +
                  R"(","spk":"light.dimming"}]}])");
}

TEST_F(VirtualGroups, LeavingRemovesEveryEntryOfTheGroupOnly) {
    const std::string a = Lamp(1);
    constexpr char kGarden[] = "1111111111111111000000030000";
    QuvixDevice_DeviceGroupControlUpgrade(a.c_str(), kHallId, kHall, "Hall", 0);
    QuvixDevice_DeviceGroupControlUpgrade(a.c_str(), 3, kGarden, "Garden", 0);
    QuvixDevice_DeviceGroupControlUpgrade(a.c_str(), kHallId, kHall, "Hall", 0);  // twice: no check on add
    // Three entries stand in the array at this point, two for Hall and one for Garden. One removal
    // must take out both Hall entries, including the one after Garden, and leave Garden as it was.
    QuvixDevice_DeviceGroupControlUpgrade(a.c_str(), kHallId, kHall, "", 1);
    EXPECT_EQ(Groups(a), std::string(R"([{"group_id":"3","group_sid":")") + kGarden + R"(","group_name":"Garden"}])");
}

}  // namespace
