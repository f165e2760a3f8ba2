// The dispatcher: envelope parsing, the route of every command number of the table, the gates and the error
// replies. Routes are observed through the dispatcher's route observer (handlers then do not run); replies through
// recording destinations of the fan-out.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "commands/command_dispatch.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "scratch_dir.h"

namespace {

// One publication as a recording destination saw it. Both strings are copies, so a test can
// compare them after the dispatcher has returned and its buffers are gone.
struct Sent {
    std::string topic, payload;
};
std::vector<Sent> gBroker;  // what every broker client received
// Handler names in the order the observer was called. A table entry that exists but does nothing
// adds an empty string, so a list with one empty name is not the same result as an empty list.
std::vector<std::string> gRoutes;
// The answer Observe gives to the dispatcher: false ends the request once its route is noted, true
// lets the handler run. SetUp puts it back to false, so a test that wants a handler's reply has to
// set it first.
bool gRunHandlers = false;

// Takes the place of the broker port. Topic and payload come as pointer plus length, so the
// strings are built from the lengths and do not depend on a terminator.
void BrokerAll(char *p, int n, char *t, unsigned short tl) {
    gBroker.push_back({std::string(t, tl), std::string(p, n)});
}

// Notes the route before it decides about the handler, so gRoutes is filled in both modes. The
// envelope is ignored here; its parsing has a test of its own below.
bool Observe(const CommandEntry &entry, const Envelope &) {
    gRoutes.emplace_back(entry.handler);
    return gRunHandlers;
}

// Base of the tests that send whole requests. The dispatcher works on process-wide state (ports,
// observer, run mode, master flag, debug switch), so SetUp puts that into a known state and
// TearDown undoes what could reach the next test.
struct Dispatcher : testing::Test {
    // The ports that were installed before the test. fanout_SetPortsForTest returns them when
    // SetUp swaps in its own, and TearDown hands them back.
    FanoutPorts saved{};
    ScratchDir root{"bus_dispatch"};  // board commands of 314 and 315 are recorded here
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        platform_SetRootForTest(root.c_str());
        // Starts from silent ports and replaces just the broker one, so a reply shows up once in
        // gBroker even if the fan-out also sends it to other destinations. The checks for a size
        // of 1 rest on this.
        FanoutPorts ports = fanout_SilentPortsForTest();
        ports.brokerAll = BrokerAll;
        saved = fanout_SetPortsForTest(ports);
        commands_SetRouteObserverForTest(Observe);
        gBroker.clear();
        gRoutes.clear();
        gRunHandlers = false;
        // These three values let requests through undisturbed: a run mode other than 0 drops them,
        // a master flag other than 1 refuses the scene, logic, alarm and bind families, and a
        // debug switch that is on adds a mirrored copy to gBroker, which would upset the counts.
        g_GwRunMode = 0;
        g_IfMasterGw = 1;
        debug_onoff = 0;
    }
    void TearDown() override {
        // Has to come before the observer and the ports are taken away: requests that still wait
        // run during the release, and this way they are recorded by Observe and BrokerAll instead
        // of reaching real handlers and destinations.
        commands_ReleaseMasterTableCommands();  // a hold a test left ends here
        commands_SetRouteObserverForTest(nullptr);
        fanout_SetPortsForTest(saved);
        g_IfMasterGw = 1;
        debug_onoff = 0;
    }
    // Takes the text by value because the entry point wants a writable buffer and the callers pass
    // literals. The client number matters in the hold tests, where waiting goes by client;
    // elsewhere the default 5 will do.
    static void Request(std::string text, int client = 5) {
        MqttServer_PublishTopicNormalHandle(client, text.data(), static_cast<int>(text.size()));
    }
    // Gives no value for zero routes as well as for two or more, so one comparison catches a
    // missing, a doubled and a wrong route. A do-nothing entry gives an optional that holds "",
    // which differs from nullopt.
    static std::optional<std::string> OnlyRoute() {
        if (gRoutes.size() != 1) return std::nullopt;
        return gRoutes[0];
    }
};

// Envelope values as handlers get them.
TEST(BusEnvelope, KeysTypesAndDefaults) {
    // A request and the envelope values expected from it. For a refused request the loop checks
    // nothing but the refusal, so the remaining columns of those rows have no effect.
    struct Case {
        const char *request;
        bool accepted;
        const char *M;
        uint16_t G;
        uint8_t E, S;
        uint16_t K, command;
        uint8_t N;
        bool hasData;
    };
    // Missing keys and keys of the wrong type give the same defaults: 2 for SendMode, 0 for
    // Epoint, 0xFFFF for cluster and command. Numbers are cut to the width of their field: Epoint
    // 257 becomes 1, Cluster_ID -1 becomes 0xFFFF, and Command 258 stays 258 in 16 bits while its
    // low byte is 2. A text address is cut to 16 characters; a numeric one such as 300 goes into a
    // separate field. Data may be absent, but if present it must be an object.
    const Case cases[] = {
        {R"({})", true, "", 0, 0, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"DeviceAddr":"00124b0001020304","Epoint":1,"Cluster_ID":6,"Command":1})", true, "00124b0001020304", 0, 1,
         2, 6, 1, 1, false},
        {R"({"DeviceAddr":"00124b0001020304ffee"})", true, "00124b0001020304", 0, 0, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"DeviceAddr":300})", true, "", 300, 0, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"DeviceAddr":true,"Epoint":"1","Cluster_ID":"6","Command":null,"SendMode":"1"})", true, "", 0, 0, 2,
         0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"SendMode":1})", true, "", 0, 0, 1, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"SendMode":15})", true, "", 0, 0, 15, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"SendMode":258,"Epoint":257})", true, "", 0, 1, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"Cluster_ID":-1,"Command":258})", true, "", 0, 0, 2, 0xFFFF, 258, 2, false},
        {R"({"Data":{}})", true, "", 0, 0, 2, 0xFFFF, 0xFFFF, 0xFF, true},
        {R"({"Data":[1,2]})", false, "", 0, 0, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"Data":null})", false, "", 0, 0, 2, 0xFFFF, 0xFFFF, 0xFF, false},
        {R"({"deviceaddr":"abc","EPOINT":3})", true, "abc", 0, 3, 2, 0xFFFF, 0xFFFF, 0xFF, false},  // cJSON look-up
        {R"({"Epoint":1,"Epoint":2})", true, "", 0, 1, 2, 0xFFFF, 0xFFFF, 0xFF, false},             // first member
    };
    for (const Case &c : cases) {
        // Puts the request into the message of a failing check; without it the rows of the loop
        // could not be told apart. The other table-driven tests do the same.
        SCOPED_TRACE(c.request);
        // The holder has to outlive the envelope: the last check of the loop shows that the
        // envelope points at this very tree and not at a copy.
        JsonPtr request(cJSON_Parse(c.request));
        ASSERT_TRUE(request);
        Envelope e;
        // The 9 is an arbitrary client number that must come back unchanged in the envelope.
        // ASSERT is used because the field checks mean nothing if the verdict is already wrong.
        ASSERT_EQ(bus_ParseEnvelope(9, request.get(), &e), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(e.c, 9);
        EXPECT_STREQ(e.M, c.M);
        EXPECT_EQ(e.G, c.G);
        EXPECT_EQ(e.E, c.E);
        EXPECT_EQ(e.S, c.S);
        EXPECT_EQ(e.K, c.K);
        EXPECT_EQ(e.command, c.command);
        EXPECT_EQ(e.N, c.N);
        EXPECT_EQ(e.D != nullptr, c.hasData);
        EXPECT_EQ(e.J, request.get());
    }
}

