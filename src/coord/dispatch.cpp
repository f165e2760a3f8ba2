// Received-frame dispatcher. Step order: run-mode gate, device look-up, debug mirror, then by frame type the
// default response, the bound-switch handlers or the general/cluster tables, and last the online mark.
#include "coord/dispatch.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/fanout.h"
#include "coord/coord_backup.h"
#include "coord/coord_heartbeat.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_ports.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/lqi_table.h"
#include "coord/radio_settings.h"
#include "coord/retransmission.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"

namespace {
constexpr char kLogTag[] = "Zmscomm";
constexpr int kHexRenderLimit = 512;

std::atomic<coord_DispatchObserver> sObserver{nullptr};

void Note(const char *handler) {
    if (coord_DispatchObserver o = sObserver.load()) o(handler);
}
#define CALL(fn, ...) (Note(#fn), fn(__VA_ARGS__))
#define CALL_UP(fn, ...) (Note(#fn), COORD_UP(fn, __VA_ARGS__))

struct Ctx {
    unsigned char *body;
    unsigned short length;
    int driveCode;
    coord_RxFrame rx;
    bool markOnline;
};

void Publish(const char *topic, const std::string &text, unsigned char isAll) {
    std::string payload = text;
    std::string t = topic;
    MqttClientServerUnixSocketServer_PublishMessage(0, payload.data(), static_cast<int>(payload.size()), t.data(),
                                                    static_cast<unsigned short>(t.size()), isAll);
}

void ForwardToMaster(Ctx &c) { CALL_UP(MultipleGWTCPClient_SendHexData, c.body, c.length); }
void Passthrough(Ctx &c) { CALL(Device_ZBCoordPassthroughHandle, c.rx, c.rx.command); }

// Copies the known device's MAC under the list's shared hold; false for an unknown device. Looked up here, by
// address alone, only for the frames that log the sender.
bool DeviceMac(const Ctx &c, uint8_t mac[8], char *name = nullptr, size_t nameLen = 0) {
    const ZigbeeNode node = GetZigbeeDevByNwkaddr(c.rx.nwk);
    if (!node) return false;
    ZigbeeListWalk walk;
    std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
    if (name) std::snprintf(name, nameLen, "%s", node->ZigbeeDev->deviceName);
    return true;
}

// The sending endpoint, looked up once for the handler of a default response, foundation answer, report, cluster
// answer, switch command or panel message.
ZigbeeNode SenderEndpoint(const Ctx &c) { return GetZigbeeDevByNwkaddrEpoint(c.rx.nwk, c.rx.endpoint); }

std::string MacLogLine(const char *what, const uint8_t mac[8], const Ctx &c) {
    char line[200];
    std::snprintf(line, sizeof line, "%s,MAC:%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x,Nwk:%02x:%02x,EP:%02x", what,
                  mac[7], mac[6], mac[5], mac[4], mac[3], mac[2], mac[1], mac[0], c.rx.nwk[1], c.rx.nwk[0],
                  c.rx.endpoint);
    return line;
}

// ---- 0xFC00 sub-commands -----------------------------------------------------------------------------------------

void OnAnnounce(Ctx &c) {
    uint8_t mac[8] = {};
    if (c.rx.dataLen >= 8) std::memcpy(mac, c.rx.data, 8);
    std::string line = MacLogLine("Device_ZDODeviceAnnounceHandle", mac, c);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line.c_str(), 0);
    Publish("DebugRsp", "[(Zmscomm)Device_ZDODeviceAnnounceHandle]Log=" + line, 1);
    CALL_UP(Device_ZDODeviceAnnounceHandle, c.rx);
    c.markOnline = false;  // an announce alone never marks a device online
}
void OnBindRsp(Ctx &c) {
    CALL_UP(Bind_BindRspHandle, c.rx);
    ForwardToMaster(c);
    CALL_UP(SingleBind_ZDORevResultStatus, 2, c.rx.frameId, c.rx.dataLen ? c.rx.data[0] : 0);
}
void OnUnbindRsp(Ctx &c) {
    CALL_UP(Bind_UnbindRspHandle, c.rx);
    ForwardToMaster(c);
    CALL_UP(SingleBind_ZDORevResultStatus, 1, c.rx.frameId, c.rx.dataLen ? c.rx.data[0] : 0);
}
void OnBindTable(Ctx &c) {
    CALL_UP(Bind_GetDeviceLocalBindTableHandle, c.rx, 1);
    ForwardToMaster(c);
}
void OnLeave(Ctx &c) {
    uint8_t mac[8] = {};
    DeviceMac(c, mac);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(MacLogLine("Device_NWKLeaveHandle", mac, c).c_str(), 0);
    CALL_UP(Device_NWKLeaveHandle, c.rx);
    ForwardToMaster(c);
    Passthrough(c);
}
void OnInstallCode(Ctx &c) { CALL(Device_MsGetAddInstallCodesHandle, c.rx); }
void OnGetChannel(Ctx &c) { CALL(Device_MsGetZbGwChannelHandle, c.rx); }
void OnSetChannel(Ctx &c) { CALL(Device_MsGetZbGwSetChannelResultHandle, c.rx); }
void OnGetPower(Ctx &c) { CALL(Device_MsGetZbGwPowerHandle, c.rx); }
void OnSetPower(Ctx &c) { CALL(Device_MsGetZbGwSetPowerResultHandle, c.rx); }
void OnPanId(Ctx &c) { CALL(Device_MsGetZbGwPanIdHandle, c.rx); }
void OnCoordMac(Ctx &c) { CALL(Device_GWZBCoordGetMAC_RspHandle, c.rx); }

