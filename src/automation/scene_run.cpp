// Scene runs.
// A worker is a thread of the runtime (joined at stop) that takes its slot and its place in the queue of turns
// when it is asked for, under sTurnLock; it then waits for its turn (turns are served in request order), sends
// its members, and checks the acknowledgements in rounds. Every wait goes through the stop-aware waits of the
// runtime or the turn condition, which is also signalled when a slot is taken (a pause ends early then).
// Inline runs use neither slots nor turns; immediate runs delay members by one-shot timers of the timer service.
#include "automation/scene_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "binding/bind_feedback.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "platform/paths.h"
#include "runtime/ctimer.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"
#include "store/device_list.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"

using namespace std::chrono_literals;

namespace {
constexpr char kLogTag[] = "Zscene";
// The slots bound running and waiting workers together: a slot is taken at the request, so with
// one run sending and two queued, a fourth request is dropped.
constexpr uint8_t kWorkerSlots = 3;
constexpr auto kEndDevicePause = 1600ms;
// Used before the first count of acknowledgements and again after each resend, so answers to the
// last frames have time to arrive.
constexpr auto kCheckPause = 300ms;
// After the eighth resend the run ends without counting again, so a frame can go out nine times in
// all.
constexpr int kResendRounds = 8;
constexpr uint8_t kRunModeStopping = 4;
// Nesting goes no deeper than the nesting check's path holds: stale ids of deleted scenes can still form a loop.
constexpr int kNestDepthMax = 31;
constexpr char kExecutedSceneFile[] = "/home/qdu/qzkDat/ExecutedScene";

// Worker slots and turns. Turns are tickets served in order; a ticket whose worker never started is skipped.
std::mutex sTurnLock;
std::condition_variable sTurnCv;
uint8_t execute_scene_threadNum = kWorkerSlots;  // free slots; guarded by sTurnLock
// The turn itself is decided by sServing; this flag follows it and is read only by
// scene_TurnHeldForTest.
uint8_t ScenesIsexecutingThreadFlag = 0;         // 1 while a worker holds the turn; guarded by sTurnLock
uint32_t sNextTicket = 0;                        // guarded by sTurnLock
uint32_t sServing = 0;                           // guarded by sTurnLock
// Holds only tickets that are not being served yet; AdvanceServingLocked takes them out as it
// passes them.
std::set<uint32_t> sDroppedTickets;              // guarded by sTurnLock

std::mutex sRecordLock;  // OpenScenesId and the file

// The three ports are null until scene_SetPorts stores them, and the functions that use them do
// nothing while they are null.
std::atomic<void (*)(const char *, int)> sToSlaves{nullptr};
std::atomic<int (*)(const char *)> sRunHostScene{nullptr};
std::atomic<int (*)(cJSON *)> sAskHostScenes{nullptr};

// Members waiting for their delay in an immediate run, by timer handle.
struct DelayedMember {
    SceneMember member;
    // Nesting depth of the scene the member belongs to, kept so that the limit still holds when a
    // delayed member starts another scene.
    int depth;
};
std::mutex sDelayedLock;
std::map<CTimerHandle, DelayedMember> sDelayed;  // guarded by sDelayedLock

bool Stopping() { return runtime_StopRequested() || g_GwRunMode.load() == kRunModeStopping; }

// What a run needs of a member, copied under the scene list's guard; the node stays for its acknowledgement.
struct MemberCopy {
    SceneMember node;
    uint8_t Type = 0;
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint8_t TaskNum = 0;
    uint16_t DelayTime = 0;
    uint16_t ElseScenesId = 0;
    TaskList Task[kSceneTasksMax];
};

MemberCopy CopyOf(const SceneMember &m) {
    MemberCopy c;
    c.node = m;
    c.Type = m->Type;
    std::memcpy(c.MacAddr, m->MacAddr, 8);
    c.Epoint = m->Epoint;
    // Clamped to the size of Task, because the send loops run to TaskNum without checking the
    // array's bounds.
    c.TaskNum = std::min<uint8_t>(m->TaskNum, kSceneTasksMax);
    c.DelayTime = m->DelayTime;
    c.ElseScenesId = m->ElseScenesId;
    std::memcpy(c.Task, m->Task, sizeof c.Task);
    return c;
}

// The guard is held only while copying. A run can last many seconds, and members added, removed or
// edited after this point do not change what it sends.
std::vector<MemberCopy> CopyMembers(const SceneNode &s) {
    std::vector<MemberCopy> out;
    ListWalkHold hold(sceneList_Guard());
    for (SceneMember m = s->p_HeadMembers; m; m = m->next) out.push_back(CopyOf(m));
    return out;
}

std::string NameOf(const SceneNode &s) {
    ListWalkHold hold(sceneList_Guard());
    // The name may fill its whole field without a terminator, so its length is bounded by
    // kSceneNameMax.
    return std::string(s->Name, strnlen(s->Name, kSceneNameMax));
}

// The endpoint a device member names, with what its frames and pacing need; none when it is in no list.
// A member's endpoint: this gateway's first, the other gateways' only on the master.
std::optional<EndpointCopy> FindMember(const uint8_t mac[8], uint8_t endpoint) {
    return devList_FindEndpoint(mac, endpoint,
                                g_IfMasterGw.load() == 1 ? devList_Scope::OwnThenOther : devList_Scope::Own);
}

std::chrono::milliseconds TaskPause() { return std::chrono::milliseconds(GWREBOOT_GETDEVSTATUS_INTERNAL_TIME); }

void PublishDebugCount(const char *key, int n) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"%s\":%d}", key, n);
    bus_Debug(text);
}

