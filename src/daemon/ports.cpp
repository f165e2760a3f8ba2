// Design: every floor declares what it calls on the floors above it as a port; this file is the one place that
// fills them, once, at the top of main before any thread starts. The unit tests link the same wiring.
#include "daemon/ports.h"

#include <mutex>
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
#include "thing/services/door_services.h"
#include "thing/services/driver_services.h"
#include "thing/services/function_sid_list.h"
#include "thing/model/mapping_table.h"
#include "thing/model/model_events.h"
#include "thing/services/property_down.h"
#include "thing/services/property_up.h"
#include "thing/services/scene_events.h"
#include "thing/services/thing_ports.h"
#include "thing/services/driver_upgrade.h"
#include "thing/services/gateway_time.h"
#include "thing/topics/debug_topics.h"
#include "thing/services/topology_sessions.h"
#include "thing/link/uds_link.h"
#include "thing/services/virtual_groups.h"
#include "zcl/thing_shared.h"
#include "zcl/zcl_foundation.h"
#include "zcl/scene_hooks.h"
#include "zcl/security_ports.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_ports.h"

namespace {
// Door-lock answers reach the thing model's door services as one step under its tables' lock.
template <auto Fn>
void UnderMappingLock(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data) {
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    Fn(ZbDev, data_len, data);
}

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
    // Firmware progress changes the thing model's tables: one step under their lock.
    [](char *percentage, char *message) {
        std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
        return QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(percentage, message);
    },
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
    .Onlogic = Onlogic,
    .Onlogic_Counter = Onlogic_Counter,
    .Logic_EPDeviceStatusIsBreakLogic = Logic_EPDeviceStatusIsBreakLogic,
    .QuvixDevice_ThingPropertyUpByZCLReport = QuvixDevice_ThingPropertyUpByZCLReport,
    .QuvixDevice_SessionLogin = QuvixDevice_SessionLogin,
    .QuvixDevice_DeviceOidAddModifyOnOfflineStatus = QuvixDevice_DeviceOidAddModifyOnOfflineStatus,
    .QuvixDevice_DeviceOidListUpgrade = QuvixDevice_DeviceOidListUpgrade,
    .QuvixDevice_DeviceOidListUploadSend = QuvixDevice_DeviceOidListUploadSend,
    .QuvixDevice_FunctionSidListTopoListUpgrade = QuvixDevice_FunctionSidListTopoListUpgrade,
    .QuvixDevice_FunctionSidListTopoListUpload = QuvixDevice_FunctionSidListTopoListUpload,
    .QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList = QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList,
    .QuvixDevice_GetOidByMacEpSpk = QuvixDevice_GetOidByMacEpSpk,
    .ZBDriver_QuvixTestCustomFunctionListGetVoid = ZBDriver_QuvixTestCustomFunctionListGetVoid,
    .MqttClient_PublishMessageTx = MqttClient_PublishMessageTx,
    .MultipleGWTCPServer_SendHexData = MultipleGWTCPServer_SendHexData,
    .HasCloudKey = [] { return !g_AESKey.empty(); },
    .QuvixDevice_UserIpcCustomGatewayTimeGet = QuvixDevice_UserIpcCustomGatewayTimeGet,
    .QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp = QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp,
    .QuvixDevice_ThingEventDoorPwdInputMaxErrorUp = QuvixDevice_ThingEventDoorPwdInputMaxErrorUp,
    .QuvixDevice_ThingEventDoorOpenDoorUp = QuvixDevice_ThingEventDoorOpenDoorUp,
    .QuvixDevice_ThingEventDoorPwdChangeUp = QuvixDevice_ThingEventDoorPwdChangeUp,
    .QuvixDevice_ThingServiceDoorPwdDelDownRelay = UnderMappingLock<QuvixDevice_ThingServiceDoorPwdDelDownRelay>,
    .QuvixDevice_ThingServiceDoorRemoteOpenDownReply = UnderMappingLock<QuvixDevice_ThingServiceDoorRemoteOpenDownReply>,
    .QuvixDevice_ThingServiceDoorPwdFreezeDownReply = UnderMappingLock<QuvixDevice_ThingServiceDoorPwdFreezeDownReply>,
    .QuvixDevice_ThingServiceDoorPwdGetDownReply = UnderMappingLock<QuvixDevice_ThingServiceDoorPwdGetDownReply>,
    .QuvixDevice_ThingServiceDoorPwdVerifyDownReply = UnderMappingLock<QuvixDevice_ThingServiceDoorPwdVerifyDownReply>,
    .QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle =
        UnderMappingLock<QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle>,
    .QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle =
        UnderMappingLock<QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle>,
    .OnlogicDoorLock = OnlogicDoorLock,
    .MsSendPassthroughData = MsSendPassthroughData,
    .Curlpost_HttpsDownloadFileInfo = Curlpost_HttpsDownloadFileInfo,
    .Bind_ReportAttributeToBoundSwitches = Bind_ReportAttributeToBoundSwitches,
};
constexpr DevicesUpPorts kDevices{
    .Bind_ZDOBindUnBindRequestSPSend = Bind_ZDOBindUnBindRequestSPSend,
    .Bind_MsSendGetLocalBindList = Bind_MsSendGetLocalBindList,
    .Bind_GetDeviceLocalBindTableHandle = Bind_GetDeviceLocalBindTableHandle,
    .Bind_RemoveDeviceFromAllBind = Bind_RemoveDeviceFromAllBind,
    .Logic_RemoveDeviceFormAllLogic = Logic_RemoveDeviceFormAllLogic,
    .QuvixDevice_MappingAddEndpoint = QuvixDevice_MappingAddEndpoint,
    .QuvixDevice_SessionLogin = QuvixDevice_SessionLogin,
    .QuvixDevice_SessionLogout = QuvixDevice_SessionLogout,
    .QuvixDevice_DeviceOidAddModifyOnOfflineStatus = QuvixDevice_DeviceOidAddModifyOnOfflineStatus,
    .QuvixDevice_DeviceOidAddModify = QuvixDevice_DeviceOidAddModify,
    .QuvixDevice_FunctionSidAttributeEdit = QuvixDevice_FunctionSidAttributeEdit,
    .QuvixDevice_DeviceOidListDeleteSend = QuvixDevice_DeviceOidListDeleteSend,
    .QuvixDevice_FunctionSidAttributeDelete = QuvixDevice_FunctionSidAttributeDelete,
    .QuvixDevice_DeviceOidListUploadSend = QuvixDevice_DeviceOidListUploadSend,
    .QuvixDevice_FunctionSidListTopoListUpload = QuvixDevice_FunctionSidListTopoListUpload,
    .QuvixDevice_DeviceOidListGwZBCoordUpload = QuvixDevice_DeviceOidListGwZBCoordUpload,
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
    .breakCheck = Scene_EPDeviceStatusIsBreakScene,
    .removeDevice = Scene_DeleteMemberToAllScenes,
};
// The alarm system's hooks below the automation floor (IAS zone status, device removal, Start Warning's queue entry).
constexpr ZclSecurityPorts kZclSecurity{
    .logic = Onlogic,
    .logicCounter = Onlogic_Counter,
    .zoneStatus = Security_ZoneStatusChangeNotificationHandle,
    .propertyUp =
        [](const char *macText, int endpoint, int cluster, int attrId, int value) {
            std::string mac = macText;
            std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
            QuvixDevice_ThingPropertyUpByZCLReport(mac.data(), endpoint, cluster, attrId, value, nullptr);
        },
    .removeDevice = Security_ModeAndZoneDeleteEPDevice,
    .claimUnowned =
        [](uint8_t frameId) {
            std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
            ZCLControl_ClaimUnownedLocked(frameId, 100);  // among the first 100 entries
        },
};
constexpr CloudPorts kCloud{
    .dispatch = MqttServer_PublishTopicNormalHandle,
    .sendError = SendErrorResult,
    .maskedText = bus_MaskedRequestText,
    .lookUpAddress = main_GetDHCPIP,
    .reboot = Device_GWZBCoordRebootLinux,
};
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
    cloud_Events().listen(Logic_OnCloudEvent);
    // A rebuilt mapping sends the function list before the device lists, as the host expects them.
    thing_ModelEvents().listen(thing_FunctionListOnModelEvent);
    thing_ModelEvents().listen(thing_DeviceListOnModelEvent);
    thing_ModelEvents().listen(thing_PropertyUpOnModelEvent);
    template_ReplayProgress().listen([](const TemplateReplayProgress &p) {
        QuvixDevice_UserIpcCustomDeviceRestoreProgressUp(p.percent, p.message, p.remainTime);
    });
}
