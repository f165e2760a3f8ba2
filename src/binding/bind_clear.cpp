// DESIGN: each job is one runtime worker (joined at stop) taken with an atomic busy flag. A walk over a record's
// members works on a snapshot of the member nodes; a removal restarts it from the first member, as the order of
// what is left decides what is sent next.
#include "binding/bind_clear.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/bind_zdo.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "devices/device_events.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

// Takes bindings away from switches. A clear request empties one switch's record, a remove request
// drops the listed entries, and a removed device is taken out of the records that name it. The two
// requests run as background jobs that find the switch and its record, walk it under
// cond_mutex_MsGetLocalBindlistHandle, send unbind frames, edit the local record and publish a
// reply. A binding to a known device stays recorded after its unbind is sent: the clear job keeps
// looking until it is gone or time is up, while the remove job answers that it is waiting. The
// removal event is handled in its caller's thread.
std::atomic<uint8_t> g_BindClearBind{0};
// Separate from the clear flag, so a remove job can start while a clear job runs; the bind list
// mutex then keeps their walks apart.
std::atomic<uint8_t> g_BindRemoveBind{0};

namespace {
constexpr char kLogTag[] = "Zbind";
// Waited out before a retry pass without holding the bind list mutex, so other work on the bind
// list can get in between.
constexpr int kResendGapMs = 1500;
// Counted from the end of the first gap and tested between passes: a pass already under way is
// finished even when it runs over.
constexpr int kClearLimitMs = 15000;
// Log text, in Chinese: unbinding a leftover binding.
constexpr char kLeftoverText[] = "解绑残留绑定";
// Remark sent to the client, in Chinese: the device has a leftover bind target, unbound by force.
constexpr char kForcedRemark[] = "设备残留绑定目标，强制解绑";
// Fills the MAC argument when a scene member is removed, and its first two bytes serve as the
// network address of a target that is not in the device list.
const uint8_t kNoMac[8] = {};

using JobParams = Bind_SetBind_st;

void CoordLog(const std::string &text) { debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0); }

// The comparison is bounded by the field's size, so an identifier that fills the field without a
// terminator is not read past its end.
bool IsPanel4Inch(const BindDevice &d) {
    return std::strncmp(d.rec.ModelIdentifier, kPanel4InchModel, sizeof d.rec.ModelIdentifier) == 0;
}

// Takes the fields at one moment under the list guard. Callers go on using the copy after the node
// has been removed from the record; next is cleared so the copy does not hang on to the rest of
// the chain.
StandBindMembersRecord_t Copy(const StandBindMember &m) {
    ListWalkHold hold(standBindList_Guard());
    StandBindMembersRecord_t c = *m;
    c.next = nullptr;
    return c;
}

// Call after a member was really removed. IsTemp picks which of the two counters goes down; the
// test for zero matters because an unsigned byte would wrap from 0 to 255.
void DropCount(StandBindRecord_t &r, const StandBindMembersRecord_t &m) {
    ListEditHold hold(standBindList_Guard());
    uint8_t &n = m.IsTemp ? r.MemberTempNum : r.MemberNum;
    if (n > 0) --n;
}

// Callers store the id before the first frame goes out, so member and frame agree by the time any
// reply can come. Repeats of an unbind reuse the same id.
void SetFrameId(const StandBindMember &m, uint8_t frameId) {
    ListEditHold hold(standBindList_Guard());
    m->FrameId = frameId;
}

void Unbind(uint8_t frameId, const uint8_t srcMac[8], const uint8_t srcNwk[2], uint8_t srcEp, uint16_t cluster,
            const uint8_t dstMac[8], uint8_t dstEp, epInfo_t *route) {
    Bind_ZDOBindUnBindRequestSPSend(frameId, srcMac, srcNwk, srcEp, cluster, dstMac, nullptr, dstEp, kBindCmdUnbind,
                                    route);
}