// ---- worker slots and turns ----

void AdvanceServingLocked() {
    // Needs sTurnLock, and the caller must signal sTurnCv afterwards. Example: sServing is 4 and
    // tickets 5 and 6 were dropped; 5 is erased, then 6, and ticket 7 is served next.
    ++sServing;
    while (sDroppedTickets.erase(sServing) > 0) ++sServing;
}

// A ticket whose worker will never take its turn.
void DropTicketLocked(uint32_t ticket) {
    // A ticket already being served has to be passed at once, since no worker will come to advance
    // it; a later one is remembered until its number comes up.
    if (ticket == sServing)
        AdvanceServingLocked();
    else
        sDroppedTickets.insert(ticket);
}

// Waits for the ticket's turn and takes it; the free slots at that moment, or -1 at a stop.
int TakeTurn(uint32_t ticket) {
    std::unique_lock<std::mutex> lock(sTurnLock);
    while (sServing != ticket) {
        if (Stopping()) return -1;
        // The wait is cut into steps of 1 s so that a stop is noticed even when nobody signals the
        // condition.
        sTurnCv.wait_for(lock, 1s);
    }
    ScenesIsexecutingThreadFlag = 1;
    // This run's own slot and those of the workers queued behind it are already subtracted, so a
    // lower number seen later means a newer request.
    return execute_scene_threadNum;
}

// Ends a worker on each of its paths, including a thread that could not be started. With heldTurn
// false the ticket is dropped instead of advancing the turn, because another worker may hold it.
// Isexecuting is cleared last; until then a new request for the same scene is ignored.
void EndWorker(const SceneNode &s, bool heldTurn, uint32_t ticket) {
    {
        std::lock_guard<std::mutex> lock(sTurnLock);
        if (heldTurn) {
            ScenesIsexecutingThreadFlag = 0;
            AdvanceServingLocked();
        } else {
            DropTicketLocked(ticket);
        }
        ++execute_scene_threadNum;
    }
    sTurnCv.notify_all();
    scene_StoreByte(s->Isexecuting, 0);
}

// A worker's pause, in steps of at most 1 s: ends early once fewer slots are free than when the run took its turn.
// False at a stop.
bool WorkerPause(unsigned seconds, int remembered) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(sTurnLock);
    while (true) {
        // Example: the run took its turn with 2 slots free; a new request leaves 1, so this pause
        // ends, and later pauses of the run end at once while the count stays below 2. A run that
        // began with 0 free slots always pauses in full.
        if (execute_scene_threadNum < remembered) return true;
        if (Stopping()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        sTurnCv.wait_until(lock, std::min(deadline, now + 1s));
    }
}