// Negative, so it cannot be mistaken for a cluster of the table, whose numbers start at 0.
constexpr int kAnyCluster = -1;
// One expected route. The test walks this list and not the dispatcher's own table, so a command
// added to the dispatcher is covered only after a row is added here. Several commands may share
// one handler, as 0, 7 and 258 of cluster 6 do.
struct Route {
    int cluster;  // kAnyCluster: a first-level command, sent here with cluster 6 to show it wins over on/off
    int command;
    const char *handler;  // "" for cases that exist and do nothing
};
// Every row of the command table as written in the protocol's table.
const Route kRoutes[] = {
    {kAnyCluster, 101, "MqttServer_GetRSAPublicKeyPEM"},
    {kAnyCluster, 108, "Device_ZCLR7X_ReadAttributes"},
    {kAnyCluster, 120, "Device_ZCLWriteAttributes"},
    {kAnyCluster, 126, "Device_ZCLR7XFoundationConfigureReportingLocalGW"},
    {kAnyCluster, 128, "Device_ZCLR7XFoundationReadReportingConfigurationLocalGW"},
    {kAnyCluster, 152, "Bind_ZDPBindReq"},
    {kAnyCluster, 153, "Bind_ZDPUnbindReq"},
    {kAnyCluster, 154, ""},
    {kAnyCluster, 156, ""},
    {kAnyCluster, 155, "Bind_GetBindList"},
    {kAnyCluster, 301, "Device_ZCLR7XFoundationDiscoverAttributesLocalGW"},
    {kAnyCluster, 302, "Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW"},
    {kAnyCluster, 303, "MqttServer_GetClientAESKeyAndIP"},
    {kAnyCluster, 304, "commands_SetDebugOnOff"},
    {kAnyCluster, 305, "commands_SetDebugOnOff"},
    {0, 80, "Device_RefleshMACDeviceList"},
    {0, 81, "Device_DeleAllEPDeviceByGWId"},
    {0, 82, "Device_GwSetHomeId"},
    {0, 83, "Device_GWZBCoordRebootLinux"},
    {0, 85, "Device_GWZBCoordLocateGwLinux"},
    {0, 86, "Device_GwSetHomeIdWriteGwSN"},
    {0, 87, "Device_RefleshLocalGwMACDeviceList"},
    {0, 88, "Device_RefleshLocalGwEPDeviceListBySNNum"},
    {0, 90, "Device_RefleshAllGWEPDeviceList"},
    {0, 91, "Device_ModifyGWName"},
    {0, 92, "MqttServer_GetAppVersion"},
    {0, 93, "Device_RefleshLocalGWEPDeviceList"},
    {0, 94, "Device_PermitDeviceJoin"},
    {0, 95, "Device_GetGWinfo"},
    {0, 96, "Device_ModifyEpDeviceName"},
    {0, 99, "Device_DelDevice"},
    {0, 100, "Device_ModifyMacName"},
    {0, 102, "Device_DeviceRetryJoinStep"},
    {0, 110, "Device_ModifyEPDeviceFunctionType"},
    {0, 160, "Device_ResetGwByApp"},
    {0, 161, "Device_GwSetHttpsLoginUrl"},
    {0, 162, "Device_GwSetHttpsLoginType"},
    {0, 163, "Device_GwSetHttpsLoginPrivateKey"},
    {0, 164, "Device_GwSetQuvixHttpsLoginPrivateKeyAndMac"},
    {0, 166, "Device_LinuxUpdateGetPathFile"},
    {0, 170, "Device_ReplaceHandle"},
    {0, 171, "Device_PermitDeviceJoinGetStatus"},
    {0, 180, "Device_SetJoiningMode"},
    {0, 183, "Device_GetDeviceLqiCmdHandle1"},
    {0, 184, "ConfigTable_ClearAndResetConfigTable"},
    {0, 185, "ConfigTable_get_table_dir"},
    {0, 186, "ConfigTable_RemoveFile"},
    {0, 187, "ConfigTable_GetTableAllFileName"},
    {0, 188, "SpecialBind_SetBind"},
    {0, 189, "SpecialBind_GetBind"},
    {0, 201, "Device_ZCLGroupGetNewGroupId"},
    {0, 202, "Device_ZCLGroupGetGroupInfo"},
    {0, 203, "Device_ZCLGroupSetGroupName"},
    {0, 204, "Device_ZCLGroupGetGroupInfoNoMember"},
    {0, 205, "Device_ZCLGroupGetGroupMemberById"},
    {0, 306, "Device_CheckSdDev"},
    {0, 307, "Device_GetSysTime"},
    {0, 308, "Device_SetRTCTime"},
    {0, 309, "Device_CheckRTCDev"},
    {0, 310, "Device_GetRTCTime"},
    {0, 311, "Device_SetTimeZone"},
    {0, 312, "Device_GetTimeZone"},
    {0, 313, "Device_GWZBCoordCloseAllLed"},
    {0, 314, "commands_Rs485TestDisable"},
    {0, 315, "commands_Rs485TestEnable"},
    {0, 400, "TemplateReplace_ReadJSONFile"},
    {0, 401, "TemplateReplace_ReadConfigurationFileList"},
    {0, 402, "TemplateReplace_ReadConfigurationFile"},
    {0, 405, "TemplateReplace_GetIniFileExecTimeRemaining"},
    {0, 500, "Device_ZBCoordNVBackupRead"},
    {0, 501, "Device_ZBCoordNVRecoveryWrite"},
    {0, 502, "Device_ZBCoordUpdate"},
    {0, 503, "Device_LinuxUpdateByApp"},
    {0, 504, "UnixSocketServer_STM32VirtualDriverUpdate"},
    {0, 505, "UnixSocketServer_GetVirtualDriverList"},
    {0, 506, "Device_ZORPZbcoordGwZigbeeUpdate"},
    {0, 507, "Device_ZBDriverUpdate"},
    {0, 508, "UnixSocketServer_STM32VirtualDriverReboot"},
    {0, 509, "UnixSocketServer_STM32VirtualDriverReadAMSStatus"},
    {0, 600, "Device_ZDOMgmtLqiReq"},
    {0, 800, "Scene_AddScene"},
    {0, 801, "Scene_AddMemberToSceneUnused_EPDevice"},
    {0, 802, "Scene_DeleteMemberToScene"},
    {0, 803, "Scene_DeleteScene"},
    {0, 804, "Scene_ModifySceneName"},
    {0, 805, "Scene_GetAllSceneInfo"},
    {0, 806, "Scene_GetSceneInfoWithMember"},
    {0, 807, "Scene_GetAllSceneInfoWithMember"},
    {0, 808, "Scene_OnSceneNewWithTimer"},
    {0, 810, "Scene_AddMemberToSceneUnused"},
    {0, 811, "Scene_OnSceneNewWithTimer_GetOngoingDelayTimeScene"},
    {0, 820, "Scene_AddMemberToSceneNew"},
    {0, 821, "Scene_OnSceneNewWithTimer"},
    {0, 900, "Device_RefreshOnlineList"},
    {0, 2000, "Logic_AddLogic"},
    {0, 2001, "Loigc_ModifyLogicAttribute"},
    {0, 2002, "Logic_GetLogicInfoById"},
    {0, 2004, "Logic_GetLogicList"},
    {0, 2005, "Logic_AddModifyCondition"},
    {0, 2006, "Logic_DelCondition"},
    {0, 2007, "Logic_AddModifyAction"},
    {0, 2008, "Logic_DelAction"},
    {0, 2009, "Logic_DelLogic"},
    {0, 2011, "DelayTimeTrigger"},
    {0, 2012, "Logic_TestActions"},
    {0, 2013, "Logic_SetSite"},
    {0, 2014, "Logic_GetSite"},
    {0, 2015, "Logic_GetAllLogicListInfo"},
    {0, 2016, "LogicDelAccountsMember"},
    {0, 2017, "LogicChangeAccountsMember"},
    {0, 2018, "LogicClearAccountsMember"},
    {0, 3000, "FileTransfer_UploadCreatFile"},
    {0, 3002, "FileTransfer_GetDirFileList"},
    {0, 3003, "FileTransfer_DownloadSetFile"},
    {0, 3004, "FileTransfer_DownloadRequestPacket"},
    {0, 3005, "FileTransfer_DeleteDirOrFile"},
    {0, 3006, "FileTransfer_CreateDir"},
    {0, 3007, "FileTransfer_GetFileInfo"},
    {0, 3008, "FileTransfer_PM25Add"},
    {0, 3009, "FileTransfer_PM25Delete"},
    {0, 3010, "FileTransfer_PM25Get"},
    {0, 4001, "Security_AdminLogin"},
    {0, 4003, "Security_ZoneAddInputSecurityDevice"},
    {0, 4004, "Security_ModeAddNewMode"},
    {0, 4005, "Security_ZoneInMode"},
    {0, 4006, "Security_ZoneOutMode"},
    {0, 4007, "Security_ModeAddOutputAciton"},
    {0, 4008, "Security_ModeDeleteOutputAction"},
    {0, 4009, "Security_ModeGetModeList"},
    {0, 4010, "Security_ModeGetModeInfoById"},
    {0, 4011, "Security_ModeGetModeInUsing"},
    {0, 4012, "Security_ModeDefendingMode"},
    {0, 4013, "Security_ModeWithdrawMode"},
    {0, 4014, "Security_ModeDeleteMode"},
    {0, 4016, "Security_ZoneDeleteInputSecurityDevice"},
    {0, 4017, "Security_ZoneGetZoneList"},
    {0, 4018, "Security_ZoneGetInputDeviceList"},
    {0, 4019, "Security_ZoneEntryExitGetDelayTime"},
    {0, 4020, "Security_ZoneEntryExitSetDelayTime"},
    {0, 4023, "Security_AdminModifyPassword"},
    {0, 4024, "Security_UserPasswordGetList"},
    {0, 4025, "Security_UserPasswordSet"},
    {0, 4026, "Security_UserPasswordDelete"},
    {0, 4027, "Security_ModeOutputActionTest"},
    {0, 4029, "Security_ZoneInputDeviceSetByPass"},
    {0, 4030, "Security_ZoneAddOutputAction"},
    {0, 4031, "Security_ZoneDeleteOutputAction"},
    {0, 4032, "Security_ZoneGetOutputAction"},
    {0, 4033, "Security_AdminResetPassword"},
    {0, 4034, "Security_ZonePushMessageIfDisable"},
    {0, 4035, "Security_AdminLogout"},
    {0, 4036, "Security_ZoneGetAllZoneListInfo"},
    {0, 4037, "Security_UserPassWordAddTips"},
    {0, 4038, "Security_ZonePushNumberAddRemarkNote"},
    {0, 5001, "Bind_SetBind"},
    {0, 5003, "Bind_RemoveBind"},
    {0, 5005, "Bind_GetAllDeviceBindTable"},
    {0, 5006, "Bind_ClearBind"},
    {0, 5007, "Bind_GetBind"},
    {0, 5008, "Bind_GetDeviceLocalBindTable"},
    {0, 5009, "Bind_GetAllBind"},
    {0, 5010, "Bind_SyncMsgToBindSource"},
    {0, 5011, "Bind_4InchClearBindScene"},
    {0, 5020, "single_bind_interface.single_bind"},
    {0, 6000, "Curlpost_HttpsDownloadNormalFile"},
    {0, 6001, "Curlpost_HttpsGetDownloadNormalFile"},
    {0, 6002, "Curlpost_HttpsPostCheckFWVersion"},
    {0, 6003, "Curlpost_HttpsPostCheckAllFWVersion"},
    {0, 6100, "doorlock_GetAlldoorlockUserInfo"},
    {0, 6101, "doorlock_ModifydoorlockUserInfoByMACEPUserId"},
    {0, 6102, "doorlock_GetdoorlockUserInfoByMACEPUserId"},
    {0, 6103, "doorlock_GetdoorlockUserInfoByMACEP"},
    {0, 6104, "doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId"},
    {0, 6105, "doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId"},
    {0, 6106, "doorlock_DelAlldoorlockUserInfo"},
    {0, 6119, "curlpost_OpenZBCoordSend"},
    {0, 6200, "curlpost_ManualBackupGW"},
    {0, 6202, "curlpost_HttpsGetGWBackupQzkDatFileList"},
    {0, 6203, "curlpost_HttpsDownloadBackupGW"},
    {0, 6205, "curlpost_AutoBackupGWQzkDatOnOff"},
    {0, 6206, "curlpost_HttpsVelmoraGatewayFolderAdd"},
    {0, 6207, "curlpost_HttpsVelmoraGatewayFileAdd"},
    {0, 6208, "curlpost_HttpsVelmoraGatewayFileDownOne"},
    {0, 6209, "curlpost_HttpsVelmoraGatewayFolderList"},
    {0, 6210, "curlpost_HttpsVelmoraGatewayFolderFileList"},
    {0, 6211, "curlpost_ZBCoordRestore"},
    {0x0003, 0, "Device_ZCL7XIdentifyClientCommands_Identify"},
    {0x0004, 0, "Device_ZCLGroupAddEqtoGroup"},
    {0x0004, 1, "Device_ZCLGroupViewGroup"},
    {0x0004, 2, "Device_ZCLGroupGetGroupMembership"},
    {0x0004, 3, "Device_ZCLGroupRemoveEqfromGroup"},
    {0x0004, 4, "Device_ZCLGroupRemoveAllGroups"},
    {0x0004, 5, "Device_ZCLGroupAddGroupIfIdentifying"},
    {0x0004, 100, "Device_ZCLGroupAddEqtoGroup2"},
    {0x0004, 206, "Device_ZCLGroupRemoveGroupId"},
    {0x0004, 300, "Device_ZCLGroupRemoveEqfromGroup2"},
    {0x0005, 0, "Device_ZCLSceneAddSceneOnoff"},
    {0x0005, 1, "Device_ZCLSceneViewScene"},
    {0x0005, 2, "Device_ZCLSceneRemoveScene"},
    {0x0005, 3, "Device_ZCLSceneRemoveAllScenes"},
    {0x0005, 4, "Device_ZCLSceneStoreScene"},
    {0x0005, 5, "Device_ZCLScenesRecallSceneCommand"},
    {0x0005, 6, "Device_ZCLSceneGetSceneMembership"},
    {0x0006, 0, "Device_ZCLR7XOnOffClientCommands_OnOffToggle"},
    {0x0006, 7, "Device_ZCLR7XOnOffClientCommands_OnOffToggle"},
    {0x0006, 258, "Device_ZCLR7XOnOffClientCommands_OnOffToggle"},
    {0x0008, 0, "Device_ZCLR7XLevelControlClientCommandsMovetoLevel"},
    {0x0008, 4, "Device_ZCLR7XLevelControlClientCommandsMovetoLevel"},
    {0x0008, 1, "Device_ZCLLevelMoveCommand"},
    {0x0008, 5, "Device_ZCLLevelMoveCommand"},
    {0x0008, 2, "Device_ZCLLevelStepCommand"},
    {0x0008, 6, "Device_ZCLLevelStepCommand"},
    {0x0008, 3, "Device_ZCLLevelStopCommand"},
    {0x0009, 0, "Device_ZCLAlarmsResetAlarm"},
    {0x0009, 1, "Device_ZCLAlarmsResetallalarms"},
    {0x0009, 2, "Device_ZCLAlarmsGetAlarm"},
    {0x0009, 3, "Device_ZCLAlarmsResetalarmlog"},
    {0x0019, 0, "Ota_StartImageFile_ImageNotify"},
    {0x0019, 5, "Ota_StopImageFile_ImageBlockResponseStatusAbort"},
    {0x0019, 30, "Ota_SetImageFile_FilenamePath"},
    {0x0019, 31, "Ota_GetUpgradingDeviceOTAStatus"},
    {0x0101, 0, "LockDoor"},
    {0x0101, 1, "LockDoor"},
    {0x0101, 4, "DoorLockGetLogRecordCommand"},
    {0x0101, 5, "DoorLockRegisterUser"},
    {0x0101, 22, "DoorLockRegisterUser"},
    {0x0101, 6, "DoorLockGetUserStatus"},
    {0x0101, 23, "DoorLockGetUserStatus"},
    {0x0101, 7, "DoorLockDelUser"},
    {0x0101, 24, "DoorLockDelUser"},
    {0x0101, 8, "DoorLockDelAllUser"},
    {0x0101, 25, "DoorLockDelAllUser"},
    {0x0102, 0, "Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage"},
    {0x0102, 7, "Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage"},
    {0x0102, 258, "Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage"},
    {0x0201, 0, "Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower"},
    {0x0300, 0, "Device_ZCLColorControlMovetoHue"},
    {0x0300, 1, "Device_ZCLColorControlMoveHue"},
    {0x0300, 2, "Device_ZCLColorControlStepHue"},
    {0x0300, 3, "Device_ZCLColorControlMovetoSaturation"},
    {0x0300, 4, "Device_ZCLColorControlMoveSaturation"},
    {0x0300, 5, "Device_ZCLColorControlStepSaturation"},
    {0x0300, 6, "Device_ZCLColorControlMovetoHueandSaturation"},
    {0x0300, 7, "Device_ZCLColorControlMovetoColorXY"},
    {0x0300, 8, "Device_ZCLColorControlMoveColorXY"},
    {0x0300, 9, "Device_ZCLColorControlStepColorXY"},
    {0x0300, 10, "Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature"},
    {0x0300, 11, "Device_ZCLColorControlMoveColorTemperature"},
    {0x0300, 64, "Device_ZCLColorControlEnhancedMovetoHue"},
    {0x0300, 65, "Device_ZCLColorControlEnhancedMoveHue"},
    {0x0300, 66, "Device_ZCLColorControlEnhancedStepHue"},
    {0x0300, 67, "Device_ZCLColorControlEnhancedMovetoHueandSaturation"},
    {0x0300, 68, "Device_ZCLColorControlColorLoopSet"},
    {0x0300, 71, "Device_ZCLColorControlStopMoveStep"},
    {0x0502, 0, "Device_ZCLR7XIASWDClientCommandsSend_StartWarning"},
    {0x0502, 1, "Device_ZCLR7XIASWDClientCommandsSend_Squawk"},
    {0xC100, 0, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 1, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 2, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 3, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 5, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 6, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 11, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 12, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 17, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 18, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 32, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xC100, 36, "Device_ZCLQZKAudioClusterCmd_Common"},
    {0xFC00, 7, "Device_AddInstallCodes"},
    {0xFC00, 8, "Device_ZbGwGetChannel"},
    {0xFC00, 9, "Device_ZbGwSetChannel"},
    {0xFC00, 10, "Device_ZbGwGetPower"},
    {0xFC00, 11, "Device_ZbGwSetPower"},
    {0xFC00, 12, "Device_ZbGwGetPanId"},
    {0xFC00, 13, "Device_GWZBCoordGetMAC"},
    {0xFC00, 2600, "Device_GWPassthroughDataToCoord"},
    {0xFC00, 2601, "Device_PassthroughDataToCoord_ZDO"},
    {0xFC01, 0, "QzkButton_DevicePassthroughData"},
    {0xFC10, 3, "ReadButtonInfo"},
    {0xFC10, 4, "SetBindAttribute"},
    {0xFC10, 5, "LockButton"},
    {0xFC10, 6, "SetQzkButtonBind"},
    {0xFC10, 7, "RemoveBindDeviceMember"},
    {0xFC10, 8, "DelButtonFunction"},
    {0xFC10, 9, "RenameBind"},
    {0xFC10, 10, "GetAllBindInfo"},
};

