/*
 * Cuts the host link's byte stream into frames and turns each text frame into one handler call,
 * while binary frames go to the passthrough or switch a flag. A_commands_init fills sCommands and
 * installs the link hooks, so it has to run before frames arrive; until then a text frame finds no
 * row entry and is only logged. thing_HandleTopic finds the handler, stores the request's id and
 * time stamp in msgid and msgtime, and chooses the locking and the kind of answer. NewReply reads
 * those two values back, which ties a reply to its request. The three interface tables hand the
 * same operations to the registry as plain function pointers.
 */
#include "thing/topics/topic_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "thing/services/device_oid_list.h"
#include "thing/services/door_services.h"
#include "thing/services/driver_services.h"
#include "thing/services/driver_upgrade.h"
#include "thing/services/gateway_time.h"
#include "thing/services/function_sid_list.h"
#include "thing/services/property_read.h"
#include "thing/services/property_up.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_state.h"
#include "thing/services/property_down.h"
#include "thing/link/topic_frame.h"
#include "thing/services/topology_sessions.h"
#include "thing/link/uds_link.h"
#include "thing/link/uplink.h"
#include "thing/services/virtual_groups.h"
#include "thing/services/driver_events.h"
#include "thing/services/scene_events.h"
#include "zcl/zcl_control_queue.h"

// Filled by position, so the order must stay that of the members of device_interface_t. Most
// neighbours share the type TopicHandler, and the compiler accepts two of them swapped; the topics
// would then reach each other's handlers.
const device_interface_t device_interface = {
    QuvixDevice_ThingPropertyDown,
    QuvixDevice_ThingPropertyUpByVEZAdid,
    QuvixDevice_ThingPropertyRead,
    QuvixDevice_ThingPropertyReadReply,
    QuvixDevice_FunctionSidEdit,
    QuvixDevice_ThingPropertyUp,
    QuvixDevice_ThingPropertyUpTimeout,
    QuvixDevice_SessionLogin,
    QuvixDevice_SessionLogout,
    QuvixDevice_FunctionSidListGetReply,
    QuvixDevice_FunctionSidGetReply,
    QuvixDevice_FunctionSidDeleteReply,
    QuvixDevice_BaseGwIdThingTopoAddNotify,
    QuvixDevice_BaseGwIdThingTopoDeleteNotify,
    QuvixDevice_DeviceOidListGetReplyRecvHandle,
    QuvixDevice_DeviceOidDeleteReplyRecvHandle,
    QuvixDevice_DeviceOidDeleteRecvHandle,
    QuvixDevice_DeviceGroupControlListReply,
    QuvixDevice_DeviceGroupControlEdit,
    QuvixDevice_DeviceGroupControlDelete,
    QuvixDevice_DeviceGroupControlDown,
    QuvixDevice_DeviceGroupControlPropertyRead,
    QuvixDevice_UserIpcCustomDeviceRestoreDataRequest,
    QuvixDevice_UserIpcCustomDeviceRestoreProgressUp,
    QuvixDevice_NativeDriverDown,
    QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest,
    QuvixDevice_UserIpcCustomDriverDeviceUpgradeUp,
    QuvixDevice_UserIpcCustomDriverBackupRequest,
    QuvixDevice_UserIpcCustomDriverBackupReport,
    QuvixDevice_UserIpcCustomDriverRestoreRequest,
    QuvixDevice_UserIpcCustomDriverRestoreNotice,
    QuvixDevice_UserIpcCustomDriverRestoreReport,
    QuvixDevice_UserIpcCustomDriverFactoryreset,
    QuvixDevice_ThingServiceDoorRemoteOpenDown,
    QuvixDevice_ThingServiceDoorPwdAddDown,
    QuvixDevice_ThingServiceDoorPwdDelDown,
    QuvixDevice_ThingServiceDoorPwdFreezeDown,
    QuvixDevice_ThingServiceDoorPwdGetDown,
    QuvixDevice_ThingServiceDoorPwdVerifyDown,
    QuvixDevice_UserIpcCustomGatewayTimeGetReply,
};

const other_interface_t other_interface = {QuvixOther_CustomDriverEventDown, QuvixOther_CustomDriverEventUp};

