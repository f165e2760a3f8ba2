/*
 * Turns attribute, door and membership events into thing-model updates and messages to the host.
 * An attribute event's State step branches by source into property, alarm or firmware work, its
 * Published step marks a device online, and its Rules step is ignored. The 0-10 V output-mode
 * change spans several calls: noting a write or read stores the device in g_010VSidDeleteSt[0] and
 * requests the host's function list, and a later read answer completes the change. The mapping
 * lock is recursive, so code holding it may call code that takes it again.
 */
#include "thing/topics/thing_listeners.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bus/fanout.h"
#include "devices/device_events.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/services/device_oid_list.h"
#include "thing/services/door_services.h"
#include "thing/services/driver_upgrade.h"
#include "thing/services/function_sid_list.h"
#include "thing/services/gateway_time.h"
#include "thing/model/mapping_table.h"
#include "thing/services/property_down.h"
#include "thing/services/property_up.h"
#include "thing/topics/debug_topics.h"
#include "thing/model/thing_state.h"
#include "thing/services/topology_sessions.h"
#include "zcl/zcl_events.h"

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint16_t kClusterAlarms = 0x0009, kClusterOta = 0x0019, kClusterLevel = 0x0008,
                   kClusterDoorLock = 0x0101;
constexpr uint16_t kAttrOtaFileVersion = 0x0002, kAttrOtaImageType = 0x0008, kAttrOutputMode = 0x8100;
constexpr int32_t kBatteryAlarm = 0x10, kDoorNormalOpenTimeError = 0xD8, kDoorPasswordInputLimit = 0x04;

// The text lives inside the object, so pointers to it are good only while the MacText exists.
struct MacText {
    char text[17];
    explicit MacText(const uint8_t mac[8]) { devList_MacText(mac, text); }
};

// Level limits (0x0002, 0x0003) and colour temperature limits (0x400B, 0x400C). They bound what a
// function accepts, so a change calls for a new function list and not just a new value.
bool RangeAttribute(uint16_t cluster, uint16_t attr) {
    return (cluster == 0x0008 && (attr == 0x0002 || attr == 0x0003)) ||
           (cluster == 0x0300 && (attr == 0x400B || attr == 0x400C));
}

// The endpoint's firmware versions into its oid nodes, then the list to the host: one step.
void FirmwareList(epInfo_t *record) {
    // Held across both calls, so no other holder of the lock can change the nodes between the
    // update and the upload.
    Lock lock(operate_sid_list_mutex);
    QuvixDevice_DeviceOidListUpgrade(record);
    QuvixDevice_DeviceOidListUploadSend();
}

// The same from a copy of the record, taken before the lock.
void FirmwareListOfCopy(const ZigbeeNode &node) {
    epInfo_t record;
    {
        // The block ends the list walk before FirmwareList takes the mapping lock, so the two are
        // not held together here. A node without a device record is skipped.
        ZigbeeListWalk walk;
        if (!node->ZigbeeDev) return;
        record = *node->ZigbeeDev;
    }
    FirmwareList(&record);
}

// The 0-10 V dimmer's output-mode change ends with this read: rebuild its thing-model functions once the host's
// function list came (or the wait for it ran out).
void OutputModeDone(const zcl_AttributeEvent &e, const char *mac) {
    if (e.cluster != kClusterLevel || e.attr != kAttrOutputMode || e.endpoint != 1 || e.value < 0) return;
    {
        Lock lock(operate_sid_list_mutex);
        // A cleared slot holds an empty MAC and matches no device, so an ordinary read of this
        // attribute stops here. The lock is released before the wait below, which can last
        // seconds.
        if (std::strncmp(g_010VSidDeleteSt[0].mac, mac, 16) != 0) return;
    }
    // At most 500 pauses of 10 ms, about 5 s, ending early once the flag is 0. Running out of time
    // is not a failure and the rebuild still follows. A false from runtime_Pause abandons the work
    // and leaves the slot filled.
    for (int i = 0; i < 500 && g_LevelControlOutputFlag != 0; ++i)
        if (!runtime_Pause(std::chrono::milliseconds(10))) return;
    if (!runtime_Pause(std::chrono::milliseconds(500))) return;
    bus_Debug(std::string("{\"Device_ZCLReadRspCmdHandleGW\":{\"OutputModeDone\":\"") + mac + "\"}}");
    Lock lock(operate_sid_list_mutex);
    ZigbeeNode head;
    {
        ZigbeeListWalk walk;
        head = walk.head();
    }
    QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(head.get());
    QuvixDevice_FunctionSidListTopoListUpload();
    // Clears all five slots, so a repeated read answer fails the MAC comparison and does not
    // rebuild again.
    std::memset(g_010VSidDeleteSt, 0, sizeof g_010VSidDeleteSt);
}

