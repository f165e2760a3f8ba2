/*
 * Holds the fixed list that ties command numbers to the handlers serving them, and finds the row a
 * request belongs to. A row gives the level and numbers it applies to, its gate and side effects,
 * and the way envelope values become handler arguments. The first lookup sorts pointers to the
 * rows into lists by level and cluster, which later lookups share and only read. A lookup neither
 * runs nor refuses anything: the dispatcher applies gate and flags, and its start hold asks
 * separately whether a row depends on the master's tables.
 */
#include "commands/command_table.h"

#include <unordered_map>
#include <vector>

#include "automation/logic_add.h"
#include "automation/logic_edit.h"
#include "automation/logic_exec.h"
#include "automation/scene_commands.h"
#include "automation/security_actions.h"
#include "automation/security_engine.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "binding/bind_clear.h"
#include "binding/bind_query.h"
#include "binding/bind_set.h"
#include "binding/bind_zdo.h"
#include "binding/button_panel.h"
#include "binding/passthrough.h"
#include "binding/single_bind.h"
#include "binding/special_bind.h"
#include "cloud/backup.h"
#include "cloud/backup_api.h"
#include "cloud/downloads.h"
#include "cloud/template_replay.h"
#include "cloud/gw_identity.h"
#include "commands/command_dispatch.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_readout.h"
#include "coord/coord_update.h"
#include "coord/lqi_table.h"
#include "coord/radio_settings.h"
#include "devices/device_announce.h"
#include "devices/device_delete.h"
#include "devices/device_list_replies.h"
#include "devices/device_names.h"
#include "devices/device_replace.h"
#include "devices/gateway_devices.h"
#include "devices/permit_join.h"
#include "net/gw_factory_reset.h"
#include "net/gw_info.h"
#include "net/gw_reboot.h"
#include "net/mcu_upgrade.h"
#include "net/uds_server.h"
#include "thing/model/config_table.h"
#include "zcl/door_lock.h"
#include "zcl/doorlock_users.h"
#include "zcl/file_transfer.h"
#include "zcl/ota.h"
#include "zcl/zcl_alarms.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_groups.h"
#include "zcl/zcl_ias.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_scenes.h"
#include "zcl/zcl_time.h"

