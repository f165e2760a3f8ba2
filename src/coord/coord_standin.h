// Coordinator-link operations whose modules are not built yet: the start sequence reaches them here.
#pragma once
#include <atomic>

extern int zbSoc_fd;      // serial descriptor of the coordinator, -1 when closed
extern int serialPortFd;  // the same descriptor, as the serial module names it
extern int ZbGwPowerDefault;
extern std::atomic<int> ZbGwPower2;

// Opens the serial port raw at 115200 8N1; the descriptor, or -1.
int mscomm_Open(const char *devicePath);
// Closes it again (orderly stop).
void mscomm_Close();
// Free space of the root file system in KB.
long Device_GetDiskInfo();
void Device_GWReadImageTypeInfoDat();
void Device_GWZBCoordReadImageTypeInfoDat();
void Device_PermitDeviceJoin_SPSend(unsigned char time);
void Device_ZbGwSetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode,
                                unsigned char power);
void Device_GWZBCoordNormalReadImageTypeInfo();
void Device_GWZBCoordRebootReadImageTypeInfo();
void Device_NewDeviceJoinHandleThread();
void Device_GetGWinfo(int clientfd);
void Device_GWPassthroughDataToCoord_SPsend(unsigned char frameId, unsigned char en_rsp, unsigned char CmdId,
                                            unsigned char *Data, unsigned short Length);
void Device_GWZBCoordLEDControl_SPSend(unsigned short LedOnOff);
void Device_GWZBCoordCloseAllLedFromDB();
void Device_SyncUTCTimeToAllDevice();
// The one reboot request of every self-check and command.
void Device_GWZBCoordRebootLinux(const char *reason);

struct recovery_coord_interface_t {
    int (*init)();
};
extern recovery_coord_interface_t recovery_coord_interface;
