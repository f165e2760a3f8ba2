/*
 * Carries out the gateway's scene commands: fields are read from a cJSON request, the shared scene
 * list and its stored records are changed, and a JSON reply with a numeric Data_ID is published to
 * the client. Records are read and edited under the list guards, and values are copied out before
 * slow work such as radio writes or reply building. A change that could outgrow a scene is first
 * tried on a private copy. Delayed runs live in a separate list with its own lock, shared between
 * the commands and the timer callback. Scenes announced by the thing-model host enter the same
 * list.
 */
#include "automation/scene_commands.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "automation/scene_run.h"
#include "automation/scene_state.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/ctimer.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "store/logic_list.h"
#include "store/record_chain.h"
#include "store/security_zone_table.h"
#include "store/standbind_lookup.h"
#include "thing/model/thing_state.h"
#include "zcl/zcl_foundation.h"

using namespace std::chrono_literals;

namespace {
constexpr char kLogTag[] = "Zscene";
constexpr uint16_t kKeyNameCluster = 0x0000;
constexpr uint16_t kKeyNameAttribute = 0x0010;
constexpr uint8_t kCharString = 0x42;
constexpr uint8_t kWriteAttributes = 0x02;
constexpr char kClearedKeyName[] = "\x01";  // what the system writes to clear a key's name
constexpr uint16_t kSceneZones[] = {1, 2, 254};
constexpr auto kListWait = 2000ms;       // 805: time for the thing-model host's list to come back
constexpr auto kAllInfoWait = 200ms;     // 807
constexpr auto kAllInfoSpacing = 10ms;   // 807, between its messages
// The wait follows each key-name write in WriteKeyNames, which writes twice, so a bound switch
// that is found costs at least 160 ms.
constexpr auto kKeyNamePause = 80ms;

// ---- request fields ----

// At most max bytes, never ending inside a UTF-8 sequence.
std::string Cut(const std::string &text, size_t max) {
    if (text.size() <= max) return text;
    // The byte at n is the first one left out; while it is a continuation byte, the cut would
    // split a character. With "a" followed by the two-byte C3 A9 and max 2, text[2] is A9, so n
    // drops to 1 and just "a" is returned. Indexing is in range because n is below the size here.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Stores text in a fixed field, leaving at least one zero byte at the end: a char[8] takes up to 7
// bytes. Clearing the whole field first removes the tail of a longer earlier value. Callers that
// write to a listed scene hold its edit guard.
template <size_t N>
void SetText(char (&field)[N], const std::string &text) {
    std::string cut = Cut(text, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, cut.data(), cut.size());
}

// Reads back at most N - 1 bytes, so a field that lacks a terminator still cannot be read past its
// end.
template <size_t N>
std::string TextOfField(const char (&field)[N]) {
    return std::string(field, strnlen(field, N - 1));
}

// ---- replies ----

cJSON *Begin(JsonPtr &root, int dataId) {
    root.reset(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", dataId);
    return cJSON_AddObjectToObject(root.get(), "Data");
}

void Send(int client, const JsonPtr &root, const char *topic) {
    bus_PublishText(client, bus_PrintJson(root.get(), false), topic, 1);
}

// Adds the pairs in the order given, so the key order in the printed reply follows the call.
// Values are doubles because that is how cJSON takes numbers.
void Numbers(cJSON *obj, std::initializer_list<std::pair<const char *, double>> items) {
    for (const auto &[key, value] : items) cJSON_AddNumberToObject(obj, key, value);
}

// ---- endpoints ----

struct FoundEndpoint {
    ZigbeeNode node;
    bool otherGateway = false;
    uint8_t mac[8] = {};
    std::string name;
};

// The search asks for this gateway's own devices first and then those of other gateways. The
// address comes from the found record, not from the request text, so members are stored with the
// list's own bytes.
std::optional<FoundEndpoint> FindEndpoint(const char *macText, uint8_t endpoint) {
    std::optional<EndpointCopy> e = devList_FindEndpoint(macText, endpoint, devList_Scope::OwnThenOther);
    if (!e) return std::nullopt;
    FoundEndpoint f;
    std::memcpy(f.mac, e->record.MacAddr, 8);
    f.name = TextOfField(e->record.deviceName);
    f.node = std::move(e->node);
    f.otherGateway = e->otherGateway;
    return f;
}

// Gives an empty name when the endpoint is no longer known, so a listing still shows a member
// whose device is gone.
std::string DeviceName(const uint8_t mac[8], uint8_t endpoint) {
    auto f = FindEndpoint(bus_MacText(mac).c_str(), endpoint);
    return f ? f->name : std::string();
}

// Keeps the endpoint's own list of scenes in step with the scene's members; DropFromEndpointList
// is the reverse and must choose between the two lists in the same way.
void AddToEndpointList(const FoundEndpoint &f, uint16_t id) {
    if (f.otherGateway)
        Scene_AddMemberToSceneNew_EPDeviceListElseGW(f.node.get(), id);
    else
        Scene_AddMemberToSceneNew_EPDeviceListLocalGW(f.node.get(), id);
}

// ---- scene records ----

bool Executing(const SceneNode &s) { return s && scene_LoadByte(s->Isexecuting) == 1; }

std::string NameOf(const SceneNode &s) {
    ListWalkHold hold(sceneList_Guard());
    return TextOfField(s->Name);
}

// A copy of the scene with copies of its members, to try a change on.
SceneRecord_t CandidateOf(const SceneNode &s) {
    ListWalkHold hold(sceneList_Guard());
    // The plain copy still shares the live member chain and the link to the next scene. Replacing
    // the first with a deep copy and clearing the second is what lets MergeMember edit the
    // candidate without touching the listed scene.
    SceneRecord_t c = *s;
    c.p_HeadMembers = chain_Copy(s->p_HeadMembers);
    c.next = nullptr;
    return c;
}

// Composes the stored line for the candidate and throws it away; just the success of composing
// matters, so nothing is written.
bool Fits(const SceneRecord_t &candidate) {
    std::string line;
    return sceneListComposeRecord(&candidate, &line) != nullptr;
}

// The member merge of the scene table, on a candidate.
bool MergeMember(SceneRecord_t &c, const ScenesDeviceList &member) {
    for (ScenesDeviceList *m = c.p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
        if (m->Type != member.Type) continue;
        const bool same = (m->Type == 0 && std::memcmp(m->MacAddr, member.MacAddr, 8) == 0 &&
                           m->Epoint == member.Epoint) ||
                          (m->Type == 1 && m->ElseScenesId == member.ElseScenesId) ||
                          (m->Type == 2 && m->MemberNumber == member.MemberNumber);
        if (!same) continue;
        // A match takes the new delay, and a device member also has its task array replaced as a
        // whole rather than merged task by task. The member number of a matching device or nested
        // scene stays as it was.
        m->DelayTime = member.DelayTime;
        if (m->Type == 0) {
            m->TaskNum = member.TaskNum;
            std::memcpy(m->Task, member.Task, sizeof m->Task);
        }
        return true;
    }
    // The limit is tested after the search, so a full scene still accepts a new delay or new tasks
    // for a member it already has; just a further member is refused.
    if (chain_Count(c.p_HeadMembers) >= kSceneMembersMax) return false;
    chain_Append(c.p_HeadMembers, std::make_shared<ScenesDeviceList>(member));
    return true;
}

void Rename(const SceneNode &s, const std::string &name) {
    ListEditHold hold(sceneList_Guard());
    SetText(s->Name, name);
}

// Adds or merges the member (and renames, when a name is given) and rewrites the scene. False, with nothing
// changed, when the scene could not hold it or its line would no longer fit.
bool AddMemberAndStore(const SceneNode &s, const ScenesDeviceList &member, const std::string &newName) {
    // The new name and the member are both applied to the candidate before the test, because
    // together they decide the length of the stored line. The listed scene is edited after the
    // test has passed.
    SceneRecord_t candidate = CandidateOf(s);
    if (!newName.empty()) SetText(candidate.Name, newName);
    const bool fits = MergeMember(candidate, member) && Fits(candidate);
    chain_Drop(candidate.p_HeadMembers);
    if (!fits) {
        MYPRINTF("scene 0x%04X cannot hold one more member\n", s->ScenesId);
        return false;
    }
    if (!newName.empty()) Rename(s, newName);
    if (!SceneListAddMember(s->ScenesId, member)) return false;
    // The record is rewritten once, after both the rename and the member are in the list, so the
    // stored line carries the two changes together.
    scene_RewriteRecord(s);
    return true;
}

// Builds a scene with one member or none, puts it in the list and then stores it. The caller's
// member is copied, so it may live on the caller's stack.
SceneNode NewScene(uint16_t id, const std::string &name, const ScenesDeviceList *member) {
    auto s = std::make_shared<SceneRecord_t>();
    s->ScenesId = id;
    SetText(s->Name, name);
    if (member != nullptr) {
        auto m = std::make_shared<ScenesDeviceList>(*member);
        // Copying a member copies its link too; clearing it makes this member the whole chain,
        // which agrees with the MemberNum of 1 below.
        m->next = nullptr;
        s->p_HeadMembers = m;
        s->MemberNum = 1;
    }
    SceneListAddScene(s);
    // The scene is already visible to other threads at this point, so the guard is held while the
    // store reads its fields.
    ListWalkHold hold(sceneList_Guard());
    sceneDbAddscene(s.get());
    return s;
}

// Scene id 0 in a member command means a new scene with the lowest unused id.
uint16_t SceneIdOf(int requested) {
    return requested == 0 ? DBScene_GetUnusedSceneId() : static_cast<uint16_t>(requested);
}

// ---- member commands ----

enum class MemberReply { Add810, Add820 };

// What the three member handlers need to know about the request, whatever the member's type. An
// empty name leaves an existing scene's name alone, while a new scene takes the name as given.
struct MemberRequest {
    int client;
    MemberReply style;
    uint16_t memberNumber;  // 820; 0 otherwise
    std::string name;       // 820
};

// The member into its scene, or a new scene with it; false, with the error answered, when the scene cannot hold it.
bool PutMember(const MemberRequest &r, const SceneNode &s, uint16_t id, const ScenesDeviceList &m) {
    if (!s) {
        NewScene(id, r.name, &m);
        return true;
    }
    if (AddMemberAndStore(s, m, r.name)) return true;
    SendScenesError(r.client);
    return false;
}

// Result is 0 when the endpoint is unknown, 1 when the member is stored and 3 when this gateway is
// not the master. The 810 style carries the device's name, the 820 style the member number.
void ReplyDevice(const MemberRequest &r, int result, uint16_t id, int delay, const std::string &mac, int ep,
                 const std::string &name) {
    JsonPtr root;
    cJSON *d = Begin(root, r.style == MemberReply::Add810 ? 810 : 820);
    Numbers(d, {{"Result", result}, {"ScenesId", id}, {"Type", 0}, {"DelayTime", delay}});
    cJSON_AddStringToObject(d, "DeviceAddr", mac.c_str());
    cJSON_AddNumberToObject(d, "Epoint", ep);
    if (r.style == MemberReply::Add810)
        cJSON_AddStringToObject(d, "DeviceName", name.c_str());
    else
        cJSON_AddNumberToObject(d, "MemberNum", r.memberNumber);
    Send(r.client, root, "Scene/AddMember_Respon");
}

// Tasks from "TaskList": at most 8; an element that is not an object is an empty task that still counts.
bool ReadTasks(cJSON *Data, ScenesDeviceList *m) {
    cJSON *list = cJSON_GetObjectItem(Data, "TaskList");
    if (!cJSON_IsArray(list)) return false;
    const int n = std::min(cJSON_GetArraySize(list), kSceneTasksMax);
    m->TaskNum = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        cJSON *t = cJSON_GetArrayItem(list, i);
        // The index still moves on, so later tasks keep their places: with three elements of which
        // the second is a string, TaskNum is 3 and Task[1] keeps its initial values.
        if (!cJSON_IsObject(t)) continue;
        m->Task[i].TaskType = static_cast<uint8_t>(bus_NumberOr(t, "TaskType", 0));
        m->Task[i].Data1 = bus_NumberOr(t, "Data1", 0);
        m->Task[i].Data2 = bus_NumberOr(t, "Data2", 0);
    }
    return true;
}

// Checks run from cheap to lasting: scene busy, endpoint known, master gateway, tasks readable,
// and then the member is stored. A missing ScenesId or TaskList ends the request without a reply
// and before anything has changed.
void DeviceMember(const MemberRequest &r, const char *macText, uint8_t endpoint, cJSON *Data) {
    int requested;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    const uint16_t id = SceneIdOf(requested);
    SceneNode s = sceneListGetRecordByGSId(id);
    if (Executing(s)) {
        SendScenesError(r.client);
        return;
    }
    const int delay = bus_NumberOr(Data, "DelayTime", 0);
    // Replies for failed requests echo the client's own text, limited to 16 bytes, the length of
    // an eight-byte address in hex digits. The success reply uses the address from the device
    // record instead.
    const std::string requestMac = macText ? Cut(macText, 16) : std::string();
    std::optional<FoundEndpoint> ep = FindEndpoint(macText, endpoint);
    if (!ep) {
        ReplyDevice(r, 0, id, delay, requestMac, endpoint, "");
        return;
    }
    if (g_IfMasterGw.load() != 1) {
        ReplyDevice(r, 3, id, delay, requestMac, endpoint, ep->name);
        return;
    }
    ScenesDeviceList m;
    if (!ReadTasks(Data, &m)) return;
    m.Type = 0;
    std::memcpy(m.MacAddr, ep->mac, 8);
    m.Epoint = endpoint;
    m.DelayTime = static_cast<uint16_t>(delay);
    m.MemberNumber = r.memberNumber;
    if (!PutMember(r, s, id, m)) return;
    // This comes after PutMember, so a member the scene refused does not appear in the endpoint's
    // list of scenes.
    AddToEndpointList(*ep, id);
    ReplyDevice(r, 1, id, delay, bus_MacText(ep->mac), endpoint, ep->name);
}

// Result is 0 when the nested scene does not exist, 1 when it is stored and 2 when adding it would
// make the scenes run in a loop.
void ReplyNested(const MemberRequest &r, int result, uint16_t id, int delay, int elseId) {
    JsonPtr root;
    cJSON *d = Begin(root, r.style == MemberReply::Add810 ? 810 : 820);
    Numbers(d, {{"Result", result}, {"ScenesId", id}, {"Type", 1}, {"DelayTime", delay}, {"ElseScenesId", elseId}});
    if (r.style == MemberReply::Add820) cJSON_AddNumberToObject(d, "MemberNum", r.memberNumber);
    Send(r.client, root, "Scene/AddMember_Respon");
}

// Adds another scene as a member. The nested scene must already be in the list, and a loop is
// ruled out before the member is stored.
void NestedMember(const MemberRequest &r, cJSON *Data) {
    int requested, elseId;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    const uint16_t id = SceneIdOf(requested);
    SceneNode s = sceneListGetRecordByGSId(id);
    // The refusal of an executing scene applies to the 820 style here; an 810 request goes on.
    if (r.style == MemberReply::Add820 && Executing(s)) {
        SendScenesError(r.client);
        return;
    }
    if (!bus_GetNumber(Data, "ElseScenesId", &elseId)) return;
    ScenesDeviceList m;
    m.Type = 1;
    m.ElseScenesId = static_cast<uint16_t>(elseId);
    // The 810 style takes an optional delay, 0 when absent. The 820 style stores 0 even if the
    // request names a delay, and its reply shows that 0.
    m.DelayTime = r.style == MemberReply::Add810 ? static_cast<uint16_t>(bus_NumberOr(Data, "DelayTime", 0)) : 0;
    m.MemberNumber = r.memberNumber;
    if (!sceneListGetRecordByGSId(m.ElseScenesId)) {
        ReplyNested(r, 0, id, m.DelayTime, elseId);
        return;
    }
    if (s) {
        // The path begins with one entry, the scene being edited, so meeting it again further down
        // means a loop. Adding 7 to 5 when 7 already nests 5: the path grows from {1, 5} to {2, 5,
        // 7}, then 5 is found in it and the reply is Result 2.
        unsigned short path[kNestPathMax + 1] = {1, id};
        if (Scene_CheckSceneIsNest(m.ElseScenesId, path) == 0) {
            ReplyNested(r, 2, id, m.DelayTime, elseId);
            return;
        }
    }
    if (!PutMember(r, s, id, m)) return;
    ReplyNested(r, 1, id, m.DelayTime, elseId);
}

// A pause is a member that consists of a delay alone, identified by its member number. Sending the
// same number again changes the delay of the existing pause instead of adding a second one.
void PauseMember(const MemberRequest &r, cJSON *Data) {
    int requested, delay;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    const uint16_t id = static_cast<uint16_t>(requested);  // 0 stays 0 here
    SceneNode s = sceneListGetRecordByGSId(id);
    if (Executing(s)) {
        SendScenesError(r.client);
        return;
    }
    if (!bus_GetNumber(Data, "DelayTime", &delay)) return;
    ScenesDeviceList m;
    m.Type = 2;
    m.DelayTime = static_cast<uint16_t>(delay);
    m.MemberNumber = r.memberNumber;
    if (!PutMember(r, s, id, m)) return;
    JsonPtr root;
    cJSON *d = Begin(root, 820);
    Numbers(d, {{"Result", 1}, {"ScenesId", id}, {"Type", 2}, {"DelayTime", delay}, {"MemberNum", r.memberNumber}});
    Send(r.client, root, "Scene/AddMember_Respon");
}

// ---- key names of bound switches ----

// Writes a key-name value (a ZCL character string, length byte first) to every switch bound to the scene.
void WriteKeyNames(uint16_t sceneId, const std::string &value) {
    // The previous record is handed back to find the next one, so the loop steps through the bind
    // records for this scene until the look-up gives null.
    for (StandBindNode b = Bind_GetBindRecordBySceneId(nullptr, sceneId); b;
         b = Bind_GetBindRecordBySceneId(b, sceneId)) {
        uint8_t mac[8];
        uint8_t ep;
        {
            // Address and endpoint are copied so that the guard is free again before the radio
            // writes and the pauses, which would otherwise hold up whoever needs to edit the bind
            // list.
            ListWalkHold hold(standBindList_Guard());
            std::memcpy(mac, b->MacAddr, 8);
            ep = b->Epoint;
        }
        std::optional<zcl_Target> t = zcl_FindTarget(bus_MacText(mac).c_str(), ep, true);
        if (!t) continue;
        // The same value is sent twice with a pause after each; a repeat does no harm because it
        // writes the same attribute value again.
        for (int i = 0; i < 2; ++i) {
            Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(
                0, 0, t->record.nwkAddr, ep, kKeyNameCluster, kKeyNameAttribute, kCharString, 0, 2,
                kWriteAttributes, value.c_str(), 0, &t->record);
            runtime_WaitFor(kKeyNamePause);
        }
    }
}

// Puts the length byte in front of the name: "Hall" becomes 0x04 followed by its four letters. The
// length counts bytes, not characters, so a two-byte UTF-8 letter adds 2. An empty name gives the
// value that clears a key.
std::string KeyNameValue(const std::string &name) {
    if (name.empty()) return kClearedKeyName;
    return std::string(1, static_cast<char>(name.size())) + name;
}

// Every standard bind record loses its first scene member of this scene on the on/off cluster.
void RemoveSceneFromBinds(uint16_t sceneId) {
    static const uint8_t kNoDevice[8] = {};  // endpoint 0 names no device member
    for (StandBindNode b = Bind_GetBindRecordBySceneId(nullptr, sceneId); b;
         b = Bind_GetBindRecordBySceneId(b, sceneId)) {
        // A result other than 1 means this record needs no further work, so its member count and
        // its stored form are left alone.
        if (StandBindListRemoveBindMember(b.get(), kNoDevice, 0, sceneId, 0x0006) != 1) continue;
        {
            ListEditHold hold(standBindList_Guard());
            // The count is checked first so that it cannot drop below zero. The edit guard is
            // released before the walk guard is taken for the store write.
            if (b->MemberNum > 0) --b->MemberNum;
        }
        ListWalkHold hold(standBindList_Guard());
        StandBindDbRewriteBind(b.get());
    }
}

// ---- delayed runs ----

struct TimeScenesRecord_t {
    uint16_t ScenesId;
    CTimerHandle Timer;
    uint16_t DelayTime;
    int TimePoint;
};
// The lock covers access to the list alone. Timers are created, started and freed, and scenes are
// run, without it, since the timer callback takes the same lock.
std::mutex sPendingLock;
std::list<TimeScenesRecord_t> p_TimeScenesHead;  // newest first, one per scene; guarded by sPendingLock

// Cancels the scene's delayed run, if there is one. Taking the record out first also stops a
// callback that has already fired but has not reached the list: it finds no record and returns.
void Scene_OnSceneNewWithTimer_DeleteTimerNode(uint16_t id) {
    CTimerHandle timer = 0;
    {
        std::lock_guard<std::mutex> lock(sPendingLock);
        for (auto it = p_TimeScenesHead.begin(); it != p_TimeScenesHead.end(); ++it) {
            if (it->ScenesId != id) continue;
            timer = it->Timer;
            p_TimeScenesHead.erase(it);
            break;
        }
    }
    // The handle was copied so that this call can come after the lock is released; if freeing had
    // to wait for a running callback, holding the lock here would block both.
    if (timer != 0) free_Timer(timer);
}

// Runs a scene when its delay is over. The record is found by timer handle rather than by scene,
// so a timer that was cancelled or replaced finds nothing and starts nothing.
void Scene_OnSceneNewWithTimerCB(CTimerHandle timer, void *) {
    uint16_t id = 0;
    {
        std::lock_guard<std::mutex> lock(sPendingLock);
        auto it = std::find_if(p_TimeScenesHead.begin(), p_TimeScenesHead.end(),
                               [timer](const TimeScenesRecord_t &r) { return r.Timer == timer; });
        if (it == p_TimeScenesHead.end()) return;
        id = it->ScenesId;
        p_TimeScenesHead.erase(it);
    }
    SceneNode s = sceneListGetRecordByGSId(id);
    if (!s) return;  // deleted meanwhile
    uint16_t type;
    std::string sid;
    {
        // Type and sid are copied under the guard and the run starts after it is released, so the
        // list is not held while the scene runs.
        ListWalkHold hold(sceneList_Guard());
        type = s->SceneType;
        sid = TextOfField(s->QuvixSceneSid);
    }
    // A scene of type 1 with a sid is run by the thing-model host. One without a sid gives the
    // host nothing to go by, so it runs locally like the other types.
    if (type == 1 && !sid.empty())
        scene_RunHostScene(sid.c_str());
    else
        Scene_OnSceneNew(s);
}

// ---- listings ----

void AddTasks(cJSON *member, const ScenesDeviceList &m) {
    cJSON *tasks = cJSON_AddArrayToObject(member, "TaskList");
    // The stored count is limited to the array's size, so a larger value in a record cannot lead
    // the loop past the last task.
    for (int i = 0; i < std::min<int>(m.TaskNum, kSceneTasksMax); ++i) {
        cJSON *t = cJSON_CreateObject();
        Numbers(t, {{"TaskType", m.Task[i].TaskType}, {"Data1", m.Task[i].Data1}, {"Data2", m.Task[i].Data2}});
        cJSON_AddItemToArray(tasks, t);
    }
}

// Copies the members so that a listing can look up device names and build JSON without holding the
// scene guard.
std::vector<ScenesDeviceList> MembersOf(const SceneNode &s) {
    std::vector<ScenesDeviceList> out;
    ListWalkHold hold(sceneList_Guard());
    for (const ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
        out.push_back(*m);
        // Without this, the copy would keep the live chain's next member alive and give a way back
        // into the guarded list.
        out.back().next = nullptr;
    }
    return out;
}

// Member numbers are given for types 0 to 2, unlike in the 807 listing. A member of a higher type
// shows its Type and nothing else.
cJSON *MemberList806(const std::vector<ScenesDeviceList> &members) {
    cJSON *list = cJSON_CreateArray();
    for (const ScenesDeviceList &m : members) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "Type", m.Type);
        if (m.Type <= 2) Numbers(o, {{"DelayTime", m.DelayTime}, {"MemberNumber", m.MemberNumber}});
        if (m.Type == 0) {
            cJSON_AddStringToObject(o, "DeviceAddr", bus_MacText(m.MacAddr).c_str());
            cJSON_AddNumberToObject(o, "Epoint", m.Epoint);
            cJSON_AddStringToObject(o, "DeviceName", DeviceName(m.MacAddr, m.Epoint).c_str());
            AddTasks(o, m);
        } else if (m.Type == 1) {
            cJSON_AddNumberToObject(o, "ElseScenesId", m.ElseScenesId);
        }
        cJSON_AddItemToArray(list, o);
    }
    return list;
}