bool InQuietWindow() {
    if (g_GwRunMode != 0) return false;
    struct tm t = platform_LocalTime(platform_Time());
    return t.tm_hour == 3 && t.tm_min >= 31 && t.tm_min <= 33;
}
void AnswerHeartbeat(Ctx &c) { CALL(Device_ZBCoordGetHeartbeatHandle, c.rx); }
// Logs inside the quiet window, answers outside it.
void QuietWindowRule(Ctx &c) {
    if (InQuietWindow()) {
        debuglog_EtcQzkdatZbCoordinatorDebugLog("main_MscommHeartNum,do not handle heartbeat", 0);
    } else {
        AnswerHeartbeat(c);
    }
}
bool IdSet(const std::string &id) { return !id.empty() && id != "000000000000"; }

void OnHeartbeat(Ctx &c) {
    Publish("DebugRsp", "[(Zmscomm)mscomm_ZBCoordRxInNormalResolveMsCommData]zbcoord heartbeat", 1);
    const bool cloudKey = COORD_UP(HasCloudKey);
    if (GwType_GWZigbee) {
        QuietWindowRule(c);
    } else {
        if (coord_ThingLinkConnected() || ZBGwImageType == 0) AnswerHeartbeat(c);
        if (cloudKey) QuietWindowRule(c);
    }
    if (ZBGwImageType == 0) AnswerHeartbeat(c);
    int reachable = 0;
    if (cloudKey) {
        Note("main_CheckGwIfConnectBaiduOk");
        reachable = main_CheckGwIfConnectBaiduOk("[(Zmscomm)main_MscommHeartReboot]") == 0;
    }
    const std::string home = g_HomeIdChar.get(), account = AccountId.get(), state = COORD_UP(CloudStateCode);
    if (g_GwRunMode == 0 && cloudKey && reachable && G_MqttClientEMQfd < 0 && ZBGwImageType > 0 && IdSet(home) &&
        IdSet(account)) {
        char text[768];
        std::snprintf(text, sizeof text,
                      "{\"main_MscommHeartReboot\":{\"G_MqttClientEMQfd\":\"%d\",\"g_HomeIdChar\":\"%s\","
                      "\"g_HomeIdChar\":\"%d\",\"g_StateCode\":\"%s\",\"g_StateCode\":\"%d\",\"Remark\":"
                      "\"GwType_GWZigbee==1&&g_GwRunMode==0&&g_GwIfConnectBaiduOk==1&&G_MqttClientEMQfd<0;"
                      "Device_GWZBCoordRebootLinux\"}}",
                      G_MqttClientEMQfd.load(), home.c_str(), static_cast<int>(home.size()), state.c_str(),
                      static_cast<int>(state.size()));
        Publish("DebugRsp", text, 1);
        CALL_UP(Device_GWZBCoordRebootLinux, "main_MscommHeartReboot,local_time->tm_min == 1&&local_time->tm_sec == 1");
    }
}
void OnMemberInfo(Ctx &c) {
    Passthrough(c);
    CALL(Device_ZBCoordGetMemberInfoHandle, c.rx);
}
void OnActiveEp(Ctx &c) { CALL_UP(Device_ZDOActiveEPRspHandle, c.rx); }
void OnSimpleDesc(Ctx &c) { CALL_UP(Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle, c.body, c.length); }
void OnNothing(Ctx &) {}
void RecevIdOf(Ctx &c, int t) {
    CALL_UP(SingleBind_ZDORevFrameId, t, static_cast<unsigned short>(c.rx.nwk[0] * 256 + c.rx.nwk[1]), c.rx.endpoint,
                                      c.rx.frameId, c.rx.dataLen ? c.rx.data[0] : 0);
}
void OnBindAccepted(Ctx &c) {
    CALL_UP(Bind_BindFrameIdHandle, c.rx);
    ForwardToMaster(c);
    RecevIdOf(c, 2);
}
void OnUnbindAccepted(Ctx &c) {
    CALL_UP(Bind_UnbindFrameIdHandle, c.rx);
    ForwardToMaster(c);
    RecevIdOf(c, 1);
}
void OnNwkAddress(Ctx &c) { CALL_UP(Device_ZDPNWKAddressResponse, c.rx, 0x2A); }
void OnVersions(Ctx &c) { CALL(Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle, c.rx, c.rx.command); }
void OnRouteDel(Ctx &c) {
    CALL(ZbRouteDelInfo, const_cast<unsigned char *>(c.rx.data));
    Passthrough(c);
}
void OnAddressConflict(Ctx &c) {
    uint8_t mac[8] = {};
    DeviceMac(c, mac);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(MacLogLine("Device_NWKNetworkStatusAddressConflict", mac, c).c_str(), 0);
    CALL_UP(Device_NWKNetworkStatusAddressConflict, c.rx, 0x40);
}
void OnCoordReboot(Ctx &c) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog("ZBCoordReboot", 0);
    Passthrough(c);
    ZBCoordRebootFlag = 1;
    if (GwType_MiniGW) {
        runtime_Pause(std::chrono::seconds(2));
        CALL(Device_GWZBCoordLEDControl_SPSend, 0);
    }
    CALL(Device_GWZBCoordRebootReadImageTypeInfo);
}
// The network record is 60 bytes; a shorter answer would leave stale bytes in a later backup.
constexpr uint16_t kNwkInfoLen = 60;
void OnNwkInfo(Ctx &c) {
    Note("recovery_coord_interface.recev");
    if (c.rx.dataLen < kNwkInfoLen) return;
    recovery_coord_interface.recev(1, const_cast<unsigned char *>(c.rx.data));
}
void OnNwkInfoEcho(Ctx &c) {
    Note("recovery_coord_interface.recev");
    if (c.rx.dataLen < kNwkInfoLen) return;
    recovery_coord_interface.recev(2, const_cast<unsigned char *>(c.rx.data));
}
void OnPermitJoinEnd(Ctx &c) {
    CALL_UP(Device_GWZBCoordLEDRspHandle, c.rx, 0x51);
    Passthrough(c);
}
void OnLqiTable(Ctx &c) { CALL(Device_GetTableRspHandle, c.rx); }
void OnErrorCode(Ctx &c) {
    std::string hex = c.length < kHexRenderLimit ? coord_RxBodyLogHex(c.body, c.length) : std::string();
    char tail[64];
    std::snprintf(tail, sizeof tail, ",CmdId:%d,ClusterId:%d", 0x59, 0xFC00);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(("ZBCoordErrorCode:" + hex + tail).c_str(), 0);
}
void OnVirtualJoin(Ctx &c) { CALL_UP(Device_VirtualCloudDeviceJoinDeviceList, c.body, c.length, c.driveCode); }

