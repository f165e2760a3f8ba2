/*
 * Sends the new cloud's folder and file requests in one pattern: copy the wanted request members
 * into a fresh body, build the URL from the current HttpsNewDomain, post it and parse the answer.
 * Folder answers also feed gateway_autobackup_folderId, and a listing that leaves it empty asks
 * for a new folder through the public add call. Upload and download check their file names against
 * fixed places before anything is transferred. While no domain is set nothing is sent, and the
 * calls give -1.
 */
#include "cloud/backup_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_settings.h"
#include "cloud/https_client.h"
#include "platform/file_roots.h"
#include "platform/paths.h"
#include "platform/transfer_limits.h"
#include "runtime/lifecycle.h"
#include "cloud/gw_identity.h"
#include "runtime/debuglog.h"

SharedText<64> gateway_autobackup_folderId;
std::atomic<int> g_DownloadFileResult{-1};

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kFolderListTopic[] = "GwBackup/CloudFolderList_Respon";
constexpr char kAutoClassify[] = "AUTOMATIC_USER_BACKUP";
constexpr char kArchiveDir[] = "/home/qdu/";
constexpr char kArchiveName[] = "qzkDat.tgz";
constexpr long kDownloadTimeoutSeconds = 300;
constexpr size_t kFieldMax = 63;  // what the request's path and id fields are cut to

// A body of the request's members that are present as text, in the order given.
JsonPtr TextBody(const cJSON *request, std::initializer_list<const char *> names) {
    // Members that are missing or not text are left out rather than sent empty, and whatever else
    // the request holds does not reach the cloud.
    JsonPtr body(cJSON_CreateObject());
    for (const char *name : names) {
        if (const char *text = bus_String(request, name)) cJSON_AddStringToObject(body.get(), name, text);
    }
    return body;
}

std::string ApiUrl(const char *path) {
    // Read on each call, so a domain taken from a later login answer counts from the next request
    // on. An empty result tells the caller that none is set.
    const std::string domain = HttpsNewDomain.get();
    if (domain.empty()) return {};
    return "https://" + domain + "/velmora/gateway/" + path;
}

// POSTs the body and parses the answer; the transport's result in *count.
JsonPtr PostJson(const char *path, const cJSON *body, int *count) {
    const std::string url = ApiUrl(path);
    *count = -1;
    if (url.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_HTTPS_HOST");
        return nullptr;
    }
    const std::string text = bus_PrintJson(body, true);
    bus_Debug(text, DebugGate::WhenOn);
    // Zero-filled, so a transfer that wrote nothing leaves an empty text. That parses to null, and
    // the caller is left with *count alone.
    std::vector<char> answer(kHttpsAnswerSize, '\0');
    *count = curlpost_HttpsPostJSON(url.c_str(), text.c_str(), answer.data());
    return JsonPtr(cJSON_Parse(answer.data()));
}

// Writes *id only when it returns true, so a caller's value survives a folder of another kind or
// one with a missing member.
bool IsAutoFolder(const cJSON *folder, std::string *id) {
    const cJSON *classify = cJSON_GetObjectItem(folder, "backupClassify");
    const cJSON *folderId = cJSON_GetObjectItem(folder, "folderId");
    if (!cJSON_IsString(classify) || !cJSON_IsString(folderId) || !classify->valuestring || !folderId->valuestring)
        return false;
    // Only the first 21 characters are compared, so a classify text that goes on after
    // "AUTOMATIC_USER_BACKUP" counts as the automatic folder too.
    if (std::strncmp(classify->valuestring, kAutoClassify, sizeof kAutoClassify - 1) != 0) return false;
    *id = folderId->valuestring;
    return true;
}

std::optional<std::string> ReadWhole(const std::string &path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    close(fd);
    // After the loop n is 0 at the end of the file and negative on a read error; the part read
    // before an error is dropped, so no truncated archive is uploaded.
    if (n < 0) return std::nullopt;
    return data;
}

