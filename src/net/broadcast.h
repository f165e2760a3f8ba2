// Gateway discovery on UDP 7624 and the election of the home's master.
// Owns the discovery socket and the address globals of the looked-up interface (written under one lock). The
// receive handler runs on the broadcast poll thread; the election runs on the main thread during start-up. Both
// write g_IfMasterGw; the election only reads it after each wait.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>

extern struct in_addr Host_Ip;               // IPv4 address of the last looked-up interface
extern struct sockaddr_in broadcast_addr;    // its broadcast address, port 7624
extern int BroadcastSocket_fd;               // UDP 7624 discovery socket, -1 when closed
inline int &Broadcast_Sock = BroadcastSocket_fd;  // the same socket under the discovery module's name

constexpr int kBroadcastPort = 7624;

// Fills g_HW_Addr, g_GwIp, Host_Ip and broadcast_addr from the named interface; 0, or -1 on any failure.
int broadcast_GetGWIP(const char *ifname);
// Opens the discovery socket (any address, port 7624, broadcasting allowed); the socket, or -1.
int Broadcast_Init();
// Closes the discovery socket (orderly stop).
void broadcast_Close();

void broadcast_BroadcastSendto(char *buff, int len);
// With debug_onoff 1 the result is also published on "DebugRsp".
void broadcast_UnicastSendto(char *buff, int len, struct sockaddr_in *paddr2);

// Frame builders, each sending one frame.
void broadcast_DiscoverMasterGWSend();
void broadcast_DiscoverAllGWSend();
void broadcast_BecomeMasterGWAnnounce();
void broadcast_DiscoverAllGWBroadcastRespon();
void broadcast_DiscoverAllGWUnicastRespon(struct sockaddr_in *paddr2);

// Handlers of received requests; IpAddr is the sender's address in rank form (0: an app).
void broadcast_DiscoverMasterGWSendRsp(int IpAddr, char *HomeId);
void Broadcast_DiscoverAllGWSendRsp(int IpAddr, char *HomeId, struct sockaddr_in *paddr2);
// A received 0x03 or 0xA1 frame (from its start byte, its whole length readable): 0 when it belongs to this home
// and its body lies within the frame, -1 otherwise.
int broadcast_BecomeMasterGWAnnounceRecvOrSendRspHandle(unsigned char *RevBuf, unsigned int IpAddr, char *HomeId);

// The start-up election.
void broacdast_DiscoverMasterGW();
// Reads and handles one datagram; the broadcast poll thread calls it when the socket is readable.
void broadcast_SocketRevCb();
// Handles one received datagram.
void broadcast_HandleDatagram(const uint8_t *buf, size_t len, const struct sockaddr_in &src);

// Tests only (nullptr restores the real step): the interface look-up the responders repeat, the link to a master
// claimed by a 0x03 or 0xA1 frame (address in network order), and the election's 3 s wait (false: stop).
void broadcast_SetLookUpForTest(int (*lookUp)(const char *ifname));
void broadcast_SetMasterLinkForTest(void (*link)(in_addr_t masterAddr));
void broadcast_SetElectionWaitForTest(std::function<bool()> wait);
// Loads the lists only the master keeps in memory (scenes, logic, alarm, binds, door-lock users) and rebuilds the
// device list's back-links to them: at start on the master, and when this gateway becomes master.
void main_GWLoadDBList();
