// Console prints, the two numbered size-capped debug logs, the module log, the thread list file.
// Each debug log serialises its appends and trims with a lock of its own, so entry numbers are unique and a trim
// never cuts an entry. The print switches are set by the options at start and read everywhere.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern std::atomic<int> print_switch;        // Myprintf, printf_qzk and module log console output
extern std::atomic<int> log_switch;          // the gateway debug log file
extern std::atomic<int> broadcast_switch;    // broadcast_print
extern std::atomic<int> g_NewPrintfSwitch;   // verbose timing prints
extern std::atomic<int> g_printfbSwicth1;    // prints of serial writes and property requests
extern std::atomic<int> debug_onoff;         // remote debug texts on "DebugRsp" (commands 304/305)
extern std::atomic<int> socket_log_switch;
extern std::atomic<int> ms_comm_log_switch;

// Descriptors of the debug log files, -1 until the start sequence opens them.
extern int DebugLogFile;
extern int CoordinatorDebugLogFile;
extern int SocketLogFile;
extern int MutexLogFile;
extern int MqttCloudLogFile;
extern int MSCommLogFile;
extern int DriveCodeCopyFile;  // the start sequence's capped copy of "DriveCodeFile.dat"

enum enum_history_type { HISTORY_TYPE_DEBUG = 0, HISTORY_TYPE_INFO = 1, HISTORY_TYPE_URGENT = 2 };

int Myprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int broadcast_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int printf_qzk(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_time(const char *func_name);
void write_log_error(const char *format, ...);
void append_history(const char *file, int lineno, const char *function, int type, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void printf_log(const char *file, int lineno, const char *function, int type, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// One entry; Length 0 means the text's length. LogHead is accepted and not written.
void debuglog_TmpZbGwDebugZbGwDebugLog(const char *Log, const char *LogHead, int Length);
void debuglog_EtcQzkdatZbCoordinatorDebugLog(const char *Log, int Length);
// Empties a debug log whose file is larger than limit bytes, under the log's own lock.
void debuglog_TrimGatewayLog(long limit);
void debuglog_TrimCoordinatorLog(long limit);
void debuglog_TrimDriveCodeCopy(long limit);
// Opens every debug log file of the start sequence, trimming those above their start-up size.
void debuglog_OpenAll();
// Closes them again (orderly stop).
void debuglog_CloseAll();

long get_file_size(const char *filename);
int OpenLog(const char *Path);
// Records the calling thread in the thread list file; returns its kernel thread id.
int debug_WriteProcessThreadPid(const char *function, int fd);
int init_shm();
int32_t *get_shm(int shmid);
int htoi(const char *s);

// "[(tag)function]" prefix of console and debug texts.
#define MYPRINTF(fmt, ...) Myprintf("[(%s)%s]" fmt, kLogTag, __func__, ##__VA_ARGS__)

// Tests only: reset the entry counters and text byte counts of both logs.
void debuglog_ResetCountersForTest();