// The target's own members back to the switch on this cluster get their unbinds; false when stopping.
bool UnbindBack(const BindDevice &sw, const uint8_t targetMac[8], uint8_t targetEp, uint16_t cluster, int times,
                int *count) {
    // A target without a record of its own has nothing pointing back, which counts as success.
    StandBindNode back = StandBindListGetRecordByMacEpoint2(targetMac, targetEp);
    if (!back) return true;
    std::optional<BindDevice> target = bind_FindByMacEp(targetMac, targetEp);
    for (const StandBindMember &m : bind_Members(*back)) {
        StandBindMembersRecord_t c = Copy(m);
        // Only a member naming this very switch, by MAC, endpoint and cluster, is undone; the
        // target's bindings to other devices stay as they are.
        if ((c.Type != kBindDevice && c.Type != kBindRelayedDevice) || std::memcmp(c.MacAddr, sw.rec.MacAddr, 8) != 0 ||
            c.Epoint != sw.rec.endpoint || c.ClusterId != cluster)
            continue;
        const uint8_t frameId = coord_TakeFrameId();
        SetFrameId(m, frameId);
        // The target may have a bind record and yet be missing from the device list; the unbind
        // then carries a zero network address.
        const uint8_t *nwk = target ? target->rec.nwkAddr : kNoMac;
        for (int i = 0; i < times; ++i) {
            Unbind(frameId, targetMac, nwk, targetEp, cluster, sw.rec.MacAddr, sw.rec.endpoint, nullptr);
            // Pauses lie between repeats, none after the last: with times 3 it sends, waits,
            // sends, waits, sends.
            if (i + 1 < times && !bind_Pace()) return false;
        }
        // The clear job counts back bindings as work left; the remove job passes null because it
        // does not wait for them.
        if (count) ++*count;
    }
    return true;
}

// Sends the cleared name two times with a pause after each. False means the daemon is stopping,
// and callers give up at once.
bool ClearedNameTwice(const BindDevice &sw) {
    for (int i = 0; i < 2; ++i) {
        bind_WriteClearedName(sw);
        if (!bind_Pace()) return false;
    }
    return true;
}

// ---- clear job (5006) -----------------------------------------------------------------------------------------

class ClearJob {
public:
    explicit ClearJob(std::unique_ptr<JobParams> p) : mP(std::move(p)) {}
    void Run();

private:
    // Next goes on to the following member, Restart begins the walk again on a fresh snapshot,
    // Stop ends the job because the daemon is stopping.
    enum class Step { Next, Restart, Stop };
    int Pass(bool first);
    Step Member(const StandBindMember &m, bool first, int *count);
    void Reply(int result, const char *remark);

    std::unique_ptr<JobParams> mP;
    // Looked up once at the start of Run; the passes go on using this copy of the device's data.
    std::optional<BindDevice> mSwitch;
    // Found once under the mutex and kept for the retry passes, even if the list drops the record
    // meanwhile; Run asks the list separately whether it is still there.
    StandBindNode mRecord;
    // Built before the first pass with an empty Data object, which Reply fills in.
    JsonPtr mReply;
};