using SubHandler = void (*)(Ctx &);
struct SubCommand {
    uint8_t number;
    SubHandler handler;
};
// Received 0xFC00 sub-commands; every number not listed is passed through to the clients.
constexpr SubCommand kSubCommands[] = {
    {0x00, OnAnnounce},     {0x02, OnBindRsp},        {0x03, OnUnbindRsp},     {0x04, OnBindTable},
    {0x06, OnLeave},        {0x07, OnInstallCode},    {0x08, OnGetChannel},    {0x09, OnSetChannel},
    {0x0A, OnGetPower},     {0x0B, OnSetPower},       {0x0C, OnPanId},         {0x0D, OnCoordMac},
    {0x17, OnHeartbeat},    {0x23, OnMemberInfo},     {0x25, OnActiveEp},      {0x26, OnSimpleDesc},
    {0x27, OnNothing},      {0x28, OnBindAccepted},   {0x29, OnUnbindAccepted}, {0x2A, OnNwkAddress},
    {0x36, OnVersions},     {0x37, OnVersions},       {0x38, OnVersions},      {0x3B, OnRouteDel},
    {0x40, OnAddressConflict}, {0x4B, OnCoordReboot}, {0x4D, OnNwkInfo},       {0x4F, OnNwkInfoEcho},
    {0x51, OnPermitJoinEnd}, {0x56, OnLqiTable},      {0x59, OnErrorCode},     {0x90, OnVirtualJoin},
};
constexpr std::array<SubHandler, 256> MakeSubTable() {
    std::array<SubHandler, 256> t{};
    for (auto &h : t) h = Passthrough;
    for (const SubCommand &s : kSubCommands) t[s.number] = s.handler;
    return t;
}
constexpr std::array<SubHandler, 256> kSubTable = MakeSubTable();

