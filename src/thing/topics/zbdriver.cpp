#include "thing/topics/zbdriver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "thing/model/thing_state.h"
#include "thing/model/thing_ids.h"
#include "thing/services/device_oid_list.h"
#include "thing/services/property_up.h"
#include "thing/model/mapping_table.h"
#include "thing/services/rack_commands.h"
#include "thing/services/zcl_cmd_queue.h"
#include "thing/link/uds_link.h"
#include "thing/topics/topic_table.h"
#include "thing/services/virtual_groups.h"
#include "thing/services/scene_events.h"
#include "zcl/sensor_delay_report.h"
#include "store/ep_groups.h"

std::atomic<int> ZBDriver_UdsClientTimerProcessThread_flag{0};

namespace {
constexpr char kLogTag[] = "QuvixZBDriver";
constexpr auto kTick = std::chrono::milliseconds(10);
constexpr int kStartTicks = 1000;
constexpr int kSensorSilentTicks = 5000;
constexpr int kSceneDeferTicks = 600;
constexpr int kGroupTimeoutTicks = 500;
constexpr int32_t kZclStatusDuplicate = 0x8A;

std::atomic<bool> sInitDone{false};
int sPowerOn10s = -1;  // power_on_10s: timer thread only; -1 until the first tick

// A tick count that stands for a mandated wait, shortened like every such wait.
int Scaled(int ticks) { return std::max(1, static_cast<int>(std::lround(ticks * platform_TimeScale()))); }

void StartDuty() {
    if (GwType_GWZigbee.load() != 1) {
        std::lock_guard lock(operate_sid_list_mutex);
        if (g_MappingTableGwUpgradeJsonList == nullptr) {
            g_MappingTableGwUpgradeJsonList = cJSON_CreateObject();
            cJSON *objects = cJSON_AddArrayToObject(g_MappingTableGwUpgradeJsonList, "objects");
            QuvixDevice_MappingGwUpgradeJsonListAddNode(objects);
        }
        ZigbeeNode head;
        {
            ZigbeeListWalk walk;
            head = walk.head();
        }
        QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get());
    }
    std::lock_guard lock(operate_sid_list_mutex);
    QuvixDevice_XelbSetTimePassThroughData();
}

void CountDownStart(int ticks) {
    if (sPowerOn10s < 0) sPowerOn10s = Scaled(kStartTicks);
    if (sPowerOn10s == 0) return;
    sPowerOn10s = std::max(0, sPowerOn10s - ticks);
    if (sPowerOn10s != 0) return;
    // The rebuild and the racks' query send frames with pauses: they run beside the tick, not in it.
    if (!runtime_StartThread("ZBDriver_StartDuty", 0, StartDuty)) StartDuty();
}

struct IdleSensor {
    std::string mac;
    uint8_t ep;
    uint16_t cluster, attr;
};

void SensorDuty(int ticks) {
    const int silent = Scaled(kSensorSilentTicks);
    std::vector<IdleSensor> idle;
    {
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        for (SensorDelayReportSt &e : g_SensorDelayReportStVar) {
            if (e.IsUsed != 1 || e.TimeCheck < silent) continue;
            e.TimeCheck = 0;
            if (e.Alarm1Value == 0) continue;  // nothing to take back; the entry waits for the next notification
            idle.push_back({std::string(e.MacStr, strnlen(e.MacStr, 16)), e.Ep, e.ClusterId, e.AttrId});
            e = SensorDelayReportSt{};
        }
        for (SensorDelayReportSt &e : g_SensorDelayReportStVar)
            if (e.IsUsed == 1) e.TimeCheck += ticks;
    }
    for (IdleSensor &s : idle) {
        if (ZigbeeNode node = GetZigbeeDevByMacCharEpoint(s.mac.c_str(), s.ep)) {
            ZigbeeListEdit edit;
            node->IASStatus = 0;
        }
        std::lock_guard lock(operate_sid_list_mutex);
        QuvixDevice_ThingPropertyUpByZCLReport(s.mac.data(), s.ep, s.cluster, s.attr, 0, nullptr);
    }
}

void SceneStatusDuty(int ticks) {
    if (g_QuvixSceneCustomSceneStatusUpFlag.load() != 1) return;
    if ((g_QuvixTime2sCount += ticks) < Scaled(kSceneDeferTicks)) return;
    g_QuvixTime2sCount = 0;
    g_QuvixSceneCustomSceneStatusUpFlag = 0;
    JsonPtr status(cJSON_Parse(g_QuvixSceneCustomSceneStatusUpObjectsStr.get().c_str()));
    if (status) ZBDriver_CustomSceneStatusUp(status.get());
}

void GroupLine(const LinkGroupSt &g, const char *what) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s:TimeoutCheck=%d,GroupId=%u,RxGroupId=%u,Sid=%s,SidsSid=%s,SidsSidSpk=%s,SidsTotalNum=%d,"
                  "SidsNumSN=%d",
                  what, g.TimeoutCheck, g.GroupId, g.RxGroupId, g.Sid, g.SidsSid, g.SidsSidSpk, g.SidsTotalNum,
                  g.SidsNumSN);
    bus_Debug(line, DebugGate::Always, 0);
}