// An inline run's pause lasts its whole length; false at a stop.
bool FullPause(unsigned seconds) { return runtime_WaitFor(std::chrono::seconds(seconds)); }

// ---- one run ----

enum class RunEnd { Done, Aborted, Stopped };

// What differs between a worker and an inline run: the keys of the two debug counts, the way
// pauses end, and the nesting depth.
struct RunStyle {
    const char *notAckedKey;
    const char *resendKey;
    int remembered;  // worker: free slots when the turn was taken; -1 inline
    int depth;
};

RunEnd RunScene(const SceneNode &s, const RunStyle &style);

// Sends a device member's tasks, or runs a nested scene inline. False at a stop.
bool SendMember(const MemberCopy &m, int depth) {
    // The nested scene is looked up by id at the moment of sending. An id that no longer exists is
    // skipped and the parent run goes on.
    if (m.Type == 1) {
        SceneNode nested = sceneListGetRecordByGSId(m.ElseScenesId);
        if (!nested) return true;
        if (depth >= kNestDepthMax) {
            MYPRINTF("scene 0x%04X nested deeper than %d scenes: not run\n", m.ElseScenesId, kNestDepthMax);
            return true;
        }
        // The nested run is complete in itself: its pauses last their full length, and its own
        // checks and resends finish before the parent sends its next member.
        RunStyle nest{"Scene_OnSceneNewThreadNestnotZCLDefaultRspNum", "Scene_OnSceneNewThreadNestretransmisonCount",
                      -1, depth + 1};
        // Only a stop is passed up; a nested run aborted by an unknown member kind does not end
        // its parent.
        return RunScene(nested, nest) != RunEnd::Stopped;
    }
    if (m.Type != 0) return true;
    std::optional<EndpointCopy> ep = FindMember(m.MacAddr, m.Epoint);
    if (!ep) return true;  // keeps the acknowledgement of the previous run
    // The pause follows each task, including the last one and tasks that send no frame. Devices
    // with ZigbeeType 2 get the longer fixed pause.
    const auto pause = ep->record.ZigbeeType == 2 ? kEndDevicePause : TaskPause();
    for (int i = 0; i < m.TaskNum; ++i) {
        if (Stopping()) return false;
        const uint8_t frameId = coord_TakeFrameId();
        if (Scene_TaskSendsFrame(m.Task[i], true)) {
            // Reset before the frame leaves, so an early answer is not lost.
            scene_StoreByte(m.node->ZCLFrameId, frameId);
            scene_StoreByte(m.node->ZCLDefaultRsp, 0);
            Scene_SendTask(m.Task[i], frameId, &ep->record);
        }
        if (!runtime_WaitFor(pause)) return false;
    }
    return true;
}

// Nested scenes and pauses are not counted. A device member that sent nothing keeps its earlier
// flag, so a zero left there counts as not acknowledged.
int CountNotAcked(const std::vector<MemberCopy> &members) {
    int n = 0;
    for (const MemberCopy &m : members)
        if (m.Type == 0 && scene_LoadByte(m.node->ZCLDefaultRsp) == 0) ++n;
    return n;
}

void FinishRun(const SceneNode &s, uint8_t isOpen) {
    const uint16_t id = s->ScenesId;
    {
        // Held for this one field only; NameOf takes the same guard again further down.
        ListEditHold hold(sceneList_Guard());
        s->OpenSceneCurTime = 0;
    }
    Bind_SeceneStatusControlLed(id, isOpen);
    Scene_SceneExecRecord(id, isOpen);
    SceneExecRespon(id, isOpen, NameOf(s).c_str());
    scene_StoreByte(s->IsSceneKeyPress, 0);
}

