// Backup of the data directory "/home/qdu/qzkDat" to the cloud and its restore (commands 6200 to 6211 of the
// gateway), for both cloud generations, with the coordinator's network state saved into the directory before and
// written back after. The archive "/home/qdu/qzkDat.tgz" is made and unpacked by the board's scripts, run without a
// shell and read only after they ended. One lock runs the backup and restore commands (and the automatic upload)
// one at a time, on the thread that delivered them.
#pragma once
#include <atomic>

struct cJSON;

extern std::atomic<int> AutoBackupOnOff;  // the automatic cloud backup switch; 1 at start, in memory only

void curlpost_ManualBackupGW(int clientFd, cJSON *Data);                  // 6200
void curlpost_HttpsGetGWBackupQzkDatFileList(int clientFd, cJSON *Data);  // 6202
void curlpost_HttpsDownloadBackupGW(int clientFd, cJSON *Data);           // 6203
void curlpost_AutoBackupGWQzkDatOnOff(int clientFd, cJSON *Data);         // 6205
void curlpost_ZBCoordRestore(int clientFd, cJSON *Data);                  // 6211

// The automatic backup's upload: makes the archive and sends it to the cloud of the stored kind; the cloud's answer
// (old cloud) lands in result (kHttpsAnswerSize bytes). 0, or -1 when the device file or the script failed.
int curlpost_AutoBackupQzkDatThreadHttpsUploadBackupQzkDat(char *result);

// The local archive of the daily backup: old archives removed, then the backup script, waited for.
bool backup_MakeLocalArchive();
// An old-cloud URL from a request: https, and its host one of the configured old-cloud hosts.
bool cloud_OldCloudUrlAllowed(const char *url);
// Tests only: forget the old cloud's last listing.
void backup_ClearForTest();
