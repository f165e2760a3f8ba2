/*
 * Runs the alarm's action lists and answers the requests that edit, list and test them. A trigger
 * picks its list under a SecurityTurn and queues a copy with turn.later; security_RunActions then
 * starts scenes and sends device tasks without the alarm locks. An edit request checks the login,
 * finds its mode or zone, and changes a copy of that record. Each addition is taken back if the
 * copy no longer fits the record file, and the copy is committed once after all elements. Scene
 * names are read before the turn or in queued work, because the scene list has its own guard.
 */
#include "automation/security_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "automation/scene_run.h"
#include "automation/security_common.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "coord/frame.h"
#include "runtime/lifecycle.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/security_mode_table.h"
#include "store/security_zone_table.h"
#include "zcl/zcl_colour.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_ias.h"
#include "zcl/zcl_level.h"
#include "zcl/zcl_misc_clusters.h"
#include "zcl/zcl_onoff.h"

namespace {
constexpr std::chrono::milliseconds kTaskGap{80};  // before every device task, the first included
// The record whose list runs first for a zone other than 1, 2 and 253; requests reach it with
// ActionType 3.
constexpr uint16_t kSharedActionsZone = 254;
constexpr uint16_t kDuressPushZone = 253;
// Takes the place of the device name in the duress push when the trigger comes without a MAC.
constexpr char kDuressDeviceText[] = "胁迫密码撤防";
constexpr uint8_t kActionDevice = 0;
constexpr uint8_t kActionScene = 1;
constexpr uint8_t kActionPushNumbers = 2;

// Names the duress push uses, by armed-mode id and by zone id.
const char *ModeNameOf(uint16_t modeId) {
    switch (modeId) {
    case 1: return "在家";
    case 2: return "离家";
    default: return "无";
    }
}
const char *ZoneNameOf(uint16_t zoneId) {
    switch (zoneId) {
    case 1: return "24小时防区";
    case 2: return "24小时静音防区";
    case 3: return "出入防区";
    case 4: return "内部防区";
    case 5: return "周界防区";
    case 253: return "24小时静音防区";
    default: return "无";
    }
}

void AddNumber(cJSON *obj, const char *key, double v) { cJSON_AddNumberToObject(obj, key, v); }

// A task's data field: a JSON number taken as 32 bits, so packed fields above 2^31 keep their bits.
bool GetData32(const cJSON *obj, const char *key, int32_t *out) {
    const std::optional<double> item = bus_Double(obj, key);
    // Infinity and NaN are refused before the range test, since NaN would pass both of its
    // comparisons.
    if (!item || !std::isfinite(*item)) return false;
    const double v = *item;
    // The limits span signed and unsigned 32-bit numbers together and keep the casts below
    // defined. 4294967295 becomes the bits 0xFFFFFFFF and is stored as -1; 2147483649 (0x80000001)
    // is stored as -2147483647 with the same bits. A fraction is cut off.
    if (v < -2147483648.0 || v > 4294967295.0) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(v)));
    return true;
}

// The array returned has no owner yet: the caller has to attach it to a tree or delete it.
cJSON *TaskListOf(const SecurityZoneAction_t &a) {
    cJSON *list = cJSON_CreateArray();
    // The second bound keeps the read inside Task even if the stored TaskNum is larger.
    for (int i = 0; i < a.TaskNum && i < kSecurityTasksMax; ++i) {
        cJSON *t = cJSON_CreateObject();
        AddNumber(t, "TaskType", a.Task[i].TaskType);
        AddNumber(t, "Data1", a.Task[i].Data1);
        AddNumber(t, "Data2", a.Task[i].Data2);
        cJSON_AddItemToArray(list, t);
    }
    return list;
}

// One device or scene per list: a device already listed takes the new tasks, a listed scene stays as it is.
void AddTo(std::vector<SecurityZoneAction_t> &list, const SecurityZoneAction_t &action) {
    for (SecurityZoneAction_t &a : list) {
        if (action.Type == kActionDevice && a.Type == kActionDevice && std::memcmp(a.MacAddr, action.MacAddr, 8) == 0 &&
            a.Epoint == action.Epoint) {
            // The entry keeps its place in the list, and so its turn in the run. AddActionElement
            // relies on this replacement: it calls again after each task with the same device and
            // one task more, and the one entry grows.
            a.TaskNum = action.TaskNum;
            std::memcpy(a.Task, action.Task, sizeof a.Task);
            return;
        }
        if (action.Type == kActionScene && a.Type == kActionScene && a.ScenesId == action.ScenesId) return;
    }
    list.push_back(action);
}

