/*
 * Translates between JSON and Alarms cluster frames in both directions. A client request is
 * resolved to a device, then a builder packs the payload and hands the frame to the serial port. A
 * device frame is matched to its sender, checked for length and turned into a JSON event for the
 * bus. An alarm notification is also announced as an attribute event, first to the state step and
 * then to the rules step.
 */
#include "zcl/zcl_alarms.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <string>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "runtime/bytes.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr uint16_t kClusterAlarms = 0x0009;
// Reset Alarm is the one command here with a payload, so it has its own builder; the other three
// share Device_ZCLAlarmsReset_SPSend.
constexpr uint8_t kCmdResetAlarm = 0x00, kCmdGetAlarm = 0x02, kCmdResetAll = 0x01, kCmdResetLog = 0x03;

// Shared road of the requests without data: an unknown device gets an error reply, a known one
// gets the bare command.
void Simple(int clientfd, char *Macaddr, unsigned char Endpoint, unsigned char command) {
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    // Frame id 0 and no response flag leave the frame untracked, so the client gets no reply from
    // here on success.
    Device_ZCLAlarmsReset_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, command);
}

// Builds the members common to both events; the caller adds "Data" and owns the returned object
// through JsonPtr.
JsonPtr EventHead(const zcl_Sender &s, int dataId) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", s.deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(s.mac).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", s.endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", dataId);
    return obj;
}

}  // namespace

void Device_ZCLAlarmsResetAlarm(int clientfd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    int code = 0, cluster = 0;
    // Both numbers are required; when either is missing the request ends with nothing sent. They
    // are then narrowed to one and two bytes.
    if (!bus_GetNumber(Data, "AlarmCode", &code) || !bus_GetNumber(Data, "ClusterId", &cluster)) return;
    Device_ZCLAlarmsResetAlarm_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, static_cast<uint8_t>(code),
                                      static_cast<uint16_t>(cluster));
}

void Device_ZCLAlarmsResetallalarms(int clientfd, char *Macaddr, unsigned char Endpoint) {
    Simple(clientfd, Macaddr, Endpoint, kCmdResetAll);
}

void Device_ZCLAlarmsGetAlarm(int clientfd, char *Macaddr, unsigned char Endpoint) {
    Simple(clientfd, Macaddr, Endpoint, kCmdGetAlarm);
}

void Device_ZCLAlarmsResetalarmlog(int clientfd, char *Macaddr, unsigned char Endpoint) {
    Simple(clientfd, Macaddr, Endpoint, kCmdResetLog);
}

void Device_ZCLAlarmsResetAlarm_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                       unsigned char endpoint, unsigned char addrmode, unsigned char AlarmCode,
                                       unsigned short ClusterId) {
    // The cluster goes low byte first: code 0x10 for cluster 0x0500 becomes 10 00 05.
    const uint8_t d[3] = {AlarmCode, static_cast<uint8_t>(ClusterId & 0xFF), static_cast<uint8_t>(ClusterId >> 8)};
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterAlarms, kCmdResetAlarm), d,
                  sizeof d, nullptr, zcl_Via::Serial);
}

void Device_ZCLAlarmsReset_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                  unsigned char endpoint, unsigned char addrmode, unsigned char command) {
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterAlarms, command), nullptr,
                  0, nullptr, zcl_Via::Serial);
}

void Device_ZCLAlarmsGetAlarmInformHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    // The notification needs one byte of code and two of cluster; a shorter one, or one without a
    // known sender, is dropped. Bytes 10 01 00 read as code 16, cluster 1.
    if (!s || s->dataLen < 3) return;
    const uint8_t code = s->data[0];
    const uint16_t cluster = bytes_Le16(s->data + 1);
    JsonPtr obj = EventHead(*s, 9003);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "AlarmCode", code);
    cJSON_AddNumberToObject(data, "ClusterId", cluster);
    // Printed once, so that both publishes below carry the same text.
    const std::string text = bus_PrintJson(obj.get(), true);
    bus_PublishText(0, text, "Alarms/SendAlarmInform", 1);
    // Seen as cluster 9, the alarmed cluster as attribute and the code as value: first by the device state's copies
    // (the thing model's battery and door alarms), then by the rules.
    zcl_AttributeEvent e{zcl_Step::State, zcl_Source::Alarm, s->node, false, {}, s->endpoint, kClusterAlarms, cluster,
                         code, nullptr, 0, false};
    // The event's mac was left zeroed by the initialiser, so it must be filled before the first
    // announcement.
    std::copy(s->mac, s->mac + 8, e.mac);
    zcl_AttributeEvents().announce(e);
    // The same event is reused with only the step changed, which keeps the state step ahead of the
    // rules.
    e.step = zcl_Step::Rules;
    zcl_AttributeEvents().announce(e);
    bus_PublishDataCollect(text, "Alarms/SendAlarmInform");
}

void Device_ZCLAlarmsGetRecordHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    auto s = zcl_FindSender(rx, std::move(node));
    // One byte is enough for a failure, whose event carries "Status" alone.
    if (!s || s->dataLen < 1) return;
    const uint8_t status = s->data[0];
    // A success without the record it announces is dropped rather than reported with made-up fields.
    if (status == 0 && s->dataLen < 8) return;
    JsonPtr obj = EventHead(*s, 9002);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Status", status);
    if (status == 0) {
        // A full record is status, code, two bytes of cluster and four of time, hence the eight
        // bytes demanded above. For example, 00 10 01 00 3C 00 00 00 gives code 16, cluster 1 and
        // time 60.
        cJSON_AddNumberToObject(data, "AlarmCode", s->data[1]);
        cJSON_AddNumberToObject(data, "ClusterId", bytes_Le16(s->data + 2));
        cJSON_AddNumberToObject(data, "TimeStamp", bytes_Le32(s->data + 4));
    }
    bus_PublishText(0, bus_PrintJson(obj.get(), true), "Alarms/GetRecord_Respon", 1);
}

// A body that does not parse is dropped without an event.
void Device_ZCLAlarmsGetAlarmInformHandle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCLAlarmsGetAlarmInformHandle(f->rx, std::move(f->node));
}
void Device_ZCLAlarmsGetRecordHandle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Device_ZCLAlarmsGetRecordHandle(f->rx, std::move(f->node));
}
