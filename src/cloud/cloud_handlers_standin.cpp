/*
 * Answers cloud commands with kErrorNotAvailable instead of carrying them out, so a client that
 * sends one still gets a reply. The handlers share no state and ignore the request object. Each
 * first reports its own name through standin_Skipped and then replies to clientFd. Several names
 * and signatures here are also defined in backup_api.cpp, so one program can link only one of the
 * two.
 */
#include "cloud/cloud_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"

// No cloud link yet: the line names what would have gone (never the payload, which may carry the cloud token).
void MqttClient_PublishMessageTx(int, char *, int, char *Theme1, char *Theme2) {
    // Either topic part may be null and is then printed as empty text, since a null must not reach
    // "%s". There is no reply on this path: the first parameter is ignored.
    Myprintf("[(standin)MqttClient_PublishMessageTx]not built yet, skipped: %s%s\n", Theme1 ? Theme1 : "",
             Theme2 ? Theme2 : "");
}

void TemplateReplace_ReadJSONFile(int clientFd, cJSON *) {
    // __func__ gives the name of the enclosing handler, so this line can be the same in each of
    // them and still tells which command was skipped.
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
    // The handlers with a result return -1 besides the reply, so a direct caller in the program
    // also sees that nothing was done.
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
    // This one is also called during a login with clientFd 0, not only for a client's command.
    return -1;
}
int curlpost_HttpsVelmoraGatewayFolderFileList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
    return -1;
}