// Handles one member and says how the walk goes on. Breaking out of the switch counts the member
// as left; returning Next directly leaves it uncounted.
ClearJob::Step ClearJob::Member(const StandBindMember &p, bool first, int *count) {
    StandBindMembersRecord_t m = Copy(p);
    StandBindRecord_t &r = *mRecord;
    // Follows up a removal call: on a result of 1 the counter drops and the record is rewritten,
    // so an interrupted walk keeps what it has done so far. Other results change nothing and the
    // member is counted as left.
    auto removed = [&](int result) {
        if (result != 1) return false;
        DropCount(r, m);
        bind_RewriteRecord(r);
        return true;
    };
    switch (m.Type) {
    case kBindScene:
    case kBindQuvixScene:
    case kBindTolqScene: {
        // Plain scenes are tried again in retry passes. The two other scene kinds are tried in the
        // first pass alone and later just counted, so one that could not be removed keeps the job
        // from reporting success.
        if (!first && m.Type != kBindScene) break;
        int result = m.Type == kBindScene
                         ? StandBindListRemoveBindMember(&r, kNoMac, 0, m.ScenesId, m.ClusterId)
                     : m.Type == kBindQuvixScene
                         ? StandBindListRemoveQuvixSceneSidBindMember(&r, m.QuvixSceneSid, m.ClusterId)
                         : StandBindListRemoveBindTolqSceneIdBindMember(&r, m.BindTolqSceneId, m.ClusterId);
        if (!removed(result)) break;
        return ClearedNameTwice(*mSwitch) ? Step::Restart : Step::Stop;
    }
    case kBindQuvixFunction:
        if (!first) break;
        // For this panel model the function is also bound to the gateway itself, so that binding
        // is undone over the air before the local member goes.
        if (IsPanel4Inch(*mSwitch)) {
            Unbind(0, mSwitch->rec.MacAddr, mSwitch->rec.nwkAddr, mSwitch->rec.endpoint, m.ClusterId, ZbGwMacAddr,
                   kCoordBindEndpoint, nullptr);
        }
        if (removed(StandBindListRemoveQuvixFunctionSidBindMember(&r, m.BindQuvixFunctionSPKSid, m.ClusterId)))
            return Step::Restart;
        break;
    case kBindDevice: {
        // Returned without counting: a record holding nothing but a binding to the coordinator
        // ends with count 0 and is answered as a success.
        if (bind_IsCoordinatorMac(m.MacAddr)) return Step::Next;
        char text[17];
        devList_MacText(m.MacAddr, text);
        std::optional<BindDevice> target = bind_FindByMacText(text, false);
        // The target is no longer in the device list, so there is no other end to undo. The switch
        // is told twice and the member is dropped locally without waiting for an answer.
        if (!target) {
            CoordLog(kLeftoverText);
            debuglog_TmpZbGwDebugZbGwDebugLog(kLeftoverText, nullptr, 0);
            for (int i = 0; i < 2; ++i) {
                Unbind(0, mSwitch->rec.MacAddr, mSwitch->rec.nwkAddr, mSwitch->rec.endpoint, m.ClusterId, m.MacAddr,
                       m.Epoint, nullptr);
                if (!bind_Pace()) return Step::Stop;
            }
            if (removed(StandBindListRemoveBindMember(&r, m.MacAddr, m.Epoint, 0, m.ClusterId))) {
                char line[160];
                std::snprintf(line, sizeof line, "{\"Bind_ClearBindThread\":{\"%s\":\"%s\",\"Ep\":%d}}",
                              first ? "RemoveLeftover" : "RetryRemoveLeftover", text, m.Epoint);
                bus_Debug(line);
            }
            return Step::Restart;
        }
        // The target is known: the member gets a frame id and stays in the record. It is counted,
        // so the next pass sends again if it is still there.
        const uint8_t frameId = coord_TakeFrameId();
        SetFrameId(p, frameId);
        epInfo_t route = mSwitch->rec;
        Unbind(frameId, mSwitch->rec.MacAddr, mSwitch->rec.nwkAddr, mSwitch->rec.endpoint, m.ClusterId, m.MacAddr,
               m.Epoint, &route);
        if (!bind_Pace() || !ClearedNameTwice(*mSwitch)) return Step::Stop;
        // The way back is undone too. With one matching back binding this adds 1 to the count, and
        // the member itself another 1 below.
        if (!UnbindBack(*mSwitch, m.MacAddr, m.Epoint, m.ClusterId, 3, count)) return Step::Stop;
        break;
    }
    case kBindRelayedDevice:
        // Removed locally with no frame sent. It is still counted, so a record with one such
        // member gives 1 in this pass; the next pass finds it gone and can give 0.
        removed(StandBindListRemoveBindMember(&r, m.MacAddr, m.Epoint, 0, m.ClusterId));
        break;
    default:
        break;
    }
    ++*count;
    return Step::Next;
}