// ---- ZCL frames ----------------------------------------------------------------------------------------------------

void GeneralCommand(Ctx &c) {
    switch (c.rx.command) {
    case 0x01: CALL_UP(Device_ZCLReadRspCmdHandleGW, c.rx, SenderEndpoint(c)); ForwardToMaster(c); break;
    case 0x04: CALL_UP(Device_ZCLWriteRspHandleGW, c.rx, SenderEndpoint(c)); break;
    case 0x07: CALL_UP(Device_ZCLConfigReprotRspHandleGW, c.rx, SenderEndpoint(c)); break;
    case 0x09: CALL_UP(Device_ZCLReadReportCFGRspHandleGW, c.rx, SenderEndpoint(c)); break;
    case 0x0A: CALL_UP(Device_ZCLReportCmdHandleGW, c.rx, SenderEndpoint(c)); break;
    case 0x0D: CALL_UP(Device_ZCLDiscoverAttrsRspCmdHandleGW, c.rx, SenderEndpoint(c)); break;
    case 0x12: CALL_UP(Device_ZCLDiscoverCmdsReceivedRspHandleGW, c.rx, SenderEndpoint(c)); break;
    default: break;
    }
}

void ClusterCommand(Ctx &c) {
    const coord_RxFrame &rx = c.rx;
    const uint8_t cmd = c.rx.command;
    switch (c.rx.cluster) {
    case 0x0004:
        if (cmd == 0) CALL_UP(Device_ZCL7XGroupAddGroupResponse, rx, SenderEndpoint(c));
        else if (cmd == 1) CALL_UP(Device_ZCL7XGroupViewResponse, rx, SenderEndpoint(c));
        else if (cmd == 2) CALL_UP(Device_ZCL7XGroupGetGroupMembershipResponse, rx, SenderEndpoint(c));
        else if (cmd == 3) CALL_UP(Device_ZCL7XGroupRemoveGroupResponse, rx, SenderEndpoint(c));
        break;
    case 0x0006:
        CALL_UP(Device_ZCLR7XServerCommandsLocalGW_LogicHnadle, rx, SenderEndpoint(c));
        ForwardToMaster(c);
        break;
    case 0x0009:
        if (cmd == 0) CALL_UP(Device_ZCLAlarmsGetAlarmInformHandle, rx, SenderEndpoint(c));
        else if (cmd == 1) CALL_UP(Device_ZCLAlarmsGetRecordHandle, rx, SenderEndpoint(c));
        break;
    case 0x0019:
        if (cmd == 1) CALL_UP(Ota_QueryNextImageRequestHandle, rx, SenderEndpoint(c));
        else if (cmd == 3) CALL_UP(Ota_ImageBlockRequestHandle, rx, SenderEndpoint(c));
        else if (cmd == 5) CALL_UP(Ota_ClientImageBlockResponseHandle, rx);
        else if (cmd == 6) { CALL_UP(Ota_UpgradeEndRequestHandle, rx, SenderEndpoint(c)); ForwardToMaster(c); }
        break;
    case 0x0101:
        if (cmd == 0 || cmd == 1) {
            CALL_UP(Device_DoorLockLockUnlockDoorRespondCommandHandle, rx, SenderEndpoint(c), cmd);
        } else if (cmd == 0x20) {
            CALL_UP(Device_DoorLockOperatingEventNotificationCommandHandle, rx, SenderEndpoint(c), 0);
            ForwardToMaster(c);
        } else if (cmd == 0x21) {
            CALL_UP(Device_DoorLockProgrammingEventNotificationCommandHandle, rx, SenderEndpoint(c), 0);
            ForwardToMaster(c);
        } else if (cmd == 4) {
            CALL_UP(Device_DoorLockGetLogRecordResponseCommandHandle, rx, SenderEndpoint(c), 0);
            ForwardToMaster(c);
        }
        break;
    case 0x0500:
        if (cmd == 0) {
            CALL_UP(Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle, rx,
                    SenderEndpoint(c));
            ForwardToMaster(c);
        }
        break;
    case kClusterCoord:
        kSubTable[cmd](c);
        break;
    case kClusterButtonPanel:
        if (cmd == 0) {
            Note("is_cmp_device_status");
            if (std::shared_ptr<ActionsList> action = COORD_UP(is_cmp_device_status, rx))
                CALL_UP(recev_device_status_cmp_handler, action, rx);
            else
                CALL_UP(Qzkbutton_DevicePassthroughDataHandle, rx, SenderEndpoint(c));
        }
        break;
    default:
        break;
    }
}

