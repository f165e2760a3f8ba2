// The thing-model side of the ZCL command table: requests merged while queued, parked while their sid is in
// flight, resent and timed out per device kind tick by tick, completed by answers and reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "thing/services/zcl_cmd_queue.h"
#include "thing_fixture.h"
#include "zcl/zcl_control_queue.h"

namespace {
using thingtest::Bridge;
using thingtest::MacOf;

constexpr char kUp[] = "/base/gw_id/thing/property/up";
// Must differ from 0 and 9, the frame ids that tests give to keys which Answer() has to skip.
constexpr uint8_t kFrame = 7;

struct Translation {
    std::string sid, status;
    int resend;
};
// Grows with each translation, first sends and resends alike, so tests clear it before the stretch
// they want to count.
std::vector<Translation> sTranslations;

// Stands in for the builders and the sender: every key of the sid is sent with frame kFrame.
int RecordTranslation(char *sid, uint16_t, cJSON *status, cJSON *, int resendflag) {
    sTranslations.push_back({sid, bus_PrintJson(status, false), resendflag});
    // The queue's mutex is not recursive, so the queue must call the translation without holding
    // it, or this line would deadlock.
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        if (!e.IsUsed || std::strcmp(e.ZCLFrameIdTxByVEZAdidSid, sid) != 0) continue;
        for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
            if (!k.IsUsed) continue;
            // Marks the key as sent and awaiting an answer; Answer() later finds it by the frame
            // id.
            k.ZCLFrameTxFlag = 1;
            k.TxFrameId = kFrame;
        }
    }
    return 0;
}

class ThingCmdQueue : public Bridge {
protected:
    void SetUp() override {
        Bridge::SetUp();
        ZCLControl_ResetForTest();
        sTranslations.clear();
        // Installed after the table is reset, so each translation a test sees comes from its own
        // requests. TearDown removes the hook before the base fixture goes down.
        QuvixDevice_ZCLCmdQueueSetTranslateForTest(RecordTranslation);
    }
    void TearDown() override {
        QuvixDevice_ZCLCmdQueueSetTranslateForTest(nullptr);
        ZCLControl_ResetForTest();
        Bridge::TearDown();
    }
    // A function of the kind with its device; its sid.
    std::string Function(uint16_t kind, const char *spk, uint8_t macLow = 1) {
        // The device comes first because the node is created on the same address and endpoint.
        Device(macLow, 1);
        const std::string sid = Node(macLow, 1, kind, spk);
        std::lock_guard lock(operate_sid_list_mutex);  // a read asks for the attributes the node describes
        cJSON_AddItemToArray(cJSON_GetObjectItem(SidInfo(sid), "attributes"), cJSON_Parse(R"({"key":"on_off"})"));
        return sid;
    }
    static int In(const std::string &sid, uint16_t kind, const char *status, uint8_t macLow = 1) {
        // Both JSON objects live only for this call, while the worker translates later, so it has
        // to work from what the queue stored. A text that does not parse is passed on as null.
        JsonPtr s(cJSON_Parse(status));
        JsonPtr zb(cJSON_CreateObject());
        cJSON_AddStringToObject(zb.get(), "mac", MacOf(macLow).c_str());
        cJSON_AddStringToObject(zb.get(), "ep", "1");
        cJSON_AddStringToObject(zb.get(), "s_c", "1");
        return QuvixDevice_ZCLCmdQueueIn(sid.c_str(), kind, s.get(), zb.get());
    }
    // The default response of the frame, as the response handler marks it.
    static void Answer() {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl)
            for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
                // Matches by frame alone, whichever sid the key belongs to. A test with two sids
                // in flight must give the second one another frame to keep it unanswered.
                if (k.TxFrameId != kFrame) continue;
                k.RxFrameId = kFrame;
                k.ZCLTXRxDefaultRspIfSuccess = 1;
                // With the sent flag and the retry counters at zero, the key no longer waits for
                // an answer and gives no cause for a resend.
                k.ZCLFrameTxFlag = k.ZCLFrameTxCount = k.ZCLFrameTxRetryCheck = 0;
            }
    }
    // A device report mapped to every key, as the status mapping marks it.
    static void Report() {
        // Unlike Answer(), this marks the used keys of every entry, whether or not they were sent.
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl)
            for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd)
                if (k.IsUsed) k.ZCLReportMappingKeyValueIfSuccess = 1;
    }
    static int Entries(const std::string &sid, ZCLControlSt *table, int n) {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        int count = 0;
        // The sid counts only in a slot in use, so text left in a freed slot cannot be taken for a
        // live entry.
        for (int i = 0; i < n; ++i) count += table[i].IsUsed && sid == table[i].ZCLFrameIdTxByVEZAdidSid;
        return count;
    }
    static int Queued(const std::string &sid) { return Entries(sid, ZCLControl, kZCLControlEntries); }
    static int Parked(const std::string &sid) { return Entries(sid, ZCLControlSameSidWaitForSend, kZCLControlWaitEntries); }
    // Ticks until the sid's entry ends (at most limit); the tick it ended on.
    static int TicksUntilFree(const std::string &sid, int limit) {
        // The table is checked after each tick, so an entry freed by the first call gives 1. -1
        // means that the sid had an entry after every tick, even if a parked request took over
        // from the first one.
        for (int tick = 1; tick <= limit; ++tick) {
            QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle();
            if (Queued(sid) == 0) return tick;
        }
        return -1;
    }
    static int Resends() {
        int n = 0;
        for (const Translation &t : sTranslations) n += t.resend == 1;
        return n;
    }
    static int Ups(bool timeout) {
        int n = 0;
        for (const auto &m : SentOn(kUp)) {
            JsonPtr j(m.json());
            // A time-out message carries a "tag" item and a success message does not, so comparing
            // its presence with the argument counts one sort or the other.
            n += (cJSON_GetObjectItem(j.get(), "tag") != nullptr) == timeout;
        }
        return n;
    }
    static int Reads() {
        int n = 0;
        // Both spellings are searched because cJSON puts a tab after the colon in formatted output
        // and nothing there in compact output.
        for (const std::string &c : Commands()) n += c.find("\"Command\":\t108") != std::string::npos ||
                                                     c.find("\"Command\":108") != std::string::npos;
        return n;
    }
};

