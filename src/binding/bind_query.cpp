/*
 * Answers questions about stored bindings with JSON messages on the bus and writes target names to
 * switches. The listings take nodes from the store, copy what they need under a list guard and let
 * go of it before they publish or send. AddMembers copies each member, and MemberAnswer turns it
 * into an object, or into nothing when the listing leaves it out. Devices are also asked for their
 * binding tables, but the published data comes from the stored records, not from that answer. The
 * two write requests pause with bind_Pace between writes and end with one 5010 reply.
 */
#include "binding/bind_query.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_zdo.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"
#include "zcl/zcl_time.h"

namespace {
constexpr char kLogTag[] = "Zbind";
// Marks a member whose target is not found in the device list. Only the 5007 listing shows it:
// 5005 does not use a lookup and 5009 drops such members.
constexpr char kRemarkLeftover[] = "设备残留绑定目标";
constexpr uint8_t kPanelFirstKey = 32;
constexpr uint8_t kPanelLastKey = 50;

enum class Listing { All, One, Endpoints };  // 5005, 5007, 5009

bool IsPanel(const BindDevice &d) {
    // The compare is bounded by the field size, so a model text that fills the field without a
    // terminator is not read past its end.
    return std::strncmp(d.rec.ModelIdentifier, kPanel4InchModel, sizeof d.rec.ModelIdentifier) == 0;
}

std::string SceneName(const SceneNode &s) {
    // The text is copied while the guard is held, so the returned string stays valid when the
    // scene changes afterwards.
    ListWalkHold hold(sceneList_Guard());
    return std::string(s->Name, strnlen(s->Name, 63));
}

// Asks the switch for its binding table from index 0; the answer is not published.
void ReadTable(const BindDevice &sw) {
    epInfo_t route = sw.rec;
    Bind_MsSendGetLocalBindList(0, 0, route.nwkAddr, 0, &route);
    GetDeivceLocalBindTableFlag.store(0);
}

// A member's answer object, or none when the listing leaves it out.
cJSON *MemberAnswer(const StandBindMembersRecord_t &m, Listing kind) {
    // The caller owns the object; each path that returns null deletes it first.
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "BindType", m.Type);
    cJSON_AddNumberToObject(o, "BindCluster", m.ClusterId);
    switch (m.Type) {
    case kBindDevice:
    case kBindRelayedDevice: {
        if (kind == Listing::All) {
            bind_IsCoordinatorMac(m.MacAddr);  // asks for the coordinator's MAC while it is unknown
        } else if (bind_IsCoordinatorMac(m.MacAddr)) {
            cJSON_Delete(o);
            return nullptr;
        }
        cJSON_AddStringToObject(o, "BindMacAddr", bus_MacText(m.MacAddr).c_str());
        cJSON_AddNumberToObject(o, "BindEpoint", m.Epoint);
        if (kind == Listing::All) {
            cJSON_AddStringToObject(o, "ESName", "");
            break;
        }
        std::optional<BindDevice> target = bind_FindByMacEp(m.MacAddr, m.Epoint);
        if (!target && kind == Listing::Endpoints) {
            cJSON_Delete(o);
            return nullptr;
        }
        // cJSON copies the text, and the temporary string from name() lives until the end of this
        // statement, so the pointer is valid long enough.
        cJSON_AddStringToObject(o, "ESName", target ? target->name().c_str() : "");
        cJSON_AddNumberToObject(o, "IsTemp", m.IsTemp);
        cJSON_AddNumberToObject(o, "FrameId", m.FrameId);
        cJSON_AddNumberToObject(o, "BindFrameId", m.BindFrameId);
        if (!target) cJSON_AddStringToObject(o, "remark", kRemarkLeftover);
        break;
    }
    case kBindScene: {
        SceneNode scene = sceneListGetRecordByGSId(m.ScenesId);
        // A scene that is gone from the scene table leaves no entry in any of the three listings.
        if (!scene) {
            cJSON_Delete(o);
            return nullptr;
        }
        cJSON_AddNumberToObject(o, "BindScenesId", m.ScenesId);
        if (kind == Listing::One) {
            // The guard covers the copy cJSON makes of the sid and is released at the closing
            // brace, before SceneName takes it again.
            ListWalkHold hold(sceneList_Guard());
            cJSON_AddStringToObject(o, "BindQuvixSceneSid", scene->QuvixSceneSid);
        }
        cJSON_AddStringToObject(o, "ESName", SceneName(scene).c_str());
        break;
    }
    case kBindQuvixScene:
        cJSON_AddStringToObject(o, "BindQuvixSceneSid", m.QuvixSceneSid);
        if (kind != Listing::All) cJSON_AddStringToObject(o, "BindQuvixSceneSidName", m.QuvixSceneSidName);
        break;
    case kBindQuvixFunction:
        cJSON_AddStringToObject(o, "BindQuvixFunctionSPKSid", m.BindQuvixFunctionSPKSid);
        cJSON_AddStringToObject(o, "BindQuvixFunctionAttributeKey", m.BindQuvixFunctionAttributeKey);
        cJSON_AddStringToObject(o, "BindQuvixFunctionAttributeValue", m.BindQuvixFunctionAttributeValue);
        if (kind == Listing::All) break;
        cJSON_AddStringToObject(o, "BindQuvixFunctionSPKSidName", m.BindQuvixFunctionSPKSidName);
        cJSON_AddStringToObject(o, "BindMacAddr", bus_MacText(m.MacAddr).c_str());
        cJSON_AddNumberToObject(o, "BindEpoint", m.Epoint);
        break;
    case kBindTolqScene:
        cJSON_AddStringToObject(o, "BindTolqSceneId", m.BindTolqSceneId);
        cJSON_AddStringToObject(o, "BindTolqSceneName", m.BindTolqSceneName);
        break;
    default:
        break;
    }
    return o;
}