// Here the member number appears for pauses alone, and the delay for members of every type. The
// returned array has no owner until the caller adds it to a reply.
cJSON *MemberList807(const std::vector<ScenesDeviceList> &members) {
    cJSON *list = cJSON_CreateArray();
    for (const ScenesDeviceList &m : members) {
        cJSON *o = cJSON_CreateObject();
        Numbers(o, {{"Type", m.Type}, {"DelayTime", m.DelayTime}});
        if (m.Type == 0) {
            cJSON_AddStringToObject(o, "DeviceAddr", bus_MacText(m.MacAddr).c_str());
            cJSON_AddNumberToObject(o, "Epoint", m.Epoint);
            cJSON_AddStringToObject(o, "DeviceName", DeviceName(m.MacAddr, m.Epoint).c_str());
            AddTasks(o, m);
        } else if (m.Type == 1) {
            cJSON_AddNumberToObject(o, "ElseScenesId", m.ElseScenesId);
        } else if (m.Type == 2) {
            cJSON_AddNumberToObject(o, "MemberNumber", m.MemberNumber);
        }
        cJSON_AddItemToArray(list, o);
    }
    return list;
}

// The fields of a scene a listing shows, copied under the guard.
struct SceneView {
    SceneNode node;
    uint16_t id, type, memberNum, delay;
    time_t openTime;
    uint8_t isOpen;
    std::string name, sid, status;
};

