// The new cloud's backup API under "https://" + HttpsNewDomain + "/velmora/gateway/": folders and files of the
// gateway's backups. Each call blocks its thread for the transfer; the folder id below is a SharedText.
#pragma once
#include <atomic>

#include "runtime/shared_text.h"

struct cJSON;

// The id of the gateway's automatic-backup folder; empty until a listing or a creation names it.
extern SharedText<64> gateway_autobackup_folderId;

// 6206: creates a folder from the request's "backupClassify", "backupDataType", "folderName", "gatewayId". The
// transport's result (answer bytes or -1); 1 without a request object.
int curlpost_HttpsVelmoraGatewayFolderAdd(int clientFd, cJSON *Data);
// 6209: lists the folders of "gatewayId", publishes the answer and learns (or creates) the automatic-backup folder.
int curlpost_HttpsVelmoraGatewayFolderList(int clientFd, cJSON *Data);
// 6210: lists the files of "folderId" and publishes the answer.
int curlpost_HttpsVelmoraGatewayFolderFileList(int clientFd, cJSON *Data);
// 6207 and the backups: uploads "filePath" + "fileName" (only the backup archive "/home/qdu/qzkDat.tgz") into
// "folderId" of "gatewayId". 0 when the cloud took it, -1 otherwise, 1 without a request object.
int curlpost_HttpsVelmoraGatewayFileAdd(int clientFd, cJSON *Data);
// 6208 and the new cloud's restore: downloads "fileId" of "folderId" into "filePath" + "fileName" (a "*.tgz" under
// "/home/qdu/" or the exchange root). The target is made empty first; it gets the file only when the cloud sent one
// (a good HTTP status and an octet-stream body). 0, -1, or 1 without a request object.
int curlpost_HttpsVelmoraGatewayFileDownOne(int clientFd, cJSON *Data);

// Result of the last new-cloud download: 0 good, -1 bad (-1 at start).
extern std::atomic<int> g_DownloadFileResult;
