// DESIGN: Bind_SetBind hands the request to one worker started through the runtime (so it is joined at stop);
// the busy flag is taken with one atomic exchange. The worker sends every frame itself, pacing 80 ms after each,
// and ends at once (without a reply) when the daemon stops during a pause.
#include "binding/bind_set.h"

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
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"
#include "thing/services/bind_senders.h"

// One flag serves every switch, so a running job for one source also keeps out a request for
// another.
std::atomic<uint8_t> g_BindSetBindThreadFlag{0};

namespace {
constexpr char kLogTag[] = "Zbind";
// Waited once after the first round of binds and again after each resend pass that sent something,
// so that answers can arrive before the members are looked at again.
constexpr int kResendGapMs = 1500;
// Counted from the end of the first gap and tested only after a later gap. If platform_ScaledWait
// leaves 11000 unchanged and the passes took no time, seven gaps give 10500 and the job goes on,
// while the eighth gives 12000 and ends it. Time spent pacing frames in a pass counts too.
constexpr int kJobLimitMs = 11000;

void CoordLog(const std::string &text) { debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0); }

template <size_t N>
void CopyText(char (&dst)[N], const std::string &src) {
    // Cuts text that is too long and always ends it with a zero: with N = 8, "scene-name" is
    // stored as "scene-n".
    std::snprintf(dst, N, "%s", src.c_str());
}

// One job's state: the source, its record, the reply being built and the job result.
class SetBindJob {
public:
    // Takes over the request, which then lives as long as the job; Run reads its address and JSON
    // throughout.
    explicit SetBindJob(std::unique_ptr<Bind_SetBind_st> p) : mP(std::move(p)) {}
    void Run();

private:
    bool Entry(cJSON *entry, cJSON *list);
    // DeviceEntry and FunctionEntry fill both the answer and *m, and return true only when *m is
    // to be added as a member. False covers a skipped entry, a refused one and a stop, so Entry
    // looks at mStopped to tell the last apart.
    bool DeviceEntry(cJSON *entry, uint16_t cluster, cJSON *answer, StandBindMembersRecord_t *m);
    bool FunctionEntry(cJSON *entry, uint16_t cluster, cJSON *answer, StandBindMembersRecord_t *m);
    bool BindDeviceMember(const StandBindMembersRecord_t &m, const BindDevice &target);
    bool BindBack(const BindDevice &target, uint16_t cluster, bool onlyPending, int *count);
    bool WriteTwice(const std::string &name);
    bool WriteNameAndType(const BindDevice &target, int times);
    int ResendPass();
    // Returns false so that a caller can record the stop and leave in one statement.
    bool Stop() {
        mStopped = true;
        return false;
    }
    void Reply(bool withResult, bool timedOut);

    std::unique_ptr<Bind_SetBind_st> mP;
    // Set by Run before anything else; the other methods dereference it without a check.
    std::optional<BindDevice> mSource;
    // Shared ownership keeps the record usable through the pauses even if it leaves the global
    // list meanwhile. A non-null mRecord therefore doesn't prove that it is still listed, which is
    // why Run looks it up again.
    StandBindNode mRecord;
    JsonPtr mReply;
    // Becomes 1 as soon as one entry names a device or scene that can't be found, and later
    // successes don't reset it.
    int mResult = 0;
    bool mStopped = false;  // the daemon stops: the job ends without a reply
};

// Used for scenes and functions, which have a name to show but no function type of a target
// device. False means the daemon stops.
bool SetBindJob::WriteTwice(const std::string &name) {
    for (int i = 0; i < 2; ++i) {
        bind_WriteName(*mSource, name);
        if (!bind_Pace()) return false;
    }
    return true;
}

// Sends all the names first, then all the types, with a pause after each frame. With times = 2
// that is four frames and about 320 ms at the 80 ms pace. False means the daemon stops.
bool SetBindJob::WriteNameAndType(const BindDevice &target, int times) {
    for (int i = 0; i < times; ++i) {
        bind_WriteName(*mSource, target.name());
        if (!bind_Pace()) return false;
    }
    for (int i = 0; i < times; ++i) {
        bind_WriteFunctionType(*mSource, target.rec.FunctionType);
        if (!bind_Pace()) return false;
    }
    return true;
}

