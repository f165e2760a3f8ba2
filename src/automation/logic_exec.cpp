// Design: OnLogicByRecordLocked takes a worker slot (sFreeSlots) and sets the logic's executing mark under the logic
// state lock, then starts a worker thread. Workers queue for the one execution turn on sTurnLock/sTurnReady (a
// timed wait, so a stop or run mode 4 is seen within a second). A worker copies the logic's action nodes under
// the state hold and runs them with no lock held: pauses, frame pacing and calls into scenes and the alarm engine
// happen outside every logic lock. Frame ids and Default Response marks are written under the state lock.
#include "automation/logic_exec.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/security_engine.h"
#include "automation/scene_run.h"
#include "automation/logic_json.h"
#include "automation/logic_keys.h"
#include "automation/logic_state.h"
#include "automation/logic_trigger.h"
#include "automation/time_logic.h"
#include "binding/passthrough.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/logic_list.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_ias.h"

namespace {
constexpr char kLogTag[] = "Zlogic";
// At most this many normal runs exist at once, counting the one that executes and those waiting
// for the turn; a further firing is dropped, not queued.
constexpr int kWorkerSlots = 3;
constexpr int kResendRounds = 8;
// RunQuery also uses the try number as an index into the action's Task array, so this must not
// grow past that array's length.
constexpr int kQueryTries = 3;
constexpr std::chrono::milliseconds kFramePause{80};
// Waited after each task sent to a device whose ZigbeeType is 2; other devices get kFramePause.
// Three tasks to such a device take 4.8 seconds instead of 0.24, and a normal run keeps the
// execution turn all that time.
constexpr std::chrono::milliseconds kEndDevicePause{1600};
constexpr std::chrono::milliseconds kShortRound{200};
constexpr std::chrono::milliseconds kLongRound{800};
constexpr std::chrono::milliseconds kQueryWait{1000};
constexpr std::chrono::milliseconds kTurnPoll{1000};
constexpr uint8_t kAddrMode = 2;

std::atomic<int> OnLogicByRecordThreadNum{kWorkerSlots};  // free worker slots
std::mutex sTurnLock;
std::condition_variable sTurnReady;
bool LogicIsexecutingThreadFlag = false;  // guarded by sTurnLock: one logic executes at a time
std::atomic<int> sActiveRuns{0};          // workers and test runs started and not yet ended

bool Ending() { return runtime_StopRequested() || g_GwRunMode.load() == 4; }

// Takes a slot without a lock. A failed exchange reloads the count into free, so the loop tests a
// fresh value and the counter cannot fall below zero: if two callers both see 1, one stores 0 and
// the other rereads 0 and returns false. Each success must be paired with one fetch_add(1).
bool TakeSlot() {
    int free = OnLogicByRecordThreadNum.load();
    while (free > 0)
        if (OnLogicByRecordThreadNum.compare_exchange_weak(free, free - 1)) return true;
    return false;
}

// Returns true only with the turn held, and the caller must then call GiveTurn. After false the
// turn still belongs to another run or was never taken, so GiveTurn must not be called.
bool TakeTurn() {
    std::unique_lock<std::mutex> lock(sTurnLock);
    while (LogicIsexecutingThreadFlag) {
        std::printf("OnLogicByRecordThread while(1)\n");
        if (Ending()) return false;
        // The flag is tested again after each wake, which covers spurious wakes and another worker
        // getting there first. The time limit matters because nothing in this code notifies
        // sTurnReady when a stop is requested.
        sTurnReady.wait_for(lock, kTurnPoll);
    }
    if (Ending()) return false;
    LogicIsexecutingThreadFlag = true;
    return true;
}

void GiveTurn() {
    {
        // The flag changes under the same lock the waiters test it with, so a worker between its
        // test and its wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(sTurnLock);
        LogicIsexecutingThreadFlag = false;
    }
    sTurnReady.notify_all();
}

struct ActionTarget {
    zcl_Target target;
    uint8_t zigbeeType = 0;
};

std::optional<ActionTarget> FindTarget(const uint8_t mac[8], uint8_t endpoint, bool alsoOther) {
    std::string text = bus_MacText(mac);
    auto t = zcl_FindTarget(text.c_str(), endpoint, alsoOther);
    if (!t) return std::nullopt;
    return ActionTarget{*t, t->record.ZigbeeType};
}

// Takes a frame id for the action's task and marks the action as waiting for that id's Default Response.
uint8_t TrackFrame(ActionsList &a, int task) {
    // The new id and the cleared mark are written under one lock, so a response to an older frame
    // cannot confirm this one. ZCLFrameId holds just the latest id: if task 0 gets 20 and task 1
    // gets 21, the action ends up confirmed by a response to 21. The state lock is a plain mutex,
    // so a caller must not already hold it.
    const uint8_t id = coord_TakeFrameId();
    std::lock_guard<std::mutex> lock(logic_StateLock());
    a.Task[task].ZCL_TX_FrameId = id;
    a.ZCLFrameId = id;
    a.ZCLDefaultRsp = 0;
    return id;
}

void SendThermostat(uint8_t id, epInfo_t &rec, const LogicTaskList &t) {
    uint8_t *nwk = rec.nwkAddr;
    const uint8_t ep = rec.endpoint;
    struct Write {
        uint16_t cluster, attr;
        uint8_t type;
    };
    static const Write kWrites[] = {{0x0201, 0x001C, 0x30}, {0x0201, 0x0012, 0x29}, {0x0201, 0x0011, 0x29},
                                    {0x0202, 0x0000, 0x30}, {0x0201, 0x1000, 0x29}};
    // Data1 from 0 to 2 goes out as the setpoint command's mode, with Data2 narrowed to a signed
    // byte as the amount. Values from 3 to 7 become attribute writes below.
    if (t.Data1 >= 0 && t.Data1 <= 2) {
        Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(id, 1, kAddrMode, nwk, ep,
                                                                        static_cast<uint8_t>(t.Data1),
                                                                        static_cast<int8_t>(t.Data2), &rec);
        return;
    }
    // The position in this list selects the row of kWrites, so both must keep the same order and
    // length. Data1 of 5 is found at index 2 and writes attribute 0x0011 of cluster 0x0201 with
    // type 0x29. The cast keeps the low 16 bits, so a Data2 of -500 travels as 0xFE0C.
    const int sub[] = {3, 4, 5, 6, 7};
    for (int i = 0; i < 5; ++i) {
        if (t.Data1 != sub[i]) continue;
        Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(id, 1, nwk, ep, kWrites[i].cluster, kWrites[i].attr,
                                                                    kWrites[i].type, static_cast<uint16_t>(t.Data2),
                                                                    kAddrMode, &rec);
    }
}

void SendCovering(uint8_t id, epInfo_t &rec, const LogicTaskList &t) {
    uint8_t *nwk = rec.nwkAddr;
    const uint8_t ep = rec.endpoint;
    // The task's own value doubles as the command id on the air, and the id decides the payload:
    // none for 0 to 2, a 16-bit value for 4 and 7, one percentage byte for 5 and 8.
    const uint8_t cmd = static_cast<uint8_t>(t.Data1);
    switch (t.Data1) {
    case 0:
    case 1:
    case 2:
        Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(id, 1, kAddrMode, nwk, ep, cmd, &rec);
        break;
    case 4:
    case 7:
        Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(id, 1, kAddrMode, nwk, ep, cmd,
                                                               static_cast<uint16_t>(t.Data2), &rec);
        break;
    case 5:
    case 8:
        Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(id, 1, kAddrMode, nwk, ep, cmd,
                                                                    static_cast<uint8_t>(t.Data2), &rec);
        break;
    default:
        break;
    }
}

// One task's command; a task of an unknown type sends nothing.
void SendTask(ActionsList &a, int i, ActionTarget &target) {
    // TrackFrame is called just in the branches that send. It clears the action's confirmation, so
    // calling it for a task that sends nothing would leave the action waiting for a response that
    // cannot come.
    const LogicTaskList t = a.Task[i];
    epInfo_t &rec = target.target.record;
    uint8_t *nwk = rec.nwkAddr;
    const uint8_t ep = rec.endpoint;
    switch (t.TaskType) {
    case 1:
        Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(TrackFrame(a, i), 1, nwk, ep, kAddrMode,
                                                           static_cast<uint8_t>(t.Data1), &rec);
        break;
    case 3: {
        uint8_t transition[2] = {0, 0};
        Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(TrackFrame(a, i), 1, nwk, ep, kAddrMode, 4,
                                                                   static_cast<uint8_t>(t.Data1), transition, &rec);
        break;
    }
    case 4:
        Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(
            TrackFrame(a, i), 1, nwk, ep, kAddrMode, static_cast<uint8_t>(t.Data1), static_cast<uint8_t>(t.Data2), 0,
            &rec);
        break;
    case 5:
        // The range is tested before TrackFrame runs and must match what SendThermostat handles.
        if (t.Data1 >= 0 && t.Data1 <= 7) SendThermostat(TrackFrame(a, i), rec, t);
        break;
    case 6:
        // Accepts 0, 1, 2, 4, 5, 7 and 8, the same values as the switch in SendCovering. A command
        // added there has to be admitted here too, or it is never reached.
        if ((t.Data1 >= 0 && t.Data1 <= 2) || (t.Data1 >= 4 && t.Data1 <= 8 && t.Data1 != 6))
            SendCovering(TrackFrame(a, i), rec, t);
        break;
    case 7:
        // The low four bits of Data1 move into the upper half of the byte: 3 gives 0x30 with a
        // duration of 240, while 0 gives 0x00 with a duration of 0.
        Device_ZCLR7XIASWDClientCommands_StartWarning_SPSend(TrackFrame(a, i), 1, nwk, ep, kAddrMode,
                                                             static_cast<uint8_t>((t.Data1 & 0x0F) << 4),
                                                             t.Data1 != 0 ? 240 : 0, 0, 0, &rec);
        break;
    case 8:
        Device_ZCLR7XColorcontrolClientCommands_MovetoColorTemperature_SPSend(
            TrackFrame(a, i), 1, nwk, ep, kAddrMode, static_cast<uint16_t>(t.Data1), 0, &rec);
        break;
    default:
        break;
    }
}

// False when the device is unknown (the action then ends without an event) or the daemon stops.
bool RunDeviceTasks(ActionsList &a) {
    // The device is looked up once and the same record serves all tasks of this pass. A resend
    // comes through here again and so looks it up afresh.
    auto target = FindTarget(a.MacAddr, a.Epoint, true);
    if (!target) return false;
    // The second bound keeps a TaskNum larger than the array from reading past Task.
    for (int i = 0; i < a.TaskNum && i < kLogicTasksMax; ++i) {
        SendTask(a, i, *target);
        if (!runtime_Pause(target->zigbeeType == 2 ? kEndDevicePause : kFramePause)) return false;
    }
    return true;
}

// Sends the query up to three times, a second apart, until recev_string is filled by the receiving
// side. The answer is compared with the expected text for the debug log only; the result does not
// change how the run goes on.
void RunQuery(ActionsList &a, ActionTarget &target) {
    epInfo_t &rec = target.target.record;
    for (int i = 0; i < kQueryTries; ++i) {
        const uint8_t id = coord_TakeFrameId();
        {
            std::lock_guard<std::mutex> lock(logic_StateLock());
            // Tested under the lock before each send, so an answer that came during the last wait
            // stops the repeats. The answer to the third send is picked up after the loop.
            if (a.recev_string[0] != '\0') break;
            a.Task[i].ZCL_TX_FrameId = id;
            a.ZCLFrameId = id;
            a.ZCLDefaultRsp = 0;
        }
        // The terminating zero is sent as well, so "ab" goes out as 3 bytes. The limit of strnlen
        // keeps the length within the buffer even if the text fills it without a terminator.
        const size_t len = strnlen(a.query_device_status_string, sizeof a.query_device_status_string - 1) + 1;
        MsSendPassthroughData(id, 1, rec.nwkAddr, rec.endpoint, kAddrMode,
                              reinterpret_cast<unsigned char *>(a.query_device_status_string),
                              static_cast<uint16_t>(len), &rec);
        if (!runtime_Pause(kQueryWait)) return;
    }
    std::lock_guard<std::mutex> lock(logic_StateLock());
    if (a.recev_string[0] != '\0') {
        const bool expected = std::strcmp(a.recev_string, a.expect_device_status_string) == 0;
        MYPRINTF("query answer %s the expected text\n", expected ? "matches" : "differs from");
    }
    // Emptied so that the next run of this query waits for a new answer; a text left here would
    // end its loop before anything is sent.
    a.recev_string[0] = '\0';
}

// Kinds 4 and 5: another logic's enable value or one of its conditions' validity, made durable.
void ChangeOtherLogic(const ActionsList &a) {
    // One hold covers the search, the change and the save, so the other logic cannot be altered in
    // between by code that takes the same hold.
    LogicStateHold hold;
    LogicNode other = logic_FindLocked(a.GSId);
    if (!other) return;
    if (a.type == kActEnableLogic) {
        // The value uses the same scale that Run and Consume read: 0 is off, 2 is switched off
        // after one run, and 3 skips the next firing and then becomes 1.
        other->IsEnable = a.EnLogic_Condition;
        logic_SaveLocked(*other);
        return;
    }
    auto c = LogicListGetConditionById2(other.get(), a.ConditionId);
    if (!c) return;
    c->IsValid = a.EnLogic_Condition;
    logic_SaveLocked(*other);
    // The old timer entry goes before the condition is armed with its new validity. In the reverse
    // order the delete, which goes by the same two ids, could take away the entry just made.
    timeLogic_DeleteConditionLocked(other->LogicId, c->ConditionId);
    timeLogic_ArmConditionLocked(other->LogicId, *c);
}

// Must be called under the state hold, since it walks the live list. The result shares the nodes
// rather than duplicating them: they outlive a removal from the logic, and response marks set
// later are visible through it.
std::vector<std::shared_ptr<ActionsList>> ActionsOf(const LogicRecord_t &l) {
    std::vector<std::shared_ptr<ActionsList>> out;
    for (std::shared_ptr<ActionsList> a = l.p_HeadAction; a && out.size() < l.ActionNum; a = a->next) out.push_back(a);
    return out;
}

// Compares the node and not just the id, so a logic deleted and created again under the same
// LogicId counts as gone for a run that began with the old one.
bool StillListed(const LogicNode &l) {
    LogicStateHold hold;
    return logic_FindLocked(l->LogicId) == l;
}

// Counts device actions alone, because the other kinds are not confirmed by a Default Response
// here. Takes the state lock itself, so it must be called without it.
int Unconfirmed(const std::vector<std::shared_ptr<ActionsList>> &actions) {
    std::lock_guard<std::mutex> lock(logic_StateLock());
    int n = 0;
    for (const auto &a : actions)
        if (a->type == kActDevice && a->ZCLDefaultRsp == 0) ++n;
    return n;
}

// Repeats unconfirmed device actions for at most 8 rounds after the first sending. The pause after
// a round gives responses time to arrive: 200 ms when one or two actions were missing, 800 ms for
// more. With none missing it returns without a pause.
void ResendRounds(const LogicNode &l, const std::vector<std::shared_ptr<ActionsList>> &actions) {
    for (int round = 1;; ++round) {
        const int missing = Unconfirmed(actions);
        bus_Debug("{\"OnLogicByRecordThreadnotZCLDefaultRspNum\":" + std::to_string(missing) + "}");
        if (missing == 0) return;
        for (const auto &a : actions) {
            if (Ending() || !StillListed(l)) return;
            bool again;
            {
                std::lock_guard<std::mutex> lock(logic_StateLock());
                // Read again for each action, since a response may have come while earlier actions
                // of this round were being sent. Actions with a nonzero Time are not repeated.
                again = a->type == kActDevice && a->ZCLDefaultRsp == 0 && a->Time == 0;
            }
            // The whole action runs again: all its tasks are sent with new frame ids, and its
            // execution event is reported once more.
            if (again) OnLogicAction(l.get(), a);
        }
        if (!runtime_Pause(missing <= 2 ? kShortRound : kLongRound)) return;
        if (round == kResendRounds) return;
        bus_Debug("{\"OnLogicByRecordThreadretransmissionCount\":" + std::to_string(round) + "}");
    }
}

// Steps after the actions: one-shot consumption and the logics that depend on this one.
void Consume(const LogicNode &l) {
    {
        LogicStateHold hold;
        // Either mark makes the logic one-shot: an IsEnable of 2, or a Repeat of 0 whatever
        // IsEnable holds. The save makes the switch-off survive a restart.
        if (l->IsEnable == 2 || l->Repeat == 0) {
            l->IsEnable = 0;
            logic_SaveLocked(*l);
        }
    }
    // Each search resumes behind the last match, so one pass reaches every dependent logic without
    // returning to the same one.
    for (LogicNode d = Logic_GetLogicByElseLogicId(logicList_Head(), l->LogicId); d;
         d = Logic_GetLogicByElseLogicId(d->next, l->LogicId))
        OnlogicByElseLogic(d, l->LogicId);
}

// The body of a normal run, called with the turn held and the state lock free. The enable value is
// read here and not when the run was requested, so a logic disabled while its worker waited does
// nothing.
void Run(const LogicNode &l) {
    std::vector<std::shared_ptr<ActionsList>> actions;
    {
        LogicStateHold hold;
        if (l->IsEnable == 0) return;
        if (l->IsEnable == 3) {
            l->IsEnable = 1;  // this firing is skipped
            logic_SaveLocked(*l);
            return;
        }
        actions = ActionsOf(*l);
    }
    if (actions.empty()) {
        Logic_SendLogicExecuteResult(l.get());
        return;
    }
    for (const auto &a : actions) {
        // A logic deleted meanwhile stops acting.
        if (Ending() || !StillListed(l)) return;
        OnLogicAction(l.get(), a);
    }
    // Gives the last frames time to be confirmed before the first count of missing responses.
    if (!runtime_Pause(kShortRound)) return;
    ResendRounds(l, actions);
    // A run cut short by a stop does not consume a one-shot logic, so it stays enabled.
    if (Ending()) return;
    Consume(l);
    Logic_SendLogicExecuteResult(l.get());
    LogicStateHold hold;
    for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
        if (c->Type != kCondPeriod) c->IsTure = 0;  // a period keeps its truth until it ends
}

void OnLogicByRecordThread(LogicNode l) {
    // When no turn was obtained, the steps below still have to run, or the logic would stay marked
    // as executing and its slot would be lost.
    if (TakeTurn()) {
        Run(l);
        GiveTurn();
    }
    {
        std::lock_guard<std::mutex> lock(logic_StateLock());
        l->ActionsListIsexecuting = 0;
    }
    OnLogicByRecordThreadNum.fetch_add(1);
    // Lowered last, so that whoever waits for zero active runs also finds the mark cleared and the
    // slot returned.
    sActiveRuns.fetch_sub(1);
}

// The test run works outside the normal path: it takes no slot or turn, ignores IsEnable and
// repeats nothing. Actions with a Time are handed to the timer instead of being run here. It does
// end in Consume, so testing a one-shot logic switches it off and informs its dependents.
void OnLogicByRecord2Thread(LogicNode l) {
    std::vector<std::shared_ptr<ActionsList>> actions;
    {
        LogicStateHold hold;
        actions = ActionsOf(*l);
    }
    for (const auto &a : actions) {
        if (Ending()) break;
        if (a->Time != 0) TimeLogic_AddTimerOnLogicAction(a);
        else OnLogicAction(l.get(), a);
    }
    if (!Ending()) Consume(l);
    sActiveRuns.fetch_sub(1);
}
}  // namespace

