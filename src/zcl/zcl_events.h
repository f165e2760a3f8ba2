// What device control announces to the floors above it: an endpoint's attribute value (a report, a read answer, a
// command the device sent, an IAS zone status, an alarm, the firmware an OTA query or upgrade tells of) and a door
// lock's event or private answer. The announcing handler names no listener; daemon/ subscribes them once, in their
// order, before any thread that announces runs.
// Thread: every listener runs on the announcing thread (the serial reader, or the Unix-socket reader for a virtual
// driver's frames; the master/slave link's reader for other gateways' devices; an OTA task for an upgrade), one
// after the other, in subscription order.
// Locks: attribute events are announced with no device-list guard, no record-engine lock and no thing-model lock
// held; door events likewise, except the lock's private answers, which come while the passthrough handler holds
// operate_sid_list_mutex. A listener takes what it needs itself (the thing model its operate_sid_list_mutex, first
// in its lock order, then the device list's guard).
#pragma once
#include <cstdint>

#include "runtime/notifier.h"
#include "store/device_types.h"

enum class zcl_Source : uint8_t {
    Report,         // Report Attributes
    ReadAnswer,     // Read Attributes Response (status says whether the record was read)
    DeviceCommand,  // a command the endpoint sent as a client: 0x0502/0x0503 = 1000
    ZoneStatus,     // IAS Zone Status Change Notification: 0x0500/0x0501 = the zone status
    Alarm,          // Alarms cluster alarm: cluster 9, the alarmed cluster as attribute, the alarm code as value
    ImageQuery,     // an OTA Query Next Image Request named an image type: 0x0019/0x0008 = the image type
    Upgraded,       // an OTA upgrade ended in success: 0x0019/0x0002 = the file version stored before it
};

// The moment of the handling an announcement marks. Each source announces the steps it has, in the order its
// handling gives them; some announce a step once per record, Published once per frame.
enum class zcl_Step : uint8_t {
    Rules,      // the value is cached (at most 4 bytes): the rules it may trigger run, scene breaks included
    State,      // the gateway's own bookkeeping of the value is done: its copies of device state elsewhere follow
    Published,  // the frame's "DeviceStatusReport" went out: attr and value are those of its last record
};

struct zcl_AttributeEvent {
    zcl_Step step;
    zcl_Source source;
    ZigbeeNode node;     // the endpoint; never null
    bool otherGateway;   // node belongs to the other gateways' list
    uint8_t mac[8];      // the endpoint's MAC, as stored (least significant first)
    uint8_t endpoint;
    uint16_t cluster;
    uint16_t attr;
    int32_t value;       // converted; -1 for values of more than 4 bytes and for records not read
    const char *hex;     // the value bytes as lower-case hex, or null where the handler has none
    uint8_t status;      // read answers: the record's status (0 read); 0 for the others
    bool changed;        // the cache slot's IsChange after this value
};

// A door lock's Door Lock cluster event, or its answer in the maker's private protocol (the payload as it came).
struct zcl_DoorEvent {
    enum class Kind : uint8_t {
        Operation,        // Operation Event Notification: source, code, userId, pin
        Programming,      // Programming Event Notification: the same and userType, userStatus (own locks only)
        PasswordDeleted,  // the acknowledged user delete that a password-delete service waits for
        PasswordFrozen,   // a user freeze acknowledged
        RemoteOpened,     // a remote open acknowledged
        PasswordList,     // the password list
        Verified,         // a password verification's answer
        Volume,           // the volume report of a set volume
        NormalOpen,       // the normal-open report
    };
    Kind kind;
    Zigbee_InfoList *node;  // the lock's endpoint, held by the announcer while the listeners run; never null
    bool otherGateway;
    uint8_t mac[8];
    uint8_t endpoint;
    uint8_t source, code, pin, userType, userStatus;
    uint16_t userId;
    unsigned char *data;  // private answers: the payload and its length, as the lock sent them
    unsigned char dataLen;
};

Notifier<zcl_AttributeEvent> &zcl_AttributeEvents();
Notifier<zcl_DoorEvent> &zcl_DoorEvents();
