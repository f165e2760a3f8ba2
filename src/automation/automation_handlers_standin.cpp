#include "automation/automation_handlers_standin.h"

#include <cstdio>
#include <string>

#include "bus/fanout.h"
#include "runtime/standin.h"

void Logic_SendError(int clientfd) {
    bus_PublishText(clientfd, "{\"Data_ID\":2020,\"Data\":{\"Error\":1}}", "Logic/Error_Respon", 0);
}

void Security_SendErrorRespon(int, int Error) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":4000,\"Data\":{\"Error\":%d,\"Remark\":\"IsNotDominantOrIsNotAdminLogin\"}}", Error);
    bus_PublishText(0, text, "Security/Error_Respon", 1);
}

void Logic_AddLogic(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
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
void Logic_TestActions(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
void Logic_SetSite(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Logic_SendError(clientFd);
}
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
void Security_AdminLogin(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneAddInputSecurityDevice(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeAddNewMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneInMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneOutMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeAddOutputAciton(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeDeleteOutputAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeGetModeList(int clientFd) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeGetModeInfoById(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeGetModeInUsing(int clientFd) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeDefendingMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeWithdrawMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeDeleteMode(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneDeleteInputSecurityDevice(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneGetZoneList(int clientFd) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneGetInputDeviceList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneEntryExitGetDelayTime(int clientFd) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneEntryExitSetDelayTime(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_AdminModifyPassword(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_UserPasswordGetList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_UserPasswordSet(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_UserPasswordDelete(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ModeOutputActionTest(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneInputDeviceSetByPass(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneAddOutputAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneDeleteOutputAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneGetOutputAction(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_AdminResetPassword(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZonePushMessageIfDisable(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_AdminLogout(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZoneGetAllZoneListInfo(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_UserPassWordAddTips(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
void Security_ZonePushNumberAddRemarkNote(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    Security_SendErrorRespon(clientFd, 1);
}