// Where a cloud file may be written: a "*.tgz" directly in "/home/qdu/" or in the exchange root, and of the
// gateway's own files only the archive a restore unpacks.
std::optional<std::string> DownloadTarget(const std::string &path, const std::string &name) {
    // "a.tgz" passes; ".tgz" alone is too short, and "x/a.tgz" fails because the directory may
    // come only from the path field.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".tgz") != 0 || name.find('/') != std::string::npos)
        return std::nullopt;
    std::vector<std::string> dirs = {"/home/qdu", platform_ThingExchangeRoot()};
    // Trailing slashes are dropped before one is added back: "/home/qdu//" becomes "/home/qdu". A
    // lone "/" stays.
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::optional<std::string> target = cloud_TargetIn(dirs, dir + "/" + name, false);
    // The archive's own path goes through the same function as the target, so that both have the
    // same form when they are compared below.
    const std::optional<std::string> archive = cloud_TargetIn({"/home/qdu"}, std::string(kArchiveDir) + kArchiveName,
                                                              false);
    if (target && platform_IsOwnedPath(*target) && target != archive) return std::nullopt;
    return target;
}

void CreateAutoFolder() {
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "backupClassify", kAutoClassify);
    cJSON_AddStringToObject(request.get(), "backupDataType", "ZIGBEE");
    cJSON_AddStringToObject(request.get(), "folderName", "zb_autobackup");
    cJSON_AddStringToObject(request.get(), "gatewayId", gatewayId.get().c_str());
    // Goes through the public call, so the id in the answer is stored in one place only.
    curlpost_HttpsVelmoraGatewayFolderAdd(0, request.get());
}
}  // namespace

int curlpost_HttpsVelmoraGatewayFolderAdd(int, cJSON *Data) {
    if (Data == nullptr) return 1;
    JsonPtr body = TextBody(Data, {"backupClassify", "backupDataType", "folderName", "gatewayId"});
    int count = -1;
    JsonPtr answer = PostJson("folder/add", body.get(), &count);
    if (!answer) return count;
    bus_Debug(bus_PrintJson(answer.get(), true), DebugGate::WhenOn);
    const cJSON *code = cJSON_GetObjectItem(answer.get(), "code");
    const cJSON *data = cJSON_GetObjectItem(answer.get(), "data");
    std::string id;
    // The id is learned only from an answer with code 0 whose folder is of the automatic kind;
    // adding any other folder leaves the stored id alone.
    if (cJSON_IsNumber(code) && code->valueint == 0 && cJSON_IsObject(data) && IsAutoFolder(data, &id))
        gateway_autobackup_folderId.set(id);
    return count;
}

int curlpost_HttpsVelmoraGatewayFolderList(int, cJSON *Data) {
    if (Data == nullptr) return 1;
    JsonPtr body = TextBody(Data, {"gatewayId"});
    int count = -1;
    JsonPtr answer = PostJson("folder/findAll", body.get(), &count);
    // An answer that does not parse ends here, so an unreachable cloud does not lead to the
    // creation of a folder.
    if (!answer) return count;
    bus_PublishText(0, bus_PrintJson(answer.get(), true), kFolderListTopic, 1);
    const cJSON *code = cJSON_GetObjectItem(answer.get(), "code");
    const cJSON *data = cJSON_GetObjectItem(answer.get(), "data");
    if (cJSON_IsNumber(code) && code->valueint == 0 && cJSON_IsArray(data)) {
        if (cJSON_GetArraySize(data) == 0) {
            CreateAutoFolder();
        } else {
            const cJSON *folder = nullptr;
            cJSON_ArrayForEach(folder, data) {
                std::string id;
                // When several folders match, the last one listed wins.
                if (IsAutoFolder(folder, &id)) gateway_autobackup_folderId.set(id);
            }
        }
    }
    // Also reached after an error code or a list without an automatic folder. An id known from
    // before, or just stored by the creation above, prevents another request.
    if (gateway_autobackup_folderId.empty()) CreateAutoFolder();
    return count;
}

int curlpost_HttpsVelmoraGatewayFolderFileList(int, cJSON *Data) {
    if (Data == nullptr) return 1;
    JsonPtr body = TextBody(Data, {"folderId"});
    int count = -1;
    JsonPtr answer = PostJson("file/findAll", body.get(), &count);
    // Published under the same topic as the folder list, so a listener has to tell the two apart
    // by their content.
    if (answer) bus_PublishText(0, bus_PrintJson(answer.get(), true), kFolderListTopic, 1);
    return count;
}

