/*
 * Moves what the gateway keeps about one device to another: scenes, logic, security zones,
 * bindings and back-links. Device_Replace rewrites the tables first, then moves the bindings,
 * sending unbinds for old ones where it can. Device_ReplaceHandle first checks that the two
 * devices match, clears the new device's bindings, copies the old ones as fresh binds, and then
 * rewrites the tables and names whatever the binding result was. Both add a new binding as a
 * pending member carrying a frame id before its frame is sent. List holds are kept short, and
 * copies are carried across the pauses between frames.
 */
#include "devices/device_replace.h"

#include <cjson/cJSON.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "devices/devices_ports.h"
#include "devices/registry_messages.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/list_guard.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/security_zone_table.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

namespace {
constexpr std::chrono::milliseconds kBindGap{40};
constexpr unsigned char kZdoBind = 2;
constexpr unsigned char kZdoUnbind = 3;
// Zone type 3 keeps its actions in this record instead of in a zone of its own number; see
// Device_ZoneActionDeviceReplace.
constexpr uint16_t kSharedActionsZone = 254;

bool SameMac(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 8) == 0; }

// The counter advanced first; the advanced value is the one used.
uint8_t FreshFrameId() {
    // The result stays within 1 to 255: 7 gives 8, 254 gives 255, and 255 wraps to 1, so 0 is
    // never used as a frame id.
    const uint8_t taken = coord_TakeFrameId();
    return taken == 255 ? 1 : static_cast<uint8_t>(taken + 1);
}

// Result 0 means the replacement is done or both addresses name the same device; 1 means one of
// the two devices was not found.
void Reply(int clientfd, int result) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":6204,\"Data\":{\"Result\":%d}}", result);
    bus_PublishText(clientfd, text, "DeviceReplace_Respon", 0);
}

// anyKind: every member but a nested scene (Type 1), else plain device members (Type 0) only.
void ReplaceInScenes(const uint8_t newMac[8], const uint8_t oldMac[8], bool anyKind = false) {
    ListEditHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next) {
        bool changed = false;
        for (ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
            // A member of Type 2 shows the difference: it is skipped by default and replaced when
            // anyKind is set.
            if ((anyKind ? m->Type == 1 : m->Type != 0) || !SameMac(m->MacAddr, oldMac)) continue;
            std::memcpy(m->MacAddr, newMac, 8);
            changed = true;
        }
        if (!changed) continue;
        // Written once for each changed scene, however many of its members matched, and while the
        // edit hold still keeps the member chain stable.
        sceneDbRewriteScene(s.get());
    }
}

void ReplaceInZones(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    for (uint16_t id = 1; id <= 5; ++id) {
        {
            // This lock covers only the member pass. The zone's actions are handled by the call
            // after the block, which takes the lock again, so a zone with matches in both parts is
            // written twice.
            std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
            // A missing zone is skipped: stopping here would leave logic and bindings unchanged and no reply.
            if (SecurityNode zone = SecurityListGetRecordById(id)) {
                bool changed = false;
                for (SecurityMembersRecord_t &m : zone->Headmembers) {
                    if (!SameMac(m.MacAddr, oldMac)) continue;
                    std::memcpy(m.MacAddr, newMac, 8);
                    changed = true;
                }
                if (changed) SecurityDbRewriteSecurity(zone.get());
            }
        }
        // For id 1 and 2 this changes the zone's own actions, for id 3 those of the shared zone
        // 254, and for 4 and 5 it returns at once.
        Device_ZoneActionDeviceReplace(id, id, newMac, oldMac);
    }
}

void ReplaceInLogic(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    ListEditHold hold(logicList_Guard());
    for (LogicNode l = logicList_Head(); l; l = l->next) {
        bool changed = false;
        for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            // The type is tested before the address, so a MAC field in another kind of condition
            // is left alone. The action loop below follows the same rule.
            if (c->Type != kCondAttribute || !SameMac(c->Macaddr, oldMac)) continue;
            std::memcpy(c->Macaddr, newMac, 8);
            changed = true;
        }
        for (ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get()) {
            if (a->type != kActDevice || !SameMac(a->MacAddr, oldMac)) continue;
            std::memcpy(a->MacAddr, newMac, 8);
            changed = true;
        }
        if (!changed) continue;
        LogicDbRewriteLogic(l.get());
    }
}

// Calls link(new node, old node), under one edit hold, for each endpoint node of the old device whose endpoint the
// new device has too.
template <typename Link>
void ForEachSameEndpoint(const uint8_t newMac[8], const uint8_t oldMac[8], Link link) {
    // The callback runs under this hold, so it must not pause or send. Old endpoints without a
    // counterpart are passed over: old endpoints 1, 2, 3 against new endpoints 1, 2 give two
    // calls.
    ZigbeeListEdit edit;
    for (ZigbeeNode o = edit.head(); o; o = o->next) {
        if (!o->ZigbeeDev || !SameMac(o->ZigbeeDev->MacAddr, oldMac)) continue;
        ZigbeeNode n = edit.head();
        while (n && !(n->ZigbeeDev && SameMac(n->ZigbeeDev->MacAddr, newMac) &&
                      n->ZigbeeDev->endpoint == o->ZigbeeDev->endpoint))
            n = n->next;
        if (!n) continue;
        link(*n, *o);
    }
}

