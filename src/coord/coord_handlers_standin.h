// Gateway and network-management request handlers that the command table reaches, until their modules are built,
// and the coordinator-side state the command bus reads. Each handler records that it ran; one that addresses a
// device answers error 3, the others the stand-in error reply, except those whose request is never answered.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/permit_join.h"  // commands 94, 171, 180
#include "coord/device_announce.h"  // command 102

struct cJSON;

extern std::atomic<uint8_t> g_Framid;              // frame id under which a requester is registered
extern std::atomic<uint64_t> g_DateForSWVersion;   // build date number of the gateway software (version file)
extern std::atomic<uint16_t> g_ZigbeeAppVersion;   // coordinator application version, 0 until it answered

// Registers the requesting client for the frame id (an existing entry of that id gets the new client).
void Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(int clientFd, unsigned char FrameId);

void Device_RefleshMACDeviceList(int clientFd, char *Macaddr, unsigned char Endpoint);
void Device_GwSetHomeId(int clientFd, cJSON *Data);
void Device_GWZBCoordLocateGwLinux(int clientFd);
void Device_GwSetHomeIdWriteGwSN(int clientFd, cJSON *Data);
void Device_RefleshLocalGwMACDeviceList(int clientFd, cJSON *Data);
void Device_RefleshLocalGwEPDeviceListBySNNum(int clientFd, cJSON *Data);
void Device_RefleshAllGWEPDeviceList(int clientFd);
void Device_ModifyGWName(cJSON *Data);
void Device_RefleshLocalGWEPDeviceList(int clientFd, cJSON *Data);
void Device_ModifyEpDeviceName(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_DelDevice(int clientFd, cJSON *Data);
void Device_ModifyMacName(int clientFd, char *Macaddr, cJSON *Data);
void Device_ModifyEPDeviceFunctionType(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned char Sendmode,
    cJSON *Data);
void Device_ResetGwByApp(cJSON *Data);
void Device_GwSetHttpsLoginUrl(int clientFd, cJSON *Data);
void Device_GwSetHttpsLoginPrivateKey(int clientFd, cJSON *Data);
void Device_GwSetQuvixHttpsLoginPrivateKeyAndMac(int clientFd, cJSON *Data);
void Device_LinuxUpdateGetPathFile(int clientFd, cJSON *Data);
void Device_GetDeviceLqiCmdHandle1(int clientFd, char *Macaddr, cJSON *Data);
void Device_CheckSdDev(int clientFd);
void Device_GetSysTime(int clientFd);
void Device_SetRTCTime(int clientFd, cJSON *Data);
void Device_CheckRTCDev(int clientFd);
void Device_GetRTCTime(int clientFd);
void Device_SetTimeZone(int clientFd, cJSON *Data);
void Device_GetTimeZone(int clientFd);
void Device_GWZBCoordCloseAllLed(int clientFd, cJSON *Data);
void Device_ZBCoordNVBackupRead(int clientFd, cJSON *Data);
void Device_ZBCoordNVRecoveryWrite(int clientFd, cJSON *Data);
void Device_ZBCoordUpdate(int clientFd, cJSON *Data);
void Device_LinuxUpdateByApp(int clientFd, cJSON *Data);
void Device_ZORPZbcoordGwZigbeeUpdate(int clientFd, cJSON *Data);
void Device_ZBDriverUpdate(int clientFd, cJSON *Data);
void Device_RefreshOnlineList();
void Device_AddInstallCodes(cJSON *Data);
void Device_ZbGwGetChannel(int clientFd);
void Device_ZbGwSetChannel(cJSON *Data);
void Device_ZbGwGetPower(int clientFd);
void Device_ZbGwSetPower(cJSON *Data);
void Device_ZbGwGetPanId(int clientFd);
void Device_GWZBCoordGetMAC(int clientFd);
void Device_GwSetHttpsLoginType(int clientFd);
#include "coord/coord_passthrough.h"  // commands 600, 2600, 2601
#include "coord/gateway_devices.h"  // command 81
