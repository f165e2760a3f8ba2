/*
 * Makes, uploads, lists, downloads and unpacks the data directory's archive for two cloud kinds,
 * chosen by the login's version value: 0 is the old cloud, 1 the new one. A backup saves the
 * coordinator state, runs the board script and sends the archive; a restore fetches the archive,
 * unpacks it and then restores the coordinator. An old-cloud restore works from the file names
 * stored by an earlier listing request, so the listing must come first. One mutex is held
 * throughout each backup, listing or restore, pauses and transfers included, and outcomes are
 * published as status texts.
 */
#include "cloud/backup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <mbedtls/platform_util.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/backup_api.h"
#include "cloud/base64.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_ports.h"
#include "cloud/cloud_settings.h"
#include "cloud/https_client.h"
#include "coord/coord_backup.h"
#include "coord/frame.h"
#include "cloud/gw_identity.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/transfer_limits.h"
#include "runtime/gw_state.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/archive_entries.h"

// The daily backup starts out enabled; the value lives in memory and is changed by
// curlpost_AutoBackupGWQzkDatOnOff.
std::atomic<int> AutoBackupOnOff{1};

namespace {
constexpr char kLogTag[] = "Zhttps_client";
constexpr char kArchive[] = "/home/qdu/qzkDat.tgz";
constexpr char kPreviousArchive[] = "/home/qdu/qzkDat_Backup.tgz";
constexpr char kBackupScript[] = "/home/qdu/qzk/backup.sh";
constexpr char kRestoreScript[] = "/home/qdu/qzk/restore.sh";
constexpr char kScratch[] = "/tmp/blackup";
constexpr char kBackupLog[] = "/tmp/backup.txt";
constexpr char kDeviceFile[] = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";
constexpr size_t kPiece = 4095;  // a multiple of 3: the pieces' Base64 texts join into the whole text
constexpr long kTransferTimeoutSeconds = 300;

// Not recursive: the entry points lock it and the helpers expect it held, so an entry point that
// locks must not be called from another one.
std::mutex sBackupLock;              // one backup or restore at a time
std::vector<std::string> FileList;   // old cloud's last listing; guarded by sBackupLock

void Publish(const std::string &text, const char *topic) { bus_PublishText(0, text, topic, 1); }

void PublishStatus(int dataId, int status, const char *topic) {
    // The fixed text has 31 characters and each int takes at most 11, so 53 characters plus the
    // terminator fit.
    char text[80];
    std::snprintf(text, sizeof text, "{\"Data_ID\":%d,\"Data\":{\"Status\":%d}}", dataId, status);
    Publish(text, topic);
}

void RestoreProgress(int percent) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"Data_ID\":6203,\"Data\":{\"Status\":0,\"RestoreDataPercent\":%d}}", percent);
    Publish(text, "RestoreDataFileProgress_Respon");
}

// The coordinator's network state into "coord_info.json"; false when the coordinator did not deliver it.
bool SaveCoordinatorState() {
    recovery_zbcoord_nwkinfo_st info{};
    const bool got = recovery_coord_interface.get_info(&info, coord_TakeFrameId()) == 0;
    if (got) recovery_coord_interface.backup(&info);
    // Wiped on both outcomes, since a failed fetch may have filled part of it.
    mbedtls_platform_zeroize(&info, sizeof info);
    return got;
}

// Anything but -1 from the recovery counts as success.
bool RestoreCoordinatorState() { return recovery_coord_interface.recovery(coord_TakeFrameId()) != -1; }

// A board script, waited for; false when it could not run or reported a failure.
bool RunScript(const char *script) { return platform_RunBoardCommand({script}) == 0; }

// The restore script unpacks the archive over the data directory: an archive with an entry outside it, or one that
// would unpack to more than the bound, is removed unrun and the directory stays as it is.
bool RestoreArchive() {
    const std::string archive = platform_Path(kArchive);
    // The check must come before the script, because the script writes into the data directory as
    // it unpacks.
    if (!runtime_ArchiveEntriesSafe(archive)) {
        MYPRINTF("backup archive refused: an entry outside the data directory or over the unpack bound\n");
        unlink(archive.c_str());
        return false;
    }
    return RunScript(kRestoreScript);
}

