#include "store/standbind_lookup.h"

#include <cstring>

#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_chain.h"

namespace {
ListGuard &guard() { return standBindList_Guard(); }

bool macEquals(const uint8_t a[8], const uint8_t b[8]) { return b != nullptr && std::memcmp(a, b, 8) == 0; }

bool macTextEquals(const uint8_t mac[8], const char *macText) {
    if (macText == nullptr) return false;
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

bool isDevice(const StandBindMembersRecord_t &m) { return m.Type == kBindDevice || m.Type == kBindRelayedDevice; }

bool startsWith(const char *stored, const char *given) {
    return given != nullptr && std::strncmp(stored, given, std::strlen(given)) == 0;
}

template <typename Pred>
StandBindNode findSource(Pred pred) {
    ListWalkHold hold(guard());
    return chain_Find(standBindList_HeadRef(), pred);
}

// From the source after start, or from the head when start is none.
template <typename Pred>
StandBindNode findSourceAfter(const StandBindNode &start, Pred pred) {
    ListWalkHold hold(guard());
    StandBindNode from = start ? start->next : standBindList_HeadRef();
    return chain_Find(from, pred);
}

template <typename Pred>
StandBindMember findMember(const StandBindRecord_t *source, Pred pred) {
    if (source == nullptr) return nullptr;
    ListWalkHold hold(guard());
    return chain_Find(source->Headmembers, pred);
}

template <typename Pred>
bool hasMember(const StandBindRecord_t &s, Pred pred) {
    return chain_Find(s.Headmembers, pred) != nullptr;
}

template <typename Pred>
StandBindMember findMemberAnywhere(Pred pred) {
    ListWalkHold hold(guard());
    for (StandBindNode s = standBindList_HeadRef(); s; s = s->next)
        if (StandBindMember m = chain_Find(s->Headmembers, pred)) return m;
    return nullptr;
}
}  // namespace

StandBindNode StandBindListGetRecordByMacEpoint(const uint8_t mac[8]) {
    return findSource([mac](const StandBindRecord_t &s) { return macEquals(s.MacAddr, mac); });
}

StandBindNode StandBindListGetRecordByMacEpoint2(const uint8_t mac[8], uint8_t endpoint) {
    return findSource([mac, endpoint](const StandBindRecord_t &s) { return macEquals(s.MacAddr, mac) && s.Epoint == endpoint; });
}

StandBindNode StandBindListGetRecordByMacCharEpoint(const char *macText) {
    return findSource([macText](const StandBindRecord_t &s) { return macTextEquals(s.MacAddr, macText); });
}

StandBindNode StandBindListGetRecordByMacCharEpoint2(const char *macText, uint8_t endpoint) {
    return findSource([macText, endpoint](const StandBindRecord_t &s) {
        return s.Epoint == endpoint && macTextEquals(s.MacAddr, macText);
    });
}

StandBindNode StandBindListGetRecordByMacEpointCidBindMAC(const uint8_t mac[8], uint8_t endpoint, uint16_t cluster,
                                                          const uint8_t targetMac[8], uint8_t targetEndpoint) {
    return findSource([=](const StandBindRecord_t &s) {
        return macEquals(s.MacAddr, mac) && s.Epoint == endpoint && hasMember(s, [=](const StandBindMembersRecord_t &m) {
                   return macEquals(m.MacAddr, targetMac) && m.Epoint == targetEndpoint && m.ClusterId == cluster;
               });
    });
}

StandBindNode StandBindListGetRecordByMacBindFrameId(const uint8_t mac[8], uint8_t frameId) {
    return findSource([mac, frameId](const StandBindRecord_t &s) {
        return macEquals(s.MacAddr, mac) && hasMember(s, [frameId](const StandBindMembersRecord_t &m) {
                   return m.Type == kBindDevice && m.IsTemp && m.BindFrameId == frameId;
               });
    });
}

StandBindNode StandBindListGetRecordByMacRemoveFrameId(const uint8_t mac[8], uint8_t frameId) {
    return findSource([mac, frameId](const StandBindRecord_t &s) {
        return macEquals(s.MacAddr, mac) && hasMember(s, [frameId](const StandBindMembersRecord_t &m) {
                   return m.Type == kBindDevice && m.RemoveFrameId == frameId;
               });
    });
}

StandBindNode Bind_GetBindRecordByVEZAdidFunctionSid(const StandBindNode &start, const char *sid) {
    if (sid == nullptr) return nullptr;
    return findSourceAfter(start, [sid](const StandBindRecord_t &s) {
        return hasMember(s, [sid](const StandBindMembersRecord_t &m) {
            return m.Type == kBindQuvixFunction && std::strcmp(m.BindQuvixFunctionSPKSid, sid) == 0;
        });
    });
}

StandBindNode Bind_GetBindRecordByVEZAdidSceneSid(const StandBindNode &start, const char *sid) {
    if (sid == nullptr) return nullptr;
    return findSourceAfter(start, [sid](const StandBindRecord_t &s) {
        return hasMember(s, [sid](const StandBindMembersRecord_t &m) {
            return m.Type == kBindQuvixScene && std::strcmp(m.QuvixSceneSid, sid) == 0;
        });
    });
}

StandBindNode Bind_GetBindRecordBySceneId(const StandBindNode &start, uint16_t scenesId) {
    return findSourceAfter(start, [scenesId](const StandBindRecord_t &s) {
        return hasMember(s, [scenesId](const StandBindMembersRecord_t &m) {
            return m.Type == kBindScene && m.ScenesId == scenesId;
        });
    });
}

StandBindMember StandBindListGetActionMember3(const StandBindRecord_t *source, const uint8_t mac[8], uint8_t endpoint,
                                              uint16_t cluster) {
    return findMember(source, [mac, endpoint, cluster](const StandBindMembersRecord_t &m) {
        return isDevice(m) && macEquals(m.MacAddr, mac) && m.Epoint == endpoint && m.ClusterId == cluster;
    });
}

StandBindMember StandBindListGetActionMember2(const StandBindRecord_t *source, const char *macText, uint8_t endpoint,
                                              uint16_t cluster) {
    return findMember(source, [macText, endpoint, cluster](const StandBindMembersRecord_t &m) {
        return isDevice(m) && !m.IsTemp && m.Epoint == endpoint && m.ClusterId == cluster &&
               macTextEquals(m.MacAddr, macText);
    });
}

StandBindMember StandBindListGetScenesMember(const StandBindRecord_t *source, uint16_t scenesId, uint16_t cluster) {
    return findMember(source, [scenesId, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindScene && m.ScenesId == scenesId && m.ClusterId == cluster;
    });
}

StandBindMember StandBindListGetQuvixSceneSidMember(const StandBindRecord_t *source, const char *sid, uint16_t cluster) {
    return findMember(source, [sid, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindQuvixScene && m.ClusterId == cluster && startsWith(m.QuvixSceneSid, sid);
    });
}

StandBindMember StandBindListGetQuvixFunctionSidMember(const StandBindRecord_t *source, const char *sid,
                                                       uint16_t cluster) {
    return findMember(source, [sid, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindQuvixFunction && m.ClusterId == cluster && startsWith(m.BindQuvixFunctionSPKSid, sid);
    });
}

StandBindMember StandBindListGetBindTolqSceneIdMember(const StandBindRecord_t *source, const char *tolqId,
                                                      uint16_t cluster) {
    return findMember(source, [tolqId, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindTolqScene && m.ClusterId == cluster && startsWith(m.BindTolqSceneId, tolqId);
    });
}

StandBindMember StandBindListGetActionMemberByBindFrameId(const StandBindRecord_t *source, uint8_t frameId) {
    return findMember(source, [frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.IsTemp && m.BindFrameId == frameId;
    });
}

StandBindMember StandBindsListGetActionMemberByRemoveFrameId(const StandBindRecord_t *source, uint8_t frameId) {
    return findMember(source, [frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.RemoveFrameId == frameId;
    });
}

StandBindMember StandBindListGetActionMemberByFrameId2(uint8_t frameId) {
    return findMemberAnywhere([frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.IsTemp && m.FrameId == frameId;
    });
}

StandBindMember StandBindListGetActionMemberByFrameId3(uint8_t frameId) {
    return findMemberAnywhere(
        [frameId](const StandBindMembersRecord_t &m) { return m.Type == kBindDevice && m.FrameId == frameId; });
}
