/*
 * Carries client commands to button panels and turns the panels' messages into record changes,
 * actions and published replies. A command finds the panel, answers the client at once and sends a
 * passthrough message with a data id; the panel's result comes back later through
 * ResolutionPassData and is matched by that id and the panel's MAC. What waits for a result is
 * held in two pending lists, or as a member state inside the bind record, and must be in place
 * before the message is sent. Bind records are shared between threads under qzkBindList_Lock, and
 * changes to them start on the master gateway, apart from notices and results about another
 * gateway's panel.
 */
#include "binding/button_panel.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "automation/logic_trigger.h"
#include "automation/scene_run.h"
#include "binding/bind_common.h"
#include "binding/passthrough.h"
#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/route.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/button_bind_table.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "zcl/attr_cache.h"

namespace {
constexpr char kLogTag[] = "qzkbutton";
// Values of a member's BindStatus: kPending while the panel has not confirmed the bind, kRemoving
// while it has not confirmed the removal. 0 is a confirmed member.
constexpr uint8_t kPending = 1, kRemoving = 2;
// Counted in bytes, without the terminating null; a longer name is cut to this length before it is
// answered or stored.
constexpr int kNameMax = 32;

// A set-function request waiting for the panel's result.
struct qzkBindAttributeConfigTemp {
    // The id sent in the message. It is one byte wide and shared by all panels, so an answer is
    // matched on it together with MacAddr.
    uint8_t DataId = 0;
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint8_t ButtonPoint = 0;
    uint16_t ButtonMode = 0;
    uint8_t ButtonType = 0;
    char BindName[kNameMax + 1] = {};
    qzkBindAttributeRecord_t ButtonAttribute;
};
// A delete-function request waiting for the panel's result.
struct qzkButtonRecordTemp {
    uint8_t DataId = 0;
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint8_t ButtonPoint = 0;
    // No button type is kept, because a function is deleted by key and mode alone.
    uint16_t ButtonMode = 0;
};

// Each pending list has its own lock, held just for the push or the search and released before
// sending or touching bind records. Keep it that way, so that no order between these locks and
// qzkBindList_Lock is needed.
std::mutex sAttributeTempLock;
std::list<qzkBindAttributeConfigTemp> p_BindAttibuteTempHead;  // guarded by sAttributeTempLock, newest first
std::mutex sDelTempLock;
std::list<qzkButtonRecordTemp> p_DelBindButtonRecordTempHead;  // guarded by sDelTempLock, newest first

bool IsMaster() { return g_IfMasterGw.load() == 1; }

// A JSON string literal of the text (escaped), for the replies whose layout is fixed text.
std::string Quoted(const std::string &text) {
    // cJSON prints a string item with its surrounding quotes, so the format strings that take this
    // result use a bare %s.
    JsonPtr s(cJSON_CreateString(text.c_str()));
    return bus_PrintJson(s.get(), false);
}

// To a panel where it lives: this gateway's coordinator, or (routed by its record) the link of the panel's
// gateway, which drops the frame when that gateway has no link.
void SendTo(const BindDevice &panel, uint8_t endpoint, std::vector<uint8_t> msg) {
    // A copy, since panel is const and the send takes a pointer it could write through.
    epInfo_t route = panel.rec;
    MsSendPassthroughData(0, 0, route.nwkAddr, endpoint, 2, msg.data(), static_cast<unsigned short>(msg.size()),
                          panel.otherGateway ? &route : nullptr);
}

// The bytes that open a message body about a key. Key 3, type 1, mode 0x0102 gives 03 01 02 01;
// without the type it gives 03 02 01.
std::vector<uint8_t> KeyHead(uint8_t key, uint8_t type, uint16_t mode, bool withType) {
    std::vector<uint8_t> b{key};
    if (withType) b.push_back(type);
    bytes_PutLe16(b, mode);
    return b;
}

// The button bind record of the key, under the list lock while it is used.
QzkBindNode Record(const uint8_t mac[8], uint8_t key, uint16_t mode, uint8_t type) {
    // The zero stands in the endpoint's place, so callers find a key without knowing the endpoint.
    // Null means no such record. The node is shared and stays alive if it leaves the list, but its
    // changing fields still need the list lock.
    return qzkBindListGetRecord(mac, 0, key, mode, type);
}

// Writes the record in place of the one stored for the same key, both steps under one lock. It
// takes qzkBindList_Lock itself and std::mutex is not recursive, so a caller must have released
// that lock first.
void Store(const qzkBindRecord_t &r) {
    std::lock_guard<std::mutex> lock(qzkBindList_Lock());
    qzkBindRemoveDevice(r.MacAddr, r.Epoint, r.ButtonPoint, r.ButtonMode, r.ButtonType);
    qzkBindDbAddBind(&r);
}

// An unknown scene and a scene without a name both give an empty text; exists tells them apart.
// The name is copied while the list is held, and its length is bounded in case no null is found in
// the first 63 bytes.
std::string SceneName(uint16_t id, bool *exists = nullptr) {
    SceneNode s = sceneListGetRecordByGSId(id);
    if (exists) *exists = static_cast<bool>(s);
    if (!s) return "";
    ListWalkHold hold(sceneList_Guard());
    return std::string(s->Name, strnlen(s->Name, 63));
}

struct KeyFields {
    int key, mode, type;
};
// A missing number gives an empty result, and the commands then end without a reply. With withType
// false the type may be absent and is then 0. The values are still plain ints here; callers narrow
// them to the width of the record.
std::optional<KeyFields> Keys(const cJSON *data, bool withType = true) {
    std::optional<int> key = bus_Number(data, "ButtonEpoint"), mode = bus_Number(data, "ButtonMode");
    std::optional<int> type = bus_Number(data, "ButtonType");
    if (!key || !mode || (withType && !type)) return std::nullopt;
    return KeyFields{*key, *mode, type.value_or(0)};
}

// With macText the reply repeats the address as the client wrote it; with null it keeps the one
// made from the panel's record. The caller owns the object.
cJSON *Reply(const BindDevice &panel, const char *macText, uint8_t endpoint, int dataId) {
    cJSON *obj = bind_DeviceHead(panel.deviceId(), panel.rec.MacAddr, endpoint, dataId);
    if (macText) cJSON_ReplaceItemInObject(obj, "DeviceAddr", cJSON_CreateString(macText));
    return obj;
}

void AddKeys(cJSON *data, const KeyFields &k, bool withType = true) {
    cJSON_AddNumberToObject(data, "ButtonEpoint", k.key);
    cJSON_AddNumberToObject(data, "ButtonMode", k.mode);
    if (withType) cJSON_AddNumberToObject(data, "ButtonType", k.type);
}

cJSON *ParameterArray(const qzkBindAttributeRecord_t &a) {
    cJSON *list = cJSON_CreateArray();
    // The count is checked against the array size as well, so a stored count that is too large
    // cannot lead the loop past the array.
    for (int i = 0; i < a.ParameterNum && i < kQzkBindParametersMax; ++i) {
        cJSON *p = cJSON_CreateObject();
        cJSON_AddNumberToObject(p, "Length", a.Parameter[i].Length);
        cJSON_AddNumberToObject(p, "Value", a.Parameter[i].Value);
        cJSON_AddItemToArray(list, p);
    }
    return list;
}

// The key's stored command to a device the gateway drives for the panel.
void MsSendControlCmd(const qzkBindRecord_t &r, const BindListMembersRecord_t &m) {
    // Reads nothing from r but ButtonAttribute, and KeyEvent relies on this by passing a record
    // with just that field filled. A member whose device is no longer known is passed over.
    std::optional<BindDevice> target = bind_FindByMacEp(m.BindMacAddr, m.BindEpoint);
    if (!target) return;
    coord_SentFrameFields f;
    // The address is stored low byte first: bytes 34 12 make 0x1234.
    f.address = static_cast<uint16_t>(target->rec.nwkAddr[0] | target->rec.nwkAddr[1] << 8);
    f.endpoint = m.BindEpoint;
    f.cluster = r.ButtonAttribute.ClusterId;
    f.command = r.ButtonAttribute.CmdId;
    std::vector<uint8_t> params = panel_Parameters(r.ButtonAttribute);
    auto frame = coord_BuildFrame(f, params.data(), params.size());
    if (!frame) return;
    // The serial port, or the link of the device's gateway.
    epInfo_t route = target->rec;
    mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), target->otherGateway ? &route : nullptr);
}

