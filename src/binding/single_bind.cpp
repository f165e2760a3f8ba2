/*
 * Carries out single-bind requests as jobs on a shared list that the module tick works through.
 * Handle checks a request and then queues a device job of unbinds and binds, or passes a scene to
 * SceneBind, which edits the stored record, answers at once and queues radio work just for old
 * device bindings. Each action sent carries a flag_id; SingleBind_ZDORevFrameId matches it to
 * learn the sequence number, and SingleBind_ZDORevResultStatus matches that number to the device's
 * answer. A job's order field says which of these may move it on. Helpers in the unnamed namespace
 * expect the caller to hold the lock.
 */
#include "binding/single_bind.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "runtime/debuglog.h"
#include "runtime/module_wake.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

// The entries are positional, so their order must follow the fields of single_bind_interface_t;
// recev_id and recev_status come last.
single_bind_interface_t single_bind_interface = {
    SingleBind_Init,           SingleBind_TimerHandler,  SingleBind_SingleBindHandler,
    SingleBind_MqttPushFailsureMsg, SingleBind_ZDORevFrameId, SingleBind_ZDORevResultStatus,
};

namespace {
constexpr char kLogTag[] = "single_bind";
// Added to a job's timer on each waiting tick, so the limits below are really tick counts: 500 is
// 25 ticks and 3500 is 175.
constexpr int kTickMs = 20;
constexpr int kIdWaitMs = 500;
constexpr int kStatusWaitMs = 3500;
// Counted per action over the job's whole life: moving from the id wait to the answer wait does
// not reset it.
constexpr int kRetriesMax = 3;
// Further entries of a request's cluster list are ignored. At the limit a device job holds 200
// bind actions, two per cluster.
constexpr size_t kClustersMax = 100;
// Longer scene sids and names are cut to this many bytes before they are stored or echoed, so the
// reply shows the cut text.
constexpr size_t kSidMax = 63;
// These differ from the request's BindType: 0 stays 0, but 1 becomes kTypeScene (2) and 3 becomes
// kTypeThingScene. SceneReply maps them back.
constexpr int kTypeDevice = 0, kTypeScene = 2, kTypeThingScene = 3;  // job types
constexpr int kUnbind = 1, kBind = 2;                                // action kinds of the reports

// States of a job.
enum : int {
    // A device job with old bindings runs 1 to 7 in order and ends at 0; one without starts at 4,
    // and a scene job ends after 3. A timeout steps back to the send state before it. kDone is
    // also the value a new job starts with, so it means no work is pending.
    kDone = 0, kSendUnbinds = 1, kWaitUnbindIds = 2, kWaitUnbinds = 3, kSendBinds = 4, kWaitBindIds = 5,
    kWaitBinds = 6, kSucceeded = 7,
};

// One end of a binding. The endpoint is wider here than in the frames and records, where it is
// narrowed to 8 bits.
struct bind_addr_t {
    uint8_t mac[8] = {};
    uint16_t ep = 0;
    uint8_t nwk[2] = {};
};

// One bind or unbind in one direction for one cluster. A pairing of two devices on one cluster
// therefore takes two of these, with src and dest swapped.
struct bind_action_t {
    bind_addr_t src, dest;
    uint16_t cluster = 0;
    // This module's own id for the request, taken when it is first sent; 0 means not sent yet. It
    // is also written to the stored member's FrameId.
    int flag_id = 0;
    // The sequence number reported for flag_id; answers are matched on this, not on flag_id.
    int id = 0;
    // Set when the sequence number has been reported, and cleared for the whole list once the job
    // goes on to wait for answers.
    int ZDOIdIfRev = 0;
    // 1 once the device has answered with status 0; resends then skip the action.
    int ok = 0;
    int retries = 0;
};
using unbind_action_t = bind_action_t;

struct action_t {
    int type = 0;
    int order = kDone;
    uint8_t bindsrc_mac[8] = {};
    uint16_t bindsrc_ep = 0;
    // Milliseconds spent in the current wait. It has to be 0 whenever a send state is entered,
    // since the send functions do not reset it.
    int timer = 0;
    std::vector<unbind_action_t> unbind_head;
    std::vector<bind_action_t> bind_head;
};

struct single_bind_t {
    int fd = 0;
    action_t action;
    // Marks the job for removal. The entry is erased at the end of a tick, not where the flag is
    // set, so code walking the list never loses its element.
    int delect_flag = 0;
};

// Not recursive: the entry points take it once, and nothing they call in this file may take it
// again.
std::mutex lock;
std::list<single_bind_t> single_bind_head;  // guarded by lock
int sRequests = 0;                          // guarded by lock

void Log(int type, const char *function, const std::string &text) {
    append_history(kLogTag, __LINE__, function, type, "%s", text.c_str());
}

bind_addr_t AddrOf(const BindDevice &d) {
    bind_addr_t a;
    std::memcpy(a.mac, d.rec.MacAddr, 8);
    a.ep = d.rec.endpoint;
    std::memcpy(a.nwk, d.rec.nwkAddr, 2);
    return a;
}

// Either list will do; which direction the cluster is offered in is not checked.
bool HasCluster(const BindDevice &d, uint16_t cluster) {
    const auto &in = d.rec.InClusterList, &out = d.rec.OutClusterList;
    return std::find(in.begin(), in.end(), cluster) != in.end() || std::find(out.begin(), out.end(), cluster) != out.end();
}

// The stored device id bytes, first byte high: this reply's own form.
int ReplyDeviceId(const BindDevice &d) { return d.rec.deviceID[0] * 256 + d.rec.deviceID[1]; }

// A job at kDone does not count, even while it still sits in the list waiting to be erased, so a
// new request for that source is accepted at once.
bool BusyJob(const uint8_t mac[8], uint16_t ep) {
    for (const single_bind_t &j : single_bind_head)
        if (std::memcmp(j.action.bindsrc_mac, mac, 8) == 0 && j.action.bindsrc_ep == ep && j.action.order != kDone)
            return true;
    return false;
}

// A device of either list by MAC (any endpoint): its NWK address.
std::optional<BindDevice> DeviceOfMac(const uint8_t mac[8]) {
    return bind_FindByMacText(bus_MacText(mac).c_str());
}

// The unbind pairs of the record's members, and the members of the job's own kind to drop (removeKind; 0: none).
void PlanUnbinds(single_bind_t &job, const BindDevice &src, const StandBindRecord_t &record, int removeKind,
                 const std::function<bool(const StandBindMembersRecord_t &)> &keep, size_t noteMax,
                 std::vector<StandBindMembersRecord_t> *drop) {
    const std::string coordinator = ZbGwMac.get();
    for (const StandBindMember &p : bind_Members(record)) {
        StandBindMembersRecord_t m;
        {
            // Held just long enough to copy the member; the device lookups below work on the copy
            // without the guard.
            ListWalkHold hold(standBindList_Guard());
            m = *p;
        }
        // Bindings to the coordinator itself are left in place. While the coordinator's MAC text
        // is still empty it cannot be told apart, so no member is unbound or dropped.
        if (coordinator.empty() || devList_MacTextEquals(m.MacAddr, coordinator.c_str())) continue;
        // Members of this kind need no radio traffic. They are noted for DropMembers unless keep
        // accepts them, and those beyond noteMax stay in the record.
        if (m.Type == removeKind) {
            if (!keep(m) && drop->size() < noteMax) drop->push_back(m);
            continue;
        }
        // A scene job passes over the other scene kinds; for a device job such members go on to
        // the MAC lookup below.
        if (m.Type > 1 && job.action.type != kTypeDevice) {
            Log(HISTORY_TYPE_INFO, "PlanUnbinds", "error unkown bind type");
            continue;
        }
        std::optional<BindDevice> d = DeviceOfMac(m.MacAddr);
        // A device that is not in the lists has no NWK address to send to, so no unbind is planned
        // for it.
        if (!d) continue;
        bind_action_t forward;
        forward.src = AddrOf(src);
        std::memcpy(forward.dest.mac, m.MacAddr, 8);
        forward.dest.ep = m.Epoint;
        std::memcpy(forward.dest.nwk, d->rec.nwkAddr, 2);
        forward.cluster = m.ClusterId;
        // The same binding seen from the other device. Three old members on known devices thus
        // give six actions.
        bind_action_t backward;
        backward.src = forward.dest;
        backward.dest = forward.src;
        backward.cluster = m.ClusterId;
        job.action.unbind_head.push_back(forward);
        job.action.unbind_head.push_back(backward);
        // Set just when a pair was really planned; callers compare order with kSendUnbinds to
        // learn whether there is anything to undo.
        job.action.order = kSendUnbinds;
    }
}

void DropMembers(StandBindRecord_t &record, const std::vector<StandBindMembersRecord_t> &drop) {
    static const uint8_t kNoMac[8] = {};
    for (const StandBindMembersRecord_t &m : drop) {
        // Scene members are found by their scene id, the others by their sid text, each together
        // with the cluster.
        int removed = m.Type == kBindScene ? StandBindListRemoveBindMember(&record, kNoMac, 0, m.ScenesId, m.ClusterId)
                                           : StandBindListRemoveQuvixSceneSidBindMember(&record, m.QuvixSceneSid,
                                                                                        m.ClusterId);
        // The count follows real removals, and the check against 0 keeps it from wrapping round.
        if (removed == 1) {
            ListEditHold hold(standBindList_Guard());
            if (record.MemberNum > 0) --record.MemberNum;
        }
    }
}

// Leaves order at kDone and both action lists empty; the caller sets the state or flags the job
// for removal.
single_bind_t NewJob(int fd, int type, const BindDevice &src) {
    single_bind_t job;
    job.fd = fd;
    job.action.type = type;
    std::memcpy(job.action.bindsrc_mac, src.rec.MacAddr, 8);
    job.action.bindsrc_ep = src.rec.endpoint;
    return job;
}

struct Request {
    std::string macText;
    uint8_t endpoint = 0;
    // Borrowed from the request's JSON tree, so it is valid just while the handler runs.
    const cJSON *data = nullptr;
    int bindType = 0;
    std::vector<uint16_t> clusters;
};

// Device job: the unbinds of the old device members, then two binds per cluster.
void AddDeviceJob(int fd, const BindDevice &src, const BindDevice &target, const std::vector<uint16_t> &clusters) {
    single_bind_t job = NewJob(fd, kTypeDevice, src);
    StandBindNode record = StandBindListGetRecordByMacEpoint2(src.rec.MacAddr, src.rec.endpoint);
    // Without a record there are no old bindings to undo, and the job starts with its binds.
    if (!record) {
        job.action.order = kSendBinds;
    } else {
        std::vector<StandBindMembersRecord_t> drop;
        // The keep function refuses everything, so scene members of the switch are dropped, up to
        // 20 of them: a device target replaces the scenes.
        PlanUnbinds(job, src, *record, kBindScene, [](const StandBindMembersRecord_t &) { return false; }, 20, &drop);
        DropMembers(*record, drop);
        bind_RewriteRecord(*record);
    }
    // Clusters 6 and 8 give four actions: 6 forward, 6 back, 8 forward, 8 back. The forward one
    // must come first, because SendBinds and Succeed take the switch from the front of the list.
    for (uint16_t cluster : clusters) {
        bind_action_t forward;
        forward.src = AddrOf(src);
        forward.dest = AddrOf(target);
        forward.cluster = cluster;
        bind_action_t backward;
        backward.src = forward.dest;
        backward.dest = forward.src;
        backward.cluster = cluster;
        job.action.bind_head.push_back(forward);
        job.action.bind_head.push_back(backward);
    }
    // The record existed but held nothing to unbind, so PlanUnbinds left the state untouched.
    if (job.action.order == kDone) job.action.order = kSendBinds;
    // Nothing to bind: the job ends with its unbinds, without a reply.
    if (job.action.bind_head.empty() && job.action.order != kSendUnbinds) job.delect_flag = 1;
    single_bind_head.push_back(std::move(job));
    runtime_WakeModuleTick();  // the tick may be asleep with no job before this one
}

// Sent when the request is accepted, not when the old device bindings have been undone. Address
// and endpoint are echoed from the request.
void SceneReply(int fd, const Request &r, uint16_t cluster, int type, uint16_t sceneId, const std::string &sid,
                const std::string &sidName) {
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", r.macText.c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", r.endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 5020);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddStringToObject(data, "BindName", "");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddNumberToObject(data, "BindType", type == kTypeScene ? 1 : 3);
    cJSON *list = cJSON_AddArrayToObject(data, "BindClusterList");
    cJSON_AddItemToArray(list, cJSON_CreateNumber(cluster));
    if (type == kTypeScene) {
        cJSON_AddNumberToObject(data, "BindScenesId", sceneId);
    } else {
        cJSON_AddStringToObject(data, "BindQuvixSceneSid", sid.c_str());
        cJSON_AddStringToObject(data, "BindQuvixSceneSidName", sidName.c_str());
    }
    bind_Publish(fd, obj.get(), "Bind/SetSingleBind_Respon", 0);
}