bool SetBindJob::DeviceEntry(cJSON *entry, uint16_t cluster, cJSON *answer, StandBindMembersRecord_t *m) {
    std::optional<std::string> macText = bus_Text(entry, "BindMacAddr");
    std::optional<int> endpoint = bus_Number(entry, "BindEpoint");
    uint8_t mac[8];
    // Returns before anything is put in the answer, so Entry finds it empty and leaves it out of
    // the reply.
    if (!macText || !endpoint || !bind_ParseMacText(macText->c_str(), mac)) return false;
    cJSON_AddNumberToObject(answer, "BindCluster", cluster);
    cJSON_AddStringToObject(answer, "BindMacAddr", macText->c_str());
    cJSON_AddNumberToObject(answer, "BindEpoint", *endpoint);
    std::optional<BindDevice> target = bind_FindByMacEp(mac, static_cast<uint8_t>(*endpoint));
    if (!target) {
        cJSON_AddNumberToObject(answer, "BindType", 0);
        cJSON_AddNumberToObject(answer, "Result", 1);
        cJSON_AddStringToObject(answer, "ResultRemark", "BindTagetNotExist");
        mResult = 1;
        return false;
    }
    // Looks for a member with the same address, endpoint and cluster, so that repeating a request
    // doesn't add a second one for a bind already confirmed.
    StandBindMember known = StandBindListGetActionMember3(mRecord.get(), mac, target->rec.endpoint, cluster);
    uint8_t knownType = 0;
    bool confirmed = false;
    if (known) {
        // The member's fields are copied under the walk hold and used after it is released, so the
        // hold doesn't last through the paced writes below.
        ListWalkHold hold(standBindList_Guard());
        knownType = known->Type;
        confirmed = known->IsTemp == 0;
    }
    // A direct bind needs both devices under the same gateway id and both with DriveCode 0. If one
    // of them has DriveCode 1, for example, the kind is kBindRelayedDevice even when the gateway
    // ids match.
    const bool sameNet = std::strncmp(mSource->rec.GwId, target->rec.GwId, sizeof target->rec.GwId) == 0 &&
                         mSource->rec.DriveCode == 0 && target->rec.DriveCode == 0;
    const uint8_t kind = sameNet ? kBindDevice : kBindRelayedDevice;
    // A confirmed member reports the type it was stored with, which may differ from the kind just
    // worked out.
    cJSON_AddNumberToObject(answer, "BindType", confirmed ? knownType : kind);
    cJSON_AddStringToObject(answer, "ESName", target->name().c_str());
    cJSON_AddNumberToObject(answer, "Result", 0);
    cJSON_AddStringToObject(answer, "ResultRemark", "WaitBindRsp");
    // The reply still lists a confirmed bind, but no frame is sent and no member is added for it.
    if (confirmed) return false;
    if (!WriteNameAndType(*target, 1)) return Stop();
    m->Type = kind;
    std::memcpy(m->MacAddr, target->rec.MacAddr, 8);
    m->Epoint = target->rec.endpoint;
    return true;
}