// ---- answer path ---------------------------------------------------------------------------------------------

void KeyInfo(const BindDevice &panel, const uint8_t *d) {
    // Reads up to d[10], so the caller must have checked for at least 11 bytes. The mode is in
    // bytes 8 and 9, low byte first.
    JsonPtr obj(bind_DeviceHead(panel.deviceId(), panel.rec.MacAddr, panel.rec.endpoint, 8003));
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddNumberToObject(data, "Endpoint", d[5]);
    cJSON_AddNumberToObject(data, "ButtonType", d[6]);
    cJSON_AddNumberToObject(data, "Function", d[7]);
    cJSON_AddNumberToObject(data, "ButtonMode", d[8] | d[9] << 8);
    cJSON_AddNumberToObject(data, "PhyFunction", d[10]);
    bind_Publish(0, obj.get(), "qzkButton/GetInfo_Respon", 1);
}

void KeyEvent(const BindDevice &panel, uint8_t dataId, const uint8_t *d) {
    // The panel repeats a message it got no answer for: the same DataId is acted on once.
    if (panel.otherGateway) {
        // The test and the write happen under one edit of the list that holds the node, so two
        // copies of a message cannot both pass. The guard ends here, before the slow part. Just
        // the last id is remembered: ids 7, 7, 8 act twice, and 7, 8, 7 act three times.
        ElseDevListEdit edit;
        if (panel.node->Mark == dataId) return;
        panel.node->Mark = dataId;
    } else {
        ZigbeeListEdit edit;
        if (panel.node->Mark == dataId) return;
        panel.node->Mark = dataId;
    }
    // An event carries no function byte, so its mode starts at byte 7, one earlier than in
    // KeyInfo.
    const uint8_t key = d[5], type = d[6];
    const uint16_t mode = static_cast<uint16_t>(d[7] | d[8] << 8);
    if (QzkBindNode r = Record(panel.rec.MacAddr, key, mode, type)) {
        std::vector<BindListMembersRecord_t> members;
        qzkBindRecord_t copy;
        {
            // Members and command are copied out so that the list lock is free during the sends,
            // waits and scene runs below. With three members of type 1 the loop waits at least 120
            // ms.
            std::lock_guard<std::mutex> lock(qzkBindList_Lock());
            members = r->Headmembers;
            copy.ButtonAttribute = r->ButtonAttribute;
        }
        for (const BindListMembersRecord_t &m : members) {
            // A type 0 member needs nothing here: the panel was given its address and the command
            // in kPanelBindDevice and drives it directly. Type 1 is driven by the gateway, and
            // type 2 is a scene.
            if (m.type == 1) {
                MsSendControlCmd(copy, m);
                // Keeps 40 ms between control commands. A false answer ends the whole event: later
                // members, the logic triggers and the published notice are all skipped.
                if (!runtime_WaitFor(std::chrono::milliseconds(40))) return;
            } else if (m.type == 2) {
                Scene_OnSceneNewById(m.BindScenceId);
            }
        }
    }
    // The key number is itself an endpoint of the panel's MAC, so logic sees a press as coming
    // from that endpoint. The scope keeps the search in the list the panel was found in.
    std::optional<EndpointCopy> keyEp = devList_FindEndpoint(
        panel.rec.MacAddr, key, panel.otherGateway ? devList_Scope::Other : devList_Scope::Own);
    if (keyEp) {
        const ZigbeeNode &keyNode = keyEp->node;
        // The press is entered as an attribute: the button type is the attribute id and the mode
        // its value, so type 1 with mode 2 reads as attribute 1 = 2. The cache is updated before
        // the logic runs.
        Device_EPDeviceCIdAttriIdValueIsChangeUpdate(keyNode.get(), kClusterButtonPanel, type, mode, nullptr);
        // Exactly one of the two pointers is set; it tells the logic which device list the node
        // belongs to.
        Zigbee_InfoList *local = panel.otherGateway ? nullptr : keyNode.get();
        Zigbee_InfoList *other = panel.otherGateway ? keyNode.get() : nullptr;
        Onlogic(local, other, kClusterButtonPanel, type, mode);
        Onlogic_Counter(local, other, kClusterButtonPanel, type, mode);
    }
    // The notice to clients is published just for this gateway's own panels; everything above also
    // runs for a panel of another gateway.
    if (panel.otherGateway) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":8014,\"Data\":{ \"ButtonMacAddr\": \"%s\",\"ButtonEpoint\": %d , \"ButtonType\":%d , "
                  "\"ButtonMode\":%d }}",
                  bus_MacText(panel.rec.MacAddr).c_str(), key, type, mode);
    bus_PublishText(0, text, "qzkButton/Trigger_Respon", 1);
}