// Filled by position like device_interface; here all six members have the same type, so no swap is
// caught at compile time.
const scene_interface_t scene_interface = {
    QuvixScene_CustomSceneAddReply, QuvixScene_CustomSceneListGetReply, QuvixScene_CustomSceneExecuteReply,
    QuvixScene_CustomSceneGetReply, QuvixScene_CustomSceneStatusUp,     QuvixScene_CustomSceneDelete,
};

namespace {
constexpr char kLogTag[] = "QuvixZBDriver";
constexpr size_t kReadMirrorLimit = 2048;
// HexDump uses these two together: kHexDumpAll is the size from which a dump is shortened,
// kHexDumpBytes what is left of it then.
constexpr size_t kHexDumpBytes = 100;
constexpr size_t kHexDumpAll = 1024;
// Longest id and time stamp kept from a request. Longer texts are cut, and the reply carries the
// cut text.
constexpr size_t kIdMax = 63;
constexpr size_t kTimeStampMax = 31;

// topic_cmd is the whole rest of a topic after the row's key, compared for equality; topic_ack is
// appended to the row's topic_head for the reply.
struct cmdNode {
    std::string topic_cmd;
    std::string topic_ack;  // "NULL" for rows registered without a reply suffix
    TopicHandler callback;
};

// topic_key is searched for anywhere in a received topic, while topic_head serves replies only.
// The text in front of the key in a received topic is therefore not compared with topic_head.
struct command_t {
    const char *topic_key;
    const char *topic_head;
    std::vector<cmdNode> cmdList;
};

// The head texts hold "gw_id" literally: the host does not expect the gateway id in topics.
command_t sCommands[] = {
    {"driver", "/user/ipc/custom/driver", {}},
    {"function", "/user/gw_id/custom/function", {}},
    {"scene", "/user/gw_id/custom/scene", {}},
    {"device", "/user/ipc/custom/device", {}},
    {"property", "/base/gw_id/thing/property", {}},
    {"topo", "/base/gw_id/thing/topo", {}},
    {"native", "/user/gw_id/custom/native", {}},
    {"service", "/base/gw_id/thing/service", {}},
    {"gateway", "/user/ipc/custom/gateway", {}},
};

// Driver topics whose handlers run under the mapping lock and are answered.
constexpr const char *kLockedDriverTopics[] = {"/event/down",    "/event/up",        "/passthrough",
                                               "/device/upgrade/request", "/backup/request", "/restore/request",
                                               "/restore/notice", "/factory_reset"};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Logs a topic that has no handler. The views need not end in a zero byte, hence the explicit
// lengths; the payload is cut to 512 bytes.
void A_commands_monitor(std::string_view topic, std::string_view payload) {
    Myprintf("[(%s)A_commands_monitor]topic:%.*s,payload:%.*s\n", kLogTag, static_cast<int>(topic.size()),
             topic.data(), static_cast<int>(std::min<size_t>(payload.size(), 512)), payload.data());
}

// The reply topic is the row's head plus the entry's topic_ack: "/base/gw_id/thing/property" and
// "/read_reply" give "/base/gw_id/thing/property/read_reply". The suffix is appended unchecked, so
// a handler registered with "NULL" must return null where its result would be answered.
void SendOn(const command_t &row, const cmdNode &node, const std::string &text) {
    // Without a connected link the text is dropped here, not kept for later.
    if (unixClientConnectStatus.load() != 1) return;
    std::string topic = std::string(row.topic_head) + node.topic_ack;
    ZBDriver_UDSWriteTopic(topic.c_str(), text.c_str());
}

// Starts a reply with the id and time stamp of the request in hand. thing_HandleTopic must have
// set both before; cJSON copies the texts, so the temporaries may end with the statement.
cJSON *NewReply() {
    cJSON *reply = cJSON_CreateObject();
    cJSON_AddStringToObject(reply, "id", msgid.get().c_str());
    cJSON_AddStringToObject(reply, "time_stamp", msgtime.get().c_str());
    return reply;
}

// The number goes out as decimal text, so 12 free places become the string "12". It is read at the
// moment of the call: after the handler for string results, before it for property "/down".
std::string FreeQueueText() { return std::to_string(QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum()); }

// The reply object of a handler's result, which it takes over; null when no reply is due.
cJSON *ReplyOf(cJSON *result) {
    if (result == nullptr) return nullptr;
    cJSON *reply = NewReply();
    // A string result is a result code: "200" gives a reply with id, time_stamp, code "200" and
    // bufferZoneSize. Its text is copied into the reply, so the result itself is freed here.
    if (cJSON_IsString(result)) {
        cJSON_AddStringToObject(reply, "code", result->valuestring);
        cJSON_AddStringToObject(reply, "bufferZoneSize", FreeQueueText().c_str());
        cJSON_Delete(result);
    } else if (cJSON_IsArray(result) || cJSON_IsObject(result)) {
        // The reply now owns the result and frees it with itself; deleting it here as well would
        // free it twice.
        cJSON_AddItemToObject(reply, "objects", result);
    } else {
        cJSON_Delete(result);  // true, false, null and numbers carry nothing into the reply
    }
    return reply;
}

// Wraps, prints and sends a handler's result, and frees it in every case. A null result sends
// nothing, while a result such as true still sends a reply with just id and time_stamp.
void Answer(const command_t &row, const cmdNode &node, cJSON *result) {
    JsonPtr reply(ReplyOf(result));
    if (reply) SendOn(row, node, bus_PrintJson(reply.get(), false));
}

// The request is only lent: thing_HandleTopic frees it after the return, so a handler that keeps a
// part of it must copy or detach that part.
void HandleDriverTopic(std::string_view topic, const command_t &row, const cmdNode &node, cJSON *request) {
    if (Contains(topic, "/heartbeat")) {
        // The heartbeat's object is sent as the handler built it, without the fields of NewReply.
        // Null or any other kind of value ends the exchange without an answer.
        JsonPtr reply(node.callback(request));
        if (!cJSON_IsObject(reply.get())) return;
        std::string text = bus_PrintJson(reply.get(), false);
        Myprintf("[(%s)A_commands_handler]%s\n", kLogTag, text.c_str());
        // The handler and the printing are already done; the lock covers the write alone.
        std::lock_guard lock(operate_sid_list_mutex);
        SendOn(row, node, text);
        return;
    }
    if (Contains(topic, "/connect_reply")) {
        std::lock_guard lock(operate_sid_list_mutex);
        // The result is freed unsent; cJSON_Delete accepts null.
        cJSON_Delete(node.callback(request));
        return;
    }
    // The suffix was matched exactly before, so this search only decides how to run the handler. A
    // driver topic that contains none of these parts is not handled at all: a new driver row needs
    // an entry in kLockedDriverTopics too.
    for (const char *part : kLockedDriverTopics) {
        if (!Contains(topic, part)) continue;
        // The inner block ends the lock before Answer, so the reply is built and written without
        // it.
        cJSON *result;
        {
            std::lock_guard lock(operate_sid_list_mutex);
            result = node.callback(request);
        }
        Answer(row, node, result);
        return;
    }
}

void HexDump(std::string_view bytes) {
    if (print_switch.load() != 1) return;
    // A frame of 1023 bytes is shown whole, one of 1024 only by its first 100 bytes. The printed
    // len is the full size in both cases.
    const size_t shown = bytes.size() >= kHexDumpAll ? kHexDumpBytes : bytes.size();
    const std::string line = bytes_Hex(reinterpret_cast<const uint8_t *>(bytes.data()), shown, HexCase::Upper, ' ');
    Myprintf("%s\nlen=%zu\n", line.c_str(), bytes.size());
}

void HandleBinary(const LinkFrame &f) {
    // Any binary frame means the host wants the copies, before its kind is looked at.
    g_UdsOnOffFlag = 1;
    // The flag is already 1 here, so "on" only adds a log line. It falls back to 0 only for a
    // BinaryOff frame with exactly the payload "off"; with another payload it stays 1.
    switch (f.kind) {
    case LinkFrame::Kind::BinaryOn:
        if (f.payload == "on") debuglog_TmpZbGwDebugZbGwDebugLog("ZBDriver_UDSClientRecvCBHandle uds on", "", 0);
        return;
    case LinkFrame::Kind::BinaryOff:
        if (f.payload == "off") {
            g_UdsOnOffFlag = 0;
            debuglog_TmpZbGwDebugZbGwDebugLog("ZBDriver_UDSClientRecvCBHandle uds off", "", 0);
        }
        return;
    default:
        break;
    }
    // A bare "on" or "off" in a frame of another kind is not passed down as data, though it has
    // set the flag.
    if (f.payload == "on" || f.payload == "off") return;
    // A body of exactly kBinaryBodyMax bytes still passes. Longer ones are dropped whole, not cut.
    if (f.payload.size() > kBinaryBodyMax) {
        MYPRINTF("passthrough body of %zu bytes too long, dropped\n", f.payload.size());
        return;
    }
    uds_UdsPassthroughDataDown(static_cast<int>(f.payload.size()), f.payload.data());
}

// The host answered the connect message: it learns the functions and the devices first.
void OnRegistered() {
    QuvixDevice_FunctionSidListTopoListUpload();
    QuvixDevice_DeviceOidListUploadSend();
}

void HandleFrame(const LinkFrame &f) {
    switch (f.kind) {
    case LinkFrame::Kind::Text:
        // The mirror is written before the handling, so it also shows requests that fail to parse
        // or have no handler. It gets the masked payload, not the raw one.
        if (debug_onoff.load() == 1)
            thing_Mirror("DebugRsp", std::string(f.topic) + " ", thing_MaskedJsonText(f.payload), kReadMirrorLimit);
        thing_HandleTopic(f.topic, f.payload);
        return;
    case LinkFrame::Kind::Dropped:
        MYPRINTF("frame dropped: %s\n", f.reason ? f.reason : "malformed");
        return;
    default:
        HexDump(f.payload);
        HandleBinary(f);
        return;
    }
}
}  // namespace

