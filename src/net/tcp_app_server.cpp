// Design: the reader thread polls the listening socket and every client (with the stop descriptor), accepts,
// closes and handles frames; it alone frees nodes, so node pointers stay valid on it. Bytes of a frame that is not
// whole yet wait in the client's buffer for its next event; when the rest has not come within 1 s the partial
// frame is dropped and the client stays. The heartbeat task writes to every client every 5 s. Both leave their
// loops on the daemon's stop (or run mode 4) and are joined by it.
#include "net/tcp_app_server.h"
#include "net/accept_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bus/envelope.h"
#include "net/socket_list.h"
#include "net/socket_read.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

QZKTcpServerTolqClientSocketRecord_t *QZKTcpSeverTolqClientRecordHead = nullptr;
std::mutex cond_mutex_QZKTcpSeverTolqClient_Write;

namespace {
using Record = QZKTcpServerTolqClientSocketRecord_t;

constexpr char kLogTag[] = "ZTcpServer";
constexpr uint8_t kInStart = 0xF9;
constexpr uint8_t kOutStart = 0xF8;
constexpr int kBacklog = 5;
constexpr int kPollMs = 2000;
constexpr auto kPassPause = std::chrono::milliseconds(2);
constexpr auto kIdlePause = std::chrono::milliseconds(1000);
constexpr auto kWritePause = std::chrono::milliseconds(2);
constexpr int kWriteRetries = 10;
WritePacer sWritePacer(kWritePause);  // guarded by cond_mutex_QZKTcpSeverTolqClient_Write
constexpr int64_t kRestOfFrameMs = 1000;  // 1000 reads 1 ms apart
constexpr size_t kReadBudget = 70000;     // one frame of the largest length and its header fit
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(5000);
constexpr auto kHeartbeatAnswerPause = std::chrono::milliseconds(2000);
constexpr char kHeartbeatRequest[] = "{\"Cluster_ID\":0,\"Command\":93}";

GuardedList<Record> sClients{QZKTcpSeverTolqClientRecordHead};  // owns the records from the head
AcceptGate sGate("TCP 7700");
using ListWalk = GuardedList<Record>::Walk;
using ListEdit = GuardedList<Record>::Edit;
std::atomic<int> sPort{kTcpAppPort};

bool KeepRunning() { return !runtime_StopRequested() && g_GwRunMode != 4; }

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The hold ends as this returns. The pointer stays good only on the reader thread or inside a walk
// or edit that the caller holds itself.
Record *FindClient(int fd) { return ListWalk(sClients).find(fd); }

void TraceHex(const char *what, int fd, const uint8_t *p, size_t n) {
    if (!print_switch) return;
    const std::string hex = bytes_Hex(p, std::min<size_t>(n, 64), HexCase::Upper, ' ');
    MYPRINTF("%s socket %d: %s%s\n", what, fd, hex.c_str(), n > 64 ? "..." : "");
}

// The caller walks the list (or edits it).
int WriteLocked(int sock, const uint8_t *buf, size_t len) {
    // The caller's hold makes this check last until the send is over: closing needs the exclusive
    // hold, so the descriptor cannot be closed and reused in between. The look-up leaves out the
    // head, so the listening socket also gives -1.
    if (!FindClient(sock)) return -1;
    // Held until the whole frame is out, retries included, so that frames from two threads cannot
    // mix on one socket.
    std::lock_guard<std::mutex> w(cond_mutex_QZKTcpSeverTolqClient_Write);
    TraceHex("write", sock, buf, len);
    const ssize_t last = socket_PacedSend(sock, buf, len, sWritePacer, kWritePause, kWriteRetries);
    if (last < 0) {
        MYPRINTF("write to socket %d abandoned: %s\n", sock, std::strerror(errno));
        return 0;
    }
    return static_cast<int>(last);
}

int SendFrameLocked(int sock, uint8_t id, const void *data, size_t len) {
    // The length field has 16 bits, low byte first: 300 data bytes are announced as 2C 01, and
    // 65,535 is the most it can express.
    if (len > 0xFFFF) return 0;
    std::vector<uint8_t> f{kOutStart, id, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)};
    const auto *p = static_cast<const uint8_t *>(data);
    if (len) f.insert(f.end(), p, p + len);
    return WriteLocked(sock, f.data(), f.size());
}

int SendFrame(int sock, uint8_t id, const void *data, size_t len) {
    ListWalk walk(sClients);
    return SendFrameLocked(sock, id, data, len);
}