// Takes the waiting request a panel's result answers (same data id, from that panel) off its list.
template <typename Request>
std::optional<Request> TakePending(std::mutex &lock, std::list<Request> &waiting, const BindDevice &panel,
                                   uint8_t dataId) {
    // The list is newest first, so if an id has come round again the latest request is taken and
    // an older one with that id stays.
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (it->DataId != dataId || std::memcmp(it->MacAddr, panel.rec.MacAddr, 8) != 0) continue;
        // Copied before the erase, which destroys the element the iterator points to.
        std::optional<Request> req = *it;
        waiting.erase(it);
        return req;
    }
    return std::nullopt;
}

void SetFunctionResult(const BindDevice &panel, uint8_t dataId, uint8_t status) {
    std::optional<qzkBindAttributeConfigTemp> req =
        TakePending(sAttributeTempLock, p_BindAttibuteTempHead, panel, dataId);
    // A result nobody waits for is dropped. This also covers a repeated one, since the first took
    // the request off the list.
    if (!req) return;
    if (status == 0) {
        QzkBindNode r = Record(req->MacAddr, req->ButtonPoint, req->ButtonMode, req->ButtonType);
        const bool isNew = !r;
        if (isNew) {
            // A new record is filled completely before qzkBindListAddBind makes it visible to
            // other threads. For an existing record the lock around the name and attribute does
            // that job. Storing comes last, so what is written is the finished record.
            r = std::make_shared<qzkBindRecord_t>();
            std::memcpy(r->MacAddr, req->MacAddr, 8);
            r->Epoint = req->Epoint;
            r->ButtonPoint = req->ButtonPoint;
            r->ButtonMode = req->ButtonMode;
            r->ButtonType = req->ButtonType;
        }
        {
            std::lock_guard<std::mutex> lock(qzkBindList_Lock());
            std::snprintf(r->name, sizeof r->name, "%s", req->BindName);
            r->ButtonAttribute = req->ButtonAttribute;
        }
        if (isNew) qzkBindListAddBind(r);
        Store(*r);
    }
    JsonPtr obj(bind_DeviceHead(panel.deviceId(), panel.rec.MacAddr, req->Epoint, 8009));
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    // Any refusal is reported as 1, so a panel status of 5 becomes Result 1. The rest of the reply
    // comes from the request, and so shows what was asked for even when nothing was changed.
    cJSON_AddNumberToObject(data, "Result", status == 0 ? 0 : 1);
    AddKeys(data, {req->ButtonPoint, req->ButtonMode, req->ButtonType});
    cJSON_AddStringToObject(data, "BindName", req->BindName);
    cJSON_AddNumberToObject(data, "BindClusterId", req->ButtonAttribute.ClusterId);
    cJSON_AddNumberToObject(data, "BindCmdId", req->ButtonAttribute.CmdId);
    cJSON_AddItemToObject(data, "ParameterList", ParameterArray(req->ButtonAttribute));
    bind_Publish(0, obj.get(), "qzkButton/BindAttributeConfig", 1);
}

// The member of the panel's records pending in that state with that DataId, and its record.
bool FindPending(const uint8_t mac[8], uint8_t dataId, uint8_t state, QzkBindNode *record,
                 BindListMembersRecord_t *member) {
    // The state is part of the match, so the result of a removal cannot settle a pending bind that
    // has the same id. The record is handed out as a shared node and the member as a copy, because
    // a pointer into the member list would not be valid once the lock is released.
    std::lock_guard<std::mutex> lock(qzkBindList_Lock());
    for (QzkBindNode r = g_p_qzkBindListHead; r; r = r->next) {
        if (std::memcmp(r->MacAddr, mac, 8) != 0) continue;
        for (const BindListMembersRecord_t &m : r->Headmembers) {
            if (m.BindStatus != state || m.DataId != dataId) continue;
            *record = r;
            *member = m;
            return true;
        }
    }
    return false;
}

void MemberResult(const BindDevice &panel, uint8_t dataId, uint8_t status, bool bind) {
    QzkBindNode r;
    BindListMembersRecord_t m;
    if (!FindPending(panel.rec.MacAddr, dataId, bind ? kPending : kRemoving, &r, &m)) return;
    // A bind confirmed or a removal refused leaves the member confirmed; otherwise it goes.
    const bool keep = bind ? status == 0 : status != 0;
    {
        std::lock_guard<std::mutex> lock(qzkBindList_Lock());
        // The member is taken out and added afresh with status 0 instead of being edited in place.
        // The Locked helpers expect the caller to hold the list lock, which also makes the two
        // steps one change for other threads.
        qzkBindRemoveMemberLocked(r.get(), &m);
        if (keep) {
            m.BindStatus = 0;
            qzkBindAddMemberLocked(r.get(), &m);
        }
    }
    // Written after every matched result, whichever way it went, and after the lock above has been
    // released, since Store takes it again.
    Store(*r);
    std::optional<BindDevice> target = bind_FindByMacEp(m.BindMacAddr, m.BindEpoint);
    JsonPtr obj(bind_DeviceHead(panel.deviceId(), panel.rec.MacAddr, r->Epoint, bind ? 8006 : 8008));
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    // The panel's own status is passed through here, not reduced to 0 or 1 as in the function
    // results.
    cJSON_AddNumberToObject(data, "Result", status);
    AddKeys(data, {r->ButtonPoint, r->ButtonMode, r->ButtonType});
    cJSON_AddStringToObject(data, "BindMacAddr", bus_MacText(m.BindMacAddr).c_str());
    cJSON_AddNumberToObject(data, "BindEpoint", m.BindEpoint);
    cJSON_AddStringToObject(data, "DeviceName", target ? target->name().c_str() : "");
    bind_Publish(0, obj.get(), bind ? "qzkButton/BindResult" : "qzkButton/RemoveBindResult", 1);
}

