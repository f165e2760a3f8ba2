/*
 * Answers the host's notices about adding and deleting sub-devices, reports their log-in and
 * log-out, and takes in the times that racks send as raw bytes. A session change updates the
 * mapping table first and then sends one message per matching sid. A rack report is split into
 * records, each stored in l_xelb and then passed up as a property of the sid found for it. The
 * table work runs under operate_sid_list_mutex, which has to be recursive because the report
 * handler holds it while calling the function that stores a record. The notice handlers return a
 * new cJSON string, "200" or "100", that the caller must free.
 */
#include "thing/services/topology_sessions.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/legacy_senders.h"
#include "devices/permit_join.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "thing/model/mapping_table.h"
#include "thing/services/property_up.h"
#include "thing/services/rack_commands.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"
#include "thing/link/uds_link.h"

namespace {
constexpr char kLogTag[] = "Quvix_Device";
constexpr char kTopicLogin[] = "/base/gw_id/son/session/login";
constexpr char kTopicLogout[] = "/base/gw_id/son/session/logout";
constexpr unsigned char kDefaultJoinTime = 180;
constexpr size_t kReportMax = 128;
constexpr uint16_t kSetTimeReport = 0x2002;

void Session(const char *mac, int online, bool login) {
    if (mac == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const char *topic = login ? kTopicLogin : kTopicLogout;
    cJSON *node = nullptr;
    cJSON_ArrayForEach(node, mapping_Objects()) {
        cJSON *info = cJSON_GetObjectItem(node, "sid_info");
        // One mac can stand in several nodes with different sids, so the loop does not stop at a
        // match. Nodes without an "online" text are left untouched.
        if (!mapping_TextIs(cJSON_GetObjectItem(node, "zb_info"), "mac", mac) || !mapping_Text(info, "online")) continue;
        // Done before anything is sent, so the table keeps the new state even if the uplink fails.
        // The old string is freed here; pointers to it must not be used afterwards.
        cJSON_ReplaceItemInObject(info, "online", cJSON_CreateString(thing_OnlineText(online)));
        const char *spk = mapping_Text(info, "spk");
        if (spk == nullptr) continue;
        if (std::strcmp(spk, "electrical.racks") == 0)
            for (const char *type : {"0000", "0100", "0200"}) QuvixDevice_XelbSetTimePassThoughDataByMac(mac, type);
        const cJSON *status = cJSON_GetObjectItem(info, "status");
        // A log-in message has to carry the status list, so without one nothing is sent; a log-out
        // goes out regardless.
        if (login && !cJSON_IsArray(status)) continue;
        JsonPtr msg(thing_NewEnvelope());
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "sid", mapping_Text(info, "sid") ? mapping_Text(info, "sid") : "");
        cJSON_AddStringToObject(o, "spk", spk);
        // A deep copy, because msg frees everything attached to it; attaching the table's own list
        // would destroy it along with the message.
        if (login) cJSON_AddItemToObject(o, "status", cJSON_Duplicate(status, 1));
        cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), o);
        if (thing_SendUplink(topic, msg.get()) != 0) continue;
        const std::string line = std::string(topic) + ":" + bus_PrintJson(msg.get(), false);
        debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), "", 0);
        bus_Debug(line, DebugGate::WhenOn, 0);
    }
}

void Announce(const cJSON *request, const char *topic) { bus_PublishText(0, bus_PrintJson(request, true), topic, 1); }
}  // namespace

cJSON *QuvixDevice_BaseGwIdThingTopoAddNotify(cJSON *request) {
    const cJSON *objects = cJSON_GetObjectItem(request, "objects");
    if (!cJSON_IsObject(request) || !cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Announce(request, "QuvixDevice_BaseGwIdThingTopoAddNotify");
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        if (!cJSON_IsObject(o)) continue;
        const char *time = mapping_Text(o, "time");
        // "60" gives 60, while a missing or non-text "time" gives 180.
        const auto seconds = time ? static_cast<unsigned char>(std::strtol(time, nullptr, 10)) : kDefaultJoinTime;
        Device_PermitDeviceJoin_SPSend(seconds);
        // Permission to join is sent twice, this many milliseconds apart. A false result skips the
        // second send and the remaining objects, yet the answer is still "200". No mutex is held
        // during the wait.
        if (!runtime_WaitFor(std::chrono::milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()))) break;
        Device_PermitDeviceJoin_SPSend(seconds);
    }
    return cJSON_CreateString("200");
}