namespace {

// One row per command (or command pair): the handler's name is the function the row calls, the arguments are the
// envelope's values in the handler's parameter order.
#define ROW(level, cluster, first, last, gate, flags, fn, ...) \
    {CommandLevel::level, cluster, first, last, CommandGate::gate, flags, #fn,                  \
     []([[maybe_unused]] Envelope &e) { fn(__VA_ARGS__); }}

// A ROW lambda calls its function and drops the result, but here the result decides whether a
// failure must be answered, so command 5020 has this wrapper. Its row is written out by hand so
// that the name stored in it is that of the member called, not SingleBindRun, which the macro
// would have recorded.
void SingleBindRun(Envelope &e) {
    // Both calls get the whole request tree, e.J, where most rows pass only e.D. The failure call
    // needs the tree as well, so it must outlive the first call. Only the exact value -1 leads to
    // the failure call; with any other result nothing more is done here, and an answer is then up
    // to single_bind.
    if (single_bind_interface.single_bind(e.c, e.J) == -1) single_bind_interface.mqtt_failed(e.c, e.J);
}

// Cases that exist and do nothing: first level 154 and 156 (listed, so that they shadow the cluster switch);
// gateway 84, 97, 98, 103-107, 165, 167, 4002, 4015 (still under the alarm gate), 6204, 6666, 7000 and cluster
// 0x1000 behave as unlisted numbers, so they need no row.
const CommandEntry kCommands[] = {
    ROW(First, 0, 101, 101, Any, 0, MqttServer_GetRSAPublicKeyPEM, e.c),
    ROW(First, 0, 108, 108, Any, kPauseAfter, Device_ZCLR7X_ReadAttributes, e.c, e.K, e.M, e.E, e.S, e.D),
    ROW(First, 0, 120, 120, Any, kPauseAfter, Device_ZCLWriteAttributes, e.c, e.M, e.E, e.G, e.S, e.K, e.D),
    ROW(First, 0, 126, 126, Any, 0, Device_ZCLR7XFoundationConfigureReportingLocalGW, e.c, e.M, e.E, e.K, e.D),
    ROW(First, 0, 128, 128, Any, 0, Device_ZCLR7XFoundationReadReportingConfigurationLocalGW, e.c, e.M, e.E, e.K, e.D),
    ROW(First, 0, 152, 152, Any, 0, Bind_ZDPBindReq, e.c, e.M, e.E, e.K, e.D),
    ROW(First, 0, 153, 153, Any, 0, Bind_ZDPUnbindReq, e.c, e.M, e.E, e.K, e.D),
    {CommandLevel::First, 0, 154, 154, CommandGate::Any, 0, "", nullptr},
    {CommandLevel::First, 0, 156, 156, CommandGate::Any, 0, "", nullptr},
    ROW(First, 0, 155, 155, Any, 0, Bind_GetBindList, e.c, e.M, e.E),
    ROW(First, 0, 301, 301, Any, 0, Device_ZCLR7XFoundationDiscoverAttributesLocalGW, e.c, e.M, e.E, e.K),
    ROW(First, 0, 302, 302, Any, 0, Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW, e.c, e.M, e.E, e.K),
    ROW(First, 0, 303, 303, Any, 0, MqttServer_GetClientAESKeyAndIP, e.c),
    ROW(First, 0, 304, 304, Any, 0, commands_SetDebugOnOff, 1),
    ROW(First, 0, 305, 305, Any, 0, commands_SetDebugOnOff, 0),
    ROW(Gateway, 0, 80, 80, Any, 0, Device_RefleshMACDeviceList, e.c, e.M, e.E),
    ROW(Gateway, 0, 81, 81, Any, 0, Device_DeleAllEPDeviceByGWId, e.c, e.D),
    ROW(Gateway, 0, 82, 82, Any, 0, Device_GwSetHomeId, e.c, e.D),
    ROW(Gateway, 0, 83, 83, Any, 0, Device_GWZBCoordRebootLinux, "MqttServer_PublishTopicNormalHandle,case 83"),
    ROW(Gateway, 0, 85, 85, Any, 0, Device_GWZBCoordLocateGwLinux, e.c),
    ROW(Gateway, 0, 86, 86, Any, 0, Device_GwSetHomeIdWriteGwSN, e.c, e.D),
    ROW(Gateway, 0, 87, 87, Any, 0, Device_RefleshLocalGwMACDeviceList, e.c, e.D),
    ROW(Gateway, 0, 88, 88, Any, 0, Device_RefleshLocalGwEPDeviceListBySNNum, e.c, e.D),
    ROW(Gateway, 0, 90, 90, Any, 0, Device_RefleshAllGWEPDeviceList, e.c),
    ROW(Gateway, 0, 91, 91, Any, 0, Device_ModifyGWName, e.D),
    ROW(Gateway, 0, 92, 92, Any, 0, MqttServer_GetAppVersion, e.c),
    ROW(Gateway, 0, 93, 93, Any, 0, Device_RefleshLocalGWEPDeviceList, e.c, e.D),
    ROW(Gateway, 0, 94, 94, Any, 0, Device_PermitDeviceJoin, e.c, e.D),
    ROW(Gateway, 0, 95, 95, Any, 0, Device_GetGWinfo, e.c),
    ROW(Gateway, 0, 96, 96, Any, kHoldSidMutex | kForwardToMaster | kMasterTables, Device_ModifyEpDeviceName,
        e.c, e.M, e.E, e.S, e.D),
    ROW(Gateway, 0, 99, 99, Any, kForwardToMaster | kMasterTables, Device_DelDevice, e.c, e.D),
    ROW(Gateway, 0, 100, 100, Any, kForwardToMaster, Device_ModifyMacName, e.c, e.M, e.D),
    ROW(Gateway, 0, 102, 102, Any, 0, Device_DeviceRetryJoinStep, e.M, e.c),
    ROW(Gateway, 0, 110, 110, Any, kMasterTables, Device_ModifyEPDeviceFunctionType, e.c, e.M, e.E, e.S, e.D),
    ROW(Gateway, 0, 160, 160, Any, kForwardToMaster, Device_ResetGwByApp, e.D),
    ROW(Gateway, 0, 161, 161, Any, 0, Device_GwSetHttpsLoginUrl, e.c, e.D),
    ROW(Gateway, 0, 162, 162, Any, 0, Device_GwSetHttpsLoginType, e.c),
    ROW(Gateway, 0, 163, 163, Any, 0, Device_GwSetHttpsLoginPrivateKey, e.c, e.D),
    ROW(Gateway, 0, 164, 164, Any, 0, Device_GwSetQuvixHttpsLoginPrivateKeyAndMac, e.c, e.D),
    ROW(Gateway, 0, 166, 166, Any, 0, Device_LinuxUpdateGetPathFile, e.c, e.D),
    ROW(Gateway, 0, 170, 170, Any, kMasterTables, Device_ReplaceHandle, e.c, e.D),
    ROW(Gateway, 0, 171, 171, Any, 0, Device_PermitDeviceJoinGetStatus, e.c, e.D),
    ROW(Gateway, 0, 180, 180, Any, 0, Device_SetJoiningMode, e.c, e.D),
    ROW(Gateway, 0, 183, 183, Any, 0, Device_GetDeviceLqiCmdHandle1, e.c, e.M, e.D),
    ROW(Gateway, 0, 184, 184, Any, 0, ConfigTable_ClearAndResetConfigTable, e.c),
    ROW(Gateway, 0, 185, 185, Any, 0, ConfigTable_get_table_dir, e.c),
    ROW(Gateway, 0, 186, 186, Any, 0, ConfigTable_RemoveFile, e.c, e.D),
    ROW(Gateway, 0, 187, 187, Any, 0, ConfigTable_GetTableAllFileName, e.c),
    ROW(Gateway, 0, 188, 188, Any, 0, SpecialBind_SetBind, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 189, 189, Any, 0, SpecialBind_GetBind, e.c),
    ROW(Gateway, 0, 201, 201, Any, 0, Device_ZCLGroupGetNewGroupId, e.c),
    ROW(Gateway, 0, 202, 202, Any, 0, Device_ZCLGroupGetGroupInfo, e.c),
    ROW(Gateway, 0, 203, 203, Any, 0, Device_ZCLGroupSetGroupName, e.c, e.G, e.D),
    ROW(Gateway, 0, 204, 204, Any, 0, Device_ZCLGroupGetGroupInfoNoMember, e.c),
    ROW(Gateway, 0, 205, 205, Any, 0, Device_ZCLGroupGetGroupMemberById, e.c, e.G),
    ROW(Gateway, 0, 306, 306, Any, 0, Device_CheckSdDev, e.c),
    ROW(Gateway, 0, 307, 307, Any, 0, Device_GetSysTime, e.c),
    ROW(Gateway, 0, 308, 308, Any, 0, Device_SetRTCTime, e.c, e.D),
    ROW(Gateway, 0, 309, 309, Any, 0, Device_CheckRTCDev, e.c),
    ROW(Gateway, 0, 310, 310, Any, 0, Device_GetRTCTime, e.c),
    ROW(Gateway, 0, 311, 311, Any, 0, Device_SetTimeZone, e.c, e.D),
    ROW(Gateway, 0, 312, 312, Any, 0, Device_GetTimeZone, e.c),
    ROW(Gateway, 0, 313, 313, Any, 0, Device_GWZBCoordCloseAllLed, e.c, e.D),
    ROW(Gateway, 0, 314, 314, Any, 0, commands_Rs485TestDisable, e.c),
    ROW(Gateway, 0, 315, 315, Any, 0, commands_Rs485TestEnable, e.c),
    ROW(Gateway, 0, 400, 400, Any, 0, TemplateReplace_ReadJSONFile, e.c, e.D),
    ROW(Gateway, 0, 401, 401, Any, 0, TemplateReplace_ReadConfigurationFileList, e.c, e.D),
    ROW(Gateway, 0, 402, 402, Any, 0, TemplateReplace_ReadConfigurationFile, e.c, e.D),
    ROW(Gateway, 0, 405, 405, Any, 0, TemplateReplace_GetIniFileExecTimeRemaining, e.c, e.D),
    ROW(Gateway, 0, 500, 500, Any, 0, Device_ZBCoordNVBackupRead, e.c, e.D),
    ROW(Gateway, 0, 501, 501, Any, 0, Device_ZBCoordNVRecoveryWrite, e.c, e.D),
    ROW(Gateway, 0, 502, 502, Any, 0, Device_ZBCoordUpdate, e.c, e.D),
    ROW(Gateway, 0, 503, 503, Any, 0, Device_LinuxUpdateByApp, e.c, e.D),
    ROW(Gateway, 0, 504, 504, Any, 0, UnixSocketServer_STM32VirtualDriverUpdate, e.c, e.D),
    ROW(Gateway, 0, 505, 505, Any, 0, UnixSocketServer_GetVirtualDriverList, e.c),
    ROW(Gateway, 0, 506, 506, Any, 0, Device_ZORPZbcoordGwZigbeeUpdate, e.c, e.D),
    ROW(Gateway, 0, 507, 507, Any, 0, Device_ZBDriverUpdate, e.c, e.D),
    ROW(Gateway, 0, 508, 508, Any, 0, UnixSocketServer_STM32VirtualDriverReboot, e.c, e.D),
    ROW(Gateway, 0, 509, 509, Any, 0, UnixSocketServer_STM32VirtualDriverReadAMSStatus, e.c, e.D),
    ROW(Gateway, 0, 600, 600, Any, 0, Device_ZDOMgmtLqiReq, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 800, 800, MasterScene, 0, Scene_AddScene, e.c, e.D),
    ROW(Gateway, 0, 801, 801, MasterScene, 0, Scene_AddMemberToSceneUnused_EPDevice, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 802, 802, MasterScene, 0, Scene_DeleteMemberToScene, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 803, 803, MasterScene, 0, Scene_DeleteScene, e.c, e.D),
    ROW(Gateway, 0, 804, 804, MasterScene, 0, Scene_ModifySceneName, e.c, e.D),
    ROW(Gateway, 0, 805, 805, MasterScene, 0, Scene_GetAllSceneInfo, e.c),
    ROW(Gateway, 0, 806, 806, MasterScene, 0, Scene_GetSceneInfoWithMember, e.c, e.D),
    ROW(Gateway, 0, 807, 807, MasterScene, 0, Scene_GetAllSceneInfoWithMember, e.c),
    ROW(Gateway, 0, 808, 808, MasterScene, 0, Scene_OnSceneNewWithTimer, e.c, e.D),
    ROW(Gateway, 0, 810, 810, MasterScene, 0, Scene_AddMemberToSceneUnused, e.c, e.D),
    ROW(Gateway, 0, 811, 811, MasterScene, 0, Scene_OnSceneNewWithTimer_GetOngoingDelayTimeScene, e.c),
    ROW(Gateway, 0, 820, 820, MasterScene, 0, Scene_AddMemberToSceneNew, e.c, e.D),
    ROW(Gateway, 0, 821, 821, MasterScene, 0, Scene_OnSceneNewWithTimer, e.c, e.D),
    ROW(Gateway, 0, 900, 900, Any, 0, Device_RefreshOnlineList, ),
    ROW(Gateway, 0, 2000, 2000, MasterLogic, 0, Logic_AddLogic, e.c, e.D),
    ROW(Gateway, 0, 2001, 2001, MasterLogic, 0, Loigc_ModifyLogicAttribute, e.c, e.D),
    ROW(Gateway, 0, 2002, 2002, MasterLogic, 0, Logic_GetLogicInfoById, e.c, e.D),
    ROW(Gateway, 0, 2004, 2004, MasterLogic, 0, Logic_GetLogicList, e.c, e.D),
    ROW(Gateway, 0, 2005, 2005, MasterLogic, 0, Logic_AddModifyCondition, e.c, e.D),
    ROW(Gateway, 0, 2006, 2006, MasterLogic, 0, Logic_DelCondition, e.c, e.D),
    ROW(Gateway, 0, 2007, 2007, MasterLogic, 0, Logic_AddModifyAction, e.c, e.D),
    ROW(Gateway, 0, 2008, 2008, MasterLogic, 0, Logic_DelAction, e.c, e.D),
    ROW(Gateway, 0, 2009, 2009, MasterLogic, 0, Logic_DelLogic, e.c, e.D),
    ROW(Gateway, 0, 2011, 2011, MasterLogic, 0, DelayTimeTrigger, e.c, e.D),
    ROW(Gateway, 0, 2012, 2012, MasterLogic, 0, Logic_TestActions, e.c, e.D),
    ROW(Gateway, 0, 2013, 2013, Any, kRelayToSlaves, Logic_SetSite, e.c, e.D),
    ROW(Gateway, 0, 2014, 2014, Any, 0, Logic_GetSite, e.c),
    ROW(Gateway, 0, 2015, 2015, MasterLogic, 0, Logic_GetAllLogicListInfo, e.c, e.D),
    ROW(Gateway, 0, 2016, 2016, MasterLogic, 0, LogicDelAccountsMember, e.c, e.D),
    ROW(Gateway, 0, 2017, 2017, MasterLogic, 0, LogicChangeAccountsMember, e.c, e.D),
    ROW(Gateway, 0, 2018, 2018, MasterLogic, 0, LogicClearAccountsMember, e.c, e.D),
    ROW(Gateway, 0, 3000, 3000, Any, 0, FileTransfer_UploadCreatFile, e.c, e.D),
    ROW(Gateway, 0, 3002, 3002, Any, 0, FileTransfer_GetDirFileList, e.c, e.D),
    ROW(Gateway, 0, 3003, 3003, Any, 0, FileTransfer_DownloadSetFile, e.c, e.D),
    ROW(Gateway, 0, 3004, 3004, Any, 0, FileTransfer_DownloadRequestPacket, e.c, e.D),
    ROW(Gateway, 0, 3005, 3005, Any, 0, FileTransfer_DeleteDirOrFile, e.c, e.D),
    ROW(Gateway, 0, 3006, 3006, Any, 0, FileTransfer_CreateDir, e.c, e.D),
    ROW(Gateway, 0, 3007, 3007, Any, 0, FileTransfer_GetFileInfo, e.c, e.D),
    ROW(Gateway, 0, 3008, 3008, Any, 0, FileTransfer_PM25Add, e.c, e.D),
    ROW(Gateway, 0, 3009, 3009, Any, 0, FileTransfer_PM25Delete, e.c, e.D),
    ROW(Gateway, 0, 3010, 3010, Any, 0, FileTransfer_PM25Get, e.c, e.D),
    ROW(Gateway, 0, 4001, 4001, Any, 0, Security_AdminLogin, e.c, e.D),
    ROW(Gateway, 0, 4003, 4003, Any, 0, Security_ZoneAddInputSecurityDevice, e.c, e.D),
    ROW(Gateway, 0, 4004, 4004, Any, 0, Security_ModeAddNewMode, e.c, e.D),
    ROW(Gateway, 0, 4005, 4005, Any, 0, Security_ZoneInMode, e.c, e.D),
    ROW(Gateway, 0, 4006, 4006, Any, 0, Security_ZoneOutMode, e.c, e.D),
    ROW(Gateway, 0, 4007, 4007, Any, 0, Security_ModeAddOutputAciton, e.c, e.D),
    ROW(Gateway, 0, 4008, 4008, Any, 0, Security_ModeDeleteOutputAction, e.c, e.D),
    ROW(Gateway, 0, 4009, 4009, Any, 0, Security_ModeGetModeList, e.c),
    ROW(Gateway, 0, 4010, 4010, Any, 0, Security_ModeGetModeInfoById, e.c, e.D),
    ROW(Gateway, 0, 4011, 4011, Any, 0, Security_ModeGetModeInUsing, e.c),
    ROW(Gateway, 0, 4012, 4012, Any, 0, Security_ModeDefendingMode, e.c, e.D),
    ROW(Gateway, 0, 4013, 4013, Any, 0, Security_ModeWithdrawMode, e.c, e.D),
    ROW(Gateway, 0, 4014, 4014, Any, 0, Security_ModeDeleteMode, e.c, e.D),
    ROW(Gateway, 0, 4016, 4016, Any, 0, Security_ZoneDeleteInputSecurityDevice, e.c, e.D),
    ROW(Gateway, 0, 4017, 4017, Any, 0, Security_ZoneGetZoneList, e.c),
    ROW(Gateway, 0, 4018, 4018, Any, 0, Security_ZoneGetInputDeviceList, e.c, e.D),
    ROW(Gateway, 0, 4019, 4019, Any, 0, Security_ZoneEntryExitGetDelayTime, e.c),
    ROW(Gateway, 0, 4020, 4020, Any, 0, Security_ZoneEntryExitSetDelayTime, e.c, e.D),
    ROW(Gateway, 0, 4023, 4023, Any, 0, Security_AdminModifyPassword, e.c, e.D),
    ROW(Gateway, 0, 4024, 4024, Any, 0, Security_UserPasswordGetList, e.c, e.D),
    ROW(Gateway, 0, 4025, 4025, Any, 0, Security_UserPasswordSet, e.c, e.D),
    ROW(Gateway, 0, 4026, 4026, Any, 0, Security_UserPasswordDelete, e.c, e.D),
    ROW(Gateway, 0, 4027, 4027, Any, 0, Security_ModeOutputActionTest, e.c, e.D),
    ROW(Gateway, 0, 4029, 4029, Any, 0, Security_ZoneInputDeviceSetByPass, e.c, e.D),
    ROW(Gateway, 0, 4030, 4030, Any, 0, Security_ZoneAddOutputAction, e.c, e.D),
    ROW(Gateway, 0, 4031, 4031, Any, 0, Security_ZoneDeleteOutputAction, e.c, e.D),
    ROW(Gateway, 0, 4032, 4032, Any, 0, Security_ZoneGetOutputAction, e.c, e.D),
    ROW(Gateway, 0, 4033, 4033, Any, 0, Security_AdminResetPassword, e.c, e.D),
    ROW(Gateway, 0, 4034, 4034, Any, 0, Security_ZonePushMessageIfDisable, e.c, e.D),
    ROW(Gateway, 0, 4035, 4035, Any, 0, Security_AdminLogout, e.c, e.D),
    ROW(Gateway, 0, 4036, 4036, Any, 0, Security_ZoneGetAllZoneListInfo, e.c, e.D),
    ROW(Gateway, 0, 4037, 4037, Any, 0, Security_UserPassWordAddTips, e.c, e.D),
    ROW(Gateway, 0, 4038, 4038, Any, 0, Security_ZonePushNumberAddRemarkNote, e.c, e.D),
    ROW(Gateway, 0, 5001, 5001, MasterBind, 0, Bind_SetBind, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 5003, 5003, MasterBind, 0, Bind_RemoveBind, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 5005, 5005, MasterBind, 0, Bind_GetAllDeviceBindTable, e.c),
    ROW(Gateway, 0, 5006, 5006, MasterBind, 0, Bind_ClearBind, e.c, e.M, e.E),
    ROW(Gateway, 0, 5007, 5007, MasterBind, 0, Bind_GetBind, e.c, e.M, e.E),
    ROW(Gateway, 0, 5008, 5008, Any, 0, Bind_GetDeviceLocalBindTable, e.c, e.M, e.D),
    ROW(Gateway, 0, 5009, 5009, MasterBind, 0, Bind_GetAllBind, e.c, e.M),
    ROW(Gateway, 0, 5010, 5010, Any, kMasterTables, Bind_SyncMsgToBindSource, e.c, e.M),
    ROW(Gateway, 0, 5011, 5011, Any, 0, Bind_4InchClearBindScene, e.c, e.M),
    {CommandLevel::Gateway, 0, 5020, 5020, CommandGate::Any, kMasterTables, "single_bind_interface.single_bind",
     SingleBindRun},
    ROW(Gateway, 0, 6000, 6000, Any, 0, Curlpost_HttpsDownloadNormalFile, e.c, e.D),
    ROW(Gateway, 0, 6001, 6001, Any, 0, Curlpost_HttpsGetDownloadNormalFile, e.c, e.D),
    ROW(Gateway, 0, 6002, 6002, Any, 0, Curlpost_HttpsPostCheckFWVersion, e.c, e.D),
    ROW(Gateway, 0, 6003, 6003, Any, 0, Curlpost_HttpsPostCheckAllFWVersion, e.c, e.D),
    ROW(Gateway, 0, 6100, 6100, Any, kMasterTables, doorlock_GetAlldoorlockUserInfo, e.c, e.D),
    ROW(Gateway, 0, 6101, 6101, Any, kMasterTables, doorlock_ModifydoorlockUserInfoByMACEPUserId, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 6102, 6102, Any, kMasterTables, doorlock_GetdoorlockUserInfoByMACEPUserId, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 6103, 6103, Any, kMasterTables, doorlock_GetdoorlockUserInfoByMACEP, e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 6104, 6104, Any, kMasterTables, doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId,
        e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 6105, 6105, Any, kMasterTables, doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId,
        e.c, e.M, e.E, e.D),
    ROW(Gateway, 0, 6106, 6106, Any, kMasterTables, doorlock_DelAlldoorlockUserInfo, e.c, e.D),
    ROW(Gateway, 0, 6119, 6119, Any, 0, curlpost_OpenZBCoordSend, e.c, e.D),
    ROW(Gateway, 0, 6200, 6200, Any, 0, curlpost_ManualBackupGW, e.c, e.D),
    ROW(Gateway, 0, 6202, 6202, Any, 0, curlpost_HttpsGetGWBackupQzkDatFileList, e.c, e.D),
    ROW(Gateway, 0, 6203, 6203, Any, 0, curlpost_HttpsDownloadBackupGW, e.c, e.D),
    ROW(Gateway, 0, 6205, 6205, Any, 0, curlpost_AutoBackupGWQzkDatOnOff, e.c, e.D),
    ROW(Gateway, 0, 6206, 6206, Any, 0, curlpost_HttpsVelmoraGatewayFolderAdd, e.c, e.D),
    ROW(Gateway, 0, 6207, 6207, Any, 0, curlpost_HttpsVelmoraGatewayFileAdd, e.c, e.D),
    ROW(Gateway, 0, 6208, 6208, Any, 0, curlpost_HttpsVelmoraGatewayFileDownOne, e.c, e.D),
    ROW(Gateway, 0, 6209, 6209, Any, 0, curlpost_HttpsVelmoraGatewayFolderList, e.c, e.D),
    ROW(Gateway, 0, 6210, 6210, Any, 0, curlpost_HttpsVelmoraGatewayFolderFileList, e.c, e.D),
    ROW(Gateway, 0, 6211, 6211, Any, 0, curlpost_ZBCoordRestore, e.c, e.D),
    ROW(Device, 0x0003, 0, 0, Any, 0, Device_ZCL7XIdentifyClientCommands_Identify, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0004, 0, 0, Any, 0, Device_ZCLGroupAddEqtoGroup, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 1, 1, Any, 0, Device_ZCLGroupViewGroup, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 2, 2, Any, 0, Device_ZCLGroupGetGroupMembership, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 3, 3, Any, 0, Device_ZCLGroupRemoveEqfromGroup, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 4, 4, Any, 0, Device_ZCLGroupRemoveAllGroups, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 5, 5, Any, 0, Device_ZCLGroupAddGroupIfIdentifying, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0004, 100, 100, Any, 0, Device_ZCLGroupAddEqtoGroup2, e.c, e.D),
    ROW(Device, 0x0004, 206, 206, Any, 0, Device_ZCLGroupRemoveGroupId, e.c, e.G),
    ROW(Device, 0x0004, 300, 300, Any, 0, Device_ZCLGroupRemoveEqfromGroup2, e.c, e.D),
    ROW(Device, 0x0005, 0, 0, Any, 0, Device_ZCLSceneAddSceneOnoff, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0005, 1, 1, Any, 0, Device_ZCLSceneViewScene, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0005, 2, 2, Any, 0, Device_ZCLSceneRemoveScene, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0005, 3, 3, Any, 0, Device_ZCLSceneRemoveAllScenes, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0005, 4, 4, Any, 0, Device_ZCLSceneStoreScene, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0005, 5, 5, Any, 0, Device_ZCLScenesRecallSceneCommand, e.c, e.D),
    ROW(Device, 0x0005, 6, 6, Any, 0, Device_ZCLSceneGetSceneMembership, e.c, e.M, e.E, e.S, e.D),
    ROW(Device, 0x0006, 0, 0xFFFF, Any, 0, Device_ZCLR7XOnOffClientCommands_OnOffToggle,
        e.c, e.D, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0x0008, 0, 0, Any, 0, Device_ZCLR7XLevelControlClientCommandsMovetoLevel,
        e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 4, 4, Any, 0, Device_ZCLR7XLevelControlClientCommandsMovetoLevel,
        e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 1, 1, Any, 0, Device_ZCLLevelMoveCommand, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 5, 5, Any, 0, Device_ZCLLevelMoveCommand, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 2, 2, Any, 0, Device_ZCLLevelStepCommand, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 6, 6, Any, 0, Device_ZCLLevelStepCommand, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0008, 3, 3, Any, 0, Device_ZCLLevelStopCommand, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0x0009, 0, 0, Any, 0, Device_ZCLAlarmsResetAlarm, e.c, e.M, e.E, e.D),
    ROW(Device, 0x0009, 1, 1, Any, 0, Device_ZCLAlarmsResetallalarms, e.c, e.M, e.E),
    ROW(Device, 0x0009, 2, 2, Any, 0, Device_ZCLAlarmsGetAlarm, e.c, e.M, e.E),
    ROW(Device, 0x0009, 3, 3, Any, 0, Device_ZCLAlarmsResetalarmlog, e.c, e.M, e.E),
    ROW(Device, 0x0019, 0, 0, Any, 0, Ota_StartImageFile_ImageNotify, e.c, e.D),
    ROW(Device, 0x0019, 5, 5, Any, 0, Ota_StopImageFile_ImageBlockResponseStatusAbort, e.c, e.M, e.E),
    ROW(Device, 0x0019, 30, 30, Any, 0, Ota_SetImageFile_FilenamePath, e.c, e.D),
    ROW(Device, 0x0019, 31, 31, Any, 0, Ota_GetUpgradingDeviceOTAStatus, e.c),
    ROW(Device, 0x0101, 0, 0, Any, 0, LockDoor, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 1, 1, Any, 0, LockDoor, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 4, 4, Any, 0, DoorLockGetLogRecordCommand, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 5, 5, Any, 0, DoorLockRegisterUser, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 22, 22, Any, 0, DoorLockRegisterUser, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 6, 6, Any, 0, DoorLockGetUserStatus, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 23, 23, Any, 0, DoorLockGetUserStatus, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 7, 7, Any, 0, DoorLockDelUser, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 24, 24, Any, 0, DoorLockDelUser, e.c, e.N, e.M, e.E, e.D),
    ROW(Device, 0x0101, 8, 8, Any, 0, DoorLockDelAllUser, e.c, e.N, e.M, e.E, nullptr),
    ROW(Device, 0x0101, 25, 25, Any, 0, DoorLockDelAllUser, e.c, e.N, e.M, e.E, nullptr),
    ROW(Device, 0x0102, 0, 0xFFFF, Any, 0, Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage,
        e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0201, 0, 0, Any, 0, Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower,
        e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 0, 0, Any, 0, Device_ZCLColorControlMovetoHue, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 1, 1, Any, 0, Device_ZCLColorControlMoveHue, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 2, 2, Any, 0, Device_ZCLColorControlStepHue, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 3, 3, Any, 0, Device_ZCLColorControlMovetoSaturation, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 4, 4, Any, 0, Device_ZCLColorControlMoveSaturation, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 5, 5, Any, 0, Device_ZCLColorControlStepSaturation, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 6, 6, Any, 0, Device_ZCLColorControlMovetoHueandSaturation, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 7, 7, Any, 0, Device_ZCLColorControlMovetoColorXY, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 8, 8, Any, 0, Device_ZCLColorControlMoveColorXY, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 9, 9, Any, 0, Device_ZCLColorControlStepColorXY, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 10, 10, Any, 0, Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature,
        e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 11, 11, Any, 0, Device_ZCLColorControlMoveColorTemperature, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 64, 64, Any, 0, Device_ZCLColorControlEnhancedMovetoHue, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 65, 65, Any, 0, Device_ZCLColorControlEnhancedMoveHue, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 66, 66, Any, 0, Device_ZCLColorControlEnhancedStepHue, e.c, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 67, 67, Any, 0, Device_ZCLColorControlEnhancedMovetoHueandSaturation,
        e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 68, 68, Any, 0, Device_ZCLColorControlColorLoopSet, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0x0300, 71, 71, Any, 0, Device_ZCLColorControlStopMoveStep, e.c, e.M, e.G, e.E, e.S),
    ROW(Device, 0x0502, 0, 0, Any, 0, Device_ZCLR7XIASWDClientCommandsSend_StartWarning, e.c, e.M, e.E, e.D),
    ROW(Device, 0x0502, 1, 1, Any, 0, Device_ZCLR7XIASWDClientCommandsSend_Squawk, e.c, e.M, e.E, e.D),
    ROW(Device, 0xC100, 0, 0, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 1, 1, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 2, 2, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 3, 3, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 5, 5, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 6, 6, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 11, 11, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 12, 12, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 17, 17, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 18, 18, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 32, 32, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xC100, 36, 36, Any, 0, Device_ZCLQZKAudioClusterCmd_Common, e.c, e.N, e.M, e.G, e.E, e.S),
    ROW(Device, 0xFC00, 7, 7, Any, 0, Device_AddInstallCodes, e.D),
    ROW(Device, 0xFC00, 8, 8, Any, 0, Device_ZbGwGetChannel, e.c),
    ROW(Device, 0xFC00, 9, 9, Any, 0, Device_ZbGwSetChannel, e.D),
    ROW(Device, 0xFC00, 10, 10, Any, 0, Device_ZbGwGetPower, e.c),
    ROW(Device, 0xFC00, 11, 11, Any, 0, Device_ZbGwSetPower, e.D),
    ROW(Device, 0xFC00, 12, 12, Any, 0, Device_ZbGwGetPanId, e.c),
    ROW(Device, 0xFC00, 13, 13, Any, 0, Device_GWZBCoordGetMAC, e.c),
    ROW(Device, 0xFC00, 2600, 2600, Any, 0, Device_GWPassthroughDataToCoord, e.c, e.D),
    ROW(Device, 0xFC00, 2601, 2601, Any, 0, Device_PassthroughDataToCoord_ZDO, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC01, 0, 0, Any, 0, QzkButton_DevicePassthroughData, e.c, e.N, e.M, e.G, e.E, e.S, e.D),
    ROW(Device, 0xFC10, 3, 3, Any, 0, ReadButtonInfo, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 4, 4, Any, 0, SetBindAttribute, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 5, 5, Any, 0, LockButton, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 6, 6, Any, kMasterTables, SetQzkButtonBind, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 7, 7, Any, kMasterTables, RemoveBindDeviceMember, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 8, 8, Any, 0, DelButtonFunction, e.c, e.M, e.E, e.D),
    ROW(Device, 0xFC10, 9, 9, Any, 0, RenameBind, e.c, e.D),
    ROW(Device, 0xFC10, 10, 10, Any, kMasterTables, GetAllBindInfo, e.c),
};

#undef ROW

}  // namespace

