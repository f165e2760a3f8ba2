/*
 * Closes an open scene once a reported attribute value contradicts what one of its tasks set, and
 * keeps the per-endpoint id lists that tell which scenes to check. A report passes from
 * Scene_OnAttributeEvent to the break check, which looks only at the scenes listed for that
 * endpoint. A contradiction clears IsOpen, announces event 809 and then closes the open scenes
 * that nest the closed one. Scenes are read under sceneList_Guard and endpoint lists change under
 * the edit lock of the device list they belong to. Announcing and sending happen after the guard
 * is released.
 */
#include "automation/scene_state.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/scene_run.h"
#include "binding/bind_feedback.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "devices/device_events.h"
#include "devices/online_state.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "zcl/zcl_events.h"

namespace {
constexpr char kLogTag[] = "Zscene";
// One less than kEndpointScenesMax, so an endpoint filled at load (31 ids) still has room for one
// scene added at run time.
constexpr int kLoadedScenesMax = 31;

// Every scene of the list, taken under one walk (the nodes stay valid while held).
std::vector<SceneNode> AllScenes() {
    std::vector<SceneNode> out;
    ListWalkHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next) out.push_back(s);
    return out;
}

// Holds a device member by value, so that callers can look up devices and send to them without
// holding the scene list guard.
struct DeviceMember {
    uint8_t MacAddr[8];
    uint8_t Epoint;
    uint8_t TaskNum;
    TaskList Task[kSceneTasksMax];
};

std::vector<DeviceMember> DeviceMembers(const SceneNode &s) {
    std::vector<DeviceMember> out;
    ListWalkHold hold(sceneList_Guard());
    for (const ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
        // Nested scenes (Type 1) name no device, so they have no place in this list.
        if (m->Type != 0) continue;
        DeviceMember d;
        std::memcpy(d.MacAddr, m->MacAddr, 8);
        d.Epoint = m->Epoint;
        // A stored count above kSceneTasksMax is cut here, so a loop up to TaskNum stays inside
        // Task.
        d.TaskNum = std::min<uint8_t>(m->TaskNum, kSceneTasksMax);
        std::memcpy(d.Task, m->Task, sizeof d.Task);
        out.push_back(d);
    }
    return out;
}

std::string NameOf(const SceneNode &s) {
    ListWalkHold hold(sceneList_Guard());
    // strnlen bounds the read, so a name that fills its field without a terminating zero ends at
    // kSceneNameMax.
    return std::string(s->Name, strnlen(s->Name, kSceneNameMax));
}

// Appends the id to an endpoint's list unless it is there; the caller holds the node's list lock.
void AppendIdLocked(Zigbee_InfoList &n, uint16_t id, int limit) {
    const int count = std::min<int>(n.ScenesNum, kEndpointScenesMax);
    for (int i = 0; i < count; ++i)
        if (n.Scenes[i] == id) return;
    if (count >= limit) return;  // the scene still runs; its break check is skipped for this endpoint
    n.Scenes[count] = id;
    n.ScenesNum = static_cast<uint8_t>(count + 1);
}

// The last id moves into the gap, so the order is not kept: removing 5 from {5, 9, 12} leaves {12,
// 9} and a count of 2. The caller holds the lock of the node's list.
void RemoveIdLocked(Zigbee_InfoList &n, uint16_t id) {
    const int count = std::min<int>(n.ScenesNum, kEndpointScenesMax);
    for (int i = 0; i < count; ++i) {
        if (n.Scenes[i] != id) continue;
        n.Scenes[i] = n.Scenes[count - 1];
        n.Scenes[count - 1] = 0;
        n.ScenesNum = static_cast<uint8_t>(count - 1);
        return;
    }
}

// Closes an open scene once: the byte is exchanged, so two threads never both announce it.
bool CloseScene(const SceneNode &s) {
    if (scene_ExchangeByte(s->IsOpen, 0) != 1) return false;
    SceneBreakRespon(s->ScenesId, NameOf(s).c_str());
    return true;
}