// Takes one snapshot in list order under a single hold, so the scenes shown belong to the same
// moment.
std::vector<SceneView> AllSceneViews() {
    std::vector<SceneView> out;
    ListWalkHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next)
        out.push_back({s, s->ScenesId, s->SceneType, s->MemberNum, s->DelayTime, s->OpenSceneCurTime,
                       scene_LoadByte(s->IsOpen), TextOfField(s->Name), TextOfField(s->QuvixSceneSid),
                       TextOfField(s->QuvixSceneStatus)});
    return out;
}

// A new scene under a fresh id, listed and stored, and its new id announced (800).
void AddNewScene(int clientFd, int type, const std::string &name, const std::string &sid, const std::string &status,
                 uint16_t sidReflash) {
    auto s = std::make_shared<SceneRecord_t>();
    s->ScenesId = DBScene_GetUnusedSceneId();
    s->SceneType = static_cast<uint16_t>(type);
    s->QuvixSceneSidReflash = sidReflash;
    SetText(s->Name, name);
    SetText(s->QuvixSceneSid, sid);
    SetText(s->QuvixSceneStatus, status);
    SceneListAddScene(s);
    {
        ListWalkHold hold(sceneList_Guard());
        sceneDbAddscene(s.get());
    }
    JsonPtr root;
    cJSON *d = Begin(root, 800);
    cJSON_AddNumberToObject(d, "NewScenesId", s->ScenesId);
    // The name is read back from the record, so the client sees what was kept if its text was too
    // long for the field.
    cJSON_AddStringToObject(d, "ScenesName", TextOfField(s->Name).c_str());
    Send(clientFd, root, "Scene/GetNewId_Respon");
}
}  // namespace