// One walk over the record's members; the count of what is left to answer, or -1 when stopping.
int ClearJob::Pass(bool first) {
    int count = 0;
    // A restart visits members again that were already handled: with a device followed by a scene,
    // the device's unbinds go out, the scene is removed, and the new walk sends the device's
    // unbinds once more under a new frame id.
    for (bool restart = true; restart;) {
        restart = false;
        // Reset on a restart, so the result comes from the last full walk and members seen twice
        // are not counted twice.
        count = 0;
        for (const StandBindMember &m : bind_Members(*mRecord)) {
            Step s = Member(m, first, &count);
            if (s == Step::Stop) return -1;
            if (s == Step::Restart) {
                restart = true;
                break;
            }
        }
    }
    return count;
}

void ClearJob::Reply(int result, const char *remark) {
    // Without a remark the Data object stays empty and the reply carries no Result.
    if (remark) {
        cJSON *data = cJSON_GetObjectItem(mReply.get(), "Data");
        cJSON_AddNumberToObject(data, "Result", result);
        cJSON_AddStringToObject(data, "ResultRemark", remark);
    }
    bind_Publish(0, mReply.get(), "Bind/ClearBindInfo_Respon", 1);
}

void ClearJob::Run() {
    CoordLog(std::string("[(Zbind)Bind_ClearBindThread]MacAddr=") + mP->MacAddr + ",Endpoint=" +
             std::to_string(mP->Endpoint));
    mSwitch = bind_FindByMacTextEp(mP->MacAddr, mP->Endpoint);
    if (!mSwitch) return;
    mReply.reset(bind_DeviceHead(mSwitch->deviceId(), mSwitch->rec.MacAddr, mSwitch->rec.endpoint, 5006));
    cJSON_AddObjectToObject(mReply.get(), "Data");
    int count;
    {
        // Held for the whole first pass, pauses included, and released before the wait below.
        std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
        mRecord = StandBindListGetRecordByMacCharEpoint2(mP->MacAddr, mP->Endpoint);
        if (!mRecord) {
            Reply(0, "Success");
            return;
        }
        count = Pass(true);
    }
    if (count < 0) return;
    bus_Debug("{\"Bind_ClearBindThread\":{\"Count\":" + std::to_string(count) + "}}");
    if (!bind_Wait(kResendGapMs)) return;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = platform_ScaledWait(std::chrono::milliseconds(kClearLimitMs));
    for (;;) {
        // The record itself has left the list, so nothing remains to retry; this is answered with
        // an empty Data object.
        if (!StandBindListGetRecordByMacCharEpoint2(mP->MacAddr, mP->Endpoint)) {
            Reply(0, nullptr);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
            count = Pass(false);
        }
        if (count < 0) return;
        if (count == 0) {
            Reply(0, "Success");
            return;
        }
        if (!bind_Wait(kResendGapMs)) return;
        if (std::chrono::steady_clock::now() - start > limit) break;
    }
    {
        // Time is up: the switch's record is dropped locally whatever is left in it, and the
        // switch is asked for its own bind list. The device is looked up again because the copy
        // from the start may be out of date by now.
        std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
        StandBindListRemoveBindRAMCharMAC(mP->MacAddr, mP->Endpoint);
        StandBindListRemoveBindDBROMCharMAC(mP->MacAddr, mP->Endpoint);
        if (std::optional<BindDevice> sw = bind_FindByMacText(mP->MacAddr)) {
            epInfo_t route = sw->rec;
            Bind_MsSendGetLocalBindList(0, 0, route.nwkAddr, 0, &route);
            GetDeivceLocalBindTableFlag.store(0);
        }
    }
    Reply(2, "Fail");
}

// ---- remove job (5003) ----------------------------------------------------------------------------------------

class RemoveJob {
public:
    explicit RemoveJob(std::unique_ptr<JobParams> p) : mP(std::move(p)) {}
    void Run();

private:
    // Both handlers fill answer for one entry. An entry lacking a needed field leaves it empty and
    // returns true, so Run skips it and carries on.
    bool Device(cJSON *entry, uint16_t cluster, cJSON *answer);
    bool Text(cJSON *entry, int type, uint16_t cluster, cJSON *answer);

    std::unique_ptr<JobParams> mP;
    std::optional<BindDevice> mSwitch;
    StandBindNode mRecord;
};

