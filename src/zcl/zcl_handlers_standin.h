// Request handlers of device control and reports that the command table reaches, until their modules are built.
// Each records that it ran; one that addresses a device answers error 3, the others the stand-in error reply,
// except those whose request is never answered.
#pragma once
#include <cstdint>

struct cJSON;
struct epInfo_t;

void Device_ReplaceHandle(int clientFd, cJSON *Data);
void doorlock_GetAlldoorlockUserInfo(int clientFd, cJSON *Data);
void doorlock_ModifydoorlockUserInfoByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_GetdoorlockUserInfoByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_GetdoorlockUserInfoByMACEP(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
void doorlock_DelAlldoorlockUserInfo(int clientFd, cJSON *Data);
void LockDoor(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockGetLogRecordCommand(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
void DoorLockRegisterUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockGetUserStatus(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockDelUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DoorLockDelAllUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int clientFd, char *Macaddr, unsigned char Endpoint,
    cJSON *Data);