// ---- the commands ----

void SendScenesError(int Clinetfd) {
    bus_PublishText(Clinetfd, "{\"Data_ID\":810,\"Data\":{}}", "Scene/Error_Respon", 0);
}

// No field is required: a missing type becomes 0 and missing texts stay empty.
void Scene_AddScene(int clientFd, cJSON *Data) {
    std::string sid, status, name;
    const int type = bus_NumberOr(Data, "SceneType", 0);
    bus_GetText(Data, "QuvixSceneSid", &sid);
    bus_GetText(Data, "QuvixSceneStatus", &status);
    bus_GetText(Data, "ScenesName", &name);
    AddNewScene(clientFd, type, name, sid, status, 0);
}

// For callers that already have the device's address and endpoint; Data then supplies the scene,
// the delay and the tasks.
void Scene_AddMemberToSceneUnused_EPDevice(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    DeviceMember({clientFd, MemberReply::Add810, 0, {}}, Macaddr, Endpoint, Data);
}

// The 810 form takes devices and nested scenes. Another type, or a missing required field, gets no
// reply.
void Scene_AddMemberToSceneUnused(int clientFd, cJSON *Data) {
    int type, ep;
    std::string mac;
    if (!bus_GetNumber(Data, "Type", &type)) return;
    if (type == 0) {
        if (!bus_GetText(Data, "DeviceAddr", &mac) || !bus_GetNumber(Data, "Epoint", &ep)) return;
        DeviceMember({clientFd, MemberReply::Add810, 0, {}}, mac.c_str(), static_cast<uint8_t>(ep), Data);
    } else if (type == 1) {
        NestedMember({clientFd, MemberReply::Add810, 0, {}}, Data);
    }
}