// The requests carry neither an address nor Data: the observer is asked before a handler looks at
// its arguments, so the two numbers are enough to find the route.
TEST_F(Dispatcher, EveryCommandOfTheTableReachesItsHandler) {
    for (const Route &r : kRoutes) {
        SCOPED_TRACE(std::to_string(r.cluster) + "/" + std::to_string(r.command));
        gRoutes.clear();
        int cluster = r.cluster == kAnyCluster ? 6 : r.cluster;
        // The row {kAnyCluster, 101} is sent as {"Cluster_ID":6,"Command":101}, the row {0x0102,
        // 7} as {"Cluster_ID":258,"Command":7}.
        Request("{\"Cluster_ID\":" + std::to_string(cluster) + ",\"Command\":" + std::to_string(r.command) + "}");
        EXPECT_EQ(OnlyRoute(), std::optional<std::string>(r.handler));
    }
}

TEST_F(Dispatcher, UnlistedNumbersReachNothing) {
    // Gaps in the table, near listed numbers where possible. 49408 is 0xC100, which routes 3 and 5
    // but not 4; 64513 is 0xFC01, which has command 0 alone; cluster 8 ends at 6; 4096 and 1 have
    // no rows at all. A missing cluster counts as 0xFFFF and not as 0, so command 80 alone finds
    // nothing. The last request has neither key and is still a well-formed object.
    const char *requests[] = {
        R"({"Command":80})",  // gateway command without a cluster
        R"({"Cluster_ID":0,"Command":89})",
        R"({"Cluster_ID":0,"Command":165})",
        R"({"Cluster_ID":0,"Command":2003})",
        R"({"Cluster_ID":0,"Command":4040})",
        R"({"Cluster_ID":0,"Command":5002})",
        R"({"Cluster_ID":0,"Command":6201})",
        R"({"Cluster_ID":8,"Command":7})",
        R"({"Cluster_ID":49408,"Command":4})",
        R"({"Cluster_ID":4096,"Command":0})",
        R"({"Cluster_ID":64513,"Command":1})",
        R"({"Cluster_ID":1,"Command":0})",
        R"({"cmd":"write","sid":"x"})",
    };
    for (const char *request : requests) {
        SCOPED_TRACE(request);
        gRoutes.clear();
        gBroker.clear();
        Request(request);
        EXPECT_TRUE(gRoutes.empty());
        // An unknown command is dropped in silence. The 404 reply with Error 1 is for text that is
        // not a JSON object.
        EXPECT_TRUE(gBroker.empty());
    }
}