// Removes the first device action of that MAC text and endpoint, or the scene action; true when one went.
bool RemoveFrom(std::vector<SecurityZoneAction_t> &list, uint8_t type, const char *macText, uint8_t endpoint,
                uint16_t sceneId) {
    // macText is read only in the device branch, so a scene removal may pass null for it. The
    // order of the remaining actions does not change.
    auto it = std::find_if(list.begin(), list.end(), [&](const SecurityZoneAction_t &a) {
        if (type == kActionDevice)
            return a.Type == kActionDevice && a.Epoint == endpoint && security_MacTextEquals(a.MacAddr, macText);
        return a.Type == kActionScene && a.ScenesId == sceneId;
    });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// An id that the scene table does not have keeps known false, and the add request answers it with
// Status 1.
struct SceneFacts {
    bool known = false;
    std::string name;
};
// The scenes an "Actions" array names, looked up before the alarm turn (the scene list has its own guard).
std::map<uint16_t, SceneFacts> ScenesOf(const cJSON *actions) {
    std::map<uint16_t, SceneFacts> out;
    const cJSON *el = nullptr;
    // A null array gives no iterations, so a request without "Actions" yields an empty map. That
    // matters because this runs before the request has been checked.
    cJSON_ArrayForEach(el, actions) {
        int type = 0, id = 0;
        bus_GetNumber(el, "Type", &type);
        if (type != kActionScene || !bus_GetNumber(el, "ScenesId", &id)) continue;
        SceneFacts f;
        if (SceneNode s = sceneListGetRecordByGSId(static_cast<uint16_t>(id))) {
            // The name is copied while the guard is held; the map then needs neither the guard nor
            // the scene node.
            ListWalkHold hold(sceneList_Guard());
            f.known = true;
            f.name = s->Name;
        }
        // The key is cut to 16 bits exactly as in the lookup in AddActionElement, so both sides
        // meet on the same id.
        out[static_cast<uint16_t>(id)] = f;
    }
    return out;
}

// The list a request edits, and whether a changed copy of its record still fits the record file.
using ListOf = std::function<std::vector<SecurityZoneAction_t> *()>;

// Adds a device or scene element of "Actions" (4007, 4030) to the list, answering it in `entries`; other
// elements are left to the caller (false).
bool AddActionElement(const cJSON *el, const std::map<uint16_t, SceneFacts> &scenes, const ListOf &list,
                      const std::function<bool()> &fits, cJSON *entries) {
    {
        int type = 0;
        bus_GetNumber(el, "Type", &type);
        if (type == kActionDevice) {
            const cJSON *addr = cJSON_GetObjectItem(el, "DeviceAddr");
            int ep = 0;
            // An element without an address or endpoint counts as handled but gets no entry in the
            // reply.
            if (!cJSON_IsString(addr) || !bus_GetNumber(el, "Epoint", &ep)) return true;
            cJSON *e = cJSON_CreateObject();
            AddNumber(e, "Type", kActionDevice);
            cJSON_AddStringToObject(e, "DeviceAddr", addr->valuestring);
            AddNumber(e, "Epoint", ep);
            // Attached before it is filled, so the reply owns the entry on every return below.
            cJSON_AddItemToArray(entries, e);
            SecurityDevice dev;
            // Only a device the gateway knows can be added; for an unknown one the entry says
            // Status 1 and the list is not touched.
            if (!security_FindDeviceByText(addr->valuestring, static_cast<uint8_t>(ep), &dev)) {
                AddNumber(e, "Status", 1);
                return true;
            }
            AddNumber(e, "Status", 0);
            cJSON *echo = cJSON_AddArrayToObject(e, "TaskList");
            SecurityZoneAction_t action;
            action.Type = kActionDevice;
            // The MAC is taken from the device record found, not parsed from the request text.
            std::memcpy(action.MacAddr, dev.record.MacAddr, 8);
            action.Epoint = static_cast<uint8_t>(ep);
            const cJSON *task = nullptr;
            cJSON_ArrayForEach(task, cJSON_GetObjectItem(el, "TaskList")) {
                // A task without a type or with data outside 32 bits is left out of the list and
                // of the echo; the tasks after it are still read.
                int taskType = 0;
                int32_t d1 = 0, d2 = 0;
                if (!bus_GetNumber(task, "TaskType", &taskType) || !GetData32(task, "Data1", &d1) ||
                    !GetData32(task, "Data2", &d2))
                    continue;
                // A ninth and later task take the eighth slot.
                const int slot = std::min<int>(action.TaskNum, kSecurityTasksMax - 1);
                // With eight tasks already taken, slot is min(8, 7) = 7, so the new task
                // overwrites the last one and TaskNum stays 8.
                action.Task[slot] = {static_cast<uint8_t>(taskType), d1, d2};
                action.TaskNum = static_cast<uint8_t>(slot + 1);
                // Called inside the task loop, so a device element without a usable task adds
                // nothing. The list is null when the action type has none.
                if (std::vector<SecurityZoneAction_t> *l = list()) {
                    // The whole list is saved because AddTo may overwrite an existing entry, which
                    // removing the last element would not undo.
                    std::vector<SecurityZoneAction_t> before = *l;
                    AddTo(*l, action);
                    if (!fits()) *l = std::move(before);
                }
                cJSON *t = cJSON_CreateObject();
                AddNumber(t, "TaskType", taskType);
                // The echo shows the stored signed value, so a Data1 sent as 4294967295 comes back
                // as -1.
                AddNumber(t, "Data1", d1);
                AddNumber(t, "Data2", d2);
                cJSON_AddItemToArray(echo, t);
            }
        } else if (type == kActionScene) {
            int id = 0;
            if (!bus_GetNumber(el, "ScenesId", &id)) return true;
            cJSON *e = cJSON_CreateObject();
            AddNumber(e, "Type", kActionScene);
            AddNumber(e, "ScenesId", id);
            auto facts = scenes.find(static_cast<uint16_t>(id));
            bool added = false;
            // The map was filled before the turn, so no scene list access is needed here while the
            // alarm state is held.
            if (facts != scenes.end() && facts->second.known) {
                cJSON_AddStringToObject(e, "ESName", facts->second.name.c_str());
                SecurityZoneAction_t action;
                action.Type = kActionScene;
                action.ScenesId = static_cast<uint16_t>(id);
                added = true;
                if (std::vector<SecurityZoneAction_t> *l = list()) {
                    std::vector<SecurityZoneAction_t> before = *l;
                    AddTo(*l, action);
                    // If the record no longer fits with this scene, the saved list returns and the
                    // entry answers Status 1.
                    if (!fits()) {
                        *l = std::move(before);
                        added = false;
                    }
                }
            }
            AddNumber(e, "Status", added ? 0 : 1);
            cJSON_AddItemToArray(entries, e);
        } else {
            // Push numbers (Type 2) end up here; the zone request handles them itself, the mode
            // request ignores them.
            return false;
        }
        return true;
    }
}

// Removes a device or scene element of "Actions" (4008, 4031) from the list, answering it in `entries`; other
// elements are left to the caller (false).
bool RemoveActionElement(const cJSON *el, std::vector<SecurityZoneAction_t> *list, cJSON *entries) {
    int type = 0;
    // An element without a type counts as handled, so the caller does not try it as a push number
    // element.
    if (!bus_GetNumber(el, "Type", &type)) return true;
    if (type == kActionDevice) {
        const cJSON *addr = cJSON_GetObjectItem(el, "DeviceAddr");
        int ep = 0;
        if (!cJSON_IsString(addr) || !bus_GetNumber(el, "Epoint", &ep)) return true;
        // No device lookup here: the action is matched by its stored MAC, so it can still be
        // removed after the device has left the gateway. A null list and an action that is not
        // listed both give Status 1.
        const bool removed = list && RemoveFrom(*list, kActionDevice, addr->valuestring, static_cast<uint8_t>(ep), 0);
        cJSON *e = cJSON_CreateObject();
        AddNumber(e, "Type", kActionDevice);
        cJSON_AddStringToObject(e, "DeviceAddr", addr->valuestring);
        AddNumber(e, "Epoint", ep);
        AddNumber(e, "Status", removed ? 0 : 1);
        cJSON_AddItemToArray(entries, e);
        return true;
    }
    if (type == kActionScene) {
        int id = 0;
        if (!bus_GetNumber(el, "ScenesId", &id)) return true;
        // The MAC text and endpoint are not read for a scene, hence null and 0.
        const bool removed = list && RemoveFrom(*list, kActionScene, nullptr, 0, static_cast<uint16_t>(id));
        cJSON *e = cJSON_CreateObject();
        AddNumber(e, "Type", kActionScene);
        AddNumber(e, "ScenesId", id);
        AddNumber(e, "Status", removed ? 0 : 1);
        cJSON_AddItemToArray(entries, e);
        return true;
    }
    return false;
}

// Copies a list record and clears its link to the next one, so the copy stands alone and gives no
// way into the live list. Edits change such a copy, and queued work can keep one after the turn.
template <typename T>
T CopyOf(const T &record) {
    T copy = record;
    copy.next = nullptr;
    return copy;
}

bool LoggedIn(SecurityTurn &turn, int clientfd, cJSON *Data) {
    if (Security_AdminCheckTokenIfLegal(Data)) return true;
    // The error goes out as queued work, after the alarm locks are released; the caller only has
    // to return.
    turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
    return false;
}

// The opening both mode action-list requests share: the login, the mode, the action type and list, and the reply
// with the mode's "Result" (an unknown mode is answered here). Empty when the request ends there.
template <typename Node>
struct ActionListRequest {
    Node record;
    // Owns the tree that data points into, while actions points into the request. Both pointers
    // are therefore good only as long as this reply and the request's Data exist.
    JsonPtr reply;
    cJSON *data;
    int actionType;
    cJSON *actions;
};
using ModeActionRequest = ActionListRequest<SecurityModeNode>;
std::optional<ModeActionRequest> OpenModeActionRequest(SecurityTurn &turn, int clientfd, cJSON *Data, int dataId,
                                                       const char *topic) {
    if (!LoggedIn(turn, clientfd, Data)) return std::nullopt;
    int modeId = 0, actionType = 0;
    cJSON *actions = cJSON_GetObjectItem(Data, "Actions");
    // A request without a mode, an action type or an array of actions ends without a reply.
    if (!bus_GetNumber(Data, "ModeId", &modeId) || !bus_GetNumber(Data, "ActionType", &actionType) ||
        !cJSON_IsArray(actions))
        return std::nullopt;
    SecurityModeNode mode = SecurityModeListGetRecordById(static_cast<uint16_t>(modeId));
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(dataId, &data);
    if (!mode) {
        AddNumber(data, "Result", 1);
        AddNumber(data, "ModeId", modeId);
        // Publishing here and returning empty means that the caller must not answer again.
        turn.publish(clientfd, reply.get(), topic, false);
        return std::nullopt;
    }
    AddNumber(data, "Result", 0);
    AddNumber(data, "ModeId", modeId);
    AddNumber(data, "ActionType", actionType);
    // Moving reply hands over the same heap tree, so data still points to its "Data" object
    // afterwards.
    return ModeActionRequest{std::move(mode), std::move(reply), data, actionType, actions};
}

// The same for the zone action lists: the zone is the one of the action type.
using ZoneActionRequest = ActionListRequest<SecurityNode>;
std::optional<ZoneActionRequest> OpenZoneActionRequest(SecurityTurn &turn, int clientfd, cJSON *Data, int dataId,
                                                       const char *topic) {
    if (!LoggedIn(turn, clientfd, Data)) return std::nullopt;
    int actionType = 0;
    cJSON *actions = cJSON_GetObjectItem(Data, "Actions");
    if (!bus_GetNumber(Data, "ActionType", &actionType) || !cJSON_IsArray(actions)) return std::nullopt;
    // The action type is mapped first: ActionType 6 edits zone 3, and ActionType 3 edits the
    // shared zone 254.
    SecurityNode zone = SecurityListGetRecordById(security_ZoneOfActionType(actionType));
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(dataId, &data);
    // Result is set before the test for a null zone, so both outcomes share the same reply.
    AddNumber(data, "Result", zone ? 0 : 1);
    AddNumber(data, "ActionType", actionType);
    if (!zone) {
        turn.publish(clientfd, reply.get(), topic, true);
        return std::nullopt;
    }
    return ZoneActionRequest{std::move(zone), std::move(reply), data, actionType, actions};
}

bool ZoneFits(SecurityRecord_t &z) {
    std::string line;
    // The counts are brought in line with the vectors before composing, since additions change
    // only the vectors. That is why the record is taken by non-const reference.
    z.memberNum = static_cast<uint8_t>(z.Headmembers.size());
    z.ZoneActionNum = static_cast<uint8_t>(z.ZoneActionHead.size());
    z.PushNum = static_cast<uint8_t>(z.PushNumberHead.size());
    return SecurityListComposeRecord(&z, &line) != nullptr;
}

bool ModeFits(const SecurityModeRecord_t &m) {
    std::string line;
    // The composed text is thrown away; only whether composing succeeded matters.
    return SecurityModeListComposeRecord(&m, &line) != nullptr;
}

// ---- running ----

void SendTask(const SecurityZoneAction_t &a, const SecurityZoneTaskList_t &t, SecurityDevice &dev, bool zoneList) {
    epInfo_t *rec = &dev.record;
    uint8_t *nwk = rec->nwkAddr;
    const uint8_t ep = a.Epoint;
    // Unsigned copies let the shifts below pick out bytes without dragging a sign along.
    const uint32_t d1 = static_cast<uint32_t>(t.Data1), d2 = static_cast<uint32_t>(t.Data2);
    // The low byte of Data1 selects the command for on/off, thermostat and covering tasks, and is
    // the level or the hue for types 3 and 4.
    const uint8_t sub = static_cast<uint8_t>(d1 & 0xFF);
    const uint16_t value = static_cast<uint16_t>(d2 & 0xFFFF);
    switch (t.TaskType) {
    case 1:
        Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(coord_TakeFrameId(), 1, nwk, ep, 2, sub, rec);
        break;
    case 3: {
        unsigned char trTime[2] = {0, 0};
        Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(coord_TakeFrameId(), 1, nwk, ep, 2, 4, sub, trTime,
                                                                   rec);
        break;
    }
    case 4:
        Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(
            coord_TakeFrameId(), 1, nwk, ep, 2, sub, static_cast<uint8_t>(d2 & 0xFF), 0, rec);
        break;
    case 5: {
        // One frame id is taken for the whole type before sub is looked at, so a sub that sends
        // nothing still uses one up.
        const uint8_t fid = coord_TakeFrameId();
        switch (sub) {
        case 0: case 1: case 2:
            // The step is a signed byte: Data2 -10 is 0xFFFFFFF6, value is 0xFFF6, and its low
            // byte 0xF6 becomes -10 again. ZCL counts these steps in tenths of a degree, so this
            // lowers the setpoint by 1.0 °C.
            Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(fid, 1, 2, nwk, ep, sub,
                                                                           static_cast<int8_t>(value & 0xFF), rec);
            break;
        // In ZCL terms, 0x001C is the system mode and 0x0202/0x0000 the fan mode, both 8-bit
        // enumerations (0x30). 0x0012 and 0x0011 are the heating and cooling setpoints, signed
        // 16-bit (0x29) in hundredths of a degree, so 2150 means 21.50 °C. The scene break check
        // compares the same attributes.
        case 3: Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(fid, 1, nwk, ep, 0x0201, 0x001C, 0x30, value, 2, rec); break;
        case 4: Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(fid, 1, nwk, ep, 0x0201, 0x0012, 0x29, value, 2, rec); break;
        case 5: Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(fid, 1, nwk, ep, 0x0201, 0x0011, 0x29, value, 2, rec); break;
        case 6: Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(fid, 1, nwk, ep, 0x0202, 0x0000, 0x30, value, 2, rec); break;
        case 7:
            // Attribute 0x1000 is written only in runs queued by Security_OnZoneAction; mode runs
            // and the perimeter delay run pass false and send nothing for this sub.
            if (zoneList)
                Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(fid, 1, nwk, ep, 0x0201, 0x1000, 0x29, value, 2, rec);
            break;
        default: break;
        }
        break;
    }
    case 6: {
        const uint8_t fid = coord_TakeFrameId();
        // sub is the Window Covering command id: 0 to 2 carry no argument, 4 and 7 a 16-bit
        // position, 5 and 8 a one-byte percentage. Any other sub sends nothing.
        if (sub <= 2) Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(fid, 1, 2, nwk, ep, sub, rec);
        else if (sub == 4 || sub == 7) Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(fid, 1, 2, nwk, ep, sub, value, rec);
        else if (sub == 5 || sub == 8)
            Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(fid, 1, 2, nwk, ep, sub, static_cast<uint8_t>(value & 0xFF), rec);
        break;
    }
    case 7:
        // The identify time, in seconds, takes 16 bits of Data1 and not just the byte in sub.
        Device_ZCL7XIdentifyClientCommands_Identify_SPSend(coord_TakeFrameId(), 1, nwk, ep, 2,
                                                          static_cast<uint16_t>(d1 & 0xFFFF), rec);
        break;
    case 8:
        // Data1 packs three bytes that form the warning byte, and Data2 packs the rest: a Data2 of
        // 0x0132001E gives a duration of 30 s, a strobe duty cycle of 50 and a strobe level of 1.
        // Such values can exceed 2^31, which is why GetData32 keeps all the bits.
        Device_ZCLR7XIASWDClientCommands_StartWarning_SPSend(
            coord_TakeFrameId(), 1, nwk, ep, 2, zcl_IasWarningByte(d1 & 0xFF, (d1 >> 8) & 0xFF, (d1 >> 16) & 0xFF),
            static_cast<uint16_t>(d2 & 0xFFFF), static_cast<uint8_t>((d2 >> 16) & 0xFF),
            static_cast<uint8_t>((d2 >> 24) & 0xFF), rec);
        break;
    case 9:
        // Data1 is packed as in type 8; Data2 is not used.
        Device_ZCLR7XIASWDClientCommands_Squawk_SPSend(
            coord_TakeFrameId(), 1, nwk, ep, 2, zcl_IasWarningByte(d1 & 0xFF, (d1 >> 8) & 0xFF, (d1 >> 16) & 0xFF), rec);
        break;
    default:
        break;  // no command, no frame id
    }
}

void QueueRun(SecurityTurn &turn, std::vector<SecurityZoneAction_t> actions, bool zoneList) {
    // An empty list queues no work at all.
    if (actions.empty()) return;
    // The list moves into the queued work, so the run reads its own copy even if a request edits
    // the record meanwhile.
    turn.later([actions = std::move(actions), zoneList] { security_RunActions(actions, zoneList); });
}

// The zone whose list a zone's alarm runs first: zones 1, 2 and 253 themselves, every other zone 254.
SecurityNode ActingZoneOf(const SecurityRecord_t &zone) {
    // An alarm in zone 4 gives record 254, one in zone 2 gives record 2. The result is null when
    // the table has no such record, which callers must check.
    if (zone.id == 1 || zone.id == 2 || zone.id == kDuressPushZone) return SecurityListGetRecordById(zone.id);
    return SecurityListGetRecordById(kSharedActionsZone);
}

void DuressPush(SecurityTurn &turn, const SecurityRecord_t &pushZone, const std::string &deviceText) {
    // Numbers and mode name are fixed here, while the turn is held. The builder below captures
    // these locals by reference, so it has to be called before this function returns.
    const std::vector<PushMember_t> numbers = pushZone.PushNumberHead;
    const std::string modeName = ModeNameOf(g_SecurityMode.load());
    security_Push(turn, [&](bool withToken) {
        JsonPtr obj(cJSON_CreateObject());
        cJSON_AddStringToObject(obj.get(), "RequestVersion", RequestVersion.get().c_str());
        // The token goes in only when asked for, so each call builds a new object and the builder
        // can be called once with it and once without.
        if (withToken) cJSON_AddStringToObject(obj.get(), "LoginAccessToken", g_Token.get().c_str());
        AddNumber(obj.get(), "SnsTemplateType", 0);
        for (size_t n = 0; n < numbers.size(); ++n) {
            char key[32];
            // Numbers get indexed keys: two of them become PhoneNumList[0] and PhoneNumList[1].
            std::snprintf(key, sizeof key, "PhoneNumList[%d]", static_cast<int>(n));
            cJSON_AddStringToObject(obj.get(), key, numbers[n].PushNumber);
            cJSON_AddStringToObject(obj.get(), "PushNumberNote", numbers[n].PushNumberNote);
        }
        cJSON_AddStringToObject(obj.get(), "SnsTemplateParamValList[0]", modeName.c_str());
        cJSON_AddStringToObject(obj.get(), "SnsTemplateParamValList[1]", ZoneNameOf(kDuressPushZone));
        cJSON_AddStringToObject(obj.get(), "SnsTemplateParamValList[3]", deviceText.c_str());
        return obj;
    });
}
}  // namespace