void Scene_AddMemberToSceneNew(int clientFd, cJSON *Data) {
    int type, number, ep;
    if (!bus_GetNumber(Data, "Type", &type) || !bus_GetNumber(Data, "MemberNumber", &number)) return;
    std::string name, mac;
    // The name is optional. It is shortened here, before it is tried on a candidate or stored, so
    // the steps that follow work with the same text.
    if (bus_GetText(Data, "ScenesName", &name)) name = Cut(name, kSceneNameMax);
    MemberRequest r{clientFd, MemberReply::Add820, static_cast<uint16_t>(number), name};
    if (type == 0) {
        if (!bus_GetText(Data, "DeviceAddr", &mac) || !bus_GetNumber(Data, "Epoint", &ep)) return;
        DeviceMember(r, mac.c_str(), static_cast<uint8_t>(ep), Data);
    } else if (type == 1) {
        NestedMember(r, Data);
    } else if (type == 2) {
        PauseMember(r, Data);
    }
}

namespace {
// Unlike the other replies, this one has the device fields beside "Data" rather than inside it,
// which is why it does not use Begin. In an 802 reply Result 1 means the scene was not found and 0
// that the list was processed.
void ReplyNoSceneToRemove(int client, const char *macText, uint8_t endpoint, uint16_t id) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Device_ID", 0);
    cJSON_AddStringToObject(root.get(), "DeviceAddr", macText ? Cut(macText, 16).c_str() : "");
    cJSON_AddNumberToObject(root.get(), "Epoint", endpoint);
    cJSON_AddNumberToObject(root.get(), "Data_ID", 802);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    Numbers(d, {{"Result", 1}, {"ScenesId", id}});
    Send(client, root, "Scene/RemoveMember_Respon");
}

// Does nothing when the device is no longer known, as there is then no endpoint list to correct.
void DropFromEndpointList(const std::string &macText, uint8_t endpoint, uint16_t id) {
    auto f = FindEndpoint(macText.c_str(), endpoint);
    if (!f) return;
    if (f->otherGateway)
        Scene_DeleteMemberToSceneEPDeviceListElseGW(f->node.get(), id);
    else
        Scene_DeleteMemberToSceneEPDeviceListLocalGW(f->node.get(), id);
}

// Removes one element of a removal list; its report entry, or none when it lacks its required keys.
cJSON *RemoveElement(const SceneNode &s, cJSON *e) {
    const uint16_t id = s->ScenesId;
    int type, ep = 0, elseId = 0, delay = 0;
    std::string mac;
    if (!bus_GetNumber(e, "Type", &type)) return nullptr;
    const int number = bus_NumberOr(e, "MemberNumber", 0);
    int removed = 0;
    if (type == 0) {
        if (!bus_GetText(e, "DeviceAddr", &mac) || !bus_GetNumber(e, "Epoint", &ep)) return nullptr;
        removed = SceneListDelMember(id, mac.c_str(), static_cast<uint8_t>(ep));
        if (removed) DropFromEndpointList(mac, static_cast<uint8_t>(ep), id);
    } else if (type == 1) {
        if (!bus_GetNumber(e, "ElseScenesId", &elseId)) return nullptr;
        removed = SceneListDelElseSceneMember(id, static_cast<uint16_t>(elseId));
    } else if (type == 2) {
        if (!bus_GetNumber(e, "DelayTime", &delay)) return nullptr;
        removed = Scene_DeleteMemberToScene_DelayTime(id, static_cast<uint16_t>(number));
    } else {
        return nullptr;
    }
    // The record is rewritten after each successful removal, so what is stored matches the list
    // even if a later element fails.
    if (removed) scene_RewriteRecord(s);
    cJSON *o = cJSON_CreateObject();
    Numbers(o, {{"Type", type}, {"MemberNumber", number}, {"DelayTime", type == 2 ? delay : 0}});
    if (type == 0) {
        cJSON_AddStringToObject(o, "DeviceAddr", Cut(mac, 16).c_str());
        cJSON_AddNumberToObject(o, "Epoint", ep);
    } else if (type == 1) {
        cJSON_AddNumberToObject(o, "ElseScenesId", elseId);
    }
    // The sense is the reverse of the removed flag: 0 reports success and 1 that no such member
    // was removed.
    cJSON_AddNumberToObject(o, "RemoveResult", removed ? 0 : 1);
    return o;
}
}  // namespace