size_t ZBDriver_UDSClientRecvCB(std::string_view data) { return topicframe_Cut(data, HandleFrame); }

void ZBDriver_VEZAdidInit() { A_commands_init(); }

int A_commands_register(const char *topic_key, const char *topic_cmd, const char *topic_ack, TopicHandler callback) {
    // A null argument registers nothing, and the return value is 0 as on success, so the caller
    // cannot tell. This is why rows without a reply pass the text "NULL" and not a null pointer.
    if (!topic_key || !topic_cmd || !topic_ack || !callback) return 0;
    for (command_t &row : sCommands) {
        if (std::strcmp(row.topic_key, topic_key) != 0) continue;
        for (cmdNode &node : row.cmdList) {
            // Only the handler is replaced; the reply suffix of the first registration stays,
            // whatever topic_ack says now. Running A_commands_init twice thus adds no duplicates.
            if (node.topic_cmd == topic_cmd) {
                node.callback = callback;
                return 0;
            }
        }
        // Both texts are copied into the entry. The vector may move its entries when it grows,
        // while thing_HandleTopic holds a pointer to one during the handler's call, so a handler
        // must not register topics.
        row.cmdList.push_back({topic_cmd, topic_ack, callback});
        return 0;
    }
    return 0;  // no row: the logic replies land here, as the host expects no answer to them
}