// Steps shared by the worker and the inline run: send, pause, check and resend, finish.
RunEnd RunScene(const SceneNode &s, const RunStyle &style) {
    std::vector<MemberCopy> members = CopyMembers(s);
    // Nothing is recorded or announced for an empty scene here; WorkerRun answers that case itself
    // before calling.
    if (members.empty()) return RunEnd::Done;
    for (const MemberCopy &m : members) {
        if (Stopping()) return RunEnd::Stopped;
        if (m.Type == 2) {
            const bool go = style.remembered >= 0 ? WorkerPause(m.DelayTime, style.remembered) : FullPause(m.DelayTime);
            if (!go) return RunEnd::Stopped;
        } else if (m.Type <= 1) {
            if (!SendMember(m, style.depth)) return RunEnd::Stopped;
        } else {
            // Members before this one have already been sent and stay so. FinishRun is skipped, so
            // IsOpen, the record and the clients see no change from this run.
            MYPRINTF("scene 0x%04X has a member of kind %d: run aborted\n", s->ScenesId, m.Type);
            scene_StoreByte(s->IsSceneKeyPress, 0);
            return RunEnd::Aborted;
        }
    }
    if (!runtime_WaitFor(kCheckPause)) return RunEnd::Stopped;
    uint8_t isOpen = scene_LoadByte(s->IsOpen);
    // Each round counts, resends what is missing and waits. If all members answer after the first
    // resend, round 1 counts the missing ones, round 2 counts zero and the scene becomes open. A
    // scene made only of pauses reaches zero in round 1.
    for (int round = 1;; ++round) {
        if (Stopping()) return RunEnd::Stopped;
        const int notAcked = CountNotAcked(members);
        PublishDebugCount(style.notAckedKey, notAcked);
        if (notAcked == 0) {
            isOpen = 1;
            scene_StoreByte(s->IsOpen, 1);
            break;
        }
        for (const MemberCopy &m : members) {
            // Only device members are sent again, with all their tasks and fresh frame ids; a
            // nested scene has done its own resends already.
            if (m.Type != 0 || scene_LoadByte(m.node->ZCLDefaultRsp) != 0) continue;
            if (!SendMember(m, style.depth)) return RunEnd::Stopped;
        }
        if (!runtime_WaitFor(kCheckPause)) return RunEnd::Stopped;
        if (round == kResendRounds) {
            // Acknowledgements are still missing, so this run leaves IsOpen as it was, and the
            // stored value is what gets recorded and announced.
            isOpen = scene_LoadByte(s->IsOpen);
            break;
        }
        PublishDebugCount(style.resendKey, round);
    }
    FinishRun(s, isOpen);
    return RunEnd::Done;
}

void LogRun(const SceneNode &s) {
    char text[160];
    // A long name is cut by the buffer size rather than overrunning it.
    std::snprintf(text, sizeof text, "[(%s)Scene_OnSceneNewThread]ScenesId=%d,Name=%s\n", kLogTag, s->ScenesId,
                  NameOf(s).c_str());
    debuglog_TmpZbGwDebugZbGwDebugLog(text, nullptr, 0);
    if (g_IfControlCmdLogToFile.load() == 1) debuglog_EtcQzkdatZbCoordinatorDebugLog(text, 0);
}

void WorkerRun(const SceneNode &s, uint32_t ticket) {
    // Logged before waiting for the turn, so the entry shows when the run was started and not when
    // it began to send.
    LogRun(s);
    const int remembered = TakeTurn(ticket);
    if (remembered < 0) {
        EndWorker(s, false, ticket);
        return;
    }
    // An empty scene still waits for its turn, gives turn and slot back, and then reports its
    // stored IsOpen so the requester gets an answer. No record is written.
    if (CopyMembers(s).empty()) {
        EndWorker(s, true, ticket);
        SceneExecRespon(s->ScenesId, scene_LoadByte(s->IsOpen), NameOf(s).c_str());
        return;
    }
    RunStyle worker{"Scene_OnSceneNewThreadnotZCLDefaultRspNum", "Scene_OnSceneNewThreadretransmisonCount",
                    remembered, 0};
    // The result is not needed: done, aborted or stopped, the turn and the slot must be given
    // back.
    RunScene(s, worker);
    EndWorker(s, true, ticket);
}

// ---- immediate run ----

void ImmediateRun(const SceneNode &s, int depth);

