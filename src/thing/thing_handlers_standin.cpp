#include "thing/thing_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

int MqttServer_SidWriteCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
int MqttServer_SidReadCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
int MqttServer_SidConncetCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
int uds_UdsPassthroughDataUp(unsigned short, unsigned char *, unsigned short, unsigned char *) {
    return -1;
}  // no link
cJSON *QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(char *, char *) { return nullptr; }  // no link

int ConfigTable_ClearAndResetConfigTable(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int ConfigTable_get_table_dir(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int ConfigTable_RemoveFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int ConfigTable_GetTableAllFileName(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
void ZBDriver_CustomDriverEventUpStr(const char *, const char *) { standin_Skipped(__func__); }
void uds_UserIpcCustomDriverPassthroughSend(const char *, const char *, const char *) { standin_Skipped(__func__); }