void DeleteFunctionResult(const BindDevice &panel, uint8_t dataId, uint8_t status) {
    std::optional<qzkButtonRecordTemp> req = TakePending(sDelTempLock, p_DelBindButtonRecordTempHead, panel, dataId);
    // The request is off the list by now even if the panel refused. A status other than 0 leaves
    // the gateway's records as they were.
    if (!req) return;
    if (status == 0) qzkBindDelMemberByButtonModeEpoint(req->MacAddr, req->Epoint, req->ButtonPoint, req->ButtonMode);
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"Device_ID\":%d,\"DeviceAddr\":\"%s\",\"Epoint\":%d,\"Data_ID\":8011,\"Data\":{\"ButtonEpoint\":%d , "
                  "\"ButtonMode\":%d ,\"Result\":%d}}",
                  panel.deviceId(), bus_MacText(panel.rec.MacAddr).c_str(), req->Epoint, req->ButtonPoint,
                  req->ButtonMode, status == 0 ? 0 : 1);
    bus_PublishText(0, text, "qzkButton/DelButtonFunctionResult", 1);
}

// The opening both member-list commands share: the keys and the list, the panel, the reply with its status and,
// on the master, the key's record. Empty when the command ends there (ignored, or answered with its status).
struct MemberCommand {
    std::optional<BindDevice> panel;
    JsonPtr reply;
    QzkBindNode record;
    // Borrowed pointers: items belongs to the client's Data and list to reply. Moving reply moves
    // ownership and not the JSON tree, so list stays valid.
    const cJSON *items;
    cJSON *list;
};
std::optional<MemberCommand> OpenMemberCommand(int clientFd, const char *Macaddr, unsigned char Endpoint,
                                               const cJSON *Data, const char *listKey, int dataId,
                                               const char *topic) {
    // The checks run in a fixed order. Malformed input ends without a reply, an unknown panel gets
    // the error result, and after that the client gets a Status.
    std::optional<KeyFields> k = Keys(Data);
    const cJSON *items = cJSON_GetObjectItem(Data, listKey);
    if (!k || !cJSON_IsArray(items)) return std::nullopt;
    std::optional<BindDevice> panel = bind_FindByMacTextEp(Macaddr, Endpoint);
    if (!panel) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return std::nullopt;
    }
    JsonPtr reply(Reply(*panel, nullptr, Endpoint, dataId));
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    AddKeys(data, *k);
    QzkBindNode r = IsMaster() ? Record(panel->rec.MacAddr, static_cast<uint8_t>(k->key),
                                        static_cast<uint16_t>(k->mode), static_cast<uint8_t>(k->type))
                               : nullptr;
    // 2 means this gateway is not the master, 1 that the key has no record, 0 that the command
    // goes on. The record is looked up on the master alone, so a key without one still reads as 2
    // elsewhere.
    const int status = !IsMaster() ? 2 : !r ? 1 : 0;
    cJSON_AddNumberToObject(data, "Status", status);
    if (status != 0) {
        bind_Publish(clientFd, reply.get(), topic, 0);
        return std::nullopt;
    }
    cJSON *list = cJSON_AddArrayToObject(data, listKey);
    return MemberCommand{std::move(panel), std::move(reply), std::move(r), items, list};
}
}  // namespace

// Lays out code (low byte first), data id, body length, body: code 0x0102, id 5 and body 09 give
// 02 01 05 01 09. The length field is one byte, so a body must not exceed 255 bytes.
std::vector<uint8_t> panel_Message(uint16_t code, uint8_t dataId, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> m(4 + body.size());
    m[0] = static_cast<uint8_t>(code & 0xFF);
    m[1] = static_cast<uint8_t>(code >> 8);
    m[2] = dataId;
    m[3] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), m.begin() + 4);
    return m;
}

// Joins the parameter values, each in its own Length of bytes, low byte first: length 2 with value
// 0x0102 gives 02 01, and length 1 with value -1 gives FF. The panel messages and the gateway's
// own control commands both use this, so a change affects both.
std::vector<uint8_t> panel_Parameters(const qzkBindAttributeRecord_t &attribute) {
    std::vector<uint8_t> out;
    for (int i = 0; i < attribute.ParameterNum && i < kQzkBindParametersMax; ++i) {
        const ParameterList &p = attribute.Parameter[i];
        // Value holds 32 bits, so four bytes is the most it can fill. An entry with another length
        // adds no bytes at all.
        if (p.Length < 1 || p.Length > 4) continue;
        for (int b = 0; b < p.Length; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(p.Value) >> (8 * b)));
    }
    return out;
}

// Sends the question and returns; the panel's answer arrives as kPanelKeyInfo and is published by
// KeyInfo. Nothing waits for it, so the data id is 0.
void ReadButtonInfo(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<int> key = bus_Number(Data, "Endpoint");
    if (!key) return;  // no key to ask about
    std::optional<BindDevice> panel = bind_FindByMacTextEp(Macaddr, Endpoint, false);
    if (!panel) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    SendTo(*panel, Endpoint, panel_Message(kPanelReadKey, 0, {static_cast<uint8_t>(*key)}));
}

// Works like ReadButtonInfo: it keeps no pending request and does not answer the client except for
// an unknown panel. Both numbers go out as single bytes.
void LockButton(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<int> key = bus_Number(Data, "Endpoint"), lock = bus_Number(Data, "IsLock");
    if (!key || !lock) return;
    std::optional<BindDevice> panel = bind_FindByMacTextEp(Macaddr, Endpoint, false);
    if (!panel) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    SendTo(*panel, Endpoint,
           panel_Message(kPanelLock, 0, {static_cast<uint8_t>(*key), static_cast<uint8_t>(*lock)}));
}

