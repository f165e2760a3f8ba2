/*
 * Downloads firmware and stored files for bus clients and asks the storage host about firmware
 * versions. A request is checked against a locked table of running downloads, then handed to a
 * worker thread that streams the answer into a part file and commits it only when it arrived
 * whole. Transfer callbacks move the job's IsEnDown state and publish results and progress. Those
 * publishing functions also free the table slot, so each final message ends the registration.
 */
#include "cloud/downloads.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_settings.h"
#include "cloud/https_client.h"
#include "coord/radio_settings.h"
#include "platform/transfer_limits.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kResultTopic[] = "DownloadFile_Respon";
constexpr char kProgressTopic[] = "DownloadFile_Progress";
constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kFirmwarePath[] = "/TervikQzkCloudApi/FirmwareMana/DownloadPlatformUploadFirmware";
// Limits the whole firmware transfer; a storage download does not set this limit.
constexpr long kDownloadTimeoutSeconds = 300;
constexpr size_t kMaxTarget = 129;

std::mutex sTableLock;
// A zeroed slot is free, so the table starts empty.
DownloadingFileInfo_t DownloadingFileInfo[kDownloadSlots];  // guarded by sTableLock

// One download, owned by its worker thread.
struct DownLoadInfo_t {
    std::string DistributeMark;
    std::string FilePath;       // the system path the client named
    PartFile *file = nullptr;   // the target, while the transfer runs
    unsigned char IsEnDown = 0; // 0 nothing yet, 1 a file comes, 2 not a file, 3 the transfer failed
    long status = 0;            // of the answer whose headers come now (a redirect's, then the file's)
    int64_t TotalSize = 0, DownloadSize = 0;
    int Percent = 0;
};

void CopyText(char *out, size_t size, const std::string &text) {
    std::snprintf(out, size, "%s", text.c_str());
}

// Walks the used slots: 1 for a mark clash, 2 for a path clash; else registers a non-empty mark.
int CheckAndRegister(const char *mark, const char *path) {
    const std::string m = mark ? mark : "", p = path ? path : "";
    std::lock_guard<std::mutex> lock(sTableLock);
    for (const DownloadingFileInfo_t &slot : DownloadingFileInfo) {
        if (!slot.IsAvailable) continue;
        // Marks are compared before paths within a slot, so repeating the same request is reported
        // as a mark clash.
        if (!m.empty() && m == slot.DistributeMark) return 1;
        if (p == slot.FilePath) return 2;
    }
    if (m.empty()) return 0;
    for (DownloadingFileInfo_t &slot : DownloadingFileInfo) {
        if (slot.IsAvailable) continue;
        slot.IsAvailable = 1;
        CopyText(slot.DistributeMark, sizeof slot.DistributeMark, m);
        slot.Url[0] = '\0';
        CopyText(slot.FilePath, sizeof slot.FilePath, p);
        return 0;
    }
    // No free slot: the caller still gets 0 and the download goes ahead unregistered.
    return 0;
}

// Sees each header line of every answer, redirects included, and decides whether the body is the
// wanted file.
void OnHeader(DownLoadInfo_t &job, std::string_view line) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    Myprintf("[(Zhttps_client)curlpost_HttpsRspHead]HttpsHeadBuffer=%s;\r\n", text.c_str());
    long status = 0;
    // "HTTP/1.1 302 Found" sets 302, and the following answer's "HTTP/1.1 200 OK" sets 200. Other
    // header lines do not match and leave the status alone.
    if (std::sscanf(text.c_str(), "HTTP/%*s %ld", &status) == 1) job.status = status;
    // Only a 200 answer carries the file: an error page may well be labelled as a file.
    if (job.status == 200 && text.find(kOctetStream) != std::string::npos && job.IsEnDown == 0) {
        // Leaving state 0 makes the start message go out once. Result 0 keeps the slot, since the
        // transfer is only beginning.
        job.IsEnDown = 1;
        curlpost_HttpsDownloadFileResult(0, 0, job.DistributeMark.c_str(), 0);
    }
}

// Only state 1 writes to the file. A body that arrives in state 0 had no file header, so result 2
// is published once and the data is dropped.
bool OnBody(DownLoadInfo_t &job, const char *data, size_t len) {
    if (job.IsEnDown == 1) {
        return job.file->Write(data, len);
    } else if (job.IsEnDown == 0) {
        curlpost_HttpsDownloadFileResult(0, 2, job.DistributeMark.c_str(), 0);
        job.IsEnDown = 2;
    }
    // Dropped data still counts as accepted, so the transfer runs on to its end.
    return true;
}