bool SetBindJob::FunctionEntry(cJSON *entry, uint16_t cluster, cJSON *answer, StandBindMembersRecord_t *m) {
    std::optional<std::string> sid = bus_Text(entry, "BindQuvixFunctionSPKSid");
    if (!sid || sid->empty()) return false;
    // Stays all zero when the entry has no BindMacAddr, which is optional here; text that is
    // present but can't be parsed drops the entry.
    uint8_t mac[8] = {};
    std::optional<std::string> macText = bus_Text(entry, "BindMacAddr");
    if (macText && !bind_ParseMacText(macText->c_str(), mac)) return false;
    const uint8_t endpoint = static_cast<uint8_t>(bus_Number(entry, "BindEpoint").value_or(0));
    const std::string key = bus_Text(entry, "BindQuvixFunctionAttributeKey").value_or("");
    const std::string value = bus_Text(entry, "BindQuvixFunctionAttributeValue").value_or("");
    const std::string name = bus_Text(entry, "BindQuvixFunctionSPKSidName").value_or("");
    const char *remark = "Success;LoclGwNoMAC+EP";
    // The narrower lookup, with false, comes first and is the only one that leads to direct binds.
    // A device that just the default lookup finds changes the remark and nothing else.
    if (std::optional<BindDevice> device = bind_FindByMacEp(mac, endpoint, false)) {
        StandBindMember known = StandBindListGetActionMember3(mRecord.get(), mac, endpoint, cluster);
        bool confirmed = false;
        if (known) {
            ListWalkHold hold(standBindList_Guard());
            confirmed = known->IsTemp == 0;
        }
        if (confirmed) {
            remark = "Success;LoclGwHaveExitMAC+EP";
        } else {
            // Not tracked by a member: the switch then reaches the device itself.
            epInfo_t route = mSource->rec;
            // Both directions are bound, switch to device and then device to switch, each sent
            // twice with a new frame id per send. No member keeps these ids, so ResendPass doesn't
            // repeat these binds.
            for (int i = 0; i < 2; ++i) {
                Bind_ZDOBindUnBindRequestSPSend(coord_TakeFrameId(), mSource->rec.MacAddr, mSource->rec.nwkAddr,
                                                mSource->rec.endpoint, cluster, mac, nullptr, endpoint, kBindCmdBind,
                                                &route);
                if (!bind_Pace()) return Stop();
            }
            for (int i = 0; i < 2; ++i) {
                Bind_ZDOBindUnBindRequestSPSend(coord_TakeFrameId(), mac, device->rec.nwkAddr, endpoint, cluster,
                                                mSource->rec.MacAddr, nullptr, mSource->rec.endpoint, kBindCmdBind,
                                                &route);
                if (!bind_Pace()) return Stop();
            }
            Bind_SetBindThread_ReadBindDestClusterAttr(&*device, cluster);
            Bind_MsSendGetLocalBindList(0, 0, device->rec.nwkAddr, 0, nullptr);
            remark = "Success;LoclGwForwordInverseBinding";
        }
    } else if (bind_FindByMacEp(mac, endpoint)) {
        remark = "Success;OtherGwNoMAC+EP";
    }
    // Sent whichever branch was taken above: the switch is also bound to the coordinator's
    // address, using frame id 0 rather than one from coord_TakeFrameId.
    for (int i = 0; i < 2; ++i) {
        Bind_ZDOBindUnBindRequestSPSend(0, mSource->rec.MacAddr, mSource->rec.nwkAddr, mSource->rec.endpoint, cluster,
                                        ZbGwMacAddr, nullptr, kCoordBindEndpoint, kBindCmdBind, nullptr);
        if (!bind_Pace()) return Stop();
    }
    // An entry without a name writes an empty one.
    if (!WriteTwice(name)) return Stop();
    cJSON_AddNumberToObject(answer, "BindType", kBindQuvixFunction);
    cJSON_AddNumberToObject(answer, "BindCluster", cluster);
    cJSON_AddStringToObject(answer, "BindQuvixFunctionSPKSid", sid->c_str());
    cJSON_AddStringToObject(answer, "BindQuvixFunctionAttributeKey", key.c_str());
    cJSON_AddStringToObject(answer, "BindQuvixFunctionAttributeValue", value.c_str());
    cJSON_AddStringToObject(answer, "BindQuvixFunctionSPKSidName", name.c_str());
    cJSON_AddStringToObject(answer, "BindMacAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(answer, "BindEpoint", endpoint);
    cJSON_AddNumberToObject(answer, "Result", 0);
    cJSON_AddStringToObject(answer, "ResultRemark", remark);
    m->Type = kBindQuvixFunction;
    CopyText(m->BindQuvixFunctionSPKSid, *sid);
    CopyText(m->BindQuvixFunctionAttributeKey, key);
    CopyText(m->BindQuvixFunctionAttributeValue, value);
    CopyText(m->BindQuvixFunctionSPKSidName, name);
    std::memcpy(m->MacAddr, mac, 8);
    m->Epoint = endpoint;
    return true;
}

// The target's own record gets (or keeps) a member back to the source; its bind is sent. Bind lock held.
bool SetBindJob::BindBack(const BindDevice &target, uint16_t cluster, bool onlyPending, int *count) {
    // The caller already holds cond_mutex_MsGetLocalBindlistHandle. It is a plain std::mutex, so
    // taking it here again would deadlock.
    StandBindNode back = StandBindListGetRecordByMacEpoint2(target.rec.MacAddr, target.rec.endpoint);
    StandBindMember member =
        back ? StandBindListGetActionMember3(back.get(), mSource->rec.MacAddr, mSource->rec.endpoint, cluster) : nullptr;
    uint8_t frameId = 0;
    if (member) {
        ListEditHold hold(standBindList_Guard());
        // On a resend, a way back that is already confirmed needs no frame and isn't counted.
        if (onlyPending && !member->IsTemp) return true;
        // A confirmed member becomes pending again, so it moves between the counters: MemberNum 3
        // and MemberTempNum 0 become 2 and 1. A member that was pending is already counted there.
        // The test for zero keeps the 8-bit MemberNum from wrapping to 255.
        if (!member->IsTemp) {
            ++back->MemberTempNum;
            if (back->MemberNum > 0) --back->MemberNum;
        }
        frameId = coord_TakeFrameId();
        member->IsTemp = 1;
        member->FrameId = frameId;
    } else {
        // A resend pass doesn't create the way back; only the first bind from BindDeviceMember
        // does.
        if (onlyPending) return true;
        if (!back) {
            // One record per endpoint: a target that is a source already keeps its record.
            back = std::make_shared<StandBindRecord_t>();
            std::memcpy(back->MacAddr, target.rec.MacAddr, 8);
            back->Epoint = target.rec.endpoint;
            back->datVersion = StandBind_datVersion;
            StandBindListAddBind(back);
        }
        StandBindMembersRecord_t m;
        m.Type = kBindDevice;
        m.ClusterId = cluster;
        std::memcpy(m.MacAddr, mSource->rec.MacAddr, 8);
        m.Epoint = mSource->rec.endpoint;
        m.IsTemp = 1;
        // The same id goes into the member and into the frame sent below, so the two can be
        // matched.
        m.FrameId = frameId = coord_TakeFrameId();
        StandBindListAddBindMember(back.get(), &m);
    }
    epInfo_t route = mSource->rec;
    Bind_ZDOBindUnBindRequestSPSend(frameId, target.rec.MacAddr, target.rec.nwkAddr, target.rec.endpoint, cluster,
                                    mSource->rec.MacAddr, mSource->rec.nwkAddr, mSource->rec.endpoint, kBindCmdBind,
                                    &route);
    if (!bind_Pace()) return false;
    Bind_SetBindThread_ReadBindDestClusterAttr(&target, cluster);
    // Null when called for a first bind, where nobody needs the number; ResendPass passes its own
    // counter.
    if (count) ++*count;
    unsigned char nwk[2] = {target.rec.nwkAddr[0], target.rec.nwkAddr[1]};
    Bind_MsSendGetLocalBindList(0, 0, nwk, 0, nullptr);
    return true;
}

// Sends the forward bind with the frame id already stored in the member, then names and types
// twice, then the bind from the target back to the source. DeviceEntry has written name and type
// once before, so a new target's name goes out three times in the first round.
bool SetBindJob::BindDeviceMember(const StandBindMembersRecord_t &m, const BindDevice &target) {
    epInfo_t route = mSource->rec;
    Bind_ZDOBindUnBindRequestSPSend(m.FrameId, mSource->rec.MacAddr, mSource->rec.nwkAddr, mSource->rec.endpoint,
                                    m.ClusterId, target.rec.MacAddr, target.rec.nwkAddr, target.rec.endpoint,
                                    kBindCmdBind, &route);
    if (!WriteNameAndType(target, 2)) return false;
    return BindBack(target, m.ClusterId, false, nullptr);
}

// One "BindList" object; false when the job must end (the daemon stops).
bool SetBindJob::Entry(cJSON *entry, cJSON *list) {
    std::optional<int> cluster = bus_Number(entry, "BindCluster");
    if (!cluster) return true;
    // A missing BindType counts as 0, a device. Values without a case, such as 2, are passed over
    // with no answer in the reply.
    const int type = bus_Number(entry, "BindType").value_or(0);
    // Only the low 16 bits are kept: 65542 becomes 6.
    const uint16_t c = static_cast<uint16_t>(*cluster);
    JsonPtr answer(cJSON_CreateObject());
    StandBindMembersRecord_t m;
    m.ClusterId = c;
    bool add = false;
    switch (type) {
    case 0:
        add = DeviceEntry(entry, c, answer.get(), &m);
        break;
    case 1: {
        std::optional<int> id = bus_Number(entry, "BindScenesId");
        if (!id) return true;
        cJSON_AddNumberToObject(answer.get(), "BindType", kBindScene);
        cJSON_AddNumberToObject(answer.get(), "BindCluster", c);
        cJSON_AddNumberToObject(answer.get(), "BindScenesId", *id);
        SceneNode scene = sceneListGetRecordByGSId(static_cast<uint16_t>(*id));
        if (!scene) {
            cJSON_AddNumberToObject(answer.get(), "Result", 1);
            cJSON_AddStringToObject(answer.get(), "ResultRemark", "SceneNotExist");
            mResult = 1;
            break;
        }
        std::string name;
        {
            // The name is copied under the hold, so the scene list isn't held during the paced
            // writes.
            ListWalkHold hold(sceneList_Guard());
            name = scene->Name;
        }
        cJSON_AddNumberToObject(answer.get(), "Result", 0);
        cJSON_AddStringToObject(answer.get(), "ResultRemark", "Success");
        if (!WriteTwice(name)) return false;
        m.Type = kBindScene;
        m.ScenesId = static_cast<uint16_t>(*id);
        add = true;
        break;
    }
    case 3: {
        std::optional<std::string> sid = bus_Text(entry, "BindQuvixSceneSid");
        if (!sid || sid->empty()) return true;
        const std::string name = bus_Text(entry, "BindQuvixSceneSidName").value_or("");
        cJSON_AddNumberToObject(answer.get(), "BindType", kBindQuvixScene);
        cJSON_AddNumberToObject(answer.get(), "BindCluster", c);
        cJSON_AddStringToObject(answer.get(), "BindQuvixSceneSid", sid->c_str());
        cJSON_AddStringToObject(answer.get(), "BindQuvixSceneSidName", name.c_str());
        cJSON_AddNumberToObject(answer.get(), "Result", 0);
        cJSON_AddStringToObject(answer.get(), "ResultRemark", "Success");
        if (!WriteTwice(name)) return false;
        m.Type = kBindQuvixScene;
        CopyText(m.QuvixSceneSid, *sid);
        CopyText(m.QuvixSceneSidName, name);
        add = true;
        break;
    }
    case 4:
        add = FunctionEntry(entry, c, answer.get(), &m);
        break;
    case 5: {
        std::optional<std::string> id = bus_Text(entry, "BindTolqSceneId");
        if (!id || id->empty()) return true;
        const std::string name = bus_Text(entry, "BindTolqSceneName").value_or("");
        cJSON_AddNumberToObject(answer.get(), "BindType", kBindTolqScene);
        cJSON_AddNumberToObject(answer.get(), "BindCluster", c);
        cJSON_AddStringToObject(answer.get(), "BindTolqSceneId", id->c_str());
        cJSON_AddStringToObject(answer.get(), "BindTolqSceneName", name.c_str());
        cJSON_AddNumberToObject(answer.get(), "Result", 0);
        cJSON_AddStringToObject(answer.get(), "ResultRemark", "Success");
        if (!WriteTwice(name)) return false;
        m.Type = kBindTolqScene;
        CopyText(m.BindTolqSceneId, *id);
        CopyText(m.BindTolqSceneName, name);
        add = true;
        break;
    }
    default:
        return true;
    }
    // The device and function cases return false for ordinary reasons too; only this flag ends the
    // job.
    if (mStopped) return false;
    // An entry that named nothing usable leaves no answer.
    if (cJSON_GetArraySize(answer.get()) == 0) return true;
    // The list now owns the answer, hence release.
    cJSON_AddItemToArray(list, answer.release());
    if (!add) return true;
    char line[160];
    std::snprintf(line, sizeof line, "[(%s)Bind_SetBindThread]Type=%d,ClusterId=%d,Mac=%s,Ep=%d", kLogTag, m.Type,
                  m.ClusterId, bus_MacText(m.MacAddr).c_str(), m.Epoint);
    CoordLog(line);
    // Only this type is tracked as pending and resent. The other types are finished once their
    // member is recorded.
    if (m.Type == kBindDevice) {
        m.IsTemp = 1;
        m.FrameId = coord_TakeFrameId();
    }
    // The member is listed as pending, with its frame id, before BindDeviceMember sends the frame.
    StandBindListAddBindMember(mRecord.get(), &m);
    if (m.Type != kBindDevice) return true;
    std::optional<BindDevice> target = bind_FindByMacEp(m.MacAddr, m.Epoint);
    // A target that vanished since DeviceEntry found it doesn't end the job; ResendPass removes
    // its member later.
    return !target || BindDeviceMember(m, *target);
}

// Resends every unconfirmed bind of the record; the number sent, or -1 when the job must end without a reply.
int SetBindJob::ResendPass() {
    int count = 0;
    // Held for the whole pass, pauses included, and released during the gaps between passes.
    std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
    bool restart = true;
    while (restart) {
        restart = false;
        // Cleared at each restart, so the result covers the last full walk only. If A is sent and
        // B is then removed, A is sent again and counted once more from zero.
        count = 0;
        for (const StandBindMember &m : bind_Members(*mRecord)) {
            if (m->Type != kBindDevice || bind_IsCoordinatorMac(m->MacAddr)) continue;
            uint8_t mac[8], endpoint, pending;
            uint16_t cluster;
            {
                ListWalkHold hold(standBindList_Guard());
                std::memcpy(mac, m->MacAddr, 8);
                endpoint = m->Epoint;
                cluster = m->ClusterId;
                pending = m->IsTemp;
            }
            // Checked for confirmed members as well, so a bind whose target is gone is removed
            // whatever its state.
            std::optional<BindDevice> target = bind_FindByMacEp(mac, endpoint);
            if (!target) {
                char line[160];
                std::snprintf(line, sizeof line, "{\"Bind_SetBindThread\":{\"RemoveVanishedTarget\":\"%s\",\"Ep\":%d}}",
                              bus_MacText(mac).c_str(), endpoint);
                bus_Debug(line);
                if (StandBindListRemoveBindMember(mRecord.get(), mac, endpoint, 0, cluster) == 1) {
                    ListEditHold hold(standBindList_Guard());
                    // The state read before the removal tells which counter the member belonged
                    // to.
                    uint8_t &n = pending ? mRecord->MemberTempNum : mRecord->MemberNum;
                    if (n > 0) --n;
                }
                bind_RewriteRecord(*mRecord);
                // Nothing is left to wait for, so the job ends here without a reply.
                if (bind_Members(*mRecord).empty()) return -1;
                // The walk starts over with a new member list, since the one in use still contains
                // the removed member.
                restart = true;
                break;
            }
            if (pending) {
                const uint8_t frameId = coord_TakeFrameId();
                {
                    // The new id replaces the old one before the frame carrying it is sent.
                    ListEditHold hold(standBindList_Guard());
                    m->FrameId = frameId;
                }
                epInfo_t route = mSource->rec;
                Bind_ZDOBindUnBindRequestSPSend(frameId, mSource->rec.MacAddr, mSource->rec.nwkAddr,
                                                mSource->rec.endpoint, cluster, mac, target->rec.nwkAddr, endpoint,
                                                kBindCmdBind, &route);
                if (!bind_Pace() || !WriteNameAndType(*target, 2)) return -1;
                ++count;
            }
            // Runs for confirmed members too, since the way back may still be pending. The pass
            // can thus return more than zero although every forward bind is confirmed.
            if (!BindBack(*target, cluster, true, &count)) return -1;
        }
    }
    return count;
}

void SetBindJob::Reply(bool withResult, bool timedOut) {
    cJSON *data = cJSON_GetObjectItem(mReply.get(), "Data");
    // After a timeout Result is 0 whatever mResult holds, and ResultRemark is what marks the case.
    if (withResult) cJSON_AddNumberToObject(data, "Result", timedOut ? 0 : mResult);
    if (timedOut) cJSON_AddStringToObject(data, "ResultRemark", "timeout");
    std::string text = bus_PrintJson(mReply.get(), true);
    Myprintf("%s\n", text.c_str());
    bind_Publish(0, mReply.get(), "Bind/SetBind_Respon", 1);
}

void SetBindJob::Run() {
    CoordLog(std::string("[(Zbind)Bind_SetBindThread]MacAddr=") + mP->MacAddr + ",Endpoint=" +
             std::to_string(mP->Endpoint));
    mSource = bind_FindByMacTextEp(mP->MacAddr, mP->Endpoint);
    // An unknown source ends the job without a reply.
    if (!mSource) return;
    mRecord = StandBindListGetRecordByMacEpoint2(mSource->rec.MacAddr, mSource->rec.endpoint);
    if (!mRecord) {
        mRecord = std::make_shared<StandBindRecord_t>();
        std::memcpy(mRecord->MacAddr, mSource->rec.MacAddr, 8);
        mRecord->Epoint = mSource->rec.endpoint;
        StandBindListAddBind(mRecord);
    }
    std::optional<std::string> name = bus_Text(mP->Data.get(), "BindName");
    {
        ListEditHold hold(standBindList_Guard());
        if (name) CopyText(mRecord->BindName, *name);
        mRecord->datVersion = StandBind_datVersion;
    }
    mReply.reset(bind_DeviceHead(mSource->deviceId(), mSource->rec.MacAddr, mSource->rec.endpoint, 5001));
    // The reply repeats the address exactly as the request spelled it.
    cJSON_ReplaceItemInObject(mReply.get(), "DeviceAddr", cJSON_CreateString(mP->MacAddr));
    cJSON *data = cJSON_AddObjectToObject(mReply.get(), "Data");
    {
        ListWalkHold hold(standBindList_Guard());
        cJSON_AddStringToObject(data, "BindName", mRecord->BindName);
    }
    cJSON *list = cJSON_AddArrayToObject(data, "BindList");
    {
        // The scope ends before the first wait, because ResendPass locks the same mutex and would
        // otherwise block forever.
        std::lock_guard<std::mutex> lock(cond_mutex_MsGetLocalBindlistHandle);
        cJSON *entries = cJSON_GetObjectItem(mP->Data.get(), "BindList");
        if (cJSON_IsArray(entries)) {
            for (cJSON *e = entries->child; e != nullptr; e = e->next) {
                // A stop leaves at once, so the record isn't rewritten below and no reply is sent.
                if (cJSON_IsObject(e) && !Entry(e, list)) return;
            }
        }
        bind_RewriteRecord(*mRecord);
    }
    if (!bind_Wait(kResendGapMs)) return;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = platform_ScaledWait(std::chrono::milliseconds(kJobLimitMs));
    for (;;) {
        // The record may have been removed during a gap. The reply then goes out with the answers
        // collected so far but without a Result.
        if (!StandBindListGetRecordByMacEpoint2(mSource->rec.MacAddr, mSource->rec.endpoint)) {
            Reply(false, false);
            return;
        }
        const int sent = ResendPass();
        if (sent < 0) return;
        // Nothing was pending in either direction, so every tracked bind is settled.
        if (sent == 0) {
            Reply(true, false);
            return;
        }
        if (!bind_Wait(kResendGapMs)) return;
        if (std::chrono::steady_clock::now() - start >= limit) {
            Reply(true, true);
            return;
        }
    }
}
}  // namespace

void Bind_SetBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    // The job object is a temporary inside the worker's function, so the request is freed when Run
    // returns.
    bind_StartJob(g_BindSetBindThreadFlag, __func__, "a set-bind job is running: request dropped", clientFd, Macaddr,
                  Endpoint, Data, [](std::unique_ptr<Bind_SetBind_st> p) { SetBindJob(std::move(p)).Run(); });
}

// Asks for a property read for each function member in all records. A function bound to two
// switches is read twice, as duplicates aren't removed.
void Bind_ReadcontrolledSid() {
    std::vector<std::string> sids;
    {
        // The ids are collected first and read after the hold is released, so the bind list isn't
        // held while the driver calls run.
        ListWalkHold hold(standBindList_Guard());
        for (StandBindNode s = standBindList_HeadRef(); s; s = s->next)
            for (StandBindMember m = s->Headmembers; m; m = m->next)
                if (m->Type == kBindQuvixFunction) sids.emplace_back(m->BindQuvixFunctionSPKSid);
    }
    for (const std::string &sid : sids) ZBDriver_BindThingPropertyRead(sid.c_str());
}