void SetBindAttribute(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<KeyFields> k = Keys(Data);
    std::optional<int> cluster = bus_Number(Data, "BindClusterId"), command = bus_Number(Data, "BindCmdId");
    const cJSON *params = cJSON_GetObjectItem(Data, "ParameterList");
    if (!k || !cluster || !command || !cJSON_IsArray(params)) return;
    std::optional<BindDevice> panel = bind_FindByMacTextEp(Macaddr, Endpoint);
    if (!panel) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    std::string name = bus_Text(Data, "BindName").value_or("");
    // Cut here, before the reply is built, so that the reply and the later record carry the same
    // name. A name of 40 bytes becomes its first 32.
    name.resize(std::min<size_t>(name.size(), kNameMax));
    JsonPtr reply(Reply(*panel, Macaddr, Endpoint, 8004));
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    AddKeys(data, *k);
    cJSON_AddStringToObject(data, "BindName", name.c_str());
    // 0 says that the request is being sent to the panel, not that the panel took it; that comes
    // later as Data_ID 8009. On a gateway that is not the master the result is 1 and nothing is
    // sent.
    cJSON_AddNumberToObject(data, "Result", IsMaster() ? 0 : 1);
    if (IsMaster()) {
        qzkBindAttributeConfigTemp req;
        req.DataId = GetDataId();
        std::memcpy(req.MacAddr, panel->rec.MacAddr, 8);
        req.Epoint = Endpoint;
        req.ButtonPoint = static_cast<uint8_t>(k->key);
        req.ButtonMode = static_cast<uint16_t>(k->mode);
        req.ButtonType = static_cast<uint8_t>(k->type);
        std::snprintf(req.BindName, sizeof req.BindName, "%s", name.c_str());
        req.ButtonAttribute.ClusterId = static_cast<uint16_t>(*cluster);
        req.ButtonAttribute.CmdId = static_cast<uint8_t>(*command);
        // An entry without both numbers takes no slot, so the kept ones stay in order without
        // gaps. Entries beyond kQzkBindParametersMax are left out.
        for (const cJSON *p = params->child; p && req.ButtonAttribute.ParameterNum < kQzkBindParametersMax; p = p->next) {
            std::optional<int> length = bus_Number(p, "Length"), value = bus_Number(p, "Value");
            if (!length || !value) continue;
            ParameterList &slot = req.ButtonAttribute.Parameter[req.ButtonAttribute.ParameterNum++];
            slot.Length = static_cast<uint8_t>(*length);
            slot.Value = *value;
        }
        // The body is key, type, mode, two zero bytes, cluster, command, parameters. Key 1, type
        // 0, mode 2, cluster 6, command 1 without parameters gives 01 00 02 00 00 00 06 00 01.
        std::vector<uint8_t> body = KeyHead(req.ButtonPoint, req.ButtonType, req.ButtonMode, true);
        body.insert(body.end(), {0, 0});
        bytes_PutLe16(body, req.ButtonAttribute.ClusterId);
        body.push_back(req.ButtonAttribute.CmdId);
        std::vector<uint8_t> p = panel_Parameters(req.ButtonAttribute);
        body.insert(body.end(), p.begin(), p.end());
        {
            // Queued before the message is sent: the result can arrive on another thread at once,
            // and SetFunctionResult drops a result it finds no request for. The lock ends with
            // this block, so it is not held during the send.
            std::lock_guard<std::mutex> lock(sAttributeTempLock);
            p_BindAttibuteTempHead.push_front(req);
        }
        SendTo(*panel, Endpoint, panel_Message(kPanelSetFunction, req.DataId, body));
    }
    bind_Publish(clientFd, reply.get(), "qzkButton/SetBindAttribute_Respon", 0);
}

void SetQzkButtonBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<MemberCommand> c = OpenMemberCommand(clientFd, Macaddr, Endpoint, Data, "BindList", 8005,
                                                       "qzkButton/SetBind_Respon");
    if (!c) return;
    auto &[panel, reply, r, items, list] = *c;
    bool store = false;
    for (const cJSON *item = items->child; item; item = item->next) {
        std::optional<int> type = bus_Number(item, "BindType");
        // An entry without a usable BindType, or without the fields its type needs, is passed over
        // and does not appear in the reply's list.
        if (!type) continue;
        JsonPtr entry(cJSON_CreateObject());
        BindListMembersRecord_t m;
        if (*type == 0) {
            std::optional<std::string> mac = bus_Text(item, "BindMacAddr");
            std::optional<int> ep = bus_Number(item, "BindEpoint");
            if (!mac || !ep) continue;
            cJSON_AddStringToObject(entry.get(), "BindMacAddr", mac->c_str());
            cJSON_AddNumberToObject(entry.get(), "BindEpoint", *ep);
            std::optional<BindDevice> target = bind_FindByMacTextEp(mac->c_str(), static_cast<uint8_t>(*ep));
            if (!target) {
                cJSON_AddStringToObject(entry.get(), "ESName", "");
                cJSON_AddNumberToObject(entry.get(), "BindType", 0);
                cJSON_AddNumberToObject(entry.get(), "Result", 2);
                cJSON_AddItemToArray(list, entry.release());
                continue;
            }
            // True when panel and target are on different gateways. The gateway ids are compared
            // just when both are on other gateways. Both here gives false, one here and one on a
            // slave gives true, and two devices of the same slave give false.
            const bool apart = panel->otherGateway != target->otherGateway ||
                               (panel->otherGateway && std::strncmp(panel->rec.GwId, target->rec.GwId, 17) != 0);
            // A device apart becomes type 1, which the gateway drives itself, so it is confirmed
            // at once and needs no id. Otherwise the panel has to be told, and the member waits as
            // kPending under a new id.
            m.type = apart ? 1 : 0;
            std::memcpy(m.BindMacAddr, target->rec.MacAddr, 8);
            m.BindEpoint = target->rec.endpoint;
            m.BindStatus = apart ? 0 : kPending;
            m.DataId = apart ? 0 : GetDataId();
            cJSON_AddStringToObject(entry.get(), "ESName", target->name().c_str());
            cJSON_AddNumberToObject(entry.get(), "BindType", m.type);
            // The member enters the record before the message goes out, so that MemberResult can
            // find it when the answer comes.
            const int added = qzkBindAddMember(r.get(), &m);
            int result;
            if (added == kQzkBindMemberPresent) {
                result = 1;
            } else if (added == kQzkBindMemberAdded) {
                result = apart ? 0 : 4;
            } else {
                // Any other return is the data id of an earlier request for this member that is
                // still waiting. The message is sent again under that id, so the panel's answer
                // matches the member already in the record.
                result = 3;
                m.DataId = static_cast<uint8_t>(added);
            }
            cJSON_AddNumberToObject(entry.get(), "Result", result);
            // A pending member is not a reason to store the record here; MemberResult does that
            // once the panel has answered.
            if (apart && added == kQzkBindMemberAdded) store = true;
            if (!apart && result != 1) {
                std::vector<uint8_t> body = KeyHead(r->ButtonPoint, r->ButtonType, r->ButtonMode, true);
                qzkBindAttributeRecord_t attribute;
                {
                    // Copied under the lock because SetFunctionResult can replace the command on
                    // another thread while the message is being built.
                    std::lock_guard<std::mutex> lock(qzkBindList_Lock());
                    attribute = r->ButtonAttribute;
                }
                body.insert(body.end(), {0, 0});
                bytes_PutLe16(body, attribute.ClusterId);
                body.push_back(attribute.CmdId);
                // The target follows the command: endpoint, two bytes of network address, eight of
                // MAC. Without parameters the whole body is 4 + 2 + 2 + 1 + 1 + 2 + 8 = 20 bytes.
                body.push_back(target->rec.endpoint);
                body.insert(body.end(), target->rec.nwkAddr, target->rec.nwkAddr + 2);
                body.insert(body.end(), target->rec.MacAddr, target->rec.MacAddr + 8);
                std::vector<uint8_t> p = panel_Parameters(attribute);
                body.insert(body.end(), p.begin(), p.end());
                SendTo(*panel, Endpoint, panel_Message(kPanelBindDevice, m.DataId, body));
            }
        } else if (*type == 1) {
            std::optional<int> id = bus_Number(item, "BindScenesId");
            if (!id) continue;
            bool exists = false;
            const std::string name = SceneName(static_cast<uint16_t>(*id), &exists);
            // The request calls a scene type 1, but the record and the reply use 2, because member
            // type 1 already means a device driven by the gateway.
            cJSON_AddNumberToObject(entry.get(), "BindType", 2);
            cJSON_AddNumberToObject(entry.get(), "BindScenesId", *id);
            cJSON_AddStringToObject(entry.get(), "ESName", name.c_str());
            // 2 stands for an unknown scene, 1 for one already bound, 0 for one added. A scene
            // needs no word from the panel, so it is stored straight away.
            int result = 2;
            if (exists) {
                m.type = 2;
                m.BindScenceId = static_cast<uint16_t>(*id);
                result = qzkBindAddMember(r.get(), &m) == kQzkBindMemberPresent ? 1 : 0;
                if (result == 0) store = true;
            }
            cJSON_AddNumberToObject(entry.get(), "Result", result);
        } else {
            continue;
        }
        cJSON_AddItemToArray(list, entry.release());
    }
    if (store) Store(*r);
    bind_Publish(0, reply.get(), "qzkButton/SetBind_Respon", 1);
}

void RemoveBindDeviceMember(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<MemberCommand> c = OpenMemberCommand(clientFd, Macaddr, Endpoint, Data, "RemoveBindList", 8007,
                                                       "qzkButton/RemoveBind_Respon");
    if (!c) return;
    auto &[panel, reply, r, items, list] = *c;
    bool store = false;
    for (const cJSON *item = items->child; item; item = item->next) {
        std::optional<int> type = bus_Number(item, "BindType");
        if (!type) continue;
        JsonPtr entry(cJSON_CreateObject());
        if (*type == 0) {
            std::optional<std::string> mac = bus_Text(item, "BindMacAddr");
            std::optional<int> ep = bus_Number(item, "BindEpoint");
            if (!mac || !ep) continue;
            cJSON_AddStringToObject(entry.get(), "BindMacAddr", mac->c_str());
            cJSON_AddNumberToObject(entry.get(), "BindEpoint", *ep);
            // Taken for each device entry before it is known to be needed, so an entry that ends
            // early uses up an id.
            const uint8_t dataId = GetDataId();
            BindListMembersRecord_t m;
            bool found = false;
            {
                std::lock_guard<std::mutex> lock(qzkBindList_Lock());
                if (BindListMembersRecord_t *p = qzkBindGetBindListMemberLocked(r.get(), mac->c_str(),
                                                                                static_cast<uint8_t>(*ep), 0, 0)) {
                    // Copied while the lock is held, since the pointer leads into the record's
                    // member list and another thread may change that list afterwards.
                    m = *p;
                    found = true;
                }
            }
            // A member whose bind the panel has not yet confirmed is answered as if it were
            // absent, so it cannot be removed until the result of the bind is in.
            if (!found || m.BindStatus == kPending) {
                cJSON_AddNumberToObject(entry.get(), "BindType", 0);
                cJSON_AddNumberToObject(entry.get(), "Result", 1);
                cJSON_AddItemToArray(list, entry.release());
                continue;
            }
            std::optional<BindDevice> target = bind_FindByMacEp(m.BindMacAddr, m.BindEpoint);
            cJSON_AddStringToObject(entry.get(), "ESName", target ? target->name().c_str() : "");
            int result = m.BindStatus == kRemoving ? 3 : 4;
            cJSON_AddNumberToObject(entry.get(), "BindType", m.type);
            // The gateway removes these by itself, with Result 0: a type 1 member is its own to
            // drive, and a member whose device is no longer known goes the same way. No message is
            // sent to the panel.
            if (m.type == 1 || !target) {
                std::lock_guard<std::mutex> lock(qzkBindList_Lock());
                qzkBindRemoveMemberLocked(r.get(), &m);
                store = true;
                result = 0;
            } else {
                uint8_t id = dataId;
                {
                    std::lock_guard<std::mutex> lock(qzkBindList_Lock());
                    // Looked up again because the lock was released in between. If a removal is
                    // already waiting, its id is reused and the message repeated under it.
                    // Otherwise the member is marked and moved between the counts by hand:
                    // memberNum 3 and tmpmemberNum 0 become 2 and 1.
                    if (BindListMembersRecord_t *p = qzkBindGetBindListMemberLocked(r.get(), mac->c_str(),
                                                                                    static_cast<uint8_t>(*ep), 0, 0)) {
                        if (p->BindStatus == kRemoving) {
                            id = p->DataId;
                        } else {
                            p->BindStatus = kRemoving;
                            p->DataId = dataId;
                            if (r->memberNum > 0) --r->memberNum;
                            ++r->tmpmemberNum;
                        }
                    }
                }
                std::vector<uint8_t> body = KeyHead(r->ButtonPoint, r->ButtonType, r->ButtonMode, true);
                body.insert(body.end(), {0, 0});
                // A removal names the device by its MAC alone, without endpoint or command, which
                // makes the body 4 + 2 + 8 = 14 bytes.
                body.insert(body.end(), m.BindMacAddr, m.BindMacAddr + 8);
                SendTo(*panel, Endpoint, panel_Message(kPanelRemoveDevice, id, body));
            }
            cJSON_AddNumberToObject(entry.get(), "Result", result);
        } else if (*type == 1) {
            std::optional<int> id = bus_Number(item, "BindScenesId");
            if (!id) continue;
            cJSON_AddNumberToObject(entry.get(), "BindType", 2);
            cJSON_AddNumberToObject(entry.get(), "BindScenesId", *id);
            // An unknown scene gives an empty name here but does not stop the removal, so a
            // deleted scene can still be taken off a key.
            cJSON_AddStringToObject(entry.get(), "ESName", SceneName(static_cast<uint16_t>(*id)).c_str());
            BindListMembersRecord_t m;
            m.type = 2;
            m.BindScenceId = static_cast<uint16_t>(*id);
            const int removed = qzkBindRemoveMember(r.get(), &m);
            if (removed == 1) store = true;
            // The helper's answer is turned round for the client: 1, removed, becomes Result 0,
            // and anything else becomes 1.
            cJSON_AddNumberToObject(entry.get(), "Result", removed == 1 ? 0 : 1);
        } else {
            continue;
        }
        cJSON_AddItemToArray(list, entry.release());
    }
    if (store) Store(*r);
    bind_Publish(0, reply.get(), "qzkButton/RemoveBind_Respon", 1);
}