// Publishes at whole tens only, each step once: with 2000 bytes in total, 400 gives 20 and is
// sent, while 450 gives 22 and is not. A step is skipped when no call lands on it, and 0 is not
// sent because Percent starts there.
void OnProgress(DownLoadInfo_t &job, int64_t total, int64_t now) {
    if (total <= 0) return;
    const int percent = static_cast<int>(now * 100 / total);
    if (percent % 10 != 0 || percent == job.Percent || job.IsEnDown != 1) return;
    // The final message reuses these values, so it shows the last published step; with an unknown
    // total they stay 0.
    job.Percent = percent;
    job.TotalSize = total;
    job.DownloadSize = now;
    curlpost_HttpsDownloadProgressResult(job.DistributeMark.c_str(), 1, total, now, percent);
}

// Builds the POST request that names the file by its mark. The JSON goes into the caller's string,
// which lives until the transfer is over.
HttpsTransfer FirmwareTransfer(DownLoadInfo_t &job, std::string *body) {
    HttpsTransfer t;
    const std::string host = cloud_FirmwareHostSetting();
    if (host.empty()) cloud_NoteUnsetOnce("MESHHUBD_CLOUD_FIRMWARE_HOST");
    t.url = host.empty() ? std::string() : "https://" + host + kFirmwarePath;
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "DistributedMark", job.DistributeMark.c_str());
    cJSON_AddStringToObject(request.get(), "RequestVersion", RequestVersion.get().c_str());
    *body = bus_PrintJson(request.get(), true);
    t.headers = {"Content-Type:application/json;charset=UTF-8"};
    t.body = *body;
    t.totalTimeoutSeconds = kDownloadTimeoutSeconds;
    return t;
}

HttpsTransfer StorageTransfer(DownLoadInfo_t &job) {
    HttpsTransfer t;
    const std::string host = cloud_FileStorageSetting();
    if (host.empty()) cloud_NoteUnsetOnce("MESHHUBD_CLOUD_FILE_STORAGE");
    // The mark becomes part of the URL path, so it is escaped; in the firmware request it travels
    // as JSON instead.
    t.url = host.empty() ? std::string() : "https://" + host + "/fileStorage/download/" + https_Escape(job.DistributeMark);
    t.post = false;
    t.userAgent = "meshhubd/" MESHHUBD_VERSION_TEXT " (API client)";
    t.headers = {"Accept: */*", "Host: " + host, "Connection: keep-alive"};
    return t;
}

// The worker of one download: target checks, the transfer, the results and the final progress.
void RunDownload(const std::shared_ptr<DownLoadInfo_t> &shared, bool firmware) {
    DownLoadInfo_t &job = *shared;
    // The target is checked and opened before any network traffic, so a refused path costs no
    // request.
    std::optional<std::string> target = cloud_DownloadTarget(job.FilePath);
    std::optional<PartFile> file;
    if (target) file.emplace(*target, 0644);
    if (!file || !file->ok()) {
        MYPRINTF("download target %s refused or not creatable\n", job.FilePath.c_str());
        curlpost_HttpsDownloadFileResult(0, 1, job.DistributeMark.c_str(), 0);
        return;
    }
    // Borrowed pointer for OnBody; it is cleared again before the part file is committed or
    // dropped.
    job.file = &*file;
    std::string body;
    HttpsTransfer t = firmware ? FirmwareTransfer(job, &body) : StorageTransfer(job);
    t.maxBodyBytes = platform_DownloadMaxBytes();
    // The callbacks hold the job by reference. That works because they are used inside
    // https_Perform, while this function keeps the job alive.
    t.onHeader = [&job](std::string_view line) { OnHeader(job, line); };
    t.onBody = [&job](const char *d, size_t n) { return OnBody(job, d, n); };
    t.onProgress = [&job](int64_t total, int64_t now) { OnProgress(job, total, now); };
    const HttpsOutcome out = https_Perform(t);
    if (!firmware) {
        char line[160];
        std::snprintf(line, sizeof line, "[(Zhttps_client)curlpost_HttpsGet]res=%d;", out.code);
        bus_Debug(line + std::string("host=") + cloud_FileStorageSetting() + ";url=" + t.url);
    }
    // Code -1 is reported with error 127, the same pair StartDownload sends when no thread could
    // be started.
    if (out.code == -1) {
        curlpost_HttpsDownloadFileResult(0, 4, job.DistributeMark.c_str(), 127);
    } else if (!out.ok()) {
        job.IsEnDown = 3;
        if (out.code == CURLE_COULDNT_CONNECT) {
            // A failed connection has its own result 3, while other curl errors go out as 4 with
            // their code. An unresolved host gets no result message; only the final progress with
            // status 2 tells of it.
            curlpost_HttpsDownloadFileResult(0, 3, job.DistributeMark.c_str(), 0);
        } else if (out.code != CURLE_COULDNT_RESOLVE_HOST) {
            curlpost_HttpsDownloadFileResult(0, 4, job.DistributeMark.c_str(), out.code);
        }
    }
    job.file = nullptr;
    // Commit comes last in the condition, so a cut answer or a body that was not a file never
    // reaches the target. A failed commit falls through to the failure path.
    if (https_WholeAnswer(out) && job.IsEnDown == 1 && file->Commit()) {
        curlpost_HttpsDownloadProgressResult(job.DistributeMark.c_str(), 0, job.TotalSize, job.DownloadSize,
                                             job.Percent);
        return;
    }
    file.reset();
    curlpost_HttpsDownloadProgressResult(job.DistributeMark.c_str(), 2, job.TotalSize, job.DownloadSize, job.Percent);
}

