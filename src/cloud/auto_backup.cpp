/*
 * Runs the daily backup when a tick falls in the backup second: the coordinator state is fetched
 * and saved first, then the archive is uploaded or rebuilt locally, depending on the board type.
 * The due-time calculation shares the second test and the last-run mark with the daily step, so a
 * change to one must be matched in the other. Separately, the init fills an in-memory snapshot
 * from its JSON file, or walks the directory to create it; the daily step does not consult that
 * snapshot.
 */
#include "cloud/auto_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <mbedtls/platform_util.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/backup.h"
#include "cloud/cloud_login.h"
#include "cloud/https_client.h"
#include "coord/coord_backup.h"
#include "zcl/zcl_time.h"
#include "coord/frame.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"

const auto_abckup_detector_interface_t auto_abckup_detector_interface = {
    AutoBackupDetector_Init, AutoBackupDetector_IsAllowBackupNotUsed, AutoBackupDetector_Handler};

namespace {
constexpr char kLogTag[] = "auto_backup_detector";
constexpr char kSnapshotName[] = "dir_save.json";
constexpr char kDeviceFile[] = "/home/qdu/qzkDat/ZbGwDevicelistFile.dat";
constexpr char kBindFile[] = "/home/qdu/qzkDat/ZbGwBindlistFile.dat";
constexpr int kHour = 4, kMinute = 30, kSecond = 30;

// Tick thread only (and the start's init before the tick runs).
std::vector<SnapshotEntry> sSnapshot;
// Holds the whole second of the last run, so the many 20 ms ticks within one second start a single
// backup; -1 means none yet.
time_t sLastRun = -1;

// Leaves *t untouched on failure, so callers must give it a value themselves.
bool ModifiedAt(const std::string &systemPath, time_t *t) {
    struct stat st {};
    if (stat(platform_Path(systemPath).c_str(), &st) != 0) return false;
    *t = st.st_mtime;
    return true;
}

// Files below dir in walk order; false when dir cannot be opened.
bool Walk(const std::string &dir, std::vector<SnapshotEntry> *out) {
    DIR *d = opendir(platform_Path(dir).c_str());
    if (d == nullptr) return false;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        // lstat reports a link as a link. Following it instead could recurse without end when a
        // link points back to a parent directory.
        if (lstat(platform_Path(path).c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            MYPRINTF("link:%s\n", path.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            if (!Walk(path, out)) break;
        } else if (S_ISREG(st.st_mode)) {
            out->push_back({path, st.st_mtime});
        }
    }
    closedir(d);
    return true;
}

// Keys count from 1 in list order and "total" holds their number: a root with two files gives "1"
// (the root), "2", "3" and "total" 3. LoadSnapshot relies on this numbering.
std::string SnapshotText(const std::vector<SnapshotEntry> &entries) {
    JsonPtr root(cJSON_CreateObject());
    for (size_t i = 0; i < entries.size(); ++i) {
        cJSON *entry = cJSON_AddObjectToObject(root.get(), std::to_string(i + 1).c_str());
        cJSON_AddStringToObject(entry, "name", entries[i].path.c_str());
        cJSON_AddNumberToObject(entry, "time", static_cast<double>(entries[i].time));
    }
    cJSON_AddNumberToObject(root.get(), "total", static_cast<double>(entries.size()));
    return bus_PrintJson(root.get(), true);
}

void MakeSnapshot(const std::string &path, int fd) {
    time_t t = 0;
    if (!ModifiedAt(path, &t)) {
        MYPRINTF("error :init_path:%s\n", path.c_str());
        return;
    }
    std::vector<SnapshotEntry> entries{{path, t}};
    if (!Walk(path, &entries)) {
        MYPRINTF("error :init sub file info failed\n");
        return;
    }
    // The text is written with its terminating zero, hence size() + 1, and the memory copy is
    // replaced only after a complete write.
    const std::string text = SnapshotText(entries);
    if (ftruncate(fd, 0) == 0 && pwrite(fd, text.c_str(), text.size() + 1, 0) == static_cast<ssize_t>(text.size() + 1))
        sSnapshot = entries;
}

// Appends to the snapshot, so the caller clears it first. Without a numeric "total" nothing is
// loaded; a malformed entry ends the loading, and the entries before it stay.
void LoadSnapshot(const std::string &text) {
    JsonPtr root(cJSON_Parse(text.c_str()));
    const cJSON *total = cJSON_GetObjectItem(root.get(), "total");
    if (!cJSON_IsNumber(total)) return;
    for (int i = 1; i <= total->valueint; ++i) {
        const cJSON *entry = cJSON_GetObjectItem(root.get(), std::to_string(i).c_str());
        const cJSON *name = cJSON_GetObjectItem(entry, "name");
        const cJSON *time = cJSON_GetObjectItem(entry, "time");
        if (!cJSON_IsObject(entry) || !cJSON_IsString(name) || !cJSON_IsNumber(time)) return;
        time_t t = static_cast<time_t>(time->valuedouble);
        // The root's time is read afresh from the disk, or set to 0 when it cannot be read; the
        // other entries keep their stored times.
        if (i == 1 && !ModifiedAt(name->valuestring, &t)) t = 0;
        sSnapshot.push_back({name->valuestring, t});
    }
}

bool IsBackupSecond(const struct tm &t) { return t.tm_hour == kHour && t.tm_min == kMinute && t.tm_sec == kSecond; }

bool ExactlySuccess() {
    const std::string s = g_StateCode.get();
    return s == "Success" || s == "success" || s == "SUCCESS";
}

// A login state other than success, or the switch being off, skips the upload and still returns 0,
// so the daily step does not report it as a failure.
int UploadToCloud(time_t now) {
    if (!ExactlySuccess() || AutoBackupOnOff.load() != 1) return 0;
    std::vector<char> answer(kHttpsAnswerSize, '\0');
    curlpost_AutoBackupQzkDatThreadHttpsUploadBackupQzkDat(answer.data());
    bus_Debug(answer.data());
    Device_SyncUTCTimeToAllDevice(static_cast<int>(now));
    return 0;
}

int BackUpLocally() {
    struct stat device {}, bind {};
    if (stat(platform_Path(kDeviceFile).c_str(), &device) != 0 || stat(platform_Path(kBindFile).c_str(), &bind) != 0)
        return -1;
    // A home without devices or binds keeps the archive it had.
    if (device.st_size > 0 && bind.st_size > 0) backup_MakeLocalArchive();
    MYPRINTF("ZbGwDevicelistFile FileSize=%ld;ZbGwBindlistFile FileSize=%ld\n", static_cast<long>(device.st_size),
             static_cast<long>(bind.st_size));
    return 0;
}
}  // namespace

void AutoBackupDetector_Init(const char *path) {
    if (path == nullptr) return;
    const std::string dir = path;
    const std::string file = dir + "/" + kSnapshotName;
    // O_CREAT turns a missing file into an empty one, so both cases reach the size test below as
    // size 0. O_NOFOLLOW makes the open fail on a symbolic link.
    const int fd = open(platform_Path(file).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    fstat(fd, &st);
    sSnapshot.clear();
    if (st.st_size == 0) {
        MYPRINTF("dir file:%s is not exist\n", file.c_str());
        MakeSnapshot(dir, fd);
    } else {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        if (pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) LoadSnapshot(text.c_str());
    }
    close(fd);
}

int AutoBackupDetector_IsAllowBackupNotUsed() { return 0; }

void AutoBackupDetector_Handler() { AutoBackupDetector_DoingAutoBackupHandler(); }

// There is no catch-up: if no tick falls in the backup second, that day's backup is left out.
int AutoBackupDetector_DoingAutoBackupHandler() {
    const time_t now = platform_Time();
    if (g_GwRunMode.load() != 0 || !IsBackupSecond(platform_LocalTime(now)) || now == sLastRun) return 0;
    // Marked before the work starts, so a failed fetch is not tried again by the next tick in the
    // same second.
    sLastRun = now;
    MYPRINTF("start to update now\n");
    recovery_zbcoord_nwkinfo_st info{};
    if (recovery_coord_interface.get_info(&info, coord_TakeFrameId()) != 0) return -1;
    recovery_coord_interface.backup(&info);
    // Clears the stack copy of the network state once it has been saved.
    mbedtls_platform_zeroize(&info, sizeof info);
    return GwType_GWZigbee.load() == 1 ? UploadToCloud(now) : BackUpLocally();
}

WallTime AutoBackupDetector_NextTickNeeded(WallTime now) {
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    struct tm t = platform_LocalTime(seconds);
    if (IsBackupSecond(t) && seconds != sLastRun) return now;
    t.tm_hour = kHour;
    t.tm_min = kMinute;
    t.tm_sec = kSecond;
    // -1 lets mktime work out daylight saving for the target time. The flag taken from the current
    // time could be off by an hour on a changeover day.
    t.tm_isdst = -1;
    time_t next = mktime(&t);
    // Equality counts as passed: at 04:30:30 with the run done, today's time equals now, and
    // returning it would ask for another tick at once. At 03:00:00 today's time is still ahead and
    // is returned.
    if (next <= seconds) {
        t = platform_LocalTime(seconds);
        // mktime normalizes the day, so day 32 of January becomes 1 February.
        t.tm_mday += 1;
        t.tm_hour = kHour;
        t.tm_min = kMinute;
        t.tm_sec = kSecond;
        t.tm_isdst = -1;
        next = mktime(&t);
    }
    return std::chrono::system_clock::from_time_t(next);
}

void AutoBackupDetector_ResetForTest() {
    sLastRun = -1;
    sSnapshot.clear();
}

std::vector<SnapshotEntry> AutoBackupDetector_SnapshotForTest() { return sSnapshot; }
