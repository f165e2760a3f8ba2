/*
 * Runs the process around the start sequence: it prepares descriptors and signals, allows one
 * instance, reads the options and carries out the orderly stop. A locked pid file decides whether
 * this process may run, and the lock is held until the links and logs are closed. Shared state is
 * cleared before identity files and options fill it; the start sequence then blocks until a stop.
 * The threads are joined before the descriptors they use are closed.
 */
#include "daemon/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/cloud_state.h"
#include "cloud/gw_identity.h"
#include "coord/mscomm.h"
#include "daemon/start_sequence.h"
#include "net/broadcast.h"
#include "net/mqtt_server.h"
#include "net/multi_gw_link.h"
#include "net/tcp_app_server.h"
#include "net/udp_server.h"
#include "net/uds_server.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "thing/model/config_table.h"
#include "thing/model/thing_state.h"

const char g_Version[] = "V10628-231122";
SharedText<33> CommDev;
SharedText<33> InputIfName;
SharedText<16> g_NicName;
char process_path[127];
int process_path_len = 0;

namespace {
constexpr const char *kPidFile = "/tmp/meshhubd.pid";
constexpr const char *kDefaultSerial = "/dev/ttyS7";
constexpr auto kStartPause = std::chrono::seconds(10);
constexpr mode_t kDirMode = 0755;  // never world-writable
constexpr const char kRed[] = "\033[0;31m";
constexpr const char kGreen[] = "\033[0;32m";
constexpr const char kReset[] = "\033[0m";
// Built at compile time, so the fault handler can write it without formatting.
constexpr const char kFaultLine[] = "[(Zzmain)main_SegmentFault]exit(0)\n";

int sPidFd = -1;  // held, with its lock, for the life of the process

// Every server socket the start sequence opened (orderly stop).
void CloseServers() {
    // Must run after the threads are joined. A reader still in poll could otherwise meet a closed
    // descriptor, or one whose number had been given to something else.
    MqttServer_Shutdown();
    UnixSocketSever_Shutdown();
    UDPServer_Close();
    ZTcpServer_Shutdown();
    broadcast_Close();
    MultipleGWTCPClient_Close();
}

// Descriptors 0 to 2 must be valid before anything else opens a file, or a socket could become "stdin".
void MakeStandardFdsValid() {
    // Counting upwards matters: open returns the lowest free number, so a gap at 2 with 0 and 1
    // valid is filled by exactly 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", O_RDWR);
            if (n > 2) close(n);
        }
    }
}

void main_SegmentFault(int) {
    // Only async-signal-safe work here: a fault inside a lock or the allocator must not hang the process.
    if (print_switch.load() == 1) {
        static const char line[] = "\33[0;31m[(Zzmain)main_SegmentFault]...\n\33[0m";
        (void)!write(STDOUT_FILENO, line, sizeof line - 1);
    }
    if (CoordinatorDebugLogFile >= 0) (void)!write(CoordinatorDebugLogFile, kFaultLine, sizeof kFaultLine - 1);
    // Leaves without flushing or exit handlers, which could block on a lock held at the fault. The
    // kernel drops the pid file's lock, so the next start can take over the file left behind.
    _exit(0);
}

void InstallSignals() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // With SIGPIPE ignored, writing to a connection the peer has closed fails with EPIPE instead
    // of ending the daemon.
    sigaction(SIGPIPE, &ign, nullptr);
    struct sigaction segv {};
    segv.sa_handler = main_SegmentFault;
    sigemptyset(&segv.sa_mask);
    sigaction(SIGSEGV, &segv, nullptr);
}

// The text is used as a printf format and must hold exactly one %s, which receives the function
// name.
void ColourLine(const char *colour, const char *fmt) {
    std::printf("%s", colour);
    std::printf(fmt, "main_SystemCheckRunning");
    std::printf("\n%s", kReset);
}

bool WriteOwnPid(int fd) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
    // Truncating first removes leftover digits: 678 written over 12345 would otherwise read as
    // 67845.
    return ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(n), 0) == n;
}

// Expects a positive pid, since kill treats zero and negative values as process groups. Signal 0
// only tests for existence, and EPERM means that the process exists but belongs to another user.
bool ProcessLives(long pid) {
    if (pid == getpid()) return false;  // our own pid in the file is a leftover, not a second instance
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
}  // namespace

