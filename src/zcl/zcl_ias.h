// IAS Zone sensors and IAS warning devices (sirens): Start Warning and Squawk toward sirens, the CIE address write
// and the Zone Enroll Response of a joining sensor's interview, and the Zone Status Change Notifications sensors
// send, which become the "IASInfoReport" event, the cached pseudo attribute 0x0500/0x0501, logic triggers, an
// input of the alarm engine, an entry of the sensor delay table and a thing-model property. No state of its own;
// callable from any thread. The notification handlers call the alarm engine holding no device list guard.
#pragma once
#include <cstdint>

#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;
struct epInfo_t;

// The warning or squawk byte: mode x 16 | strobe x 4 | level, kept to 8 bits.
uint8_t zcl_IasWarningByte(unsigned mode, unsigned strobe, unsigned level);

// Requests "Cluster_ID" 1282, "Command" 0 and 1; an endpoint in neither device list is answered with error 3.
void Device_ZCLR7XIASWDClientCommandsSend_StartWarning(int Client, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Device_ZCLR7XIASWDClientCommandsSend_Squawk(int Client, char *Macaddr, unsigned char Endpoint, cJSON *Data);

// Builders (routed sender). Data: warning byte, duration in seconds (2 bytes, low first), strobe duty cycle,
// strobe level; the squawk byte.
void Device_ZCLR7XIASWDClientCommands_StartWarning_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                          unsigned char *nwkaddr, unsigned char endpoint,
                                                          unsigned char addrmode, unsigned char WSS,
                                                          uint16_t WarnDura, unsigned char StrobeDuty,
                                                          unsigned char StrobeLevel, epInfo_t *ZbInfo);
void Device_ZCLR7XIASWDClientCommands_Squawk_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                    unsigned char *nwkaddr, unsigned char endpoint,
                                                    unsigned char addrmode, unsigned char WSS, epInfo_t *ZbInfo);

// Enrolment of a joining IAS Zone endpoint, straight to the serial port: the write of the sensor's CIE address
// (attribute 0x0010, EUI-64, the coordinator's MAC in stored order) and the Zone Enroll Response.
void Device_MsBindIASToZbGw_SPSend(unsigned char FrameId, unsigned char EnRspon, unsigned char *NwkAddr,
                                   unsigned char Epoint, unsigned char *ZbMac);
void Device_MsSendEnrollIAS_SPSend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                   unsigned char Epoint, unsigned char AddrMode, unsigned char ResponCode,
                                   unsigned char ZoneId);

// Zone Status Change Notification (data: zone status, extended status, zone id, delay): rx as parsed where the frame
// was received, node the sending endpoint (null when unknown). A frame whose data is shorter than that is dropped.
void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(const coord_RxFrame &rx,
                                                                                         ZigbeeNode node);
// Its raw-body form (body from the frame id) parses the body, looks the endpoint up and calls the typed one.
void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(unsigned char *rpcBuff);
// The same frame of a device of another gateway: cache, logic and alarm engine only.
void Device_ZCLR7XIASZoneServerCommandsReceiveElseGW_ZoneStatusChangeNotificationHandle(unsigned char *rpcBuff);
