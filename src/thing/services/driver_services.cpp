/*
 * Runs the host's backup, restore and reset requests, reporting progress as separate uplink
 * messages while the returned code only answers the request itself. A backup saves the coordinator
 * state, runs the backup script and copies the data archive into the host's directory. A restore
 * goes the other way: the archive is checked and put in place, the restore script and the
 * coordinator recovery follow, and then the daemon is asked to stop. The steps build on each other
 * and run in the calling thread with waits between them, so a handler can take many seconds. Paths
 * named by the host are checked against the exchange root before files are touched.
 */
#include "thing/services/driver_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <mbedtls/platform_util.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/template_replay.h"
#include "coord/coord_backup.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "platform/board.h"
#include "platform/confined_path.h"
#include "platform/file_roots.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/archive_entries.h"
#include "thing/services/host_paths.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_ids.h"
#include "thing/services/thing_ports.h"
#include "thing/link/uplink.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kArchive[] = "/home/qdu/qzkDat.tgz";
// Must stay the last component of kArchive: CopyArchiveFrom takes the directory from that path but
// the file name from here.
constexpr char kArchiveName[] = "qzkDat.tgz";
constexpr char kDeviceFile[] = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";
constexpr char kBindFile[] = "/home/qdu/qzkDat/ZbGwBindlistFile.dat";
constexpr char kBackupScript[] = "/home/qdu/qzk/backup.sh";
constexpr char kRestoreScript[] = "/home/qdu/qzk/restore.sh";
constexpr char kDataDir[] = "/home/qdu/qzkDat";
constexpr size_t kPathMax = 63;
constexpr size_t kTypeMax = 63;
constexpr mode_t kDirMode = 0750;
// The copy for the host is group-readable, unlike the data archive itself, which CopyArchiveFrom
// writes as 0600.
constexpr mode_t kCopyMode = 0640;
constexpr int kRestoreExitStatus = 255;

using std::chrono::milliseconds;
using std::chrono::seconds;

cJSON *Code(const char *code) { return cJSON_CreateString(code); }

// The local mirror shows a message only after the uplink call has returned 0, so a failed send
// leaves no mirror line.
void Send(const char *topic, const cJSON *msg) {
    if (thing_SendUplink(topic, msg) == 0)
        thing_Mirror("DebugRsp", std::string(topic) + " ", bus_PrintJson(msg, false));
}

// Sends an intermediate or failed step and frees the reply code, which has no receiver here. The
// casts only fit the older signature, since the strings are just read. The type is passed along
// but goes out only with percent "100".
void BackupReport(const std::string &type, const char *percent, const char *message) {
    cJSON_Delete(QuvixDevice_UserIpcCustomDriverBackupReport(const_cast<char *>(type.c_str()),
                                                             const_cast<char *>(percent), const_cast<char *>(message),
                                                             nullptr, nullptr, nullptr));
}

void RestoreReport(const char *percent, const char *message) {
    cJSON_Delete(QuvixDevice_UserIpcCustomDriverRestoreReport(const_cast<char *>(percent), const_cast<char *>(message)));
}

// A mandated wait; false when the daemon stops meanwhile.
bool Wait(milliseconds d) { return runtime_Pause(d); }