std::string BreakText(unsigned short id, const char *name) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 809);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "ScenesId", id);
    // A null name is sent as an empty string, so the key stays in the event.
    cJSON_AddStringToObject(data, "ScenesName", name ? name : "");
    cJSON_AddStringToObject(data, "Remark", "SceneBreak");
    return bus_PrintJson(root.get(), false);
}

}  // namespace

void Scene_SceneInfoUpdateToEPDeviceList() {
    for (const SceneNode &s : AllScenes()) {
        for (const DeviceMember &m : DeviceMembers(s)) {
            // The gateway's own list is tried first and the other-gateway list only when that has
            // no such endpoint; a device in neither is passed over. Two members on one endpoint
            // give one entry, as AppendIdLocked drops repeats.
            if (ZigbeeNode n = GetZigbeeDevByMacEpoint(m.MacAddr, m.Epoint)) {
                ZigbeeListEdit edit;
                AppendIdLocked(*n, s->ScenesId, kLoadedScenesMax);
            } else if (ZigbeeNode e = ElseGetZigbeeDevByMacEpoint(m.MacAddr, m.Epoint)) {
                ElseDevListEdit edit;
                AppendIdLocked(*e, s->ScenesId, kLoadedScenesMax);
            }
        }
    }
}

void Scene_AddMemberToSceneNew_EPDeviceListLocalGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId) {
    if (ZbDev == nullptr) return;
    // The lock must match the list that holds the node: an other-gateway node belongs in the
    // ElseGW variant, or it would change under the wrong lock.
    ZigbeeListEdit edit;
    AppendIdLocked(*ZbDev, ScenesId, kEndpointScenesMax);
}

void Scene_AddMemberToSceneNew_EPDeviceListElseGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId) {
    if (ZbDev == nullptr) return;
    ElseDevListEdit edit;
    AppendIdLocked(*ZbDev, ScenesId, kEndpointScenesMax);
}

void Scene_DeleteMemberToSceneEPDeviceListLocalGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId) {
    if (ZbDev == nullptr) return;
    ZigbeeListEdit edit;
    RemoveIdLocked(*ZbDev, ScenesId);
}

void Scene_DeleteMemberToSceneEPDeviceListElseGW(Zigbee_InfoList *ZbDev, unsigned short ScenesId) {
    if (ZbDev == nullptr) return;
    ElseDevListEdit edit;
    RemoveIdLocked(*ZbDev, ScenesId);
}

void Scene_DeleteMemberToAllScenes(const uint8_t *MacAddr) {
    if (MacAddr == nullptr) return;
    for (const SceneNode &s : AllScenes()) {
        // A device can be a member through several endpoints, so deletion repeats until no member
        // of that MAC is left. The scene's line is then rewritten once, not once per member.
        int removed = 0;
        while (SceneListDelMemberByMac(s->ScenesId, MacAddr) == 1) ++removed;
        if (removed > 0) scene_RewriteRecord(s);
    }
}