TEST_F(Dispatcher, MasterOnlyCommandsOnASlaveGetOnlyTheFamilyError) {
    // 0 makes this gateway a slave; SetUp had made it master with 1.
    g_IfMasterGw = 0;
    // A null topic marks a command that must get through on a slave; otherwise topic and text are
    // the single refusal expected.
    struct Case {
        int command;
        const char *topic;  // null: runs on a slave too
        const char *text;
    };
    // The Data_ID of a refusal belongs to the family and not to the command: 805 and 821 both
    // answer 810. 4002 and 4049 have no row in kRoutes and still get the alarm family's error, so
    // the gate goes by number range and does not need a listed command. 2013, 2014, 5008 and 5020
    // lie among gated numbers but are exceptions.
    const Case cases[] = {
        {805, "Scene/Error_Respon", R"({"Data_ID":810,"Data":{}})"},
        {821, "Scene/Error_Respon", R"({"Data_ID":810,"Data":{}})"},
        {2000, "Logic/Error_Respon", R"({"Data_ID":2020,"Data":{"Error":1}})"},
        {2018, "Logic/Error_Respon", R"({"Data_ID":2020,"Data":{"Error":1}})"},
        {4017, "Security/Error_Respon",
         R"({"Data_ID":4000,"Data":{"Error":1,"Remark":"IsNotDominantOrIsNotAdminLogin"}})"},
        {4002, "Security/Error_Respon",
         R"({"Data_ID":4000,"Data":{"Error":1,"Remark":"IsNotDominantOrIsNotAdminLogin"}})"},
        {4049, "Security/Error_Respon",
         R"({"Data_ID":4000,"Data":{"Error":1,"Remark":"IsNotDominantOrIsNotAdminLogin"}})"},
        {5001, "Bind/Error_Respon", R"({"Data_ID":5000,"Data":{}})"},
        {5009, "Bind/Error_Respon", R"({"Data_ID":5000,"Data":{}})"},
        {2013, nullptr, nullptr},
        {2014, nullptr, nullptr},
        {5008, nullptr, nullptr},
        {5020, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        gRoutes.clear();
        gBroker.clear();
        Request("{\"Cluster_ID\":0,\"Command\":" + std::to_string(c.command) + "}");
        // Handlers do not run in this test, so a command that passes the gate leaves one route and
        // no reply.
        if (!c.topic) {
            EXPECT_EQ(gRoutes.size(), 1u);
            EXPECT_TRUE(gBroker.empty());
            continue;
        }
        // The gate answers before the observer is asked, so a refused command must leave no route
        // behind.
        EXPECT_TRUE(gRoutes.empty());
        ASSERT_EQ(gBroker.size(), 1u);
        EXPECT_EQ(gBroker[0].topic, c.topic);
        EXPECT_EQ(gBroker[0].payload, c.text);
    }
}

TEST_F(Dispatcher, BadRequestsAreAnsweredOrDroppedAndTheNextOneIsServed) {
    // The length is kept apart from the text so that a row can claim more bytes than it holds.
    // error1 tells the two outcomes apart: true expects the 404 reply, false expects silence.
    struct Case {
        const char *name;
        std::string text;
        int length;  // -1: the text's
        uint8_t runMode;
        bool error1;
    };
    // Text that does not parse, and JSON whose top level is not an object, are answered with the
    // 404 error. Data of the wrong type, a run mode other than 0 and an excessive length are
    // dropped without a reply. The last row claims 0xC000 bytes for a text of 15 characters, so
    // the length has to be refused before the text is read.
    const Case cases[] = {
        {"not JSON", "abc", -1, 0, true},
        {"truncated object", R"({"Command":)", -1, 0, true},
        {"empty text", "", -1, 0, true},
        {"an array", "[1,2]", -1, 0, true},
        {"a number", "101", -1, 0, true},
        {"Data of the wrong type", R"({"Cluster_ID":6,"Command":1,"Data":[1,2]})", -1, 0, false},
        {"run mode not 0", R"({"Command":101})", -1, 1, false},
        {"longer than 0xBFFF", R"({"Command":101})", 0xC000, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gRoutes.clear();
        gBroker.clear();
        g_GwRunMode = c.runMode;
        // The row is const and the entry point wants a writable buffer, so the call works on a
        // copy.
        std::string text = c.text;
        MqttServer_PublishTopicNormalHandle(5, text.data(), c.length < 0 ? static_cast<int>(text.size()) : c.length);
        // Back to 0 at once, because the follow-up request at the end of the loop would otherwise
        // be dropped by the run mode as well.
        g_GwRunMode = 0;
        EXPECT_TRUE(gRoutes.empty());
        if (c.error1) {
            ASSERT_EQ(gBroker.size(), 1u);
            EXPECT_EQ(gBroker[0].topic, "Error_Respon");
            EXPECT_EQ(gBroker[0].payload, R"({"Data_ID":404,"Data":{"Error":1}})");
        } else {
            EXPECT_TRUE(gBroker.empty());
        }
        // Sent by the same client 5 as the bad request, to show that a refusal leaves nothing
        // behind that blocks the client or the dispatcher.
        Request(R"({"Cluster_ID":0,"Command":95})");
        EXPECT_EQ(gRoutes.back(), "Device_GetGWinfo");
    }
}

TEST_F(Dispatcher, LengthLimitIsInclusive) {
    std::string text = R"({"Cluster_ID":0,"Command":95})";
    // JSON allows white space after the value, so the padding changes the length and not the
    // meaning. 0xBFFF (49151) bytes are still served; 0xC000, one more, is the refused length of
    // the test above.
    text.resize(0xBFFF, ' ');
    MqttServer_PublishTopicNormalHandle(5, text.data(), 0xBFFF);
    EXPECT_EQ(OnlyRoute(), std::optional<std::string>("Device_GetGWinfo"));
}

TEST_F(Dispatcher, StandInsRecordTheirRunAndAnswerWithAnError) {
    // Replies are the subject here, so the handlers really run. What command 314 does to the board
    // ends up in the scratch root set by SetUp.
    gRunHandlers = true;
    struct Case {
        const char *request;
        const char *topic;  // null: no answer
        const char *text;
    };
    // The replies come in different shapes. Command 5020 sends the request itself back with result
    // and Device_ID appended, the others wrap a Data_ID, which need not equal the command: 170
    // answers with 171, and 80 with the general 404. Command 162 runs without publishing anything.
    const Case cases[] = {
        {R"({"Cluster_ID":0,"Command":80,"DeviceAddr":"00124b0001020304","Epoint":1})", "Error_Respon",
         R"({"Data_ID":404,"Data":{"Error":3}})"},
        // No stand-in answers an error any more: command 170 without its MACs is refused by its own reply.
        {R"({"Cluster_ID":0,"Command":170,"Data":{}})", "DeviceReplace_Respon",
         R"({"Data_ID":171,"Data":{"Result":4,"NewMac":"","OldMac":""}})"},
        // A single bind without its source is refused: the request comes back marked as failed.
        {R"({"Cluster_ID":0,"Command":5020})", "Bind/SetSingleBind_Respon",
         R"({"Cluster_ID":0,"Command":5020,"result":1,"Device_ID":0})"},
        {R"({"Cluster_ID":0,"Command":162})", nullptr, nullptr},
        {R"({"Cluster_ID":0,"Command":314})", "K4Gw485TestDisable_Respon", R"({"Data_ID":314,"Data":{"Result":0}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        gBroker.clear();
        Request(c.request);
        if (!c.topic) {
            EXPECT_TRUE(gBroker.empty());
            continue;
        }
        // Exactly one publication, so a handler that answers twice, or a second general error
        // after its own reply, fails here.
        ASSERT_EQ(gBroker.size(), 1u);
        EXPECT_EQ(gBroker[0].topic, c.topic);
        EXPECT_EQ(gBroker[0].payload, c.text);
    }
}

TEST_F(Dispatcher, DebugSwitchMirrorsEveryRequestWithSecretsMasked) {
    gRunHandlers = true;
    // 304 turns the debug switch on and 305 turns it off; both lead to the same handler,
    // commands_SetDebugOnOff.
    Request(R"({"Cluster_ID":0,"Command":304})");
    EXPECT_EQ(debug_onoff.load(), 1);
    // Drops whatever the switch command itself published, so that the next count covers just the
    // mirrored request.
    gBroker.clear();
    // With the handler kept from running, command 163 cannot answer, and the single publication
    // left is the mirror.
    gRunHandlers = false;
    // Secrets sit at two depths, directly in Data and inside an object of an array, next to a
    // harmless Name that must survive. Their values are 6, 4 and 2 characters long, yet each comes
    // out as six stars, so the mirror does not give away the length either.
    Request(
        R"({"Cluster_ID":0,"Command":163,"Data":{"PrivateKey":"s3cr3t","Password":"1234","List":[{"PinCode":"77"}],"Name":"hall"}})");
    ASSERT_EQ(gBroker.size(), 1u);
    EXPECT_EQ(gBroker[0].topic, "DEBUG_APP_TO_GW");
    // Parsed and printed again in compact form, so the check does not depend on the layout of the
    // mirror. The order of the keys still counts.
    JsonPtr mirror(cJSON_Parse(gBroker[0].payload.c_str()));
    ASSERT_TRUE(mirror);
    EXPECT_EQ(
        bus_PrintJson(mirror.get(), false),
        R"({"Cluster_ID":0,"Command":163,"Data":{"PrivateKey":"******","Password":"******","List":[{"PinCode":"******"}],"Name":"hall"}})");

    gRunHandlers = true;
    Request(R"({"Cluster_ID":0,"Command":305})");
    EXPECT_EQ(debug_onoff.load(), 0);
    // Request 305 arrived while the switch was still on, so anything published for it is cleared
    // before the silence is tested.
    gBroker.clear();
    // Since 162 publishes nothing of its own, any entry in gBroker could only come from a mirror
    // that is still active.
    Request(R"({"Cluster_ID":0,"Command":162})");  // a command that answers nothing
    EXPECT_TRUE(gBroker.empty());
}

TEST_F(Dispatcher, LocalHandlersAnswerOnTheirTopics) {
    gRunHandlers = true;
    // Sent without a Cluster_ID: first-level commands such as 303 and 101 are found by their
    // number alone.
    Request(R"({"Command":303})");
    ASSERT_EQ(gBroker.size(), 1u);
    // The space before _Respon belongs to the topic. Topics are compared as exact strings, so
    // tidying it up would make it a different topic.
    EXPECT_EQ(gBroker[0].topic, "GetClientAesKey _Respon");
    JsonPtr list(cJSON_Parse(gBroker[0].payload.c_str()));
    ASSERT_TRUE(list);
    // cJSON look-ups accept null and return null, so a reply without Data or AesList fails at the
    // array check instead of crashing here.
    cJSON *aes = cJSON_GetObjectItem(cJSON_GetObjectItem(list.get(), "Data"), "AesList");
    ASSERT_TRUE(cJSON_IsArray(aes));
    // The server's entry is expected at the end, after those of any clients. For an empty list the
    // index would be -1, for which cJSON returns null, and the text comparison then fails.
    cJSON *last = cJSON_GetArrayItem(aes, cJSON_GetArraySize(aes) - 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(last, "Ipaddr")), "EMQ Server");

    gBroker.clear();
    Request(R"({"Command":101})");
    ASSERT_EQ(gBroker.size(), 1u);
    EXPECT_EQ(gBroker[0].topic, "GetPublicKeyPem_Respon");
    JsonPtr pem(cJSON_Parse(gBroker[0].payload.c_str()));
    ASSERT_TRUE(pem);
    // Just the number is checked. The key text is left alone; a parseable reply on the right topic
    // is what this test asks for.
    EXPECT_EQ(cJSON_GetObjectItem(pem.get(), "Data_ID")->valueint, 101);
}

// Builds the short form used by the hold tests: Gateway(95) is {"Cluster_ID":0,"Command":95}.
std::string Gateway(int command) { return "{\"Cluster_ID\":0,\"Command\":" + std::to_string(command) + "}"; }

TEST_F(Dispatcher, DuringTheStartsHoldOnlyRequestsOfTheMastersTablesWait) {
    // waits tells whether the request must be kept back during the hold. In both cases it has to
    // run exactly once by the end of its turn.
    struct Case {
        std::string request;
        bool waits;
    };
    // The hold is decided per command and not per range or cluster: 2013 and 2014 pass although
    // 2000 and 2015 wait, 5008 passes although 5001 waits, and of cluster 64528 (0xFC10) command 6
    // waits while command 3 passes.
    const Case cases[] = {
        {Gateway(808), true},   // scenes
        {Gateway(2000), true},  // logics
        {Gateway(2015), true},
        {Gateway(4001), true},  // alarm users
        {Gateway(4017), true},
        {Gateway(5001), true},  // standard binds
        {Gateway(5020), true},
        {Gateway(6101), true},  // door-lock users
        {Gateway(99), true},    // a deleted device leaves the scenes, logics and zones
        {Gateway(170), true},   // a replaced one moves into them
        {R"({"Cluster_ID":64528,"Command":6})", true},  // a panel key bound to a scene
        {Gateway(2013), false},  // the site is its own file
        {Gateway(2014), false},
        {Gateway(95), false},
        {Gateway(5008), false},
        {R"({"Command":108})", false},
        {R"({"Cluster_ID":6,"Command":1,"DeviceAddr":"00124b0001020304","Epoint":1})", false},
        {R"({"Cluster_ID":64528,"Command":3})", false},
    };
    int client = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Taken and released anew for each row, so a row neither finds the queue of the one before
        // nor leaves anything in it.
        commands_HoldMasterTableCommands();
        gRoutes.clear();
        Request(c.request, ++client);  // a client of its own: nothing of its waits yet
        // No route yet means that the request is waiting: the observer is not asked until the
        // request is really dispatched.
        EXPECT_EQ(gRoutes.empty(), c.waits);
        commands_ReleaseMasterTableCommands();
        // Counts what ran at once together with what the release ran: 0 would mean a lost request,
        // 2 one that was both served and queued.
        EXPECT_EQ(gRoutes.size(), 1u) << "run once, held or not";
    }
}

TEST_F(Dispatcher, TheReleaseRunsWhatWaitedInOrderAndAClientsLaterRequestsWaitBehindIt) {
    commands_HoldMasterTableCommands();
    Request(Gateway(2000), 5);
    Request(Gateway(95), 6);  // another client: served at once
    Request(Gateway(95), 5);  // needs no table, but its client waits: its answers keep their order
    Request(Gateway(4001), 7);
    Request(Gateway(805), 6);
    // Of the five requests just the 95 of client 6 has run. Client 6 had nothing waiting at that
    // moment; its 805 came later and waits on its own account.
    EXPECT_EQ(gRoutes, std::vector<std::string>{"Device_GetGWinfo"});
    commands_ReleaseMasterTableCommands();
    // The first name is the one served during the hold. The release then adds the queue in order
    // of arrival across clients: 2000 and 95 of client 5, 4001 of client 7, 805 of client 6.
    EXPECT_EQ(gRoutes, (std::vector<std::string>{"Device_GetGWinfo", "Logic_AddLogic", "Device_GetGWinfo",
                                                 "Security_AdminLogin", "Scene_GetAllSceneInfo"}));
    gRoutes.clear();
    // The same command that waited above now runs straight away, so the release ends the hold and
    // does not merely empty the queue.
    Request(Gateway(2000), 5);
    EXPECT_EQ(gRoutes, std::vector<std::string>{"Logic_AddLogic"}) << "the hold ended";
}

TEST_F(Dispatcher, DuringTheStartsHoldTheGatesStillDecide) {
    commands_HoldMasterTableCommands();
    Request(Gateway(2000), 5);  // the master's gate let it through: it waits
    // The gate refuses 2 just as it refuses 0; the master's commands need exactly 1. A refused
    // request gets its error now and takes no place in the queue.
    g_IfMasterGw = 2;           // an election: refused at once, as ever
    Request(Gateway(4017), 6);
    ASSERT_EQ(gBroker.size(), 1u);
    EXPECT_EQ(gBroker[0].topic, "Security/Error_Respon");
    Request(Gateway(6101), 7);  // no gate: it waits for the election's outcome
    // Nothing has run so far: 2000 and 6101 wait, and 4017 was refused.
    EXPECT_TRUE(gRoutes.empty());

    g_IfMasterGw = 0;  // the election made this gateway a slave
    gBroker.clear();
    // Waiting requests pass the gates again when they are released, with the master flag of that
    // moment. 2000 was let in by a master but is now refused with the logic family's error, while
    // 6101 has no gate and runs.
    commands_ReleaseMasterTableCommands();
    EXPECT_EQ(gRoutes, std::vector<std::string>{"doorlock_ModifydoorlockUserInfoByMACEPUserId"});
    ASSERT_EQ(gBroker.size(), 1u);
    EXPECT_EQ(gBroker[0].topic, "Logic/Error_Respon");
}

TEST_F(Dispatcher, AFullHoldRefusesWithTheFamilysErrorAndAStopDropsWhatWaits) {
    commands_HoldMasterTableCommands();
    // Fills the hold to its 64 places with one request for each of the clients 100 to 163. The
    // check that follows shows that the 64th still fits.
    for (int i = 0; i < 64; ++i) Request(Gateway(805), 100 + i);
    EXPECT_TRUE(gBroker.empty());
    // A request that would have to wait but finds no place is refused at once. 805 gets the error
    // of the scene family, the same text a slave sends; 6101 and 95 have no such error and get the
    // general 404 with Error 4.
    const std::pair<std::string, std::string> refused[] = {
        {Gateway(805), R"({"Data_ID":810,"Data":{}})"},
        {Gateway(6101), R"({"Data_ID":404,"Data":{"Error":4}})"},
        {Gateway(95), R"({"Data_ID":404,"Data":{"Error":4}})"},  // its client waits
    };
    for (const auto &[request, answer] : refused) {
        SCOPED_TRACE(request);
        gBroker.clear();
        // Client 100 already has a request in the queue. That is why even 95, which needs no
        // table, would have to wait behind it and is refused.
        Request(request, 100);
        ASSERT_EQ(gBroker.size(), 1u);
        EXPECT_EQ(gBroker[0].payload, answer);
    }
    Request(Gateway(95), 5);  // a client with nothing waiting is still served
    EXPECT_EQ(gRoutes, std::vector<std::string>{"Device_GetGWinfo"});

    // The order matters: with the stop requested first, the release throws the 64 waiting requests
    // away instead of running them.
    runtime_RequestStop();
    commands_ReleaseMasterTableCommands();
    // The stop is process-wide state, so it is taken back before the next request and the tests
    // that follow.
    runtime_ResetStopForTest();
    // The one route is still the 95 served above; the release added none.
    EXPECT_EQ(gRoutes.size(), 1u) << "nothing runs after a stop";
    gRoutes.clear();
    // Shows that a release under a stop ends the hold too: the command that waited before is now
    // served directly.
    Request(Gateway(805), 5);
    EXPECT_EQ(gRoutes.size(), 1u) << "the hold ended";
}

}  // namespace