// Sends without tracking: no acknowledgement flag is touched and nothing is sent again.
void ImmediateMember(const MemberCopy &m, int depth) {
    if (m.Type == 1) {
        SceneNode nested = sceneListGetRecordByGSId(m.ElseScenesId);
        if (!nested) return;
        if (depth >= kNestDepthMax) {
            MYPRINTF("scene 0x%04X nested deeper than %d scenes: not run\n", m.ElseScenesId, kNestDepthMax);
            return;
        }
        ImmediateRun(nested, depth + 1);
        return;
    }
    if (m.Type != 0) return;
    std::optional<EndpointCopy> ep = FindMember(m.MacAddr, m.Epoint);
    if (!ep) return;
    for (int i = 0; i < m.TaskNum; ++i) {
        coord_TakeFrameId();  // the counter moves on, the frame itself goes untracked
        // With trackedRun false, a task of type 5 with Data1 7 is left out, although
        // Scene_SendTask would send it if called.
        if (Scene_TaskSendsFrame(m.Task[i], false)) Scene_SendTask(m.Task[i], 0, &ep->record);
        if (!runtime_WaitFor(TaskPause())) return;
    }
}

void DelayedMemberDue(CTimerHandle timer, void *) {
    DelayedMember due;
    {
        std::lock_guard<std::mutex> lock(sDelayedLock);
        auto it = sDelayed.find(timer);
        // No entry means the delayed run was dropped in the meantime, so nothing is sent.
        if (it == sDelayed.end()) return;
        due = std::move(it->second);
        sDelayed.erase(it);
    }
    MemberCopy m;
    {
        ListWalkHold hold(sceneList_Guard());
        // Copied again now, so tasks edited during the delay are sent in their new form. Whether
        // the member still belongs to its scene is not checked.
        m = CopyOf(due.member);
    }
    ImmediateMember(m, due.depth);
}

void DelayMember(const MemberCopy &m, int depth) {
    CTimerHandle t = Init_Timer(m.DelayTime, DelayedMemberDue, nullptr, TIMER_ONCE);
    // Without a timer the member is skipped; the rest of the scene goes on.
    if (t == 0) return;
    {
        std::lock_guard<std::mutex> lock(sDelayedLock);
        // The entry must be in the map before the timer starts, because the callback finds its
        // member only by the handle; a timer firing first would find nothing and the member would
        // be lost.
        sDelayed[t] = DelayedMember{m.node, depth};
    }
    start_Timer(t);
}

// Delayed members do not hold up those after them: with delays 0, 5 and 0, the first and third are
// sent now and the second when its timer fires.
void ImmediateRun(const SceneNode &s, int depth) {
    if (!s) return;
    for (const MemberCopy &m : CopyMembers(s)) {
        if (m.Type == 2) continue;  // a pause does nothing here
        if (m.DelayTime == 0)
            ImmediateMember(m, depth);
        else
            DelayMember(m, depth);
    }
    // The scene counts as open as soon as the loop ends, without acknowledgements, with delayed
    // members possibly still pending, and also when it has no members.
    scene_StoreByte(s->IsOpen, 1);
    FinishRun(s, 1);
}

// ---- the open-scene record ----

bool WriteExecRecordLocked(int *lines) {
    std::string text;
    *lines = 0;
    for (uint16_t id : OpenScenesId) {
        if (id == 0) continue;
        text += std::to_string(id) + "\n";
        ++*lines;
    }
    return runtime_ReplaceFile(platform_Path(kExecutedSceneFile), text);
}
}  // namespace

// ---- the task table ----

bool Scene_TaskSendsFrame(const TaskList &task, bool trackedRun) {
    // Must agree with the cases of Scene_SendTask: SendMember clears the acknowledgement on a yes
    // here, so a yes without a frame would leave the member waiting for an answer that cannot
    // come.
    switch (task.TaskType) {
    case 1:
    case 3:
    case 4: return true;
    case 5: return (task.Data1 >= 0 && task.Data1 <= 6) || (task.Data1 == 7 && trackedRun);
    // Accepts 0, 1, 2, 4, 5, 7 and 8, the same values SendCoveringTask handles.
    case 6: return (task.Data1 >= 0 && task.Data1 <= 2) || (task.Data1 >= 4 && task.Data1 <= 8 && task.Data1 != 6);
    default: return false;
    }
}