// Each endpoint node of the new device takes the back-links of the old device's node of the same endpoint, kind by
// kind, where it has none of its own; the old nodes keep theirs while they are still listed.
void TakeBackLinks(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    ForEachSameEndpoint(newMac, oldMac, [](Zigbee_InfoList &n, const Zigbee_InfoList &o) {
        // A count of 0 means the node has no links of that kind, so count and array are taken over
        // together. A node that already has two scenes keeps exactly those two; MergeBackLinks is
        // the variant that adds to them.
        if (n.ScenesNum == 0) {
            n.ScenesNum = o.ScenesNum;
            std::memcpy(n.Scenes, o.Scenes, sizeof n.Scenes);
        }
        if (n.LogicActionsNum == 0) {
            n.LogicActionsNum = o.LogicActionsNum;
            std::memcpy(n.LogicActions, o.LogicActions, sizeof n.LogicActions);
        }
        if (n.SecurityZoneId == 0) n.SecurityZoneId = o.SecurityZoneId;
    });
}

// A device endpoint as the binding move needs it: copies, so nothing is read from a node that a leave may free.
struct BindEnd {
    epInfo_t rec;
    bool online = false;
};

bool EndOf(const Zigbee_InfoList *node, BindEnd *out) {
    ZigbeeListWalk walk;
    // Tested under the walk hold. On false the output is left as it was, so callers may use it
    // only after a true result.
    if (node == nullptr || !node->ZigbeeDev) return false;
    out->rec = *node->ZigbeeDev;
    out->online = node->Isonline != 0;
    return true;
}

// Looks up by MAC alone, so the record may describe another endpoint of the device than the one
// being bound. That is why the frame calls pass the source endpoint separately.
bool EndOfMac(const uint8_t mac[8], BindEnd *out) {
    ZigbeeNode n = GetZigbeeDevByMac(mac);
    return n && EndOf(n.get(), out);
}

bool IsDeviceMember(const StandBindMembersRecord_t &m) {
    return m.Type == kBindDevice || m.Type == kBindRelayedDevice;
}

// Copies of the members that pred picks, with the member nodes they came from.
struct MemberPick {
    StandBindMember node;
    StandBindMembersRecord_t copy;
};
// The predicate runs inside the bind list's hold and should only compare fields. The picks are
// complete before a caller adds its first twin, so additions never feed back into the caller's
// loop.
std::vector<MemberPick> PickMembers(const StandBindNode &source,
                                     const std::function<bool(const StandBindMembersRecord_t &)> &pred) {
    std::vector<MemberPick> out;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindMember m = source->Headmembers; m; m = m->next) {
        if (!pred(*m)) continue;
        out.push_back({m, *m});
        // The copy is detached from the chain, so it neither refers to later members nor carries
        // them into another record.
        out.back().copy.next = nullptr;
    }
    return out;
}

// The pending member that takes the place of one being moved.
StandBindMembersRecord_t PendingCopy(const StandBindMembersRecord_t &from) {
    StandBindMembersRecord_t m = from;
    m.IsTemp = 1;
    // The caller puts this same id into the bind frame, which ties the pending member to that
    // request.
    m.FrameId = FreshFrameId();
    return m;
}

// The id is stored in the member before the caller sends the unbind, so it is already in place
// when the answer arrives.
uint8_t NewUnbindFrameId(const StandBindMember &member) {
    const uint8_t id = FreshFrameId();
    ListEditHold hold(standBindList_Guard());
    member->FrameId = id;
    return id;
}

bool SendBindFrame(unsigned char frameId, const BindEnd &src, uint8_t srcEp, uint16_t cluster, const uint8_t *dstMac,
           const uint8_t *dstNwk, uint8_t dstEp, unsigned char command,
           std::chrono::milliseconds gap = kBindGap) {
    // A local copy, because the call takes a changeable record while src is const.
    epInfo_t route = src.rec;
    DEVICES_UP(Bind_ZDOBindUnBindRequestSPSend, frameId, src.rec.MacAddr, src.rec.nwkAddr, srcEp, cluster, dstMac,
               dstNwk, dstEp, command, &route);
    // False means the daemon is stopping during the gap. It says nothing about whether the device
    // accepted the request, and callers give up the whole move on it.
    return runtime_Pause(gap);
}