// Scene and thing-model scene binds: the record holds the one scene; the source's device bindings are undone.
int SceneBind(int fd, const Request &r, const uint8_t srcMac[8], int type, uint16_t sceneId, std::string sid,
              std::string sidName, const std::string &name) {
    // A scene bind uses one cluster: the first in the list, or 6 when the list is empty. A request
    // with 8 and 6 binds 8.
    const uint16_t cluster = r.clusters.empty() ? 6 : r.clusters.front();
    StandBindMembersRecord_t member;
    member.Type = type == kTypeScene ? kBindScene : kBindQuvixScene;
    member.ClusterId = cluster;
    member.ScenesId = sceneId;
    std::snprintf(member.QuvixSceneSid, sizeof member.QuvixSceneSid, "%s", sid.c_str());
    std::snprintf(member.QuvixSceneSidName, sizeof member.QuvixSceneSidName, "%s", sidName.c_str());
    StandBindNode record = StandBindListGetRecordByMacEpoint2(srcMac, r.endpoint);
    std::optional<BindDevice> src = bind_FindByMacEp(srcMac, r.endpoint);
    // A first record has no earlier members, so the bind is complete once it is stored: no job is
    // queued and the reply goes out here.
    if (!record) {
        record = std::make_shared<StandBindRecord_t>();
        std::memcpy(record->MacAddr, srcMac, 8);
        record->Epoint = r.endpoint;
        record->datVersion = StandBind_datVersion;
        StandBindListAddBindMember(record.get(), &member);
        StandBindListAddBind(record);
        {
            // The record is already in the shared list at this point, so it is read under the
            // guard while it is being stored.
            ListWalkHold hold(standBindList_Guard());
            StandBindDbAddBind(record.get());
        }
        if (src) bind_WriteName(*src, name);
        SceneReply(fd, r, cluster, type, sceneId, sid, sidName);
        return 0;
    }
    // Looks for the same scene on the same cluster, so that repeating a request does not add a
    // second member.
    const bool known = type == kTypeScene ? static_cast<bool>(StandBindListGetScenesMember(record.get(), sceneId, cluster))
                                          : static_cast<bool>(StandBindListGetQuvixSceneSidMember(record.get(),
                                                                                                  sid.c_str(), cluster));
    if (!known) StandBindListAddBindMember(record.get(), &member);
    if (!src) {
        Log(HISTORY_TYPE_INFO, __func__, " device is not in the device list " + bus_MacText(srcMac) + " ");
        return -1;
    }
    if (BusyJob(srcMac, r.endpoint)) {
        Log(HISTORY_TYPE_INFO, __func__, "is doing action now,exit ");
        return -1;
    }
    single_bind_t job = NewJob(fd, type, *src);
    std::vector<StandBindMembersRecord_t> drop;
    const int removeKind = type == kTypeScene ? kBindScene : kBindQuvixScene;
    PlanUnbinds(job, *src, *record, removeKind,
                [&](const StandBindMembersRecord_t &m) {
                    return type == kTypeScene ? m.ScenesId == sceneId : sid == m.QuvixSceneSid;
                },
                100, &drop);
    // With nothing to unbind, the job is flagged at once and the next tick erases it without
    // sending.
    if (job.action.order != kSendUnbinds) job.delect_flag = 1;
    // The module lock is held until the request returns, so the tick cannot start this job before
    // the record below has been trimmed and rewritten.
    single_bind_head.push_back(std::move(job));
    runtime_WakeModuleTick();
    DropMembers(*record, drop);
    SceneReply(fd, r, cluster, type, sceneId, sid, sidName);
    bind_RewriteRecord(*record);
    bind_WriteName(*src, name);
    return 0;
}