void A_commands_init() {
    // Gives the link its receive callback, the step to run once the host has answered the connect
    // message, and thing_AddGatewayImages.
    uds_SetLinkHooks({ZBDriver_UDSClientRecvCB, OnRegistered, thing_AddGatewayImages});
    const device_interface_t &d = device_interface;
    A_commands_register("driver", "/connect_reply", "NULL", uds_interface.connect_ack);
    A_commands_register("driver", "/heartbeat", "/heartbeat_reply", uds_interface.heartbeat);
    A_commands_register("driver", "/event/down", "/event/down_reply", other_interface.QuvixOther_CustomDriverEventDown);
    A_commands_register("driver", "/event/up", "/event/up_reply", other_interface.QuvixOther_CustomDriverEventUp);
    A_commands_register("driver", "/passthrough", "/passthrough_reply", uds_interface.uds_UserIpcCustomDriverPassthrough);
    A_commands_register("driver", "/device/upgrade/request", "/device/upgrade/request_reply",
                        d.QuvixDevice_UserIpcCustomDriverDeviceUpgradeRequest);
    A_commands_register("driver", "/backup/request", "/backup/request_reply", d.QuvixDevice_UserIpcCustomDriverBackupRequest);
    A_commands_register("driver", "/restore/request", "/restore/request_reply",
                        d.QuvixDevice_UserIpcCustomDriverRestoreNotice);
    A_commands_register("driver", "/factory_reset", "/factory_reset_reply", d.QuvixDevice_UserIpcCustomDriverFactoryreset);
    A_commands_register("function", "/list/get_reply", "NULL", d.QuvixDevice_FunctionSidListGetReply);
    A_commands_register("function", "/attribute/delete", "/attribute/delete_reply", d.QuvixDevice_BaseGwIdThingTopoDeleteNotify);
    A_commands_register("function", "/attribute/get_reply", "NULL", d.QuvixDevice_FunctionSidGetReply);
    // This suffix and the two "/attribute" ones below share a handler. It receives the request
    // alone, not the suffix that led to it.
    A_commands_register("function", "/edit", "/edit_reply", d.QuvixDevice_FunctionSidEdit);
    A_commands_register("function", "/attribute/edit", "/attribute/edit_reply", d.QuvixDevice_FunctionSidEdit);
    A_commands_register("function", "/attribute/add", "/attribute/add_reply", d.QuvixDevice_FunctionSidEdit);
    A_commands_register("function", "/attribute/delete_reply", "NULL", d.QuvixDevice_FunctionSidDeleteReply);
    const scene_interface_t &s = scene_interface;
    A_commands_register("scene", "/add_reply", "NULL", s.QuvixScene_CustomSceneAddReply);
    A_commands_register("scene", "/list/get_reply", "NULL", s.QuvixScene_CustomSceneListGetReply);
    A_commands_register("scene", "/execute_reply", "NULL", s.QuvixScene_CustomSceneExecuteReply);
    A_commands_register("scene", "/get_reply", "NULL", s.QuvixScene_CustomSceneGetReply);
    A_commands_register("scene", "/status/up", "NULL", s.QuvixScene_CustomSceneStatusUp);
    A_commands_register("scene", "/delete", "/delete_reply", s.QuvixScene_CustomSceneDelete);
    A_commands_register("device", "/list/get_reply", "NULL", d.QuvixDevice_DeviceOidListGetReplyRecvHandle);
    A_commands_register("device", "/delete_reply", "NULL", d.QuvixDevice_DeviceOidDeleteReplyRecvHandle);
    A_commands_register("device", "/restore/data/request", "/restore/data/request_reply",
                        d.QuvixDevice_UserIpcCustomDeviceRestoreDataRequest);
    A_commands_register("device", "/group/control/list_reply", "NULL", d.QuvixDevice_DeviceGroupControlListReply);
    A_commands_register("device", "/group/control/edit", "/group/control/edit_reply", d.QuvixDevice_DeviceGroupControlEdit);
    A_commands_register("device", "/group/control/delete", "/group/control/delete_reply",
                        d.QuvixDevice_DeviceGroupControlDelete);
    A_commands_register("device", "/group/control/down", "/group/control/down_reply", d.QuvixDevice_DeviceGroupControlDown);
    A_commands_register("device", "/group/control/property/read", "/group/control/property/read_reply",
                        d.QuvixDevice_DeviceGroupControlPropertyRead);
    // The "/down_reply" topic carries the acknowledgement that thing_HandleTopic sends before this
    // handler runs.
    A_commands_register("property", "/down", "/down_reply", d.QuvixDevice_ThingPropertyDown);
    A_commands_register("property", "/up", "NULL", d.QuvixDevice_ThingPropertyUpByVEZAdid);
    A_commands_register("property", "/read", "/read_reply", d.QuvixDevice_ThingPropertyRead);
    A_commands_register("property", "/read_reply", "NULL", d.QuvixDevice_ThingPropertyReadReply);
    A_commands_register("topo", "/add/notify", "/add/notify_reply", d.QuvixDevice_BaseGwIdThingTopoAddNotify);
    A_commands_register("topo", "/delete/notify", "/delete/notify_reply", d.QuvixDevice_BaseGwIdThingTopoDeleteNotify);
    A_commands_register("native", "/zigbee/down", "/zigbee/down_reply", d.QuvixDevice_NativeDriverDown);
    A_commands_register("service", "/doorRemoteOpen/down", "/doorRemoteOpen/down_reply",
                        d.QuvixDevice_ThingServiceDoorRemoteOpenDown);
    A_commands_register("service", "/doorPwdAdd/down", "/doorPwdAdd/down_reply", d.QuvixDevice_ThingServiceDoorPwdAddDown);
    A_commands_register("service", "/doorPwdDel/down", "/doorPwdDel/down_reply", d.QuvixDevice_ThingServiceDoorPwdDelDown);
    A_commands_register("service", "/doorPwdFreeze/down", "/doorPwdFreeze/down_reply",
                        d.QuvixDevice_ThingServiceDoorPwdFreezeDown);
    A_commands_register("service", "/doorPwdGet/down", "/doorPwdGet/down_reply", d.QuvixDevice_ThingServiceDoorPwdGetDown);
    A_commands_register("service", "/doorPwdVerify/down", "/doorPwdVerify/down_reply",
                        d.QuvixDevice_ThingServiceDoorPwdVerifyDown);
    A_commands_register("gateway", "/time/get_reply", "NULL", d.QuvixDevice_UserIpcCustomGatewayTimeGetReply);
}