// A record of another source: its members that target the old device get a pending twin targeting the new one.
bool MoveTargets(const StandBindNode &source, const BindEnd &newDev, const BindEnd &oldDev) {
    uint8_t srcMac[8];
    uint8_t srcEp;
    {
        ListWalkHold hold(standBindList_Guard());
        std::memcpy(srcMac, source->MacAddr, 8);
        srcEp = source->Epoint;
    }
    auto picks = PickMembers(source, [&oldDev](const StandBindMembersRecord_t &m) {
        return IsDeviceMember(m) && SameMac(m.MacAddr, oldDev.rec.MacAddr);
    });
    for (MemberPick &p : picks) {
        StandBindMembersRecord_t twin = PendingCopy(p.copy);
        std::memcpy(twin.MacAddr, newDev.rec.MacAddr, 8);
        StandBindListAddBindMember(source.get(), &twin);
        BindEnd src;
        // Looked up again for each member, as the source may leave or change its network address
        // during the pauses.
        if (!EndOfMac(srcMac, &src)) continue;
        if (!SendBindFrame(twin.FrameId, src, srcEp, twin.ClusterId, newDev.rec.MacAddr, newDev.rec.nwkAddr, twin.Epoint,
                   kZdoBind))
            return false;
        // The bind goes out before the unbind, each followed by the default 40 ms gap. Three
        // members therefore take six frames and at least 240 ms.
        if (!SendBindFrame(NewUnbindFrameId(p.node), src, srcEp, p.copy.ClusterId, oldDev.rec.MacAddr, oldDev.rec.nwkAddr,
                   p.copy.Epoint, kZdoUnbind))
            return false;
    }
    return true;
}

// A record of the old device: its targets (but the old device itself and the coordinator) move to the new device's
// record of the same endpoint.
bool MoveOwn(const StandBindNode &source, const BindEnd &newDev, const BindEnd &oldDev) {
    uint8_t srcEp;
    {
        ListWalkHold hold(standBindList_Guard());
        srcEp = source->Epoint;
    }
    StandBindNode target = StandBindListGetRecordByMacEpoint2(newDev.rec.MacAddr, srcEp);
    if (!target) {
        // The record must exist before members can be added to it. It is created even when no
        // member of the old record turns out to move.
        target = std::make_shared<StandBindRecord_t>();
        std::memcpy(target->MacAddr, newDev.rec.MacAddr, 8);
        target->Epoint = srcEp;
        target->datVersion = StandBind_datVersion;
        StandBindListAddBind(target);
    }
    auto picks = PickMembers(source, [&oldDev](const StandBindMembersRecord_t &m) {
        // Members that are not devices always move. Device members move unless they point at the
        // old device itself or at the gateway.
        return !IsDeviceMember(m) || !(SameMac(m.MacAddr, oldDev.rec.MacAddr) || SameMac(m.MacAddr, ZbGwMacAddr));
    });
    bool removed = false;
    for (MemberPick &p : picks) {
        const StandBindMembersRecord_t twin = PendingCopy(p.copy);
        StandBindListAddBindMember(target.get(), &twin);
        BindEnd dst;
        // Only a target found in the device list gets a bind frame; otherwise the twin is just
        // recorded. The target's network address comes from this lookup, not from the member.
        if (EndOfMac(twin.MacAddr, &dst) &&
            !SendBindFrame(twin.FrameId, newDev, srcEp, twin.ClusterId, twin.MacAddr, dst.rec.nwkAddr, twin.Epoint, kZdoBind))
            return false;
        if (oldDev.online) {
            if (!SendBindFrame(NewUnbindFrameId(p.node), oldDev, srcEp, p.copy.ClusterId, p.copy.MacAddr, dst.rec.nwkAddr,
                       p.copy.Epoint, kZdoUnbind))
                return false;
            // With the old device online its member stays in the record for now, since the unbind
            // just sent still has to be confirmed.
            continue;
        }
        // No unbind can reach an offline device: the member it would have confirmed goes at once.
        if (StandBindListRemoveBindMember(source.get(), p.copy.MacAddr, p.copy.Epoint, p.copy.ScenesId,
                                          p.copy.ClusterId) != 1)
            continue;
        ListEditHold hold(standBindList_Guard());
        // Pending and confirmed members are counted apart, so the copy's IsTemp picks the counter.
        // The test for zero keeps the unsigned count from wrapping to 255.
        uint8_t &count = p.copy.IsTemp ? source->MemberTempNum : source->MemberNum;
        if (count > 0) --count;
        removed = true;
    }
    // Several removals share this one write after the loop.
    if (removed) {
        ListWalkHold hold(standBindList_Guard());
        StandBindDbRewriteBind(source.get());
    }
    return true;
}

