// Device alarms through the Alarms cluster (0x0009): clients reset one alarm, all alarms or the alarm log and ask
// for the oldest alarm; the device's Get Alarm Response and its Alarm notifications become events for clients and
// the cloud, logic triggers and, for a few alarms, thing-model reports and events. Frames are untracked and go
// straight to the serial port. No state; callable from any thread.
#pragma once
#include <cstdint>

#include "coord/frame.h"
#include "store/device_types.h"

struct cJSON;

// Requests of clients, "Cluster_ID" 9 (the device from "DeviceAddr" and "Epoint", local device list only).
void Device_ZCLAlarmsResetAlarm(int clientfd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void Device_ZCLAlarmsResetallalarms(int clientfd, char *Macaddr, unsigned char Endpoint);
void Device_ZCLAlarmsGetAlarm(int clientfd, char *Macaddr, unsigned char Endpoint);
void Device_ZCLAlarmsResetalarmlog(int clientfd, char *Macaddr, unsigned char Endpoint);

// Builders: Reset Alarm (code, cluster) and the data-less commands 1 to 3.
void Device_ZCLAlarmsResetAlarm_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                       unsigned char endpoint, unsigned char addrmode, unsigned char AlarmCode,
                                       unsigned short ClusterId);
void Device_ZCLAlarmsReset_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                  unsigned char endpoint, unsigned char addrmode, unsigned char command);

// The devices' frames: the Alarm notification (0x00) and the Get Alarm Response (0x01).
// rx as parsed where the frame was received, node the sending endpoint (null when unknown).
void Device_ZCLAlarmsGetAlarmInformHandle(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLAlarmsGetRecordHandle(const coord_RxFrame &rx, ZigbeeNode node);
// Their raw-body forms (body from the frame id) parse the body, look the endpoint up and call the typed ones.
void Device_ZCLAlarmsGetAlarmInformHandle(unsigned char *rpcBuff);
void Device_ZCLAlarmsGetRecordHandle(unsigned char *rpcBuff);
