// Request handlers of device control and reports that the command table reaches, until their modules are built.
// Each records that it ran; one that addresses a device answers error 3, the others the stand-in error reply,
// except those whose request is never answered.
#pragma once
#include <cstdint>

struct cJSON;
struct epInfo_t;

void Device_ReplaceHandle(int clientFd, cJSON *Data);
void Device_ZCLGroupGetNewGroupId(int clientFd);
void Device_ZCLGroupGetGroupInfo(int clientFd);
void Device_ZCLGroupSetGroupName(int clientFd, unsigned short GroupId, cJSON *Data);
void Device_ZCLGroupGetGroupInfoNoMember(int clientFd);
void Device_ZCLGroupGetGroupMemberById(int clientFd, unsigned short GroupId);
void FileTransfer_UploadCreatFile(int clientFd, cJSON *Data);
void FileTransfer_GetDirFileList(int clientFd, cJSON *Data);
void FileTransfer_DownloadSetFile(int clientFd, cJSON *Data);
void FileTransfer_DownloadRequestPacket(int clientFd, cJSON *Data);
void FileTransfer_DeleteDirOrFile(int clientFd, cJSON *Data);
void FileTransfer_CreateDir(int clientFd, cJSON *Data);
void FileTransfer_GetFileInfo(int clientFd, cJSON *Data);
void doorlock_GetAlldoorlockUserInfo(int clientFd, cJSON *Data);
void doorlock_ModifydoorlockUserInfoByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_GetdoorlockUserInfoByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_GetdoorlockUserInfoByMACEP(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
void doorlock_DelAlldoorlockUserInfo(int clientFd, cJSON *Data);
void Device_ZCLGroupAddEqtoGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLGroupViewGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLGroupGetGroupMembership(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLGroupRemoveEqfromGroup(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLGroupRemoveAllGroups(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLGroupAddGroupIfIdentifying(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLGroupAddEqtoGroup2(int clientFd, cJSON *Data);
void Device_ZCLGroupRemoveGroupId(int clientFd, unsigned short GroupId);
void Device_ZCLGroupRemoveEqfromGroup2(int clientFd, cJSON *Data);
void Device_ZCLSceneAddSceneOnoff(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLSceneViewScene(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLSceneRemoveScene(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLSceneRemoveAllScenes(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLSceneStoreScene(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLScenesRecallSceneCommand(int clientFd, cJSON *Data);
void Device_ZCLSceneGetSceneMembership(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ZCLAlarmsResetAlarm(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Device_ZCLAlarmsResetallalarms(int clientFd, char *Macaddr, unsigned char Endpoint);
void Device_ZCLAlarmsGetAlarm(int clientFd, char *Macaddr, unsigned char Endpoint);
void Device_ZCLAlarmsResetalarmlog(int clientFd, char *Macaddr, unsigned char Endpoint);
void Ota_StartImageFile_ImageNotify(int clientFd, cJSON *Data);
void Ota_StopImageFile_ImageBlockResponseStatusAbort(int clientFd, char *Macaddr, unsigned char Endpoint);
void Ota_SetImageFile_FilenamePath(int clientFd, cJSON *Data);
void Ota_GetUpgradingDeviceOTAStatus(int clientFd);
void LockDoor(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockGetLogRecordCommand(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
void DoorLockRegisterUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockGetUserStatus(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockDelUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockDelAllUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void FileTransfer_PM25Add(int clientFd, cJSON *Data);
void FileTransfer_PM25Delete(int clientFd, cJSON *Data);
void FileTransfer_PM25Get(int clientFd, cJSON *Data);
void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