// Maps the ActionType of the zone requests to a zone id. 3 becomes 254 and 6 becomes 3, while 1,
// 2, 4 and 5 stand for themselves. Any other number passes through as a 16-bit id, so 253 reaches
// zone 253; an id without a record is answered by the caller's null check.
uint16_t security_ZoneOfActionType(int actionType) {
    switch (actionType) {
    case 1: return 1;
    case 2: return 2;
    case 3: return kSharedActionsZone;
    case 4: return 4;
    case 5: return 5;
    case 6: return 3;
    default: return static_cast<uint16_t>(actionType);
    }
}

// The object returned belongs to the caller, who attaches it to a reply. The three forms differ in
// "ESName": ModeInfo always has it, empty for an unknown device or scene, and AllZones has it only
// when known. ZoneActions leaves it out for devices but gives it for known scenes.
cJSON *security_ActionListing(const SecurityZoneAction_t &a, SecurityListing form) {
    cJSON *e = cJSON_CreateObject();
    AddNumber(e, "Type", a.Type);
    if (a.Type == kActionDevice) {
        cJSON_AddStringToObject(e, "DeviceAddr", bus_MacText(a.MacAddr).c_str());
        AddNumber(e, "Epoint", a.Epoint);
        SecurityDevice dev;
        // The form is tested first, so a ZoneActions listing does no device lookup.
        const bool known = form != SecurityListing::ZoneActions && security_FindDevice(a.MacAddr, a.Epoint, &dev);
        if (form == SecurityListing::ModeInfo) cJSON_AddStringToObject(e, "ESName", known ? dev.record.deviceName : "");
        cJSON_AddItemToObject(e, "TaskList", TaskListOf(a));
        if (form == SecurityListing::AllZones && known) cJSON_AddStringToObject(e, "ESName", dev.record.deviceName);
        return e;
    }
    AddNumber(e, "ScenesId", a.ScenesId);
    std::string name;
    bool known = false;
    if (SceneNode s = sceneListGetRecordByGSId(a.ScenesId)) {
        // Takes the scene list guard, so this is meant to be called outside the alarm locks, as
        // the zone listing does from queued work.
        ListWalkHold hold(sceneList_Guard());
        name = s->Name;
        known = true;
    }
    if (known || form == SecurityListing::ModeInfo) cJSON_AddStringToObject(e, "ESName", name.c_str());
    return e;
}

