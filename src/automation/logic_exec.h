// Running logic rules: a run asked for by a trigger or timer runs the logic's actions in order on a worker thread
// (three workers wait or run at a time, one executes), resends device tasks whose Default Response stays out,
// then consumes the one-shot states, evaluates the logics that depend on it and sends the execute events. A slot
// and the logic's executing mark are taken under the logic state lock before the thread starts. Workers hold no
// lock while they pause or send; they end at the daemon's stop or in run mode 4.
#pragma once
#include <cstdint>
#include <memory>

#include "store/logic_table.h"

struct cJSON;

// Asks for a run; ignored while one of that logic waits or runs, dropped when no worker slot is free.
void OnLogicByRecord(const LogicNode &LogicRecord);
// The same with the logic state lock held.
void OnLogicByRecordLocked(const LogicNode &LogicRecord);
// Runs one action (no lock held); without a logic record (a delayed test action) no event is sent.
void OnLogicAction(const LogicRecord_t *LogicRecord, const std::shared_ptr<ActionsList> &Action);
// The test run: every action once (those with a Time after it, by timer), no resends, no truth reset.
void OnLogicByRecord2(const LogicNode &LogicRecord);
// Command 2012.
void Logic_TestActions(int clientFd, cJSON *Data);
// Marks the Default Response of the actions that sent that frame id to that endpoint; how many matched.
int Logic_ZCLDefaultRspMark(const uint8_t *MacAddr, uint8_t Epoint, uint8_t FrameId);

// Tests: free worker slots, and a wait until no run waits or runs (false after the timeout).
int logic_FreeWorkerSlotsForTest();
bool logic_WaitIdleForTest(int timeoutMs);