// The caller must hold the logic state hold, which makes the test and the setting of the mark one
// step. A firing of a logic that already waits or runs is ignored, before a slot is spent on it.
void OnLogicByRecordLocked(const LogicNode &LogicRecord) {
    if (!LogicRecord || LogicRecord->ActionsListIsexecuting == 1) return;
    if (!TakeSlot()) {
        MYPRINTF("logic %d not run: three runs wait or run\n", LogicRecord->LogicId);
        return;
    }
    LogicRecord->ActionsListIsexecuting = 1;
    sActiveRuns.fetch_add(1);
    // The lambda keeps its own shared reference, so the record stays alive for the thread even if
    // the logic is deleted from the list.
    LogicNode l = LogicRecord;
    // Without a thread nothing else would undo the three claims made above, so mark, slot and run
    // count are given back here.
    if (!runtime_StartThread("OnLogicByRecord", 0, [l] { OnLogicByRecordThread(l); })) {
        LogicRecord->ActionsListIsexecuting = 0;
        OnLogicByRecordThreadNum.fetch_add(1);
        sActiveRuns.fetch_sub(1);
    }
}

void OnLogicByRecord(const LogicNode &LogicRecord) {
    LogicStateHold hold;
    OnLogicByRecordLocked(LogicRecord);
}

