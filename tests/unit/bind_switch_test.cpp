/*
 * Covers switch commands at two levels. The first test takes bind_SwitchCommandToProperty alone
 * and checks by table which property writes a cluster command turns into. The others give a
 * received command to the bind handler, which looks up the record of the sending switch endpoint
 * and serves its members on that cluster by type: a radio frame for a relayed device, an MQTT
 * scene call, or a property write. The last test enters one step earlier, at the dispatcher for
 * received frames, to check that the right endpoint is handed on.
 */
#include <gtest/gtest.h>

#include "binding/bind_common.h"
#include "binding/bind_switch.h"
#include "bind_fixture.h"
#include "coord/dispatch.h"
#include "thing/model/value_colour.h"

namespace {
using bindtest::Bytes;
using bindtest::Json;
using bindtest::Mac;
using Writes = std::vector<std::pair<std::string, std::string>>;

// A command with the cached state it meets, and the action expected from it.
struct MapCase {
    const char *name;
    uint16_t cluster;
    uint8_t command;
    Bytes data;
    SwitchFunctionState state;
    // Expected for steps and for the read request, even where no write results.
    bool read;
    Writes writes;
    // Set for the one command that gives several writes together, the system mode that switches on
    // and picks a mode.
    bool asArray = false;
};

// Fills one field and leaves the others at their defaults. A state left wholly at its defaults
// stands for nothing cached, and a toggle then writes nothing because there is no value to
// reverse.
SwitchFunctionState OnOff(int v) {
    SwitchFunctionState s;
    s.onOff = v;
    return s;
}
SwitchFunctionState Level(int v) {
    SwitchFunctionState s;
    s.brightness = v;
    return s;
}
// The hue and saturation command carries no brightness, so it comes from this colour.
SwitchFunctionState Colour(uint8_t r, uint8_t g, uint8_t b) {
    SwitchFunctionState s;
    s.rgb[0] = r, s.rgb[1] = g, s.rgb[2] = b;
    return s;
}

// Levels run to 255 and brightness to 100: level 128 gives 128 * 100 / 255 = 50 and level 1 gives
// 0, with the fraction dropped. A step has its direction first, 0 for up and 1 for down: 51 is 20
// percent, so 40 falls to 20, while 64 is about 25, so 90 would reach 115 and is held at 100, and
// 10 is held at 0.
TEST(BindSwitch, CommandsBecomePropertyWrites) {
    unsigned char r, g, b;
    // The last rgb in that case is 255,255,255, whose largest part gives the value 255 here.
    QuvixDevice_HSV2RGB(170, 200, 255, &r, &g, &b);  // full brightness from the last rgb
    const std::string hs = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    // Data for command 0x55 starts with the number of records, and only a single one is handled.
    // Then come the attribute id, low byte first, a type byte and the value. For the set points,
    // 34 08 is 0x0834 = 2100 hundredths, hence 21.0, and CE FF is 0xFFCE = -50 as a signed number,
    // hence -0.5.
    const MapCase cases[] = {
        {"off", 0x0006, 0x00, {}, {}, false, {{"on_off", "off"}}},
        {"on", 0x0006, 0x01, {}, {}, false, {{"on_off", "on"}}},
        {"toggle from on", 0x0006, 0x02, {}, OnOff(1), false, {{"on_off", "off"}}},
        {"toggle from off", 0x0006, 0x02, {}, OnOff(0), false, {{"on_off", "on"}}},
        {"toggle without a cached state", 0x0006, 0x02, {}, {}, false, {}},
        {"level 128", 0x0008, 0x04, {128, 0, 0}, {}, false, {{"brightness", "50"}}},
        {"level 255", 0x0008, 0x04, {255}, {}, false, {{"brightness", "100"}}},
        {"level 1", 0x0008, 0x04, {1}, {}, false, {{"brightness", "0"}}},
        {"step up past the top", 0x0008, 0x06, {0, 64, 0, 0}, Level(90), true, {{"brightness", "100"}}},
        {"step down past zero", 0x0008, 0x06, {1, 64, 0, 0}, Level(10), true, {{"brightness", "0"}}},
        {"step down 51", 0x0008, 0x06, {1, 51, 0, 0}, Level(40), true, {{"brightness", "20"}}},
        {"step with another mode", 0x0008, 0x06, {2, 51}, Level(40), true, {}},
        {"covering up", 0x0102, 0x00, {}, {}, false, {{"on_off", "on"}}},
        {"covering stop", 0x0102, 0x02, {}, {}, false, {{"on_off", "stop"}}},
        {"set point 21.0", 0x0201, 0x55, {1, 0x12, 0x00, 0x29, 0x34, 0x08}, {}, false, {{"set_temp", "21.0"}}},
        {"set point -0.5", 0x0201, 0x55, {1, 0x11, 0x00, 0x29, 0xCE, 0xFF}, {}, false, {{"set_temp", "-0.5"}}},
        {"system mode cool", 0x0201, 0x55, {1, 0x1C, 0x00, 0x30, 3}, {}, false,
         {{"on_off", "on"}, {"mode", "cool"}, {"mode_work", "cool"}}, true},
        {"system mode off", 0x0201, 0x55, {1, 0x1C, 0x00, 0x30, 0}, {}, false, {{"on_off", "off"}}},
        {"two records are not handled", 0x0201, 0x55, {2, 0x12, 0x00, 0x29, 0x34, 0x08}, {}, false, {}},
        {"fan medium", 0x0202, 0x55, {1, 0x00, 0x00, 0x30, 2}, {}, false, {{"fan", "medium"}}},
        {"fan on", 0x0202, 0x55, {1, 0x00, 0x00, 0x30, 4}, {}, false, {{"on_off", "on"}}},
        {"hue and saturation", 0x0300, 0x06, {170, 200, 0, 0}, Colour(255, 255, 255), false, {{"rgb", hs}}},
        {"colour without data", 0x0300, 0x07, {}, Colour(255, 0, 0), false, {}},
        {"read request", 0x0300, 0x57, {}, {}, true, {}},
        {"other cluster", 0x0500, 0x01, {}, {}, false, {}},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.name);
        // For a case without data the pointer may be null, so the function has to go by the size
        // before it reads.
        SwitchPropertyAction a = bind_SwitchCommandToProperty(c.cluster, c.command, c.data.data(), c.data.size(), c.state);
        EXPECT_EQ(a.read, c.read);
        EXPECT_EQ(a.writes, c.writes);
        EXPECT_EQ(a.asArray, c.asArray);
    }
}