void HandleFrame(Record *rec, uint8_t id, uint8_t *data, size_t len) {
    switch (id) {
        case 3: ZTcpSocketServer_HeartbeatHandle(rec->socketFd, data); break;
        case 4: ZTcpSocketServer_VirtualAPPLoginHandle(rec); break;
        case 5: {
            // Login changes DriveType under the exclusive hold, so it is read under a shared one.
            // The walk ends before the request is handed over, which keeps the list free while the
            // bus deals with it.
            uint8_t type;
            {
                ListWalk walk(sClients);
                type = rec->DriveType;
            }
            if (type != 2) {
                MYPRINTF("JSON from socket %d before its login, dropped\n", rec->socketFd);
                break;
            }
            bus_HandRequest(0, reinterpret_cast<char *>(data), static_cast<int>(len));
            break;
        }
        default: break;
    }
}

void ReadLoop() {
    debug_WriteProcessThreadPid("ZTcpServer_ReadThread", -1);
    while (KeepRunning()) {
        // The listening socket is counted too, so a started server gives at least 1; -1 means that
        // there is no list yet, and the loop looks again after a second.
        const int n = ZTcpServer_GetClientNums();
        if (n <= 0) {
            if (!runtime_WaitFor(kIdlePause)) break;
            continue;
        }
        // The list can change between the count and the copy. Entries that are not filled stay -1,
        // which poll ignores, and sockets beyond n wait for the next pass.
        std::vector<int> fds(static_cast<size_t>(n), -1);
        ZTcpServer_GetClientFds(fds.data(), n);
        std::vector<pollfd> set;
        for (int fd : fds) set.push_back({fd, POLLIN | POLLERR | POLLHUP | POLLNVAL, 0});
        // The stop descriptor is last, so a stop wakes the poll at once, and the loop below leaves
        // it out by ending one entry early.
        set.push_back({runtime_StopFd(), POLLIN, 0});
        if (::poll(set.data(), set.size(), kPollMs) > 0) {
            // The listening socket is entry 0, so this pass accepts before it closes anything. A
            // descriptor number freed further on is therefore not taken by a new client whose old
            // events are still waiting in the set.
            for (size_t i = 0; i + 1 < set.size() && KeepRunning(); ++i)
                if (set[i].revents) ZTcpServer_Read(set[i].fd, set[i].revents);
        }
        if (!runtime_WaitFor(kPassPause)) break;
    }
}

void HeartbeatLoop() {
    debug_WriteProcessThreadPid("ZTcpServer_TimingPingHeartbeatToClientThread", -1);
    uint8_t number = 0;
    while (KeepRunning()) {
        // Runs from 1 to 254 and starts over: 0 gives 1, 253 gives 254, 254 gives 1. The values 0
        // and 255 are not sent.
        number = static_cast<uint8_t>(number % 254 + 1);
        {
            ListWalk walk(sClients);
            for (Record *r = walk.first(); r; r = r->next.get()) SendFrameLocked(r->socketFd, 3, &number, 1);
        }
        if (!runtime_WaitFor(kHeartbeatPeriod)) break;
    }
}

void AlarmTrace(int) {
    // Only write(2) is safe here.
    static const char kLine[] = "[(ZTcpServer)ZTcpQZKServerTolqClient_Init]SIGALRM\n";
    ssize_t ignored = ::write(STDOUT_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
}
}  // namespace

void ZTcpServer_SetPortForTest(int port) { sPort = port; }

int ZTcpServer_BoundPort() {
    ListWalk walk(sClients);
    if (!walk.head()) return -1;
    sockaddr_in a{};
    socklen_t l = sizeof a;
    // Asks the kernel instead of returning sPort, because a start with port 0 gets its real number
    // only at bind.
    if (getsockname(walk.head()->socketFd, reinterpret_cast<sockaddr *>(&a), &l) != 0) return -1;
    return ntohs(a.sin_port);
}