void security_RunActions(const std::vector<SecurityZoneAction_t> &actions, bool zoneList) {
    for (const SecurityZoneAction_t &a : actions) {
        if (a.Type == kActionScene) {
            // With a cloud account id this starts a worker, so the next action may begin while the
            // scene is still running.
            Scene_OnSceneNewByIdSecurity(a.ScenesId);
            continue;
        }
        if (a.Type != kActionDevice) continue;
        SecurityDevice dev;
        // Looked up at run time and not when the action was stored, so the commands use the
        // network address the device has now.
        if (!security_FindDevice(a.MacAddr, a.Epoint, &dev)) continue;  // gone meanwhile: the rest still runs
        for (int i = 0; i < a.TaskNum && i < kSecurityTasksMax; ++i) {
            // A false result ends the whole run and drops the tasks that are left. Two devices
            // with three tasks each wait 6 times 80 ms, so such a list takes at least 480 ms.
            if (!runtime_WaitFor(kTaskGap)) return;
            SendTask(a, a.Task[i], dev, zoneList);
        }
    }
}

void Security_OnModeAction(SecurityModeRecord_t *ModeRecord, unsigned char ActionType) {
    SecurityTurn turn;
    // An action type without a list gives null, and nothing is queued.
    const std::vector<SecurityModeAction_t> *list = securityMode_ActionList(ModeRecord, ActionType);
    // The list is copied into the call, so the mode record may change before the run starts. False
    // keeps thermostat sub 7 out of mode runs.
    if (list != nullptr) QueueRun(turn, *list, false);
}