bool MoveBindings(const Zigbee_InfoList *NewZdev, const Zigbee_InfoList *OldZdev) {
    BindEnd newDev, oldDev;
    // Nothing to move counts as success. False is kept for a stopping daemon, and Device_Replace
    // then ends without a reply.
    if (!EndOf(NewZdev, &newDev) || !EndOf(OldZdev, &oldDev)) return true;
    if (SameMac(newDev.rec.MacAddr, oldDev.rec.MacAddr)) return true;
    // Records added meanwhile (the new device's) are not visited.
    std::vector<StandBindNode> sources;
    {
        ListWalkHold hold(standBindList_Guard());
        for (StandBindNode s = standBindList_Head(); s; s = s->next) sources.push_back(s);
    }
    for (const StandBindNode &s : sources) {
        bool ownRecord;
        {
            ListWalkHold hold(standBindList_Guard());
            ownRecord = SameMac(s->MacAddr, oldDev.rec.MacAddr);
        }
        if (!(ownRecord ? MoveOwn(s, newDev, oldDev) : MoveTargets(s, newDev, oldDev))) return false;
    }
    return true;
}

// Command 170.
constexpr std::chrono::milliseconds kReplaceGap{200};
// With 200 ms after each unbind, this cap limits the clearing step to about 80 seconds of pauses.
constexpr int kMaxUnbinds = 400;
constexpr int kMaxBindRepeats = 5;
// kOfflineLeft means at least one binding was passed over because a device it needs was offline.
// kBindFailed covers both a bind repeated too often and a stopping daemon.
constexpr int kReplaced = 0, kNoMatch = 1, kOfflineLeft = 2, kBindFailed = 3, kUnknownDevice = 4;

// The bind sent last and how often it has been repeated since. There is one slot for the whole
// process, guarded by sLastBindLock.
struct LastBind {
    uint8_t src[8];
    uint8_t srcEp;
    uint8_t dst[8];
    uint8_t dstEp;
    uint16_t cluster;
    int count;
};
std::mutex sLastBindLock;
LastBind sLastBind{};

bool IsGateway(const uint8_t mac[8]) { return SameMac(mac, ZbGwMacAddr); }
bool InDeviceList(const uint8_t mac[8], uint8_t ep) { return GetZigbeeDevByMacEpoint(mac, ep) != nullptr; }

void ReplyHandle(int clientfd, int result, const char *newText, const char *oldText) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 171);
    // Owned by root, so it is released together with it and must not be freed here.
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddStringToObject(data, "NewMac", newText);
    cJSON_AddStringToObject(data, "OldMac", oldText);
    const std::string text = bus_PrintJson(root.get(), false);
    if (!text.empty()) bus_PublishText(clientfd, text, "DeviceReplace_Respon", 0);
}

// A snapshot of the record handles, so the callers can pause between records without holding the
// list. Records added afterwards are not visited.
std::vector<StandBindNode> BindSources() {
    std::vector<StandBindNode> out;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindNode s = standBindList_Head(); s; s = s->next) out.push_back(s);
    return out;
}

void SourceOf(const StandBindNode &r, uint8_t mac[8], uint8_t *ep) {
    ListWalkHold hold(standBindList_Guard());
    std::memcpy(mac, r->MacAddr, 8);
    *ep = r->Epoint;
}

std::vector<StandBindMembersRecord_t> MembersOf(const StandBindNode &r) {
    std::vector<StandBindMembersRecord_t> out;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindMember m = r->Headmembers; m; m = m->next) {
        out.push_back(*m);
        out.back().next = nullptr;
    }
    return out;
}

// Every bind source still in the device list is asked for its own binding table first.
bool RefreshBindTables() {
    // The walk is by record, not by device: a device with two source endpoints is asked twice, and
    // ten listed records cost about two seconds.
    for (const StandBindNode &r : BindSources()) {
        uint8_t mac[8], ep;
        SourceOf(r, mac, &ep);
        BindEnd src;
        if (!EndOfMac(mac, &src)) continue;
        // Untracked, as the interview asks: the answers refresh the records without a client reply.
        DEVICES_UP(Bind_MsSendGetLocalBindList, 0, 0, src.rec.nwkAddr, 0, &src.rec);
        DEVICES_UP(Bind_ClearDeviceLocalBindTableFlag);
        if (!runtime_Pause(kReplaceGap)) return false;
    }
    return true;
}