constexpr char kSwitchText[] = "00124b0000000001";
constexpr char kRelayText[] = "00124b0000000003";
constexpr uint16_t kSwitchNwk = 0x1111, kRelayNwk = 0x3333;

// Gives a switch on endpoint 1, a relay on endpoint 2 and an empty bind record for the switch;
// each test adds the members it needs.
struct BindSwitchCommands : bindtest::BindFixture {
    StandBindNode record;
    void SetUp() override {
        BindFixture::SetUp();
        AddDevice(kSwitchText, kSwitchNwk, 1, "Switch");
        AddDevice(kRelayText, kRelayNwk, 2, "Relay");
        record = Record(kSwitchText);
    }
    // The bind record of endpoint 1 of a switch.
    static StandBindNode Record(const char *switchText) {
        auto r = std::make_shared<StandBindRecord_t>();
        Bytes sw = Mac(switchText);
        std::memcpy(r->MacAddr, sw.data(), 8);
        r->Epoint = 1;
        // The record is listed while still empty. Members come later through the same pointer, so
        // the handler finds them without a second listing.
        StandBindListAddBind(r);
        return r;
    }
    // A member of the record (the switch's own by default).
    void Add(uint8_t type, uint16_t cluster, const char *text = "", const char *macText = kRelayText, uint8_t ep = 2,
             StandBindRecord_t *to = nullptr) {
        StandBindMembersRecord_t m;
        m.Type = type;
        m.ClusterId = cluster;
        Bytes mac = Mac(macText);
        std::memcpy(m.MacAddr, mac.data(), 8);
        m.Epoint = ep;
        // The text goes into both fields, as only the member type decides whether it is a scene id
        // or a sid. A text longer than a field is cut to fit.
        std::snprintf(m.BindTolqSceneId, sizeof m.BindTolqSceneId, "%s", text);
        std::snprintf(m.BindQuvixFunctionSPKSid, sizeof m.BindQuvixFunctionSPKSid, "%s", text);
        // Without a target the member goes to the fixture's own record.
        StandBindListAddBindMember(to ? to : record.get(), &m);
    }
    // Skips the dispatcher and hands the body to the bind handler as if endpoint 1 of the switch
    // had sent it.
    void Press(uint16_t cluster, uint8_t command, const Bytes &data) {
        Bytes b = Body(0, 2, kSwitchNwk, 1, cluster, command, data);
        Bind_ZCLR7XServerCommandsBindHnadle(b.data());
    }
};