// Checks the request, registers it and starts the worker. A missing field or an overlong target
// ends it without a reply.
void StartDownload(int clientFd, cJSON *Data, bool firmware) {
    std::optional<std::string> mark = bus_Text(Data, "DistributeMark", 128), path = bus_Text(Data, "DownloadPath", 64),
                               name = bus_Text(Data, "FileName", 79);
    if (!mark || !path || !name) return;
    // The joined path has a limit of its own, 129 characters including the slash.
    const std::string target = *path + "/" + *name;
    if (target.size() > kMaxTarget) return;
    int clash = 0;
    if (firmware) {
        clash = Curlpost_HttpsDownloadFileInfo(mark->c_str(), target.c_str());
    } else {
        bus_Debug("[(Zhttps_client)Curlpost_HttpsGetDownloadNormalFile]FilePath=" + target + ";");
        clash = Curlpost_HttpsGetDownloadFileInfo("", mark->c_str(), target.c_str());
    }
    if (clash != 0) {
        // Mark clash 1 becomes result 5 and path clash 2 becomes result 6. This answer goes to the
        // asking client, whereas the worker's messages use descriptor 0.
        curlpost_HttpsDownloadFileResult(clientFd, clash == 1 ? 5 : 6, mark->c_str(), 0);
        return;
    }
    // The thread's lambda shares ownership, so the job outlives this function.
    auto job = std::make_shared<DownLoadInfo_t>();
    job->DistributeMark = *mark;
    job->FilePath = target;
    const char *thread = firmware ? "curlpost_HttpsDownLoadFileThread" : "curlpost_HttpsGetDownLoadFileThread";
    const bool started = runtime_StartThread(thread, 0, [job, firmware, thread] {
        debug_WriteProcessThreadPid(thread, -1);
        RunDownload(job, firmware);
    });
    // The slot was registered above and no worker will free it; publishing result 4 does.
    if (!started) curlpost_HttpsDownloadFileResult(0, 4, mark->c_str(), 127);
}

// Posts the image id, plus the hardware version unless all versions are wanted. Absent fields are
// simply left out of the request.
void CheckVersion(cJSON *Data, bool all) {
    JsonPtr body(cJSON_CreateObject());
    if (std::optional<std::string> image = bus_Text(Data, "ImageId", 1023))
        cJSON_AddStringToObject(body.get(), "image_id", image->c_str());
    if (!all) {
        if (std::optional<std::string> hw = bus_Text(Data, "HWVersion", 1023))
            cJSON_AddStringToObject(body.get(), "hw_version", hw->c_str());
    }
    const std::string text = bus_PrintJson(body.get(), true);
    bus_Debug(text);
    const std::string host = cloud_FileStorageSetting();
    if (host.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_FILE_STORAGE");
        return;
    }
    const std::string url = "https://" + host + (all ? "/fileStorage/select/all" : "/fileStorage/select/version");
    bus_Debug(url);
    std::vector<char> answer(kHttpsAnswerSize, '\0');
    if (curlpost_HttpsPostJSON(url.c_str(), text.c_str(), answer.data()) < 0) return;
    JsonPtr reply(cJSON_Parse(answer.data()));
    // A failed post, unparsable text or anything but a JSON object is dropped without a message.
    if (!cJSON_IsObject(reply.get())) return;
    // The host's answer is passed on with the number added that tells the two queries apart: 6003
    // for all, 6002 for one.
    cJSON_AddNumberToObject(reply.get(), "Data_ID", all ? 6003 : 6002);
    bus_Debug(bus_PrintJson(reply.get(), true));
}
}  // namespace