void DelButtonFunction(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<KeyFields> k = Keys(Data, false);
    // The address is checked because it is copied into the reply. An unknown panel does not end
    // the command, so records left from such a panel can still be deleted.
    if (!k || Macaddr == nullptr) return;
    std::optional<BindDevice> panel = bind_FindByMacTextEp(Macaddr, Endpoint);
    const uint8_t dataId = GetDataId();
    if (panel) {
        qzkButtonRecordTemp req;
        req.DataId = dataId;
        std::memcpy(req.MacAddr, panel->rec.MacAddr, 8);
        req.Epoint = Endpoint;
        req.ButtonPoint = static_cast<uint8_t>(k->key);
        req.ButtonMode = static_cast<uint16_t>(k->mode);
        // The request is queued before the send below, so a quick result finds it. The lock lasts
        // to the end of this block and is free again by then.
        std::lock_guard<std::mutex> lock(sDelTempLock);
        p_DelBindButtonRecordTempHead.push_front(req);
    }
    JsonPtr reply(cJSON_CreateObject());
    cJSON_AddNumberToObject(reply.get(), "Device_ID", panel ? panel->deviceId() : 0);
    cJSON_AddStringToObject(reply.get(), "DeviceAddr", Macaddr);
    cJSON_AddNumberToObject(reply.get(), "Epoint", Endpoint);
    cJSON_AddNumberToObject(reply.get(), "Data_ID", 8010);
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    AddKeys(data, *k, false);
    // 1 means not the master; 2 that the panel was asked and the outcome follows as Data_ID 8011;
    // 0 that the panel is unknown and the records were deleted here, with no answer to wait for.
    int result = 1;
    if (IsMaster() && panel) {
        result = 2;
        SendTo(*panel, Endpoint,
               panel_Message(kPanelDeleteFunction, dataId,
                             KeyHead(static_cast<uint8_t>(k->key), 0, static_cast<uint16_t>(k->mode), false)));
    } else if (IsMaster()) {
        result = 0;
        qzkBindDelMemberByButtonModeEpoint2(Macaddr, Endpoint, static_cast<uint8_t>(k->key),
                                            static_cast<uint16_t>(k->mode));
    }
    cJSON_AddNumberToObject(data, "Result", result);
    bind_Publish(clientFd, reply.get(), "qzkButton/DelButtonFunction_Respon", 0);
}

void RenameBind(int clientFd, cJSON *Data) {
    std::optional<std::string> mac = bus_Text(Data, "ButtonMacAddr");
    std::optional<KeyFields> k = Keys(Data);
    std::optional<std::string> name = bus_Text(Data, "BindName");
    if (!mac || !k || !name) return;
    name->resize(std::min<size_t>(name->size(), kNameMax));
    // 1 means not the master, 2 that the key has no record, 0 that it was renamed. The panel is
    // not told, since the name is kept by the gateway alone.
    int result = 1;
    if (IsMaster()) {
        result = 2;
        if (QzkBindNode r = qzkBindListGetRecord2(mac->c_str(), 0, static_cast<uint8_t>(k->key),
                                                  static_cast<uint16_t>(k->mode), static_cast<uint8_t>(k->type))) {
            {
                std::lock_guard<std::mutex> lock(qzkBindList_Lock());
                std::snprintf(r->name, sizeof r->name, "%s", name->c_str());
            }
            Store(*r);
            result = 0;
        }
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":8012,\"Data\":{ \"Result\":%s,\"ButtonMacAddr\":%s , \"ButtonEpoint\":%d ,\"ButtonMode\":%d "
                  ",\"ButtonType\": %d ,\"BindName\":%s}}",
                  result == 0 ? "0" : result == 1 ? " 1" : " 2", Quoted(*mac).c_str(), k->key, k->mode, k->type,
                  Quoted(*name).c_str());
    // A successful rename is published with client 0 and the last argument 1, as other record
    // changes are; a failure goes to the client that asked.
    bus_PublishText(result == 0 ? 0 : clientFd, text, "qzkButton/BindRename_Respon", result == 0 ? 1 : 0);
}