int Handle(int fd, cJSON *json) {
    if (json == nullptr || cJSON_IsNull(json)) return -1;
    Request r;
    uint8_t srcMac[8];
    std::optional<std::string> mac = bus_Text(json, "DeviceAddr");
    std::optional<int> endpoint = bus_Number(json, "Epoint");
    r.data = cJSON_GetObjectItem(json, "Data");
    // A request without its source or its data is refused: the client gets the failure reply.
    if (!mac || !endpoint || !cJSON_IsObject(r.data) || !bind_ParseMacText(mac->c_str(), srcMac)) return -1;
    r.macText = *mac;
    r.endpoint = static_cast<uint8_t>(*endpoint);
    std::optional<int> type = bus_Number(r.data, "BindType");
    if (!type) return -1;
    r.bindType = *type;
    const cJSON *list = cJSON_GetObjectItem(r.data, "BindClusterList");
    if (cJSON_IsArray(list)) {
        // Entries that are not numbers are skipped and do not count towards the limit.
        for (const cJSON *c = list->child; c && r.clusters.size() < kClustersMax; c = c->next)
            if (cJSON_IsNumber(c)) r.clusters.push_back(static_cast<uint16_t>(c->valueint));
    }
    std::optional<BindDevice> src = bind_FindByMacEp(srcMac, r.endpoint, false);
    if (!src) return -1;
    // Checked before any record is touched: one cluster the source lacks refuses the whole
    // request. An empty list passes.
    for (uint16_t c : r.clusters) {
        if (!HasCluster(*src, c)) {
            char text[96];
            std::snprintf(text, sizeof text, "singlebind device-->mac:%s ep:%d cluster:%d not exist\n", mac->c_str(),
                          r.endpoint, c);
            Log(HISTORY_TYPE_INFO, "SingleBind_SingleBindHandler", text);
            return -1;
        }
    }
    switch (r.bindType) {
    case 0: {
        uint8_t dstMac[8];
        std::optional<std::string> dstText = bus_Text(r.data, "BindMacAddr");
        std::optional<int> dstEp = bus_Number(r.data, "BindEpoint");
        if (!dstText || !dstEp || !bind_ParseMacText(dstText->c_str(), dstMac)) return -1;
        std::optional<BindDevice> target = bind_FindByMacEp(dstMac, static_cast<uint8_t>(*dstEp), false);
        if (!target) return -1;
        // The target must have each cluster too, in either of its lists.
        for (uint16_t c : r.clusters) {
            if (!HasCluster(*target, c)) {
                char text[96];
                std::snprintf(text, sizeof text, "device-->mac:%s ep:%d cluster:%d not exist\n", dstText->c_str(),
                              *dstEp, c);
                Log(HISTORY_TYPE_INFO, "SingleBind_SingleBindHandler", text);
                return -1;
            }
        }
        // Comes after the target checks, so a faulty request gets -1 even while the source is
        // busy.
        if (BusyJob(srcMac, r.endpoint)) {
            Log(HISTORY_TYPE_INFO, "SingleBind_SingleBindHandler", "singlebind is Executing BindUnbind,cannot add action");
            return -2;
        }
        AddDeviceJob(fd, *src, *target, r.clusters);
        return 0;
    }
    case 1: {
        std::optional<int> id = bus_Number(r.data, "BindScenesId");
        // A missing id is treated like an unknown scene and refused.
        SceneNode scene = id ? sceneListGetRecordByGSId(static_cast<uint16_t>(*id)) : nullptr;
        if (!scene) {
            Log(HISTORY_TYPE_INFO, "SingleBind_SingleBindHandler", "scene is not exist in the scene list");
            return -1;
        }
        std::string name;
        {
            // The scene is shared with other users of the list, so its name is copied under the
            // guard and the copy is used from here on.
            ListWalkHold hold(sceneList_Guard());
            name = scene->Name;
        }
        return SceneBind(fd, r, srcMac, kTypeScene, static_cast<uint16_t>(*id), "", "", name);
    }
    case 3: {
        std::optional<std::string> sid = bus_Text(r.data, "BindQuvixSceneSid");
        if (!sid || sid->empty()) return -1;
        // A missing name is accepted as empty text; this name also becomes the source's bind name.
        std::string sidName = bus_Text(r.data, "BindQuvixSceneSidName").value_or("");
        sid->resize(std::min(sid->size(), kSidMax));
        sidName.resize(std::min(sidName.size(), kSidMax));
        return SceneBind(fd, r, srcMac, kTypeThingScene, 0, *sid, sidName, sidName);
    }
    // Such a request, for example BindType 2, has still had to pass the source and cluster checks
    // above.
    default:
        return 0;
    }
}

