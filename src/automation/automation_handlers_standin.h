// Logic and alarm request handlers that the command table reaches, until their modules are built, and the
// families' error replies, which the dispatcher's master-only gates send. A stand-in handler records that it ran
// and answers with its family's error reply.
#pragma once

struct cJSON;

// {"Data_ID":2020,"Data":{"Error":1}} on "Logic/Error_Respon" to the client.
void Logic_SendError(int clientfd);
// {"Data_ID":4000,"Data":{"Error":<code>,"Remark":"IsNotDominantOrIsNotAdminLogin"}} on "Security/Error_Respon",
// to all clients.
void Security_SendErrorRespon(int clientfd, int Error);

void Logic_AddLogic(int clientFd, cJSON *Data);
void Loigc_ModifyLogicAttribute(int clientFd, cJSON *Data);
void Logic_GetLogicInfoById(int clientFd, cJSON *Data);
void Logic_GetLogicList(int clientFd, cJSON *Data);
void Logic_AddModifyCondition(int clientFd, cJSON *Data);
void Logic_DelCondition(int clientFd, cJSON *Data);
void Logic_AddModifyAction(int clientFd, cJSON *Data);
void Logic_DelAction(int clientFd, cJSON *Data);
void Logic_DelLogic(int clientFd, cJSON *Data);
void DelayTimeTrigger(int clientFd, cJSON *Data);
void Logic_TestActions(int clientFd, cJSON *Data);
void Logic_SetSite(int clientFd, cJSON *Data);
void Logic_GetSite(int clientFd);
void Logic_GetAllLogicListInfo(int clientFd, cJSON *Data);
void LogicDelAccountsMember(int clientFd, cJSON *Data);
void LogicChangeAccountsMember(int clientFd, cJSON *Data);
void LogicClearAccountsMember(int clientFd, cJSON *Data);
void Security_AdminLogin(int clientFd, cJSON *Data);
void Security_ZoneAddInputSecurityDevice(int clientFd, cJSON *Data);
void Security_ModeAddNewMode(int clientFd, cJSON *Data);
void Security_ZoneInMode(int clientFd, cJSON *Data);
void Security_ZoneOutMode(int clientFd, cJSON *Data);
void Security_ModeAddOutputAciton(int clientFd, cJSON *Data);
void Security_ModeDeleteOutputAction(int clientFd, cJSON *Data);
void Security_ModeGetModeList(int clientFd);
void Security_ModeGetModeInfoById(int clientFd, cJSON *Data);
void Security_ModeGetModeInUsing(int clientFd);
void Security_ModeDefendingMode(int clientFd, cJSON *Data);
void Security_ModeWithdrawMode(int clientFd, cJSON *Data);
void Security_ModeDeleteMode(int clientFd, cJSON *Data);
void Security_ZoneDeleteInputSecurityDevice(int clientFd, cJSON *Data);
void Security_ZoneGetZoneList(int clientFd);
void Security_ZoneGetInputDeviceList(int clientFd, cJSON *Data);
void Security_ZoneEntryExitGetDelayTime(int clientFd);
void Security_ZoneEntryExitSetDelayTime(int clientFd, cJSON *Data);
void Security_AdminModifyPassword(int clientFd, cJSON *Data);
void Security_UserPasswordGetList(int clientFd, cJSON *Data);
void Security_UserPasswordSet(int clientFd, cJSON *Data);
void Security_UserPasswordDelete(int clientFd, cJSON *Data);
void Security_ModeOutputActionTest(int clientFd, cJSON *Data);
void Security_ZoneInputDeviceSetByPass(int clientFd, cJSON *Data);
void Security_ZoneAddOutputAction(int clientFd, cJSON *Data);
void Security_ZoneDeleteOutputAction(int clientFd, cJSON *Data);
void Security_ZoneGetOutputAction(int clientFd, cJSON *Data);
void Security_AdminResetPassword(int clientFd, cJSON *Data);
void Security_ZonePushMessageIfDisable(int clientFd, cJSON *Data);
void Security_AdminLogout(int clientFd, cJSON *Data);
void Security_ZoneGetAllZoneListInfo(int clientFd, cJSON *Data);
void Security_UserPassWordAddTips(int clientFd, cJSON *Data);
void Security_ZonePushNumberAddRemarkNote(int clientFd, cJSON *Data);
