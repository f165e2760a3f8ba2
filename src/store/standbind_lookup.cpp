/*
 * Finds bind sources and members by running a test over the linked lists and handing back the
 * first node that passes. The public look-ups supply the test as a lambda; the templates above
 * them take the guard's walk hold, run chain_Find, and let go of the hold once the result is made.
 * The result is a shared pointer, so the caller can keep it after the hold has ended. Tests run
 * with the hold already taken, which is why a test that looks into members uses HasMember and not
 * FindMember. A null MAC or text matches nothing.
 */
#include "store/standbind_lookup.h"

#include <cstring>

#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_chain.h"

namespace {
ListGuard &Guard() { return standBindList_Guard(); }

// Only b may be null, so the stored address goes first and the caller's second.
bool MacEquals(const uint8_t a[8], const uint8_t b[8]) { return b != nullptr && std::memcmp(a, b, 8) == 0; }

// The stored address is turned into text and 16 characters are compared. A shorter macText fails
// at its terminator, and anything after the sixteenth character is ignored.
bool MacTextEquals(const uint8_t mac[8], const char *macText) {
    if (macText == nullptr) return false;
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

bool IsDevice(const StandBindMembersRecord_t &m) { return m.Type == kBindDevice || m.Type == kBindRelayedDevice; }

// The length compared is that of the given text: "ab" matches a stored "abc", but "abc" does not
// match a stored "ab". An empty given text compares zero characters and so matches any stored
// text.
bool StartsWith(const char *stored, const char *given) {
    return given != nullptr && std::strncmp(stored, given, std::strlen(given)) == 0;
}

template <typename Pred>
StandBindNode FindSource(Pred pred) {
    ListWalkHold hold(Guard());
    return chain_Find(standBindList_HeadRef(), pred);
}

// From the source after start, or from the head when start is none.
template <typename Pred>
StandBindNode FindSourceAfter(const StandBindNode &start, Pred pred) {
    ListWalkHold hold(Guard());
    // The next link is read under the hold, as an edit could change it otherwise. A start that
    // unlinkSource has taken out has an empty next link, so the search ends with none and does not
    // begin again at the head.
    StandBindNode from = start ? start->next : standBindList_HeadRef();
    return chain_Find(from, pred);
}

template <typename Pred>
StandBindMember FindMember(const StandBindRecord_t *source, Pred pred) {
    // The source is a bare pointer, so the caller must keep its node alive during the call. A null
    // source, such as the result of a failed source look-up, gives none.
    if (source == nullptr) return nullptr;
    ListWalkHold hold(Guard());
    return chain_Find(source->Headmembers, pred);
}

// Takes no hold of its own: it is called from source tests, which already run under the hold of
// FindSource or FindSourceAfter.
template <typename Pred>
bool HasMember(const StandBindRecord_t &s, Pred pred) {
    return chain_Find(s.Headmembers, pred) != nullptr;
}

template <typename Pred>
StandBindMember FindMemberAnywhere(Pred pred) {
    ListWalkHold hold(Guard());
    // Goes source by source and through the whole member chain of each, so a match in an earlier
    // source wins over one in a later source.
    for (StandBindNode s = standBindList_HeadRef(); s; s = s->next)
        if (StandBindMember m = chain_Find(s->Headmembers, pred)) return m;
    return nullptr;
}
}  // namespace

StandBindNode StandBindListGetRecordByMacEpoint(const uint8_t mac[8]) {
    return FindSource([mac](const StandBindRecord_t &s) { return MacEquals(s.MacAddr, mac); });
}

StandBindNode StandBindListGetRecordByMacEpoint2(const uint8_t mac[8], uint8_t endpoint) {
    return FindSource([mac, endpoint](const StandBindRecord_t &s) { return MacEquals(s.MacAddr, mac) && s.Epoint == endpoint; });
}

StandBindNode StandBindListGetRecordByMacCharEpoint(const char *macText) {
    return FindSource([macText](const StandBindRecord_t &s) { return MacTextEquals(s.MacAddr, macText); });
}

StandBindNode StandBindListGetRecordByMacCharEpoint2(const char *macText, uint8_t endpoint) {
    return FindSource([macText, endpoint](const StandBindRecord_t &s) {
        return s.Epoint == endpoint && MacTextEquals(s.MacAddr, macText);
    });
}

// The cluster is compared with the member's ClusterId, not with anything in the source. One member
// must meet all three target conditions; a MAC from one member and a cluster from another do not
// add up to a match.
StandBindNode StandBindListGetRecordByMacEpointCidBindMAC(const uint8_t mac[8], uint8_t endpoint, uint16_t cluster,
                                                          const uint8_t targetMac[8], uint8_t targetEndpoint) {
    return FindSource([=](const StandBindRecord_t &s) {
        return MacEquals(s.MacAddr, mac) && s.Epoint == endpoint && HasMember(s, [=](const StandBindMembersRecord_t &m) {
                   return MacEquals(m.MacAddr, targetMac) && m.Epoint == targetEndpoint && m.ClusterId == cluster;
               });
    });
}

// Only temporary members of type kBindDevice count here. Relayed device members are passed over
// even when their frame id is equal.
StandBindNode StandBindListGetRecordByMacBindFrameId(const uint8_t mac[8], uint8_t frameId) {
    return FindSource([mac, frameId](const StandBindRecord_t &s) {
        return MacEquals(s.MacAddr, mac) && HasMember(s, [frameId](const StandBindMembersRecord_t &m) {
                   return m.Type == kBindDevice && m.IsTemp && m.BindFrameId == frameId;
               });
    });
}

// Unlike the bind frame look-up, this one does not ask for IsTemp, so permanent members are found
// too.
StandBindNode StandBindListGetRecordByMacRemoveFrameId(const uint8_t mac[8], uint8_t frameId) {
    return FindSource([mac, frameId](const StandBindRecord_t &s) {
        return MacEquals(s.MacAddr, mac) && HasMember(s, [frameId](const StandBindMembersRecord_t &m) {
                   return m.Type == kBindDevice && m.RemoveFrameId == frameId;
               });
    });
}

// To visit the sources that hold this sid, pass none first and then each result as the next start
// until none comes back. A source with several matching members is still returned once per pass.
// The sid must be equal in full, whereas the member look-ups below accept a prefix.
StandBindNode Bind_GetBindRecordByVEZAdidFunctionSid(const StandBindNode &start, const char *sid) {
    if (sid == nullptr) return nullptr;
    return FindSourceAfter(start, [sid](const StandBindRecord_t &s) {
        return HasMember(s, [sid](const StandBindMembersRecord_t &m) {
            return m.Type == kBindQuvixFunction && std::strcmp(m.BindQuvixFunctionSPKSid, sid) == 0;
        });
    });
}

StandBindNode Bind_GetBindRecordByVEZAdidSceneSid(const StandBindNode &start, const char *sid) {
    if (sid == nullptr) return nullptr;
    return FindSourceAfter(start, [sid](const StandBindRecord_t &s) {
        return HasMember(s, [sid](const StandBindMembersRecord_t &m) {
            return m.Type == kBindQuvixScene && std::strcmp(m.QuvixSceneSid, sid) == 0;
        });
    });
}

StandBindNode Bind_GetBindRecordBySceneId(const StandBindNode &start, uint16_t scenesId) {
    return FindSourceAfter(start, [scenesId](const StandBindRecord_t &s) {
        return HasMember(s, [scenesId](const StandBindMembersRecord_t &m) {
            return m.Type == kBindScene && m.ScenesId == scenesId;
        });
    });
}

// Temporary members are found as well, which is the difference from StandBindListGetActionMember2:
// that one skips them and so sees only permanent device members.
StandBindMember StandBindListGetActionMember3(const StandBindRecord_t *source, const uint8_t mac[8], uint8_t endpoint,
                                              uint16_t cluster) {
    return FindMember(source, [mac, endpoint, cluster](const StandBindMembersRecord_t &m) {
        return IsDevice(m) && MacEquals(m.MacAddr, mac) && m.Epoint == endpoint && m.ClusterId == cluster;
    });
}

StandBindMember StandBindListGetActionMember2(const StandBindRecord_t *source, const char *macText, uint8_t endpoint,
                                              uint16_t cluster) {
    return FindMember(source, [macText, endpoint, cluster](const StandBindMembersRecord_t &m) {
        return IsDevice(m) && !m.IsTemp && m.Epoint == endpoint && m.ClusterId == cluster &&
               MacTextEquals(m.MacAddr, macText);
    });
}

StandBindMember StandBindListGetScenesMember(const StandBindRecord_t *source, uint16_t scenesId, uint16_t cluster) {
    return FindMember(source, [scenesId, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindScene && m.ScenesId == scenesId && m.ClusterId == cluster;
    });
}

// The first stored sid with the given beginning wins. With "123" ahead of "12" in the chain,
// asking for "12" gives the member "123", so pass the full sid where one sid may begin another.
StandBindMember StandBindListGetQuvixSceneSidMember(const StandBindRecord_t *source, const char *sid, uint16_t cluster) {
    return FindMember(source, [sid, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindQuvixScene && m.ClusterId == cluster && StartsWith(m.QuvixSceneSid, sid);
    });
}

StandBindMember StandBindListGetQuvixFunctionSidMember(const StandBindRecord_t *source, const char *sid,
                                                       uint16_t cluster) {
    return FindMember(source, [sid, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindQuvixFunction && m.ClusterId == cluster && StartsWith(m.BindQuvixFunctionSPKSid, sid);
    });
}

StandBindMember StandBindListGetBindTolqSceneIdMember(const StandBindRecord_t *source, const char *tolqId,
                                                      uint16_t cluster) {
    return FindMember(source, [tolqId, cluster](const StandBindMembersRecord_t &m) {
        return m.Type == kBindTolqScene && m.ClusterId == cluster && StartsWith(m.BindTolqSceneId, tolqId);
    });
}

StandBindMember StandBindListGetActionMemberByBindFrameId(const StandBindRecord_t *source, uint8_t frameId) {
    return FindMember(source, [frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.IsTemp && m.BindFrameId == frameId;
    });
}

StandBindMember StandBindsListGetActionMemberByRemoveFrameId(const StandBindRecord_t *source, uint8_t frameId) {
    return FindMember(source, [frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.RemoveFrameId == frameId;
    });
}

// No source is given, so equal frame ids in two sources are told apart only by list order. The id
// is one byte and has just 256 values.
StandBindMember StandBindListGetActionMemberByFrameId2(uint8_t frameId) {
    return FindMemberAnywhere([frameId](const StandBindMembersRecord_t &m) {
        return m.Type == kBindDevice && m.IsTemp && m.FrameId == frameId;
    });
}

// Does not look at IsTemp, so a permanent member that comes earlier with the same frame id hides a
// temporary one.
StandBindMember StandBindListGetActionMemberByFrameId3(uint8_t frameId) {
    return FindMemberAnywhere(
        [frameId](const StandBindMembersRecord_t &m) { return m.Type == kBindDevice && m.FrameId == frameId; });
}