// ---- the tick ----------------------------------------------------------------------------------------------------

void SendUnbinds(single_bind_t &job) {
    // Also runs for resends, where confirmed actions are passed over. An action whose device,
    // record or member cannot be found is not sent and keeps its flag_id as it was.
    for (unbind_action_t &a : job.action.unbind_head) {
        if (a.ok) continue;
        std::optional<BindDevice> src = DeviceOfMac(a.src.mac);
        if (!src) continue;
        StandBindNode record = StandBindListGetRecordByMacEpoint2(a.src.mac, static_cast<uint8_t>(a.src.ep));
        if (!record) continue;
        bool matched = false;
        for (const StandBindMember &m : bind_Members(*record)) {
            ListEditHold hold(standBindList_Guard());
            // The stored member must match in kind, MAC, endpoint and cluster before an unbind
            // goes out for it.
            if ((m->Type != kBindDevice && m->Type != kBindRelayedDevice) || std::memcmp(m->MacAddr, a.dest.mac, 8) != 0 ||
                m->Epoint != a.dest.ep || m->ClusterId != a.cluster)
                continue;
            // Taken on the first send and kept when just the sequence number was missing, so a
            // late report for the earlier frame still matches.
            if (a.flag_id == 0) a.flag_id = coord_TakeFrameId();
            m->FrameId = static_cast<uint8_t>(a.flag_id);
            matched = true;
        }
        if (!matched) continue;
        epInfo_t route = src->rec;
        Bind_ZDOBindUnBindRequestSPSend(static_cast<unsigned char>(a.flag_id), a.src.mac, a.src.nwk,
                                        static_cast<unsigned char>(a.src.ep), a.cluster, a.dest.mac, a.dest.nwk,
                                        static_cast<unsigned char>(a.dest.ep), kBindCmdUnbind, &route);
    }
    // Entered even when nothing could be sent; the timeout in Wait then ends the job instead of
    // leaving it stuck.
    job.action.order = kWaitUnbindIds;
}