// The record's members as answer objects; the number of members walked.
int AddMembers(const StandBindRecord_t &r, Listing kind, cJSON *list) {
    // Counts left-out members too, because Bind_GetBind stores the result as MemberNum. With three
    // members, one of them the coordinator, the 5007 list has two entries and the result is 3.
    int walked = 0;
    for (const StandBindMember &p : bind_Members(r)) {
        StandBindMembersRecord_t m;
        {
            // Held just for the copy: MemberAnswer then works on m and looks in other lists
            // without this guard.
            ListWalkHold hold(standBindList_Guard());
            m = *p;
        }
        ++walked;
        if (cJSON *o = MemberAnswer(m, kind)) cJSON_AddItemToArray(list, o);
    }
    return walked;
}

std::string RecordName(const StandBindRecord_t &r) {
    ListWalkHold hold(standBindList_Guard());
    return std::string(r.BindName, strnlen(r.BindName, sizeof r.BindName));
}

// The cleared name on every key endpoint 32 to 50 of the panel that exists (and, onlyUnbound, has no record).
bool ClearPanelKeys(const uint8_t mac[8], bool onlyUnbound) {
    bool wrote = false;
    for (uint8_t key = kPanelFirstKey; key <= kPanelLastKey; ++key) {
        std::optional<BindDevice> ep = bind_FindByMacEp(mac, key, false);
        if (!ep || (onlyUnbound && StandBindListGetRecordByMacEpoint2(mac, key))) continue;
        bind_WriteClearedName(*ep);
        wrote = true;
        // A false result from bind_Pace ends the run early, and keys cleared so far still count as
        // written.
        if (!bind_Pace()) break;
    }
    return wrote;
}

void SyncReply(int deviceId, const char *mac, int result) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", deviceId);
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", mac);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 5010);
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "Result", result);
    bind_Publish(0, obj.get(), "Bind/SyncMsgToBindSourceRespon", 1);
}

// Names and function types of the endpoint's targets to the switch; true when something was written.
bool SyncEndpoint(const BindDevice &sw) {
    StandBindNode r = StandBindListGetRecordByMacEpoint2(sw.rec.MacAddr, sw.rec.endpoint);
    if (!r) return false;
    bool wrote = false;
    // Usable members are written to the same switch endpoint in list order; types other than
    // device and scene binds are passed over.
    for (const StandBindMember &p : bind_Members(*r)) {
        StandBindMembersRecord_t m;
        {
            ListWalkHold hold(standBindList_Guard());
            m = *p;
        }
        if (m.Type == kBindDevice || m.Type == kBindRelayedDevice) {
            if (bind_IsCoordinatorMac(m.MacAddr)) continue;
            std::optional<BindDevice> target = bind_FindByMacEp(m.MacAddr, m.Epoint);
            if (!target) continue;
            bind_WriteName(sw, target->name());
            const std::string line = "[(Zbind)Bind_SyncMsgToBindSource]Name=" + target->name();
            debuglog_TmpZbGwDebugZbGwDebugLog(line.c_str(), nullptr, 0);
            // Returns true outright: the name has been written although wrote is not yet set.
            if (!bind_Pace()) return true;
            bind_WriteFunctionType(sw, target->rec.FunctionType);
            wrote = true;
            if (!bind_Pace()) return true;
        } else if (m.Type == kBindScene) {
            SceneNode scene = sceneListGetRecordByGSId(m.ScenesId);
            if (!scene) continue;
            bind_WriteName(sw, SceneName(scene));
            wrote = true;
            if (!bind_Pace()) return true;
        }
    }
    return wrote;
}
}  // namespace

