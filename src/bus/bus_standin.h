// Command-bus and server operations whose modules are not built yet.
#pragma once
#include <atomic>

#include "bus/fanout.h"  // the fan-out, for existing callers

#include "bus/mqtt_server.h"
#include "bus/uds_server.h"

extern int udpSocket_fd;        // UDP 3320 socket, -1 when closed
extern int BroadcastSocket_fd;  // UDP 7624 discovery socket, -1 when closed

int UDPServer_SocketBind();
int Broadcast_Init();
void broacdast_DiscoverMasterGW();
// Closes every server socket opened above (orderly stop).
void bus_CloseServers();

// Link record of one slave gateway on the master's TCP 1874 server.
struct MultipleGWTCPServerRecord_St {
    MultipleGWTCPServerRecord_St *next = nullptr;
    int socketFd = -1;
    char GwId[17] = {};
};
// The link of the gateway with this id, or null (none while the link is not built).
MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfoByGwId(char *gwid);
// Sends a coordinator frame on a slave's link as multi-gateway frame type 0.
void MultipleGWTCPServer_SendHexData(int clientfd, unsigned char *HexData, int DataLength);
// Forwards a received body to the master gateway; nothing without a link.
void MultipleGWTCPClient_SendHexData(unsigned char *HexData, int length);
// Reader-thread handlers and poll sets of the servers.
void UDPServer_SocketRevCb();
void broadcast_SocketRevCb();
// MCU upgrade through a driver: an id-6 frame of the Unix-domain server and a driver's progress report.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRxHandle(unsigned char *rpcBuff,
                                                                   UnixSocketRecord_t *SocketRecord);
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(int DeviceCode, int Result, int Percent);

// Master/slave link: hand-off of record-table changes to the slave gateways. Stand-ins until the multi-gateway
// link is built: each keeps what it was handed, in order, so the hand-off can be checked.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One record line (as appended to the master's own file) with its data id, 225 to 232.
void MultipleGWTCPServer_SendWriteRecordDat(char *SceneRecord, unsigned char DataId);
// Removal notices: 602 a logic, 609 a standard-bind source (the MAC as its 8 stored bytes).
void MultipleGWTCPServer_SendDeleteLogicDat(unsigned short LogicId);
void MultipleGWTCPServer_SendDeleteDeviceInfoDat(unsigned char *Mac, unsigned char Epoint);

struct MultipleGWHandedRecord {
    int id = 0;                      // data id (225-232) or removal command (602-609)
    std::string line;                // the record line; empty for a removal
    unsigned key = 0;                // removal key: logic id ...
    std::array<uint8_t, 8> mac{};    // removal key: source MAC, as stored
    unsigned char epoint = 0;        // removal key: source endpoint
};
// What the link was handed since the last call, oldest first; the record is emptied.
std::vector<MultipleGWHandedRecord> multipleGW_TakeHandedRecords();

// Removal notices of the alarm and button-bind tables, kept like the others: 603 a button bind (line: the panel
// MAC as 16 lower-case hex digits; epoint: the button point; key: the button mode | the button type << 16),
// 604 a zone, 605 a mode, 606 a user (key: the id), 607 the delay line.
void MultipleGWTCPServer_SendDeleteBindDat(char *MacAddr, unsigned char ButtonEpoint, unsigned short ButtonMode,
                                           unsigned char ButtonType);
void MultipleGWTCPServer_SendDeleteSecurityZoneDat(unsigned short ZoneId);
void MultipleGWTCPServer_SendDeleteSecurityModeDat(unsigned short ModeId);
void MultipleGWTCPServer_SendDeleteSecurityUserDat(unsigned short UserId);
void MultipleGWTCPServer_SendDeleteSecurityDelayDat();
