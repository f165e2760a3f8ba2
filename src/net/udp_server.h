// UDP 3320 text protocol of a LAN controller: header lines, an empty line, a JSON body. The receive side lists,
// names, controls and removes devices, opens the join and discovery windows and resets the gateway; everything
// the gateway would answer is built in full and handed to UdpSocketSend, which sends nothing.
// Messages are accepted only with the gateway's access code. Handlers run on the reader thread that polls the
// socket; the discovery countdown runs on its own short-lived thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct cJSON;
struct Zigbee_InfoList;

extern int udpSocket_fd;                          // the UDP 3320 socket, -1 when closed; set by the start sequence
extern std::atomic<int> DiscoverTime;             // discovery window in counts of 100 ms
extern std::atomic<uint8_t> DiscoverTimeCountDown;  // 1 while the countdown task runs

constexpr int kUdpPort = 3320;
constexpr int kUdpPeerPort = 7776;
constexpr int kUdpMessageMax = 512;  // buffer of one datagram or built message, its terminator included

// Creates the socket bound to port 3320 on every address and sets the peer address; the socket, or -1.
int UDPServer_SocketBind();
// Reads and handles one datagram.
void UDPServer_SocketRevCb();
// Closes the socket (orderly stop).
void UDPServer_Close();
// The send operation: hands the message to the sink and returns -1 (nothing is sent).
int UdpSocketSend(char *buf, int len);

// Header builders: print the header of one command around Data into String (kUdpMessageMax bytes). String, or
// none when the message would not fit (then nothing is built).
char *Creat_DeviceAppendHead(char *String, int DataLen, char *Data);
char *Creat_DeviceStatus(char *String, int DataLen, char *Data);
char *Creat_DeviceControlACK(char *String, int DataLen, char *Data);
char *Creat_DeviceRemove(char *String, int DataLen, char *Data);

// Device describers: build and hand on the "device_append" description of one endpoint.
void Udp_SendNewLight(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewTemperature(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewHumidity(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewThermostat(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewWindowCover(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewIASZone(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewDoorLock(Zigbee_InfoList *p_GetInfo);
void Udp_SendNewButton(Zigbee_InfoList *p_GetInfo);

// Command handlers, each on the parsed body.
void UdpGetHelloHandle(cJSON *Data);
void UdpGetDeviceControl(cJSON *Data);
void UdpGetDeviceAppendHandle(cJSON *Data);
void UdpRemoveDevice(cJSON *Data);
void UDPServer_PermitJoin(cJSON *Data);
void UDPServer_ChangeHomeId(cJSON *Data);
void UDPServer_ResetGw();
void Thread_BroadcastDisCoverCountdown();

// The parse of one datagram, without side effects.
enum class UdpMessageType { None, CON, NON, ACK, RST };
enum class UdpCommand {
    None, Hello, DeviceControl, Exit, DeviceAppend, Online, DeviceRemove, AllowNet, AllowBroadcastDiscover,
    AllowZBCoordFactoryNew, MqttClientUpdate,
};
struct UdpJsonFree {
    void operator()(cJSON *item) const;
};
struct UdpMessage {
    UdpMessageType type = UdpMessageType::None;
    UdpCommand command = UdpCommand::None;
    bool codeOk = false;  // the "code" line holds the gateway's access code
    std::unique_ptr<cJSON, UdpJsonFree> body;  // none when the datagram holds no parsable body
};
UdpMessage udp_ParseMessage(std::string_view datagram);
// Acts on one datagram as received (at most kUdpMessageMax - 1 bytes count).
void udp_HandleDatagram(std::string_view datagram);
// The access code in force (see udp_server.cpp for its setting).
const std::string &udp_AccessCode();

// Tests only: where UdpSocketSend hands its messages (none: the default, a console line); returns the previous.
using UdpSink = std::function<void(std::string_view message)>;
UdpSink udp_SetSinkForTest(UdpSink sink);
