/*
 * Serves logic requests whose real work is left out: a handler first passes its own name to
 * standin_Skipped and then sends Logic_SendError to the client that asked. No rule, site or
 * account is read or changed on the way, and no state is shared between the handlers, so they may
 * run in any order.
 */
#include "automation/automation_handlers_standin.h"

#include <cstdio>
#include <string>

#include "automation/logic_json.h"
#include "bus/fanout.h"
#include "runtime/standin.h"

// The request body has no parameter name because it is never read. A null, empty or malformed body
// therefore gets the same reply as a complete one.
void Loigc_ModifyLogicAttribute(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_GetLogicInfoById(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_GetLogicList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_AddModifyCondition(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_DelCondition(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_AddModifyAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_DelAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_DelLogic(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void DelayTimeTrigger(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_SetSite(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
// Takes only the client's descriptor, so callers have no request body to pass.
void Logic_GetSite(int clientFd) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_GetAllLogicListInfo(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void LogicDelAccountsMember(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void LogicChangeAccountsMember(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void LogicClearAccountsMember(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
