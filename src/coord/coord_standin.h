// Coordinator-link operations whose modules are not built yet: the start sequence reaches them here.
#pragma once
#include <atomic>

#include "coord/dispatch.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/device_announce.h"
#include "coord/permit_join.h"
#include "coord/route.h"

extern int ZbGwPowerDefault;
extern std::atomic<int> ZbGwPower2;

// Free space of the root file system in KB.
long Device_GetDiskInfo();
void Device_GWReadImageTypeInfoDat();
void Device_GWZBCoordReadImageTypeInfoDat();
void Device_ZbGwSetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode,
                                unsigned char power);
void Device_GWZBCoordNormalReadImageTypeInfo();
void Device_GWZBCoordRebootReadImageTypeInfo();
void Device_GetGWinfo(int clientfd);
void Device_GWZBCoordLEDControl_SPSend(unsigned short LedOnOff);
void Device_GWZBCoordCloseAllLedFromDB();
void Device_SyncUTCTimeToAllDevice();
// The one reboot request of every self-check and command.
void Device_GWZBCoordRebootLinux(const char *reason);

// Coordinator network backup and restore, in this order.
struct recovery_coord_interface_t {
    int (*init)();
    int (*get_info)(void *info, unsigned char frame_id);
    int (*backup)(void *info);
    int (*recev)(int t, unsigned char *info);  // t 1: a 0x4D reply, 2: a 0x4F echo
    int (*recovery)(unsigned char frame_id);
};
extern recovery_coord_interface_t recovery_coord_interface;

// Coordinator chip image type (2 CC2538; 5 or 0xD5FB EFR32MG21), 0 until known.
extern std::atomic<int> ZbImageType;
// MG21 boot-loader phase: 0 boot-loader menu, 1 XMODEM transfer.
extern std::atomic<int> MG21CoordUboot_Mode;
// Boot-loader readers of the firmware and NV run modes.
void mscomm_ReadInUboot2538();
void mscomm_ReadInUbootMG21();
void mscomm_ReadInUbootMG21Xmodem();

// Handlers of received coordinator and ZDO frames (body from the frame id).
void Device_NWKLeaveHandle(unsigned char *rpcBuff);
void Device_MsGetAddInstallCodesHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwChannelHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwSetChannelResultHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwPowerHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwSetPowerResultHandle(unsigned char *rpcBuff);
void Device_MsGetZbGwPanIdHandle(unsigned char *rpcBuff);
void Device_GWZBCoordGetMAC_RspHandle(unsigned char *rpcBuff);
void Device_ZDPNWKAddressResponse(unsigned char *rpcBuff, unsigned char command);
void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(unsigned char *rpcBuff, unsigned char number);
void ZbRouteDelInfo(unsigned char *data);
void Device_NWKNetworkStatusAddressConflict(unsigned char *rpcBuff, unsigned char command);
void Device_GetTableRspHandle(unsigned char *rpcBuff);
// Device registry operations the report handlers call, until the registry module is built. MACs are 8 stored bytes.
#include <cstdint>
// Releases the retransmission slot of the frame id: 0, or -1 when none holds it.
int Retransmission_threadPoolDataRspHandle(unsigned char FrameId);
// Writes the gateway's time to the endpoint's Time cluster; 0 when it is not in the device list.
int Device_SyncUTCTimeToEPDevice(const uint8_t *MacAddr, uint8_t Epoint);
// The coordinator's own MAC, least significant byte first; zero until the coordinator told it.
extern unsigned char ZbGwMacAddr[8];
#include "coord/online_state.h"
#include "coord/registry_messages.h"
#include "coord/interview.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_heartbeat.h"