// A reported or read attribute: firmware list, property up, range refresh, output-mode completion.
void AttributeState(const zcl_AttributeEvent &e, const char *mac) {
    const bool read = e.source == zcl_Source::ReadAnswer && e.status == 0;
    // Only a read answer with status 0 counts. An image type of 0xFFFF is passed over, while a
    // file version is taken whatever its value.
    if (read && e.cluster == kClusterOta &&
        (e.attr == kAttrOtaFileVersion || (e.attr == kAttrOtaImageType && e.value != 0xFFFF)))
        FirmwareList(e.node->ZigbeeDev.get());
    if (GwType_GWZigbee != 1) {
        Lock lock(operate_sid_list_mutex);
        thing_PropertyUpOfEndpoint(e.node, mac, e.endpoint, e.cluster, e.attr, e.value, e.hex);
    }
    // Needs a changed value: a device repeating the same limit causes no new list.
    if (e.changed && RangeAttribute(e.cluster, e.attr)) {
        Lock lock(operate_sid_list_mutex);
        QuvixDevice_FunctionSidListTopoListUpgrade(e.node.get());
        QuvixDevice_FunctionSidListTopoListUpload();
    }
    // Comes last because it can block this thread for about 5.5 s; the event's other work is done
    // by then.
    if (read) OutputModeDone(e, mac);
}

// The few alarms the thing model knows: the battery alarm as a property, two door-lock alarms as events.
void AlarmUp(const zcl_AttributeEvent &e, const char *mac) {
    uint8_t bytes[8];
    std::memcpy(bytes, e.mac, 8);
    Lock lock(operate_sid_list_mutex);
    // For an alarm, e.attr is compared with cluster ids and e.value with alarm codes. Thus 0x0101
    // with 0x04 becomes the password-input event and 0x0001 with 0x10 the battery property; other
    // pairs are dropped.
    if (e.attr == 0x0001 && e.value == kBatteryAlarm) {
        thing_PropertyUpOfEndpoint(e.node, mac, e.endpoint, e.cluster, 1, e.value, nullptr);
    } else if (e.attr == kClusterDoorLock && e.value == kDoorNormalOpenTimeError) {
        QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(bytes, e.endpoint, kClusterDoorLock, e.value);
    } else if (e.attr == kClusterDoorLock && e.value == kDoorPasswordInputLimit) {
        QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(bytes, e.endpoint, kClusterDoorLock, e.value);
    }
}

void StateOf(const zcl_AttributeEvent &e, const char *mac) {
    switch (e.source) {
    case zcl_Source::Report:
    case zcl_Source::ReadAnswer: AttributeState(e, mac); break;
    case zcl_Source::ZoneStatus: {
        Lock lock(operate_sid_list_mutex);
        thing_PropertyUpOfEndpoint(e.node, mac, e.endpoint, e.cluster, e.attr, e.value, nullptr);
        break;
    }
    case zcl_Source::Alarm: AlarmUp(e, mac); break;
    case zcl_Source::ImageQuery: FirmwareListOfCopy(e.node); break;
    // The firmware list is refreshed first; the time request follows under a lock of its own and
    // is left out when GwType_GWZigbee is 1.
    case zcl_Source::Upgraded:
        FirmwareListOfCopy(e.node);
        if (GwType_GWZigbee.load() != 1) {
            Lock lock(operate_sid_list_mutex);
            QuvixDevice_UserIpcCustomGatewayTimeGet();
        }
        break;
    case zcl_Source::DeviceCommand: break;
    }
}

// A report of the Basic cluster went out: the device's functions are online.
void Published(const zcl_AttributeEvent &e, const char *mac) {
    // Read answers of the same cluster do not count, only reports the device sent.
    if (e.source != zcl_Source::Report || e.cluster != 0x0000) return;
    Lock lock(operate_sid_list_mutex);
    QuvixDevice_SessionLogin(mac, 1);
    QuvixDevice_DeviceOidAddModifyOnOfflineStatus(mac, 1);
}

void OnlineChanged(const devices_Event &e) {
    if (GwType_GWZigbee == 1) return;
    // One lock spans the session change and the oid status, so another holder never sees one
    // without the other.
    Lock lock(operate_sid_list_mutex);
    if (e.online) QuvixDevice_SessionLogin(e.macText, 1);
    else QuvixDevice_SessionLogout(e.macText);
    QuvixDevice_DeviceOidAddModifyOnOfflineStatus(e.macText, e.online);
}
}  // namespace

void thing_OnAttributeEvent(const zcl_AttributeEvent &event) {
    // Filtered before the MAC text is built, so dropped events cost nothing more.
    if (event.otherGateway || event.step == zcl_Step::Rules) return;  // the model maps this gateway's devices
    const MacText mac(event.mac);
    if (event.step == zcl_Step::State) StateOf(event, mac.text);
    else Published(event, mac.text);
}

