// Operations on the in-memory logic list: id allocation, look-ups of logics, conditions and actions, member
// additions and removals. All run under logicList_Guard() (logic_table.h); an operation that rewrites a logic
// does so (delete notice, then the new line) before it lets go of the guard. Look-ups hand out shared nodes.
#pragma once
#include <cstdint>

#include "store/logic_table.h"

uint16_t LogicListGetUnusedId();
// 65535 when no logic is given.
uint16_t LogicListGetUnusedConditionId(const LogicRecord_t *logic);

LogicNode LogicListGetRecordById(uint16_t id);
std::shared_ptr<ConditionsList> LogicListGetConditionById(uint16_t logicId, uint16_t conditionId);
std::shared_ptr<ConditionsList> LogicListGetConditionById2(const LogicRecord_t *logic, uint16_t conditionId);
// The n-th (from 1) attribute or counter condition of that device endpoint, cluster and attribute.
std::shared_ptr<ConditionsList> LogicListGetConditionByAttribute(const LogicRecord_t *logic, const uint8_t mac[8],
                                                                 uint8_t endpoint, uint16_t cluster,
                                                                 uint16_t attribute, int n);
// The n-th attribute or counter condition of that device, any endpoint.
std::shared_ptr<ConditionsList> LogicListGetConditionByMacEpoint(const LogicRecord_t *logic, const uint8_t mac[8],
                                                                 int n);
// The first logic from start on (start included) with such a condition; start none: none. Begin with
// logicList_Head().
LogicNode LogicListGetLogicByAttribute(const LogicNode &start, const uint8_t mac[8], uint8_t endpoint,
                                       uint16_t cluster, uint16_t attribute);
std::shared_ptr<ConditionsList> LogicListGetConditionByWeather(const LogicRecord_t *logic, int n);
LogicNode LogicListGetLogicByWeather(const LogicNode &start);
std::shared_ptr<ActionsList> LogicListGetLogicAction(const LogicRecord_t *logic, const uint8_t mac[8],
                                                     uint8_t endpoint);

void LogicListAddLogic(LogicNode logic);
// Inserts a copy at the head of the condition list; the copy, or none when no logic is given or it holds 64.
std::shared_ptr<ConditionsList> LogicListAddConditionMember(LogicRecord_t *logic, const ConditionsList *condition);
// Appends a copy; none when either is missing or the logic holds 64 actions.
LogicRecord_t *LogicListAddActionMember2(LogicRecord_t *logic, const ActionsList *action);
// Appends a copy unless an equal account is there; none when no logic is given or it holds 64 accounts.
LogicRecord_t *LogicListAddAccountMember(LogicRecord_t *logic, const AccountsList *account);

int LogicListDelActionMember(uint16_t logicId, const char *macText, uint8_t endpoint);
int LogicListDelActionMemberByMac(LogicRecord_t *logic, const uint8_t mac[8]);
int LogicListDelActionType7(uint16_t logicId, uint8_t kind, uint16_t delay);
int LogicListDelActionNumber_Group(uint16_t logicId, uint8_t kind, uint16_t id, uint16_t conditionId);
int LogicListDelAccountsMember(uint16_t logicId, const char *account);
// 1 done, 2 unknown logic.
int LogicListClearAccountsMember(uint16_t logicId);
// 1 removed, 0 not found, 255 no logic given.
int LogicListDelCondition(LogicRecord_t *logic, uint16_t conditionId);
int LogicListRemoveLogic(uint16_t id);