void Scene_DeleteMemberToScene(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    int requested;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    cJSON *list = cJSON_GetObjectItem(Data, "DeviceList");
    if (!cJSON_IsArray(list)) return;
    const uint16_t id = static_cast<uint16_t>(requested);
    SceneNode s = sceneListGetRecordByGSId(id);
    if (!s) {
        ReplyNoSceneToRemove(clientFd, Macaddr, Endpoint, id);
        return;
    }
    if (Executing(s)) {
        SendScenesError(clientFd);
        return;
    }
    JsonPtr root;
    cJSON *d = Begin(root, 802);
    Numbers(d, {{"Result", 0}, {"ScenesId", id}});
    cJSON *out = cJSON_AddArrayToObject(d, "RemoveList");
    cJSON *e;
    cJSON_ArrayForEach(e, list) {
        // An element without its required keys adds no entry, so RemoveList can be shorter than
        // the DeviceList of the request. The added entry then belongs to the reply.
        if (cJSON *entry = RemoveElement(s, e)) cJSON_AddItemToArray(out, entry);
    }
    Send(clientFd, root, "Scene/RemoveMember_Respon");
}

// Returns 0 for an unknown scene. The delay plays no part in the match; type 2 and the member
// number decide.
int Scene_DeleteMemberToScene_DelayTime(unsigned short ScenesId, unsigned short MemberNumber) {
    SceneNode s = sceneListGetRecordByGSId(ScenesId);
    if (!s) return 0;
    auto isPause = [MemberNumber](const ScenesDeviceList &m) { return m.Type == 2 && m.MemberNumber == MemberNumber; };
    ListDelFlagRaise raised(sceneList_Guard());
    return chain_EditOrDefer(
        sceneList_Guard(), [&] { return chain_Find(s->p_HeadMembers, isPause) ? 1 : 0; },
        [s, isPause] {
            if (!chain_Unlink(s->p_HeadMembers, isPause)) return 0;
            s->MemberNum = static_cast<uint16_t>(chain_Count(s->p_HeadMembers));
            return 1;
        });
}

// The scene leaves the list first and is then removed from whatever refers to it: its pending
// timer, logic actions, security zones and bind records. Result 1 confirms the deletion; 2 means
// that there was no such scene or the list did not give it up.
void Scene_DeleteScene(int clientFd, cJSON *Data) {
    int requested;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    const uint16_t id = static_cast<uint16_t>(requested);
    SceneNode s = sceneListGetRecordByGSId(id);
    if (Executing(s)) {
        SendScenesError(clientFd);
        return;
    }
    // Clearing the key names has to come before RemoveSceneFromBinds, because the switches are
    // found through the bind records that still name this scene.
    if (s) WriteKeyNames(id, kClearedKeyName);
    if (!s || ScencesListRemoveScene(id) != 1) {
        Scene_DeleteSceneResult(clientFd, 2, id);
        return;
    }
    // A timer that fires around now is harmless either way: it finds no record here, or no scene
    // in the list.
    Scene_OnSceneNewWithTimer_DeleteTimerNode(id);
    Scene_DeleteSceneUpdateLogicAction(id);
    Scene_DeleteSceneUpdateSecurityAction(id);
    RemoveSceneFromBinds(id);
    sceneDbRemoveSceneByGSId(id);
    scene_SendDeleteNotice(id);
    Scene_DeleteSceneResult(clientFd, 1, id);
}

void Scene_DeleteSceneResult(int Clientfd, int Result, int ScenesId) {
    JsonPtr root;
    cJSON *d = Begin(root, 803);
    Numbers(d, {{"Result", Result}, {"ScenesId", ScenesId}});
    Send(Clientfd, root, "Scene/Remove_Respon");
}

void Scene_DeleteSceneUpdateLogicAction(unsigned short ScenesId) {
    std::vector<uint16_t> ids;
    {
        ListWalkHold hold(logicList_Guard());
        // The ids are gathered first, so the walk guard is free again before the actions are
        // removed from the logic records.
        for (LogicNode l = logicList_Head(); l; l = l->next) ids.push_back(l->LogicId);
    }
    for (uint16_t logic : ids) LogicListDelActionNumber_Group(logic, 2, ScenesId, 0);
}

void Scene_DeleteSceneUpdateSecurityAction(unsigned short ScenesId) {
    for (uint16_t zone : kSceneZones) {
        // A zone is stored again just when a member was removed from it; an untouched zone costs
        // no write.
        if (SecurityListDelZoneActionMember(zone, nullptr, 0, ScenesId, 1) != 1) continue;
        // The lock is held from the look-up to the end of the write, so the zone cannot change
        // while it is being stored.
        std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
        SecurityNode z = SecurityListGetRecordById(zone);
        if (!z) continue;
        SecurityDbRewriteSecurity(z.get());
    }
}

// Result 1 means renamed and 2 that the scene does not exist. The error reply is used instead when
// the scene is executing or its line would not fit with the new name.
void Scene_ModifySceneName(int clientFd, cJSON *Data) {
    int requested;
    std::string name;
    if (!bus_GetNumber(Data, "ScenesId", &requested) || !bus_GetText(Data, "ScenesName", &name)) return;
    const uint16_t id = static_cast<uint16_t>(requested);
    name = Cut(name, kSceneNameMax);
    SceneNode s = sceneListGetRecordByGSId(id);
    if (Executing(s)) {
        SendScenesError(clientFd);
        return;
    }
    int result = 2;
    if (s) {
        SceneRecord_t candidate = CandidateOf(s);
        SetText(candidate.Name, name);
        // The test runs on the copy, so a name that makes the line too long leaves the scene, its
        // switches and its stored record as they were.
        const bool fits = Fits(candidate);
        chain_Drop(candidate.p_HeadMembers);
        if (!fits) {
            SendScenesError(clientFd);
            return;
        }
        Rename(s, name);
        WriteKeyNames(id, KeyNameValue(name));
        scene_RewriteRecord(s);
        result = 1;
    }
    JsonPtr root;
    cJSON *d = Begin(root, 804);
    Numbers(d, {{"Result", result}, {"ScenesId", id}});
    // After a rename the stored name is returned, and for an unknown scene the requested one.
    cJSON_AddStringToObject(d, "ScenesName", s ? NameOf(s).c_str() : name.c_str());
    Send(clientFd, root, "Scene/Rename_Respon");
}