// Looks at the top level of "/home/qdu" without descending, and takes every "*.tgz" there, the
// set-aside previous archive included.
void RemoveArchives() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(platform_Path("/home/qdu"), ec)) {
        // is_regular_file follows links, so the separate symlink test is what keeps a link to an
        // archive from being removed.
        if (e.path().extension() == ".tgz" && e.is_regular_file() && !e.is_symlink())
            std::filesystem::remove(e.path(), ec);
    }
}

void AppendBackupDate() {
    std::FILE *f = std::fopen(platform_Path(kBackupLog).c_str(), "a");
    if (!f) return;
    const time_t now = platform_Time();
    struct tm t = platform_LocalTime(now);
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Z %Y\n", &t);
    std::fputs(date, f);
    std::fclose(f);
}

// The archive's Base64 text, made through the owner-only scratch file as the board tools expect it.
std::optional<std::string> ArchiveBase64() {
    const int in = open(platform_Path(kArchive).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return std::nullopt;
    const std::string scratch = platform_Path(kScratch);
    const int out = open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return std::nullopt;
    }
    // The mode given to open applies just when the file is created; this narrows the rights of one
    // that already existed.
    fchmod(out, 0600);
    std::vector<char> piece(kPiece);
    std::string text;
    bool ok = true;
    for (;;) {
        // read may return less than asked, so the piece is filled in a loop. A short piece in the
        // middle would put Base64 padding inside the text and break the joining.
        size_t got = 0;
        ssize_t n = 0;
        while (got < kPiece && (n = read(in, piece.data() + got, kPiece - got)) > 0) got += static_cast<size_t>(n);
        // What was read before the error is still encoded, but ok stays false and the whole text
        // is dropped at the end.
        if (n < 0) ok = false;
        if (got == 0) break;
        const std::string encoded = base64_Encode(piece.data(), got);
        ok = ok && write(out, encoded.data(), encoded.size()) == static_cast<ssize_t>(encoded.size());
        text += encoded;
        // A short piece is the last one. An archive of 5000 bytes gives pieces of 4095 and 905
        // bytes, encoded as 5460 and 1208 characters, 6668 together, the same as encoding it in
        // one go.
        if (got < kPiece) break;
    }
    close(in);
    close(out);
    if (!ok) return std::nullopt;
    return text;
}

// Compares just the first seven characters, so a state such as "Success.001" passes here, while
// the exact test of the daily backup rejects it. Other mixes of upper and lower case fail.
bool IsSuccess7(const std::string &state) {
    const std::string head = state.substr(0, 7);
    return head == "Success" || head == "success" || head == "SUCCESS";
}

// The old cloud's manual upload: 2 uploaded, 1 failed.
int ManualBackupQzkDatExec(const cJSON *Data) {
    std::optional<std::string> text = ArchiveBase64();
    if (!text) return 1;
    std::optional<std::string> url = bus_Text(Data, "url", 1023), version = bus_Text(Data, "RequestVersion", 31),
                               token = bus_Text(Data, "LoginAccessToken", 1023),
                               classId = bus_Text(Data, "BackupClassId", 63);
    const cJSON *type = cJSON_GetObjectItem(Data, "ManualBackupType");
    const cJSON *other = cJSON_GetObjectItem(Data, "IsOtherAccountCtrl");
    std::string answer;
    HttpsOutcome out;
    // "IsOtherAccountCtrl" has to be present but may be of another type; whatever is not the
    // number 1 is sent as "false".
    const bool complete = url && version && token && classId && cJSON_IsNumber(type) && other != nullptr;
    if (complete && cloud_OldCloudUrlAllowed(url->c_str())) {
        const std::string home = g_HomeIdChar.get();
        const std::string otherText = cJSON_IsNumber(other) && other->valueint == 1 ? "true" : "false";
        HttpsAnswer buffer;
        // Zero-filled and kept outside the callback, so the collected answer can be read as C text
        // after the transfer.
        std::vector<char> raw(kHttpsAnswerSize, '\0');
        buffer.buf = raw.data();
        HttpsTransfer t;
        t.url = *url;
        t.headers = {"Expect:"};
        t.form = {{"RequestVersion", *version},
                  {"LoginAccessToken", *token},
                  {"BackupClassId", *classId},
                  {"IsOtherAccountCtrl", otherText},
                  {"HomeId", home},
                  {"ManualBackupType", "2"},
                  {"UploadSubFileLists[0].BackupFileName", "qzkDat.tgz"},
                  {"UploadSubFileLists[0].BackupFileContent", *text}};
        t.onBody = [&buffer](const char *d, size_t n) { return buffer.Append(d, n); };
        out = https_Perform(t);
        answer = raw.data();
    }
    // Published before it is judged, so clients also see a refusal by the cloud. It is empty when
    // the request was incomplete or its URL not allowed, as no transfer was made then.
    Publish(answer, "CurlPostFileReturn");
    if (!out.ok() || out.status < 200 || out.status >= 300) return 1;
    JsonPtr json(cJSON_Parse(answer.c_str()));
    // Either spelling of the key is tried, and an answer with neither counts as failed.
    std::optional<std::string> state = bus_Text(json.get(), "stateCode", 63);
    if (!state) state = bus_Text(json.get(), "StateCode", 63);
    if (!state || !IsSuccess7(*state)) return 1;
    Publish("{\"Data_ID\":6201,\"Data\":{\"Status\":0,\"BackupPercent\":100}}", "BackupGwDataFileProgress_Respon");
    AppendBackupDate();
    return 2;
}

