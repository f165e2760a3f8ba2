// Command-bus and server operations whose modules are not built yet.
#pragma once
#include <atomic>

extern int udpSocket_fd;        // UDP 3320 socket, -1 when closed
extern int BroadcastSocket_fd;  // UDP 7624 discovery socket, -1 when closed

// The fan-out of every reply and event to the clients.
void MqttClientServerUnixSocketServer_PublishMessage(int clinetfd, char *Playload, int Playload_length, char *Theme,
                                                     unsigned short Theme_length, unsigned char IsAll);
int UnixSocketSever_SocketBindListen();
void UnixSocketServer_GWRebootReadDriveCode();
void UnixSocketServer_TimingPingHeartbeatToClientThread();
int UDPServer_SocketBind();
int Broadcast_Init();
void broacdast_DiscoverMasterGW();
int MqttServer_SocketBindListen(int port);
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
// Sends a coordinator frame to the driver client logged in with DriveCode.
int UnixSocketServer_SendZbCoordMscommData(char *buf, int len, int DriveCode);
// Reader-thread handlers and poll sets of the servers.
void UDPServer_SocketRevCb();
void broadcast_SocketRevCb();
// Number of sockets of the Unix-domain server's poll set, listening one included; -1 when never opened.
int UnixSocketSever_GetUnixSocketClientNum();
void UnixSocketSever_GetUnixSocketClientFdsPoint(int *fds, int maxFds);
void UnixsocketServer_Read(int clinetFd, int revent);
// The same for the local broker.
int MqttServer_GetMqttClientsNum();
void MqttServer_GetClientRecord(int *fds, int maxFds);
void MqttServer_PollReventHandle(int clinetFd, int revent);