int ZTcpServer_SocketBindListen() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // accepted until none is pending
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restarted daemon bind while connections of the previous run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(sPort.load()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
        MYPRINTF("listen on %d: %s\n", sPort.load(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // The list is touched only now that the new socket listens, so a failure above leaves the
    // present list as it was.
    auto head = std::make_unique<Record>();
    head->socketFd = fd;
    ListEdit edit(sClients);
    socketlist_CloseChain(edit.takeAll());  // a second start ends the first one's connections
    sGate.reset();
    edit.open(std::move(head));
    return 0;
}

int ZTcpQZKServerTolqClient_Init() {
    int rc = ZTcpServer_SocketBindListen();
    // Returns before a thread is started, so a failed listen leaves neither task behind.
    if (rc != 0) {
        MYPRINTF("ZTcpServer_SocketBindListen fail %d\n", rc);
        return rc;
    }
    runtime_StartThread("ZTcpServer_ReadThread", 0, ReadLoop);
    struct sigaction act{};
    sigemptyset(&act.sa_mask);
    act.sa_handler = AlarmTrace;
    // By default SIGALRM would end the process. The flags are zero, so a blocking call can come
    // back with EINTR; the socket reads and sends repeat on it, and the poll loop just begins
    // another pass.
    sigaction(SIGALRM, &act, nullptr);
    runtime_StartThread("ZTcpServer_TimingPingHeartbeatToClientThread", 0, HeartbeatLoop);
    return 0;
}

void *ZTcpServer_ReadThread(void *) {
    ReadLoop();
    return nullptr;
}

void ZTcpServer_TimingPingHeartbeatToClientThread() { HeartbeatLoop(); }

void ZTcpServer_Read(int client_fd, int revent) {
    int listenFd;
    {
        ListWalk walk(sClients);
        if (!walk.head()) return;
        // Copied out so that the walk is over before Accept or Close asks for the exclusive hold.
        listenFd = walk.head()->socketFd;
    }
    if (client_fd == listenFd) {
        // Every pending connection in one pass.
        if (revent & POLLIN)
            while (ZTcpSocketSever_Accept() >= 0) {
            }
        return;
    }
    // Frames that came before a hang-up are still handled, then the client goes.
    if ((revent & POLLIN) && client_fd > 0) TcpSocketServer_ReadDataProcess(client_fd);
    // The read may already have closed the client on end of stream. Close then finds no record for
    // the socket and does nothing, so the descriptor is not closed twice.
    if ((revent & (POLLERR | POLLHUP | POLLNVAL)) || client_fd == 0) ZTcpSocketSever_Close(client_fd);
}

void TcpSocketServer_ReadDataProcess(int clinetFd) {
    Record *rec = FindClient(clinetFd);
    // Without a record there is no buffer to keep the bytes in, so they are read and dropped;
    // MSG_DONTWAIT ends the loop once the socket is empty.
    if (!rec) {
        uint8_t sink[512];
        while (::recv(clinetFd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        return;
    }
    const int64_t now = NowMs();
    std::vector<uint8_t> &rx = rec->rx;
    // The age is tested when new data arrives, not by a timer, and before reading, so that new
    // bytes are not joined to a stale part. With a start noted at 10,000 ms, data at 11,000 is
    // still added to it, while data at 11,001 finds the buffer cleared.
    if (!rx.empty() && now - rec->rxSinceMs > kRestOfFrameMs) rx.clear();  // the rest never came: frame dropped
    // Whatever exceeds the budget stays in the socket, and the next poll reports it again, so one
    // busy client cannot hold the reader here without end.
    const ReadResult got = socket_ReadAvailable(clinetFd, &rx, kReadBudget);
    if (got == ReadResult::kClosed) {
        ZTcpSocketSever_Close(clinetFd);
        return;
    }
    for (;;) {
        if (runtime_StopRequested()) return;  // the daemon ends now, not after every frame read so far
        // Bytes before a start byte are skipped to find the frame boundary again. With 00 F9 05 02
        // 00 7B 7D F9 in the buffer, 00 is dropped, the length is 2, the six bytes from F9 to 7D
        // go out as frame 5, and the last F9 waits for its header.
        size_t skip = 0;
        while (skip < rx.size() && rx[skip] != kInStart) ++skip;
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(skip));
        if (rx.size() < 4) break;
        const size_t len = static_cast<size_t>(rx[2] | rx[3] << 8);
        if (rx.size() < 4 + len) break;
        // The frame gets its own copy, so the handlers work on memory that the erase below does
        // not move.
        std::vector<uint8_t> frame(rx.begin(), rx.begin() + static_cast<long>(4 + len));
        frame.push_back(0);  // JSON text ends here
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(4 + len));
        TraceHex("read", clinetFd, frame.data(), 4 + len);
        HandleFrame(rec, frame[1], frame.data() + 4, len);
    }
    if (rx.empty()) {
        rec->rxSinceMs = 0;
    } else if (rec->rxSinceMs == 0) {
        rec->rxSinceMs = now;
    }
    if (got == ReadResult::kDataThenClosed) ZTcpSocketSever_Close(clinetFd);
}

int ZTcpSocketSever_Accept() {
    // One exclusive hold covers the accept and the append, so walkers see the new client only with
    // its socket set, and the gate changes under the same lock that GetClientFds reads it under.
    ListEdit edit(sClients);
    if (!edit.head()) return -1;
    // The client must be non-blocking: the read loop goes on until recv reports EAGAIN and would
    // otherwise hang the reader.
    int fd = sGate.accept(edit.head()->socketFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto node = std::make_unique<Record>();
    node->socketFd = fd;
    edit.append(std::move(node));
    MYPRINTF("client %d connected\n", fd);
    return fd;
}

void ZTcpSocketSever_Close(int rmSocketFd) {
    ListEdit edit(sClients);
    // The record is unlinked and its socket closed under one exclusive hold, so a sender finds
    // either an open client or none.
    if (GuardedList<Record>::Owned gone = edit.unlink(rmSocketFd)) {
        ::close(gone->socketFd);
        sGate.closed();
        MYPRINTF("client %d closed\n", rmSocketFd);
    }
}

void ZTcpServer_Shutdown() {
    ListEdit edit(sClients);
    socketlist_CloseChain(edit.takeAll());
    sGate.reset();
}

int ZTcpServer_GetClientNums() {
    ListWalk walk(sClients);
    if (!walk.head()) return -1;
    int n = 0;
    for (Record *r = walk.head(); r; r = r->next.get()) ++n;
    return n;
}

void ZTcpServer_GetClientFds(int *fds, int maxFds) {
    if (fds == nullptr) return;
    ListWalk walk(sClients);
    int i = 0;
    for (Record *r = walk.head(); r && i < maxFds; r = r->next.get()) fds[i++] = r->socketFd;
    // Entry 0 is the listening socket, because the walk starts at the head. If it stayed in while
    // the gate is shut, a waiting connection would make each poll return at once.
    if (walk.head() && maxFds > 0 && !sGate.open()) fds[0] = -1;  // poll leaves a negative descriptor out
}

QZKTcpServerTolqClientSocketRecord_t *ZTcpSocketSever_GetTcpSocketClientRecBySocket(int Socket) {
    return FindClient(Socket);
}

int ZTcpSocketSever_Write(int sock, unsigned char *buf, int len) {
    if (buf == nullptr || len < 0) return 0;
    // The bytes go out as they are, without a header, so the caller passes a complete frame.
    ListWalk walk(sClients);
    return WriteLocked(sock, buf, static_cast<size_t>(len));
}

int ZTcpSocketServer_SendJSONDataToClient(unsigned char *buf, int len, int SocketFd) {
    if (buf == nullptr || len < 0) return 0;
    return SendFrame(SocketFd, 5, buf, static_cast<size_t>(len));
}

int ZTcpSocketServer_SendJSONDataToAllClient(unsigned char *buf, int len) {
    ListWalk walk(sClients);
    // Tested before the arguments, so a server that is not started gives -1 even for a null
    // buffer.
    if (!walk.head()) return -1;
    if (buf == nullptr || len < 0 || len > 0xFFFF) return 0;
    for (Record *r = walk.first(); r; r = r->next.get())
        if (r->DriveType == 2) SendFrameLocked(r->socketFd, 5, buf, static_cast<size_t>(len));
    return 0;
}

void ZTcpSocketServer_HeartbeatHandle(int ClientFd, unsigned char *buf) {
    // A frame without data still has the zero that the reader appended, so an empty heartbeat is
    // answered with number 0.
    const uint8_t number = buf ? buf[0] : 0;
    SendFrame(ClientFd, 3, &number, 1);
    // No list hold is kept during the pause, so other threads can go on sending. The client may
    // leave meanwhile; the second send looks it up again.
    if (!runtime_WaitFor(kHeartbeatAnswerPause)) return;
    SendFrame(ClientFd, 5, kHeartbeatRequest, sizeof kHeartbeatRequest - 1);
}

void ZTcpSocketServer_VirtualAPPLoginHandle(QZKTcpServerTolqClientSocketRecord_t *TcpSocketInfo) {
    if (TcpSocketInfo == nullptr) return;
    int fd;
    {
        ListEdit edit(sClients);
        // Only a fresh connection changes state. A repeated login leaves the type alone and is
        // answered again with the empty frame F8 04 00 00.
        if (TcpSocketInfo->DriveType == 0) TcpSocketInfo->DriveType = 2;
        fd = TcpSocketInfo->socketFd;
    }
    SendFrame(fd, 4, nullptr, 0);
}