struct KindCase {
    const char *name;
    uint16_t kind;
    const char *spk;
    // Which marks the entry gets before the first tick; the row without either shows the plain
    // time-out.
    bool answered, reported;
    // endTick is the tick on which the entry is gone, counted from 1. The messages and resends are
    // totals up to and including that tick.
    int endTick, successUps, timeoutUps, resends;
    bool read;
};
// A resend may fall in the same tick that frees the entry: the series switch is resent at 50 and
// again at 100, which makes 2, and the rgb light once at 15.
const KindCase kKinds[] = {
    {"switch answered and reported: up at the next tick", 0x0201, "light.switch", true, true, 1, 1, 0, 0, false},
    {"switch reported, never answered: time-out up, no read", 0x0201, "light.switch", false, true, 80, 0, 1, 1, false},
    {"switch answered, never reported: read and time-out up", 0x0201, "light.switch", true, false, 80, 0, 1, 0, true},
    {"dimming light never ends early", 0x0202, "light.dimming", true, true, 100, 0, 1, 0, true},
    {"rgb light: freed at 15 silently, resent in that tick", 0x0204, "light.rgb", false, false, 15, 0, 0, 1, false},
    {"curtain: freed at 80 with no message", 0x0303, "curtain.trietex", true, true, 80, 0, 0, 0, false},
    {"air conditioner: resent at 205, time-out up at 400", 0x0701, "hvac.ac", false, false, 400, 0, 1, 1, false},
    {"series switch: resent every 50 ticks until 100", 0xF002, "other.series", false, false, 100, 0, 0, 2, false},
};