namespace {
constexpr uint8_t kMode = 2;

bool SendThermostatTask(const TaskList &task, uint8_t frameId, epInfo_t *ZbInfo) {
    struct Write {
        uint16_t cluster, attr;
        uint8_t type;
    };
    static const Write kWrites[] = {  // Data1 3 to 7
        {0x0201, 0x001C, 0x30}, {0x0201, 0x0012, 0x29}, {0x0201, 0x0011, 0x29}, {0x0202, 0x0000, 0x30},
        {0x0201, 0x1000, 0x29},
    };
    uint8_t *nwk = ZbInfo->nwkAddr;
    if (task.Data1 >= 0 && task.Data1 <= 2) {
        Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(
            frameId, 1, kMode, nwk, ZbInfo->endpoint, static_cast<uint8_t>(task.Data1),
            static_cast<int8_t>(task.Data2 & 0xFF), ZbInfo);
        return true;
    }
    // Keeps the table index below within 0 to 4. Data1 5, for example, picks entry 2: cluster
    // 0x0201, attribute 0x0011, type 0x29.
    if (task.Data1 < 3 || task.Data1 > 7) return false;
    const Write &w = kWrites[task.Data1 - 3];
    Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(frameId, 1, nwk, ZbInfo->endpoint, w.cluster, w.attr,
                                                               w.type, static_cast<uint16_t>(task.Data2 & 0xFFFF),
                                                               kMode, ZbInfo);
    return true;
}

// Data1 is itself the command id and also decides the payload: none for 0 to 2, 16 bits of Data2
// for 4 and 7, 8 bits for 5 and 8.
bool SendCoveringTask(const TaskList &task, uint8_t frameId, epInfo_t *ZbInfo) {
    uint8_t *nwk = ZbInfo->nwkAddr;
    const uint8_t command = static_cast<uint8_t>(task.Data1 & 0xFF);
    switch (task.Data1) {
    case 0:
    case 1:
    case 2:
        Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(frameId, 1, kMode, nwk, ZbInfo->endpoint, command,
                                                                    ZbInfo);
        return true;
    case 4:
    case 7:
        Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(frameId, 1, kMode, nwk, ZbInfo->endpoint, command,
                                                               static_cast<uint16_t>(task.Data2 & 0xFFFF), ZbInfo);
        return true;
    case 5:
    case 8:
        Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(frameId, 1, kMode, nwk, ZbInfo->endpoint, command,
                                                                    static_cast<uint8_t>(task.Data2 & 0xFF), ZbInfo);
        return true;
    default: return false;
    }
}
}  // namespace

// Returns whether the task matched a known form, not whether the device got the frame; delivery
// shows only through the acknowledgement.
bool Scene_SendTask(const TaskList &task, uint8_t frameId, epInfo_t *ZbInfo) {
    if (ZbInfo == nullptr) return false;
    uint8_t *nwk = ZbInfo->nwkAddr;
    const uint8_t ep = ZbInfo->endpoint;
    // Only the low byte is sent, so a Data1 of 256 goes out as 0.
    const uint8_t d1 = static_cast<uint8_t>(task.Data1 & 0xFF);
    const uint8_t d2 = static_cast<uint8_t>(task.Data2 & 0xFF);
    switch (task.TaskType) {
    case 1:
        Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(frameId, 1, nwk, ep, kMode, d1, ZbInfo);
        return true;
    case 3: {
        unsigned char trTime[2] = {0, 0};
        Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(frameId, 1, nwk, ep, kMode, 0x04, d1, trTime, ZbInfo);
        return true;
    }
    case 4:
        Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(frameId, 1, nwk, ep, kMode, d1, d2, 0, ZbInfo);
        return true;
    case 5: return SendThermostatTask(task, frameId, ZbInfo);
    case 6: return SendCoveringTask(task, frameId, ZbInfo);
    default: return false;
    }
}

// ---- entry points ----

