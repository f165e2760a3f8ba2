// The Unix-domain socket server "/tmp/UNIX.domain" and the driver-code list: local virtual drivers exchange
// coordinator frames, local apps JSON, each message one frame F9/F8, id, 16-bit length (LSB first), data.
// Threads: the Unix-socket reader thread alone accepts, reads and frees records; the heartbeat thread and any
// publishing thread write. Locks: the client list's guard (UnixSocketSever_ListGuard: walkers shared, accept,
// close and login exclusive), then cond_mutex_UnixSocketSever_Write around each write; the driver-code list has a
// lock of its own.
#pragma once
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

class ListGuard;

struct UnixSocketRecord_t {
    std::unique_ptr<UnixSocketRecord_t> next;  // the list owns the records after the head
    int socketFd = 0;
    int DriveCode = 0;
    uint8_t DriveType = 0;  // 0 not logged in, 1 driver, 2 app
    uint32_t zbSocCurrentImageBlockAddress = 0;
    uint16_t zbSocSblState = 0;
    uint8_t g_ZbMode = 0;
    FILE *UpgradeFile = nullptr;
    int FileSize = 0;
    uint8_t IsSecurityAdmin = 0;

    std::vector<uint8_t> rx;  // bytes read but not yet handled; reader thread only
    std::chrono::steady_clock::time_point lastBytesAt{};  // when bytes last came; reader thread only
};

struct DriveCodeListRecord_t {
    int DriveCode = 0;
    uint16_t DriveHwVersion = 0;
    uint16_t DriveFwVersion = 0;
    uint16_t ImageType = 0;
    uint16_t DriveId = 0;
    DriveCodeListRecord_t *next = nullptr;
};

extern UnixSocketRecord_t *UnixSocketRecordHead;       // the listening socket's record; null until opened
extern std::mutex cond_mutex_UnixSocketSever_Write;     // after the list's guard
extern DriveCodeListRecord_t *p_DriveCodeListHead;      // guarded by the driver-list lock inside the module

// The client list's guard: hold a walk (ListWalkHold) to keep the records found meanwhile from being freed.
ListGuard &UnixSocketSever_ListGuard();
int UnixSocketSever_SocketBindListen();
int UnixSocketSever_Accept();
void UnixSocketSever_Close(int rmSocketFd);
// The reader thread's handler of one polled socket.
void UnixsocketServer_Read(int clinetFd, int revent);
// Reads what a client sent and handles every whole frame in it.
void UnixsocketServer_ReadDataProcess(int clinetFd);
// Writes to one client, 2 ms before every write call; len written, 0 when abandoned, -1 for an unknown socket.
int UnixSocketSever_Write(int sock, const char *buf, int len);
// Writes to the client logged in with that driver code; 0 when there is none.
int UnixSocketSever_WriteData(const char *buf, int len, int DriveCode);
// Sends a coordinator frame (id 0) to the driver client logged in with DriveCode.
int UnixSocketServer_SendZbCoordMscommData(char *buf, int len, int DriveCode);
// Sends a coordinator frame to every logged-in driver.
int UnixSocketServer_SendZbCoordMscommDataToAllUdsClient(char *buf, int len);
// Sends one JSON frame (id 5) to every client logged in as an app; -1 when the server was never opened.
int UnixSocketServer_SendJSONDataToAllUdsClient(const char *buf, int len);
// Sends one JSON frame (id 5) to one client.
int UnixSocketServer_SendJSONDataToUdsClient(const char *buf, int len, int SocketFd);
// Whether a client of that socket / logged in with that code exists (the records themselves stay the reader's).
UnixSocketRecord_t *UnixSocketSever_GetUnixSocketClientRecBySocket(int Socket);
UnixSocketRecord_t *UnixSocketSever_GetUnixSocketClientRecByDriverCode(int DriveCode);
// The reader's poll set, listening socket first (-1 while descriptors are short: see net/accept_gate.h), and its
// size (-1 when never opened).
void UnixSocketSever_GetUnixSocketClientFdsPoint(int *fds, int maxFds);
int UnixSocketSever_GetUnixSocketClientNum();
// Starts the heartbeat thread (every 5 s to every client, until stop or run mode 4).
void UnixSocketServer_TimingPingHeartbeatToClientThread();
// Loads "/home/vtr/qzkDat/DriveCodeFile.dat" into the driver-code list; rewrites it from the list.
void UnixSocketServer_GWRebootReadDriveCode();
void UnixSocketServer_AddDriveCodeListToDatDB();
DriveCodeListRecord_t *DriveCodeListAddCode(int DriveCode, unsigned short DriveHwVersion,
                                            unsigned short DriveFwVersion, unsigned short DriveImageVesion,
                                            unsigned short DriveId);
int DriveCodeCheckCode(int DriveCode);
// A copy of the entry's values is safer across threads; the pointer stays valid (entries are never freed).
DriveCodeListRecord_t *DriveCodeGetRecord(int DriveCode);
// Copies of the driver-code list's values, in list order (their next links cleared).
std::vector<DriveCodeListRecord_t> UnixSocketServer_DriveCodeListCopy();
// Command 505: the driver list to the requesting client.
void UnixSocketServer_GetVirtualDriverList(int ClientFd);

// Orderly stop: closes every client and the listening socket and forgets the client list.
void UnixSocketSever_Shutdown();
// Tests only: empty the driver-code list.
void UnixSocketServer_ClearDriveCodeListForTest();