// The keys the old cloud's listing and restore need.
struct OldCloudRequest {
    std::string url, version, token, classId, uniqueId;
    bool autoBackup = false, otherAccount = false;
};

// All seven fields must be there and the URL allowed, so callers can use the result without
// further checks. The two flags are true for the number 1 alone; 2 gives false.
std::optional<OldCloudRequest> OldRequest(const cJSON *Data) {
    std::optional<std::string> url = bus_Text(Data, "url", 1023), version = bus_Text(Data, "RequestVersion", 31),
                               token = bus_Text(Data, "LoginAccessToken", 1023),
                               classId = bus_Text(Data, "BackupClassId", 63),
                               uniqueId = bus_Text(Data, "GatewayUniqueId", 16);
    const cJSON *autoBackup = cJSON_GetObjectItem(Data, "IsGatewayAutoBackup");
    const cJSON *other = cJSON_GetObjectItem(Data, "IsOtherAccountCtrl");
    if (!url || !version || !token || !classId || !uniqueId || !cJSON_IsNumber(autoBackup) || !cJSON_IsNumber(other))
        return std::nullopt;
    if (!cloud_OldCloudUrlAllowed(url->c_str())) {
        MYPRINTF("old cloud URL refused\n");
        return std::nullopt;
    }
    return OldCloudRequest{*url, *version, *token, *classId, *uniqueId, autoBackup->valueint == 1,
                           other->valueint == 1};
}

// The listing asks for the page settings, the restore does not. Page and page size go out as JSON
// strings, unlike the two flags, which are JSON booleans.
JsonPtr OldBody(const OldCloudRequest &r, bool withPage) {
    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "RequestVersion", r.version.c_str());
    cJSON_AddStringToObject(body.get(), "LoginAccessToken", r.token.c_str());
    cJSON_AddStringToObject(body.get(), "HomeId", g_HomeIdChar.get().c_str());
    cJSON_AddStringToObject(body.get(), "BackupClassId", r.classId.c_str());
    cJSON_AddBoolToObject(body.get(), "IsGatewayAutoBackup", r.autoBackup);
    cJSON_AddBoolToObject(body.get(), "IsOtherAccountCtrl", r.otherAccount);
    cJSON_AddStringToObject(body.get(), "GatewayUniqueId", r.uniqueId.c_str());
    if (withPage) {
        cJSON *page = cJSON_AddObjectToObject(body.get(), "PageSetting");
        cJSON_AddStringToObject(page, "Page", "1");
        cJSON_AddStringToObject(page, "PageSize", "500");
    }
    return body;
}

// A plain "*.tgz" file name: what an old-cloud restore may write into "/home/qdu/".
bool PlainArchiveName(const std::string &name) {
    // "a.tgz" passes; ".tgz", ".a.tgz", "../a.tgz" and an empty name do not. The names come from
    // the cloud's listing and become part of a local path.
    return name.size() > 4 && name.find('/') == std::string::npos && name.compare(name.size() - 4, 4, ".tgz") == 0 &&
           name[0] != '.';
}

// kSkipped means the local file could not be opened and the restore moves on to the next name;
// kFailed ends the restore.
enum class Fetch { kSkipped, kFailed, kDone };