// Asks the host for its scenes, then waits so that what it sends can reach the list before the
// snapshot is taken. If the pause is cut short, nothing is sent.
void Scene_GetAllSceneInfo(int clientFd) {
    Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh();
    if (!runtime_Pause(kListWait)) return;
    JsonPtr root;
    cJSON *d = Begin(root, 805);
    cJSON_AddNumberToObject(d, "ScenesSum", g_SceneNum.load());
    cJSON *list = cJSON_AddArrayToObject(d, "ScenesList");
    for (const SceneView &v : AllSceneViews()) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "ScenesId", v.id);
        cJSON_AddStringToObject(o, "ScenesName", v.name.c_str());
        cJSON_AddNumberToObject(o, "SceneType", v.type);
        cJSON_AddStringToObject(o, "QuvixSceneStatus", v.status.c_str());
        cJSON_AddStringToObject(o, "QuvixSceneSid", v.sid.c_str());
        cJSON_AddNumberToObject(o, "IsOpen", v.isOpen);
        cJSON_AddItemToArray(list, o);
    }
    Send(clientFd, root, "Scene/GetInfo_Respon");
}

void Scene_GetSceneInfoWithMember(int clientFd, cJSON *Data) {
    int requested;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    SceneNode s = sceneListGetRecordByGSId(static_cast<uint16_t>(requested));
    if (!s) return;
    SceneView v;
    {
        ListWalkHold hold(sceneList_Guard());
        // Sid and status stay empty because the 806 reply does not show them.
        v = {s, s->ScenesId, s->SceneType, s->MemberNum, s->DelayTime, s->OpenSceneCurTime,
             scene_LoadByte(s->IsOpen), TextOfField(s->Name), {}, {}};
    }
    JsonPtr root;
    cJSON *d = Begin(root, 806);
    Numbers(d, {{"DelayTime", v.delay}, {"ScenesId", v.id}});
    cJSON_AddStringToObject(d, "ScenesName", v.name.c_str());
    Numbers(d, {{"IsOpen", v.isOpen}, {"DeviceSum", v.memberNum}});
    cJSON_AddItemToObject(d, "DeviceList", MemberList806(MembersOf(s)));
    Send(clientFd, root, "Scene/GetDeviceList_Respon");
}

// Sends one message per scene instead of one large list. ScenesNum counts up from 1 to ScenesSum,
// so with three scenes the client gets 1, 2 and 3 of 3 and knows when it has them all.
void Scene_GetAllSceneInfoWithMember(int clientFd) {
    Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh();
    if (!runtime_Pause(kAllInfoWait)) return;
    std::vector<SceneView> views = AllSceneViews();
    // Without scenes the loop would send nothing, so one message with a sum of 0 tells the client
    // that the list is empty.
    if (views.empty()) {
        JsonPtr root;
        cJSON *d = Begin(root, 807);
        cJSON_AddNumberToObject(d, "ScenesSum", 0);
        cJSON_AddArrayToObject(d, "ScenesList");
        Send(clientFd, root, "Scene/GetAllInfo_Respon");
        return;
    }
    const time_t now = platform_Time();
    int number = 0;
    for (const SceneView &v : views) {
        // Remaining time is the opening time plus the delay minus now: opened at 1000 with a delay
        // of 60, at 1015 it is 45. If either value is 0, no delay is recorded and 0 is sent.
        const long remain = v.openTime != 0 && v.delay != 0 ? static_cast<long>(v.openTime + v.delay - now) : 0;
        JsonPtr root;
        cJSON *d = Begin(root, 807);
        Numbers(d, {{"ScenesSum", static_cast<double>(views.size())}, {"ScenesNum", ++number}, {"DelayTime", v.delay},
                    {"ReMainTime", static_cast<double>(remain)}, {"ScenesId", v.id}});
        cJSON_AddStringToObject(d, "ScenesName", v.name.c_str());
        cJSON_AddNumberToObject(d, "SceneType", v.type);
        cJSON_AddStringToObject(d, "QuvixSceneStatus", v.status.c_str());
        cJSON_AddStringToObject(d, "QuvixSceneSid", v.sid.c_str());
        Numbers(d, {{"DeviceSum", v.memberNum}, {"IsOpen", v.isOpen}});
        cJSON_AddItemToObject(d, "DeviceList", MemberList807(MembersOf(v.node)));
        Send(clientFd, root, "Scene/GetAllInfo_Respon");
        // The spacing keeps the messages from going out in one burst; when the wait is cut short,
        // the rest of the scenes are not sent.
        if (!runtime_WaitFor(kAllInfoSpacing)) return;
    }
}

// Schedules a scene to run after DelayTime, 0 when absent. An unknown scene is answered with
// Result 0 and gets no timer.
void Scene_OnSceneNewWithTimer(int clientFd, cJSON *Data) {
    int requested;
    if (!bus_GetNumber(Data, "ScenesId", &requested)) return;
    const uint16_t id = static_cast<uint16_t>(requested);
    const uint16_t delay = static_cast<uint16_t>(bus_NumberOr(Data, "DelayTime", 0));
    SceneNode s = sceneListGetRecordByGSId(id);
    int result = 0;
    if (s) {
        // An earlier run of the same scene is cancelled first, which keeps the list at one entry
        // per scene and makes the latest request the one that counts.
        Scene_OnSceneNewWithTimer_DeleteTimerNode(id);
        CTimerHandle t = Init_Timer(delay, Scene_OnSceneNewWithTimerCB, nullptr, TIMER_ONCE);
        if (t != 0) {
            std::lock_guard<std::mutex> lock(sPendingLock);
            // The record must be listed before the timer starts: with a very short delay the
            // callback could otherwise run first, find no record and drop the run.
            p_TimeScenesHead.push_front({id, t, delay, static_cast<int>(platform_Time())});
        }
        start_Timer(t);
        bool changed = false;
        {
            ListEditHold hold(sceneList_Guard());
            if (s->DelayTime != delay) {
                s->DelayTime = delay;
                s->OpenSceneCurTime = platform_Time();
                changed = true;
            }
        }
        // The stored record is rewritten when the delay has changed, and after the edit guard is
        // released, so a repeated request with the same delay costs no write.
        if (changed) scene_RewriteRecord(s);
        result = 1;
    }
    JsonPtr root;
    cJSON *d = Begin(root, 821);
    Numbers(d, {{"ScenesId", id}, {"DelayTime", delay}, {"Result", result}});
    Send(clientFd, root, "Scene/Open_Respon");
}