cJSON *QuvixDevice_BaseGwIdThingTopoDeleteNotify(cJSON *request) {
    // Taken before the table is fetched and kept to the end, since the node and mac pointers below
    // point into the shared mapping.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *objects = cJSON_GetObjectItem(request, "objects");
    cJSON *table = mapping_Objects();
    if (!cJSON_IsObject(request) || table == nullptr || !cJSON_IsArray(objects)) return cJSON_CreateString("100");
    Announce(request, "QuvixDevice_BaseGwIdThingTopoDeleteNotify");
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *sid = mapping_Text(o, "sid");
        if (sid == nullptr) continue;
        const cJSON *node = nullptr;
        cJSON_ArrayForEach(node, table) {
            const char *mac = mapping_Text(cJSON_GetObjectItem(node, "zb_info"), "mac");
            if (mac == nullptr || !mapping_TextIs(cJSON_GetObjectItem(node, "sid_info"), "sid", sid)) continue;
            // Shown, not run: the host's notice removes nothing from the gateway.
            JsonPtr command(cJSON_CreateObject());
            cJSON_AddNumberToObject(command.get(), "Cluster_ID", 0);
            cJSON_AddNumberToObject(command.get(), "Command", 0);
            cJSON *data = cJSON_AddObjectToObject(command.get(), "Data");
            cJSON_AddNumberToObject(data, "CompelClear", 0);
            cJSON *device = cJSON_CreateObject();
            cJSON_AddStringToObject(device, "DeviceAddr", mac);
            cJSON_AddItemToArray(cJSON_AddArrayToObject(data, "DeviceAddrList"), device);
            bus_Debug("QuvixDevice_BaseGwIdThingTopoDeleteNotify:" + bus_PrintJson(command.get(), false),
                      DebugGate::Always, 0);
        }
    }
    return cJSON_CreateString("200");
}

void QuvixDevice_SessionLogin(const char *mac, int online) { Session(mac, online, true); }

void QuvixDevice_SessionLogout(const char *mac) { Session(mac, 0, false); }

int QuvixDevice_PassThroughDataHandle(const unsigned char *mac, unsigned char ep, const unsigned char *data,
                                      unsigned char data_len) {
    (void)ep;  // the racks report every set time for endpoint 1
    if (mac == nullptr || data == nullptr) return -1;
    unsigned char report[kReportMax] = {};
    // Longer input is cut to 128 bytes; if its records then reach past the cut, the length check
    // below rejects the whole report.
    const size_t n = data_len < kReportMax ? data_len : kReportMax;
    std::memcpy(report, data, n);
    // Every record must lie inside what was received.
    if (n < 5 || report[0] <= 5 || (report[1] | report[2] << 8) != kSetTimeReport) return -1;
    // Byte 4 is the size of the records, which start at byte 5 and take three bytes each:
    // attribute, value high byte, value low byte. Length 9 needs at least 14 bytes and gives
    // records at 5, 8 and 11; the record 01 00 1E sets attribute 1 to 30.
    const size_t length = report[4];
    if (length <= 1 || length % 3 != 0 || 5 + length > n) return -1;
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    for (size_t at = 5; at < 5 + length; at += 3) {
        const auto value = static_cast<unsigned short>(report[at + 1] << 8 | report[at + 2]);
        // A record that fails is logged and the following ones are still handled, so the report as
        // a whole returns 0.
        if (QuvixDevice_PassThroughUpdateLXelbAttr(mac, 1, report[at], value) != 0)
            Myprintf("[(%s)QuvixDevice_PassThroughDataHandle]record %u=%u not stored\n", kLogTag, report[at], value);
    }
    return 0;
}

// Finds the record by mac and endpoint, or claims a free one, then passes the value up. A result
// of -1 does not mean nothing was stored: when no sid is found, the value already sits in l_xelb.
int QuvixDevice_PassThroughUpdateLXelbAttr(const unsigned char *mac, unsigned char ep, unsigned char attr,
                                           unsigned short value) {
    if (mac == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    auto store = [&](l_xelb_t &r) {
        switch (attr) {
        case 0: r.wind_dry_time = value; return true;
        case 1: r.hot_dry_time = value; return true;
        case 2: r.disinfect_time = value; return true;
        default: return false;
        }
    };
    l_xelb_t *record = nullptr;
    for (l_xelb_t &r : l_xelb)
        if (r.ep == ep && std::memcmp(r.mac, mac, sizeof r.mac) == 0) record = &r;
    if (record != nullptr) {
        if (!store(*record)) return -1;
    } else {
        // An all-zero mac marks a free slot, so copying the mac in below is what claims it.
        static const unsigned char kFree[8] = {};
        for (l_xelb_t &r : l_xelb)
            if (std::memcmp(r.mac, kFree, sizeof kFree) == 0) {
                record = &r;
                break;
            }
        if (record == nullptr) {
            Myprintf("[(%s)QuvixDevice_PassThroughUpdateLXelbAttr]rack table full\n", kLogTag);
            return -1;
        }
        std::memcpy(record->mac, mac, sizeof record->mac);
        record->ep = ep;
        store(*record);
    }
    // Sixteen hex digits for the eight address bytes, plus the terminator.
    char macText[17];
    devList_MacText(mac, macText);
    char sid[48] = {};
    // Also fills in sid, which the status update below needs; that is why the match has to come
    // first.
    if (QuvixDevice_ThingPropertyUpByZCLReportMatchMacEpCSCid(sid, macText, ep, 1, 0x0006, attr, value) != 0) {
        Myprintf("[(%s)QuvixDevice_PassThroughUpdateLXelbAttr]no sid:mac=%s,ep=%d,attr=%d,value=%d\n", kLogTag, macText,
                 ep, attr, value);
        return -1;
    }
    QuvixDevice_ThingPropertyUpByZCLReportUpdateFunctionSidAttrStatus(sid, macText, ep, 0x0006, attr, value, nullptr);
    QuvixDevice_FunctionAttributeAdd(macText, ep);
    return 0;
}