// The new device's own device bindings, and other devices' bindings to it, are unbound (the member each unbind
// confirms goes with its answer). False only when the daemon stops.
bool ClearNewDeviceBindings(const BindEnd &newDev) {
    int unbinds = 0;
    for (const StandBindNode &r : BindSources()) {
        uint8_t srcMac[8], srcEp;
        SourceOf(r, srcMac, &srcEp);
        if (IsGateway(srcMac) || !InDeviceList(srcMac, srcEp)) continue;
        const bool own = SameMac(srcMac, newDev.rec.MacAddr);
        BindEnd src;
        // The new device's online state was checked before this step, so only other sources are
        // tested here. An unbind is carried out by its source, and an offline one could not act on
        // it.
        if (!EndOfMac(srcMac, &src) || (!own && !src.online)) continue;
        // Each round searches from the start again, because answers arriving during the pause can
        // remove members. Three members that are confirmed in time take three unbinds, and the
        // fourth search finds nothing. A member that remains is picked again, until the overall
        // cap ends the step.
        for (;;) {
            StandBindMember pick;
            BindEnd dst;
            {
                ListWalkHold hold(standBindList_Guard());
                for (StandBindMember m = r->Headmembers; m; m = m->next) {
                    // Pending members and bindings to the gateway are left in place; only
                    // confirmed device bindings are cleared.
                    if (m->Type != kBindDevice || m->IsTemp != 0 || IsGateway(m->MacAddr)) continue;
                    if (!own && !SameMac(m->MacAddr, newDev.rec.MacAddr)) continue;
                    // The device list is consulted while the bind list is held, so the bind list's
                    // guard comes first and the device list's second.
                    ZigbeeNode t = GetZigbeeDevByMacEpoint(m->MacAddr, m->Epoint);
                    if (!t || !EndOf(t.get(), &dst) || !dst.online) continue;
                    pick = m;
                    break;
                }
            }
            if (!pick) break;
            const uint8_t frameId = NewUnbindFrameId(pick);
            if (!SendBindFrame(frameId, src, srcEp, pick->ClusterId, dst.rec.MacAddr, dst.rec.nwkAddr, pick->Epoint,
                               kZdoUnbind, kReplaceGap))
                return false;
            // Reaching the cap is no failure: the replacement goes on with whatever bindings are
            // left.
            if (++unbinds >= kMaxUnbinds) return true;
        }
    }
    return true;
}

// The new endpoint nodes take the old ones' scene, logic and zone back-links (added to their own).
void MergeBackLinks(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    // Appends the ids not yet present, up to 32 entries. With own ids {4, 7} and old ids {7, 9}, 7
    // is found and 9 is appended, giving {4, 7, 9} and a count of 3. The count is a reference, so
    // the node itself is updated.
    const auto merge = [](uint8_t &num, uint16_t *ids, uint8_t fromNum, const uint16_t *from) {
        for (uint8_t i = 0; i < fromNum && i < 32; ++i) {
            if (std::find(ids, ids + num, from[i]) != ids + num || num >= 32) continue;
            ids[num++] = from[i];
        }
    };
    ForEachSameEndpoint(newMac, oldMac, [&merge](Zigbee_InfoList &n, const Zigbee_InfoList &o) {
        merge(n.ScenesNum, n.Scenes, o.ScenesNum, o.Scenes);
        merge(n.LogicActionsNum, n.LogicActions, o.LogicActionsNum, o.LogicActions);
        if (n.SecurityZoneId == 0) n.SecurityZoneId = o.SecurityZoneId;
    });
}

// -1: stop the move (a bind kept failing, or the daemon stops); else 1 when a bind went out.
int BindCopy(const BindEnd &src, uint8_t srcEp, const StandBindMembersRecord_t &from, const BindEnd &dst) {
    StandBindNode record = StandBindListGetRecordByMacEpoint2(src.rec.MacAddr, srcEp);
    if (!record) {
        record = std::make_shared<StandBindRecord_t>();
        std::memcpy(record->MacAddr, src.rec.MacAddr, 8);
        record->Epoint = srcEp;
        record->datVersion = StandBind_datVersion;
        StandBindListAddBind(record);
    }
    // Built from a fresh member and only the fields needed, unlike PendingCopy, so no other state
    // of the old member comes along. The endpoint number stays that of the old member, which
    // relies on the target having the same endpoint.
    StandBindMembersRecord_t m;
    m.Type = from.Type;
    m.ClusterId = from.ClusterId;
    m.ScenesId = from.ScenesId;
    std::memcpy(m.MacAddr, dst.rec.MacAddr, 8);
    m.Epoint = from.Epoint;
    m.IsTemp = 1;
    m.FrameId = FreshFrameId();
    StandBindListAddBindMember(record.get(), &m);
    if (!SendBindFrame(m.FrameId, src, srcEp, m.ClusterId, dst.rec.MacAddr, dst.rec.nwkAddr, m.Epoint, kZdoBind,
                       kReplaceGap))
        return -1;
    // Counted after sending. The first send counts 0 and the sixth in a row 5, both within the
    // limit; the seventh counts 6 and stops the move. A bind between other endpoints or on another
    // cluster starts again at 0.
    return DeviceBindUnbindSendCount(src.rec.MacAddr, srcEp, dst.rec.MacAddr, m.Epoint, m.ClusterId) > kMaxBindRepeats
               ? -1
               : 1;
}