void GroupDuty(int ticks) {
    const int timeout = Scaled(kGroupTimeoutTicks);
    std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
    for (LinkGroupSt &g : g_LinkGroupSt) {
        if (g.IsUsed != 1) continue;
        const char *outcome = nullptr;
        if ((g.TimeoutCheck += ticks) >= timeout) {
            GroupLine(g, "timeout");
            g.ConfigState = -1;
            outcome = "timeout";
        } else if ((g.Status == 0 || g.Status == kZclStatusDuplicate) && g.RxGroupId == g.GroupId && g.RxGroupId != 0) {
            GroupLine(g, "success");
            g.ConfigState = 0;
            outcome = "success";
        }
        if (outcome == nullptr) continue;
        g.TimeoutCheck = 0;
        std::snprintf(g.ConfigStateMsg, sizeof g.ConfigStateMsg, "%s", outcome);
        QuvixDevice_DeviceGroupControlConfigureProgressUp(g.Sid, g.SidsSid);
        g = LinkGroupSt{};
    }
}

// Ticks until some duty is due: 1 while the queue works or a group is being configured, else the nearest of the
// start, the link check, a silent sensor and a deferred scene status (at most one link-check period).
int TicksToNextDuty() {
    int due = unix_TicksToNextCheck();
    if (sPowerOn10s != 0) due = std::min(due, sPowerOn10s < 0 ? 1 : sPowerOn10s);
    if (QuvixDevice_ZCLCmdQueueHasEntries()) return 1;
    {
        std::lock_guard<std::mutex> lock(thing_LinkGroupLock());
        for (const LinkGroupSt &g : g_LinkGroupSt)
            if (g.IsUsed == 1) return 1;
    }
    {
        const int silent = Scaled(kSensorSilentTicks);
        std::lock_guard<std::mutex> lock(sensor_DelayReportLock());
        for (const SensorDelayReportSt &e : g_SensorDelayReportStVar)
            if (e.IsUsed == 1) due = std::min(due, silent - e.TimeCheck);
    }
    if (g_QuvixSceneCustomSceneStatusUpFlag.load() == 1)
        due = std::min(due, Scaled(kSceneDeferTicks) - g_QuvixTime2sCount.load());
    return std::max(1, due);
}

// Waits up to ticks ticks, or until new queue work wakes the timer; false at a stop.
bool WaitTicks(int ticks) {
    const int wake = sem.timerWakeFd();
    pollfd fds[2] = {{runtime_StopFd(), POLLIN, 0}, {wake, POLLIN, 0}};
    const nfds_t count = wake >= 0 ? 2 : 1;
    if (poll(fds, count, static_cast<int>(ticks * kTick.count())) > 0 && count == 2 && fds[1].revents) {
        uint64_t n;
        (void)!read(wake, &n, sizeof n);
    }
    return !runtime_StopRequested();
}

// first: when the first of the ticks began, on the timer thread; without it each tick counts for every queue entry in
// flight.
void RunDuties(int ticks, std::optional<std::chrono::steady_clock::time_point> first = std::nullopt) {
    CountDownStart(ticks);
    for (int i = 0; i < ticks; ++i) unix_Reconnect();
    if (QuvixDevice_ZCLCmdQueueHasEntries())
        for (int i = 0; i < ticks; ++i) {
            if (first) QuvixDevice_ZCLCmdQueueTickFrom(*first + i * kTick);
            else QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle();
        }
    SensorDuty(ticks);
    SceneStatusDuty(ticks);
    GroupDuty(ticks);
}

// Idle, the thread wakes about once a second; the duties count the ticks that passed, so every count keeps its
// meaning in 10 ms ticks. A queue entry counts only the ticks that began once it was in flight: new work wakes the
// thread, and the ticks of its sleep before that are not the entry's.
void TimerThread() {
    debug_WriteProcessThreadPid("ZBDriver_UDSClientTimerProcessThread", -1);
    ZBDriver_UdsClientTimerProcessThread_flag = 1;
    auto last = std::chrono::steady_clock::now();
    while (WaitTicks(TicksToNextDuty())) {
        const auto now = std::chrono::steady_clock::now();
        const int ticks = static_cast<int>((now - last) / kTick);
        if (ticks <= 0) continue;
        const auto first = last;
        last += ticks * kTick;
        RunDuties(ticks, first);
    }
}

void QueueThread() {
    debug_WriteProcessThreadPid("ZBDriver_ZCLQueueProcessThread", -1);
    while (true) {
        Myprintf("ZBDriver_ZCLQueueProcessThread while(1)\n");
        if (!sem.wait()) return;
        QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
    }
}
}  // namespace

void ZBDriver_TimerTick() { RunDuties(1); }

int uds_ZbInit() {
    ZBDriver_VEZAdidInit();
    return unix_init();
}

void ZBDriver_Init() {
    if (sInitDone.exchange(true)) return;
    QuvixDevice_Init();
    sem.initTimerWake();
    uds_ZbInit();
    if (!runtime_StartThread("ZBDriver_UDSClientTimerProcessThread", 0, TimerThread))
        std::printf("create ZBDriver_UDSClientTimerProcessThread error\n");
    else
        std::printf("create ZBDriver_UDSClientTimerProcessThread success!\n");
    if (!sem.init()) {
        std::printf("sem_init failed \n");
        return;
    }
    if (!runtime_StartThread("ZBDriver_ZCLQueueProcessThread", 0, QueueThread))
        std::printf("ZBDriver_ZCLQueueProcessThread failed \n");
    else
        std::printf("create ZBDriver_ZCLQueueProcessThread success!\n");
}

bool ZBDriver_Started() { return sInitDone.load(); }

void ZBDriver_ResetTicksForTest() { sPowerOn10s = -1; }