// Of the five members three cause something to be sent, one for each type. The other two are left
// out for their cluster and for a target the switch reaches by itself.
TEST_F(BindSwitchCommands, EachMemberOnTheClusterIsServed) {
    Add(kBindRelayedDevice, 6);
    Add(kBindRelayedDevice, 8);  // another cluster: not relayed
    Add(kBindTolqScene, 6, "tolq-7");
    Add(kBindQuvixFunction, 6, "sid-of-a-remote-lamp", "00124b00000000ee", 1);
    Add(kBindQuvixFunction, 6, "sid-of-the-relay", kRelayText, 2);  // a device here: the switch reaches it
    Press(6, 1, {});
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // Bytes 5 and 6 hold the relay's short address, 7 its endpoint, 10 and 11 the cluster with the
    // low byte first, 12 the command, and 13 and 14 a data length of zero.
    EXPECT_EQ(frames[0], bindtest::WithCrc({0xFE, 0x0E, 0x00, 0x00, 0x00, 0x33, 0x33, 0x02, 0x02, 0x01, 0x06, 0x00,
                                            0x01, 0x00, 0x00}));
    auto calls = Topic("TolqSceneIdCall");
    ASSERT_EQ(calls.size(), 1u);
    Json call(calls[0].payload);
    EXPECT_EQ(call.str({"Command"}), "scenes");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(call.at({"subCommand"}), 0), "sceneId")->valuestring,
              std::string("tolq-7"));
    auto writes = Topic("/base/gw_id/thing/property/down");
    // A second write would mean that the relay's own function had been served too.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].payload.find("\"sid\":\"sid-of-a-remote-lamp\""), std::string::npos);
    EXPECT_NE(writes[0].payload.find("\"value\":\"on\""), std::string::npos);
}

TEST_F(BindSwitchCommands, TheRelayKeepsTheDataAndTooLongCommandsAreDropped) {
    Add(kBindRelayedDevice, 8);
    Press(8, 4, {0x80, 0x2C, 0x01});
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    // From byte 12 on: command 4, the length 3 with its low byte first, and the data unchanged.
    // The last two bytes are the CRC.
    EXPECT_EQ(Bytes(frames[0].begin() + 12, frames[0].end() - 2), (Bytes{0x04, 0x03, 0x00, 0x80, 0x2C, 0x01}));
    // Byte 1 is 14 in a frame without data. With 241 bytes it comes to 255, the most one byte can
    // hold, and 242 would need 256.
    Press(8, 4, Bytes(242, 0));  // past what one frame carries
    // Reading the frames also empties them, so this sees only what the last press sent.
    EXPECT_TRUE(Frames().empty());
    Press(8, 4, Bytes(241, 0));
    EXPECT_EQ(Frames().size(), 1u);
}
// Through the received-frame dispatcher: a key press is the record of the endpoint that sent it, even when another
// endpoint of the switch comes first in the list, and a switch known only from another gateway is still served.
TEST_F(BindSwitchCommands, TheDispatcherHandsTheSendingEndpointOn) {
    constexpr char kFarText[] = "00124b0000000009";
    constexpr uint16_t kFarNwk = 0x2222;
    AddDevice(kSwitchText, kSwitchNwk, 2, "Switch key 2");  // at the head, before endpoint 1
    AddDevice(kFarText, kFarNwk, 1, "Far switch", true, "gw-2");
    Add(kBindRelayedDevice, 6);
    // The temporary record pointer lives until the end of this statement, so the raw pointer stays
    // valid during the call.
    Add(kBindRelayedDevice, 6, "", kRelayText, 2, Record(kFarText).get());
    // Both switches have the relay as their member, so the same frame is expected in each round.
    // If the dispatcher took the entry of endpoint 2, which has no record, no frame would come.
    for (uint16_t nwk : {kSwitchNwk, kFarNwk}) {
        SCOPED_TRACE(nwk == kSwitchNwk ? "endpoint 1 of this gateway's switch" : "another gateway's switch");
        Bytes b = Body(0, 2, nwk, 1, 6, 1, {});
        mscomm_ZBCoordRxInNormalResolveMsCommData(b.data(), static_cast<unsigned short>(b.size()), 0);
        auto frames = Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], bindtest::WithCrc({0xFE, 0x0E, 0x00, 0x00, 0x00, 0x33, 0x33, 0x02, 0x02, 0x01, 0x06,
                                                0x00, 0x01, 0x00, 0x00}));
    }
}
}  // namespace