int ControlCmdLogToFile() { return 1; }  // control commands also go to the debug logs (the default)

void KeyPress(Ctx &c) {
    uint8_t mac[8];
    char name[64];
    if (DeviceMac(c, mac, name, sizeof name)) {
        char macText[17];
        devList_MacText(mac, macText);
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        char text[512];
        std::snprintf(text, sizeof text,
                      "{\"KeyPressStatus\":{\"deviceName\":\"%s\",\"Mac\":\"%s\",\"EP\":%d,\"FRAME_COMMAND\":%d,"
                      "\"ClusterId\":%d,\"CmdId\":%d,\"Remark\":\"ZCL ServerRsp\",\"nowtime\":%d,\"lo_TimeMs\":%d}}",
                      name, macText, c.rx.endpoint, c.rx.frameType, c.rx.cluster, c.rx.command,
                      static_cast<int>(platform_Time()), static_cast<int>(tv.tv_usec / 1000));
        const int board = ZBGwImageType;
        if (board == 33 || board == 38 || board == 45 || debug_onoff == 1) {
            Note("KeyPressStatus");
            Publish("KeyPressStatus", text, 1);
        }
        if (ControlCmdLogToFile() == 1) {
            debuglog_TmpZbGwDebugZbGwDebugLog(text, nullptr, 0);
            debuglog_EtcQzkdatZbCoordinatorDebugLog(text, 0);
        }
    }
    const ZigbeeNode sender = SenderEndpoint(c);
    CALL_UP(SpecialBind_ZCLR7ServerCommandBindHandle, c.rx, sender);
    CALL_UP(Bind_ZCLR7XServerCommandsBindHnadle, c.rx, sender);
    CALL_UP(Device_ZCLR7XServerCommandsLocalGW_LogicHnadle, c.rx, sender);
    ForwardToMaster(c);
}
}  // namespace

int coord_ThingLinkConnected() { return 0; }  // the link's start operation is not called by the start sequence

void mscomm_ZBCoordRxInNormalResolveMsCommData(unsigned char *rpcBuff, unsigned short cmdlen2, int DriveCode) {
    if (!rpcBuff || g_GwRunMode != 0) return;
    // A body shorter than its header, or whose data runs past it, would make handlers read beyond the frame.
    auto rx = coord_ParseRxBody(rpcBuff, cmdlen2);
    if (!rx) {
        MYPRINTF("malformed body of %u bytes dropped\n", static_cast<unsigned>(cmdlen2));
        return;
    }
    Ctx c{rpcBuff, cmdlen2, DriveCode, *rx, true};

    if (cmdlen2 < kHexRenderLimit && debug_onoff == 1) {
        Publish("DebugRsp",
                "{\"mscomm_ZBCoordRxInNormalResolveMsCommData\":{\"MSComm read\":\"" +
                    coord_RxBodyLogHex(rpcBuff, cmdlen2) + "\"}}",
                1);
    }
    switch (rx->frameType) {
    case 0:
        CALL_UP(Device_ZCLDefaultResponse, c.rx, SenderEndpoint(c));
        break;
    case 2:
        KeyPress(c);
        break;
    case 1:
        if (rx->specific == 0) GeneralCommand(c);
        else if (rx->specific == 1) ClusterCommand(c);
        break;
    default:
        break;
    }
    if (c.markOnline) CALL_UP(Device_UpdateDeviceOnlineStatus, c.rx.nwk, 1);
}

void coord_SetDispatchObserverForTest(coord_DispatchObserver observer) { sObserver.store(observer); }