// Runs one action on the calling thread and must be entered without the state lock, which several
// branches take themselves. LogicRecord may be null: the log line then has no name and no event is
// sent. The early returns, for an unknown device or a stop, also skip the event.
void OnLogicAction(const LogicRecord_t *LogicRecord, const std::shared_ptr<ActionsList> &Action) {
    if (!Action) return;
    ActionsList &a = *Action;
    std::string line = std::string("[(Zlogic)OnLogicAction]") + (LogicRecord ? LogicRecord->Name : "") + "\n";
    debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), nullptr, 0);
    if (g_IfControlCmdLogToFile.load() == 1) debuglog_EtcQzkdatZbCoordinatorDebugLog(line.c_str(), 0);
    switch (a.type) {
    case kActDevice:
        if (!RunDeviceTasks(a)) return;
        break;
    case kActScene:
        Scene_OnSceneNewByIdLogic(a.GSId);
        break;
    case kActDelay:
        // The wait happens inside the run, so in a normal run a delay of 30 seconds keeps all
        // other logics from executing for 30 seconds.
        if (!runtime_Pause(std::chrono::seconds(a.type7DelayTime))) return;
        break;
    case kActLogic:
        // This just starts the other logic's worker and does not wait for it. That worker gets the
        // turn after the present normal run ends; waiting for it here would block both. A logic
        // that names itself in a normal run is ignored, as its mark is already set.
        if (LogicNode other = LogicListGetRecordById(a.GSId)) OnLogicByRecord(other);
        break;
    case kActEnableLogic:
    case kActEnableCondition:
        ChangeOtherLogic(a);
        break;
    case kActArm:
        Security_ModeDefendingOrWithdrawModeIsLogicAction(&a);
        break;
    case kActPassData: {
        auto target = FindTarget(a.MacAddr, a.Epoint, true);
        if (!target) return;
        const uint8_t id = TrackFrame(a, 0);
        MsSendPassthroughData(id, 1, target->target.record.nwkAddr, target->target.record.endpoint, kAddrMode,
                              a.PassData, a.PassDataLen, &target->target.record);
        break;
    }
    case kActPassQuery: {
        auto target = FindTarget(a.MacAddr, a.Epoint, false);
        if (!target) return;
        RunQuery(a, *target);
        break;
    }
    default:
        break;
    }
    if (LogicRecord != nullptr) SendLogicExecute(LogicRecord, &a);
}

