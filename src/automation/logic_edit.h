// The editing commands of logic rules (2001, 2002, 2004 to 2009, 2011, 2013 to 2018), the removal of a device from
// every logic, the device back-links rebuilt at start, and a slave's deletion of one record. Handlers run on the
// dispatcher's thread: link changes go through the logic list's operations (no state hold), field changes under
// the logic state hold; every change is made durable and re-arms what it touches.
#pragma once
#include <cstdint>

struct cJSON;
struct Zigbee_InfoList;

void Loigc_ModifyLogicAttribute(int clientFd, cJSON *Data);
void Logic_GetLogicInfoById(int clientFd, cJSON *Data);
void Logic_GetLogicList(int clientFd, cJSON *Data);
void Logic_AddModifyCondition(int clientFd, cJSON *Data);
void Logic_DelCondition(int clientFd, cJSON *Data);
void Logic_AddModifyAction(int clientFd, cJSON *Data);
void Logic_DelAction(int clientFd, cJSON *Data);
void Logic_DelLogic(int clientFd, cJSON *Data);
void DelayTimeTrigger(int clientFd, cJSON *Data);
// Every gateway: the dispatcher relays 2013 to the slaves, which are given no client (0) and send no answer.
void Logic_SetSite(int clientFd, cJSON *Data);
void Logic_GetSite(int clientFd);
void Logic_GetAllLogicListInfo(int clientFd, cJSON *Data);
void LogicDelAccountsMember(int clientFd, cJSON *Data);
void LogicChangeAccountsMember(int clientFd, cJSON *Data);
void LogicClearAccountsMember(int clientFd, cJSON *Data);

// A slave removes one logic's record on the master's order ("LogicId").
void Logic_DelRecordOfDat(cJSON *Data);
// A device that leaves: its device-task actions and attribute and counter conditions leave every logic.
void Logic_RemoveDeviceFormAllLogic(const uint8_t *MacAddr);
// The rules' side of membership's events: a removed device leaves them.
struct devices_Event;
void Logic_OnMembershipEvent(const devices_Event &event);
// Start: the back-links of every logic's device-task actions.
void Logic_LogicInfoUpdateToEPDeviceList();
// The back-link removals (find the id, move the last entry into its place); nothing of the system calls them.
void Logic_LogicActionsDeleteToDeviceListLocalGW(Zigbee_InfoList *ZbDev, uint16_t LogicId);
void Logic_LogicActionsDeleteToDeviceListElseGW(Zigbee_InfoList *ZbDev, uint16_t LogicId);
