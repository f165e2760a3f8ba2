// Design: every floor declares what it asks of the floors above it as a port, and announces what happened through
// its notifiers; this file is the one place that fills the ports and subscribes the listeners, once, at the top of
// main before any thread starts, in the order the listeners must run. The unit tests link the same wiring.
#include "daemon/ports.h"

#include <vector>

#include "automation/logic_check.h"
#include "automation/logic_edit.h"
#include "automation/logic_exec.h"
#include "automation/logic_json.h"
#include "automation/logic_trigger.h"
#include "automation/scene_run.h"
#include "automation/scene_state.h"
#include "automation/security_engine.h"
#include "automation/security_zones.h"
#include "automation/time_logic.h"
#include "binding/bind_clear.h"
#include "binding/bind_feedback.h"
#include "binding/bind_frames.h"
#include "binding/bind_zdo.h"
#include "binding/binding_ports.h"
#include "binding/passthrough.h"
#include "bus/envelope.h"
#include "bus/fanout.h"
#include "cloud/downloads.h"
#include "cloud/mqtt_client.h"
#include "cloud/cloud_state.h"
#include "cloud/cloud_events.h"
#include "cloud/cloud_ports.h"
#include "cloud/template_replay.h"
#include "commands/command_dispatch.h"
#include "commands/frame_table.h"
#include "coord/coord_ports.h"
#include "coord/dispatch.h"
#include "coord/mscomm.h"
#include "daemon/supervision.h"
#include "daemon/start_sequence.h"
#include "devices/device_events.h"
#include "devices/devices_ports.h"
#include "net/gw_reboot.h"
#include "net/mcu_upgrade.h"
#include "net/mqtt_server.h"
#include "net/multi_gw_link.h"
#include "net/tcp_app_server.h"
#include "net/gw_factory_reset.h"
#include "net/uds_server.h"
#include "platform/network.h"
#include "runtime/lifecycle.h"
#include "store/store_ports.h"
#include "thing/services/device_oid_list.h"
#include "thing/services/driver_services.h"
#include "thing/services/function_sid_list.h"
#include "thing/model/model_events.h"
#include "thing/services/property_up.h"
#include "thing/services/scene_events.h"
#include "thing/services/thing_ports.h"
#include "thing/services/gateway_time.h"
#include "thing/topics/debug_topics.h"
#include "thing/link/uds_link.h"
#include "thing/services/virtual_groups.h"
#include "thing/topics/thing_listeners.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/scene_hooks.h"
#include "zcl/security_ports.h"
#include "zcl/zcl_ports.h"