int curlpost_HttpsVelmoraGatewayFileAdd(int, cJSON *Data) {
    if (Data == nullptr) return 1;
    const std::string gateway = bus_Text(Data, "gatewayId", kFieldMax).value_or(""),
                      folder = bus_Text(Data, "folderId", kFieldMax).value_or(""),
                      path = bus_Text(Data, "filePath", kFieldMax).value_or(""),
                      name = bus_Text(Data, "fileName", kFieldMax).value_or("");
    // An exact comparison after the cut to 63 characters: the path needs its closing slash, and a
    // missing field counts as empty and is refused.
    if (path != kArchiveDir || name != kArchiveName) {
        MYPRINTF("upload of %s%s refused: only the backup archive goes to the cloud\n", path.c_str(), name.c_str());
        return -1;
    }
    const std::string url = ApiUrl("file/add");
    if (url.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_HTTPS_HOST");
        return -1;
    }
    std::optional<std::string> data = ReadWhole(platform_Path(path + name));
    if (!data) return -1;
    std::vector<char> answer(kHttpsAnswerSize, '\0');
    const int rc = curlpost_PostmanPostParamsHeadersBodyBinaryFileAdd(url.c_str(), name.c_str(), data->data(),
                                                                      data->size(), gateway.c_str(), folder.c_str(),
                                                                      answer.data());
    bus_Debug(answer.data(), DebugGate::WhenOn);
    // Any other result of the transport, positive ones included, becomes -1.
    return rc == 0 ? 0 : -1;
}

int curlpost_HttpsVelmoraGatewayFileDownOne(int, cJSON *Data) {
    if (Data == nullptr) return 1;
    JsonPtr body = TextBody(Data, {"folderId", "fileId"});
    std::optional<std::string> target = DownloadTarget(bus_Text(Data, "filePath", kFieldMax).value_or(""),
                                                       bus_Text(Data, "fileName", kFieldMax).value_or(""));
    if (!target) {
        MYPRINTF("download target refused\n");
        return -1;
    }
    // Emptied before the transfer, so that an archive left from an earlier download cannot be
    // taken for the new one when a later step fails.
    int fd = open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0) return -1;
    close(fd);
    // The state is empty until a login has been answered, since each login clears it first; no
    // request goes out then, and the target stays empty.
    if (g_StateCode.empty()) {
        bus_Debug("{\"curlpost_HttpsVelmoraGatewayFileDownOne\":{\"g_StateCode\":\"\",\"Remark\":\"\"}}");
        return -1;
    }
    const std::string url = ApiUrl("file/downOne");
    if (url.empty()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_HTTPS_HOST");
        return -1;
    }
    PartFile file(*target, 0600);
    if (!file.ok()) return -1;
    const std::string text = bus_PrintJson(body.get(), true);
    HttpsTransfer t;
    t.url = url;
    t.headers = {"Content-Type:application/json"};
    t.body = text;
    t.totalTimeoutSeconds = kDownloadTimeoutSeconds;
    t.maxBodyBytes = platform_DownloadMaxBytes();
    // The lambda holds file by reference, so file must outlive the transfer. Its result tells the
    // transport whether the piece was written.
    t.onBody = [&file](const char *d, size_t n) { return file.Write(d, n); };
    const HttpsOutcome out = https_Perform(t);
    // Both tests are needed: an error reported as JSON can come with a good status and must not be
    // stored as an archive.
    const bool good = https_WholeAnswer(out) && out.contentType.find("application/octet-stream") != std::string::npos;
    runtime_Pause(std::chrono::seconds(1));
    // Commit is tried only for a good answer, and a failed commit counts as a failed download.
    if (good && file.Commit()) {
        g_DownloadFileResult = 0;
        return 0;
    }
    g_DownloadFileResult = -1;
    MYPRINTF("cloud file not downloaded (result %d, status %ld)\n", out.code, out.status);
    return -1;
}