void thing_HandleTopic(std::string_view topic, std::string_view payload) {
    const command_t *row = nullptr;
    size_t at = 0;
    // The first key found wins, so the order of sCommands matters.
    // "/user/ipc/custom/device/group/control/property/read" contains both "device" and "property";
    // as the device row comes first, the suffix is "/group/control/property/read". With the
    // property row first it would be "/read" and reach the handler for single devices' reads.
    for (const command_t &r : sCommands) {
        at = topic.find(r.topic_key);
        if (at != std::string_view::npos) {
            row = &r;
            break;
        }
    }
    const cmdNode *node = nullptr;
    if (row) {
        // In "/base/gw_id/thing/property/down" the key starts at 18 and is 8 long, so the suffix
        // from 26 on is "/down". The comparison is for equality, which keeps "/read" apart from
        // "/read_reply".
        std::string_view suffix = topic.substr(at + std::strlen(row->topic_key));
        for (const cmdNode &n : row->cmdList)
            if (suffix == n.topic_cmd) {
                node = &n;
                break;
            }
    }
    if (node == nullptr) {
        A_commands_monitor(topic, payload);
        return;
    }
    // The payload is a view without a promised end, hence the parse by length. Empty or malformed
    // JSON is dropped without an answer.
    JsonPtr request(cJSON_ParseWithLength(payload.data(), payload.size()));
    if (!request) return;
    // Both values must be stored before any handler or NewReply runs. A missing or non-string
    // field leaves the former value in place.
    if (const cJSON *id = cJSON_GetObjectItem(request.get(), "id"); cJSON_IsString(id))
        msgid.set(std::string_view(id->valuestring).substr(0, kIdMax));
    if (const cJSON *ts = cJSON_GetObjectItem(request.get(), "time_stamp"); cJSON_IsString(ts))
        msgtime.set(std::string_view(ts->valuestring).substr(0, kTimeStampMax));

    // The driver row is the first in sCommands, so a topic containing "driver" has always been
    // matched to that row.
    if (Contains(topic, "driver")) {
        HandleDriverTopic(topic, *row, *node, request.get());
        return;
    }
    if (Contains(topic, "property") && Contains(topic, "/down")) {
        // The host learns the free queue size before the queue work starts; the handler's result is not sent.
        JsonPtr ack(NewReply());
        cJSON_AddStringToObject(ack.get(), "code", "200");
        cJSON_AddStringToObject(ack.get(), "bufferZoneSize", FreeQueueText().c_str());
        SendOn(*row, *node, bus_PrintJson(ack.get(), false));
        // Runs without operate_sid_list_mutex, so any locking is up to the handler. Its result is
        // freed here.
        cJSON_Delete(node->callback(request.get()));
        return;
    }
    cJSON *result;
    {
        // Held for the handler only; Answer runs after the release, so a slow write to the host
        // does not keep other threads from the lists.
        std::lock_guard lock(operate_sid_list_mutex);
        result = node->callback(request.get());
    }
    Answer(*row, *node, result);
}

void A_commands_handler(const char *topic, const char *payload) {
    // Building a string_view from a null pointer is undefined, so both are checked before the call
    // below converts them.
    if (topic == nullptr || payload == nullptr) {
        Myprintf("[%s]-->no topic or payload,error\n", "A_commands_handler");
        return;
    }
    thing_HandleTopic(topic, payload);
}

void A_commands_ClearForTest() {
    // The rows with their keys and heads stay; only their entries go, and A_commands_init can fill
    // them again.
    for (command_t &row : sCommands) row.cmdList.clear();
}
