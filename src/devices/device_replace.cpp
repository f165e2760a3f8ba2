#include "devices/device_replace.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bus/fanout.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "devices/devices_ports.h"
#include "devices/registry_messages.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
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
constexpr uint16_t kSharedActionsZone = 254;

bool SameMac(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 8) == 0; }

// The counter advanced first; the advanced value is the one used.
uint8_t FreshFrameId() {
    const uint8_t taken = coord_TakeFrameId();
    return taken == 255 ? 1 : static_cast<uint8_t>(taken + 1);
}

void Reply(int clientfd, int result) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":6204,\"Data\":{\"Result\":%d}}", result);
    bus_PublishText(clientfd, text, "DeviceReplace_Respon", 0);
}

void ReplaceInScenes(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    ListEditHold hold(sceneList_Guard());
    for (SceneNode s = sceneList_Head(); s; s = s->next) {
        bool changed = false;
        for (ScenesDeviceList *m = s->p_HeadMembers.get(); m != nullptr; m = m->next.get()) {
            if (m->Type != 0 || !SameMac(m->MacAddr, oldMac)) continue;
            std::memcpy(m->MacAddr, newMac, 8);
            changed = true;
        }
        if (!changed) continue;
        sceneDbRemoveSceneByGSId(s->ScenesId);
        sceneDbAddscene(s.get());
    }
}

void ReplaceInZones(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    for (uint16_t id = 1; id <= 5; ++id) {
        {
            std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
            // A missing zone is skipped: stopping here would leave logic and bindings unchanged and no reply.
            if (SecurityNode zone = SecurityListGetRecordById(id)) {
                bool changed = false;
                for (SecurityMembersRecord_t &m : zone->Headmembers) {
                    if (!SameMac(m.MacAddr, oldMac)) continue;
                    std::memcpy(m.MacAddr, newMac, 8);
                    changed = true;
                }
                if (changed) {
                    SecurityDbRemoveSecurityById(id);
                    SecurityDbAddSecurity(zone.get());
                }
            }
        }
        Device_ZoneActionDeviceReplace(id, id, newMac, oldMac);
    }
}

void ReplaceInLogic(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    ListEditHold hold(logicList_Guard());
    for (LogicNode l = logicList_Head(); l; l = l->next) {
        bool changed = false;
        for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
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
        LogicDbRemoveLogicById(l->LogicId);
        LogicDbAddLogic(l.get());
    }
}

// Each endpoint node of the new device takes the back-links of the old device's node of the same endpoint, kind by
// kind, where it has none of its own; the old nodes keep theirs while they are still listed.
void TakeBackLinks(const uint8_t newMac[8], const uint8_t oldMac[8]) {
    ZigbeeListEdit edit;
    for (ZigbeeNode o = edit.head(); o; o = o->next) {
        if (!o->ZigbeeDev || !SameMac(o->ZigbeeDev->MacAddr, oldMac)) continue;
        ZigbeeNode n = edit.head();
        while (n && !(n->ZigbeeDev && SameMac(n->ZigbeeDev->MacAddr, newMac) &&
                      n->ZigbeeDev->endpoint == o->ZigbeeDev->endpoint))
            n = n->next;
        if (!n) continue;
        if (n->ScenesNum == 0) {
            n->ScenesNum = o->ScenesNum;
            std::memcpy(n->Scenes, o->Scenes, sizeof n->Scenes);
        }
        if (n->LogicActionsNum == 0) {
            n->LogicActionsNum = o->LogicActionsNum;
            std::memcpy(n->LogicActions, o->LogicActions, sizeof n->LogicActions);
        }
        if (n->SecurityZoneId == 0) n->SecurityZoneId = o->SecurityZoneId;
    }
}

// A device endpoint as the binding move needs it: copies, so nothing is read from a node that a leave may free.
struct BindEnd {
    epInfo_t rec;
    bool online = false;
};

bool EndOf(const Zigbee_InfoList *node, BindEnd *out) {
    ZigbeeListWalk walk;
    if (node == nullptr || !node->ZigbeeDev) return false;
    out->rec = *node->ZigbeeDev;
    out->online = node->Isonline != 0;
    return true;
}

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
std::vector<MemberPick> PickMembers(const StandBindNode &source,
                                     const std::function<bool(const StandBindMembersRecord_t &)> &pred) {
    std::vector<MemberPick> out;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindMember m = source->Headmembers; m; m = m->next) {
        if (!pred(*m)) continue;
        out.push_back({m, *m});
        out.back().copy.next = nullptr;
    }
    return out;
}

// The pending member that takes the place of one being moved.
StandBindMembersRecord_t PendingCopy(const StandBindMembersRecord_t &from) {
    StandBindMembersRecord_t m = from;
    m.IsTemp = 1;
    m.FrameId = FreshFrameId();
    return m;
}

uint8_t NewUnbindFrameId(const StandBindMember &member) {
    const uint8_t id = FreshFrameId();
    ListEditHold hold(standBindList_Guard());
    member->FrameId = id;
    return id;
}

