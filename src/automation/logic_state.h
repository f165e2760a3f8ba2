// The run-time state of the logic rules: truths, validity, counts, debounce steps, frame ids and default-response
// marks, the executing marks, the time-point fields and every field that triggers, timers, runs and edits change.
// One lock guards it, always taken after the logic list's guard: LogicStateHold takes both, in that order.
// It is never held across a pause, a device look-up or a call into the alarm engine or the scene runs.
// Lock order: logic list guard, logic state lock, timer-record lock, timer service, record-engine lock.
#pragma once
#include <mutex>

#include "store/list_guard.h"
#include "store/logic_table.h"

std::mutex &logic_StateLock();

// Walks the logic list and changes logic state for its lifetime.
class LogicStateHold {
public:
    LogicStateHold() : mWalk(logicList_Guard()), mLock(logic_StateLock()) {}
    LogicStateHold(const LogicStateHold &) = delete;
    LogicStateHold &operator=(const LogicStateHold &) = delete;

private:
    ListWalkHold mWalk;
    std::lock_guard<std::mutex> mLock;
};

// State lock held. Makes the logic durable again (the new line appended, then the old one deleted) when it is still
// the logic of its id in the list; a logic whose line would not fit keeps its old line. False when nothing was
// written.
bool logic_SaveLocked(const LogicRecord_t &logic);
// State lock held. The listed logic of that id, or none.
LogicNode logic_FindLocked(uint16_t id);