void SendBinds(single_bind_t &job) {
    // Set before the early returns below, so that they too end up in a wait that has a limit.
    job.action.order = kWaitBindIds;
    if (job.action.bind_head.empty()) return;
    // The route is looked up once, for the switch, and used for the frames of both directions.
    std::optional<BindDevice> first = DeviceOfMac(job.action.bind_head.front().src.mac);
    if (!first) return;
    epInfo_t route = first->rec;
    for (bind_action_t &a : job.action.bind_head) {
        if (a.ok) continue;
        const uint8_t ep = static_cast<uint8_t>(a.src.ep);
        StandBindNode record = StandBindListGetRecordByMacEpoint2(a.src.mac, ep);
        // The backward binds have the target as their source, so the target may need a record of
        // its own here as well.
        if (!record) {
            record = std::make_shared<StandBindRecord_t>();
            std::memcpy(record->MacAddr, a.src.mac, 8);
            record->Epoint = ep;
            record->datVersion = StandBind_datVersion;
            StandBindListAddBind(record);
        }
        if (a.flag_id == 0) a.flag_id = coord_TakeFrameId();
        // The member is stored before the frame goes out and already carries its FrameId.
        StandBindMembersRecord_t m;
        m.Type = kBindDevice;
        m.ControlEpoint = static_cast<uint8_t>(a.dest.ep);
        m.Epoint = static_cast<uint8_t>(a.dest.ep);
        m.ClusterId = a.cluster;
        std::memcpy(m.MacAddr, a.dest.mac, 8);
        m.FrameId = static_cast<uint8_t>(a.flag_id);
        StandBindListAddBindMember(record.get(), &m);
        Bind_ZDOBindUnBindRequestSPSend(static_cast<unsigned char>(a.flag_id), a.src.mac, a.src.nwk, ep, a.cluster,
                                        a.dest.mac, a.dest.nwk, static_cast<unsigned char>(a.dest.ep), kBindCmdBind,
                                        &route);
        bind_RewriteRecord(*record);
    }
}