TEST_F(ThingCmdQueue, EachKindEndsByItsOwnTimingTickByTick) {
    for (const KindCase &c : kKinds) {
        SCOPED_TRACE(c.name);
        // All rows run inside one test, so SetUp runs only once and each row has to clear
        // messages, table and translations itself.
        Reset();
        Clear();
        ZCLControl_ResetForTest();
        sTranslations.clear();
        {
            // The row starts from an empty mapping list, put in place under its lock before
            // Function() adds the two devices and their nodes.
            std::lock_guard lock(operate_sid_list_mutex);
            g_MappingTableZbInfoAndSidInfoJsonList = cJSON_Parse(R"({"objects":[]})");
        }
        const std::string sid = Function(c.kind, c.spk);
        // Another kind in flight at the same time must not change this one's timing.
        const std::string other = Function(0x0204, "light.rgb", 2);
        ASSERT_EQ(In(sid, c.kind, R"([{"key":"on_off","value":"on"}])"), 0);
        ASSERT_EQ(In(other, 0x0204, R"([{"key":"on_off","value":"on"}])", 2), 0);
        QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
        ASSERT_EQ(sTranslations.size(), 2u);
        {
            // The translation gave both sids frame 7, so Answer() would complete both. Frame 9 on
            // the other one makes it pass over that entry.
            std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
            for (ZCLControlSt &e : ZCLControl)  // only this sid's key is answered
                if (e.IsUsed && other == e.ZCLFrameIdTxByVEZAdidSid)
                    for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) k.TxFrameId = 9;
        }
        if (c.answered) Answer();
        if (c.reported) Report();
        // Drops the two first sends, so what remains after the ticks comes from the ticks alone.
        sTranslations.clear();
        // The limit of 500 lies beyond the longest row, 400 ticks, so a late end shows as its real
        // tick instead of -1.
        EXPECT_EQ(TicksUntilFree(sid, 500), c.endTick);
        int ownResends = 0;
        // The other light is resent at its own tick 15 in the longer rows, hence the check on the
        // sid. Its end sends no message, so the counts below need no such filter.
        for (const Translation &t : sTranslations) ownResends += t.resend == 1 && t.sid == sid;
        EXPECT_EQ(ownResends, c.resends);
        EXPECT_EQ(Ups(false), c.successUps);
        EXPECT_EQ(Ups(true), c.timeoutUps);
        EXPECT_EQ(Reads() > 0, c.read);
    }
}

// The timer runs the ticks of its sleep in one batch when new work wakes it: those, and any tick that began before
// the entry went in flight, are not the entry's.
TEST_F(ThingCmdQueue, TheTimersTicksCountOnlyOnceTheEntryIsInFlight) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(10);
    const std::string sid = Function(0x0201, "light.switch");
    // Taken before the request, while "out" is taken after the worker's pass, so the moment the
    // entry goes in flight lies between the two.
    const Clock::time_point asleep = Clock::now();
    ASSERT_EQ(In(sid, 0x0201, R"([{"key":"on_off","value":"on"}])"), 0);
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    const Clock::time_point out = Clock::now();
    // These ticks begin from 1000 ms to 10 ms before "asleep". There are 100 of them, more than
    // the 80 that end a switch, so counting them would free the entry here.
    for (int i = 0; i < 100; ++i) QuvixDevice_ZCLCmdQueueTickFrom(asleep - 100 * kTick + i * kTick);
    EXPECT_EQ(Queued(sid), 1) << "ticks of the sleep before the request came";
    EXPECT_EQ(Ups(true), 0);
    // The tick times are passed in, so nothing really waits. The first tick begins exactly at
    // "out" and already counts, so the 80th call frees the entry and leaves tick at 80; the bound
    // of 200 stops a loop that would not end.
    int tick = 0;
    while (Queued(sid) == 1 && tick < 200) QuvixDevice_ZCLCmdQueueTickFrom(out + tick++ * kTick);
    EXPECT_EQ(tick, 80);
    EXPECT_EQ(Ups(true), 1);
}