// Operation and Programming events are passed up field by field; the other kinds hand the node and
// the raw answer bytes to their handler. The lock covers whichever handler runs.
void thing_OnDoorEvent(const zcl_DoorEvent &e) {
    if (e.otherGateway) return;
    uint8_t mac[8];
    std::memcpy(mac, e.mac, 8);
    Lock lock(operate_sid_list_mutex);
    switch (e.kind) {
    case zcl_DoorEvent::Kind::Operation:
        QuvixDevice_ThingEventDoorOpenDoorUp(mac, e.endpoint, -1, -1, e.source, e.code, e.userId, e.pin);
        break;
    case zcl_DoorEvent::Kind::Programming:
        QuvixDevice_ThingEventDoorPwdChangeUp(mac, e.endpoint, -1, -1, e.source, e.code, e.userId, e.pin, e.userType,
                                              e.userStatus);
        break;
    case zcl_DoorEvent::Kind::PasswordDeleted:
        QuvixDevice_ThingServiceDoorPwdDelDownRelay(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::PasswordFrozen:
        QuvixDevice_ThingServiceDoorPwdFreezeDownReply(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::RemoteOpened:
        QuvixDevice_ThingServiceDoorRemoteOpenDownReply(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::PasswordList:
        QuvixDevice_ThingServiceDoorPwdGetDownReply(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::Verified:
        QuvixDevice_ThingServiceDoorPwdVerifyDownReply(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::Volume:
        QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(e.node, e.dataLen, e.data);
        break;
    case zcl_DoorEvent::Kind::NormalOpen:
        QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(e.node, e.dataLen, e.data);
        break;
    }
}

void thing_OnMembershipEvent(const devices_Event &e) {
    switch (e.kind) {
    case devices_Event::Kind::EndpointAdded: {
        if (GwType_GWZigbee == 1) return;
        Lock lock(operate_sid_list_mutex);
        QuvixDevice_MappingAddEndpoint(e.node);
        break;
    }
    case devices_Event::Kind::Interviewed:
        QuvixDevice_FunctionSidListTopoListUpload();
        QuvixDevice_DeviceOidListUploadSend();
        QuvixDevice_DeviceOidListGwZBCoordUpload();
        break;
    // The host is told at Removing, so the later Removed event has nothing to do here.
    case devices_Event::Kind::Removing:
        QuvixDevice_DeviceOidListDeleteSend(e.macText);
        QuvixDevice_FunctionSidAttributeDelete(e.macText);
        break;
    case devices_Event::Kind::OnlineChanged: OnlineChanged(e); break;
    case devices_Event::Kind::Removed: break;
    }
}

// Accepts modes 0 to 3; a mode of -1 or 4 leaves the slot untouched and requests nothing. Only mac
// and oid are overwritten, so the slot's other fields keep their earlier contents.
void thing_NoteOutputModeWrite(const char *macText, int mode) {
    char oid[20] = {};
    Lock lock(operate_sid_list_mutex);
    QuvixDevice_GetOidByMacEpSpk(oid, macText, 1);
    if (mode < 0 || mode > 3) return;
    std::snprintf(g_010VSidDeleteSt[0].mac, sizeof g_010VSidDeleteSt[0].mac, "%s", macText);
    std::memcpy(g_010VSidDeleteSt[0].oid, oid, sizeof oid);
    ZBDriver_QuvixTestCustomFunctionListGetVoid();
}

void thing_NoteOutputModeRead(const char *macText) {
    // Raised before the slot is filled: an answer that already matches the slot then finds the
    // flag set and waits, instead of rebuilding before the function list was requested.
    g_LevelControlOutputFlag = 1;
    {
        Lock lock(operate_sid_list_mutex);
        ZBDeviceSidDelete_st &d = g_010VSidDeleteSt[0];
        std::memset(&d, 0, sizeof d);
        // Cut to 16 characters, the length OutputModeDone compares.
        std::snprintf(d.mac, sizeof d.mac, "%.16s", macText);
        d.ep = 1;
        QuvixDevice_GetOidByMacEpSpk(d.oid, macText, 1);
        // Guarantees a terminated oid whatever the look-up wrote.
        d.oid[sizeof d.oid - 1] = '\0';
    }
    ZBDriver_QuvixTestCustomFunctionListGetVoid();
}

cJSON *thing_ReportUpgradeProgress(char *percentage, char *message) {
    // Covers only the making of the value; the caller uses the result after the lock is released.
    Lock lock(operate_sid_list_mutex);
    return QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp(percentage, message);
}