// Ends the whole job. When the unbinds fail, the binds after them are therefore never sent.
void GiveUp(single_bind_t &job, std::vector<bind_action_t> &actions, const char *text) {
    for (bind_action_t &a : actions) {
        a.retries = 0;
        a.flag_id = 0;
    }
    job.action.order = kDone;
    job.delect_flag = 1;
    Log(HISTORY_TYPE_URGENT, "SingleBind_TimerHandler", text);
}

// A wait for ids (state 2, 5) or answers (3, 6): past its limit the missing ones are resent, three times at most.
void Wait(single_bind_t &job, std::vector<bind_action_t> &actions, bool forIds, int resendState, const char *text) {
    job.action.timer += kTickMs;
    // The limit is met on the tick that reaches it: 25 ticks of 20 make 500, which is no longer
    // below 500.
    if (job.action.timer < (forIds ? kIdWaitMs : kStatusWaitMs)) return;
    for (bind_action_t &a : actions) {
        // A confirmed action is done; one that was never sent waits like a lost one.
        if (a.ok != 0 || (forIds && a.ZDOIdIfRev != 0)) continue;
        // With one action that never gets an id, the first send and three resends are each
        // followed by a 25-tick wait; the fourth timeout gives up, after roughly two seconds.
        if (a.retries >= kRetriesMax) {
            GiveUp(job, actions, text);
            return;
        }
        ++a.retries;
        // A lost answer means a fresh start with a new id, so a late answer to the old sequence
        // number no longer matches. In the id wait both values are kept.
        if (!forIds) {
            a.id = 0;
            a.flag_id = 0;
        }
        // One missing action is enough to go back. The tick after this sends every action not yet
        // confirmed, not just the one found here.
        job.action.timer = 0;
        job.action.order = resendState;
    }
}

