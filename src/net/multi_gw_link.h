// Master/slave link between the gateways of one home, TCP 1874.
// Slave side: one outgoing connection to the master, opened and closed by the discovery handler; every write to it
// takes g_CondMutexMultipleGWTCPClientWrite, and so does the close, so a frame never goes to a reused descriptor.
// Master side: the client list and its look-ups exist, but nothing listens and the master's writes send nothing:
// its frames are built and dropped. The readers of both sides and the slave's heartbeat task have start operations
// that the start sequence does not call.
// Locks: the master's list guard (in the source: walks shared, changes exclusive); the slave's write lock around
// every write and the close; the kept frames' lock. No two of them are ever held at once.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

constexpr int kMultipleGWTCPPort = 1874;
constexpr uint8_t kLinkStart = 0xF8;
constexpr uint8_t kLinkHex = 0;
constexpr uint8_t kLinkJson = 1;
constexpr uint8_t kLinkIdentity = 2;
constexpr uint8_t kLinkDeviceList = 3;
constexpr uint8_t kLinkHeartbeat = 4;
constexpr uint8_t kLinkFileRequest = 5;
constexpr uint8_t kLinkFileChunk = 6;
constexpr uint8_t kLinkRecordFirst = 225;  // record lines: 225 scenes ... 232 standard binds
constexpr uint8_t kLinkRecordLast = 232;
constexpr size_t kLinkHexMax = 1020;
constexpr size_t kLinkJsonMax = 4092;

// One node of the master's list: the first stands for the listening socket, slaves follow in accept order.
struct MultipleGWTCPServerRecord_St {
    std::unique_ptr<MultipleGWTCPServerRecord_St> next;  // the list owns the records after the head
    int socketFd = -1;
    socklen_t clilen = 0;
    struct sockaddr_in cli_addr {};
    unsigned char HwAddr[6] = {};
    char GwId[17] = {};
};
extern MultipleGWTCPServerRecord_St *g_MultipleGWTCPServerRecordHead;  // stays null: the master does not listen

extern std::atomic<int> g_MultipleGWTCPClientFd;                // slave socket, -1 when closed
extern std::atomic<uint8_t> g_MultipleGWTCPClientFdIfConnect;   // 1 while connected to a master
extern std::mutex g_CondMutexMultipleGWTCPClientWrite;          // around every write to the master and the close
extern std::atomic<uint8_t> g_NoneResponNum;                    // heartbeats sent without an answer

// A link frame: start byte, 16-bit little-endian length (1 + payload size), type, payload.
std::vector<uint8_t> link_BuildFrame(uint8_t type, std::span<const uint8_t> payload);

enum class LinkRead { kFrame, kDropped, kClosed, kAgain };
// Reads one frame from a connected socket into frame (head included, zero-terminated after the payload).
LinkRead link_ReadFrame(int fd, std::vector<uint8_t> &frame);

// Master side.
int MultipleGWTCPServer_SocketBindListen(int port);
int MultipleGWTCPServer_Accept();
void MultipleGWTCPServer_Close(int rmSocketFd);
void MultipleGWTCPServer_CloseAll();
void MultipleGWTCPServer_GetClientFds(int *fds, int maxFds);
unsigned int MultipleGWTCPServer_GetClientNum();
MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfo(int clinet);
MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfoByGwId(char *gwid);
// A finished frame to the slave of that gateway id: 0, or -1 when no such slave is linked (nothing is sent).
int MultipleGWTCPServer_SendHexDataByGwId(char *gwid, unsigned char *HexData, int DataLength);
int MultipleGWTCPServer_Write(unsigned char *buf, int len, int fdClient);
int MultipleGWTCPServer_WriteToAllClient(unsigned char *buf, int len);
void MultipleGWTCPServer_SendHexData(int clientfd, unsigned char *HexData, int DataLength);
void MultipleGWTCPServer_SendJsonData(int clientfd, char *JsonData, int length, unsigned char IsAll);
// One record line (as appended to this gateway's own file) with its data id, 225 to 232, to all slaves.
void MultipleGWTCPServer_SendWriteRecordDat(char *SceneRecord, unsigned char DataId);
void MultipleGWTCPServer_GetSlaveGwDeviceList(int clinetfd);
void MultipleGWTCPServer_HeartbeatHandle(int clinetFd);
// Removal notices to all slaves, each only while this gateway is master. Macs are the 8 stored bytes.
void MultipleGWTCPServer_SendDeleteLogicDat(unsigned short LogicId);
void MultipleGWTCPServer_SendDeleteBindDat(char *MacAddr, unsigned char ButtonEpoint, unsigned short ButtonMode,
                                           unsigned char ButtonType);
void MultipleGWTCPServer_SendDeleteSecurityZoneDat(unsigned short ZoneId);
void MultipleGWTCPServer_SendDeleteSecurityModeDat(unsigned short ModeId);
void MultipleGWTCPServer_SendDeleteSecurityUserDat(unsigned short UserId);
void MultipleGWTCPServer_SendDeleteSecurityDelayDat();
void MultipleGWTCPServer_SendDeleteElseDeviceDat(unsigned char *Mac, unsigned char Epoint);
void MultipleGWTCPServer_SendDeleteDeviceInfoDat(unsigned char *Mac, unsigned char Epoint);
void MultipleGWTCPServer_Read(int clinetFd, int revent);
void MultipleGWTCPServer_ReadParse(int clinetFd);
void MultipleGWTCPServer_GetSlaveGwMac(int clinetfd, unsigned char *Data);

// Slave side.
int MultipleGWTCPClient_Socket();
// Connects to SerAddr (network order) or, when ipAddr is given, to that dotted text; ends early at the stop.
int MultipleGWTCPClient_Connect(in_addr_t SerAddr, int port, char *ipAddr);
void MultipleGWTCPClient_Close();
// 0 when every byte went out, -1 while not connected, else the failing write's result.
int MultipleGWTCPClient_Write(unsigned char *buf, unsigned int len);
// Type 1; a text longer than the peer's 4092 bytes is not sent.
void MultipleGWTCPClient_SendJsonData(char *JsonData, int length);
// Type 0; a frame longer than the peer's 1020 bytes is not sent.
void MultipleGWTCPClient_SendHexData(unsigned char *HexData, int length);
void MultipleGWTCPClient_SendHeartbeat();
void MultipleGWTCPClient_GetGwInfo();
void MultipleGWTCPClient_Read(int clinetFd);
// The heartbeat task's body; nothing starts it.
void MultipleGWTCPClient_TimingSendHeartbeatThread();

// What the master's side was handed to send, decoded from the frames it built and dropped: record lines with their
// data id and removal notices with their keys. Recording starts at the first call (tests); each call empties it.
struct MultipleGWHandedRecord {
    int id = 0;                      // data id (225-232) or removal command (602-609)
    std::string line;                // the record line; 603: the panel MAC text; empty otherwise
    unsigned key = 0;                // removal key: the id; 603: the button mode | the button type << 16
    std::array<uint8_t, 8> mac{};    // 608, 609: the MAC, as stored
    unsigned char epoint = 0;        // 603: the button point; 608, 609: the endpoint
};
std::vector<MultipleGWHandedRecord> multipleGW_TakeHandedRecords();
