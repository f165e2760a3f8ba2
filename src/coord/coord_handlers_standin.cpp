#include "coord/coord_handlers_standin.h"

#include "bus/command_dispatch.h"
#include "runtime/standin.h"

std::atomic<uint8_t> g_Framid{0};
std::atomic<uint64_t> g_DateForSWVersion{0};
std::atomic<uint16_t> g_ZigbeeAppVersion{0};

void Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(int, unsigned char) {}  // no registry yet

void Device_RefleshMACDeviceList(int clientFd, char *, unsigned char) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_GwSetHomeId(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GWZBCoordLocateGwLinux(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GwSetHomeIdWriteGwSN(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_RefleshLocalGwMACDeviceList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_RefleshLocalGwEPDeviceListBySNNum(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_RefleshAllGWEPDeviceList(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ModifyGWName(cJSON *) {
    standin_Skipped(__func__);
}
void Device_RefleshLocalGWEPDeviceList(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ModifyEpDeviceName(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_DelDevice(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ModifyMacName(int clientFd, char *, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ModifyEPDeviceFunctionType(int clientFd, char *, unsigned char, unsigned char, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_ResetGwByApp(cJSON *) {
    standin_Skipped(__func__);
}
void Device_GwSetHttpsLoginUrl(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GwSetHttpsLoginPrivateKey(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GwSetQuvixHttpsLoginPrivateKeyAndMac(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_LinuxUpdateGetPathFile(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GetDeviceLqiCmdHandle1(int clientFd, char *, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorUnknownDevice);
}
void Device_CheckSdDev(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GetSysTime(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_SetRTCTime(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_CheckRTCDev(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GetRTCTime(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_SetTimeZone(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GetTimeZone(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GWZBCoordCloseAllLed(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZBCoordNVBackupRead(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZBCoordNVRecoveryWrite(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZBCoordUpdate(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_LinuxUpdateByApp(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZORPZbcoordGwZigbeeUpdate(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZBDriverUpdate(int clientFd, cJSON *) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_RefreshOnlineList() {
    standin_Skipped(__func__);
}
void Device_AddInstallCodes(cJSON *) {
    standin_Skipped(__func__);
}
void Device_ZbGwGetChannel(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZbGwSetChannel(cJSON *) {
    standin_Skipped(__func__);
}
void Device_ZbGwGetPower(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_ZbGwSetPower(cJSON *) {
    standin_Skipped(__func__);
}
void Device_ZbGwGetPanId(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GWZBCoordGetMAC(int clientFd) {
    standin_Skipped(__func__);
    SendErrorResult(clientFd, kErrorNotAvailable);
}
void Device_GwSetHttpsLoginType(int) {
    standin_Skipped(__func__);
}
