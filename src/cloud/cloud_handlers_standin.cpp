#include "cloud/cloud_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

void MqttClient_PublishMessageTx(int, char *, int, char *, char *) {}  // no cloud link yet

void TemplateReplace_ReadJSONFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void TemplateReplace_ReadConfigurationFileList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void TemplateReplace_ReadConfigurationFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Curlpost_HttpsDownloadNormalFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Curlpost_HttpsGetDownloadNormalFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Curlpost_HttpsPostCheckFWVersion(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Curlpost_HttpsPostCheckAllFWVersion(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_OpenZBCoordSend(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_ManualBackupGW(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_HttpsGetGWBackupQzkDatFileList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_HttpsDownloadBackupGW(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_AutoBackupGWQzkDatOnOff(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void curlpost_ZBCoordRestore(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
int TemplateReplace_GetIniFileExecTimeRemaining(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int curlpost_HttpsVelmoraGatewayFolderAdd(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int curlpost_HttpsVelmoraGatewayFileAdd(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int curlpost_HttpsVelmoraGatewayFileDownOne(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int curlpost_HttpsVelmoraGatewayFolderList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
int curlpost_HttpsVelmoraGatewayFolderFileList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
