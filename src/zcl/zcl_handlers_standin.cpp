#include "zcl/zcl_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

void Device_ReplaceHandle(int clientFd, cJSON *) {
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
void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int, char *, unsigned char, cJSON *) {
    standin_Skipped(__func__);
}