void Scene_OnSceneNew(const SceneNode &Record) {
    // A scene that is already open is not run again by a worker; inline and immediate runs do not
    // make this check.
    if (!Record || scene_LoadByte(Record->IsOpen) == 1) return;
    uint32_t ticket;
    {
        std::lock_guard<std::mutex> lock(sTurnLock);
        if (execute_scene_threadNum == 0) return;
        // Tested after the free slot: the exchange sets the flag, and returning afterwards for
        // lack of a slot would leave the scene marked as executing for good.
        if (scene_ExchangeByte(Record->Isexecuting, 1) == 1) return;
        --execute_scene_threadNum;
        // Taken under the same lock as the slot, so ticket order is the order in which requests
        // were accepted.
        ticket = sNextTicket++;
    }
    sTurnCv.notify_all();  // a pausing worker lets the new request come sooner
    if (runtime_StartThread("Scene_OnSceneNewThread", 0, [Record, ticket] { WorkerRun(Record, ticket); })) return;
    MYPRINTF("scene 0x%04X: no worker thread\n", Record->ScenesId);
    // Undoes the request: the slot is returned, the ticket is skipped so that later workers are
    // not stuck behind it, and the scene may be asked for again.
    EndWorker(Record, false, ticket);
}

// Runs on the caller's thread and returns only when sending, pauses and resends are over, which
// can take long.
void Scene_OnSceneNewThreadNest(const SceneNode &Record) {
    if (!Record) return;
    RunStyle inl{"Scene_OnSceneNewThreadNestnotZCLDefaultRspNum", "Scene_OnSceneNewThreadNestretransmisonCount", -1, 0};
    RunScene(Record, inl);
    scene_StoreByte(Record->Isexecuting, 0);
}

void Scene_OnScenes3Unused(const SceneNode &Record) { ImmediateRun(Record, 0); }

void Scene_OnSceneNewById(unsigned short ScenesId) {
    SceneNode s = sceneListGetRecordByGSId(ScenesId);
    if (!s) return;
    // With an account id set the run is tracked and blocks the caller; without one it is immediate
    // and untracked.
    if (!AccountId.empty())
        Scene_OnSceneNewThreadNest(s);
    else
        Scene_OnScenes3Unused(s);
}

void Scene_OnSceneNewByIdLogic(unsigned short ScenesId) { Scene_OnSceneNewById(ScenesId); }

// Makes the same choice as Scene_OnSceneNewById, but the tracked run goes to a worker, so the
// caller does not wait and the request can be dropped when no slot is free.
void Scene_OnSceneNewByIdSecurity(unsigned short ScenesId) {
    SceneNode s = sceneListGetRecordByGSId(ScenesId);
    if (!s) return;
    if (!AccountId.empty())
        Scene_OnSceneNew(s);
    else
        Scene_OnScenes3Unused(s);
}

void Scene_OnSceneNewThread_OnSceneAction(const SceneMember &p_ScenesDev) {
    if (!p_ScenesDev) return;
    MemberCopy m;
    {
        ListWalkHold hold(sceneList_Guard());
        m = CopyOf(p_ScenesDev);
    }
    // Only sends: nobody counts acknowledgements or resends for this member, its DelayTime is
    // ignored and a pause member does nothing. A nested scene still gets its full run.
    SendMember(m, 0);
}

void scene_SetPorts(const ScenePorts &ports) {
    // Each port is swapped atomically but not the three as a group, so a caller may briefly see a
    // mix of old and new ones.
    sToSlaves.store(ports.toSlaves);
    sRunHostScene.store(ports.runHostScene);
    sAskHostScenes.store(ports.askHostScenes);
}

void scene_SendToSlaves(const std::string &text) {
    // The pointer is loaded once, so it cannot become null between the test and the call.
    if (auto send = sToSlaves.load()) send(text.c_str(), static_cast<int>(text.size()));
}

void scene_RunHostScene(const char *sceneSid) {
    if (auto run = sRunHostScene.load()) run(sceneSid);
}

void scene_AskHostScenes(cJSON *request) {
    if (auto ask = sAskHostScenes.load()) ask(request);
}