void Security_OnZoneAction(SecurityRecord_t *ZoneRecord, unsigned char *MacAddr, unsigned char Epoint) {
    if (ZoneRecord == nullptr) return;
    SecurityTurn turn;
    std::string deviceText = kDuressDeviceText;
    // Without a MAC the duress text stays. With one, the device must be known, or the trigger ends
    // here with neither push nor run.
    if (MacAddr != nullptr) {
        SecurityDevice dev;
        if (!security_FindDevice(MacAddr, Epoint, &dev)) return;
        // At most 63 bytes of the name are taken, and reading stops there even if no terminating
        // zero has been met.
        deviceText.assign(dev.record.deviceName, strnlen(dev.record.deviceName, 63));
    }
    SecurityNode acting = ActingZoneOf(*ZoneRecord);
    if (!acting) return;
    // Zone 253 only sends its push and never reaches the action run below; with no numbers listed,
    // it does nothing.
    if (acting->id == kDuressPushZone) {
        if (!acting->PushNumberHead.empty()) DuressPush(turn, *acting, deviceText);
        return;
    }
    // For an alarm in zone 4 the list of zone 254 comes first and zone 4's own actions follow, all
    // in one queued run.
    std::vector<SecurityZoneAction_t> run = acting->ZoneActionHead;
    if (SecurityNode own = SecurityListGetRecordById(ZoneRecord->id))
        run.insert(run.end(), own->ZoneActionHead.begin(), own->ZoneActionHead.end());
    QueueRun(turn, std::move(run), true);
}