bool SendBindFrame(unsigned char frameId, const BindEnd &src, uint8_t srcEp, uint16_t cluster, const uint8_t *dstMac,
           const uint8_t *dstNwk, uint8_t dstEp, unsigned char command) {
    epInfo_t route = src.rec;
    DEVICES_UP(Bind_ZDOBindUnBindRequestSPSend, frameId, src.rec.MacAddr, src.rec.nwkAddr, srcEp, cluster, dstMac,
               dstNwk, dstEp, command, &route);
    return runtime_Pause(kBindGap);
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
        if (!EndOfMac(srcMac, &src)) continue;
        if (!SendBindFrame(twin.FrameId, src, srcEp, twin.ClusterId, newDev.rec.MacAddr, newDev.rec.nwkAddr, twin.Epoint,
                   kZdoBind))
            return false;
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
        target = std::make_shared<StandBindRecord_t>();
        std::memcpy(target->MacAddr, newDev.rec.MacAddr, 8);
        target->Epoint = srcEp;
        target->datVersion = StandBind_datVersion;
        StandBindListAddBind(target);
    }
    auto picks = PickMembers(source, [&oldDev](const StandBindMembersRecord_t &m) {
        return !IsDeviceMember(m) || !(SameMac(m.MacAddr, oldDev.rec.MacAddr) || SameMac(m.MacAddr, ZbGwMacAddr));
    });
    bool removed = false;
    for (MemberPick &p : picks) {
        const StandBindMembersRecord_t twin = PendingCopy(p.copy);
        StandBindListAddBindMember(target.get(), &twin);
        BindEnd dst;
        if (EndOfMac(twin.MacAddr, &dst) &&
            !SendBindFrame(twin.FrameId, newDev, srcEp, twin.ClusterId, twin.MacAddr, dst.rec.nwkAddr, twin.Epoint, kZdoBind))
            return false;
        if (oldDev.online) {
            if (!SendBindFrame(NewUnbindFrameId(p.node), oldDev, srcEp, p.copy.ClusterId, p.copy.MacAddr, dst.rec.nwkAddr,
                       p.copy.Epoint, kZdoUnbind))
                return false;
            continue;
        }
        // No unbind can reach an offline device: the member it would have confirmed goes at once.
        if (StandBindListRemoveBindMember(source.get(), p.copy.MacAddr, p.copy.Epoint, p.copy.ScenesId,
                                          p.copy.ClusterId) != 1)
            continue;
        ListEditHold hold(standBindList_Guard());
        uint8_t &count = p.copy.IsTemp ? source->MemberTempNum : source->MemberNum;
        if (count > 0) --count;
        removed = true;
    }
    if (removed) {
        StandBindListRemoveBindDBROMUint8MAC(oldDev.rec.MacAddr, srcEp);
        ListWalkHold hold(standBindList_Guard());
        StandBindDbAddBind(source.get());
    }
    return true;
}

bool MoveBindings(const Zigbee_InfoList *NewZdev, const Zigbee_InfoList *OldZdev) {
    BindEnd newDev, oldDev;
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
}  // namespace

void Device_ZoneActionDeviceReplace(int Id, int type, const unsigned char *NewMac, const unsigned char *OldMac) {
    if (NewMac == nullptr || OldMac == nullptr || Id == 4 || Id == 5) return;
    const uint16_t zoneId = type == 3 ? kSharedActionsZone : static_cast<uint16_t>(Id);
    std::lock_guard<std::recursive_mutex> lock(securityList_Lock());
    SecurityNode zone = SecurityListGetRecordById(zoneId);
    if (!zone) return;
    bool changed = false;
    for (SecurityZoneAction_t &a : zone->ZoneActionHead) {
        if (a.Type != 0 || !SameMac(a.MacAddr, OldMac)) continue;
        std::memcpy(a.MacAddr, NewMac, 8);
        changed = true;
    }
    if (!changed) return;
    SecurityDbRemoveSecurityById(zoneId);
    SecurityDbAddSecurity(zone.get());
}

void Device_StandBindListDeviceReplace(const Zigbee_InfoList *NewZdev, const Zigbee_InfoList *OldZdev) {
    MoveBindings(NewZdev, OldZdev);
}

void Device_Replace(int Clientfd, cJSON *Data) {
    const cJSON *newText = cJSON_GetObjectItem(Data, "NewMacAddr");
    const cJSON *oldText = cJSON_GetObjectItem(Data, "OldMacAddr");
    if (!cJSON_IsString(newText) || newText->valuestring == nullptr || !cJSON_IsString(oldText) ||
        oldText->valuestring == nullptr)
        return;
    ZigbeeNode newDev = Device_GetZigbeeDevByMacChar(newText->valuestring);
    ZigbeeNode oldDev = Device_GetZigbeeDevByMacChar(oldText->valuestring);
    uint8_t newMac[8], oldMac[8];
    bool found = false;
    {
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
        if (!MoveBindings(newDev.get(), oldDev.get())) return;
        TakeBackLinks(newMac, oldMac);
    }
    Reply(Clientfd, 0);
}
