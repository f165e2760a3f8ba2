// The bridge's device requests go straight to the ZCL request functions: for every kind the property-down builders
// send, the straight road must leave exactly what the dispatcher's road leaves for the same request text: the
// frames on the serial line, every publication (the debug mirror and echo among them), the frame id's marks in the
// queue entry and the frame id's requester record.
#include <functional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "coord/frame.h"
#include "coord/retransmission.h"
#include "runtime/debuglog.h"
#include "thing/services/device_requests.h"
#include "thing/services/table_commands.h"
#include "thing/services/zcl_builders.h"
#include "thing/services/zcl_cmd_queue.h"
#include "zcl_control_fixture.h"

namespace {
using zcltest::kMacText;

// Each entry of Cases is a builder call that Run makes twice, once with the request passed as text
// through the dispatcher and once on the straight road, and the two Outcomes are compared. Run
// puts the queue, the queued request and the id counters back to the same state before each call,
// so that the road is the only thing changed between the two. The first test covers run mode 0
// with debug off and on, the second covers run mode 1, where no frame may go out.
constexpr char kSid[] = "00004b000102030402020001000000";

// Frames and publications are kept in order, so two runs that send the same things in a different
// order count as different.
struct Outcome {
    std::vector<zcltest::Bytes> frames;
    std::vector<std::string> published;  // "topic payload"
    std::string queue;                   // the thing-model entry's frame ids and key marks
    int requester;                       // the frame id's requester record, -1 for none

