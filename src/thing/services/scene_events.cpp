/*
 * Keeps the gateway's scenes of type 1 in step with the host's scene messages and passes host
 * scene status on to bound switches. A list reply marks the scenes it names, adds or updates them,
 * sweeps the unmarked ones and then clears the marks for the next reply. A status message is
 * merely stored by its topic handler, with a flag and a count; ZBDriver_CustomSceneStatusUp
 * applies it later. List walks copy out what they need, so the binding calls run after the guards
 * are released.
 */
#include "thing/services/scene_events.h"

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "automation/scene_commands.h"
#include "binding/bind_feedback.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_table.h"
#include "thing/services/gateway_time.h"
#include "thing/link/thing_debug.h"
#include "thing/model/thing_state.h"
#include "thing/link/uplink.h"

std::atomic<int> g_QuvixSceneCustomSceneStatusUpFlag{0};
std::atomic<int> g_QuvixTime2sCount{0};
SharedText<10240> g_QuvixSceneCustomSceneStatusUpObjectsStr;
SharedText<10240> g_VEZAdidCustomSceneListJsonStr;

namespace {
constexpr char kLogTag[] = "Quvix_Scene";
constexpr char kTopicExecute[] = "/user/gw_id/custom/scene/execute";
constexpr size_t kSidDigits = 28;
// A status sid of 36 characters is matched by its first 31, while list replies use theirs uncut.
constexpr size_t kStatusSidKept = 31;
constexpr char kNameSuffix[] = "-VEZADID";
constexpr auto kDeletePause = std::chrono::milliseconds(20);
constexpr uint16_t kHostScene = 1;

void Mirror(const char *topic, const cJSON *item, bool formatted = false) {
    thing_Mirror(topic, "", thing_MaskedText(item, formatted), 10240);
}

bool BeginsWith(const char *text, const std::string &prefix) {
    // A stored sid longer than the prefix still matches, and an empty prefix would match
    // everything, so callers check for 28 digits first.
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// Ids of the host's scenes whose sid begins with sid.
std::vector<uint16_t> HostScenesOf(const std::string &sid) {
    std::vector<uint16_t> ids;
    ListWalkHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next)
        if (s->SceneType == kHostScene && BeginsWith(s->QuvixSceneSid, sid)) ids.push_back(s->ScenesId);
    return ids;
}

// Whether a standard bind has a host-scene member of exactly this sid.
bool BoundToHostScene(const std::string &sid) {
    ListWalkHold hold(standBindList_Guard());
    for (StandBindNode r = standBindList_Head(); r; r = r->next)
        for (StandBindMember m = r->Headmembers; m; m = m->next)
            if (m->Type == kBindQuvixScene && sid == m->QuvixSceneSid) return true;
    return false;
}

void SetMarks(const std::string *sid, uint16_t mark) {
    // A null sid selects every scene of type 1, which is how the marks are reset. The walk hold
    // stays in force while the edit hold is taken for the writes.
    ListWalkHold walk(sceneList_Guard());
    SceneNode head = sceneList_Head();
    ListEditHold edit(sceneList_Guard());
    for (SceneNode s = head; s; s = s->next)
        if (s->SceneType == kHostScene && (sid == nullptr || BeginsWith(s->QuvixSceneSid, *sid)))
            s->QuvixSceneSidReflash = mark;
}

// The first host scene the last reply did not mark, leaving out those already tried.
SceneNode Unlisted(const std::set<uint16_t> &tried) {
    ListWalkHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next)
        if (s->SceneType == kHostScene && s->QuvixSceneSidReflash == 0 && !tried.count(s->ScenesId)) return s;
    return nullptr;
}

void Sweep() {
    // A scene that cannot be removed stays in the list: it is tried once, or the walk would never end.
    std::set<uint16_t> tried;
    // Each pass searches again from the head instead of keeping a position, since the removal in
    // between changes the list.
    while (SceneNode s = Unlisted(tried)) {
        // The id is taken before the removal because the clean-up and the result still need it
        // once the scene has left the list.
        const uint16_t id = s->ScenesId;
        tried.insert(id);
        // Anything but 1 counts as not removed: the result carries 2 instead of 1, and the scene's
        // linked actions and database row stay.
        if (ScencesListRemoveScene(id) != 1) {
            Scene_DeleteSceneResult(0, 2, id);
            continue;
        }
        Scene_DeleteSceneUpdateLogicAction(id);
        Scene_DeleteSceneUpdateSecurityAction(id);
        sceneDbRemoveSceneByGSId(id);
        Scene_DeleteSceneResult(0, 1, id);
    }
}
}  // namespace