int main_CheckDir(const char *ipath) {
    char path[512];
    size_t len = std::strlen(ipath);
    // Leaves room for an added slash and the terminator, so the longest accepted path is 510
    // characters.
    if (len + 2 > sizeof path) return -1;
    std::memcpy(path, ipath, len + 1);
    // The closing slash lets the loop below treat the last component like its parents.
    if (len == 0 || path[len - 1] != '/') {
        path[len] = '/';
        path[len + 1] = '\0';
    }
    std::string real = platform_Path(path);
    // Starts just past the path's own leading slash, so a prefix added by platform_Path is not
    // created here. Unprefixed, /tmp/ZbGwDebug/ starts at 1, and the slashes at 4 and 14 check
    // /tmp and then /tmp/ZbGwDebug.
    size_t start = real.size() - std::strlen(path) + 1;
    for (size_t i = start; i < real.size(); ++i) {
        if (real[i] != '/') continue;
        real[i] = '\0';
        if (access(real.c_str(), F_OK) != 0 && mkdir(real.c_str(), kDirMode) != 0 && errno != EEXIST) {
            std::printf("[(Zzmain)main_CheckDir][%s] mkdir error!\n", "main_CheckDir");
            return -1;
        }
        real[i] = '/';
    }
    // The existence test above also accepts a plain file; opening it as a directory does not.
    DIR *d = opendir(real.c_str());
    if (!d) {
        std::printf("[(Zzmain)main_CheckDir][%s] open dir [%s] failed!\n", "main_CheckDir", path);
        return -1;
    }
    closedir(d);
    return 0;
}

// Returns 0 when it created the pid file, 1 when it took over an old one and -1 when this process
// must not run. The failing paths close the descriptor, so only success keeps the lock.
int main_SystemCheckRunning() {
    std::string path = platform_Path(kPidFile);
    std::printf("main_SystemCheckRunning file name %s\n", kPidFile);
    // Exclusive create tells a new file from an old one; the lock makes check-and-write one step.
    bool created = true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        ColourLine(kRed, created ? "[%s] pid文件无法创建" : "[%s] 已有程序正在运行，退出");
        return -1;
    }
    // Does not wait: a lock held elsewhere means another instance is at work. The lock belongs to
    // the open descriptor and ends with its process, even after a crash.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        ColourLine(kRed, "[%s] 已有程序正在运行，退出");
        return -1;
    }
    int result;
    if (created) {
        ColourLine(kRed, "[%s] pid文件不存在，正在创建");
        if (!WriteOwnPid(fd)) {
            close(fd);
            ColourLine(kRed, "[%s] pid文件无法创建");
            return -1;
        }
        ColourLine(kRed, "[%s] pid文件写入成功");
        result = 0;
    } else {
        char text[32] = {};
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        // An empty, unreadable or non-numeric file gives 0, which counts as a leftover and is
        // overwritten.
        long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        std::printf("pid: %ld\n", pid);
        if (pid > 0 && ProcessLives(pid)) {
            close(fd);
            ColourLine(kRed, "[%s] 已有程序正在运行，退出");
            return -1;
        }
        ColourLine(kGreen, pid > 0 ? "[%s] 没有程序在运行，开始运行..." : "[%s] 旧pid等于0异常，重新写入pid开始运行...");
        if (!WriteOwnPid(fd)) {
            close(fd);
            return -1;
        }
        result = 1;
    }
    sPidFd = fd;
    return result;
}

// Closing the descriptor gives up the lock, but the file stays, so the next start takes the path
// for an old file. A second call does nothing.
void main_ReleasePidFile() {
    if (sPidFd >= 0) close(sPidFd);
    sPidFd = -1;
}

