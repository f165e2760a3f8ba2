/*
 * Wipes the gateway and ends in a reboot, as one sequence run on the calling thread. The three
 * entries at the bottom differ in the name they pass for logs and in how the device purge is
 * decided. ResetGateway sets run mode 4 and pauses, empties the data files, optionally drops the
 * tables in memory, clears Wi-Fi and identity, waits a limited time for the unbind, sends the
 * coordinator its frame and reboots. No step's result stops the sequence, so a file or command
 * that fails is passed over.
 */
#include "net/gw_factory_reset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "automation/logic_edit.h"
#include "automation/scene_state.h"
#include "automation/security_zones.h"
#include "binding/bind_clear.h"
#include "bus/fanout.h"
#include "cloud/gw_identity.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "net/gw_reboot.h"
#include "net/multi_gw_link.h"
#include "platform/board.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/logic_table.h"
#include "store/record_engine.h"
#include "store/scene_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/standbind_table.h"
#include "thing/services/driver_events.h"
#include "thing/model/thing_state.h"

namespace {
constexpr auto kReadersLeave = std::chrono::seconds(1);
constexpr auto kCommandPause = std::chrono::milliseconds(50);
constexpr auto kUnbindPoll = std::chrono::milliseconds(200);
constexpr int kUnbindPolls = 20;
constexpr auto kFactoryNewPause = std::chrono::milliseconds(200);

// Opened for writing with create and truncate, nothing written. Under the engine lock, so no table operation is
// half-way through the file while it empties.
void EmptyDataFile(const char *name) {
    // The lock is held until the function returns, so it covers the close as well. The mode 0644
    // matters when the file has to be created; an existing file keeps its permissions.
    std::string path = platform_Path(std::string("/home/qdu/qzkDat/") + name);
    SdbLock lock(sdb_EngineLock());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// Takes the command as separate arguments and pauses 50 ms afterwards, so consecutive board
// commands are spaced out. The command's result is not looked at.
void RunStep(const std::vector<std::string> &argv) {
    platform_RunBoardCommand(argv);
    runtime_Pause(kCommandPause);
}

// Takes the head endpoint off the list with its record, and on the master out of every table that names it.
void PurgeDevices() {
    for (;;) {
        ZigbeeNode head;
        {
            // The inner scope ends the walk before the removals below start; the head found here
            // is kept in the outer variable.
            ZigbeeListWalk walk;
            head = walk.head();
        }
        // Either sign of an empty list ends the loop: a count of zero or less, or no head.
        if (g_ZigbeeNum <= 0 || !head) break;
        uint8_t mac[8] = {};
        uint8_t endpoint = 0;
        if (head->ZigbeeDev) {
            // The key is copied into locals, so the removals that follow work from it and not from
            // the record they are taking away.
            std::memcpy(mac, head->ZigbeeDev->MacAddr, sizeof mac);
            endpoint = head->ZigbeeDev->endpoint;
            dbdevice_DBZBDeviceListDeleteByMACEP(mac, endpoint);
            // The role is tested on every pass, which is why g_IfMasterGw may change only after
            // the loop. The else-device table is matched by address and endpoint, the other four
            // by address alone.
            if (g_IfMasterGw == 1) {
                ElsedevListRemoveDeviceByIeeeEpoint(mac, endpoint);
                Scene_DeleteMemberToAllScenes(mac);
                Logic_RemoveDeviceFormAllLogic(mac);
                Bind_RemoveDeviceFromAllBind(mac);
                Security_ModeAndZoneDeleteEPDevice(mac);
            }
        }
        // Runs for a head without a record too; otherwise the loop would meet that same head again
        // and not end.
        RemoveZigbeeDevHead();
    }
    g_HomeIdChar.clear();
    // From here the gateway counts as its own master with no home, and the tables are emptied
    // whole, including entries that named no purged device.
    g_IfMasterGw = 1;
    MultipleGWTCPServer_CloseAll();
    DelAllGroupInfo();
    SceneListRemoveAllSceneInfo();
    LogicListRemoveAllLogic();
    StandBindListRemoveAllBind();
    SecurityModeListRemoveAllMode();
    SecurityUser_RemoveAllUserInfo();
    ElseDeviceListRemvoeAllDevice();
}

// Asks the host to unbind, then polls the shared status. A status of 1 at the first poll returns
// without a pause. Success and timeout differ in the debug text alone: the reset goes on after
// both.
void WaitForUnbind(const std::string &entry) {
    ZBDriver_CustomDriverEventUpStr("unbind", "request");
    for (int poll = 1; poll <= kUnbindPolls; ++poll) {
        if (g_QuvixUnbindStatus == 1) {
            bus_Debug("[(ZDevice_Mgr)" + entry + "]g_QuvixUnbindStatus==1;success;break");
            return;
        }
        if (poll == kUnbindPolls) {
            bus_Debug("[(ZDevice_Mgr)" + entry + "]lo_TimeoutCount;break");
            return;
        }
        runtime_Pause(kUnbindPoll);
    }
}

// The one reset sequence; entry names the caller in its texts and its reboot reason. The client's request
// (appData) decides the device purge; the other entries always purge.
void ResetGateway(const std::string &entry, bool fromApp, cJSON *appData) {
    debuglog_EtcQzkdatZbCoordinatorDebugLog(("[(ZDevice_Mgr)" + entry + "]...").c_str(), 0);
    // Set before the first file is touched, and followed by a second's pause, so the readers have
    // time to leave before their data disappears.
    g_GwRunMode = 4;
    runtime_Pause(kReadersLeave);

    bus_Debug("{\"" + entry + "\":{\"Remark\":\"\"}}");
    bool purge = true;
    if (fromApp) {
        cJSON *all = cJSON_GetObjectItem(appData, "DelAllInfo");
        // A missing item, a null request, a text or a JSON true is not a number and gives no
        // purge; 0 gives none either, while 1 or -1 does.
        purge = cJSON_IsNumber(all) && all->valuedouble != 0;
    }

    Device_ClearZbGwQzkButtonBindFiledat();
    Device_ClearZbGwElseDevicelistFiledat();
    Device_ClearZbGwDevicelistFiledat();
    Device_ClearZbGwBindlistFiledat();
    Device_ClearZbGwLogiclistFiledat();
    Device_ClearZbGwName();
    Device_ClearZbGwScenelistFiledat();
    Device_ClearZbGwSecurityModeInfoFiledat();
    Device_ClearZbGwSecurityUserInfoFiledat();
    Device_ClearZbGwSecurityZoneInfoFiledat();
    Device_ClearZbGwSitedat();
    Device_RmQzkDatTgz();

    // Without the purge the lists and the master role stay in memory until the reboot, although
    // their files are already empty.
    if (purge) PurgeDevices();
    runtime_Pause(kCommandPause);

    // No shell runs these, so the empty value is passed as the shell would pass '' (nothing after the '=').
    RunStep({"uci", "set", "wireless.sta.ssid="});
    RunStep({"uci", "set", "wireless.sta.key="});
    // The two settings are staged until this commit writes them to the wireless configuration.
    // Wi-Fi is not reloaded here; the reboot follows later.
    RunStep({"uci", "commit", "wireless"});

    g_GWId.clear();
    // Cleared here as well because PurgeDevices may have been skipped. It comes before the write
    // below, which takes no argument.
    g_HomeIdChar.clear();
    Device_GwSetHomeIdWrite();

    Device_ClearZBMAC();
    Device_ClearDriveCodeFile();
    Device_ClearImageType();
    Device_ClearExecutedScene();
    Device_ClearGWName();
    Device_ClearqzkDatSTM32SerialPortVirtualDriverDriverID();
    Device_ClearqzkDatAISpeakerUDPBroadcatVirtualDriverDriverID();
    Device_ClearGWZBCoordImageType();
    Device_ClearMiniGwVirtualDevId();
    Device_GwClearHttpsLoginUrl();
    Device_ClearTemplateSetupIni();

    // Removes the directories themselves, not just their contents; with -f a directory that does
    // not exist is no error.
    RunStep({"rm", "-rf", platform_Path("/qzkFamily/NOXGW/config/device/")});
    RunStep({"rm", "-rf", platform_Path("/corvex-gw/db/")});

    WaitForUnbind(entry);
    Device_ZBCoordFNew();
    // Leaves a gap between the coordinator's frame and the start of the reboot steps.
    runtime_Pause(kFactoryNewPause);

    g_GwRunMode = 0;
    Device_GWZBCoordRebootLinux(entry.c_str());
}
}  // namespace

void Device_ResetGwByKey() { ResetGateway("Device_ResetGwByKey", false, nullptr); }
void Device_ResetGwByApp(cJSON *Data) { ResetGateway("Device_ResetGwByApp", true, Data); }
void Device_ResetGwByLink() { ResetGateway("Device_ResetGwByLink", false, nullptr); }

void Device_ZBCoordFNew() {
    // The frame has no payload. If it cannot be built, nothing is written and the caller is not
    // told; no answer is awaited.
    const coord_SentFrameFields f{
        .address = 0x0000, .addrMode = 0, .specific = 1, .cluster = kClusterCoord, .command = 1};
    if (auto frame = coord_BuildFrame(f, nullptr, 0)) mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}

// This family differs by file name alone. A file is left in place with length zero, not deleted.
void Device_ClearZbGwQzkButtonBindFiledat() { EmptyDataFile("ZbGwQzkButtonBindFile.dat"); }
void Device_ClearZbGwElseDevicelistFiledat() { EmptyDataFile("ZbGwElseDevicelistFile.dat"); }
void Device_ClearZbGwDevicelistFiledat() { EmptyDataFile("ZbGwDevicelistFile.dat"); }
void Device_ClearZbGwBindlistFiledat() { EmptyDataFile("ZbGwBindlistFile.dat"); }
void Device_ClearZbGwLogiclistFiledat() { EmptyDataFile("ZbGwLogiclistFile.dat"); }
void Device_ClearZbGwName() { EmptyDataFile("ZbGwName"); }
void Device_ClearZbGwScenelistFiledat() { EmptyDataFile("ZbGwScenelistFile.dat"); }
void Device_ClearZbGwSecurityModeInfoFiledat() { EmptyDataFile("ZbGwSecurityModeInfoFile.dat"); }
void Device_ClearZbGwSecurityUserInfoFiledat() { EmptyDataFile("ZbGwSecurityUserInfoFile.dat"); }
void Device_ClearZbGwSecurityZoneInfoFiledat() { EmptyDataFile("ZbGwSecurityZoneInfoFile.dat"); }
void Device_ClearZbGwSitedat() { EmptyDataFile("ZbGwSite.dat"); }
void Device_ClearZBMAC() { EmptyDataFile("zb"); }
void Device_ClearDriveCodeFile() { EmptyDataFile("DriveCodeFile.dat"); }
void Device_ClearImageType() { EmptyDataFile("ImageType"); }
void Device_ClearExecutedScene() { EmptyDataFile("ExecutedScene"); }
void Device_ClearGWName() {
    g_GwName.clear();
    EmptyDataFile("ZbGwName");  // the empty name: the file holds the name without a line end
}
void Device_ClearqzkDatSTM32SerialPortVirtualDriverDriverID() {
    EmptyDataFile("qzkDatSTM32SerialPortVirtualDriverDriverID.dat");
}
void Device_ClearqzkDatAISpeakerUDPBroadcatVirtualDriverDriverID() {
    EmptyDataFile("qzkDatAISpeakerUDPBroadcatVirtualDriverDriverID.dat");
}
void Device_ClearGWZBCoordImageType() { EmptyDataFile("GWZBCoordImageType.dat"); }
void Device_ClearMiniGwVirtualDevId() { EmptyDataFile("MiniGwVirtualDevId.dat"); }
void Device_ClearTemplateSetupIni() { EmptyDataFile("TemplateSetup.ini"); }

// An earlier backup is replaced by the move. When there is no archive the command fails and the
// reset carries on.
void Device_RmQzkDatTgz() {
    platform_RunBoardCommand(
        {"mv", platform_Path("/home/qdu/qzkDat.tgz"), platform_Path("/home/qdu/qzkDat_Backup.tgz")});
}
