/*
 * Turns received frames into log lines and debug texts. Most lines share one layout built by
 * MacLogLine; they differ in where the MAC comes from, which is the device list for a leave, an
 * address conflict or a key press and the payload itself for an announce. The key press is the one
 * written as JSON, and it goes to two logs as well as to clients. The device list is read under
 * its walk hold and copied out, so formatting and writing happen after the hold ends.
 */
#include "coord/rx_logs.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/dispatch_note.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"

namespace {
constexpr int kHexRenderLimit = 512;

// Copies the known device's MAC under the list's shared hold; false for an unknown device. Looked up by address
// alone, only for the frames that log the sender.
bool DeviceMac(const coord_RxFrame &rx, uint8_t mac[8], char *name = nullptr, size_t nameLen = 0) {
    const ZigbeeNode node = GetZigbeeDevByNwkaddr(rx.nwk);
    // mac is left untouched here, so a caller must zero it first, as LogKnownSender does, or stop
    // on false, as coord_LogKeyPress does.
    if (!node) return false;
    ZigbeeListWalk walk;
    std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
    if (name) std::snprintf(name, nameLen, "%s", node->ZigbeeDev->deviceName);
    return true;
}

std::string MacLogLine(const char *what, const uint8_t mac[8], const coord_RxFrame &rx) {
    char line[200];
    // Both addresses are stored low byte first and printed from the high end: a network address
    // held as 34 12 appears as Nwk:12:34.
    std::snprintf(line, sizeof line, "%s,MAC:%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x,Nwk:%02x:%02x,EP:%02x", what,
                  mac[7], mac[6], mac[5], mac[4], mac[3], mac[2], mac[1], mac[0], rx.nwk[1], rx.nwk[0], rx.endpoint);
    return line;
}

void LogKnownSender(const char *what, const coord_RxFrame &rx) {
    uint8_t mac[8] = {};
    DeviceMac(rx, mac);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(MacLogLine(what, mac, rx).c_str(), 0);
}

int ControlCmdLogToFile() { return 1; }  // control commands also go to the debug logs (the default)
}  // namespace

void coord_MirrorRxBody(const unsigned char *body, unsigned short length) {
    // Tested before anything is rendered, so no hex text is built while debug is off.
    if (length >= kHexRenderLimit || debug_onoff != 1) return;
    bus_PublishText(0,
                    "{\"mscomm_ZBCoordRxInNormalResolveMsCommData\":{\"MSComm read\":\"" +
                        coord_RxBodyLogHex(body, length) + "\"}}",
                    "DebugRsp", 1);
}

void coord_LogAnnounce(const coord_RxFrame &rx) {
    uint8_t mac[8] = {};
    // Taken from the announce, so the line is complete even for a device not in the list yet; a
    // payload under 8 bytes leaves zeros.
    if (rx.dataLen >= 8) std::memcpy(mac, rx.data, 8);
    std::string line = MacLogLine("Device_ZDODeviceAnnounceHandle", mac, rx);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line.c_str(), 0);
    bus_PublishText(0, "[(Zmscomm)Device_ZDODeviceAnnounceHandle]Log=" + line, "DebugRsp", 1);
}

void coord_LogLeave(const coord_RxFrame &rx) { LogKnownSender("Device_NWKLeaveHandle", rx); }

void coord_LogAddressConflict(const coord_RxFrame &rx) { LogKnownSender("Device_NWKNetworkStatusAddressConflict", rx); }

void coord_LogCoordinatorRestart() { debuglog_EtcQzkdatZbCoordinatorDebugLog("ZBCoordReboot", 0); }

void coord_LogErrorCode(const unsigned char *body, unsigned short length) {
    std::string hex = length < kHexRenderLimit ? coord_RxBodyLogHex(body, length) : std::string();
    char tail[64];
    // Printed in decimal, so the line ends in ",CmdId:89,ClusterId:64512".
    std::snprintf(tail, sizeof tail, ",CmdId:%d,ClusterId:%d", 0x59, 0xFC00);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(("ZBCoordErrorCode:" + hex + tail).c_str(), 0);
}

void coord_LogKeyPress(const coord_RxFrame &rx) {
    uint8_t mac[8];
    char name[64];
    if (!DeviceMac(rx, mac, name, sizeof name)) return;
    char macText[17];
    devList_MacText(mac, macText);
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    // The name is the user's text: built with cJSON so that a quote in it cannot end the string.
    JsonPtr root(cJSON_CreateObject());
    // The child object belongs to root and is freed with it.
    cJSON *o = cJSON_AddObjectToObject(root.get(), "KeyPressStatus");
    cJSON_AddStringToObject(o, "deviceName", name);
    cJSON_AddStringToObject(o, "Mac", macText);
    cJSON_AddNumberToObject(o, "EP", rx.endpoint);
    cJSON_AddNumberToObject(o, "FRAME_COMMAND", rx.frameType);
    cJSON_AddNumberToObject(o, "ClusterId", rx.cluster);
    cJSON_AddNumberToObject(o, "CmdId", rx.command);
    cJSON_AddStringToObject(o, "Remark", "ZCL ServerRsp");
    cJSON_AddNumberToObject(o, "nowtime", static_cast<int>(platform_Time()));
    // The millisecond part of the current second, 0 to 999: 250000 microseconds give 250.
    cJSON_AddNumberToObject(o, "lo_TimeMs", static_cast<int>(tv.tv_usec / 1000));
    // printed owns the characters that text points to, so it must live until the last log call.
    const std::string printed = bus_PrintJson(root.get(), false);
    const char *text = printed.c_str();
    const int board = ZBGwImageType;
    if (board == 33 || board == 38 || board == 45 || debug_onoff == 1) {
        coord_DispatchNote("KeyPressStatus");
        bus_PublishText(0, text, "KeyPressStatus", 1);
    }
    // Independent of the publishing above: the logs get the line on every board, with debug on or
    // off.
    if (ControlCmdLogToFile() == 1) {
        debuglog_TmpZbGwDebugZbGwDebugLog(text, nullptr, 0);
        debuglog_EtcQzkdatZbCoordinatorDebugLog(text, 0);
    }
}