// The size of a record file, or -1 when it cannot be opened.
long long FileSize(const char *path) {
    struct stat st {};
    const int fd = open(platform_Path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const bool ok = fstat(fd, &st) == 0;
    close(fd);
    // The -2 keeps a failed fstat apart from a failed open, so DataFilesPresent reports it as a
    // size fault.
    return ok ? static_cast<long long>(st.st_size) : -2;
}

// Copies from the current offset of in to its end. A read error, an interrupted read included,
// makes the whole copy fail.
bool CopyFd(int in, int out) {
    char buf[16384];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) return false;
        // write may take less than it was given: of 16384 bytes read, 10000 may go out first and
        // the other 6384 on the next turn. A result of 0 counts as failure, since the loop would
        // otherwise never advance.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Copies in into the directory dirFd as leaf, through a temporary name, so a reader never sees half a file; with
// a check, the copy (not the source, which could change meanwhile) must pass it before it takes the name.
bool CopyInto(int in, int dirFd, const std::string &leaf, mode_t mode, bool (*check)(int fd) = nullptr) {
    const std::string part = leaf + ".part";
    // O_TRUNC clears what an interrupted copy left under the temporary name, and O_NOFOLLOW
    // refuses a symbolic link there. Read access is needed as well as write because the check
    // reads the copy back.
    const int out = openat(dirFd, part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return false;
    // The umask can reduce the mode given to openat, and a leftover file keeps its old one; this
    // sets the exact mode in both cases.
    fchmod(out, mode);
    // The data is flushed before the rename, so that after a power loss the final name does not
    // stand for contents that never reached the disk.
    bool ok = CopyFd(in, out) && fsync(out) == 0;
    if (ok && check) ok = check(out);
    // close comes first in the expression so that it runs after a failure too; its own error also
    // prevents the rename.
    ok = close(out) == 0 && ok;
    // Both names lie in the same directory, so the rename replaces an older file in one step.
    // Until then that file stays untouched, also when the check refuses the copy.
    if (ok) ok = renameat(dirFd, part.c_str(), dirFd, leaf.c_str()) == 0;
    if (!ok) unlinkat(dirFd, part.c_str(), 0);
    return ok;
}

// The data archive into the host's directory (below the exchange root).
bool CopyArchiveTo(const std::string &targetDir) {
    const int in = open(platform_Path(kArchive).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    std::string leaf;
    // Returns the opened parent directory and puts the last component into leaf; the copy then
    // works relative to that descriptor instead of walking the path again.
    const int dir = platform_OpenConfinedParent(platform_ThingExchangeRoot(), targetDir + "/" + kArchiveName, &leaf);
    bool ok = dir >= 0 && CopyInto(in, dir, leaf, kCopyMode);
    if (dir >= 0) close(dir);
    close(in);
    return ok;
}

// After the copy the descriptor's offset stands at the end. Opening its /proc path starts again at
// offset 0 and reaches the file just written, which still has its temporary name.
bool EntriesSafe(int fd) { return runtime_ArchiveEntriesSafe("/proc/self/fd/" + std::to_string(fd)); }

// The host's archive over the data archive (owner-only: it holds the network keys), only when every entry stays
// below the directory it is unpacked into.
bool CopyArchiveFrom(const std::string &archive) {
    const int in = platform_OpenConfined(platform_ThingExchangeRoot(), archive, O_RDONLY);
    if (in < 0) return false;
    const std::string target = platform_Path(kArchive);
    const std::string parent = target.substr(0, target.rfind('/'));
    const int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The check runs on the finished ".part" copy, so a refused archive leaves the present data
    // archive in place.
    bool ok = dir >= 0 && CopyInto(in, dir, kArchiveName, 0600, EntriesSafe);
    if (dir >= 0) close(dir);
    close(in);
    return ok;
}

bool ArchiveExists(const std::string &archive) {
    const int fd = platform_OpenConfined(platform_ThingExchangeRoot(), archive, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    // A directory or device under the archive's name does not count as an archive.
    const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return file;
}

// The host's directory with every missing parent below the exchange root (which is made first when missing).
int MakeHostDir(const std::string &dir) {
    const std::string &root = platform_ThingExchangeRoot();
    std::error_code ec;
    // The error_code form keeps a failure from throwing; the result the callers see comes from the
    // confined mkdir below.
    std::filesystem::create_directories(platform_Path(root), ec);
    return platform_MkdirConfined(root, dir, kDirMode);
}

// Reads the coordinator's network information and hands it to the backup interface; true only when
// both calls return 0.
bool SaveCoordinatorState() {
    recovery_zbcoord_nwkinfo_st info{};
    bool got = recovery_coord_interface.get_info(&info, coord_TakeFrameId()) == 0;
    if (got) got = recovery_coord_interface.backup(&info) == 0;
    // Wiped after success and failure alike, with a call the compiler may not drop as it could a
    // plain memset.
    mbedtls_platform_zeroize(&info, sizeof info);
    return got;
}

// The data files the backup needs: a report and false when one is missing or empty.
bool DataFilesPresent(const std::string &type) {
    const long long devices = FileSize(kDeviceFile);
    const long long binds = FileSize(kBindFile);
    const char *fault = nullptr;
    // The first matching fault wins, with open failures ahead of size faults: an unopenable device
    // file beside an empty bind file reports the device file. Sizes 120 and 0 give the "= 0"
    // message, so an empty bind list alone prevents the backup.
    if (devices == -1)
        fault = "open DeviceListdat failsure";
    else if (binds == -1)
        fault = "open ButtonBinddat failsure";
    else if (devices < 0 || binds < 0)
        fault = "DeviceListdat FileSize_ButtonBinddat FileSize < 0";
    else if (devices == 0 || binds == 0)
        fault = "DeviceListdat FileSize_ButtonBinddat FileSize = 0";
    if (fault) BackupReport(type, "-1", fault);
    return fault == nullptr;
}

// The script, waited for; at least minimum passes from its start before the next step.
bool RunScriptAtLeast(const char *script, milliseconds minimum) {
    // The steady clock is unaffected if the system time is set while the script runs.
    const auto started = std::chrono::steady_clock::now();
    const bool ok = platform_RunBoardCommand({script}) == 0;
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    // A script that took 1.2 s with a minimum of 5 s is followed by a wait of 3.8 s; a failed one
    // returns at once. A stop during this wait does not change the result.
    if (ok && spent < minimum) Wait(minimum - spent);
    return ok;
}
}  // namespace

// The type and the three archive members go out only with percent "100"; other reports carry just
// percent and message. Null texts are sent as empty strings. The caller owns the returned code.
cJSON *QuvixDevice_UserIpcCustomDriverBackupReport(char *type, char *percentage, char *message, char *target_dir,
                                                   char *target_file, char *format) {
    JsonPtr msg(thing_NewEnvelope());
    cJSON *o = cJSON_AddObjectToObject(msg.get(), "object");
    const std::string percent = percentage ? percentage : "";
    if (percent == "100") cJSON_AddStringToObject(o, "type", type ? type : "");
    cJSON_AddStringToObject(o, "percent", percent.c_str());
    cJSON_AddStringToObject(o, "message", message ? message : "");
    if (percent == "100") {
        cJSON_AddStringToObject(o, "target_dir", target_dir ? target_dir : "");
        cJSON_AddStringToObject(o, "target_file", target_file ? target_file : "");
        cJSON_AddStringToObject(o, "format", format ? format : "");
    }
    Send("/user/ipc/custom/driver/backup/report", msg.get());
    return Code("200");
}

cJSON *QuvixDevice_UserIpcCustomDriverRestoreReport(char *percentage, char *message) {
    JsonPtr msg(thing_NewEnvelope());
    cJSON *o = cJSON_AddObjectToObject(msg.get(), "object");
    cJSON_AddStringToObject(o, "percent", percentage ? percentage : "");
    cJSON_AddStringToObject(o, "message", message ? message : "");
    Send("/user/ipc/custom/driver/restore/report", msg.get());
    return Code("200");
}

cJSON *QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(int percentage, char *message, int remain_time) {
    JsonPtr msg(thing_NewEnvelope());
    cJSON *o = cJSON_AddObjectToObject(msg.get(), "object");
    cJSON_AddStringToObject(o, "percent", std::to_string(percentage).c_str());
    cJSON_AddStringToObject(o, "message", message ? message : "");
    cJSON_AddStringToObject(o, "remain_time", std::to_string(remain_time).c_str());
    Send("/user/ipc/custom/device/restore/progress/up", msg.get());
    return Code("200");
}

// For callers with constant text and no use for the reply. The const_cast is what selects the
// overload above: without it the call would resolve to this function again and recurse without
// end.
void QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(int percentage, const char *message, int remain_time) {
    cJSON_Delete(QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(percentage, const_cast<char *>(message ? message : ""),
                                                                  remain_time));
}

cJSON *QuvixDevice_UserIpcCustomDriverBackupRequest(cJSON *objects) {
    bus_Debug("[(Quvix_Device)QuvixDevice_UserIpcCustomDriverBackupRequest]" + thing_MaskedText(objects, false));
    const cJSON *object = cJSON_IsObject(objects) ? cJSON_GetObjectItem(objects, "object") : nullptr;
    const char *dirText = bus_String(object, "target_dir");
    const char *typeText = bus_String(object, "type");
    if (!cJSON_IsObject(object) || !dirText || !typeText) return Code("100");
    const std::string targetDir = dirText;
    if (!thing_HostPathAllowed(targetDir, kPathMax, false)) {
        MYPRINTF("target_dir refused: not below the exchange root\n");
        return Code("100");
    }
    const std::string type = std::string(typeText).substr(0, kTypeMax);
    // Runs before the type is looked at, so a request of another type also gets "100" when a data
    // file is missing or empty.
    if (!DataFilesPresent(type)) return Code("100");
    // Other types are accepted without anything being saved or copied.
    if (type != "data") return Code("200");

    // From here on failures are told by a report with percent "-1" while the request is still
    // answered "200"; a host must follow the reports to learn the outcome.
    if (!SaveCoordinatorState()) {
        BackupReport(type, "-1", "zbcoord backup failsure");
        return Code("200");
    }
    BackupReport(type, "10", "zbcoord backup success");
    // The archive is read only once the script has ended; the 5 s stay a minimum.
    if (!RunScriptAtLeast(kBackupScript, seconds(5))) {
        BackupReport(type, "-1", "backup shell failsure");
        return Code("200");
    }
    BackupReport(type, "60", "backup shell success");
    // The directory is made only after the script has succeeded, so an earlier failure leaves
    // nothing new below the exchange root.
    if (MakeHostDir(targetDir) != 0) {
        BackupReport(type, "-1", "mkdir failsure");
        return Code("200");
    }
    BackupReport(type, "70", "mkdir success");
    if (!CopyArchiveTo(targetDir)) {
        MYPRINTF("archive could not be copied into %s\n", targetDir.c_str());
        BackupReport(type, "-1", "cp failsure");
        return Code("200");
    }
    // When the daemon stops during this wait, the final "100" report is not sent, although the
    // copy is already in place.
    if (!Wait(seconds(5))) return Code("200");
    // Called directly because BackupReport passes null for the directory, file name and format
    // that this last report must carry.
    cJSON_Delete(QuvixDevice_UserIpcCustomDriverBackupReport(
        const_cast<char *>(type.c_str()), const_cast<char *>("100"), const_cast<char *>("cp success"),
        const_cast<char *>(targetDir.c_str()), const_cast<char *>(kArchiveName), const_cast<char *>("tgz")));
    return Code("200");
}

cJSON *QuvixDevice_UserIpcCustomDriverRestoreNotice(cJSON *objects) {
    const cJSON *object = cJSON_IsObject(objects) ? cJSON_GetObjectItem(objects, "object") : nullptr;
    const char *dirText = bus_String(object, "target_dir");
    if (!cJSON_IsObject(object) || !dirText) return Code("100");
    const std::string targetDir = dirText;
    // An empty directory is answered "200" with no restore and no report, before a path is built
    // from it.
    if (targetDir.empty()) return Code("200");
    const std::string archive = targetDir + "/" + kArchiveName;
    // The check covers the full archive path, which is 11 characters longer than target_dir
    // because of "/qzkDat.tgz".
    if (!thing_HostPathAllowed(archive, kPathMax, false)) {
        MYPRINTF("target_dir refused: not below the exchange root\n");
        return Code("100");
    }
    // The result is not used: the test for the archive right below decides whether the restore
    // goes on.
    MakeHostDir(targetDir);
    if (!ArchiveExists(archive)) {
        RestoreReport("-1", "qzkDat.tgz is not exist");
        return Code("100");
    }
    // Replaces the local data archive before the restore script is started; a later failure does
    // not bring the former archive back.
    if (!CopyArchiveFrom(archive)) {
        MYPRINTF("archive %s refused: unreadable or with entries outside its directory\n", archive.c_str());
        RestoreReport("-1", "qzkDat.tgz check failsure");
        return Code("100");
    }
    // A stop during this or a later wait ends the restore without a reply, and the steps after it
    // do not run.
    if (!Wait(seconds(3))) return nullptr;
    RestoreReport("10", "qzkDat.tgz is exist,cp");
    if (platform_RunBoardCommand({kRestoreScript}) != 0) {
        RestoreReport("-1", "popen QZK_RESTORESH failsure");
        return Code("100");
    }
    if (!Wait(seconds(3))) return nullptr;
    RestoreReport("30", "popen QZK_RESTORESH success");
    if (!Wait(seconds(3))) return nullptr;
    RestoreReport("60", "popen QZK_RESTORESH success");
    if (!Wait(seconds(2))) return nullptr;
    // Comes after the script and the waits have passed, and takes a fresh frame id for the
    // recovery.
    if (recovery_coord_interface.recovery(coord_TakeFrameId()) == -1) {
        RestoreReport("-1", "recovery_coord_interface failsure");
        return Code("100");
    }
    RestoreReport("90", "recovery_coord_interface success");
    // The result is ignored on purpose of order: the final report and the stop request follow even
    // if a stop has already begun.
    Wait(seconds(1));
    RestoreReport("100", "restore success;exit");
    MYPRINTF("restore done: the daemon stops with status %d\n", kRestoreExitStatus);
    // Requested after the last report has been handed to the uplink, since that report is how the
    // host learns of the end.
    runtime_RequestStopWithStatus(kRestoreExitStatus);
    return nullptr;  // the host learns the end from the last report, not from a reply
}

// Only tells the host which directory to use; no file is touched. A "type" string must be present,
// but its value is not evaluated. The restore itself runs in
// QuvixDevice_UserIpcCustomDriverRestoreNotice.
cJSON *QuvixDevice_UserIpcCustomDriverRestoreRequest(cJSON *objects) {
    const cJSON *object = cJSON_IsObject(objects) ? cJSON_GetObjectItem(objects, "object") : nullptr;
    if (!cJSON_IsObject(object) || !bus_String(object, "type")) return Code("100");
    JsonPtr msg(thing_NewEnvelope());
    cJSON_AddStringToObject(msg.get(), "code", "200");
    cJSON_AddStringToObject(cJSON_AddObjectToObject(msg.get(), "object"), "target_dir",
                            "/home/qdu/ipc/driver/zigbee/restore");
    Send("/user/ipc/custom/driver/restore/request_reply", msg.get());
    return Code("200");
}

cJSON *QuvixDevice_UserIpcCustomDriverFactoryreset(cJSON *objects) {
    if (!cJSON_IsObject(objects)) return Code("100");
    JsonPtr answer(thing_NewEnvelope());
    cJSON_AddStringToObject(answer.get(), "code", "0");
    // The answer goes out before the reset is started, so it does not depend on what the reset
    // does to the link.
    Send("/user/ipc/custom/driver/factory_reset_reply", answer.get());
    THING_UP(Device_ResetGwByLink);
    return Code("0");
}

cJSON *QuvixDevice_UserIpcCustomDeviceRestoreDataRequest(cJSON *objects) {
    const cJSON *object = cJSON_IsObject(objects) ? cJSON_GetObjectItem(objects, "object") : nullptr;
    const char *fileText = bus_String(object, "target_file");
    if (!cJSON_IsObject(object) || !fileText) return Code("100");
    const std::string targetFile = fileText;
    if (!thing_HostPathAllowed(targetFile, kPathMax, false)) {
        MYPRINTF("target_file refused: not below the exchange root\n");
        return Code("100");
    }
    if (!Wait(seconds(3))) return Code("200");
    // The unpack target is the data directory with a slash appended; an empty optional from
    // unzip_file means failure.
    const bool unzipped =
        unzip_file(platform_Path(targetFile).c_str(), (platform_Path(kDataDir) + "/").c_str()).has_value();
    Wait(seconds(7));
    const char *line = unzipped ? "unzip_file success" : "unzip_file failsure";
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, static_cast<int>(std::char_traits<char>::length(line)));
    g_DevicePermitJoinFlag = 0;
    JsonPtr request(cJSON_CreateObject());
    // Names a file in the directory just unpacked into, so the replay has to come after the unzip
    // and its wait. The request object stays owned here and is freed on return.
    cJSON_AddStringToObject(request.get(), "ImageName", "TemplateSetup.ini");
    cJSON_AddStringToObject(request.get(), "ImagePath", "/home/qdu/qzkDat");
    TemplateReplace_ReadConfigurationFile(0, request.get());
    return Code("200");
}