// A member of the old device bound to the gateway: the new device's record of the same source endpoint, when it has
// a gateway member of that cluster, takes the member's scene.
void CopyGatewayScene(const uint8_t newMac[8], uint8_t srcEp, const StandBindMembersRecord_t &from) {
    StandBindNode record = StandBindListGetRecordByMacEpoint2(newMac, srcEp);
    if (!record) return;
    ListEditHold hold(standBindList_Guard());
    // Only the first gateway member of the cluster is changed. No frame is needed, as the binding
    // itself stays the same.
    for (StandBindMember m = record->Headmembers; m; m = m->next) {
        if (!IsGateway(m->MacAddr) || m->ClusterId != from.ClusterId) continue;
        m->ScenesId = from.ScenesId;
        break;
    }
}

// The old device's record of one endpoint: its device targets get twins from the new device.
int CopyOwnBindings(const StandBindNode &r, uint8_t srcEp, const BindEnd &newDev, const BindEnd &oldDev,
                    bool *offline) {
    // Each round reads the members afresh, sends at most one bind and starts over, so answers
    // received during the pause are taken into account. A twin that the lookup finds is skipped;
    // one it does not find is sent again until BindCopy gives up. A round that sends nothing ends
    // the loop with 0.
    for (;;) {
        int sent = 0;
        for (const StandBindMembersRecord_t &m : MembersOf(r)) {
            if (IsGateway(m.MacAddr)) {
                CopyGatewayScene(newDev.rec.MacAddr, srcEp, m);
                continue;
            }
            if (!IsDeviceMember(m) || !InDeviceList(m.MacAddr, m.Epoint)) continue;
            // A binding of the old device to itself becomes one of the new device to itself: the
            // target MAC is swapped, while endpoint and cluster stay.
            const bool self = SameMac(m.MacAddr, oldDev.rec.MacAddr);
            const uint8_t *target = self ? newDev.rec.MacAddr : m.MacAddr;
            StandBindNode own = StandBindListGetRecordByMacEpoint2(newDev.rec.MacAddr, srcEp);
            if (own && StandBindListGetActionMember3(own.get(), target, m.Epoint, m.ClusterId)) continue;
            BindEnd dst = newDev;
            if (!self && !EndOfMac(m.MacAddr, &dst)) continue;
            // An offline target is noted for the final result and passed over, so the remaining
            // members still get their turn.
            if (!dst.online) {
                *offline = true;
                continue;
            }
            sent = BindCopy(newDev, srcEp, m, dst);
            break;
        }
        if (sent <= 0) return sent;
    }
}

// Another device's record: its members that target the old device get twins targeting the new one.
int CopyTargetBindings(const StandBindNode &r, const uint8_t srcMac[8], uint8_t srcEp, const BindEnd &newDev,
                       const BindEnd &oldDev, bool *offline) {
    // The same one-bind-per-round loop as in CopyOwnBindings, with the roles turned round: here
    // the source must be online, because it has to store the binding. The member for the old
    // device is kept, and no unbind is sent for it.
    for (;;) {
        int sent = 0;
        for (const StandBindMembersRecord_t &m : MembersOf(r)) {
            if (!IsDeviceMember(m) || !SameMac(m.MacAddr, oldDev.rec.MacAddr)) continue;
            if (StandBindListGetActionMember3(r.get(), newDev.rec.MacAddr, m.Epoint, m.ClusterId)) continue;
            BindEnd src;
            if (!EndOfMac(srcMac, &src)) continue;
            if (!src.online) {
                *offline = true;
                continue;
            }
            sent = BindCopy(src, srcEp, m, newDev);
            break;
        }
        if (sent <= 0) return sent;
    }
}

int ReplaceBinding(const BindEnd &newDev, const BindEnd &oldDev) {
    // Clearing has to come before copying, or the binds just made for the new device would be
    // unbound again. The refresh comes first so that the clearing works from the tables the
    // devices have reported.
    if (!RefreshBindTables() || !ClearNewDeviceBindings(newDev)) return kBindFailed;
    MergeBackLinks(newDev.rec.MacAddr, oldDev.rec.MacAddr);
    bool offline = false;
    // A new snapshot, so records added during the refresh are included.
    for (const StandBindNode &r : BindSources()) {
        uint8_t srcMac[8], srcEp;
        SourceOf(r, srcMac, &srcEp);
        int step = 0;
        if (SameMac(srcMac, oldDev.rec.MacAddr)) {
            step = CopyOwnBindings(r, srcEp, newDev, oldDev, &offline);
        } else if (!SameMac(srcMac, newDev.rec.MacAddr) && !IsGateway(srcMac) && InDeviceList(srcMac, srcEp)) {
            // The new device's own records and the gateway's are passed over, as are sources no
            // longer in the device list.
            step = CopyTargetBindings(r, srcMac, srcEp, newDev, oldDev, &offline);
        }
        if (step < 0) return kBindFailed;
    }
    return offline ? kOfflineLeft : kReplaced;
}

