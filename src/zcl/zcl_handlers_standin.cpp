#include "zcl/zcl_handlers_standin.h"

#include "bus/command_dispatch.h"
#include "runtime/standin.h"

void Device_ReplaceHandle(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupGetNewGroupId(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupGetGroupInfo(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupSetGroupName(int clientFd, unsigned short, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupGetGroupInfoNoMember(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupGetGroupMemberById(int clientFd, unsigned short) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_UploadCreatFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_GetDirFileList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_DownloadSetFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_DownloadRequestPacket(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_DeleteDirOrFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_CreateDir(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void FileTransfer_GetFileInfo(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void doorlock_GetAlldoorlockUserInfo(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void doorlock_ModifydoorlockUserInfoByMACEPUserId(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void doorlock_GetdoorlockUserInfoByMACEPUserId(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void doorlock_GetdoorlockUserInfoByMACEP(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void doorlock_DelAlldoorlockUserInfo(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCL7XIdentifyClientCommands_Identify(int clientFd, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupAddEqtoGroup(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupViewGroup(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupGetGroupMembership(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupRemoveEqfromGroup(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupRemoveAllGroups(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupAddGroupIfIdentifying(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLGroupAddEqtoGroup2(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupRemoveGroupId(int clientFd, unsigned short) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLGroupRemoveEqfromGroup2(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLSceneAddSceneOnoff(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLSceneViewScene(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLSceneRemoveScene(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLSceneRemoveAllScenes(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLSceneStoreScene(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLScenesRecallSceneCommand(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZCLSceneGetSceneMembership(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XOnOffClientCommands_OnOffToggle(int clientFd, cJSON *, unsigned char, char *, unsigned short,
    unsigned char, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XLevelControlClientCommandsMovetoLevel(int clientFd, unsigned char, char *, unsigned short,
    unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLLevelMoveCommand(int clientFd, unsigned char, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLLevelStepCommand(int clientFd, unsigned char, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLLevelStopCommand(int clientFd, unsigned char, char *, unsigned short, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLAlarmsResetAlarm(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLAlarmsResetallalarms(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLAlarmsGetAlarm(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLAlarmsResetalarmlog(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Ota_StartImageFile_ImageNotify(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Ota_StopImageFile_ImageBlockResponseStatusAbort(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Ota_SetImageFile_FilenamePath(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Ota_GetUpgradingDeviceOTAStatus(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void LockDoor(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void DoorLockGetLogRecordCommand(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void DoorLockRegisterUser(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void DoorLockGetUserStatus(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void DoorLockDelUser(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void DoorLockDelAllUser(int clientFd, unsigned char, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage(int clientFd, unsigned char, char *,
    unsigned short, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower(int clientFd, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMovetoHue(int clientFd, unsigned char, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMoveHue(int clientFd, char *, unsigned short, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlStepHue(int clientFd, char *, unsigned short, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMovetoSaturation(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMoveSaturation(int clientFd, char *, unsigned short, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlStepSaturation(int clientFd, char *, unsigned short, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMovetoHueandSaturation(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMovetoColorXY(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMoveColorXY(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlStepColorXY(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature(int clientFd, unsigned char, char *, unsigned short,
    unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlMoveColorTemperature(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlEnhancedMovetoHue(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlEnhancedMoveHue(int clientFd, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlEnhancedStepHue(int clientFd, char *, unsigned short, unsigned char, unsigned char,
    cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlEnhancedMovetoHueandSaturation(int clientFd, unsigned char, char *, unsigned short,
    unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlColorLoopSet(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLColorControlStopMoveStep(int clientFd, char *, unsigned short, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XIASWDClientCommandsSend_StartWarning(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLR7XIASWDClientCommandsSend_Squawk(int clientFd, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ZCLQZKAudioClusterCmd_Common(int clientFd, unsigned char, char *, unsigned short, unsigned char,
    unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void FileTransfer_PM25Add(int, cJSON *) {
    standin_Skipped(__func__);
}
void FileTransfer_PM25Delete(int, cJSON *) {
    standin_Skipped(__func__);
}
void FileTransfer_PM25Get(int, cJSON *) {
    standin_Skipped(__func__);
}
void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
}
