// Device-facing registry operations: look-ups by MAC, the three JSON descriptions of an endpoint that clients get
// (new-device event 94, device information 93, device-list entry 90/80), the join of devices that virtual
// drivers describe themselves (0xFC00 command 0x90) and the task that stores such devices a few seconds later.
// Builders run on the caller's thread and read the node under the device list's guard; the storing task runs on
// its own thread and never holds the guard across its waits.
#pragma once
#include <atomic>
#include <string>

#include "store/device_types.h"

// Device-list nodes the storing task still has to handle; raised by the virtual join, never below 0.
extern std::atomic<int> g_NewDeviceNum;

// First node whose MAC text equals the first 16 characters of ZigbeeMac (lower case only); none when absent.
ZigbeeNode Device_GetZigbeeDevByMacChar(const char *ZigbeeMac);
ZigbeeNode Device_GetZigbeeDevByMac(const unsigned char *ZbMac);
// The 16 hex digits and a terminator when MacStrLen is at least 17, else nothing.
void Device_MactoMacStr(const unsigned char *ZbMac, char *MacStr, int MacStrLen);
// Every endpoint of the MAC leaves the device file and the device list.
void Device_DelDeviceByMac(const unsigned char *ZbMac);

// Data_ID 94 on "DeviceInComingRespon"; IsNewDev 1 also sends it to the master gateway.
void Device_SendNewDevMessage(int IsNewDev, Zigbee_InfoList *ZbDev);
// Recounts the groups; with IsToApp 1 publishes Data_ID 93 on "DeviceInfoRespon".
void Device_SendOldDevMessage(int clintfd, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev, unsigned char IsToApp);
// Recounts the groups and publishes the list entry (Data_ID 90 "AllDeviceInfoRespon", else
// "GetStatusRecord_Respon") to the client.
void Device_SendAllDevMessage(int clintfd, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev, int DataId);

// A device described by a virtual driver (body from the frame id, cmdLen with the two CRC bytes).
void Device_VirtualCloudDeviceJoinDeviceList(unsigned char *rpcBuff, unsigned short cmdLen, int DriveCode);
// Starts the storing task (once, at start); it ends in run mode 4 or at the daemon's stop.
void Device_NewDeviceJoinHandleThread();

// The three texts, formatted; kind 94, 93 or the list entry's DataId. Empty for a null node.
std::string registry_DeviceText(int kind, int DeviceNum, int TotalNum, Zigbee_InfoList *ZbDev);
// One pass of the storing task (tests run it inline): stores every waiting node; false when stopped.
bool registry_StoreNewDevices();
// Takes a not-yet-stored node for storing (OldEq 0 -> 1 under the guard), so that the storing task and an
// interview never both store it; false when it was taken already.
bool registry_ClaimForStoring(const ZigbeeNode &node);
// The copy of a stored record goes to the other-gateway table on the master or a gateway without a home id.
void registry_AddToOtherGatewayTable(const epInfo_t *record);