void ReplaceSecurity(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    // One lock spans all zones, and members and actions are changed in the same pass, so each
    // changed zone is written once.
    std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
    for (uint16_t id = 1; id <= 5; ++id) {
        SecurityNode zone = SecurityListGetRecordById(id);
        if (!zone) break;
        bool changed = false;
        for (SecurityMembersRecord_t &m : zone->Headmembers) {
            if (!SameMac(m.MacAddr, oldMac)) continue;
            std::memcpy(m.MacAddr, newMac, 8);
            changed = true;
        }
        for (SecurityZoneAction_t &a : zone->ZoneActionHead) {
            if (a.Type != 0 || !SameMac(a.MacAddr, oldMac)) continue;
            std::memcpy(a.MacAddr, newMac, 8);
            changed = true;
        }
        if (!changed) continue;
        SecurityDbRewriteSecurity(zone.get());
    }
}

void ReplaceRemark(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    std::vector<epInfo_t> renamed;
    {
        ZigbeeListEdit edit;
        for (ZigbeeNode o = edit.head(); o; o = o->next) {
            if (!o->ZigbeeDev || !SameMac(o->ZigbeeDev->MacAddr, oldMac)) continue;
            for (ZigbeeNode n = edit.head(); n; n = n->next) {
                if (!n->ZigbeeDev || !SameMac(n->ZigbeeDev->MacAddr, newMac) ||
                    n->ZigbeeDev->endpoint != o->ZigbeeDev->endpoint)
                    continue;
                // Whole-device name and endpoint name are both taken from the old node of the same
                // endpoint. The old node keeps its own.
                std::memcpy(n->ZigbeeDev->MacName, o->ZigbeeDev->MacName, sizeof n->ZigbeeDev->MacName);
                std::memcpy(n->ZigbeeDev->deviceName, o->ZigbeeDev->deviceName, sizeof n->ZigbeeDev->deviceName);
                renamed.push_back(*n->ZigbeeDev);
                break;
            }
        }
    }
    // Written from copies after the edit hold has ended, so file work does not block the device
    // list.
    for (const epInfo_t &record : renamed) {
        dbdevice_DBZBDeviceListRewrite(&record);
        if (g_IfMasterGw == 1) ElsedevListRewriteDevice(&record);
    }
}

// A device named by its MAC text: its first endpoint's facts, copied.
struct ReplaceSide {
    BindEnd end;
    uint16_t endpoints = 0;
    char model[64] = {};
};

bool SideOf(const char *macText, ReplaceSide *out) {
    if (macText == nullptr) return false;
    // No endpoints means the MAC is unknown. The count is also compared later, as a first sign
    // that the two devices are of the same kind.
    out->endpoints = GetEPDevNumByMac(macText);
    if (out->endpoints == 0) return false;
    ZigbeeNode node = Device_GetZigbeeDevByMacChar(macText);
    if (!node || !EndOf(node.get(), &out->end)) return false;
    std::memcpy(out->model, out->end.rec.ModelIdentifier, sizeof out->model);
    return true;
}

int Replace(const char *newText, const char *oldText) {
    ReplaceSide newDev, oldDev;
    // Only the new device has to be online, since it must take the binds. The old one may be
    // offline but must still be listed.
    if (!SideOf(newText, &newDev) || !newDev.end.online) return kUnknownDevice;
    if (!SideOf(oldText, &oldDev)) return kUnknownDevice;
    // Endpoint count, model text and image type must agree. Naming the same device twice gives
    // kNoMatch here, whereas Device_Replace answers that case with success.
    if (newDev.endpoints != oldDev.endpoints || std::strncmp(newDev.model, oldDev.model, sizeof newDev.model) != 0 ||
        SameMac(newDev.end.rec.MacAddr, oldDev.end.rec.MacAddr) ||
        newDev.end.rec.ImgTypeId != oldDev.end.rec.ImgTypeId)
        return kNoMatch;
    const uint8_t *newMac = newDev.end.rec.MacAddr;
    const uint8_t *oldMac = oldDev.end.rec.MacAddr;
    // The result is only kept for the reply. Scenes, logic, zones and names are moved even when
    // bindings failed or were left out.
    const int result = ReplaceBinding(newDev.end, oldDev.end);
    ReplaceInScenes(newMac, oldMac, true);
    ReplaceInLogic(newMac, oldMac);
    ReplaceSecurity(newMac, oldMac);
    ReplaceRemark(newMac, oldMac);
    return result;
}
}  // namespace