TEST_F(ThingCmdQueue, RequestsForAQueuedSidMergeIntoOneTranslation) {
    const std::string sid = Function(0x0202, "light.dimming");
    In(sid, 0x0202, R"([{"key":"on_off","value":"on"},{"key":"brightness","value":"20"}])");
    // Nothing has been translated yet, so this merges into the queued entry: brightness goes from
    // 20 to 60 and fade_time is added, giving three keys in place of four.
    In(sid, 0x0202, R"([{"key":"brightness","value":"60"},{"key":"fade_time","value":"2"}])");
    EXPECT_EQ(Queued(sid), 1);
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    ASSERT_EQ(sTranslations.size(), 1u);
    JsonPtr status(cJSON_Parse(sTranslations[0].status.c_str()));
    ASSERT_EQ(cJSON_GetArraySize(status.get()), 3);
    char value[32] = {};
    // The lookup returns 0 when it finds the key and copies the value into the buffer; the later
    // 60 must have replaced the 20.
    EXPECT_EQ(QuvixDevice_ZCLCmdQueueGetDownSidStatusArray(sid.c_str(), "brightness", value), 0);
    EXPECT_STREQ(value, "60");
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (const ZCLControlSt &e : ZCLControl) {
        if (e.IsUsed) EXPECT_EQ(e.SidKeyTotalNum, 3);
    }
}

TEST_F(ThingCmdQueue, AMergedKeyMustAlsoCompleteBeforeTheSuccessUp) {
    const std::string sid = Function(0x0201, "light.switch");
    In(sid, 0x0201, R"([{"key":"on_off","value":"on"}])");
    In(sid, 0x0201, R"([{"key":"extra","value":"1"}])");
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    {
        // Frame 0 makes Answer() skip "extra", while Report() still marks it. The key is then
        // reported but unanswered, which must be enough to hold back the success message.
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl)  // only on_off went out and came back
            for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd)
                if (std::strcmp(k.Key, "extra") == 0) k.ZCLFrameTxFlag = 0, k.TxFrameId = 0;
    }
    Answer();
    Report();
    // With both keys complete the switch would end at tick 1; the open key makes it run to its
    // time-out at 80.
    EXPECT_EQ(TicksUntilFree(sid, 100), 80);
    EXPECT_EQ(Ups(false), 0);
}

TEST_F(ThingCmdQueue, ARequestWhileInFlightIsParkedAndSentWhenTheFirstEnds) {
    const std::string sid = Function(0x0201, "light.switch");
    In(sid, 0x0201, R"([{"key":"on_off","value":"on"}])");
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    // The worker has already taken the first request, so this one is parked instead of merged into
    // the entry in flight.
    In(sid, 0x0201, R"([{"key":"on_off","value":"off"}])");
    // Merges into the parked request: on_off goes back to "on" and "other" is added, so there is
    // still one parked entry.
    In(sid, 0x0201, R"([{"key":"on_off","value":"on"},{"key":"other","value":"x"}])");
    EXPECT_EQ(Queued(sid), 1);
    EXPECT_EQ(Parked(sid), 1);
    Answer();  // answered, never reported: it would read at its time-out
    sTranslations.clear();
    // 80 ticks are the switch's time-out. In the last one the parked request moves into the queue,
    // and the old entry ends without its message or its read because a newer request for the sid
    // follows.
    for (int i = 0; i < 80; ++i) QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle();
    EXPECT_EQ(Parked(sid), 0);
    EXPECT_EQ(Queued(sid), 1);  // the parked request, queued
    EXPECT_EQ(Ups(false) + Ups(true), 0);
    EXPECT_EQ(Reads(), 0);
    // Moving to the queue does not send anything; it takes this pass of the worker to translate
    // the merged request.
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    ASSERT_EQ(sTranslations.size(), 1u);
    EXPECT_EQ(sTranslations[0].status, R"([{"key":"on_off","value":"on"},{"key":"other","value":"x"}])");
}

TEST_F(ThingCmdQueue, AParkedRequestIsNotLostWhenTheQueueIsFull) {
    const std::string sid = Function(0x0204, "light.rgb");
    In(sid, 0x0204, R"([{"key":"on_off","value":"on"}])");
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    In(sid, 0x0204, R"([{"key":"on_off","value":"off"}])");
    // Fills each remaining entry with a sid of its own, since a repeated sid would merge and take
    // no space. These sids have no device; queueing does not need one.
    for (int i = 0; QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum() > 0; ++i)
        In("F" + std::to_string(i), 0x0204, R"([{"key":"on_off","value":"on"}])");
    // A full table also returns 0, so the dropped request can be seen only by looking for its sid.
    EXPECT_EQ(In("lost", 0x0204, R"([{"key":"on_off","value":"on"}])"), 0);
    EXPECT_EQ(Queued("lost"), 0);
    // The rgb light ends at tick 15, within the limit of 20. The result is still -1 because the
    // freed entry is refilled in the same tick, before the sid can be seen missing.
    EXPECT_EQ(TicksUntilFree(sid, 20), -1);  // the parked request took the freed entry at once
    EXPECT_EQ(Parked(sid), 0);
    EXPECT_EQ(Queued(sid), 1);
}