// One old-cloud backup file into "/home/qdu/<name>"; a failed transfer or refusal of the cloud keeps nothing.
Fetch DownloadOldFile(const std::string &url, const JsonPtr &body, const std::string &name) {
    PartFile file(platform_Path("/home/qdu/" + name), 0664);
    if (!file.ok()) return Fetch::kSkipped;
    cJSON_AddStringToObject(body.get(), "BackupFileName", name.c_str());
    const std::string text = bus_PrintJson(body.get(), true);
    // The body is shared by all files of a restore. cJSON appends without replacing, so a name
    // left in place would give the next request two "BackupFileName" keys.
    cJSON_DeleteItemFromObject(body.get(), "BackupFileName");
    HttpsTransfer t;
    t.url = url;
    t.headers = {"Content-Type:application/json"};
    t.body = text;
    t.totalTimeoutSeconds = kTransferTimeoutSeconds;
    t.maxBodyBytes = platform_DownloadMaxBytes();
    t.onBody = [&file](const char *d, size_t n) { return file.Write(d, n); };
    const HttpsOutcome out = https_Perform(t);
    // Commit runs only after a whole answer, so a cut-off transfer does not count as a downloaded
    // archive.
    if (https_WholeAnswer(out) && file.Commit()) return Fetch::kDone;
    MYPRINTF("backup file %s not downloaded (result %d, status %ld)\n", name.c_str(), out.code, out.status);
    return Fetch::kFailed;
}

// Returns 1 on failure, 2 when archive and coordinator are restored, 3 when no file was fetched,
// which includes an empty list, and 0 when files were fetched but the last entry was passed over.
int RestoreOldCloud(const cJSON *Data) {
    std::error_code ec;
    // Sets the current archive aside before the request is even checked. The error code is
    // ignored, so a missing archive does not stop the restore.
    std::filesystem::rename(platform_Path(kArchive), platform_Path(kPreviousArchive), ec);
    std::optional<OldCloudRequest> request = OldRequest(Data);
    if (!request) return 1;
    JsonPtr body = OldBody(*request, false);
    int status = 3;
    const size_t count = FileList.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string &name = FileList[i];
        const bool last = i + 1 == count;
        if (!PlainArchiveName(name)) {
            MYPRINTF("backup file name refused\n");
            continue;
        }
        const Fetch fetched = DownloadOldFile(request->url, body, name);
        if (fetched == Fetch::kSkipped) continue;
        // The share counts list positions, rounded down: three files report 33, 66 and 100.
        // Refused names report nothing but still count in the total.
        RestoreProgress(static_cast<int>((i + 1) * 100 / count));
        if (fetched == Fetch::kFailed) return 1;
        status = 0;
        // Unpacking waits for the last entry, so the earlier files are just downloaded.
        if (!last) continue;
        if (!RestoreArchive()) return 1;
        runtime_Pause(std::chrono::seconds(7));
        status = RestoreCoordinatorState() ? 2 : 1;
    }
    return status;
}

// The old archives go first, even when the request then turns out to lack an id, so RestoreArchive
// cannot pick up a stale one.
int RestoreNewCloud(cJSON *Data) {
    RemoveArchives();
    std::optional<std::string> folder = bus_Text(Data, "folderId", 63), file = bus_Text(Data, "fileId", 63);
    if (!folder || !file) return 1;
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "folderId", folder->c_str());
    cJSON_AddStringToObject(request.get(), "fileId", file->c_str());
    // Path and name together must give kArchive, the file RestoreArchive unpacks.
    cJSON_AddStringToObject(request.get(), "filePath", "/home/qdu/");
    cJSON_AddStringToObject(request.get(), "fileName", "qzkDat.tgz");
    if (curlpost_HttpsVelmoraGatewayFileDownOne(0, request.get()) != 0) return 1;
    RestoreProgress(0);
    if (!RestoreArchive()) return 1;
    // These steps follow the clock, not measured work: 30, 60 and 90 percent over nine seconds.
    // The caller publishes the final status.
    for (int percent : {30, 60, 90}) {
        runtime_Pause(std::chrono::seconds(3));
        RestoreProgress(percent);
    }
    return RestoreCoordinatorState() ? 2 : 1;
}

std::string HostOf(const std::string &hostPortPath) { return cloud_HostOf(hostPortPath); }
}  // namespace