void Device_ZoneActionDeviceReplace(int Id, int type, const unsigned char *NewMac, const unsigned char *OldMac) {
    if (NewMac == nullptr || OldMac == nullptr || Id == 4 || Id == 5) return;
    // The type outweighs the number: Id 3 with type 3 works on zone 254, while Id 2 with type 2
    // works on zone 2.
    const uint16_t zoneId = type == 3 ? kSharedActionsZone : static_cast<uint16_t>(Id);
    // The mutex is recursive, so a caller that already holds it may call this.
    std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
    SecurityNode zone = SecurityListGetRecordById(zoneId);
    if (!zone) return;
    bool changed = false;
    for (SecurityZoneAction_t &a : zone->ZoneActionHead) {
        // Only actions of Type 0 are compared by MAC; other kinds keep their bytes even if they
        // happen to match.
        if (a.Type != 0 || !SameMac(a.MacAddr, OldMac)) continue;
        std::memcpy(a.MacAddr, NewMac, 8);
        changed = true;
    }
    if (!changed) return;
    SecurityDbRewriteSecurity(zone.get());
}

void Device_StandBindListDeviceReplace(const Zigbee_InfoList *NewZdev, const Zigbee_InfoList *OldZdev) {
    MoveBindings(NewZdev, OldZdev);
}

void Device_Replace(int Clientfd, cJSON *Data) {
    const cJSON *newText = cJSON_GetObjectItem(Data, "NewMacAddr");
    const cJSON *oldText = cJSON_GetObjectItem(Data, "OldMacAddr");
    // Without both address strings the request is dropped with no reply.
    if (!cJSON_IsString(newText) || newText->valuestring == nullptr || !cJSON_IsString(oldText) ||
        oldText->valuestring == nullptr)
        return;
    ZigbeeNode newDev = Device_GetZigbeeDevByMacChar(newText->valuestring);
    ZigbeeNode oldDev = Device_GetZigbeeDevByMacChar(oldText->valuestring);
    uint8_t newMac[8], oldMac[8];
    bool found = false;
    {
        // Both addresses are copied under one hold, and the two arrays have values only when found
        // is true.
        ZigbeeListWalk walk;
        if (newDev && oldDev && newDev->ZigbeeDev && oldDev->ZigbeeDev) {
            std::memcpy(newMac, newDev->ZigbeeDev->MacAddr, 8);
            std::memcpy(oldMac, oldDev->ZigbeeDev->MacAddr, 8);
            found = true;
        }
    }
    if (!found) {
        Reply(Clientfd, 1);
        return;
    }
    // A device put in its own place: nothing moves (the unbinds would drop its bindings).
    if (!SameMac(newMac, oldMac)) {
        ReplaceInScenes(newMac, oldMac);
        ReplaceInZones(newMac, oldMac);
        ReplaceInLogic(newMac, oldMac);
        // The tables above are already rewritten when this stops early; only the back-links and
        // the reply are then left out.
        if (!MoveBindings(newDev.get(), oldDev.get())) return;
        TakeBackLinks(newMac, oldMac);
    }
    Reply(Clientfd, 0);
}

void Device_ReplaceHandle(int Clientfd, cJSON *Data) {
    const cJSON *newItem = cJSON_GetObjectItem(Data, "NewMac");
    const cJSON *oldItem = cJSON_GetObjectItem(Data, "OldMac");
    // A missing or non-string address goes on as null, which SideOf rejects. This command then
    // answers with kUnknownDevice and an empty address, where Device_Replace stays silent.
    const char *newText = cJSON_IsString(newItem) ? newItem->valuestring : nullptr;
    const char *oldText = cJSON_IsString(oldItem) ? oldItem->valuestring : nullptr;
    const int result = Replace(newText, oldText);
    ReplyHandle(Clientfd, result, newText ? newText : "", oldText ? oldText : "");
}

// Returns how often this same bind has been repeated without another in between. The sequence A,
// A, A, B, A gives 0, 1, 2, 0, 0, because only the last bind is remembered. Source and destination
// are not interchangeable. A null address returns 0 and leaves the slot unchanged.
int DeviceBindUnbindSendCount(const uint8_t *SrcMacAddr, uint8_t SrcEpoint, const uint8_t *DstMacAddr,
                              uint8_t DstEpoint, uint16_t ClusterId) {
    if (SrcMacAddr == nullptr || DstMacAddr == nullptr) return 0;
    std::lock_guard<std::mutex> lock(sLastBindLock);
    LastBind &last = sLastBind;
    if (SameMac(last.src, SrcMacAddr) && last.srcEp == SrcEpoint && SameMac(last.dst, DstMacAddr) &&
        last.dstEp == DstEpoint && last.cluster == ClusterId)
        return ++last.count;
    std::memcpy(last.src, SrcMacAddr, 8);
    last.srcEp = SrcEpoint;
    std::memcpy(last.dst, DstMacAddr, 8);
    last.dstEp = DstEpoint;
    last.cluster = ClusterId;
    last.count = 0;
    return 0;
}
