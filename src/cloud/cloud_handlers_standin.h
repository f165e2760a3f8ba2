// Cloud request handlers that the command bus uses, until the cloud modules are built.
#pragma once

struct cJSON;

// Publishes plaintext under Theme1 + Theme2 to the cloud broker (QoS 2), encrypted with the session key when set.
void MqttClient_PublishMessageTx(int clinetfd, char *plaintext, int Playload_length, char *Theme1, char *Theme2);

void TemplateReplace_ReadJSONFile(int clientFd, cJSON *Data);
void TemplateReplace_ReadConfigurationFileList(int clientFd, cJSON *Data);
void TemplateReplace_ReadConfigurationFile(int clientFd, cJSON *Data);
void Curlpost_HttpsDownloadNormalFile(int clientFd, cJSON *Data);
void Curlpost_HttpsGetDownloadNormalFile(int clientFd, cJSON *Data);
void Curlpost_HttpsPostCheckFWVersion(int clientFd, cJSON *Data);
void Curlpost_HttpsPostCheckAllFWVersion(int clientFd, cJSON *Data);
void curlpost_OpenZBCoordSend(int clientFd, cJSON *Data);
void curlpost_ManualBackupGW(int clientFd, cJSON *Data);
void curlpost_HttpsGetGWBackupQzkDatFileList(int clientFd, cJSON *Data);
void curlpost_HttpsDownloadBackupGW(int clientFd, cJSON *Data);
void curlpost_AutoBackupGWQzkDatOnOff(int clientFd, cJSON *Data);
void curlpost_ZBCoordRestore(int clientFd, cJSON *Data);
int TemplateReplace_GetIniFileExecTimeRemaining(int clientFd, cJSON *Data);
int curlpost_HttpsVelmoraGatewayFolderAdd(int clientFd, cJSON *Data);
int curlpost_HttpsVelmoraGatewayFileAdd(int clientFd, cJSON *Data);
int curlpost_HttpsVelmoraGatewayFileDownOne(int clientFd, cJSON *Data);
int curlpost_HttpsVelmoraGatewayFolderList(int clientFd, cJSON *Data);
int curlpost_HttpsVelmoraGatewayFolderFileList(int clientFd, cJSON *Data);