void Qzkbutton_DelBindRecordofDat(cJSON *Data) {
    std::optional<std::string> mac = bus_Text(Data, "DeviceAddr");
    std::optional<KeyFields> k = Keys(Data);
    uint8_t stored[8];
    // stored is uninitialised until the parse succeeds, so that test comes last and nothing is
    // deleted for a malformed address.
    if (!mac || !k || !devList_ParseMacText(mac->c_str(), stored)) return;
    // The master's notice names no endpoint; the line's key does not hold one.
    qzkBindRemoveDevice(stored, 0, static_cast<uint8_t>(k->key), static_cast<uint16_t>(k->mode),
                        static_cast<uint8_t>(k->type));
}

void GetAllBindInfo(int clientFd) {
    // A snapshot of shared nodes: a record removed while the replies are going out stays alive,
    // and BindSum matches the number of messages even if the list changes meanwhile.
    std::vector<QzkBindNode> records;
    {
        std::lock_guard<std::mutex> lock(qzkBindList_Lock());
        for (QzkBindNode r = g_p_qzkBindListHead; r; r = r->next) records.push_back(r);
    }
    if (records.empty()) {
        // With no records a single message with BindSum 0 is sent, so the client does not wait for
        // a list that will not come.
        bus_PublishText(clientFd, "{\"Data_ID\":8013,\"Data\":{\"BindSum\":0 }}", "qzkButton/BindInfo", 0);
        return;
    }
    int number = 0;
    for (const QzkBindNode &r : records) {
        qzkBindRecord_t copy;
        {
            std::lock_guard<std::mutex> lock(qzkBindList_Lock());
            // Each record is copied under the lock, so that the scene and device look-ups and the
            // publishing run without it. next is cleared so that the copy does not hold on to the
            // rest of the list.
            copy = *r;
            copy.next = nullptr;
        }
        JsonPtr obj(cJSON_CreateObject());
        cJSON_AddNumberToObject(obj.get(), "Data_ID", 8013);
        cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
        cJSON_AddNumberToObject(data, "BindSum", static_cast<double>(records.size()));
        cJSON_AddNumberToObject(data, "BindNum", ++number);
        cJSON_AddStringToObject(data, "BindName", copy.name);
        cJSON_AddStringToObject(data, "ButtonMacAddr", bus_MacText(copy.MacAddr).c_str());
        AddKeys(data, {copy.ButtonPoint, copy.ButtonMode, copy.ButtonType});
        cJSON_AddNumberToObject(data, "BindClusterId", copy.ButtonAttribute.ClusterId);
        cJSON_AddNumberToObject(data, "BindCmdId", copy.ButtonAttribute.CmdId);
        cJSON_AddItemToObject(data, "ParameterList", ParameterArray(copy.ButtonAttribute));
        cJSON *list = cJSON_AddArrayToObject(data, "ButtonList");
        for (const BindListMembersRecord_t &m : copy.Headmembers) {
            // A bind not yet confirmed is left out. A member waiting for removal is still listed,
            // because it stays bound until the panel agrees.
            if (m.BindStatus == kPending) continue;
            cJSON *o = cJSON_CreateObject();
            cJSON_AddNumberToObject(o, "BindType", m.type);
            if (m.type == 2) {
                cJSON_AddNumberToObject(o, "BindScenesId", m.BindScenceId);
                cJSON_AddStringToObject(o, "ESName", SceneName(m.BindScenceId).c_str());
            } else {
                std::optional<BindDevice> t = bind_FindByMacEp(m.BindMacAddr, m.BindEpoint);
                cJSON_AddStringToObject(o, "BindMacAddr", bus_MacText(m.BindMacAddr).c_str());
                cJSON_AddNumberToObject(o, "BindEpoint", m.BindEpoint);
                cJSON_AddStringToObject(o, "ESName", t ? t->name().c_str() : "");
            }
            cJSON_AddItemToArray(list, o);
        }
        bind_Publish(clientFd, obj.get(), "qzkButton/BindInfo", 0);
    }
}

void ResolutionPassData(const uint8_t nwk[2], uint8_t endpoint, const uint8_t *data, size_t len) {
    if (nwk == nullptr || data == nullptr) return;
    // Five bytes reach past the code in bytes 1 and 2 and the id in byte 3. The body starts at
    // byte 5, and each kind of message has its own minimum length below.
    if (len < 5) {
        MYPRINTF("panel message of %zu bytes dropped\n", len);
        return;
    }
    std::optional<BindDevice> panel = bind_FindByNwkEp(nwk, endpoint);
    if (!panel) return;
    const uint16_t code = static_cast<uint16_t>(data[1] | data[2] << 8);
    const uint8_t dataId = data[3];
    // A result is itself an answer and gets none back. The acknowledgement goes out before the
    // work, because KeyEvent can take long and the panel repeats what is not answered. A repeated
    // message is acknowledged again even when KeyEvent then drops it.
    if (code != kPanelResult && !panel->otherGateway) {
        std::vector<uint8_t> body;
        bytes_PutLe16(body, code);
        body.push_back(0);
        SendTo(*panel, endpoint, panel_Message(kPanelAck, dataId, body));
    }
    // The minimum is one more than the highest byte the handler reads: 10 for key info, 8 for an
    // event, 7 for a result. A shorter message goes no further.
    if (code == kPanelKeyInfo && len >= 11) {
        KeyInfo(*panel, data);
    } else if (code == kPanelKeyEvent && len >= 9) {
        KeyEvent(*panel, dataId, data);
    } else if (code == kPanelResult && len >= 8) {
        // A result names the command it answers in bytes 5 and 6, and the data id is the one that
        // command was sent with.
        const uint16_t answered = static_cast<uint16_t>(data[5] | data[6] << 8);
        const uint8_t status = data[7];
        // Away from the master, just a set-function result from another gateway's panel goes on;
        // the other results are left to the master.
        if (!IsMaster() && !(answered == kPanelSetFunction && panel->otherGateway)) return;
        if (answered == kPanelSetFunction) SetFunctionResult(*panel, dataId, status);
        else if (answered == kPanelBindDevice) MemberResult(*panel, dataId, status, true);
        else if (answered == kPanelDeleteFunction) DeleteFunctionResult(*panel, dataId, status);
        else if (answered == kPanelRemoveDevice) MemberResult(*panel, dataId, status, false);
    }
}