void Succeed(single_bind_t &job) {
    // Done before the lookups, so the job also ends when one of the devices has left the list; no
    // reply is sent then.
    job.delect_flag = 1;
    job.action.order = kDone;
    // The list cannot be empty: kSucceeded is set just for a job that has bind actions.
    const bind_action_t &first = job.action.bind_head.front();
    std::optional<BindDevice> sw = bind_FindByMacEp(first.src.mac, static_cast<uint8_t>(first.src.ep), false);
    std::optional<BindDevice> target = bind_FindByMacEp(first.dest.mac, static_cast<uint8_t>(first.dest.ep), false);
    if (!sw || !target) return;
    // The switch takes over the target's name and function type.
    bind_WriteName(*sw, target->name());
    bind_WriteFunctionType(*sw, target->rec.FunctionType);
    JsonPtr obj(cJSON_CreateObject());
    cJSON_AddNumberToObject(obj.get(), "Device_ID", ReplyDeviceId(*sw));
    cJSON_AddStringToObject(obj.get(), "DeviceAddr", bus_MacText(sw->rec.MacAddr).c_str());
    cJSON_AddNumberToObject(obj.get(), "Epoint", sw->rec.endpoint);
    cJSON_AddNumberToObject(obj.get(), "Data_ID", 5020);
    cJSON *data = cJSON_AddObjectToObject(obj.get(), "Data");
    cJSON_AddStringToObject(data, "BindName", "");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddNumberToObject(data, "BindType", 0);
    cJSON *clusters = cJSON_AddArrayToObject(data, "BindClusterList");
    // Takes the actions that start at the switch and leaves out the backward ones, which would
    // list each cluster a second time.
    for (const bind_action_t &a : job.action.bind_head)
        if (std::memcmp(a.src.mac, first.src.mac, 8) == 0 && a.src.ep == first.src.ep)
            cJSON_AddItemToArray(clusters, cJSON_CreateNumber(a.cluster));
    cJSON_AddStringToObject(data, "BindMacAddr", bus_MacText(target->rec.MacAddr).c_str());
    cJSON_AddNumberToObject(data, "BindEpoint", target->rec.endpoint);
    bind_Publish(0, obj.get(), "Bind/SetSingleBind_Respon", 1);
}

// Does one state per tick. The send states lead straight to their waits; leaving a wait for a
// later state is up to the receive functions, and Wait itself can just step back or give up.
void Step(single_bind_t &job) {
    action_t &a = job.action;
    switch (a.order) {
    case kSendUnbinds:
        SendUnbinds(job);
        break;
    case kSendBinds:
        SendBinds(job);
        break;
    case kWaitUnbindIds:
        Wait(job, a.unbind_head, true, kSendUnbinds,
             "failsure ubind device, but i have wate for dataid a long time, timeout");
        break;
    case kWaitBindIds:
        Wait(job, a.bind_head, true, kSendBinds, "failsure bind device, but i have wate for zdoid a long time, timeout");
        break;
    case kWaitUnbinds:
        Wait(job, a.unbind_head, false, kSendUnbinds,
             "failsure ubind device, but i have wate for dataid a long time, timeout");
        break;
    case kWaitBinds:
        Wait(job, a.bind_head, false, kSendBinds, "failsure bind device, but i have wate for zdoid a long time, timeout");
        break;
    case kSucceeded:
        Succeed(job);
        break;
    // Reached by a job at kDone that was not flagged: it has no work left and is removed.
    default:
        job.delect_flag = 1;
        break;
    }
}
}  // namespace

// Queued jobs are dropped without a reply.
void SingleBind_Init() {
    std::lock_guard<std::mutex> guard(lock);
    single_bind_head.clear();
}

void SingleBind_TimerHandler() {
    std::lock_guard<std::mutex> guard(lock);
    for (single_bind_t &job : single_bind_head)
        if (!job.delect_flag) Step(job);
    // Erased after the loop, which keeps its iterators valid, and in the same tick in which Step
    // flagged them.
    single_bind_head.remove_if([](const single_bind_t &j) { return j.delect_flag != 0; });
}

int SingleBind_SingleBindHandler(int fd, cJSON *json) {
    std::lock_guard<std::mutex> guard(lock);
    Log(HISTORY_TYPE_INFO, __func__, "request " + std::to_string(++sRequests));
    return Handle(fd, json);
}