// A view of the static table, not a copy: it stays valid for the whole run and may be read from
// any thread. The rows come in table order and include those for 154 and 156, whose run is null,
// so a caller that wants to call a handler has to test for that first.
std::span<const CommandEntry> commandtable_Entries() { return kCommands; }

// Tells the start hold which requests must wait until the master's tables are loaded. It judges
// the row alone, not the gateway's present role; the dispatcher adds that. A handler that begins
// to use those tables needs a master gate or kMasterTables on its row, or a request arriving
// during the start would run against tables that are only partly loaded.
bool commandtable_UsesMasterTables(const CommandEntry &entry) {
    // A master-only gate is taken as proof that the handler works on those tables, so the scene,
    // logic and bind rows need no flag of their own. The flag is for rows open to every gateway:
    // in cluster 0xFC10 command 6 carries it and yields true, while command 8 has neither gate nor
    // flag and yields false.
    if (entry.gate != CommandGate::Any || (entry.flags & kMasterTables)) return true;
    // The Security_ rows have gate Any and no flag, so their number range is the only thing that
    // marks them. The level is tested too, because numbers at the device level belong to a cluster
    // and may coincide with alarm numbers by chance. Both ends of the row must lie in the range; a
    // row reaching beyond it on either side would not count. A new alarm command inside the range
    // is covered without any change here.
    return entry.level == CommandLevel::Gateway && entry.first >= kAlarmCommandFirst && entry.last <= kAlarmCommandLast;
}

