#include "zcl/zcl_handlers_standin.h"

#include "bus/envelope.h"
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