bool Scene_TaskStateBroken(const TaskList &task, uint16_t ClusterId, uint16_t AttributeId, int32_t AttributeData) {
    // A report about another cluster or attribute never counts as a difference; a negative
    // attribute matches any attribute of the cluster. With an on/off task of Data1 1, a report of
    // 0x0006/0x0000 with value 0 breaks the scene, and value 1 does not.
    auto differs = [&](uint16_t cluster, int attribute, int32_t expected) {
        return ClusterId == cluster && (attribute < 0 || AttributeId == attribute) && AttributeData != expected;
    };
    switch (task.TaskType) {
    case 1: return differs(0x0006, 0x0000, task.Data1);
    case 3: return differs(0x0008, 0x0000, task.Data1);
    // The task sets hue (0x0000) and saturation (0x0001) together, but a report carries one
    // attribute, so either one differing is enough.
    case 4: return differs(0x0300, 0x0000, task.Data1) || differs(0x0300, 0x0001, task.Data2);
    case 5:
        // Only the attribute the task itself writes: the setpoint steps (0 to 2) set no state to compare.
        switch (task.Data1) {
        case 3: return differs(0x0201, 0x001C, task.Data2);
        case 4: return differs(0x0201, 0x0012, task.Data2);
        case 5: return differs(0x0201, 0x0011, task.Data2);
        case 6: return differs(0x0202, 0x0000, task.Data2);
        default: return false;
        }
    case 6:
        switch (task.Data1) {
        case 0:
        case 1:
        case 2: return differs(0x0102, -1, task.Data2);
        // Data1 is the ZCL Window Covering command here: 4 and 7 go to a lift or tilt value, 5 and
        // 8 to a percentage. Each is compared with the position attribute in the same unit.
        case 4: return differs(0x0102, 0x0003, task.Data2);
        case 5: return differs(0x0102, 0x0008, task.Data2);
        case 7: return differs(0x0102, 0x0004, task.Data2);
        case 8: return differs(0x0102, 0x0009, task.Data2);
        default: return false;
        }
    default: return false;
    }
}

void Scene_EPDeviceStatusIsBreakScene(const uint8_t *MacAddr, uint8_t Epoint, uint8_t ScenesNum,
                                      const uint16_t *Scenes, uint16_t ClusterId, uint16_t AttributeId,
                                      int32_t AttributeData) {
    if (MacAddr == nullptr || Scenes == nullptr) return;
    // The loop works on its own copy of at most 32 ids, so a change to the endpoint's list while
    // scenes are closing does not shift it.
    uint16_t ids[kEndpointScenesMax];
    const int count = std::min<int>(ScenesNum, kEndpointScenesMax);
    std::copy(Scenes, Scenes + count, ids);
    for (int i = 0; i < count; ++i) {
        SceneNode s = sceneListGetRecordByGSId(ids[i]);
        // An id whose scene has been deleted finds no record and is skipped.
        if (!s || scene_LoadByte(s->IsOpen) != 1) continue;
        bool broken = false;
        {
            // Held while the tasks are read and released before CloseScene sends anything.
            // Scene_GetSceneActionByMACEP takes the same hold again, so holds must nest within a
            // thread.
            ListWalkHold hold(sceneList_Guard());
            SceneMember m = Scene_GetSceneActionByMACEP(s, MacAddr, Epoint);
            for (int t = 0; m && t < std::min<int>(m->TaskNum, kSceneTasksMax) && !broken; ++t)
                broken = Scene_TaskStateBroken(m->Task[t], ClusterId, AttributeId, AttributeData);
        }
        if (broken && CloseScene(s)) Scene_SceneBreakNestHandle(s->ScenesId);
    }
}

void Scene_OnAttributeEvent(const zcl_AttributeEvent &e) {
    // Other steps and sources end here, so an event that is neither a report nor a read answer
    // cannot close a scene.
    if (e.step != zcl_Step::Rules || (e.source != zcl_Source::Report && e.source != zcl_Source::ReadAnswer)) return;
    Scene_EPDeviceStatusIsBreakScene(e.mac, e.endpoint, e.node->ScenesNum, e.node->Scenes, e.cluster, e.attr, e.value);
}

void Scene_OnMembershipEvent(const devices_Event &e) {
    if (e.kind == devices_Event::Kind::Removed) Scene_DeleteMemberToAllScenes(e.mac);
}

void Scene_SceneBreakNestHandle(unsigned short ElseSceneId) {
    // Works up the nesting: if scene 7 nests 5 and scene 9 nests 7, closing 5 closes 7 here, and
    // the inner call for 7 closes 9.
    for (const SceneNode &s : AllScenes()) {
        if (scene_LoadByte(s->IsOpen) != 1) continue;
        bool nests = false;
        {
            ListWalkHold hold(sceneList_Guard());
            for (const ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr && !nests; m = m->next.get())
                nests = m->Type == 1 && m->ElseScenesId == ElseSceneId;
        }
        // Each scene closes once, so even a nesting loop from stale ids ends.
        if (nests && CloseScene(s)) Scene_SceneBreakNestHandle(s->ScenesId);
    }
}