namespace {
// The rows of each level, and of each cluster for the device level, in table order: every request looks up
// its command two or three times, and a walk of the whole table each time was a fortieth of a toggle's work.
struct RowIndex {
    // Plain pointers suffice, since they refer to elements of the constant table, which is never
    // moved or freed. The cluster field plays no part at these two levels; the table sets it to 0
    // there.
    std::vector<const CommandEntry *> first, gateway;
    // Keyed by cluster so that a device request walks just its own cluster's rows: an on/off
    // request to 0x0006 meets a single row, not the many of colour control at 0x0300.
    std::unordered_map<uint16_t, std::vector<const CommandEntry *>> device;
};

// Returns the one index that all lookups share. It is built at the first call, and since nothing
// changes it afterwards, the transports' threads can read it together without a lock. The
// references and pointers taken from it stay valid for the same reason; code that altered the
// index later would break both.
const RowIndex &Rows() {
    // The language runs the initializer of a local static once, even if several threads make the
    // first call together; the others wait until the index is complete. No thread can therefore
    // see lists that are only half filled and take a listed command for an unknown one.
    static const RowIndex index = [] {
        RowIndex r;
        // The loop variable has to be a reference. With a copy, the addresses stored below would
        // all be those of a local that is gone when the loop ends, instead of the table's own
        // rows.
        for (const CommandEntry &entry : kCommands) {
            // Appending keeps the table's order within each list. The search takes the first row
            // that matches, so sorting the rows or inserting them elsewhere could change which of
            // two overlapping rows wins.
            if (entry.level == CommandLevel::First) r.first.push_back(&entry);
            else if (entry.level == CommandLevel::Gateway) r.gateway.push_back(&entry);
            else r.device[entry.cluster].push_back(&entry);
        }
        return r;
    }();
    return index;
}
}  // namespace

