#include "coord/coord_standin.h"

#include <sys/statvfs.h>

#include <cstdint>

#include "platform/board.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"

int ZbGwPowerDefault = 10;
std::atomic<int> ZbGwPower2{0};

long Device_GetDiskInfo() {
    struct statvfs st {};
    if (statvfs("/", &st) != 0) return 0;
    // 64-bit product: on 32-bit boards f_bavail * f_bsize wraps past 4 GiB.
    return static_cast<long>(static_cast<uint64_t>(st.f_bavail) * st.f_bsize / 1024);
}

void Device_GWReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_GWZBCoordReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_ZbGwSetPower_SPSend(unsigned char, unsigned char, unsigned char, unsigned char) {
    standin_Skipped(__func__);
}
void Device_GWZBCoordNormalReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_GWZBCoordRebootReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_GetGWinfo(int) { standin_Skipped(__func__); }
void Device_GWZBCoordLEDControl_SPSend(unsigned short) { standin_Skipped(__func__); }
void Device_GWZBCoordCloseAllLedFromDB() { standin_Skipped(__func__); }
void Device_SyncUTCTimeToAllDevice() { standin_Skipped(__func__); }
void Device_GWZBCoordRebootLinux(const char *reason) {
    // Until the reboot routine is built, only the board's reboot is asked for.
    Myprintf("[(standin)Device_GWZBCoordRebootLinux]reason:%s\n", reason ? reason : "");
    platform_RunBoardCommand({"/usr/sbin/reboot"});
}

namespace {
int RecoveryInit() {
    standin_Skipped("recovery_coord_interface.init");
    return 0;
}
int RecoveryGetInfo(void *, unsigned char) {
    standin_Skipped("recovery_coord_interface.get_info");
    return -1;
}
int RecoveryBackup(void *) {
    standin_Skipped("recovery_coord_interface.backup");
    return -1;
}
int RecoveryRecev(int, unsigned char *) {
    standin_Skipped("recovery_coord_interface.recev");
    return -1;
}
int RecoveryRecovery(unsigned char) {
    standin_Skipped("recovery_coord_interface.recovery");
    return -1;
}
}  // namespace

recovery_coord_interface_t recovery_coord_interface = {RecoveryInit, RecoveryGetInfo, RecoveryBackup, RecoveryRecev,
                                                       RecoveryRecovery};

std::atomic<int> ZbImageType{0};
std::atomic<int> MG21CoordUboot_Mode{0};
void mscomm_ReadInUboot2538() { standin_Skipped(__func__); }
void mscomm_ReadInUbootMG21() { standin_Skipped(__func__); }
void mscomm_ReadInUbootMG21Xmodem() { standin_Skipped(__func__); }

void Device_MsGetAddInstallCodesHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwChannelHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwSetChannelResultHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwPowerHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwSetPowerResultHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwPanIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_GWZBCoordGetMAC_RspHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_ZDPNWKAddressResponse(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void ZbRouteDelInfo(unsigned char *) { standin_Skipped(__func__); }
void Device_NWKNetworkStatusAddressConflict(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_GetTableRspHandle(unsigned char *) { standin_Skipped(__func__); }

// ---- device registry updaters (the least the report handlers need) ----
#include <cstring>
#include <functional>
#include <vector>

#include "store/device_file.h"
#include "store/device_list.h"


int Retransmission_threadPoolDataRspHandle(unsigned char) { return -1; }  // no retransmission table yet


int Device_SyncUTCTimeToEPDevice(const uint8_t *, uint8_t) {
    standin_Skipped(__func__);
    return 0;
}


unsigned char ZbGwMacAddr[8] = {};

// Until the leave handling is built, a leave only aborts the interview of the address (JoinStaus 2).
void Device_NWKLeaveHandle(unsigned char *rpcBuff) {
    standin_Skipped(__func__);
    if (rpcBuff == nullptr) return;
    const uint8_t nwk[2] = {rpcBuff[2], rpcBuff[3]};
    if (ZigbeeJoinRecord rec = GetZigbeeInfoTemp(nwk)) {
        ZigbeeListEdit edit;
        rec->JoinStaus = 2;
    }
}