// False when the daemon stops.
bool RemoveJob::Device(cJSON *entry, uint16_t cluster, cJSON *answer) {
    std::optional<std::string> text = bus_Text(entry, "BindMacAddr");
    std::optional<int> endpoint = bus_Number(entry, "BindEpoint");
    if (!text || !endpoint) return true;
    // Sixteen hex digits make the eight bytes of a MAC; longer text is cut.
    const std::string mac = text->substr(0, 16);
    cJSON_AddNumberToObject(answer, "BindCluster", cluster);
    cJSON_AddStringToObject(answer, "BindMacAddr", mac.c_str());
    cJSON_AddNumberToObject(answer, "BindEpoint", *endpoint);
    const uint8_t ep = static_cast<uint8_t>(*endpoint);
    // A missing member is answered with BindType 0 and Result 1, and no frame is sent.
    StandBindMember p = StandBindListGetActionMember2(mRecord.get(), mac.c_str(), ep, cluster);
    if (!p) {
        cJSON_AddNumberToObject(answer, "BindType", 0);
        cJSON_AddNumberToObject(answer, "Result", 1);
        cJSON_AddStringToObject(answer, "ResultRemark", "BindTargetNotExist");
        return true;
    }
    StandBindMembersRecord_t m = Copy(p);
    std::optional<BindDevice> target = bind_FindByMacEp(m.MacAddr, m.Epoint);
    cJSON_AddNumberToObject(answer, "BindType", m.Type);
    cJSON_AddStringToObject(answer, "ESName", target ? target->name().c_str() : "");
    // Dropped locally without a frame, so the answer is final: Result 0.
    if (m.Type == kBindRelayedDevice) {
        if (StandBindListRemoveBindMember(mRecord.get(), m.MacAddr, m.Epoint, 0, cluster) == 1) DropCount(*mRecord, m);
        cJSON_AddNumberToObject(answer, "Result", 0);
        cJSON_AddStringToObject(answer, "ResultRemark", "Success");
        return true;
    }
    const uint8_t frameId = coord_TakeFrameId();
    SetFrameId(p, frameId);
    epInfo_t route = mSwitch->rec;
    for (int i = 0; i < 2; ++i) {
        Unbind(frameId, mSwitch->rec.MacAddr, mSwitch->rec.nwkAddr, mSwitch->rec.endpoint, cluster, m.MacAddr,
               m.Epoint, target ? &route : nullptr);
        if (!bind_Pace()) return false;
    }
    // Nobody at the other end can be cleaned up, so the member is dropped after the two unbinds
    // and reported with Result 5 rather than 2.
    if (!target) {
        if (StandBindListRemoveBindMember(mRecord.get(), m.MacAddr, m.Epoint, 0, cluster) == 1) DropCount(*mRecord, m);
        cJSON_AddNumberToObject(answer, "Result", 5);
        cJSON_AddStringToObject(answer, "remark", kForcedRemark);
        return true;
    }
    if (!ClearedNameTwice(*mSwitch) || !UnbindBack(*mSwitch, m.MacAddr, m.Epoint, cluster, 2, nullptr)) return false;
    // Result 2 tells the client the outcome is still open: the unbinds are out, but the member
    // remains in the record.
    cJSON_AddNumberToObject(answer, "Result", 2);
    cJSON_AddStringToObject(answer, "ResultRemark", "BindTargetwaitforRsp");
    return true;
}