void SceneExecRespon(unsigned short ScenesId, unsigned char IsOpen, const char *ScenesName) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 812);
    // The Data object belongs to root and is released with it.
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "ScenesId", ScenesId);
    cJSON_AddNumberToObject(data, "IsOpen", IsOpen);
    cJSON_AddStringToObject(data, "ScenesName", ScenesName ? ScenesName : "");
    cJSON_AddStringToObject(data, "Remark", "SceneExec");
    std::string text = bus_PrintJson(root.get(), false);
    scene_SendToSlaves(text);
    bus_PublishText(0, text, "Scene/Exec_Respon", 1);
    bus_PublishDataCollect(text, "Scene/Exec_Respon");
}

void Scene_SceneExecRecord(unsigned short SceneId, unsigned char IsOn) {
    int lines = 0;
    {
        if (SceneId == 0) return;
        std::lock_guard<std::mutex> lock(sRecordLock);
        uint16_t *slot = nullptr;
        // When opening, the whole table is searched before a free slot is used. With slots 0 and 7
        // and SceneId 7, the first slot is noted as free, then the 7 is found and nothing changes,
        // so an id is not entered twice.
        for (uint16_t &s : OpenScenesId) {
            if (IsOn && s == SceneId) return;  // already recorded
            if (IsOn && s == 0 && slot == nullptr) slot = &s;
            if (!IsOn && s == SceneId && slot == nullptr) slot = &s;
        }
        // Either the table is full, or the scene to be closed was not recorded; the file is left
        // alone in both cases.
        if (slot == nullptr) return;
        *slot = IsOn ? SceneId : 0;
        if (!WriteExecRecordLocked(&lines)) return;
    }
    // One debug message per line written, sent after the lock is released so that publishing does
    // not hold up other records.
    for (int i = 0; i < lines; ++i) bus_Debug("Scene_SceneExecRecordToDB");
}

void Scene_SceneExecRecordToDB() {
    int lines = 0;
    {
        std::lock_guard<std::mutex> lock(sRecordLock);
        if (!WriteExecRecordLocked(&lines)) return;
    }
    for (int i = 0; i < lines; ++i) bus_Debug("Scene_SceneExecRecordToDB");
}

int Scene_SceneExecRecordFromDB() {
    std::ifstream in(platform_Path(kExecutedSceneFile));
    // The table keeps its contents when the file cannot be opened; likewise, slots beyond the
    // file's last line are not cleared.
    if (!in) return -1;
    std::lock_guard<std::mutex> lock(sRecordLock);
    std::string line;
    // Each line is cut to nine characters, which keeps the number within int for atoi; the cast
    // then keeps its low 16 bits. Text that is not a number gives 0, a free slot.
    for (size_t slot = 0; slot < std::size(OpenScenesId) && std::getline(in, line); ++slot)
        OpenScenesId[slot] = static_cast<uint16_t>(std::atoi(line.substr(0, 9).c_str()));
    return 0;
}

int Scene_ZCLDefaultRspMark(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId) {
    if (MacAddr == nullptr || FrameId == 0) return 0;  // a tracked frame never carries id 0
    int marked = 0;
    ListWalkHold hold(sceneList_Guard());
    // The same device can be a member of several scenes, so the search does not stop at the first
    // match; the frame id tells which member the answer is for, and the result may exceed 1.
    for (SceneNode s = sceneList_Head(); s; s = s->next) {
        for (ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
            if (m->Type != 0 || m->Epoint != Epoint || std::memcmp(m->MacAddr, MacAddr, 8) != 0) continue;
            if (scene_LoadByte(m->ZCLFrameId) != FrameId) continue;
            scene_StoreByte(m->ZCLDefaultRsp, 1);
            ++marked;
        }
    }
    return marked;
}

int scene_FreeSlotsForTest() {
    std::lock_guard<std::mutex> lock(sTurnLock);
    return execute_scene_threadNum;
}

bool scene_TurnHeldForTest() {
    std::lock_guard<std::mutex> lock(sTurnLock);
    return ScenesIsexecutingThreadFlag == 1;
}