int main_ParseOptions(int argc, char **argv, int *notWaitAddress) {
    opterr = 0;
    optind = 0;  // a fresh scan each call
    int c;
    // The letters o, c, b and l require a value although it is not used: in "-o -b 1" the -b is
    // swallowed as the value of -o. A missing value ends in the default branch and fails the
    // parse.
    while ((c = getopt(argc, argv, "d:i:s:n::o:c:b:l:a:p")) != -1) {
        switch (c) {
        case 'd':
            CommDev.set(optarg);
            break;
        case 's':
            InputIfName.set(optarg);
            Myprintf("[(Zzmain)main]InputIfName: %s\n", InputIfName.get().c_str());
            break;
        case 'n':
            *notWaitAddress = 1;
            break;
        case 'o':
            print_switch = 1;
            g_NewPrintfSwitch = 1;
            Config_Debug = 1;
            break;
        case 'c':
            // Options apply in order, so the last one wins: -b after -c turns broadcasting on
            // again, while -c after -b turns it off.
            print_switch = 0;
            broadcast_switch = 0;
            break;
        case 'b':
            broadcast_switch = 1;
            break;
        case 'l':
            log_switch = 1;
            g_NewPrintfSwitch = 1;
            break;
        case 'p':
            g_printfbSwicth1 = 1;
            break;
        case 'i':
            g_NicName.set(optarg);
            break;
        case 'a':
            break;
        default:
            Myprintf("[(Zzmain)main]Unkown option : %c \n", optopt ? optopt : c);
            return -1;
        }
    }
    return 0;
}

int main_Entry(int argc, char **argv) {
    MakeStandardFdsValid();
    runtime_InstallStopSignals();  // first: a stop that comes at any later moment ends the process in order
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("[(Zzmain)main]welcome %s!\n", g_Version);
    for (const char *dir : {"/home/qdu/", "/tmp/ZbGwDebug", "/home/qdu/qzkDat", "/home/qdu/qzk"}) main_CheckDir(dir);
    // A second instance leaves with status 0, before it has touched the serial line or a socket.
    if (main_SystemCheckRunning() == -1) return 0;

    InstallSignals();
    // A stop during these ten seconds skips the whole start and goes straight to the orderly stop
    // below.
    if (runtime_Pause(kStartPause)) {
        std::puts("[(Zzmain)main]sleep(10)");
        openlog("meshhubd", LOG_CONS | LOG_PID, LOG_KERN);
        syslog(LOG_DEBUG, "[(Zzmain)main]...\n");
        std::puts("[(Zzmain)main]...");
        for (int i = 0; i < 3; ++i) std::puts("[(Zzmain)main]welcome Vantrel-System!");
        std::puts("[(Zzmain)main]=====GW_IC_IS_COMMON");
        std::puts("[(Zzmain)main]=====defined (GW_IC_IS_COMMON)");
        time_t now = platform_Time();
        struct tm t = platform_LocalTime(now);
        std::printf("[(Zzmain)main]:CurrentTime-%ld,UTCTime-%04d-%02d-%02d %02d:%02d:%02d\n", static_cast<long>(now),
                    t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        g_StartTime = now;

        CommDev.clear();
        InputIfName.clear();
        g_GWId.clear();
        g_GwIp.clear();
        const unsigned char zeros[6] = {};
        // The zero address keeps AdoptMacAsGatewayId from replacing the id read below until a
        // look-up has found a real one.
        main_SetHwAddr(zeros);
        cloud_ClearSessionBuffers();

        Device_GwGetHomeIdRead();
        Device_GwGetHttpsLoginUrlRead();
        Device_GwGetHttpsLoginPrivateKeyRead();
        Device_GwGetHttpsLoginRspGatewayIdRead();

        process_path_len = get_process_path(argv[0], process_path);
        std::puts("[(Zzmain)main]get_process_path");
        std::printf("[(Zzmain)main]process_path=%s;process_path_len=%d\n\n", process_path, process_path_len);
        ConfigTable_ReadAllTable(process_path, process_path_len);
        std::puts("[(Zzmain)main]ConfigTable_ReadAllTable");

        int notWaitAddress = 0;
        // No reader or server is running yet, so giving back the pid file is enough before leaving
        // with status 1.
        if (main_ParseOptions(argc, argv, &notWaitAddress) != 0) {
            main_ReleasePidFile();
            return 1;
        }
        std::string dev = CommDev.get();
        main_SafeFork(dev.empty() ? kDefaultSerial : dev.c_str(), notWaitAddress);
    }

    // Orderly stop: every thread sees the stop, then the descriptors close.
    runtime_RequestStop();
    runtime_JoinAllThreads();
    CloseServers();
    mscomm_Close();
    qzkClosePWMDriver();
    debuglog_CloseAll();
    // Released after the sockets and the serial line are closed, so a new instance cannot get the
    // lock while this one still holds them.
    main_ReleasePidFile();
    closelog();
    return runtime_ExitStatus();
}