// Scene, thing-model scene, function and Tolq entries; false when the daemon stops.
bool RemoveJob::Text(cJSON *entry, int type, uint16_t cluster, cJSON *answer) {
    StandBindRecord_t &r = *mRecord;
    // Stays 0 when a scene is not among the members, so that case and a failed removal share the
    // not-found answer below.
    int removed = 0;
    bool clearName = true;
    const char *missing = "NotExist";
    if (type == 1) {
        std::optional<int> id = bus_Number(entry, "BindScenesId");
        if (!id) return true;
        const uint16_t sceneId = static_cast<uint16_t>(*id);
        std::string name;
        if (SceneNode scene = sceneListGetRecordByGSId(sceneId)) {
            // The name is copied under the scene list's guard, and strnlen limits it to 63 bytes
            // even without a terminator.
            ListWalkHold hold(sceneList_Guard());
            name = std::string(scene->Name, strnlen(scene->Name, 63));
        }
        cJSON_AddNumberToObject(answer, "BindScenesId", sceneId);
        cJSON_AddStringToObject(answer, "ESName", name.c_str());
        cJSON_AddNumberToObject(answer, "BindType", kBindScene);
        if (StandBindListGetScenesMember(&r, sceneId, cluster))
            removed = StandBindListRemoveBindMember(&r, kNoMac, 0, sceneId, cluster);
        missing = "SceneNotExist";
    } else {
        // Run lets just 3, 4 and 5 reach this branch, so the last choice stands for type 5.
        const char *key = type == 3 ? "BindQuvixSceneSid" : type == 4 ? "BindQuvixFunctionSPKSid" : "BindTolqSceneId";
        std::optional<std::string> text = bus_Text(entry, key);
        if (!text) return true;
        cJSON_AddStringToObject(answer, key, text->c_str());
        cJSON_AddNumberToObject(answer, "BindType", type);
        if (type == 3) {
            removed = StandBindListRemoveQuvixSceneSidBindMember(&r, text->c_str(), cluster);
        } else if (type == 5) {
            removed = StandBindListRemoveBindTolqSceneIdBindMember(&r, text->c_str(), cluster);
        } else {
            if (IsPanel4Inch(*mSwitch)) {
                Unbind(0, mSwitch->rec.MacAddr, mSwitch->rec.nwkAddr, mSwitch->rec.endpoint, cluster, ZbGwMacAddr,
                       kCoordBindEndpoint, nullptr);
            }
            removed = StandBindListRemoveQuvixFunctionSidBindMember(&r, text->c_str(), cluster);
            // A function binding leaves the switch's name alone; scene removals send the cleared
            // name.
            clearName = false;
        }
    }
    if (removed != 1) {
        cJSON_AddNumberToObject(answer, "Result", 1);
        cJSON_AddStringToObject(answer, "ResultRemark", missing);
        return true;
    }
    {
        ListEditHold hold(standBindList_Guard());
        if (r.MemberNum > 0) --r.MemberNum;
    }
    cJSON_AddNumberToObject(answer, "Result", 0);
    cJSON_AddStringToObject(answer, "ResultRemark", "Success");
    // The answer is complete before the name is sent, since that send can end the job.
    return !clearName || ClearedNameTwice(*mSwitch);
}

void RemoveJob::Run() {
    CoordLog(std::string("[(Zbind)Bind_RemoveBindThread]MacAddr=") + mP->MacAddr + ",Endpoint=" +
             std::to_string(mP->Endpoint));
    mSwitch = bind_FindByMacTextEp(mP->MacAddr, mP->Endpoint);
    if (!mSwitch) return;
    JsonPtr reply(bind_DeviceHead(mSwitch->deviceId(), mSwitch->rec.MacAddr, mSwitch->rec.endpoint, 5003));
    cJSON *data = cJSON_AddObjectToObject(reply.get(), "Data");
    // Held until the job ends, pauses included, so a clear job can pass over the list before or
    // after this one but not during it.
    std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
    mRecord = StandBindListGetRecordByMacCharEpoint2(mP->MacAddr, mP->Endpoint);
    if (!mRecord) {
        cJSON_AddNumberToObject(data, "Status", 1);
        cJSON_AddStringToObject(data, "StatusRemark", "MACEPBindNotExist");
        bind_Publish(0, reply.get(), "Bind/RemoveBind_Respon", 1);
        return;
    }
    cJSON *entries = cJSON_GetObjectItem(mP->Data.get(), "RemoveBindList");
    // A request without a list ends here without a reply.
    if (!cJSON_IsArray(entries)) return;
    cJSON *list = cJSON_AddArrayToObject(data, "RemoveBindList");
    for (cJSON *e = entries->child; e != nullptr; e = e->next) {
        std::optional<int> cluster = bus_Number(e, "BindCluster");
        if (!cJSON_IsObject(e) || !cluster) continue;
        // An entry without BindType is treated as a device binding. Unknown types are skipped and
        // do not appear in the reply.
        const int type = bus_Number(e, "BindType").value_or(0);
        if (type != 0 && type != 1 && type != 3 && type != 4 && type != 5) continue;
        JsonPtr answer(cJSON_CreateObject());
        const bool going = type == 0 ? Device(e, static_cast<uint16_t>(*cluster), answer.get())
                                     : Text(e, type, static_cast<uint16_t>(*cluster), answer.get());
        // The daemon is stopping: the job ends without publishing the answers gathered so far.
        if (!going) return;
        // release hands the object to the reply's array, which then frees it; an empty answer is
        // freed here instead.
        if (cJSON_GetArraySize(answer.get()) > 0) cJSON_AddItemToArray(list, answer.release());
    }
    // One rewrite covers the removals of the whole list.
    bind_RewriteRecord(*mRecord);
    bind_Publish(0, reply.get(), "Bind/RemoveBind_Respon", 1);
}
}  // namespace