// Shares its table with the storage variant below, so a firmware and a storage download clash on
// the same mark or path.
int Curlpost_HttpsDownloadFileInfo(const char *DistributeMark, const char *FilePath) {
    return CheckAndRegister(DistributeMark, FilePath);
}

int Curlpost_HttpsGetDownloadFileInfo(const char *, const char *DistributeMark, const char *FilePath) {
    return CheckAndRegister(DistributeMark, FilePath);
}

// Takes sTableLock itself, so it must not be called with that lock held. Returns -1 when no used
// slot has the mark, which includes an empty mark, as those are not registered.
int Curlpost_HttpsDownloadFileInfoClear(const char *DistributeMark) {
    const std::string m = DistributeMark ? DistributeMark : "";
    std::lock_guard<std::mutex> lock(sTableLock);
    for (DownloadingFileInfo_t &slot : DownloadingFileInfo) {
        if (slot.IsAvailable && m == slot.DistributeMark) {
            std::memset(&slot, 0, sizeof slot);
            return 0;
        }
    }
    return -1;
}

void curlpost_HttpsDownloadFileResult(int clintfd, int Result, const char *DistributeMark, int Error) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 6000);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", Result);
    cJSON_AddStringToObject(data, "DistributeMark", DistributeMark ? DistributeMark : "");
    cJSON_AddNumberToObject(data, "Error", Error);
    bus_PublishText(clintfd, bus_PrintJson(root.get(), false), kResultTopic, clintfd == 0 ? 1 : 0);
    // Result 0 means the transfer has begun, and 5 means the mark belongs to another running
    // download; clearing on 5 would free that download's slot. The other results end the
    // registration.
    if (Result != 0 && Result != 5) Curlpost_HttpsDownloadFileInfoClear(DistributeMark);
}

// Status 1 is a running step, 0 a stored file and 2 a failure.
int curlpost_HttpsDownloadProgressResult(const char *DistributeMark, int Status, int64_t TotalSize,
                                         int64_t DownLoadSize, int Percent) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 6001);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Status", Status);
    cJSON_AddStringToObject(data, "DistributeMark", DistributeMark ? DistributeMark : "");
    // JSON numbers are doubles here, exact for sizes up to 2^53 bytes.
    cJSON_AddNumberToObject(data, "TotalSize", static_cast<double>(TotalSize));
    cJSON_AddNumberToObject(data, "DownloadSize", static_cast<double>(DownLoadSize));
    cJSON_AddNumberToObject(data, "DownloadPercent", Percent);
    bus_PublishText(0, bus_PrintJson(root.get(), false), kProgressTopic, 1);
    // Only a running step keeps the slot, so the mark can be used again after the final message.
    if (Status != 1) Curlpost_HttpsDownloadFileInfoClear(DistributeMark);
    return 0;
}

void Curlpost_HttpsDownloadNormalFile(int clientFd, cJSON *Data) { StartDownload(clientFd, Data, true); }
void Curlpost_HttpsGetDownloadNormalFile(int clientFd, cJSON *Data) { StartDownload(clientFd, Data, false); }
void Curlpost_HttpsPostCheckFWVersion(int, cJSON *Data) { CheckVersion(Data, false); }
void Curlpost_HttpsPostCheckAllFWVersion(int, cJSON *Data) { CheckVersion(Data, true); }

// Ignores both arguments, turns the coordinator's sending on and publishes a fixed status 0.
void curlpost_OpenZBCoordSend(int, cJSON *) {
    Device_SetZBCoordUartTx(1);
    bus_PublishText(0, "{\"Data_ID\":6119,\"Data\":{\"Status\":0}}", "OpenZbMsComSend_Respon", 1);
}

void downloads_ClearForTest() {
    std::lock_guard<std::mutex> lock(sTableLock);
    std::memset(DownloadingFileInfo, 0, sizeof DownloadingFileInfo);
}