int SingleBind_MqttPushFailsureMsg(int, cJSON *json) {
    if (json == nullptr) return -1;
    // The changes below are made to this copy; the caller's request stays as it was.
    JsonPtr reply(cJSON_Duplicate(json, 1));
    if (!reply) return -1;
    int deviceId = 0;
    uint8_t mac[8];
    std::optional<std::string> text = bus_Text(json, "DeviceAddr");
    if (text && bind_ParseMacText(text->c_str(), mac)) {
        if (ZigbeeNode n = GetZigbeeDevByMac(mac)) {
            // Keeps the device list steady while the entry is read. For an unknown device the id
            // stays 0.
            ZigbeeListWalk walk;
            // High byte first: bytes 1 and 2 give 258.
            if (n->ZigbeeDev) deviceId = n->ZigbeeDev->deviceID[0] * 256 + n->ZigbeeDev->deviceID[1];
        }
    }
    // cJSON appends without looking for an equal name, so without the delete a request that
    // already had this field would carry it twice.
    cJSON_DeleteItemFromObject(reply.get(), "result");
    cJSON_AddNumberToObject(reply.get(), "result", 1);
    cJSON_DeleteItemFromObject(reply.get(), "Device_ID");
    cJSON_AddNumberToObject(reply.get(), "Device_ID", deviceId);
    bind_Publish(0, reply.get(), "Bind/SetSingleBind_Respon", 1);
    return 0;
}

int SingleBind_ZDORevFrameId(int t, unsigned short, unsigned char, unsigned char flag_id, unsigned char frame_id) {
    // 0 marks actions that were never sent; without this return such a report would match all of
    // them.
    if (flag_id == 0) return 0;
    std::lock_guard<std::mutex> guard(lock);
    for (single_bind_t &job : single_bind_head) {
        auto &actions = t == kUnbind ? job.action.unbind_head : job.action.bind_head;
        if (actions.empty()) continue;
        for (bind_action_t &a : actions) {
            // The number is noted whatever state the job is in; the state is looked at afterwards.
            if (a.flag_id != flag_id) continue;
            a.id = frame_id;
            a.ZDOIdIfRev = 1;
        }
        const int waiting = t == kUnbind ? kWaitUnbindIds : kWaitBindIds;
        if (job.action.order != waiting) continue;
        // Confirmed and never-sent actions do not hold up the ids. With four actions, one of them
        // unsent, the third report moves the job on; the unsent one then runs into the answer
        // wait's timeout.
        const bool all = std::all_of(actions.begin(), actions.end(),
                                     [](const bind_action_t &a) { return a.ok || a.flag_id <= 0 || a.ZDOIdIfRev; });
        if (!all) continue;
        job.action.order = t == kUnbind ? kWaitUnbinds : kWaitBinds;
        job.action.timer = 0;
        // Cleared so that a resend after a lost answer waits for new reports instead of counting
        // the old ones.
        for (bind_action_t &a : actions) a.ZDOIdIfRev = 0;
    }
    return 0;
}

int SingleBind_ZDORevResultStatus(int t, unsigned char frame_id, unsigned char status) {
    std::lock_guard<std::mutex> guard(lock);
    for (single_bind_t &job : single_bind_head) {
        auto &actions = t == kUnbind ? job.action.unbind_head : job.action.bind_head;
        if (actions.empty()) continue;
        const int waiting = t == kUnbind ? kWaitUnbinds : kWaitBinds;
        const int waitingIds = t == kUnbind ? kWaitUnbindIds : kWaitBindIds;
        // Answers count in the id wait too, because one device may answer while the numbers of
        // other actions are still outstanding.
        if (job.action.order != waiting && job.action.order != waitingIds) continue;
        // A status other than 0 leaves the action unconfirmed, so it is resent when the answer
        // wait runs out, not at once.
        for (bind_action_t &a : actions)
            if (a.flag_id > 0 && a.id == frame_id) a.ok = status == 0 ? 1 : 0;
        // Each action has to be confirmed, including those that could not be sent.
        if (!std::all_of(actions.begin(), actions.end(), [](const bind_action_t &a) { return a.ok != 0; })) continue;
        // The next wait starts from this timer; without the reset it would run out early.
        job.action.timer = 0;
        if (t == kBind) {
            job.action.order = kSucceeded;
        } else if (job.action.bind_head.empty()) {
            job.action.order = kDone;
            job.delect_flag = 1;
        } else {
            job.action.order = kSendBinds;
        }
    }
    return 0;
}

std::chrono::system_clock::time_point SingleBind_NextTickNeeded(std::chrono::system_clock::time_point now) {
    std::lock_guard<std::mutex> guard(lock);
    // Flagged jobs that are still in the list count as well, so one more tick comes to erase them.
    return single_bind_head.empty() ? std::chrono::system_clock::time_point::max() : now;
}

int SingleBind_StateForTest(const char *macText, uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(lock);
    // A finished job that has not been erased yet is still found and gives 0, not -1.
    for (const single_bind_t &j : single_bind_head)
        if (devList_MacTextEquals(j.action.bindsrc_mac, macText) && j.action.bindsrc_ep == endpoint)
            return j.action.order;
    return -1;
}