void Bind_ClearBind(int clientFd, char *Macaddr, unsigned char Endpoint) {
    bind_StartJob(g_BindClearBind, "Bind_ClearBind", "a job of this kind is running: request dropped", clientFd,
                  Macaddr, Endpoint, nullptr, [](std::unique_ptr<JobParams> p) { ClearJob(std::move(p)).Run(); });
}

void Bind_RemoveBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    bind_StartJob(g_BindRemoveBind, "Bind_RemoveBind", "a job of this kind is running: request dropped", clientFd,
                  Macaddr, Endpoint, Data, [](std::unique_ptr<JobParams> p) { RemoveJob(std::move(p)).Run(); });
}

void Bind_RemoveDeviceFromAllBind(const unsigned char *MacAddr) {
    if (MacAddr == nullptr) return;
    MYPRINTF("MacAddr=%s\n", bus_MacText(MacAddr).c_str());
    CoordLog("[(Zbind)Bind_RemoveDeviceFromAllBind]MacAddr=" + bus_MacText(MacAddr));
    // Drops the device's own records first, going on until a call no longer returns 1, so the
    // snapshot below holds records of other devices.
    while (StandBindListRemoveBindRAMUint8MACAllEP(MacAddr) == 1) {
    }
    std::vector<StandBindNode> records;
    {
        // The nodes are gathered under the guard and worked on after it is released, as the sends
        // and pauses below would block the list for too long.
        ListWalkHold hold(standBindList_Guard());
        for (StandBindNode s = standBindList_HeadRef(); s; s = s->next) records.push_back(s);
    }
    for (const StandBindNode &r : records) {
        bool changed = false;
        // Each call takes one member naming the device out of the record and returns it, so a
        // device bound on several endpoints or clusters is handled one binding at a time.
        while (StandBindMember m = StandBindListRemoveBindMemberByMac(r.get(), MacAddr)) {
            changed = true;
            StandBindMembersRecord_t c = Copy(m);
            if (c.Type != kBindDevice) continue;
            std::optional<BindDevice> sw = bind_FindByMacEp(r->MacAddr, r->Epoint);
            std::optional<BindDevice> target = bind_FindByMacText(bus_MacText(c.MacAddr).c_str());
            // An unbind needs both ends in the device list. If one is missing, the binding is
            // removed from the local record without a frame.
            if (!sw || !target) continue;
            epInfo_t route = sw->rec;
            Unbind(0, r->MacAddr, sw->rec.nwkAddr, r->Epoint, c.ClusterId, c.MacAddr, c.Epoint, &route);
            // At a stop the pauses end at once: the records are still rewritten.
            bind_Pace();
            ClearedNameTwice(*sw);
        }
        // Rewritten once after the last matching member; untouched records are not written.
        if (changed) bind_RewriteRecord(*r);
    }
}

void Bind_OnMembershipEvent(const devices_Event &event) {
    // Other event kinds are ignored. The work is done before this returns, pauses included.
    if (event.kind == devices_Event::Kind::Removed) Bind_RemoveDeviceFromAllBind(event.mac);
}