void OnLogicByRecord2(const LogicNode &LogicRecord) {
    if (!LogicRecord) return;
    sActiveRuns.fetch_add(1);
    LogicNode l = LogicRecord;
    // A thread that fails to start would never lower the count, so it is lowered here.
    if (!runtime_StartThread("OnLogicByRecord2", 0, [l] { OnLogicByRecord2Thread(l); })) sActiveRuns.fetch_sub(1);
}

void Logic_TestActions(int clientFd, cJSON *Data) {
    auto id = bus_Number(Data, "LogicId");
    // A request without a LogicId gets no answer at all.
    if (!id) return;
    LogicNode l = LogicListGetRecordById(static_cast<uint16_t>(*id));
    if (l) OnLogicByRecord2(l);
    char text[96];
    // Result is 0 when the logic was found and 1 when it is unknown. The answer goes out without
    // waiting for the actions, so it says nothing of their outcome.
    std::snprintf(text, sizeof text, "{\"Data_ID\":2012,\"Data\":{\"Result\":%d,\"LogicId\":%d}}", l ? 0 : 1, *id);
    bus_PublishText(clientFd, text, "Logic/TestActions_Respon", 0);
}

int Logic_ZCLDefaultRspMark(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId) {
    // Untracked frames carry id 0; an action that never sent anything holds 0 too.
    if (MacAddr == nullptr || FrameId == 0) return 0;
    int matched = 0;
    // Takes the state hold itself, so it must be called without it. The count returned may exceed
    // 1, as the search continues through every logic after a match.
    LogicStateHold hold;
    for (LogicNode l = logicList_Head(); l; l = l->next) {
        for (ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get()) {
            // Frame ids are one byte and come round again, so the id alone is not enough: endpoint
            // and address must agree as well.
            if (a->ZCLFrameId != FrameId || a->Epoint != Epoint || std::memcmp(a->MacAddr, MacAddr, 8) != 0) continue;
            a->ZCLDefaultRsp = 1;
            ++matched;
        }
    }
    return matched;
}

int logic_FreeWorkerSlotsForTest() { return OnLogicByRecordThreadNum.load(); }

// Time is counted in steps of 5 ms and not by a clock. With a timeout of 20 it waits four times,
// tests once more and then gives up; with 0 it tests once without waiting.
bool logic_WaitIdleForTest(int timeoutMs) {
    for (int waited = 0; sActiveRuns.load() != 0; waited += 5) {
        if (waited >= timeoutMs) return false;
        runtime_WaitFor(std::chrono::milliseconds(5));
    }
    return true;
}