bool cloud_OldCloudUrlAllowed(const char *url) {
    if (url == nullptr || strncasecmp(url, "https://", 8) != 0) return false;
    const std::string rest(url + 8);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos || !cloud_IsBareHost(authority)) return false;
    const std::string host = HostOf(authority);
    // The settings are read at each call, so a changed host counts from the next request on. An
    // empty one is passed over and matches nothing.
    for (const std::string &allowed : {HostOf(cloud_OldApiSetting()), HostOf(cloud_FirmwareHostSetting()),
                                       HostOf(posturl_login_emq.get())}) {
        if (!allowed.empty() && strcasecmp(allowed.c_str(), host.c_str()) == 0) return true;
    }
    return false;
}

// Final status 2 is uploaded and 1 failed; -1 stays when the cloud kind is neither 0 nor 1.
void curlpost_ManualBackupGW(int, cJSON *Data) {
    std::lock_guard<std::mutex> lock(sBackupLock);
    int status = -1;
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    // Saved before the script runs, so the archive made afterwards contains the fresh coordinator
    // state.
    if (!SaveCoordinatorState()) {
        status = 1;
    } else if (kind == 0) {
        if (!RunScript(kBackupScript)) {
            status = 1;
        } else {
            runtime_Pause(std::chrono::seconds(4));
            // An interim status 0 tells clients that the archive is made and the upload begins;
            // the closing publish carries the result.
            PublishStatus(6200, 0, "BackupGwDataFile_Respon");
            status = ManualBackupQzkDatExec(Data);
        }
    } else if (kind == 1) {
        if (Data == nullptr) return;
        JsonPtr request(cJSON_CreateObject());
        // A missing id is left out of the request and does not end the backup here.
        if (std::optional<std::string> g = bus_Text(Data, "gatewayId", 63))
            cJSON_AddStringToObject(request.get(), "gatewayId", g->c_str());
        if (std::optional<std::string> f = bus_Text(Data, "folderId", 63))
            cJSON_AddStringToObject(request.get(), "folderId", f->c_str());
        cJSON_AddStringToObject(request.get(), "filePath", "/home/qdu/");
        cJSON_AddStringToObject(request.get(), "fileName", "qzkDat.tgz");
        if (!RunScript(kBackupScript)) {
            status = 1;
        } else {
            runtime_Pause(std::chrono::seconds(2));
            PublishStatus(6200, 0, "BackupGwDataFile_Respon");
            if (curlpost_HttpsVelmoraGatewayFileAdd(0, request.get()) == 0) status = 2;
        }
    }
    PublishStatus(6200, status, "BackupGwDataFile_Respon");
}

// Status 0 needs at least one entry in the answer. A failed request or an empty page reports 1 and
// keeps the names of the previous listing.
void curlpost_HttpsGetGWBackupQzkDatFileList(int, cJSON *Data) {
    std::lock_guard<std::mutex> lock(sBackupLock);
    int status = 1;
    if (std::optional<OldCloudRequest> request = OldRequest(Data)) {
        JsonPtr body = OldBody(*request, true);
        const std::string text = bus_PrintJson(body.get(), true);
        std::vector<char> raw(kHttpsAnswerSize, '\0');
        HttpsAnswer buffer{raw.data()};
        HttpsTransfer t;
        t.url = request->url;
        t.headers = {"Content-Type:application/json;charset=UTF-8"};
        t.body = text;
        t.totalTimeoutSeconds = kTransferTimeoutSeconds;
        t.onBody = [&buffer](const char *d, size_t n) { return buffer.Append(d, n); };
        const HttpsOutcome out = https_Perform(t);
        JsonPtr answer(out.ok() ? cJSON_Parse(raw.data()) : nullptr);
        // cJSON lookups accept null, so a failed transfer or unreadable answer ends as a null page
        // and fails the array test.
        const cJSON *page = cJSON_GetObjectItem(cJSON_GetObjectItem(answer.get(), "ResponseData"), "PageData");
        if (cJSON_IsArray(page) && cJSON_GetArraySize(page) > 0) {
            FileList.clear();
            const cJSON *entry = nullptr;
            cJSON_ArrayForEach(entry, page) {
                std::optional<std::string> name = bus_Text(entry, "BackupFileName", 63);
                // An entry without a usable name keeps its place as an empty string, which
                // PlainArchiveName later refuses.
                FileList.push_back(name ? *name : std::string());
            }
            status = 0;
        }
    }
    PublishStatus(6202, status, "GetDataFileList_Respon");
}

