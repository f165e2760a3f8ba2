// Online state of the device endpoints: every frame keeps its sender online; changes go to the master gateway
// (Data_ID 901) and are announced (devices/device_events.h), never published to local clients.
// Runs on the reader threads, the interview task and the OTA tasks; all walk the device list under its guard and
// report after releasing it (the listeners take locks of their own).
#pragma once
#include <cstdint>

struct cJSON;
struct Zigbee_InfoList;

// Every endpoint with this network address (2 bytes, low first) takes the state (1 online, 0 offline).
void Device_UpdateDeviceOnlineStatus(unsigned char *NwkAddr, unsigned char IsOnline);
// Reports one endpoint's change: the 901 text to the master when IsToDomainGw, then the announcement. A null node
// does nothing.
void Device_OnlineStatusChangeRespon(Zigbee_InfoList *p_Device, unsigned char IsOnline, unsigned char IsToDomainGw);
// A Data_ID 901 message from a slave gateway (MacAddr: 16 hex characters).
void Device_GetDeviceOnlineInfoHandle(char *MacAddr, cJSON *Data);
// Reads back the state a scene or logic task of that type changed (1 on/off, 3 level, 4 colour, 5 thermostat,
// 6 covering; others read nothing).
void Device_LogicActionOrSceneActionGetDevcieStatus(unsigned char TaskType, Zigbee_InfoList *ZbDev);

// The 901 text of an endpoint.
void online_OnlineText(const Zigbee_InfoList *node, int isOnline, char *out, int outLen);
// Tests only: observes every change report (its 901 text and whether it goes to the master); null restores.
using online_ChangeObserver = void (*)(const char *text901, int toMaster);
void online_SetChangeObserverForTest(online_ChangeObserver observer);