namespace {
constexpr FanoutPorts kFanout{
    [](const char *buf, int len) { return UnixSocketServer_SendJSONDataToAllUdsClient(buf, len); },
    ZTcpSocketServer_SendJSONDataToAllClient,
    MqttServer_PublishMessageEncryptToAllClient,
    MqttServer_PublishMessage,
    [](int fd, char *payload, int len, char *prefix, char *topic) {
        MqttClient_PublishMessageTx(fd, payload, len, prefix, topic);
    },
    MqttClient_PublishRaw,
    uds_UdsPassthroughDataUp,
    thing_ReportUpgradeProgress,
};
constexpr PlatformUpPorts kPlatform{
    .probeAsked = main_ProbeAskedNote,
    .probeNote = main_ProbeStepNote,
    .stopFd = runtime_StopFd,
};
constexpr StoreUpPorts kStore{
    .MultipleGWTCPServer_SendWriteRecordDat = MultipleGWTCPServer_SendWriteRecordDat,
    .MultipleGWTCPServer_SendDeleteBindDat = MultipleGWTCPServer_SendDeleteBindDat,
    .MultipleGWTCPServer_SendDeleteLogicDat = MultipleGWTCPServer_SendDeleteLogicDat,
    .MultipleGWTCPServer_SendDeleteSecurityModeDat = MultipleGWTCPServer_SendDeleteSecurityModeDat,
    .MultipleGWTCPServer_SendDeleteSecurityDelayDat = MultipleGWTCPServer_SendDeleteSecurityDelayDat,
    .MultipleGWTCPServer_SendDeleteSecurityUserDat = MultipleGWTCPServer_SendDeleteSecurityUserDat,
    .MultipleGWTCPServer_SendDeleteSecurityZoneDat = MultipleGWTCPServer_SendDeleteSecurityZoneDat,
    .MultipleGWTCPServer_SendDeleteDeviceInfoDat = MultipleGWTCPServer_SendDeleteDeviceInfoDat,
    .TimeLogic_AddTimeLogic = TimeLogic_AddTimeLogic,
    .TimeLogic_DelTimeLogicByLogicId = TimeLogic_DelTimeLogicByLogicId,
    .SendLogicInfoCloudWeather = SendLogicInfoCloudWeather,
    .QuvixDevice_DeviceGroupControlUpgrade = QuvixDevice_DeviceGroupControlUpgrade,
};
constexpr CoordUpPorts kCoord{
    .Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend = Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend,
    .MultipleGWTCPClient_SendHexData = MultipleGWTCPClient_SendHexData,
    .MultipleGWTCPServer_SendHexData = MultipleGWTCPServer_SendHexData,
    .MultipleGWTCPServer_SendHexDataByGwId = MultipleGWTCPServer_SendHexDataByGwId,
    .UnixSocketServer_SendZbCoordMscommData = UnixSocketServer_SendZbCoordMscommData,
    .UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData =
        UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData,
    .Device_GWZBCoordRebootLinux = Device_GWZBCoordRebootLinux,
    .Curlpost_HttpsDownloadFileInfo = Curlpost_HttpsDownloadFileInfo,
    .QuvixDevice_DeviceOidListGwZBCoordUpgrade = QuvixDevice_DeviceOidListGwZBCoordUpgrade,
    .QuvixDevice_DeviceOidListGwZBCoordUpload = QuvixDevice_DeviceOidListGwZBCoordUpload,
    .HasCloudKey = [] { return !g_AESKey.empty(); },
    .CloudStateCode = [] { return g_StateCode.get(); },
};
constexpr ZclUpPorts kZcl{
    .Logic_ZCLDefaultRspMark = Logic_ZCLDefaultRspMark,
    .MultipleGWTCPServer_SendHexData = MultipleGWTCPServer_SendHexData,
    .MsSendPassthroughData = MsSendPassthroughData,
    .Curlpost_HttpsDownloadFileInfo = Curlpost_HttpsDownloadFileInfo,
    .Bind_ReportAttributeToBoundSwitches = Bind_ReportAttributeToBoundSwitches,
    .noteOutputModeWrite = thing_NoteOutputModeWrite,
    .noteOutputModeRead = thing_NoteOutputModeRead,
};
constexpr DevicesUpPorts kDevices{
    .Bind_ZDOBindUnBindRequestSPSend = Bind_ZDOBindUnBindRequestSPSend,
    .Bind_MsSendGetLocalBindList = Bind_MsSendGetLocalBindList,
    .Bind_GetDeviceLocalBindTableHandle = Bind_GetDeviceLocalBindTableHandle,
    .QuvixDevice_DeviceOidAddModify = QuvixDevice_DeviceOidAddModify,
    .QuvixDevice_FunctionSidAttributeEdit = QuvixDevice_FunctionSidAttributeEdit,
    .QuvixDevice_UserIpcCustomGatewayTimeGet = QuvixDevice_UserIpcCustomGatewayTimeGet,
    .QuvixDevice_DeviceGroupControlListUpload = QuvixDevice_DeviceGroupControlListUpload,
    .MultipleGWTCPClient_SendHexData = MultipleGWTCPClient_SendHexData,
    .MultipleGWTCPClient_SendJsonData = MultipleGWTCPClient_SendJsonData,
    .UnixSocketServer_SendZbCoordMscommDataToAllUdsClient = UnixSocketServer_SendZbCoordMscommDataToAllUdsClient,
    .Bind_ClearDeviceLocalBindTableFlag = [] { GetDeivceLocalBindTableFlag.store(0); },
};

// The thing model reads the virtual drivers' images as plain values: the list's records stay with the net floor.
std::vector<ThingDriveImage> DriveCodeImages() {
    std::vector<ThingDriveImage> images;
    for (const DriveCodeListRecord_t &d : UnixSocketServer_DriveCodeListCopy())
        images.push_back({d.ImageType, d.DriveHwVersion, d.DriveFwVersion, d.DriveCode});
    return images;
}
constexpr ThingUpPorts kThing{
    .UnixSocketServer_DriveCodeImages = DriveCodeImages,
    .Device_ResetGwByLink = Device_ResetGwByLink,
};

constexpr BindingUpPorts kBinding{
    .MultipleGWTCPServer_SendHexData = MultipleGWTCPServer_SendHexData,
};

constexpr ScenePorts kScene{
    .toSlaves = [](const char *text, int length) {
        MultipleGWTCPServer_SendJsonData(0, const_cast<char *>(text), length, 1);
    },
    .runHostScene = ZBDriver_BindCustomSceneExecute,
    .askHostScenes = ZBDriver_QuvixTestCustomSceneListGet,
};
constexpr ZclScenePorts kZclScene{
    .markDefaultRsp = Scene_ZCLDefaultRspMark,
};
constexpr ZclSecurityPorts kZclSecurity{
    .zoneStatus = Security_ZoneStatusChangeNotificationHandle,
};
constexpr CloudPorts kCloud{
    .dispatch = MqttServer_PublishTopicNormalHandle,
    .sendError = SendErrorResult,
    .maskedText = bus_MaskedRequestText,
    .lookUpAddress = main_GetDHCPIP,
    .reboot = Device_GWZBCoordRebootLinux,
};
// The listeners of the lower floors' events, each notifier's in the order they must run.
void SubscribeListeners() {
    // The cloud link's session and pushes: the rules.
    cloud_Events().listen(Logic_OnCloudEvent);
    // An attribute value: the rules first (condition, counter, resend check, then the scenes' break check), then
    // the thing model's copy of the device state, then the cloud's copy of a published report.
    Notifier<zcl_AttributeEvent> &attributes = zcl_AttributeEvents();
    attributes.listen(Logic_OnAttributeCondition);
    attributes.listen(Logic_OnAttributeCounter);
    attributes.listen(Logic_OnAttributeResend);
    attributes.listen(Scene_OnAttributeEvent);
    attributes.listen(thing_OnAttributeEvent);
    attributes.listen(MqttClient_OnAttributeEvent);
    // A door lock's event: the thing model's door event or service reply, then the rules.
    zcl_DoorEvents().listen(thing_OnDoorEvent);
    zcl_DoorEvents().listen(Logic_OnDoorEvent);
    // Membership: a removed device leaves the scenes, the rules, the binds and the alarm system in that order; the
    // thing model follows every change.
    Notifier<devices_Event> &members = devices_Events();
    members.listen(Scene_OnMembershipEvent);
    members.listen(Logic_OnMembershipEvent);
    members.listen(Bind_OnMembershipEvent);
    members.listen(Security_OnMembershipEvent);
    members.listen(thing_OnMembershipEvent);
    // A rebuilt mapping sends the function list before the device lists, as the host expects them.
    thing_ModelEvents().listen(thing_FunctionListOnModelEvent);
    thing_ModelEvents().listen(thing_DeviceListOnModelEvent);
    thing_ModelEvents().listen(thing_PropertyUpOnModelEvent);
    template_ReplayProgress().listen([](const TemplateReplayProgress &p) {
        QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(p.percent, p.message, p.remainTime);
    });
}
}  // namespace

void daemon_WirePorts() {
    bus_SetRequestSink(MqttServer_PublishTopicNormalHandle);
    mscomm_SetFrameSink(mscomm_ZBCoordRxInNormalResolveMsCommData);
    fanout_SetPorts(kFanout);
    platform_SetUpPorts(kPlatform);
    store_SetUpPorts(kStore);
    coord_SetUpPorts(kCoord);
    coord_SetFrameTable(commands_FrameTable());
    zcl_SetUpPorts(kZcl);
    devices_SetUpPorts(kDevices);
    thing_SetUpPorts(kThing);
    binding_SetUpPorts(kBinding);
    scene_SetPorts(kScene);
    zcl_SetScenePorts(kZclScene);
    zcl_SetSecurityPorts(kZclSecurity);
    cloud_SetPorts(kCloud);
    SubscribeListeners();
}
