/*
 * Routes each received coordinator frame to its handlers through a constant array of rows, which
 * pair a frame kind, cluster and command with flags and, for most rows, a captureless lambda. The
 * lambda unpacks the shared coord_Frame into the arguments its handler expects, so handlers with
 * quite different signatures fit behind one function pointer type. Small adapters do what an
 * argument list cannot: check a record's length, choose between two handlers, or supply a byte
 * that a short frame may lack. Several rows may name the same command, and their order in the
 * array is then part of the behaviour. Nothing here runs until a caller takes the span and calls a
 * row.
 */
#include "commands/frame_table.h"

#include <cstdint>
#include <memory>

#include "automation/logic_trigger.h"
#include "binding/bind_switch.h"
#include "binding/bind_zdo.h"
#include "binding/passthrough.h"
#include "binding/single_bind.h"
#include "binding/special_bind.h"
#include "coord/coord_backup.h"
#include "coord/coord_heartbeat.h"
#include "coord/coord_readout.h"
#include "coord/lqi_table.h"
#include "coord/radio_settings.h"
#include "coord/retransmission.h"
#include "coord/rx_logs.h"
#include "devices/device_announce.h"
#include "devices/interview.h"
#include "devices/leave_handling.h"
#include "devices/online_state.h"
#include "devices/permit_join.h"
#include "devices/registry_messages.h"
#include "zcl/default_response.h"
#include "zcl/door_lock.h"
#include "zcl/ota.h"
#include "zcl/zcl_alarms.h"
#include "zcl/zcl_groups.h"
#include "zcl/zcl_ias.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_report.h"
#include "zcl/zcl_responses.h"