    // Takes all four parts together. The first test compares them one by one instead, so that a
    // failure shows which part differs.
    bool operator==(const Outcome &o) const {
        return frames == o.frames && published == o.published && queue == o.queue && requester == o.requester;
    }
};

struct ThingDeviceRequests : zcltest::ControlFixture {
    // The road, the debug setting and the run mode are process-wide, so they are put back here and
    // can't leak into a later test.
    void TearDown() override {
        thing_SetDeviceRequestsAsTextForTest(false);
        debug_onoff = 0;
        g_GwRunMode = 0;
        ControlFixture::TearDown();
    }
    // Makes a new object at each call. In a call such as f(Zb().get()) the object lives until the
    // end of that statement, so a builder may read it during the call but must not keep the
    // pointer.
    static JsonPtr Zb() {
        return JsonPtr(cJSON_Parse((std::string(R"({"s_c":"1","mac":")") + kMacText + R"(","ep":"1"})").c_str()));
    }
    // Only entries and keys in use are written, so stale data in free slots can't make two runs
    // differ. KeyActualSend and ZCLFrameTxFlag stand side by side without a slash: 10 means the
    // first is 1 and the second 0.
    static std::string QueueState() {
        std::string s;
        for (const ZCLControlSt &e : ZCLControl) {
            if (!e.IsUsed) continue;
            s += "entry " + std::to_string(e.ZCLFrameId) + ":";
            for (const SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd)
                if (k.IsUsed)
                    s += " " + std::string(k.Key) + "=" + k.Value + "/" + std::to_string(k.ClusterId) + "/" +
                         std::to_string(k.CmdId) + "/" + std::to_string(k.AttrbuteId) + "/" +
                         std::to_string(k.KeyActualSend) + std::to_string(k.ZCLFrameTxFlag) + "/" +
                         std::to_string(k.TxFrameId);
            s += ";";
        }
        return s;
    }
    // One run of the builder on the road chosen, from the same counters and the same queued request.
    Outcome Run(const std::function<void()> &build, bool asText) {
        ZCLControl_ResetForTest();
        // Four keys wait in the queue, and builders that name one of them, such as on_off or
        // percent, have an entry to mark. Builders for cct, rgb and others run with no queued key
        // of their own.
        JsonPtr status(cJSON_Parse(R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"50"},
                                       {"key":"mode","value":"heat"},{"key":"percent","value":"40"}])"));
        QuvixDevice_ZCLCmdQueueIn(kSid, 0x0202, status.get(), Zb().get());
        // Called for its effect: it takes away frames already on the serial line, so that o.frames
        // holds only what the builder sends.
        Frames();
        zcltest::gPublished.clear();
        // Ids from these counters end up in what is compared. Left running, they would give the
        // second run other ids than the first, and equal roads would look different.
        DataFrameId = 0x40;
        g_Framid = 0x21;
        thing_SetDeviceRequestsAsTextForTest(asText);
        build();
        Outcome o;
        o.frames = Frames();
        for (const zcltest::Published &p : zcltest::gPublished) o.published.push_back(p.topic + " " + p.payload);
        o.queue = QueueState();
        // 0x21 is the value g_Framid was given above, so this looks up the requester of the id
        // that the run started from.
        o.requester = Retransmission_socketZCLFrameIdLinkedListGetSocketByFrameId(0x21);
        return o;
    }
};

struct BuilderCase {
    const char *name;
    std::function<void()> build;
    bool sends;  // a frame goes out in run mode 0
};

// The entries hold calls that are not made until Run invokes them, after its reset. The zb helper
// builds the request JSON at that moment, so both runs of a case get an object of their own.
std::vector<BuilderCase> Cases() {
    const auto zb = [] { return ThingDeviceRequests::Zb(); };
    return {
        {"on/off", [zb] { QuvixDevice_ZCLOnOffCmd(kSid, "on_off", "on", zb().get(), 1); }, true},
        {"level", [zb] { QuvixDevice_ZCLLevelCmd(kSid, "brightness", "50", zb().get(), 128, 20); }, true},
        {"colour temperature",
         [zb] { QuvixDevice_ZCLColorControlMoveToColorTemperatureCmd(kSid, "cct", "2700", zb().get(), 385, 0); }, true},
        {"hue and saturation",
         [zb] { QuvixDevice_ZCLColorControlMoveToHueAndSaturation(kSid, "rgb", "255,0,0", zb().get(), 0, 254, 3); },
         true},
        {"colour loop",
         [zb] { QuvixDevice_ZCLColorControlColorLoopSet(kSid, "colorful", "true", zb().get(), 7, 2, 1, 10, 0, 0, 0); },
         true},
        {"curtain up", [zb] { QuvixDevice_ZCLWindowCoveringUpDownStop(kSid, "on_off", "on", zb().get(), 0); }, true},
        {"curtain percent", [zb] { QuvixDevice_ZCLWindowCoveringPercent(kSid, "percent", "40", zb().get(), 40); }, true},
        {"write", [zb] { QuvixDevice_ZCLWriteCmdInt(kSid, "mode", "heat", zb().get(), 0x0201, 0x001C, 0x30, 4); }, true},
        {"rack wind dry write", [zb] { QuvixDevice_ZCLFanXelbWindDry(kSid, "wind_dry", "true", zb().get(), 4); }, true},
        {"table write", [] { ConfigTable_ZCLWriteCmdInt(kMacText, 1, 0x0201, 0x001C, 0x30, 3, kSid, "mode", "heat"); },
         true},
        {"table curtain stop", [] { ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(kMacText, 1, 2); }, true},
        {"table curtain percent", [] { ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(kMacText, 1, 60); }, true},
        {"table on/off by MAC", [] { QuvixDevice_ZCLOnOffCmdByMacEp(kSid, "on_off", "on", kMacText, 1, 0); }, true},
        {"unknown device", [] { QuvixDevice_ZCLOnOffCmdByMacEp(kSid, "on_off", "on", "00124b00ffffffff", 1, 1); }, false},
        {"group on", [] { QuvixDevice_ZCLGroupOnOff(5, 6, 1); }, true},
        {"group level", [] { QuvixDevice_ZCLGroupLevelControl(5, 8, 4, 200, 5); }, true},
        {"group colour temperature", [] { QuvixDevice_ZCLGroupColorControlMoveToColorTemperatureCmd(5, 0x0300, 10, 300, 0); },
         true},
        {"group write", [] { QuvixDevice_ZCLGroupWriteCmdInt(5, 0x0201, 0x001C, 0x30, 4); }, true},
        {"add group", [] { QuvixDevice_ZCLGroupAddGroup(kMacText, 1, 7, "Seven"); }, true},
    };
}

TEST_F(ThingDeviceRequests, TheStraightRoadLeavesWhatTheDispatchersRoadLeaves) {
    for (int debug : {0, 1}) {
        for (const BuilderCase &c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (debug ? " (debug on)" : ""));
            debug_onoff = debug;
            // The dispatcher's road runs first and serves as the reference for the straight one.
            const Outcome text = Run(c.build, true);
            const Outcome straight = Run(c.build, false);
            EXPECT_EQ(straight.frames, text.frames);
            EXPECT_EQ(straight.published, text.published);
            EXPECT_EQ(straight.queue, text.queue);
            EXPECT_EQ(straight.requester, text.requester);
            // Two roads that both sent nothing would pass the comparisons above, so the count is
            // checked too: one frame for each case but the unknown device.
            EXPECT_EQ(straight.frames.size(), c.sends ? 1u : 0u);
        }
    }
}

TEST_F(ThingDeviceRequests, OutsideRunModeZeroNeitherRoadSendsAnything) {
    g_GwRunMode = 1;
    debug_onoff = 1;
    for (const BuilderCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        const Outcome text = Run(c.build, true);
        const Outcome straight = Run(c.build, false);
        // Only the frames have to be absent. Publications may still occur with debug on, and then
        // they have to be the same on both roads.
        EXPECT_TRUE(straight.frames.empty());
        EXPECT_TRUE(straight == text);
    }
}

}  // namespace