void Bind_SendBindError(int Clinetfd) {
    bus_PublishText(Clinetfd, "{\"Data_ID\":5000,\"Data\":{}}", "Bind/Error_Respon", 0);
}

void Bind_GetAllDeviceBindTable(int) {
    // Nodes are collected first so that the guard is not held through the publishing and table
    // requests for the whole list.
    std::vector<StandBindNode> records;
    {
        ListWalkHold hold(standBindList_Guard());
        for (StandBindNode s = standBindList_HeadRef(); s; s = s->next) records.push_back(s);
    }
    // An empty table still gets one answer, with BindSum 0, so the asker can tell it from silence.
    if (records.empty()) {
        bus_PublishText(0, "{\"Data_ID\":5005,\"Data\":{\"BindSum\":0}}", "Bind/BindInfo", 1);
        return;
    }
    int number = 0;
    for (const StandBindNode &r : records) {
        JsonPtr obj(cJSON_CreateObject());
        cJSON_AddNumberToObject(obj.get(), "Data_ID", 5005);
        cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
        cJSON_AddNumberToObject(data, "BindSum", g_StandBindNum.load());
        cJSON_AddNumberToObject(data, "BindNum", ++number);
        cJSON_AddStringToObject(data, "BindName", RecordName(*r).c_str());
        cJSON_AddStringToObject(data, "MacAddr", bus_MacText(r->MacAddr).c_str());
        cJSON_AddNumberToObject(data, "Epoint", r->Epoint);
        // Runs per record, so a device with records on two endpoints is asked twice.
        if (std::optional<BindDevice> sw = bind_FindByMacText(bus_MacText(r->MacAddr).c_str())) ReadTable(*sw);
        AddMembers(*r, Listing::All, cJSON_AddArrayToObject(data, "BindList"));
        bind_Publish(0, obj.get(), "Bind/BindInfo", 1);
    }
}

void Bind_GetBind(int, char *Macaddr, unsigned char Endpoint) {
    std::optional<BindDevice> sw = bind_FindByMacTextEp(Macaddr, Endpoint);
    // An unknown switch gets no reply at all; a known one without a record gets Result 1.
    if (!sw) return;
    JsonPtr obj(bind_DeviceHead(sw->deviceId(), sw->rec.MacAddr, sw->rec.endpoint, 5007));
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    std::optional<BindDevice> first;
    bool found = false;
    {
        // Held over the table request and the reading of the record, and released before the
        // answer is published.
        std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
        first = bind_FindByMacText(Macaddr);
        // The panel is not asked here: with a record its request comes after the answer is
        // published, without one it comes in the else branch.
        if (first && !IsPanel(*first)) ReadTable(*first);
        if (StandBindNode r = StandBindListGetRecordByMacCharEpoint2(Macaddr, Endpoint)) {
            found = true;
            cJSON_AddNumberToObject(data, "Result", 0);
            cJSON_AddStringToObject(data, "BindName", RecordName(*r).c_str());
            const int walked = AddMembers(*r, Listing::One, cJSON_AddArrayToObject(data, "BindList"));
            // Taken after AddMembers has returned, so its walk holds on the same guard are already
            // released. MemberNum is set to the number of members really walked.
            ListEditHold hold(standBindList_Guard());
            r->MemberNum = static_cast<uint8_t>(walked);
        } else {
            cJSON_AddNumberToObject(data, "Result", 1);
            cJSON_AddStringToObject(data, "ResultRemark", "GetBindfailMACEPBindNotExist");
            if (first) ReadTable(*first);
        }
    }
    if (found) {
        bus_Debug("{\"Bind_GetBind\":" + bus_PrintJson(obj.get(), false) + "}");
    }
    bind_Publish(0, obj.get(), "Bind/GetDeviceBind_Respon", 1);
    if (found && first && IsPanel(*first) && first->rec.endpoint == 1) ReadTable(*first);
    GetDeivceLocalBindTableFlag.store(0);
}