void curlpost_HttpsDownloadBackupGW(int, cJSON *Data) {
    std::lock_guard<std::mutex> lock(sBackupLock);
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    int status = 1;
    if (kind == 0) {
        status = RestoreOldCloud(Data);
        // The listing is used up whatever the outcome; another old-cloud restore without a new
        // listing finds no files and ends with status 3.
        FileList.clear();
    } else if (kind == 1) {
        status = RestoreNewCloud(Data);
    }
    if (status != 0) {
        PublishStatus(6203, status, "RestoreDataFileProgress_Respon");
    } else {
        RestoreProgress(0);
    }
    // The reboot comes last so that the final status is published before it, and is asked for only
    // after a full new-cloud restore.
    if (kind == 1 && status == 2) cloud_Ports().reboot("curlpost_HttpsDownloadBackupGW");
}

// 2 switches on and 3 switches off. Another number changes nothing and still gets the current
// state, so it works as a query; a missing or non-numeric value gets no answer.
void curlpost_AutoBackupGWQzkDatOnOff(int clientFd, cJSON *Data) {
    const cJSON *value = cJSON_GetObjectItem(Data, "AutoBackup");
    if (!cJSON_IsNumber(value)) return;
    if (value->valueint == 2) AutoBackupOnOff = 1;
    if (value->valueint == 3) AutoBackupOnOff = 0;
    char text[80];
    std::snprintf(text, sizeof text, "{\"Data_ID\":6205,\"Data\":{\"AutoBackupStatus\":%d}}", AutoBackupOnOff.load());
    bus_PublishText(clientFd, text, "GatewayAutoBackup_Respon", 0);
}

void curlpost_ZBCoordRestore(int, cJSON *) {
    std::lock_guard<std::mutex> lock(sBackupLock);
    const int ret = RestoreCoordinatorState() ? 0 : 1;
    char text[96];
    std::snprintf(text, sizeof text, "{\"curlpost_ZBCoordRestore\":{\"ret\":%d,\"Remark\":\"\"}}", ret);
    bus_Debug(text);
}

// Returns -1 when the device file cannot be examined or the script fails. A failed upload still
// gives 0, so callers must look at the result text, which the new-cloud path leaves untouched.
int curlpost_AutoBackupQzkDatThreadHttpsUploadBackupQzkDat(char *result) {
    std::lock_guard<std::mutex> lock(sBackupLock);
    struct stat st {};
    if (stat(platform_Path(kDeviceFile).c_str(), &st) != 0) return -1;
    // With an empty device file no new archive is made and the existing one is kept, so the upload
    // below sends that one.
    if (st.st_size > 0) {
        RemoveArchives();
        if (!RunScript(kBackupScript)) return -1;
    } else {
        debuglog_TmpZbGwDebugZbGwDebugLog("curlpost_AutoBackupQzkDatThreadHttpsUploadBackupQzkDat:FileSize==0", "", 0);
    }
    // When the pause returns false, the run ends here without an upload.
    if (!runtime_Pause(std::chrono::seconds(20))) return 0;
    if (qzkConnectMqttServerHttpsLogin_datVersion.load() == 0) {
        const std::string url = AutoDataBackupUrl_EMQ.get();
        std::optional<std::string> text = ArchiveBase64();
        if (!text || strncasecmp(url.c_str(), "https://", 8) != 0) return 0;
        if (curlpost_PostmanPostHeadersBodyFormdataAutoBackupOldCloud10(url.c_str(), "qzkDat.tgz", text->c_str(),
                                                                        result) >= 0) {
            JsonPtr answer(cJSON_Parse(result ? result : ""));
            if (answer) bus_Debug(bus_PrintJson(answer.get(), false), DebugGate::WhenOn);
        }
        return 0;
    }
    // Every kind other than 0 comes here, whereas the manual backup requires exactly 1.
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "gatewayId", gatewayId.get().c_str());
    cJSON_AddStringToObject(request.get(), "folderId", gateway_autobackup_folderId.get().c_str());
    cJSON_AddStringToObject(request.get(), "filePath", "/home/qdu/");
    cJSON_AddStringToObject(request.get(), "fileName", "qzkDat.tgz");
    curlpost_HttpsVelmoraGatewayFileAdd(0, request.get());
    return 0;
}

// The local half of the daily backup: the result is the script's, and the old archives are gone
// even when it fails.
bool backup_MakeLocalArchive() {
    std::lock_guard<std::mutex> lock(sBackupLock);
    RemoveArchives();
    return RunScript(kBackupScript);
}

void backup_ClearForTest() {
    std::lock_guard<std::mutex> lock(sBackupLock);
    FileList.clear();
}