void Scene_OnSceneNewWithTimer_GetOngoingDelayTimeScene(int clientFd) {
    std::vector<TimeScenesRecord_t> pending;
    {
        std::lock_guard<std::mutex> lock(sPendingLock);
        // The list is copied, so the lock is not held while the reply is built. A run that fires
        // meanwhile can still show up in this reply.
        pending.assign(p_TimeScenesHead.begin(), p_TimeScenesHead.end());
    }
    const time_t now = platform_Time();
    JsonPtr root;
    cJSON *d = Begin(root, 811);
    cJSON *list = cJSON_AddArrayToObject(d, "DelayScenesList");
    for (const TimeScenesRecord_t &p : pending) {
        cJSON *o = cJSON_CreateObject();
        Numbers(o, {{"ScenesId", p.ScenesId}, {"DelayTime", p.DelayTime},
                    {"RemainTime", static_cast<double>(p.TimePoint + p.DelayTime - now)}});
        cJSON_AddItemToArray(list, o);
    }
    Send(clientFd, root, "Scene/CatDelayScene_Respon");
}

// ---- nesting, look-ups, thing-model scenes ----

int Scene_CheckSceneIsNest(unsigned short ScenesId, unsigned short *Array_ScenesId) {
    if (Array_ScenesId == nullptr) return 1;
    // The count comes from the caller's array; limiting it keeps the search below within bounds.
    const int count = std::min<int>(Array_ScenesId[0], kNestPathMax);
    for (int i = 1; i <= count; ++i)
        if (Array_ScenesId[i] == ScenesId) return 0;
    if (count >= kNestPathMax) return 0;  // a tree too large to follow counts as a loop
    Array_ScenesId[count + 1] = ScenesId;
    Array_ScenesId[0] = static_cast<unsigned short>(count + 1);
    SceneNode s = sceneListGetRecordByGSId(ScenesId);
    // A scene that is not in the list has no members to follow, so this branch ends without a
    // loop.
    if (!s) return 1;
    // The nested ids are copied so that the guard is released before the recursion, which takes it
    // again for each scene further down.
    std::vector<uint16_t> nested;
    {
        ListWalkHold hold(sceneList_Guard());
        for (const ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get())
            if (m->Type == 1) nested.push_back(m->ElseScenesId);
    }
    for (uint16_t e : nested)
        if (Scene_CheckSceneIsNest(e, Array_ScenesId) == 0) return 0;
    return 1;
}

SceneNode Scene_GetSceneInfoByScenesId(unsigned short ScenesId) { return sceneListGetRecordByGSId(ScenesId); }

namespace {
SceneNode SceneBySid(const std::string &sid) {
    // Scenes made by a client may have no sid, so an empty one would match the first of those
    // instead of a host scene.
    if (sid.empty()) return nullptr;
    ListWalkHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next)
        if (TextOfField(s->QuvixSceneSid) == sid) return s;
    return nullptr;
}
}  // namespace

// The sid decides between update and creation: a known one gets the new name and status, an
// unknown one becomes a new scene. SceneType matters just for a new scene, whose id is announced
// to client 0.
void Scene_AddQuvixScene(int SceneType, const char *QuvixSceneSid, const char *QuvixSceneStatus,
                         const char *ScenesName) {
    // Shortened before the search, because the stored sid was shortened too; a longer text would
    // not match and the scene would be added again.
    const std::string sid = Cut(QuvixSceneSid ? QuvixSceneSid : "", kSceneSidMax);
    const std::string status = QuvixSceneStatus ? QuvixSceneStatus : "";
    const std::string name = ScenesName ? ScenesName : "";
    if (SceneNode s = SceneBySid(sid)) {
        ListEditHold hold(sceneList_Guard());
        SetText(s->Name, name);
        SetText(s->QuvixSceneStatus, status);
        return;
    }
    AddNewScene(0, SceneType, name, sid, status, 1);
}

// Updates a scene the host already announced; an unknown sid is ignored rather than added. A null
// status clears the stored one.
void Scene_AddQuvixSceneStatusUpgrade(int, const char *QuvixSceneSid, const char *QuvixSceneStatus,
                                      const char *ScenesName) {
    SceneNode s = SceneBySid(Cut(QuvixSceneSid ? QuvixSceneSid : "", kSceneSidMax));
    if (!s) return;
    ListEditHold hold(sceneList_Guard());
    // The host's status reports carry no name: an empty one keeps the scene's.
    if (ScenesName != nullptr && ScenesName[0] != '\0') SetText(s->Name, ScenesName);
    SetText(s->QuvixSceneStatus, QuvixSceneStatus ? QuvixSceneStatus : "");
}

void Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh() {
    uint8_t id = QuvixId.load();
    // Moves the counter on by one, from 255 to 1 so that 0 is skipped. If another thread changed
    // it first, the failed exchange loads the current value into id and the next try starts from
    // there, so two requests do not take the same step.
    while (!QuvixId.compare_exchange_weak(id, static_cast<uint8_t>(id == 255 ? 1 : id + 1))) {
    }
    // After success id still holds the old value, so the number this request took is worked out
    // again: 254 gives 255, and 255 gives 1. Reading QuvixId again could return another request's
    // number.
    const uint8_t next = static_cast<uint8_t>(id == 255 ? 1 : id + 1);
    JsonPtr request(cJSON_CreateObject());
    cJSON_AddStringToObject(request.get(), "id", std::to_string(next).c_str());
    cJSON_AddStringToObject(request.get(), "time_stamp", std::to_string(platform_Time()).c_str());
    scene_AskHostScenes(request.get());
    bus_PublishText(0, bus_PrintJson(request.get(), false), "Scene_GetAllSceneInfoWithMemberQuvixSceneSidRefresh", 1);
}

void scene_ClearDelayedRunsForTest() {
    std::list<TimeScenesRecord_t> dropped;
    {
        std::lock_guard<std::mutex> lock(sPendingLock);
        // Swapping empties the shared list in one step, and the timers are then freed without the
        // lock, as in the cancelling of a single run.
        dropped.swap(p_TimeScenesHead);
    }
    for (const TimeScenesRecord_t &p : dropped) free_Timer(p.Timer);
}