void Bind_GetAllBind(int, char *Macaddr) {
    if (Macaddr == nullptr) return;
    std::vector<ZigbeeNode> endpoints;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->ZigbeeDev && devList_MacTextEquals(n->ZigbeeDev->MacAddr, Macaddr)) endpoints.push_back(n);
    }
    int number = 0;
    for (const ZigbeeNode &n : endpoints) {
        BindDevice d;
        {
            ZigbeeListWalk walk;
            // The device may have left its node since the snapshot; such a node is skipped and
            // takes no number.
            if (!n->ZigbeeDev) continue;
            std::memcpy(d.rec.MacAddr, n->ZigbeeDev->MacAddr, 8);
            std::memcpy(d.rec.deviceID, n->ZigbeeDev->deviceID, 2);
            d.rec.endpoint = n->ZigbeeDev->endpoint;
        }
        JsonPtr obj(bind_DeviceHead(d.deviceId(), d.rec.MacAddr, d.rec.endpoint, 5009));
        // The head already holds Data_ID; removing it and adding it again places it after the two
        // counts, as cJSON prints in insertion order.
        cJSON_DeleteItemFromObject(obj.get(), "Data_ID");
        cJSON_AddNumberToObject(obj.get(), "MACDeviceTotalNum", GetEPDevNumByMac(Macaddr));
        cJSON_AddNumberToObject(obj.get(), "MACDeviceNumSN", ++number);
        cJSON_AddNumberToObject(obj.get(), "Data_ID", 5009);
        cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
        cJSON_AddNumberToObject(data, "Result", 0);
        cJSON_AddStringToObject(data, "ResultRemark", "GetBindSuccess");
        // An endpoint without a record is still reported with Result 0, an empty name and an empty
        // list.
        StandBindNode r = StandBindListGetRecordByMacEpoint2(d.rec.MacAddr, d.rec.endpoint);
        cJSON_AddStringToObject(data, "BindName", r ? RecordName(*r).c_str() : "");
        cJSON *list = cJSON_AddArrayToObject(data, "BindList");
        if (r) AddMembers(*r, Listing::Endpoints, list);
        bind_Publish(0, obj.get(), "Bind/GetMACDeviceBind_Respon", 1);
    }
    if (std::optional<BindDevice> sw = bind_FindByMacText(Macaddr)) ReadTable(*sw);
    GetDeivceLocalBindTableFlag.store(0);
}

void Bind_SyncMsgToBindSource(int, char *Macaddr) {
    if (Macaddr == nullptr) return;
    uint8_t mac[8];
    // Only a whole MAC text names a switch.
    if (!bind_ParseMacText(Macaddr, mac)) {
        MYPRINTF("%.16s is not a MAC text: nothing written\n", Macaddr);
        SyncReply(0, Macaddr, 1);
        return;
    }
    // Endpoint 1 stands for the panel: its model text decides whether the time and the key
    // endpoints are handled below.
    std::optional<BindDevice> panel = bind_FindByMacEp(mac, 1, false);
    const bool isPanel = panel && IsPanel(*panel);
    std::vector<ZigbeeNode> endpoints;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->ZigbeeDev && devList_MacTextEquals(n->ZigbeeDev->MacAddr, Macaddr)) endpoints.push_back(n);
    }
    bool wrote = false;
    int deviceId = 0;
    for (const ZigbeeNode &n : endpoints) {
        uint8_t endpoint;
        {
            ZigbeeListWalk walk;
            if (!n->ZigbeeDev) continue;
            endpoint = n->ZigbeeDev->endpoint;
        }
        // Looked up again for each endpoint, since the pauses between writes leave time for the
        // device list to change.
        std::optional<BindDevice> sw = bind_FindByMacEp(mac, endpoint, false);
        if (!sw) continue;
        // The reply carries the id of the last endpoint found, or 0 when there was none.
        deviceId = sw->deviceId();
        if (isPanel && endpoint == 1 && Device_SyncUTCTimeToEPDevice(mac, 1) == 1) wrote = true;
        if (SyncEndpoint(*sw)) wrote = true;
    }
    // Passing true spares keys that have a record, so names just written to them are not cleared
    // again.
    if (isPanel && ClearPanelKeys(mac, true)) wrote = true;
    SyncReply(deviceId, Macaddr, wrote ? 0 : 1);
    if (isPanel) ReadTable(*panel);
}

void Bind_4InchClearBindScene(int, char *Macaddr) {
    if (Macaddr == nullptr) return;
    uint8_t mac[8];
    std::optional<BindDevice> panel;
    // mac is filled only when the text parses; otherwise panel stays empty, isPanel is false and
    // the && below keeps mac from being read.
    if (bind_ParseMacText(Macaddr, mac)) panel = bind_FindByMacEp(mac, 1, false);
    const bool isPanel = panel && IsPanel(*panel);
    // With onlyUnbound false, keys that have a record are cleared too.
    const bool wrote = isPanel && ClearPanelKeys(mac, false);
    SyncReply(0, Macaddr, wrote ? 0 : 1);
    if (isPanel) ReadTable(*panel);
}
