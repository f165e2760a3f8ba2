#include "coord/coord_standin.h"

#include <sys/statvfs.h>

#include "platform/board.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"

int ZbGwPowerDefault = 10;
std::atomic<int> ZbGwPower2{0};

long Device_GetDiskInfo() {
    struct statvfs st {};
    if (statvfs("/", &st) != 0) return 0;
    return static_cast<long>(st.f_bavail * st.f_bsize / 1024);
}

void Device_GWReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_GWZBCoordReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_ZbGwSetPower_SPSend(unsigned char, unsigned char, unsigned char, unsigned char) {
    standin_Skipped(__func__);
}
void Device_GWZBCoordNormalReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_GWZBCoordRebootReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_NewDeviceJoinHandleThread() { standin_Skipped(__func__); }
void Device_GetGWinfo(int) { standin_Skipped(__func__); }
void Device_GWPassthroughDataToCoord_SPsend(unsigned char, unsigned char, unsigned char, unsigned char *,
                                            unsigned short) {
    standin_Skipped(__func__);
}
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

void Device_ZBCoordPassthroughHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_NWKLeaveHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetAddInstallCodesHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwChannelHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwSetChannelResultHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwPowerHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwSetPowerResultHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_MsGetZbGwPanIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_GWZBCoordGetMAC_RspHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_ZBCoordGetHeartbeatHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_ZBCoordGetMemberInfoHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle(unsigned char *, unsigned short) {
    standin_Skipped(__func__);
}
void Device_ZDPNWKAddressResponse(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void ZbRouteDelInfo(unsigned char *) { standin_Skipped(__func__); }
void Device_NWKNetworkStatusAddressConflict(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_GetTableRspHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_VirtualCloudDeviceJoinDeviceList(unsigned char *, unsigned short, int) { standin_Skipped(__func__); }
void Device_UpdateDeviceOnlineStatus(unsigned char *, unsigned char) {}  // called for every frame: no line

// ---- device registry updaters (the least the report handlers need) ----
#include <cstring>
#include <functional>
#include <vector>

#include "store/device_file.h"
#include "store/device_list.h"

namespace {
// Changes every endpoint of the MAC; the stored ones (OldEq 1) get their line rewritten.
void sRegistryUpdateByMac(const uint8_t *mac, const std::function<void(epInfo_t &)> &change) {
    if (mac == nullptr) return;
    std::vector<ZigbeeNode> stored;
    {
        ZigbeeListEdit edit;
        for (ZigbeeNode n = edit.head(); n; n = n->next) {
            if (!n->ZigbeeDev || std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) != 0) continue;
            change(*n->ZigbeeDev);
            if (n->OldEq == 1) stored.push_back(n);
        }
    }
    for (const ZigbeeNode &n : stored) {
        epInfo_t copy;
        {
            ZigbeeListWalk walk;
            copy = *n->ZigbeeDev;
        }
        dbdevice_DBZBDeviceListDeleteByMACEP(copy.MacAddr, copy.endpoint);
        dbdevice_DBZBDeviceListAdd(&copy);
    }
}
void sCopyText(char (&dst)[64], const char *src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}
}  // namespace

int Retransmission_threadPoolDataRspHandle(unsigned char) { return -1; }  // no retransmission table yet

void Device_RenewalDeviceVersionInfo(const uint8_t *MacAddr, int VersionType, int32_t Version) {
    sRegistryUpdateByMac(MacAddr, [&](epInfo_t &e) {
        if (VersionType == 0) e.ImgVersion = Version;
        else if (VersionType == 1) e.ImgTypeId = static_cast<uint16_t>(Version);
        else if (VersionType == 2) e.HwVersion = static_cast<uint16_t>(Version);
    });
}

void Device_ModifyManuNameModeIdProdCode(const uint8_t *MacAddr, const char *ManufacturerName,
                                         const char *ModelIdentifier, const char *ProductCode) {
    sRegistryUpdateByMac(MacAddr, [&](epInfo_t &e) {
        if (ManufacturerName) sCopyText(e.ManufacturerName, ManufacturerName);
        if (ModelIdentifier) sCopyText(e.ModelIdentifier, ModelIdentifier);
        if (ProductCode) sCopyText(e.ProductCode, ProductCode);
    });
}

void Device_UpgradeDeviceInfoColorCapabilites(const uint8_t *MacAddr, uint16_t Value) {
    sRegistryUpdateByMac(MacAddr, [&](epInfo_t &e) { e.ColorCapabilites = Value; });
}

int Device_SyncUTCTimeToEPDevice(const uint8_t *, uint8_t) {
    standin_Skipped(__func__);
    return 0;
}

int Device_WriteImageType(int ImageType) { return ImageType; }

void Device_ZDOActiveEPRspHandleThread(void *) { standin_Skipped(__func__); }
unsigned char ZbGwMacAddr[8] = {};