void SceneBreakRespon(unsigned short ScenesId, const char *ScenesName) {
    std::string text = BreakText(ScenesId, ScenesName);
    scene_SendToSlaves(text);
    Bind_SeceneStatusControlLed(ScenesId, 0);
    Scene_SceneExecRecord(ScenesId, 0);
    bus_PublishText(0, text, "Scene/Break_Respon", 1);
}

// The returned node is shared and outlives the hold, but a caller that reads its tasks takes the
// guard itself, as the break check does.
SceneMember Scene_GetSceneActionByMACEP(const SceneNode &SceneRecord, const uint8_t *Mac, uint8_t Epoint) {
    if (!SceneRecord || Mac == nullptr) return nullptr;
    ListWalkHold hold(sceneList_Guard());
    for (SceneMember m = SceneRecord->p_HeadMembers; m; m = m->next)
        if (m->Type == 0 && m->Epoint == Epoint && std::memcmp(m->MacAddr, Mac, 8) == 0) return m;
    return nullptr;
}

void Scene_GWRebootSceneActionDeviceStatus() {
    for (const SceneNode &s : AllScenes()) {
        if (scene_LoadByte(s->IsOpen) != 1) continue;
        for (const DeviceMember &m : DeviceMembers(s)) {
            // A device found in neither list is passed over. An answer that arrives as a read
            // answer goes through the break check, which needs the endpoint lists filled by
            // Scene_SceneInfoUpdateToEPDeviceList first.
            std::optional<EndpointCopy> ep = devList_FindEndpoint(m.MacAddr, m.Epoint, devList_Scope::OwnThenOther);
            if (!ep) continue;
            for (int t = 0; t < m.TaskNum; ++t)
                Device_LogicActionOrSceneActionGetDevcieStatus(m.Task[t].TaskType, ep->node.get());
        }
    }
}

void Scene_DomainGWOnSceneHandle(cJSON *Data, int DataId) {
    const std::optional<int> id = bus_Number(Data, "ScenesId");
    if (!id) return;
    // Only the open-scene record changes on this side; the scene's IsOpen byte is left alone.
    if (DataId == 812) Scene_SceneExecRecord(static_cast<uint16_t>(*id), 1);
    if (DataId == 809) Scene_SceneExecRecord(static_cast<uint16_t>(*id), 0);
}

void Scene_DeleteSceneDB(cJSON *Data) {
    const std::optional<int> id = bus_Number(Data, "ScenesId");
    if (id) sceneDbRemoveSceneByGSId(static_cast<uint16_t>(*id));
}

bool scene_RewriteRecord(const SceneNode &scene) {
    if (!scene) return false;
    auto fits = [&scene] {
        std::string line;
        // Composing the line is the test itself: a null result means that it does not fit. This
        // has to come before the notice, or the slaves would drop a line that is then not
        // replaced.
        if (sceneListComposeRecord(scene.get(), &line) != nullptr) return true;
        MYPRINTF("scene 0x%04X: its line would not fit, the stored one stays\n", scene->ScenesId);
        return false;
    };
    {
        ListWalkHold hold(sceneList_Guard());
        if (!fits()) return false;
    }
    // The slaves append every line they are sent: without the notice they would keep the old line too. Sent
    // outside the guard, as it writes to their sockets.
    scene_SendDeleteNotice(scene->ScenesId);
    ListWalkHold hold(sceneList_Guard());
    return sceneDbRewriteScene(scene.get());
}

void scene_SendDeleteNotice(unsigned short ScenesId) {
    // A slave gateway returns here, so the notice does not travel on from it.
    if (g_IfMasterGw.load() != 1) return;
    // The longest text, with id 65535, is 46 characters, so 64 bytes hold it with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "{ \"Command\":601 , \"Data\":{\"ScenesId\": %d }}", ScenesId);
    scene_SendToSlaves(text);
}
