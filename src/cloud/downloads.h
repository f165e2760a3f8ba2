// File and firmware downloads from the cloud (commands 6000 and 6001), the firmware version queries (6002, 6003)
// and the coordinator's serial transmission switch (6119). Each download runs in a worker thread of its own, joined
// at the daemon's stop, and writes "<target>.part", renamed over the target only when the whole file came: a 200
// answer labelled as a file, of at most MESHHUBD_DOWNLOAD_MAX_BYTES.
// The 32-slot table of running downloads has one lock; the OTA server and the coordinator updates ask it whether a
// file is still being written.
#pragma once
#include <cstdint>

struct cJSON;

constexpr int kDownloadSlots = 32;

struct DownloadingFileInfo_t {
    unsigned char IsAvailable;  // 1 while the slot is in use
    char DistributeMark[129];
    char Url[256];              // not used
    char FilePath[130];
};

// 1 when a download with that mark runs, 2 when one writes that file; else 0 (an empty mark registers nothing).
int Curlpost_HttpsDownloadFileInfo(const char *DistributeMark, const char *FilePath);
// Registers a non-empty mark; when all slots are in use the download runs unregistered.
int Curlpost_HttpsGetDownloadFileInfo(const char *Url, const char *DistributeMark, const char *FilePath);
// Frees the first slot with that mark: 0, or -1 when there is none.
int Curlpost_HttpsDownloadFileInfoClear(const char *DistributeMark);

// {"Data_ID":6000,"Data":{"Result","DistributeMark","Error"}} on "DownloadFile_Respon": to all clients (clintfd 0),
// or to the requester; results other than 0 and 5 free the mark's slot.
void curlpost_HttpsDownloadFileResult(int clintfd, int Result, const char *DistributeMark, int Error);
// {"Data_ID":6001,"Data":{"Status","DistributeMark","TotalSize","DownloadSize","DownloadPercent"}} on
// "DownloadFile_Progress" to all clients; a Status other than 1 frees the slot.
int curlpost_HttpsDownloadProgressResult(const char *DistributeMark, int Status, int64_t TotalSize,
                                         int64_t DownLoadSize, int Percent);

// Command handlers.
void Curlpost_HttpsDownloadNormalFile(int clientFd, cJSON *Data);     // 6000
void Curlpost_HttpsGetDownloadNormalFile(int clientFd, cJSON *Data);  // 6001
void Curlpost_HttpsPostCheckFWVersion(int clientFd, cJSON *Data);     // 6002
void Curlpost_HttpsPostCheckAllFWVersion(int clientFd, cJSON *Data);  // 6003
void curlpost_OpenZBCoordSend(int clientFd, cJSON *Data);             // 6119

// Tests only: empties the table.
void downloads_ClearForTest();