TEST_F(ThingCmdQueue, RequestsThatDoNotFitAreRefusedWhole) {
    const std::string sid = Function(0x0201, "light.switch");
    std::string many = "[";
    // Builds 51 different keys, k0 to k50, so that none of them merge and the number of keys alone
    // exceeds what one entry takes.
    for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + R"({"key":"k)" + std::to_string(i) + R"(","value":"1"})";
    many += "]";
    // 32 characters plus the terminator would need 33 bytes, so the value is refused instead of
    // being cut short.
    const std::string longValue = R"([{"key":"on_off","value":")" + std::string(32, 'x') + R"("}])";
    for (const std::string &status : {many, longValue}) {
        // A request that is too large returns 0 and leaves no partial entry, whereas a null status
        // returns -1.
        EXPECT_EQ(In(sid, 0x0201, status.c_str()), 0);
        EXPECT_EQ(Queued(sid), 0);
    }
    JsonPtr zb(cJSON_CreateObject());
    EXPECT_EQ(QuvixDevice_ZCLCmdQueueIn(sid.c_str(), 0x0201, nullptr, zb.get()), -1);
    // An item without a text value keeps its key only; the worker still takes the entry.
    In(sid, 0x0201, R"([{"key":"on_off","value":1}])");
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        if (!e.IsUsed) continue;
        // The number 1 is not text, so the value stays empty, but the key still takes its place in
        // the entry.
        EXPECT_STREQ(e.SidAttributeToZbCmd[0].Key, "on_off");
        EXPECT_STREQ(e.SidAttributeToZbCmd[0].Value, "");
        EXPECT_STREQ(e.SidAttributeToZbCmd[0].Mac, "");
    }
}

// Whether another thread gets the mapping lock at once: a device's report, on the coordinator's reader, needs it.
bool OthersGetTheMappingLock() {
    // The attempt has to come from another thread, because the calling thread may hold the mutex
    // itself. get() waits for the result, and the lock is given back when the lambda ends.
    return std::async(std::launch::async, [] {
               std::unique_lock lock(operate_sid_list_mutex, std::try_to_lock);
               return lock.owns_lock();
           }).get();
}

// Both start at the opposite of what the test expects, so it also fails if the translation never
// runs.
struct PauseSeen {
    bool inPause = false, outside = true;
} sPauseSeen;

int TranslateWithAnswerPause(char *sid, uint16_t kind, cJSON *status, cJSON *zb, int resendflag) {
    RecordTranslation(sid, kind, status, zb, resendflag);
    // Tried before the pause exists, while the worker's pass still holds the mapping lock, so the
    // other thread must fail here.
    sPauseSeen.outside = OthersGetTheMappingLock();
    // The lock is let go for the life of this object, so the attempt below has to come before the
    // end of the scope.
    ZCLQueueMappingPause pause;
    sPauseSeen.inPause = OthersGetTheMappingLock();
    return 0;
}

TEST_F(ThingCmdQueue, TheWorkerLetsTheMappingLockGoOnlyWhileItWaitsForAnAnswer) {
    const std::string sid = Function(0x0202, "light.dimming");
    // Replaces the hook set by SetUp; TearDown removes whichever one is in place.
    QuvixDevice_ZCLCmdQueueSetTranslateForTest(TranslateWithAnswerPause);
    In(sid, 0x0202, R"([{"key":"on_off","value":"on"}])");
    QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    ASSERT_EQ(sTranslations.size(), 1u);
    EXPECT_TRUE(sPauseSeen.inPause);
    EXPECT_FALSE(sPauseSeen.outside);
    // Outside the worker's and the tick's passes the pause lets nothing go.
    std::lock_guard lock(operate_sid_list_mutex);
    {
        ZCLQueueMappingPause pause;
        EXPECT_FALSE(OthersGetTheMappingLock());
    }
}
}  // namespace
