// TCP 7700 app server: LAN apps log in, send JSON requests and receive every published message, framed as on the
// Unix-domain socket (0xF9 in, 0xF8 out, id, 16-bit length LSB first, data). Nothing starts it but its own start.
// Threads: the reader (accept, close, frames) and the heartbeat task, both joined at the daemon's stop; any
// publishing thread writes. Locks: the client list's guard (in the source: walkers shared, accept, close and login
// exclusive), then cond_mutex_QZKTcpSeverTolqClient_Write around each write.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct QZKTcpServerTolqClientSocketRecord_t {
    std::unique_ptr<QZKTcpServerTolqClientSocketRecord_t> next;  // the list owns the nodes after the head
    int socketFd = -1;
    uint8_t DriveType = 0;  // 0 connected, 2 logged in as an app

    std::vector<uint8_t> rx;  // bytes of a frame not yet whole; reader thread only
    int64_t rxSinceMs = 0;    // when the first of them came
};

extern QZKTcpServerTolqClientSocketRecord_t *QZKTcpSeverTolqClientRecordHead;  // the listening socket; null until started
extern std::mutex cond_mutex_QZKTcpSeverTolqClient_Write;  // after the list's guard

constexpr int kTcpAppPort = 7700;

// Listens on port 7700 and starts the reader and the heartbeat task: 0, or the listen step's failure.
int ZTcpQZKServerTolqClient_Init();
// Opens the listening socket and creates the head node: 0 or -1.
int ZTcpServer_SocketBindListen();
// The reader thread's body.
void *ZTcpServer_ReadThread(void *arg);
// One poll event of the reader; one frame (or what there is of it) from a client.
void ZTcpServer_Read(int client_fd, int revent);
void TcpSocketServer_ReadDataProcess(int clinetFd);
int ZTcpSocketSever_Accept();
void ZTcpSocketSever_Close(int rmSocketFd);
// Sockets in the list, the head included; -1 without a head.
int ZTcpServer_GetClientNums();
void ZTcpServer_GetClientFds(int *fds, int maxFds);
// A client's node (never the head), or none. The node stays the reader's: use it on the reader thread only.
QZKTcpServerTolqClientSocketRecord_t *ZTcpSocketSever_GetTcpSocketClientRecBySocket(int Socket);
// One frame to one client of the list: the bytes written, 0 when the write was abandoned, -1 for an unknown socket.
int ZTcpSocketSever_Write(int sock, unsigned char *buf, int len);
int ZTcpSocketServer_SendJSONDataToClient(unsigned char *buf, int len, int SocketFd);
// A JSON frame to every logged-in client; -1 when the server has no list (it is not started).
int ZTcpSocketServer_SendJSONDataToAllClient(unsigned char *buf, int len);
void ZTcpSocketServer_HeartbeatHandle(int ClientFd, unsigned char *buf);
void ZTcpSocketServer_VirtualAPPLoginHandle(QZKTcpServerTolqClientSocketRecord_t *TcpSocketInfo);
void ZTcpServer_TimingPingHeartbeatToClientThread();
// Closes every socket and drops the list (orderly stop, after the threads were joined).
void ZTcpServer_Shutdown();

// Tests only: the port the next start listens on (0: any free port), and the port it listens on.
void ZTcpServer_SetPortForTest(int port);
int ZTcpServer_BoundPort();