int ZBDriver_CustomSceneStatusUp(cJSON *Data) {
    if (Data == nullptr) return -1;
    const cJSON *objects = cJSON_GetObjectItem(Data, "objects");
    if (!cJSON_IsArray(objects)) return 0;
    unsigned char open = 0;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        Mirror("ZBDriver_CustomSceneStatusUp", o);
        const char *full = bus_String(o, "sid");
        if (full == nullptr || std::strlen(full) < kSidDigits) return -1;
        const std::string sid(full, std::min(std::strlen(full), kStatusSidKept));
        const char *status = bus_String(o, "status");
        if (status && std::strcmp(status, "on") == 0) open = 1;
        else if (status && std::strcmp(status, "off") == 0) open = 0;
        if (!sceneList_Head()) return -1;
        // One sid can fit several gateway scenes, so the LEDs are fed for each id found.
        for (uint16_t id : HostScenesOf(sid)) Bind_SeceneStatusControlLedQuvix(id, open);
        Scene_AddQuvixSceneStatusUpgrade(kHostScene, sid.c_str(), status ? status : "", "");
        // Binds can also name the host scene by its sid instead of a gateway scene id; these are
        // fed separately, and only when such a member exists.
        if (BoundToHostScene(sid)) Bind_SeceneStatusControlLedVEZAdidSid(sid.c_str(), open);
    }
    return 0;
}

int ZBDriver_CustomSceneListGetReply(cJSON *Data) {
    if (Data == nullptr) return -1;
    const cJSON *objects = cJSON_GetObjectItem(Data, "objects");
    const std::string listed = objects ? bus_PrintJson(objects, false) : std::string();
    Myprintf("[(%s)%s]objects:%s\n", kLogTag, __func__, listed.c_str());
    // The text is kept before any check, so a reply without objects replaces the former list with
    // an empty one.
    g_VEZAdidCustomSceneListJsonStr.set(listed);
    // A reply without an array ends here and deletes nothing. An empty array goes on to the sweep,
    // which then tries to remove every unmarked scene of type 1.
    if (!cJSON_IsArray(objects)) return 0;

    std::string status, name;
    const cJSON *o = nullptr;
    cJSON_ArrayForEach(o, objects) {
        const char *sid = bus_String(o, "sid");
        if (sid == nullptr || std::strlen(sid) < kSidDigits) {
            // Without the sweep the marks would let unlisted scenes through the next reply.
            SetMarks(nullptr, 0);
            return -1;
        }
        if (const char *s = bus_String(o, "status")) status = s;
        if (const char *n = bus_String(o, "name")) name = n;
        JsonPtr line(cJSON_CreateObject());
        cJSON_AddStringToObject(line.get(), "sid", sid);
        cJSON_AddStringToObject(line.get(), "name", name.c_str());
        bus_Debug(std::string("[(") + kLogTag + ")" + __func__ + "]" + bus_PrintJson(line.get(), false),
                  DebugGate::Always, 0);
        const std::string key(sid);
        // The listed sid works as a prefix here, so one entry can keep several stored scenes from
        // the sweep.
        SetMarks(&key, 1);
        // A scene the host calls "Evening" is stored as "Evening-VEZADID".
        Scene_AddQuvixScene(kHostScene, sid, status.c_str(), (name + kNameSuffix).c_str());
    }
    Sweep();
    // The marks may be cleared only after the sweep has used them.
    SetMarks(nullptr, 0);
    return 0;
}

int ZBDriver_BindCustomSceneExecute(const char *sceneSid) {
    JsonPtr msg(cJSON_CreateObject());
    cJSON_AddStringToObject(msg.get(), "id", std::to_string(thing_NextQuvixId()).c_str());
    cJSON_AddStringToObject(msg.get(), "time_stamp", std::to_string(platform_Time()).c_str());
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sceneSid ? sceneSid : "");
    // The array takes ownership of o and msg owns the array, so JsonPtr frees the whole tree.
    cJSON_AddItemToArray(cJSON_AddArrayToObject(msg.get(), "objects"), o);
    Mirror(kTopicExecute, msg.get(), true);
    thing_SendUplink(kTopicExecute, msg.get());
    return 0;
}

cJSON *QuvixScene_CustomSceneAddReply(cJSON *) { return nullptr; }
cJSON *QuvixScene_CustomSceneGetReply(cJSON *) { return nullptr; }

cJSON *QuvixScene_CustomSceneListGetReply(cJSON *request) {
    ZBDriver_CustomSceneListGetReply(request);
    return nullptr;
}

cJSON *QuvixScene_CustomSceneExecuteReply(cJSON *request) {
    Mirror(__func__, request);
    return nullptr;
}

cJSON *QuvixScene_CustomSceneStatusUp(cJSON *request) {
    if (request == nullptr) return nullptr;
    Mirror(__func__, request);
    // The kept text and the count first: the timer acts on the flag.
    g_QuvixSceneCustomSceneStatusUpObjectsStr.set(bus_PrintJson(request, false));
    // Of a quick series of messages only the last is applied: each replaces the kept text and
    // starts the count again.
    g_QuvixTime2sCount = 0;
    g_QuvixSceneCustomSceneStatusUpFlag = 1;
    return nullptr;
}

cJSON *QuvixScene_CustomSceneDelete(cJSON *request) {
    // The host's list answer decides: a scene it no longer lists is swept.
    Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh();
    // A null request still triggers the refresh above; only the mirrored copy needs the message.
    if (request) bus_PublishText(0, thing_MaskedText(request, false), __func__, 0);
    // This holds up the link's client thread, so messages behind this one wait 20 ms as well.
    runtime_Pause(kDeletePause);
    return nullptr;
}