namespace {

// One row per handler: the name is the function the row calls, the arguments are taken from the frame f in the
// handler's parameter order. STEPS rows call a function that names its own steps to the test observer; NONE rows
// only carry their flags.
#define ROW(kind, cluster, command, flags, fn, ...) \
    {coord_FrameKind::kind, cluster, command, flags, #fn, []([[maybe_unused]] coord_Frame &f) { fn(__VA_ARGS__); }}
// The name slot stays null because the called function reports its own steps, as PanelAnswer does
// with coord_DispatchNote; with ROW the name comes from #fn. The argument list may be empty: the
// coord_LogCoordinatorRestart row expands to a call without arguments, which is why the frame
// parameter is marked maybe_unused.
#define STEPS(kind, cluster, command, flags, fn, ...) \
    {coord_FrameKind::kind, cluster, command, flags, nullptr, []([[maybe_unused]] coord_Frame &f) { fn(__VA_ARGS__); }}
// Both pointers are null, so whoever walks the table has to test the function pointer before
// calling it. Such a row still counts as a row: 0x27 of cluster 0xFC00 is listed with flags 0 so
// that it does not fall under the kAny pass-through row of that cluster.
#define NONE(kind, cluster, command, flags) {coord_FrameKind::kind, cluster, command, flags, nullptr, nullptr}

// In a row, kAny stands in the command column and matches the whole cluster or kind, as for
// cluster 0x0006, where each command goes to the local logic.
constexpr uint16_t kAny = coord_kAnyCommand;
// Where several rows serve one command, at most one of them carries kForward: for 0xFC00 command
// 0x02 the Bind_BindRspHandle row has it and the SingleBind row beside it has flags 0. Keep to
// this when adding a row to a command that already has some.
constexpr uint8_t kSender = kFrameSender, kForward = kFrameForward;

// Guards the bind and unbind rows against an answer with no payload, where reading data[0] would
// go past the received bytes. An empty answer is thus handed on as 0, which the handler cannot
// tell from a received 0.
uint8_t DataByte0(const coord_RxFrame &rx) { return rx.dataLen ? rx.data[0] : 0; }
// The address as the single-bind module records its requests: the received low byte times 256 plus the high byte.
unsigned short BindAddress(const coord_RxFrame &rx) { return static_cast<unsigned short>(rx.nwk[0] * 256 + rx.nwk[1]); }

// The network record is 60 bytes; a shorter answer would leave stale bytes in a later backup.
constexpr uint16_t kNwkInfoLen = 60;
// Here t tells the backup module what the record is: the 0x4D row passes 1, which stores it as the
// coordinator's current data, and the 0x4F row passes 2, which compares it with the record a
// restore has just sent.
void NwkRecord(int t, const coord_RxFrame &rx) {
    // The length has to be checked here because the receiving function gets a bare pointer and
    // copies or compares its whole structure. The fields that parse_rec fills add up to
    // 2+1+1+8+8+16+4+16+4 = 60 bytes. A 59-byte answer is dropped, so the worker waiting for it
    // runs into its timeout; bytes after the 60th are ignored.
    if (rx.dataLen < kNwkInfoLen) return;
    // The cast only satisfies the parameter type: RecoveryCoord_RecvZBCoordNwkInfoHandler reads
    // the buffer with memcpy or memcmp and does not write to it. Its result is not used here, as
    // the waiting worker learns the outcome from the module's flags.
    recovery_coord_interface.recev(t, const_cast<unsigned char *>(rx.data));
}

// A panel's answer goes to the query action waiting for it, else to the panels.
void PanelAnswer(coord_Frame &f) {
    // Each note comes before the call it names, so the test observer sees the steps in the order
    // they run, including which of the two branches was taken.
    coord_DispatchNote("is_cmp_device_status");
    // Lookup and test are one step, and the shared pointer is held until the branch ends, so the
    // action stays alive while its handler works on it, even if another owner lets go of it
    // meanwhile.
    if (std::shared_ptr<ActionsList> action = is_cmp_device_status(f.rx)) {
        coord_DispatchNote("recev_device_status_cmp_handler");
        recev_device_status_cmp_handler(action, f.rx);
    } else {
        coord_DispatchNote("Qzkbutton_DevicePassthroughDataHandle");
        Qzkbutton_DevicePassthroughDataHandle(f.rx, f.sender);
    }
}

// Giving a 0xFC00 number its own row takes it out of the kAny pass-through, so a number that
// clients must still see needs a pass flag, as 0x23 and 0x3B have. Log rows stand before the
// handler of the same number. Handlers shared by several commands get the number as an argument,
// as for 0x36 to 0x38, and the SingleBind calls get 2 for bind and 1 for unbind. BindAddress keeps
// the received byte order: bytes 0x34, 0x12 give 0x3412, not 0x1234, and must match what the
// single-bind module recorded.
constexpr coord_FrameRow kRows[] = {
    ROW(DefaultResponse, 0, kAny, kSender, Device_ZCLDefaultResponse, f.rx, f.sender),

    // A device's client command (a switch press): the log line, then the bound switches, the local logic, the master.
    STEPS(ClientCommand, 0, kAny, 0, coord_LogKeyPress, f.rx),
    ROW(ClientCommand, 0, kAny, kSender, SpecialBind_ZCLR7ServerCommandBindHandle, f.rx, f.sender),
    ROW(ClientCommand, 0, kAny, kSender, Bind_ZCLR7XServerCommandsBindHnadle, f.rx, f.sender),
    ROW(ClientCommand, 0, kAny, kSender | kForward, Device_ZCLR7XServerCommandsLocalGW_LogicHnadle, f.rx, f.sender),

    // General commands, any cluster.
    ROW(General, 0, 0x01, kSender | kForward, Device_ZCLReadRspCmdHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x04, kSender, Device_ZCLWriteRspHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x07, kSender, Device_ZCLConfigReprotRspHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x09, kSender, Device_ZCLReadReportCFGRspHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x0A, kSender, Device_ZCLReportCmdHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x0D, kSender, Device_ZCLDiscoverAttrsRspCmdHandleGW, f.rx, f.sender),
    ROW(General, 0, 0x12, kSender, Device_ZCLDiscoverCmdsReceivedRspHandleGW, f.rx, f.sender),

    // Cluster commands.
    ROW(Cluster, 0x0004, 0, kSender, Device_ZCL7XGroupAddGroupResponse, f.rx, f.sender),
    ROW(Cluster, 0x0004, 1, kSender, Device_ZCL7XGroupViewResponse, f.rx, f.sender),
    ROW(Cluster, 0x0004, 2, kSender, Device_ZCL7XGroupGetGroupMembershipResponse, f.rx, f.sender),
    ROW(Cluster, 0x0004, 3, kSender, Device_ZCL7XGroupRemoveGroupResponse, f.rx, f.sender),
    ROW(Cluster, 0x0006, kAny, kSender | kForward, Device_ZCLR7XServerCommandsLocalGW_LogicHnadle, f.rx, f.sender),
    ROW(Cluster, 0x0009, 0, kSender, Device_ZCLAlarmsGetAlarmInformHandle, f.rx, f.sender),
    ROW(Cluster, 0x0009, 1, kSender, Device_ZCLAlarmsGetRecordHandle, f.rx, f.sender),
    ROW(Cluster, 0x0019, 1, kSender, Ota_QueryNextImageRequestHandle, f.rx, f.sender),
    ROW(Cluster, 0x0019, 3, kSender, Ota_ImageBlockRequestHandle, f.rx, f.sender),
    ROW(Cluster, 0x0019, 5, 0, Ota_ClientImageBlockResponseHandle, f.rx),
    ROW(Cluster, 0x0019, 6, kSender | kForward, Ota_UpgradeEndRequestHandle, f.rx, f.sender),
    ROW(Cluster, 0x0101, 0, kSender, Device_DoorLockLockUnlockDoorRespondCommandHandle, f.rx, f.sender, f.rx.command),
    ROW(Cluster, 0x0101, 1, kSender, Device_DoorLockLockUnlockDoorRespondCommandHandle, f.rx, f.sender, f.rx.command),
    ROW(Cluster, 0x0101, 0x20, kSender | kForward, Device_DoorLockOperatingEventNotificationCommandHandle,
        f.rx, f.sender, 0),
    ROW(Cluster, 0x0101, 0x21, kSender | kForward, Device_DoorLockProgrammingEventNotificationCommandHandle,
        f.rx, f.sender, 0),
    ROW(Cluster, 0x0101, 4, kSender | kForward, Device_DoorLockGetLogRecordResponseCommandHandle, f.rx, f.sender, 0),
    ROW(Cluster, 0x0500, 0, kSender | kForward,
        Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle, f.rx, f.sender),
    STEPS(Cluster, 0xFC10, 0, kSender, PanelAnswer, f),

    // The coordinator's 0xFC00 sub-commands; every number without a row is passed through to the clients.
    NONE(Cluster, 0xFC00, kAny, kFramePassFirst),
    STEPS(Cluster, 0xFC00, 0x00, 0, coord_LogAnnounce, f.rx),
    ROW(Cluster, 0xFC00, 0x00, kFrameNotOnline, Device_ZDODeviceAnnounceHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x02, kForward, Bind_BindRspHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x02, 0, SingleBind_ZDORevResultStatus, 2, f.rx.frameId, DataByte0(f.rx)),
    ROW(Cluster, 0xFC00, 0x03, kForward, Bind_UnbindRspHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x03, 0, SingleBind_ZDORevResultStatus, 1, f.rx.frameId, DataByte0(f.rx)),
    ROW(Cluster, 0xFC00, 0x04, kForward, Bind_GetDeviceLocalBindTableHandle, f.rx, 1),
    STEPS(Cluster, 0xFC00, 0x06, 0, coord_LogLeave, f.rx),
    ROW(Cluster, 0xFC00, 0x06, kForward | kFramePassAfter, Device_NWKLeaveHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x07, 0, Device_MsGetAddInstallCodesHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x08, 0, Device_MsGetZbGwChannelHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x09, 0, Device_MsGetZbGwSetChannelResultHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x0A, 0, Device_MsGetZbGwPowerHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x0B, 0, Device_MsGetZbGwSetPowerResultHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x0C, 0, Device_MsGetZbGwPanIdHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x0D, 0, Device_GWZBCoordGetMAC_RspHandle, f.rx),
    STEPS(Cluster, 0xFC00, 0x17, 0, coord_OnHeartbeat, f.rx),
    ROW(Cluster, 0xFC00, 0x23, kFramePassFirst, Device_ZBCoordGetMemberInfoHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x25, 0, Device_ZDOActiveEPRspHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x26, 0, Device_ZDOActiveEPRspHandleThreadGetEPSimpleDescHandle, f.body, f.length),
    NONE(Cluster, 0xFC00, 0x27, 0),
    ROW(Cluster, 0xFC00, 0x28, kForward, Bind_BindFrameIdHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x28, 0, SingleBind_ZDORevFrameId, 2, BindAddress(f.rx), f.rx.endpoint, f.rx.frameId,
        DataByte0(f.rx)),
    ROW(Cluster, 0xFC00, 0x29, kForward, Bind_UnbindFrameIdHandle, f.rx),
    ROW(Cluster, 0xFC00, 0x29, 0, SingleBind_ZDORevFrameId, 1, BindAddress(f.rx), f.rx.endpoint, f.rx.frameId,
        DataByte0(f.rx)),
    ROW(Cluster, 0xFC00, 0x2A, 0, Device_ZDPNWKAddressResponse, f.rx, 0x2A),
    ROW(Cluster, 0xFC00, 0x36, 0, Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle, f.rx, f.rx.command),
    ROW(Cluster, 0xFC00, 0x37, 0, Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle, f.rx, f.rx.command),
    ROW(Cluster, 0xFC00, 0x38, 0, Device_GWZBCoordRebootReadImageTypeInfo_SPreceiveHandle, f.rx, f.rx.command),
    ROW(Cluster, 0xFC00, 0x3B, kFramePassAfter, ZbRouteDelInfo, const_cast<unsigned char *>(f.rx.data)),
    STEPS(Cluster, 0xFC00, 0x40, 0, coord_LogAddressConflict, f.rx),
    ROW(Cluster, 0xFC00, 0x40, 0, Device_NWKNetworkStatusAddressConflict, f.rx, 0x40),
    STEPS(Cluster, 0xFC00, 0x4B, 0, coord_LogCoordinatorRestart),
    STEPS(Cluster, 0xFC00, 0x4B, kFramePassFirst, coord_OnCoordinatorRestart),
    {coord_FrameKind::Cluster, 0xFC00, 0x4D, 0, "recovery_coord_interface.recev",
     [](coord_Frame &f) { NwkRecord(1, f.rx); }},
    {coord_FrameKind::Cluster, 0xFC00, 0x4F, 0, "recovery_coord_interface.recev",
     [](coord_Frame &f) { NwkRecord(2, f.rx); }},
    ROW(Cluster, 0xFC00, 0x51, kFramePassAfter, Device_GWZBCoordLEDRspHandle, f.rx, 0x51),
    ROW(Cluster, 0xFC00, 0x56, 0, Device_GetTableRspHandle, f.rx),
    STEPS(Cluster, 0xFC00, 0x59, 0, coord_LogErrorCode, f.body, f.length),
    ROW(Cluster, 0xFC00, 0x90, 0, Device_VirtualCloudDeviceJoinDeviceList, f.body, f.length, f.driveCode),

    // Every other frame marks its sender online, after its own rows.
    ROW(MarkOnline, 0, kAny, 0, Device_UpdateDeviceOnlineStatus, f.rx.nwk, 1),
};

#undef ROW
#undef STEPS
#undef NONE

}  // namespace

// The span refers to the static array and copies nothing, so it may be kept for the life of the
// program. The rows are constant-initialized, which makes the call valid even during start-up of
// other static objects.
std::span<const coord_FrameRow> commands_FrameTable() { return kRows; }