void Security_OnZoneActionPerimeterDelayTrigger(SecurityRecord_t *ZoneRecord) {
    if (ZoneRecord == nullptr) return;
    SecurityTurn turn;
    SecurityNode acting = ActingZoneOf(*ZoneRecord);
    // The duress zone has only a push, so there is nothing to run for it here.
    if (!acting || acting->id == kDuressPushZone) return;
    // Only the acting zone's list runs, without the triggering zone's own actions that
    // Security_OnZoneAction appends. False leaves out attribute 0x1000.
    QueueRun(turn, acting->ZoneActionHead, false);
}

// ---- requests ----

void Security_ModeAddOutputAciton(int clientfd, cJSON *Data) {
    const std::map<uint16_t, SceneFacts> scenes = ScenesOf(cJSON_GetObjectItem(Data, "Actions"));
    SecurityTurn turn;
    std::optional<ModeActionRequest> r = OpenModeActionRequest(turn, clientfd, Data, 4007,
                                                               "Security/AddModeActon_Respon");
    if (!r) return;
    // References, not a structured binding: clang 14 cannot capture those in a lambda.
    auto &mode = r->record; auto &reply = r->reply; auto &data = r->data;
    auto &actionType = r->actionType; auto &actions = r->actions;
    cJSON *entries = cJSON_AddArrayToObject(data, "Actions");
    // All elements of the request change this copy, and the live record stays as it was until the
    // commit.
    SecurityModeRecord_t next = CopyOf(*mode);
    const cJSON *el = nullptr;
    cJSON_ArrayForEach(el, actions) {
        // The list is fetched from next through a callback at each use, so AddActionElement serves
        // both modes and zones without knowing the record type.
        AddActionElement(el, scenes, [&] { return securityMode_ActionList(&next, actionType); },
                         [&] { return ModeFits(next); }, entries);
    }
    // One commit covers the whole request, however many elements it has.
    security_CommitMode(*mode, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/AddModeActon_Respon", true);
}

void Security_ModeDeleteOutputAction(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    std::optional<ModeActionRequest> r = OpenModeActionRequest(turn, clientfd, Data, 4008,
                                                               "Security/RemoveActonFromMode_Respon");
    if (!r) return;
    // References, not a structured binding: clang 14 cannot capture those in a lambda.
    auto &mode = r->record; auto &reply = r->reply; auto &data = r->data;
    auto &actionType = r->actionType; auto &actions = r->actions;
    SecurityModeRecord_t next = CopyOf(*mode);
    cJSON *entries = cJSON_AddArrayToObject(data, "Actions");
    const cJSON *el = nullptr;
    // Elements are handled in order against the same copy, so an action named twice answers Status
    // 0 the first time and Status 1 the second. Removing only shrinks the record, so there is no
    // fit test.
    cJSON_ArrayForEach(el, actions) RemoveActionElement(el, securityMode_ActionList(&next, actionType), entries);
    security_CommitMode(*mode, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/RemoveActonFromMode_Respon", true);
}

void Security_ModeOutputActionTest(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int modeId = 0, actionType = 0;
    if (!bus_GetNumber(Data, "ModeId", &modeId) || !bus_GetNumber(Data, "ActionType", &actionType)) return;
    SecurityModeNode mode = SecurityModeListGetRecordById(static_cast<uint16_t>(modeId));
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4027, &data);
    AddNumber(data, "Result", mode ? 0 : 1);
    AddNumber(data, "ModeId", modeId);
    // The reply is handed to the turn before the run is queued, and the run itself happens outside
    // this function.
    turn.publish(clientfd, reply.get(), "Security/ActionTest_Respon", false);
    // Security_OnModeAction opens a SecurityTurn of its own while this one is held, so turns must
    // nest within a thread. An unknown mode gets Result 1 and no run.
    if (mode) Security_OnModeAction(mode.get(), static_cast<unsigned char>(actionType));
}

void Security_ZoneAddOutputAction(int clientfd, cJSON *Data) {
    const std::map<uint16_t, SceneFacts> scenes = ScenesOf(cJSON_GetObjectItem(Data, "Actions"));
    SecurityTurn turn;
    std::optional<ZoneActionRequest> r = OpenZoneActionRequest(turn, clientfd, Data, 4030,
                                                               "Security/AddZoneAction_Respon");
    if (!r) return;
    // References, not a structured binding: clang 14 cannot capture those in a lambda.
    auto &zone = r->record; auto &reply = r->reply; auto &data = r->data;
    auto &actions = r->actions;
    cJSON *entries = cJSON_AddArrayToObject(data, "Actions");
    SecurityRecord_t next = CopyOf(*zone);
    const cJSON *el = nullptr;
    cJSON_ArrayForEach(el, actions) {
        // True means that the element was a device or scene and is already answered; what remains
        // can be a push number element.
        if (AddActionElement(el, scenes, [&] { return &next.ZoneActionHead; }, [&] { return ZoneFits(next); }, entries))
            continue;
        int type = 0;
        bus_GetNumber(el, "Type", &type);
        const cJSON *targets = cJSON_GetObjectItem(el, "PushTarget");
        // Elements of any other type, or without an array of targets, get no entry in the reply.
        if (type != kActionPushNumbers || !cJSON_IsArray(targets)) continue;
        cJSON *e = cJSON_CreateObject();
        AddNumber(e, "Type", kActionPushNumbers);
        cJSON *echo = cJSON_AddArrayToObject(e, "PushTarget");
        const cJSON *t = nullptr;
        cJSON_ArrayForEach(t, targets) {
            std::string number;
            // An entry without a usable number is passed over and does not appear in the echo.
            if (!security_GetText(t, "PushNumber", kPushNumberMax, &number)) continue;
            // A number is listed once per zone: sending it again adds nothing but still echoes it.
            const bool listed = std::any_of(next.PushNumberHead.begin(), next.PushNumberHead.end(),
                                            [&](const PushMember_t &p) { return number == p.PushNumber; });
            if (!listed) {
                PushMember_t p;
                security_CopyText(p.PushNumber, sizeof p.PushNumber, number);
                // New numbers go to the front, so adding A and then B leaves B, A.
                next.PushNumberHead.insert(next.PushNumberHead.begin(), p);
                // The number just added is at the front, so erasing the first element undoes
                // exactly this insertion.
                if (!ZoneFits(next)) next.PushNumberHead.erase(next.PushNumberHead.begin());
            }
            cJSON *n = cJSON_CreateObject();
            cJSON_AddStringToObject(n, "PushNumber", number.c_str());
            cJSON_AddItemToArray(echo, n);
        }
        cJSON_AddItemToArray(entries, e);
    }
    security_CommitZone(*zone, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/AddZoneAction_Respon", true);
}

void Security_ZoneDeleteOutputAction(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    std::optional<ZoneActionRequest> r = OpenZoneActionRequest(turn, clientfd, Data, 4031,
                                                               "Security/DelZoneAction_Respon");
    if (!r) return;
    // References, not a structured binding: clang 14 cannot capture those in a lambda.
    auto &zone = r->record; auto &reply = r->reply; auto &data = r->data;
    auto &actions = r->actions;
    cJSON *entries = cJSON_AddArrayToObject(data, "Actions");
    SecurityRecord_t next = CopyOf(*zone);
    const cJSON *el = nullptr;
    cJSON_ArrayForEach(el, actions) {
        // Works straight on the copy's action list; as nothing is added, no fit test is needed.
        if (RemoveActionElement(el, &next.ZoneActionHead, entries)) continue;
        int type = 0;
        bus_GetNumber(el, "Type", &type);
        const cJSON *targets = cJSON_GetObjectItem(el, "PushTarget");
        if (type != kActionPushNumbers || !cJSON_IsArray(targets)) continue;
        cJSON *e = cJSON_CreateObject();
        // The element's Status is 0 even if none of its numbers was listed; the "PushTarget" array
        // tells which ones went.
        AddNumber(e, "Status", 0);
        AddNumber(e, "Type", kActionPushNumbers);
        cJSON *removed = cJSON_AddArrayToObject(e, "PushTarget");
        const cJSON *t = nullptr;
        cJSON_ArrayForEach(t, targets) {
            std::string number;
            if (!security_GetText(t, "PushNumber", kPushNumberMax, &number)) continue;
            auto &ps = next.PushNumberHead;
            auto it = std::find_if(ps.begin(), ps.end(), [&](const PushMember_t &p) { return number == p.PushNumber; });
            // A number that is not listed is left out of the answer, so the client sees only the
            // numbers removed.
            if (it == ps.end()) continue;
            ps.erase(it);
            cJSON *n = cJSON_CreateObject();
            cJSON_AddStringToObject(n, "PushNumber", number.c_str());
            cJSON_AddItemToArray(removed, n);
        }
        cJSON_AddItemToArray(entries, e);
    }
    security_CommitZone(*zone, std::move(next));
    turn.publish(clientfd, reply.get(), "Security/DelZoneAction_Respon", true);
}

void Security_ZoneGetOutputAction(int clientfd, cJSON *Data) {
    int actionType = 0;
    if (!bus_GetNumber(Data, "ActionType", &actionType)) return;
    SecurityTurn turn;
    SecurityNode zone = SecurityListGetRecordById(security_ZoneOfActionType(actionType));
    // An unknown zone is answered within the turn, as that reply needs no scene names.
    if (!zone) {
        cJSON *data = nullptr;
        JsonPtr reply = security_Reply(4032, &data);
        AddNumber(data, "Result", 1);
        AddNumber(data, "ActionType", actionType);
        turn.publish(clientfd, reply.get(), "Security/CatZoneAction_Respon", true);
        return;
    }
    // Scene names are read after the alarm locks are released.
    turn.later([clientfd, actionType, z = CopyOf(*zone)] {
        cJSON *data = nullptr;
        JsonPtr reply = security_Reply(4032, &data);
        AddNumber(data, "Result", 0);
        AddNumber(data, "ActionType", actionType);
        AddNumber(data, "IsDisablePushMessage", z.IsDisablePushMessage);
        cJSON *list = cJSON_AddArrayToObject(data, "Actions");
        // Runs in queued work on the copy z, so the zone record may change or go meanwhile without
        // affecting the listing.
        for (const SecurityZoneAction_t &a : z.ZoneActionHead)
            cJSON_AddItemToArray(list, security_ActionListing(a, SecurityListing::ZoneActions));
        // All numbers share one element of Type 2 at the end of the list, the same shape the add
        // request takes. Without numbers the element is left out.
        if (!z.PushNumberHead.empty()) {
            cJSON *e = cJSON_CreateObject();
            AddNumber(e, "Type", kActionPushNumbers);
            cJSON *targets = cJSON_AddArrayToObject(e, "PushTarget");
            for (const PushMember_t &p : z.PushNumberHead) {
                cJSON *n = cJSON_CreateObject();
                cJSON_AddStringToObject(n, "PushNumber", p.PushNumber);
                cJSON_AddStringToObject(n, "PushNumberNote", p.PushNumberNote);
                cJSON_AddItemToArray(targets, n);
            }
            cJSON_AddItemToArray(list, e);
        }
        // Sent directly and not through the turn, because this code already runs as the turn's
        // queued work.
        bus_PublishText(clientfd, security_Text(reply.get()), "Security/CatZoneAction_Respon", 1);
    });
}

void Security_ZonePushNumberAddRemarkNote(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!LoggedIn(turn, clientfd, Data)) return;
    int zoneId = 0;
    std::string number, note;
    // All three fields are needed; without one of them the request ends with no reply.
    if (!bus_GetNumber(Data, "ActionType", &zoneId) ||
        !security_GetText(Data, "PushNumber", kPushNumberMax, &number) ||
        !security_GetText(Data, "PushNumberNote", kPushNumberNoteMax, &note))
        return;
    bool done = false;
    if (SecurityNode zone = SecurityListGetRecordById(static_cast<uint16_t>(zoneId))) {
        SecurityRecord_t next = CopyOf(*zone);
        for (PushMember_t &p : next.PushNumberHead) {
            if (number != p.PushNumber) continue;
            security_CopyText(p.PushNumberNote, sizeof p.PushNumberNote, note);
            // next is moved away here, and with it the vector this loop walks, so the break must
            // follow at once. done takes the commit's result, so Result 0 needs both a listed
            // number and a successful commit.
            done = security_CommitZone(*zone, std::move(next));
            break;
        }
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4038, &data);
    AddNumber(data, "Result", done ? 0 : 1);
    // Number and note are echoed only on success; an unknown zone, an unlisted number and a failed
    // commit all give a bare Result 1.
    if (done) {
        cJSON_AddStringToObject(data, "PushNumber", number.c_str());
        cJSON_AddStringToObject(data, "PushNumberNote", note.c_str());
    }
    turn.publish(clientfd, reply.get(), "Security/AddPushNumberNote_Respon", true);
}
