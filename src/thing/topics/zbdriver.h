// The bridge's start operation and its two threads.
// DESIGN: ZBDriver_Init runs at most once. The timer thread ticks every 10 ms (its wait ends at a stop) and runs
// the duties in order: the start duty once (about 10 s after the start, on a short thread of its own so that the
// tick never blocks), the link check, the queue's resends and time-outs, the idle reports of silent motion sensors,
// the deferred scene status and the virtual-group time-outs. The queue thread blocks on `sem` and runs one queue
// worker step per post. Both end at stop. Counts of ticks that stand for waits (10 s start, 50 s sensor silence,
// 6 s scene deferral, 5 s group time-out) follow MESHHUBD_TIME_SCALE.
// Locks: the start duty and the sensor reports take operate_sid_list_mutex; the group duty takes
// thing_LinkGroupLock(); the sensor table is read under sensor_DelayReportLock(), released before the report.
#pragma once
#include <atomic>
#include <cstdint>


struct cJSON;

extern std::atomic<int> ZBDriver_UdsClientTimerProcessThread_flag;  // 1 once the timer thread runs

// The bridge's one start: link, topic registry, timer thread, then the queue thread.
void ZBDriver_Init();
// The link part of the start: the topic registry (complete, and the link's hooks set, before the client thread can
// take a frame), then the client link. 0, or -1 when the client thread cannot start.
int uds_ZbInit();
bool ZBDriver_Started();
// One tick's duties, as the timer thread runs them.
void ZBDriver_TimerTick();
// Tests only: the tick counts set back (start countdown, link check) as after a fresh start.
void ZBDriver_ResetTicksForTest();
