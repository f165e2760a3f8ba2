/*
 * Writes the daemon's diagnostics to the console and to log files, with atomic switches turning
 * several of the outputs on or off. Entries for the two capped logs go through Append, which
 * numbers, stamps and writes one line under that log's lock; opening, trimming and closing take
 * the same lock, since they change the descriptor or the file Append uses. The module log instead
 * opens and closes its file for each message, and the thread list is rewritten whole from memory.
 * debuglog_OpenAll must run before capped entries can reach a file.
 */
#include "runtime/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/hardware.h"
#include "platform/paths.h"
#include "runtime/small_file.h"

std::atomic<int> print_switch{0};
std::atomic<int> log_switch{1};
std::atomic<int> broadcast_switch{0};
std::atomic<int> g_NewPrintfSwitch{0};
std::atomic<int> g_printfbSwicth1{0};
std::atomic<int> debug_onoff{0};
std::atomic<int> socket_log_switch{1};
std::atomic<int> ms_comm_log_switch{0};

int DebugLogFile = -1;
int CoordinatorDebugLogFile = -1;
int SocketLogFile = -1;
int MutexLogFile = -1;
int MqttCloudLogFile = -1;
int MSCommLogFile = -1;
int DriveCodeCopyFile = -1;

namespace {
struct ThreadRecord {
    int tid;
    std::string text;
};
std::mutex sThreadListLock;
std::vector<ThreadRecord> sThreadList;  // guarded by sThreadListLock, in start order

// Whole-file replaces say what failed on the console, like every other module.
void PrintFileFailure(const char *line) { Myprintf("%s", line); }
// The comma expression lets a static initialiser do the registration, so no start-up call is
// needed for it.
const bool sFileFailuresPrinted = (runtime_SetFileFailureReport(&PrintFileFailure), true);

// The kernel keeps one directory per live thread under /proc/self/task, so a failing stat means
// the thread has ended.
bool ThreadAlive(int tid) {
    struct stat st {};
    return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

constexpr int kMaxEntryText = 8000;            // longer texts are dropped
constexpr long kGatewayLogCap = 512000;        // entry text bytes since start
constexpr long kCoordinatorLogCap = 204800;
constexpr long kGatewayLogStartLimit = 2097152;
constexpr long kSmallLogStartLimit = 204800;
constexpr long kDriveCodeCopyLimit = 10240;
constexpr long kModuleLogLimit = 1024000;
constexpr const char *kHistoryNames[] = {"DEBUG", "INFO", "URGENT"};

// State of one capped log. It points at the global descriptor instead of copying it, because the
// file is opened later than this object is built and may be closed again.
struct CappedLog {
    CappedLog(int *f, long c) : fd(f), cap(c) {}
    int *fd;
    long cap;
    std::mutex lock;    // counters, truncation and the write of one line
    int entries = 0;    // guarded by lock
    long textBytes = 0; // guarded by lock
    // "YYYY-MM-DD HH:MM:SS" of stampSecond: formatted once a second, not for every entry. Guarded by lock.
    time_t stampSecond = -1;
    char stamp[32] = {};
    size_t stampLen = 0;
};

// The entry time of log, for the second now (caller holds log.lock).
std::string_view StampLocked(CappedLog &log, time_t now) {
    // Tests for inequality, not for a later time, so a clock set back also renews the stamp. The
    // initial -1 makes the first entry format one.
    if (now != log.stampSecond) {
        struct tm t = platform_LocalTime(now);
        int n = std::snprintf(log.stamp, sizeof log.stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        // snprintf returns the length it wanted, which can exceed the buffer, so the length is
        // held to what was stored.
        log.stampLen = n > 0 ? std::min(static_cast<size_t>(n), sizeof log.stamp - 1) : 0;
        log.stampSecond = now;
    }
    return {log.stamp, log.stampLen};
}

CappedLog sGatewayLog(&DebugLogFile, kGatewayLogCap);
CappedLog sCoordinatorLog(&CoordinatorDebugLogFile, kCoordinatorLogCap);
std::mutex fileMutex;  // serialises the module log file

// Adds one numbered line to a capped log. A length of zero or less means the text is
// null-terminated and gets measured; null and overlong texts are dropped before the lock is taken.
void Append(CappedLog &log, const char *text, int length) {
    if (text == nullptr) return;
    size_t len = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    if (len > kMaxEntryText) return;
    std::lock_guard<std::mutex> lock(log.lock);
    long before = log.textBytes;
    // Counted before the descriptor check: text arriving while the log is closed uses up the cap
    // but takes no entry number.
    log.textBytes += static_cast<long>(len);
    if (*log.fd < 0) return;
    ++log.entries;
    // With a cap of 204800 and 204000 bytes counted, a text of 1000 makes 205000, so the file is
    // emptied and the count restarts at 1000. Entry numbers run on across the cut.
    if (before + static_cast<long>(len) > log.cap) {
        (void)!ftruncate(*log.fd, 0);
        // Truncating leaves the file offset where it was; without the seek the next write would
        // leave a gap of zero bytes before it.
        lseek(*log.fd, 0, SEEK_SET);
        log.textBytes = static_cast<long>(len);
    }
    // "%d %04d-%02d-%02d %02d:%02d:%02d :[[%s]]\n", put together from its parts.
    char line[8500];
    // The line buffer holds the largest entry: up to 16 characters of number, a space, 31 of
    // stamp, 4 and 3 of brackets and 8000 of text make 8055.
    char *at = std::to_chars(line, line + 16, log.entries).ptr;
    *at++ = ' ';
    std::string_view stamp = StampLocked(log, platform_Time());
    at = std::copy(stamp.begin(), stamp.end(), at);
    at = std::copy_n(" :[[", 4, at);
    at = std::copy_n(text, len, at);
    at = std::copy_n("]]\n", 3, at);
    (void)!write(*log.fd, line, static_cast<size_t>(at - line));
}

void Trim(CappedLog &log, long limit) {
    std::lock_guard<std::mutex> lock(log.lock);
    if (*log.fd < 0) return;
    struct stat st {};
    // Measures the file itself, which includes stamps, brackets and what earlier runs left, unlike
    // the text count that Append holds against the cap.
    if (fstat(*log.fd, &st) == 0 && st.st_size > limit) {
        (void)!ftruncate(*log.fd, 0);
        lseek(*log.fd, 0, SEEK_SET);
    }
}

// Opens a log, empties it above limit (0: never) and continues after what it holds.
int OpenTrimmed(const char *systemPath, long limit) {
    int fd = OpenLog(systemPath);
    if (fd < 0) return fd;
    struct stat st {};
    if (limit > 0 && fstat(fd, &st) == 0 && st.st_size > limit) (void)!ftruncate(fd, 0);
    // OpenLog does not open for appending, so the offset starts at 0 and writes would overwrite
    // the old content without this seek.
    lseek(fd, 0, SEEK_END);
    return fd;
}

void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    // The -1 makes later appends and trims skip the file, and keeps a second close from hitting a
    // descriptor number reused elsewhere.
    fd = -1;
}
}  // namespace

int Myprintf(const char *fmt, ...) {
    if (print_switch.load() != 1) return 0;
    char buf[20480];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::puts(buf);
    // Returns the characters kept in the buffer, at most 20479, without the newline that puts
    // adds.
    return n < 0 ? 0 : (n >= static_cast<int>(sizeof buf) ? static_cast<int>(sizeof buf) - 1 : n);
}

// Needs both switches to show anything: its own is tested here, and print_switch inside Myprintf.
// The result counts the formatted text even if Myprintf prints nothing.
int broadcast_print(const char *fmt, ...) {
    if (broadcast_switch.load() != 1) return 0;
    char buf[8960];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Myprintf("%s", buf);
    return n < 0 ? 0 : (n >= static_cast<int>(sizeof buf) ? static_cast<int>(sizeof buf) - 1 : n);
}

int printf_qzk(const char *format, ...) {
    if (print_switch.load() != 1) return 0;
    va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    return n;
}

void print_time(const char *func_name) {
    if (print_switch.load() != 1) return;
    struct tm t = platform_LocalTime(platform_Time());
    char buf[128];
    std::snprintf(buf, sizeof buf, "[%s]%d:%d:%d", func_name, t.tm_hour, t.tm_min, t.tm_sec);
}

void write_log_error(const char *format, ...) {
    char fmt[512];
    // The caller's format is copied in through %s, so its conversions stay intact for vprintf to
    // expand.
    std::snprintf(fmt, sizeof fmt, "\033[1;31m[LOG ERROR]-->%s\n\033[0m", format);
    va_list ap;
    va_start(ap, format);
    std::vprintf(fmt, ap);
    va_end(ap);
}

void append_history(const char *file, int lineno, const char *function, int type, const char *format, ...) {
    // The type indexes kHistoryNames below, so values outside its three entries must be turned
    // away first.
    if (type < HISTORY_TYPE_DEBUG || type > HISTORY_TYPE_URGENT) return;
    // On the stack, not thread_local: a thread-local buffer is zero-filled, so resident, in every thread at its start.
    char msg[65000];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    Myprintf("[%ld][%-6s][%s][%d]%s: %s\n", static_cast<long>(platform_Time()), kHistoryNames[type], file, lineno,
             function, msg);
}

void printf_log(const char *file, int lineno, const char *function, int type, const char *format, ...) {
    if (type < HISTORY_TYPE_DEBUG || type > HISTORY_TYPE_URGENT) return;
    // Held from the size check to the close, so no other thread of this process can remove or
    // write the file in between.
    std::lock_guard<std::mutex> lock(fileMutex);
    char msg[1500];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    std::string path = platform_Path("/tmp/stdout.log");
    // An oversized log is unlinked, and O_CREAT in the open below starts a new one.
    if (get_file_size(path.c_str()) > kModuleLogLimit) unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[1700];
    int n = std::snprintf(line, sizeof line, "\n[%20ld][%-6s][%s][%d]%s: %s", static_cast<long>(platform_Time()),
                          kHistoryNames[type], file, lineno, function, msg);
    // A cut-off line makes n exceed the buffer; only the 1699 characters stored are written then.
    if (n > 0) (void)!write(fd, line, static_cast<size_t>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    fsync(fd);
    close(fd);
}

void debuglog_TmpZbGwDebugZbGwDebugLog(const char *Log, const char * /*LogHead*/, int Length) {
    if (log_switch.load() != 1) return;
    Append(sGatewayLog, Log, Length);
}

void debuglog_EtcQzkdatZbCoordinatorDebugLog(const char *Log, int Length) { Append(sCoordinatorLog, Log, Length); }

void debuglog_TrimGatewayLog(long limit) { Trim(sGatewayLog, limit); }

void debuglog_TrimDriveCodeCopy(long limit) {
    struct stat st {};
    if (DriveCodeCopyFile >= 0 && fstat(DriveCodeCopyFile, &st) == 0 && st.st_size > limit) {
        (void)!ftruncate(DriveCodeCopyFile, 0);
        lseek(DriveCodeCopyFile, 0, SEEK_SET);
    }
}
void debuglog_TrimCoordinatorLog(long limit) { Trim(sCoordinatorLog, limit); }

void debuglog_OpenAll() {
    SocketLogFile = OpenTrimmed("/tmp/ZbGwDebug/ZbGwSocketRev.log", 0);
    MutexLogFile = OpenTrimmed("/tmp/ZbGwDebug/mutex.log", 0);
    MqttCloudLogFile = OpenTrimmed("/tmp/ZbGwDebug/mqttcloud.log", 0);
    MSCommLogFile = OpenTrimmed("/tmp/ZbGwDebug/ZbGwMSCommRev.log", kSmallLogStartLimit);
    {
        // Append reads the descriptor under this lock, so it sees either -1 or a file already
        // trimmed and positioned at its end.
        std::lock_guard<std::mutex> lock(sGatewayLog.lock);
        DebugLogFile = OpenTrimmed("/tmp/ZbGwDebug/ZbGwDebug.log", kGatewayLogStartLimit);
    }
    {
        std::lock_guard<std::mutex> lock(sCoordinatorLog.lock);
        CoordinatorDebugLogFile = OpenTrimmed("/home/qdu/qzkDat/ZbCoordinatorDebug.log", kSmallLogStartLimit);
    }
    DriveCodeCopyFile = OpenTrimmed("/home/qdu/qzkDat/DriveCodeFile.dat", kDriveCodeCopyLimit);
}

void debuglog_CloseAll() {
    CloseFd(SocketLogFile);
    CloseFd(MutexLogFile);
    CloseFd(MqttCloudLogFile);
    CloseFd(MSCommLogFile);
    CloseFd(DriveCodeCopyFile);
    {
        // Waits for an entry being written, so the descriptor is not closed under it.
        std::lock_guard<std::mutex> lock(sGatewayLog.lock);
        CloseFd(DebugLogFile);
    }
    std::lock_guard<std::mutex> lock(sCoordinatorLog.lock);
    CloseFd(CoordinatorDebugLogFile);
}

// A file that cannot be examined counts as 0 bytes, so printf_log goes straight on to create a
// missing one.
long get_file_size(const char *filename) {
    struct stat st {};
    if (stat(filename, &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

int OpenLog(const char *Path) {
    // O_NOFOLLOW makes the open fail if the last path component is a symlink; O_CLOEXEC keeps the
    // descriptor out of programs the daemon executes.
    int fd = open(platform_Path(Path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd <= 0) Myprintf("Open Log file failt\n");
    return fd;
}

int debug_WriteProcessThreadPid(const char *function, int fd) {
    int tid = static_cast<int>(syscall(SYS_gettid));
    char text[256];
    std::snprintf(text, sizeof text, "%s,pid:%d,fd:%d", function, tid, fd);
    struct tm t = platform_LocalTime(platform_Time());
    char record[320];
    std::snprintf(record, sizeof record, "[%d:%d:%d:-%d:%d:%d]-[%s] \r\n\r\n", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, text);
    // One record per live thread, the file rewritten whole: appending grew it for every short-lived thread and
    // every accepted connection, in RAM on the board.
    std::lock_guard<std::mutex> lock(sThreadListLock);
    // Drops the caller's own earlier record along with those of ended threads, so a repeated call
    // or a reused thread id does not leave two entries.
    std::erase_if(sThreadList, [tid](const ThreadRecord &r) { return r.tid == tid || !ThreadAlive(r.tid); });
    sThreadList.push_back({tid, record});
    std::string whole;
    for (const ThreadRecord &r : sThreadList) whole += r.text;
    // Replaced while the list lock is still held, so an older list cannot overwrite a newer one.
    runtime_ReplaceVolatileFile(platform_Path("/tmp/ProcessThreadInfo.txt"), whole);
    return tid;
}

int init_shm() { return platform_SwitchBlock() ? 0 : -1; }

int32_t *get_shm(int) { return platform_SwitchBlock(); }

// Reads hex text with or without a 0x prefix and stops at the first character that is neither
// digit nor letter. "0x1F" gives 1 * 16 + 15 = 31; null or empty text gives 0.
int htoi(const char *s) {
    if (s == nullptr) return 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    unsigned value = 0;  // wraps like the board's int on long texts, without undefined behaviour
    for (; *s; ++s) {
        char c = *s;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
        else break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<int>(value);
}

// Resets only the counters; the files and the cached stamps stay as they are.
void debuglog_ResetCountersForTest() {
    for (CappedLog *log : {&sGatewayLog, &sCoordinatorLog}) {
        std::lock_guard<std::mutex> lock(log->lock);
        log->entries = 0;
        log->textBytes = 0;
    }
}
