/*
 * Stores, lists and carries out binds that turn a switch endpoint's cluster commands into
 * thing-model property writes. A set request is checked against the product tables, built into a
 * fresh record, then exchanged in the list and the store under the list lock. A received frame
 * finds its record by MAC, endpoint and cluster, and the record's sids are paired by index with
 * the key and value entries the tables give for that command. Results and listings leave through
 * the fan-out.
 */
#include "binding/special_bind.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "binding/bind_common.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/special_bind_table.h"
#include "thing/model/table_rules.h"
#include "thing/services/bind_senders.h"
#include "thing/model/thing_state.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr char kLogTag[] = "ZSpecialBind";
constexpr uint16_t kClusterOnOff = 0x0006, kClusterLevel = 0x0008, kClusterCovering = 0x0102;
// Passed where the table look-up takes an attribute, because frames are matched by cluster,
// command and control type.
constexpr uint16_t kAnyAttribute = 0x00FF;

// Result is 0 when the bind was stored, 1 when no device was found, and 2 when the control type
// and cluster are missing or do not match. The message is not marked for all, so the cloud sees it
// only as the requester.
void SetReply(int client, int result) {
    bus_PublishText(client, "{\"Data_ID\":188,\"Data\":{\"Result\":\"" + std::to_string(result) + "\"}}",
                    "SpecialBind/SpecialBind_Set", 0);
}

template <size_t N>
void CopyText(char (&dst)[N], const char *src, size_t max) {
    // The precision stops reading src after the smaller of max and N - 1 characters, so long text
    // is cut and a terminator still fits. With N 64 and max 32, at most 32 characters are copied.
    std::snprintf(dst, N, "%.*s", static_cast<int>(std::min(max, N - 1)), src);
}
}  // namespace

void SpecialBind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<std::string> mac = bus_Text(Data, "DeviceAddr");
    if (!mac) return;
    std::optional<BindDevice> sw = bind_FindByMacText(mac->c_str(), false);
    // The caller's address is a fallback, tried when the DeviceAddr inside Data matches no device.
    if (!sw && Macaddr != nullptr) sw = bind_FindByMacText(Macaddr, false);
    if (!sw) {
        SetReply(clientFd, 1);
        return;
    }
    std::optional<std::string> controlType = bus_Text(Data, "controlType");
    std::optional<int> cluster = bus_Number(Data, "cluster");
    // Without both a special bind names nothing to look up: not stored, as a mismatch is not.
    if (!controlType || !cluster ||
        ConfigTable_MatchControlTypeBycontrolTypeAndCluster(controlType->c_str(),
                                                            static_cast<unsigned short>(*cluster)) != 0) {
        SetReply(clientFd, 2);
        return;
    }
    // The record is filled before the lock is taken, so a reader walking the list cannot meet a
    // half-written one.
    auto record = std::make_shared<SpecialBindRecord_t>();
    std::memcpy(record->MacAddr, sw->rec.MacAddr, 8);
    CopyText(record->ControlType, controlType->c_str(), kSpecialBindControlTypeMax);
    record->ClusterId = static_cast<uint16_t>(*cluster);
    // This endpoint comes from Data and may differ from the Endpoint parameter, which is why the
    // list is cleared for both below.
    record->Epoint = static_cast<uint8_t>(bus_Number(Data, "Epoint").value_or(0));
    CopyText(record->BindName, bus_Text(Data, "BindName").value_or("").c_str(), kSpecialBindNameMax);
    const cJSON *sids = cJSON_GetObjectItem(Data, "SidList");
    if (cJSON_IsArray(sids)) {
        // The count is capped before the copy loop, so with a limit of ten, twelve entries keep
        // the first ten.
        record->MemberNum = static_cast<uint8_t>(std::min(cJSON_GetArraySize(sids), kSpecialBindSidsMax));
        for (int i = 0; i < record->MemberNum; ++i) {
            const cJSON *sid = cJSON_GetObjectItem(cJSON_GetArrayItem(sids, i), "sid");
            // An entry without a text sid still uses up its index; closing the gap would shift
            // later sids onto the wrong control entries.
            if (cJSON_IsString(sid)) CopyText(record->BindQuvixFunctionSPKSid[i], sid->valuestring, kSpecialBindSidMax);
        }
    }
    {
        // One hold covers removal, insertion and the store rewrite, so readers under this lock see
        // the state before or after, and two set requests cannot mix their steps.
        std::lock_guard<std::mutex> lock(specialBindList_Lock());
        SpecialBindListDelRecordByMacCharEpointLocked(mac->c_str(), Endpoint);
        // One record per endpoint: an older one of the stored endpoint goes as well.
        if (record->Epoint != Endpoint) SpecialBindListDelRecordByMacCharEpointLocked(mac->c_str(), record->Epoint);
        SpecialBindListAddBindLocked(record);
        // The new line is in before the old ones go: a crash in between keeps a bind, never none.
        SpecialBindDbRewriteBind(record.get(), &Endpoint);
    }
    SetReply(clientFd, 0);
}

