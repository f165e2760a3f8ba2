// Logic request handlers that the command table reaches, until their modules are built, and the
// families' error replies, which the dispatcher's master-only gates send. A stand-in handler records that it ran
// and answers with its family's error reply.
#pragma once

struct cJSON;

void Loigc_ModifyLogicAttribute(int clientFd, cJSON *Data);
void Logic_GetLogicInfoById(int clientFd, cJSON *Data);
void Logic_GetLogicList(int clientFd, cJSON *Data);
void Logic_AddModifyCondition(int clientFd, cJSON *Data);
void Logic_DelCondition(int clientFd, cJSON *Data);
void Logic_AddModifyAction(int clientFd, cJSON *Data);
void Logic_DelAction(int clientFd, cJSON *Data);
void Logic_DelLogic(int clientFd, cJSON *Data);
void DelayTimeTrigger(int clientFd, cJSON *Data);
void Logic_SetSite(int clientFd, cJSON *Data);
void Logic_GetSite(int clientFd);
void Logic_GetAllLogicListInfo(int clientFd, cJSON *Data);
void LogicDelAccountsMember(int clientFd, cJSON *Data);
void LogicChangeAccountsMember(int clientFd, cJSON *Data);
void LogicClearAccountsMember(int clientFd, cJSON *Data);