// Finds the row for a number at one level, or null when none covers it. The caller chooses the
// order of levels: the dispatcher asks First with cluster 0, then Gateway or Device. A number
// added at the first level is therefore taken away from the gateway level and from every cluster.
// Command 108 shows this: sent with cluster 0x0006, it reads attributes and never reaches the
// on/off row.
const CommandEntry *commandtable_Find(CommandLevel level, uint16_t cluster, uint16_t command) {
    const RowIndex &rows = Rows();
    // Starts from the first-level list and is redirected below for the other two levels. A pointer
    // is used because it has to be reassigned, and because copying a list for each request would
    // cost an allocation.
    const std::vector<const CommandEntry *> *list = &rows.first;
    if (level == CommandLevel::Gateway) list = &rows.gateway;
    // The one level where the cluster argument counts; for the others it is ignored, and callers
    // pass 0.
    if (level == CommandLevel::Device) {
        // Uses find, not the [] of the build step: the shared index is const here, and [] would
        // insert an empty list for each unknown cluster, changing the map under other threads that
        // are reading it.
        auto it = rows.device.find(cluster);
        // A cluster without rows is an ordinary case, for instance 0x1000. The null makes the
        // dispatcher run nothing for it.
        if (it == rows.device.end()) return nullptr;
        // Points into the map's own node, which stays in place because the finished index is never
        // changed.
        list = &it->second;
    }
    // Walks the rows in table order with both ends inclusive, and the first match wins. In cluster
    // 0x0300 command 71 is found at the eighteenth row; in 0x0101 command 22 is found at the
    // fifth, after 0, 1, 4 and 5. The lists are not sorted by number, so a binary search would
    // miss rows. In 0x0006 and 0x0102 one row covers 0 to 0xFFFF, so a special case for either
    // must stand above that row, or it would never be reached.
    for (const CommandEntry *entry : *list)
        if (command >= entry->first && command <= entry->last) return entry;
    // Null means unlisted, which differs from a row whose run is null. Command 154 returns its
    // row, and the dispatcher stops there. Were that row removed, 154 sent with cluster 0x0006
    // would fall through to the row for 0 to 0xFFFF and reach the on/off handler. Gateway command
    // 84 has no row, so it ends here.
    return nullptr;
}