// The requester is ignored: the listing goes out with client 0 and marked for all, one message per
// record.
void SpecialBind_GetBind(int) {
    std::vector<SpecialBindNode> records;
    {
        // The nodes are collected first so that building and publishing the JSON happens without
        // holding the list lock.
        std::lock_guard<std::mutex> lock(specialBindList_Lock());
        for (SpecialBindNode s = g_p_SpecialBindListHead; s; s = s->next) records.push_back(s);
    }
    // TotalNum appears only in this empty answer; otherwise the records are sent without a count.
    if (records.empty()) {
        bus_PublishText(0, "{\"Data_ID\":189,\"Data\":{\"TotalNum\":0}}", "SpecialBind/SpecialBind_Get_Respon", 1);
        return;
    }
    for (const SpecialBindNode &r : records) {
        JsonPtr obj(cJSON_CreateObject());
        cJSON_AddNumberToObject(obj.get(), "Data_ID", 189);
        cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
        cJSON_AddStringToObject(data, "mac", bus_MacText(r->MacAddr).c_str());
        cJSON_AddNumberToObject(data, "cluster", r->ClusterId);
        cJSON_AddNumberToObject(data, "ep", r->Epoint);
        cJSON_AddStringToObject(data, "bindName", r->BindName);
        cJSON_AddStringToObject(data, "controlType", r->ControlType);
        cJSON *list = cJSON_AddArrayToObject(data, "sid_array");
        for (int i = 0; i < r->MemberNum && i < kSpecialBindSidsMax; ++i) {
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "sid", r->BindQuvixFunctionSPKSid[i]);
            cJSON_AddItemToArray(list, item);
        }
        bind_Publish(0, obj.get(), "SpecialBind/SpecialBind_Get_Respon", 1);
    }
}

void SpecialBind_ZCLR7ServerCommandBindHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    std::optional<BindDevice> sender = bind_SenderOf(rx, std::move(node));
    if (!sender) return;
    const uint16_t cluster = rx.cluster;
    const uint8_t command = rx.command;
    SpecialBindNode record = SpecialBindListGetRecordByMacEpointCluster(sender->rec.MacAddr, sender->rec.endpoint,
                                                                        cluster);
    if (!record) return;
    // Level command 0x06 reads the first sid's property instead of writing one; the next test then
    // ends level frames before the control tables are consulted.
    if (cluster == kClusterLevel && command == 0x06 && record->MemberNum > 0)
        ZBDriver_BindThingPropertyRead(record->BindQuvixFunctionSPKSid[0]);
    if (cluster != kClusterOnOff && cluster != kClusterCovering) return;
    // The tables may be loaded again meanwhile: the control array is used under their lock.
    std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
    const cJSON *control =
        ConfigTable_GetClientCommandArrayByClusterCommandControlType(cluster, kAnyAttribute, command, record->ControlType);
    if (control == nullptr) {
        MYPRINTF("control command of cluster %u command %u does not exist in %s\n", cluster, command,
                 record->ControlType);
        return;
    }
    // Sid i takes control entry i. With two sids and one entry, the first sid gets that key and
    // value; for the second, cJSON returns null, the type checks fail and it is skipped.
    for (int i = 0; i < record->MemberNum && i < kSpecialBindSidsMax; ++i) {
        const cJSON *item = cJSON_GetArrayItem(control, i);
        const cJSON *key = cJSON_GetObjectItem(item, "key");
        const cJSON *value = cJSON_GetObjectItem(item, "value");
        if (!cJSON_IsObject(item) || !cJSON_IsString(key) || !cJSON_IsString(value)) continue;
        ZBDriver_BindThingPropertyDown(record->BindQuvixFunctionSPKSid[i], key->valuestring, value->valuestring);
    }
}

void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *rpcBuff) {
    // A body that yields no frame is dropped here; otherwise the node is moved on, as f is not
    // used again.
    if (auto f = zcl_RawFrameOf(rpcBuff)) SpecialBind_ZCLR7ServerCommandBindHandle(f->rx, std::move(f->node));
}
