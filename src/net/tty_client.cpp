// Design: the receive task polls the exit pipe, every port's socket and the daemon's stop descriptor (5 s at most per
// pass); a readable socket is read under the lock into the one shared receive buffer and handed to its callback.
// Deinit writes "exit" into the pipe and waits until the task has ended. Failures are returned to the caller, never
// ended with the process: a missing tty server must not take the gateway down.
#include "net/tty_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

namespace {
constexpr int kPorts = 2;
constexpr size_t kRxBuffer = 1600;
constexpr size_t kRxDatagram = 1500;
constexpr int kTaskPollMs = 5000;
constexpr auto kTaskEndPause = std::chrono::milliseconds(1000);
constexpr char kServerName[] = "UdsTTYServer";
constexpr char kServerPath[] = "/qzkFamily/ipc/path/uds-tty-server";
constexpr char kExitText[] = "线程退出";

struct udsttySystem {
    std::mutex lock;
    int exitfd[2] = {-1, -1};  // read end, write end
    // Held by pointer so that the raw handles given out by Create stay valid while the vector
    // grows.
    std::vector<std::unique_ptr<udsttyHandle>> handleList;  // guarded by lock, in order of creation
    unsigned char rxbuffer[kRxBuffer] = {};                 // guarded by lock
    int rxlen = 0;                                          // guarded by lock
    // The task's end, for Deinit.
    std::mutex doneLock;
    std::condition_variable doneCond;
    bool running = false;  // guarded by doneLock
    const char *exitText = "";
};

udsttySystem sSystem;
ttyClient ttyc[kPorts];  // written by Init, Open and Deinit; read by senders and the receive task

// Deinit waits for running to turn false, so each way the task can end, a failed start included,
// has to come through here.
void FinishTask(const char *text) {
    std::lock_guard<std::mutex> l(sSystem.doneLock);
    sSystem.exitText = text;
    sSystem.running = false;
    sSystem.doneCond.notify_all();
}

void UdsttyClient_Task() {
    for (;;) {
        // Slots 0 and 1 are fixed and the port sockets start at 2. The set is rebuilt on each
        // pass, so a port opened during a poll is watched after 5 s at the latest.
        std::vector<pollfd> set{{sSystem.exitfd[0], POLLIN, 0}, {runtime_StopFd(), POLLIN, 0}};
        {
            std::lock_guard<std::mutex> l(sSystem.lock);
            for (const auto &h : sSystem.handleList) set.push_back({h->socket, POLLIN, 0});
        }
        if (::poll(set.data(), set.size(), kTaskPollMs) <= 0) continue;
        if (set[1].revents) break;  // the daemon stops: no pause
        if (set[0].revents) {
            runtime_WaitFor(kTaskEndPause);
            break;
        }
        // The lock stays held while the callback runs, and it is not recursive. A callback may
        // send, which does not take it, but must not open a port or call Deinit.
        std::lock_guard<std::mutex> l(sSystem.lock);
        for (size_t i = 2; i < set.size(); ++i) {
            if (!(set[i].revents & POLLIN)) continue;
            // The handle is looked up again by its socket, because the list was unlocked during
            // the poll and the set is only a snapshot of it.
            for (const auto &h : sSystem.handleList) {
                if (h->socket != set[i].fd) continue;
                // Takes one datagram per pass; further ones make the next poll return at once. Of
                // a datagram longer than 1500 bytes, recv drops the rest.
                ssize_t n = ::recv(h->socket, sSystem.rxbuffer, kRxDatagram, MSG_DONTWAIT);
                sSystem.rxlen = n > 0 ? static_cast<int>(n) : 0;
                if (sSystem.rxlen > 0 && h->callback != nullptr) {
                    Myprintf("[%s] rcv len: %d, data: %s\n", __func__, sSystem.rxlen,
                             bytes_Hex(sSystem.rxbuffer, sSystem.rxlen, HexCase::Upper, ' ').c_str());
                    h->callback(h.get(), sSystem.rxbuffer, sSystem.rxlen);
                }
                break;
            }
        }
    }
    FinishTask(kExitText);
}

bool FillAddress(sockaddr_un *a, const std::string &path) {
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    // The terminating zero has to fit as well: with the 108 bytes of Linux, a path may have at
    // most 107 characters.
    if (path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A process is a /proc entry of digits only; its name is the first line of its "comm" file.
bool IsPid(const char *name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    return true;
}
}  // namespace

int ttyClient_Init() {
    for (ttyClient &t : ttyc) t = ttyClient{};
    return UdsttyClient_Init();
}

int ttyClient_DetectServer() { return ProgressDetect(kServerName); }

int ProgressDetect(const char *proc) {
    if (proc == nullptr) return -2;
    // Only the part after the last slash is compared, since comm holds a bare name: "/usr/bin/abc"
    // is looked up as "abc".
    const char *slash = std::strrchr(proc, '/');
    const std::string name = slash ? slash + 1 : proc;
    // The process table is read directly: no shell runs with the name in a command line.
    const std::string procDir = platform_Path("/proc");
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(procDir.c_str()), closedir);
    if (!dir) {
        Myprintf("popen err\n");
        return -2;
    }
    int count = 0;
    while (dirent *e = readdir(dir.get())) {
        if (!IsPid(e->d_name)) continue;
        std::ifstream comm(procDir + "/" + e->d_name + "/comm");
        std::string line;
        // The name may stand anywhere in the line. A process that ended after readdir has no
        // readable comm file and is not counted.
        if (std::getline(comm, line) && !name.empty() && line.find(name) != std::string::npos) ++count;
    }
    // One match gives 0, none gives -1 and two give 1. An unreadable process table gives -2, which
    // keeps it apart from "not running".
    return count - 1;
}

int ttyClient_Open(int port, ttyClientCallback callback) {
    // Only 0 passes, so exactly one server process must be running; a second match refuses the
    // open just as a missing one does.
    if (ttyClient_DetectServer() != 0) {
        Myprintf("[%s] UdsTTYServer未运行，打开失败\n", __func__);
        return -1;
    }
    if (port < 0 || port >= kPorts) return -1;
    ttyClient &t = ttyc[port];
    if (t.enable != 1) t = ttyClient{};
    t.callback = callback;
    char own[64];
    // Port numbers start at 0 but the socket names at 1: port 0 binds uds-ttyS1.
    std::snprintf(own, sizeof own, "/qzkFamily/ipc/path/uds-ttyS%d", port + 1);
    t.handle = UdsttyClient_Create(platform_Path(own).c_str(), platform_Path(kServerPath).c_str(), ttyClient_Recv);
    if (t.handle == nullptr) {
        Myprintf("\33[0;31m[%s] handle create error\n\33[0m", __func__);
        return -1;
    }
    t.enable = 1;
    Myprintf("[%s] 端口[%d]开启成功\n", __func__, port);
    return 0;
}

int ttyClient_Send(int port, unsigned char *buffer, int len) {
    if (buffer != nullptr && len > 0) Myprintf("%s\n", bytes_Hex(buffer, len, HexCase::Upper, ' ').c_str());
    if (port >= 0 && port < kPorts) {
        if (ttyc[port].enable == 1) return UdsttyClient_Write(ttyc[port].handle, buffer, len);
        Myprintf("[%s] 端口[%d]未开启，发送失败\n", __func__, port);
    }
    return -1;
}

void ttyClient_SetBaudrate(int port, int, int, int, int, int) {
    Myprintf("port=%d\n", port);
    unsigned char sndBuf[20] = {};
    std::memcpy(sndBuf, "abcdxyz:", 8);
    Myprintf("sndBuf=%s\n", reinterpret_cast<char *>(sndBuf));
    size_t at = 8;
    // The digit makes the text 15 bytes long, 8 + 1 + 6, as sent below: port 0 gives
    // "abcdxyz:1330001". For other ports the digit is left out, and ttyClient_Send refuses them.
    if (port == 0 || port == 1) sndBuf[at++] = static_cast<unsigned char>('1' + port);
    std::memcpy(sndBuf + at, "330001", 6);
    ttyClient_Send(port, sndBuf, 15);
    Myprintf("[%s] 已发送【设置波特率信息】\n", __func__);
}

// Runs on the receive task with sSystem.lock held. The table is searched for the handle to find
// the port, and data for a port without a callback is dropped.
void ttyClient_Recv(udsttyHandle *handle, unsigned char *buffer, int len) {
    if (handle == nullptr || buffer == nullptr || len <= 0) return;
    for (const ttyClient &t : ttyc) {
        if (t.handle != handle) continue;
        if (t.callback != nullptr) t.callback(buffer, len);
        return;
    }
}

void ttyClient_Deinit() { UdsttyClient_Deinit(); }

int UdsttyClient_Init() {
    {
        std::lock_guard<std::mutex> l(sSystem.lock);
        sSystem.handleList.clear();
        sSystem.rxlen = 0;
        // The pipe has to exist before the task starts, since its read end is in the first poll.
        if (::pipe2(sSystem.exitfd, O_CLOEXEC) != 0) return -1;
    }
    {
        std::lock_guard<std::mutex> l(sSystem.doneLock);
        // Set before the thread starts. Set afterwards, it could overwrite the false of a task
        // that had already ended, and Deinit would wait forever.
        sSystem.running = true;
        sSystem.exitText = "";
    }
    if (!runtime_StartThread("UdsttyClient_Task", 0, UdsttyClient_Task)) {
        Myprintf("\033[0;31m[%s] 线程创建失败\n\033[0m", __func__);
        FinishTask("");
        return -1;
    }
    return 0;
}

// Unlinks Rpath first, because a socket file left there by an earlier run would make bind fail
// with EADDRINUSE. The handle joins the list last, with socket and callback set, since the task
// may use it from then on. The list owns it; the caller gets a plain pointer that is valid until
// Deinit.
udsttyHandle *UdsttyClient_Create(const char *Rpath, const char *Spath, udsttyCallback callback) {
    if (Rpath == nullptr || Spath == nullptr) return nullptr;
    auto h = std::make_unique<udsttyHandle>();
    ::unlink(Rpath);
    if (!FillAddress(&h->rcv, Rpath) || !FillAddress(&h->snd, Spath)) return nullptr;
    h->socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (h->socket < 0) {
        Myprintf("\33[0;31m[%s] Create socket 失败\n\33[0m", __func__);
        return nullptr;
    }
    if (::bind(h->socket, reinterpret_cast<sockaddr *>(&h->rcv), sizeof h->rcv) != 0) {
        Myprintf("\33[0;31m[%s] Bind socket %d 失败\n\33[0m", __func__, h->socket);
        ::close(h->socket);
        return nullptr;
    }
    h->callback = callback;
    udsttyHandle *raw = h.get();
    std::lock_guard<std::mutex> l(sSystem.lock);
    if (!sSystem.handleList.empty()) sSystem.handleList.back()->next = raw;
    sSystem.handleList.push_back(std::move(h));
    return raw;
}

int UdsttyClient_Write(udsttyHandle *handle, unsigned char *buffer, int len) {
    if (handle == nullptr || buffer == nullptr || len <= 0) return -1;
    // The socket is not connected and the address goes with each datagram, so a restarted server
    // is reached again without reopening the port.
    ssize_t n = ::sendto(handle->socket, buffer, static_cast<size_t>(len), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr *>(&handle->snd), sizeof handle->snd);
    Myprintf("[%s] len: %d, %s\n", __func__, len, bytes_Hex(buffer, len, HexCase::Upper, ' ').c_str());
    return static_cast<int>(n);
}

void UdsttyClient_Deinit() {
    // Before Init there is no pipe and running is false, so the write is skipped and the wait
    // below returns at once. The task looks only at the pipe's readiness, not at the text.
    if (sSystem.exitfd[1] >= 0) {
        ssize_t ignored = ::write(sSystem.exitfd[1], "exit", 5);
        (void)ignored;
    }
    const char *text;
    {
        std::unique_lock<std::mutex> l(sSystem.doneLock);
        // The callbacks run on the task itself, so a Deinit called from one would wait here for
        // its own end.
        sSystem.doneCond.wait(l, [] { return !sSystem.running; });
        text = sSystem.exitText;
    }
    {
        // Sockets and pipe are closed only after the task has ended, so it cannot poll or read a
        // descriptor that is already gone.
        std::lock_guard<std::mutex> l(sSystem.lock);
        for (const auto &h : sSystem.handleList) ::close(h->socket);
        sSystem.handleList.clear();
        for (int &fd : sSystem.exitfd) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    // The port table still points at the handles just freed, so it is reset too.
    for (ttyClient &t : ttyc) t = ttyClient{};
    Myprintf("[%s] %s\n", __func__, text);
}
