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
