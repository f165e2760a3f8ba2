// The JSON forms of logic rules: the full description (2000, 2002, 2015), the condition, action and account
// reports (2005, 2007, 2017), the execute events (2003, with their cloud copies), the timing-will-arrive event
// (2010), the cloud weather subscription and the logic error (2020). Builders read the logic under the caller's
// hold of the logic list (they take a walk of their own otherwise); no state of their own. Arm/disarm codes
// never appear in what they send.
#pragma once
#include <cstdint>
#include <string>

#include "store/logic_table.h"

struct cJSON;

// {"Data_ID":2020,"Data":{"Error":1}} on "Logic/Error_Respon" to the requester.
void Logic_SendError(int clientfd);

// The description object ("Data_ID" and "Data"); withResult adds "Result" 0, brief leaves kind-9 details out.
cJSON *logic_DescriptionJson(const LogicRecord_t &logic, int dataId, bool withResult, bool brief);
// The head of a description without conditions, actions and accounts (2001).
cJSON *logic_HeadJson(const LogicRecord_t &logic, int dataId);
// 2000 ("Logic/AddLogic_Respon", to all) or 2002 ("Logic/GetLogicInfo_Respon", to the requester, "Result" 0).
void SendLogicInfo(int clientfd, const LogicRecord_t *LogicRecord, int Data_ID);
// 2015 on "Logic/GetAllLogicListInfo_Respon" to the requester.
void SendLogicListInfo(int clientfd, const LogicRecord_t *LogicRecord);
// 2005 on "Logic/ChangeCondition_Respon", to all.
void SendConditionInfo(int clientfd, uint16_t LogicId, const ConditionsList *Condition);
// 2007 on "Logic/ChangeAction_Respon", to all.
void SendLogicAction(uint16_t LogicId, const ActionsList *Action);
// 2017 on "Logic/ChangeAccountsMember_Respon", to all.
void SendLogicAccountInfo(uint16_t LogicId, const AccountsList *Account);
// 2003 after one action of a run, and at the end of a run (with "Actiontype" 255); both also to the cloud as
// the rules say.
void SendLogicExecute(const LogicRecord_t *LogicRecord, const ActionsList *Action);
void Logic_SendLogicExecuteResult(const LogicRecord_t *LogicRecord);
// 2010 on "Logic/TimingWillArrive", to all.
void SendLogicTimingWillArriveInfo(uint16_t LogicId, const ConditionsList *Condition);
// Tells the cloud weather service to add (0) or drop (1) the logic's weather subscription.
void SendLogicInfoCloudWeather(int l_Delete, const LogicRecord_t *LogicRecord);

// Hex text to bytes, two characters per byte (upper or lower case); at most maxBytes; returns the count.
int string2hex(const char *text, uint8_t *out, int maxBytes);
// Copies len bytes reversed.
void reserve_buffer(const uint8_t *src, uint8_t *dest, int len);
