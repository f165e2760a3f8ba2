/*
 * Keeps the bind sources, each with a chain of members, both as a linked list in memory and as
 * lines of a record file. StandBindListInitDatabase opens the file and StandBindLoadDBToMem then
 * turns its lines into the list; later changes to list and file are separate calls, which the
 * caller has to pair. The list, its tail and its count change together under sGuard, while the
 * file handle is used under the engine lock. An edit made during a walk on the same thread may be
 * put off until the walk ends, so edits capture copies of their arguments. Temporary device
 * members live in memory only.
 */
#include "store/standbind_table.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/record_chain.h"
#include "store/record_engine.h"
#include "store/store_ports.h"

// Changed together with the links by dropAll, unlinkSource, the load and StandBindListAddBind. A
// new path that links or unlinks a source must change it too.
std::atomic<int> g_StandBindNum{0};
std::atomic<uint8_t> g_BindListForeachFlag{0};
std::atomic<uint8_t> g_BindListDelFlag{0};
// Reached only under the guard.
StandBindNode g_p_StandBindListHead;
StandBindNode g_p_StandBindListLast;

namespace {
constexpr char kLogTag[] = "dbstandardbind";
ListGuard sGuard(g_BindListForeachFlag, g_BindListDelFlag);
DbHandle sDb;  // guarded by the engine lock

// The length is capped at max, so a field filled to the end without a terminator is not read past
// its size.
std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// macText must not be null here; the one caller checks it first and passes its own copy.
bool macTextEquals(const uint8_t mac[8], const char *macText) {
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

bool isDeviceMember(const StandBindMembersRecord_t &m) { return m.Type == kBindDevice || m.Type == kBindRelayedDevice; }

// True when the stored text begins with the given one, not the other way round. An empty given
// text matches any stored text.
bool startsWith(const char *stored, const std::string &given) {
    return std::strncmp(stored, given.c_str(), given.size()) == 0;
}

// The format must take exactly two bytes and an integer. Addresses are held least significant byte
// first, so mac[1] and mac[0] are the last two bytes as written: an address ending in 12:34 is
// logged as 1234.
void coordLog(const char *fmt, const uint8_t mac[8], uint8_t endpoint) {
    char text[160];
    int n = std::snprintf(text, sizeof text, fmt, mac[1], mac[0], endpoint);
    if (n > 0) debuglog_EtcQzkdatZbCoordinatorDebugLog(text, n);
}

// Exclusive hold required.
void dropAll() {
    chain_Drop(g_p_StandBindListHead);
    // The tail is an owning pointer too; without this reset it would keep the old last source
    // alive.
    g_p_StandBindListLast = nullptr;
    g_StandBindNum.store(0);
}

void addMacUpper(SdbLineBuilder &b, const uint8_t *a) {
    b.add(" , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0]);
}

// False for a member that is not written (a temporary device member).
bool composeMember(SdbLineBuilder &b, const StandBindMembersRecord_t &m) {
    if (isDeviceMember(m) && m.IsTemp) return false;
    // Type and cluster come first for every kind, since parseMember needs the type to know which
    // fields follow. The order of the fields below has to stay the same as the order read there.
    b.add(" , 0x%02x , 0x%04x", m.Type, m.ClusterId);
    switch (m.Type) {
    case kBindDevice:
    case kBindRelayedDevice:
        addMacUpper(b, m.MacAddr);
        b.add(" , 0x%02x", m.Epoint);
        break;
    case kBindScene:
        b.add(" , 0x%04x", m.ScenesId);
        break;
    case kBindQuvixScene:
        b.addQuoted(" , ", textOf(m.QuvixSceneSid, kStandBindSidMax), "");
        b.addQuoted(" , ", textOf(m.QuvixSceneSidName, kStandBindSidNameMax), "");
        break;
    case kBindQuvixFunction:
        b.addQuoted(" , ", textOf(m.BindQuvixFunctionSPKSid, kStandBindSidMax), "");
        b.addQuoted(" , ", textOf(m.BindQuvixFunctionAttributeKey, kStandBindSidMax), "");
        b.addQuoted(" , ", textOf(m.BindQuvixFunctionAttributeValue, kStandBindSidMax), "");
        b.addQuoted(" , ", textOf(m.BindQuvixFunctionSPKSidName, kStandBindSidNameMax), "");
        addMacUpper(b, m.MacAddr);
        b.add(" , 0x%02x", m.Epoint);
        break;
    case kBindTolqScene:
        b.addQuoted(" , ", textOf(m.BindTolqSceneId, kStandBindSidMax), "");
        b.addQuoted(" , ", textOf(m.BindTolqSceneName, kStandBindSidNameMax), "");
        break;
    // A type not listed is written with its type and cluster alone. It still counts as a written
    // member, and parseMember reads back the same two fields.
    default:
        break;
    }
    return true;
}

// The version is the one stored in the line, so older lines are read with the fields they had.
// Fields that a version lacks keep the values of a fresh member.
void parseMember(const char **p, StandBindMembersRecord_t *m, uint8_t version, parsingResult_t *r) {
    sdb_txt_parser_get_numeric_field(p, &m->Type, 1, false, r);
    sdb_txt_parser_get_numeric_field(p, &m->ClusterId, 2, false, r);
    switch (m->Type) {
    case kBindDevice:
    case kBindRelayedDevice:
        sdb_txt_parser_get_hex_field(p, m->MacAddr, 8, r);
        sdb_txt_parser_get_numeric_field(p, &m->Epoint, 1, false, r);
        break;
    case kBindScene:
        sdb_txt_parser_get_numeric_field(p, &m->ScenesId, 2, false, r);
        break;
    case kBindQuvixScene:
        if (version == 1) break;  // version 1 wrote nothing after the cluster
        sdb_txt_parser_get_quoted_string(p, m->QuvixSceneSid, kStandBindSidMax, r);
        // Version 0 has the sid but no name after it; from version 2 on both are there.
        if (version >= 2) sdb_txt_parser_get_quoted_string(p, m->QuvixSceneSidName, kStandBindSidNameMax, r);
        break;
    case kBindQuvixFunction:
        sdb_txt_parser_get_quoted_string(p, m->BindQuvixFunctionSPKSid, kStandBindSidMax, r);
        sdb_txt_parser_get_quoted_string(p, m->BindQuvixFunctionAttributeKey, kStandBindSidMax, r);
        sdb_txt_parser_get_quoted_string(p, m->BindQuvixFunctionAttributeValue, kStandBindSidMax, r);
        // A version 0 line ends this member after the attribute value. Reading on would take the
        // next member's type as the name.
        if (version == 0) break;
        sdb_txt_parser_get_quoted_string(p, m->BindQuvixFunctionSPKSidName, kStandBindSidNameMax, r);
        sdb_txt_parser_get_hex_field(p, m->MacAddr, 8, r);
        sdb_txt_parser_get_numeric_field(p, &m->Epoint, 1, false, r);
        break;
    case kBindTolqScene:
        sdb_txt_parser_get_quoted_string(p, m->BindTolqSceneId, kStandBindSidMax, r);
        sdb_txt_parser_get_quoted_string(p, m->BindTolqSceneName, kStandBindSidNameMax, r);
        break;
    default:
        break;
    }
}

// Takes no hold, so the caller must have the guard, for a walk or for an edit.
template <typename Pred>
StandBindNode findSource(Pred pred) {
    return chain_Find(g_p_StandBindListHead, pred);
}

// Exclusive hold required. The unlinked source, or none.
template <typename Pred>
StandBindNode unlinkSource(Pred pred) {
    // Stays empty while the head itself is looked at, so removing the first source moves the head
    // and not a predecessor's link.
    StandBindNode prev;
    for (StandBindNode s = g_p_StandBindListHead; s; prev = s, s = s->next) {
        if (!pred(*s)) continue;
        (prev ? prev->next : g_p_StandBindListHead) = s->next;
        // When the last source goes, its predecessor becomes the tail. If it was the only source,
        // prev is empty and the tail becomes empty along with the head.
        if (g_p_StandBindListLast == s) g_p_StandBindListLast = prev;
        // Someone may still hold this node. With the link cleared, a search that continues from it
        // ends instead of running into the live list.
        s->next = nullptr;
        g_StandBindNum.fetch_sub(1);
        return s;
    }
    return nullptr;
}

// The first function only looks and gives the answer when the edit has to wait for this thread's
// walk; the second does the unlinking. Both capture the test by value because the second may run
// after the caller has returned. Only the first matching source is removed, and the file is not
// touched.
template <typename Pred>
int removeSource(Pred pred) {
    ListDelFlagRaise raised(sGuard);
    return chain_EditOrDefer(
        sGuard, [pred] { return findSource(pred) ? 1 : 0; }, [pred] { return unlinkSource(pred) ? 1 : 0; });
}

// Removes (frees) the first member that matches; the counts stay as they are (the caller adjusts them).
template <typename Pred>
int removeMember(StandBindRecord_t *record, Pred pred) {
    // The record is captured as a bare pointer, so its source must stay alive until a postponed
    // edit has run, which can be after this call returns.
    if (record == nullptr) return -1;
    ListDelFlagRaise raised(sGuard);
    return chain_EditOrDefer(
        sGuard, [record, pred] { return chain_Find(record->Headmembers, pred) ? 1 : 0; },
        [record, pred] { return chain_Unlink(record->Headmembers, pred) ? 1 : 0; });
}

// Which existing member the new one merges into (rules in order of the member list), or none.
StandBindMembersRecord_t *mergeTarget(StandBindRecord_t *record, const StandBindMembersRecord_t &n) {
    // Members of different types are never merged, even with equal addresses or sids. The first
    // fitting member in chain order is taken.
    for (StandBindMembersRecord_t *m = record->Headmembers.get(); m != nullptr; m = m->next.get()) {
        if (m->Type != n.Type) continue;
        switch (m->Type) {
        case kBindDevice:
        case kBindRelayedDevice:
            if (std::memcmp(m->MacAddr, n.MacAddr, 8) == 0 && m->Epoint == n.Epoint && m->ClusterId == n.ClusterId)
                return m;
            break;
        case kBindScene:
            // The cluster is not part of the test: a new scene 5 on cluster 8 merges into a stored
            // scene 5 on cluster 6, which keeps its cluster. The kBindQuvixScene case below leaves
            // the cluster out in the same way.
            if (m->ScenesId == n.ScenesId) return m;
            break;
        case kBindQuvixScene:
            if (startsWith(m->QuvixSceneSid, n.QuvixSceneSid)) return m;
            break;
        case kBindQuvixFunction:
            // The attribute key is part of the identity, so one function sid can have several
            // members on the same cluster, one for each key.
            if (startsWith(m->BindQuvixFunctionSPKSid, n.BindQuvixFunctionSPKSid) &&
                startsWith(m->BindQuvixFunctionAttributeKey, n.BindQuvixFunctionAttributeKey) &&
                m->ClusterId == n.ClusterId)
                return m;
            break;
        case kBindTolqScene:
            if (startsWith(m->BindTolqSceneId, n.BindTolqSceneId) && m->ClusterId == n.ClusterId) return m;
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// Gives the engine one text for each source, built from address and endpoint: bytes 77 66 55 44 33
// 22 11 00 with endpoint 1 give "0011223344556677/1". A line that does not parse gives an empty
// text.
std::string BindSourceKey(const char *line) {
    StandBindRecord_t s;
    if (!sdb_ParseAccepted({nullptr, standBind_ParseLine(line, &s, nullptr), 0})) return {};
    char text[17];
    devList_MacText(s.MacAddr, text);
    return std::string(text) + "/" + std::to_string(s.Epoint);
}
}  // namespace

ListGuard &standBindList_Guard() { return sGuard; }
// Hands out the head itself without taking a hold. The caller must have the guard for as long as
// it uses the reference.
StandBindNode &standBindList_HeadRef() { return g_p_StandBindListHead; }
// The hold covers only the copying of the head pointer. Following next links from the result needs
// a hold of the caller's own.
StandBindNode standBindList_Head() {
    ListWalkHold hold(sGuard);
    return g_p_StandBindListHead;
}

void StandBindListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, BindSourceKey);
    sdb_consolidate_dbLocked(&sDb);  // only its deleted lines go: marked lines stay
}

void standBindList_CloseDatabase() {
    // The list is emptied before the engine lock is taken, so this function does not wait for the
    // guard with that lock held.
    sGuard.changeLinks(dropAll);
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// Members are built first because their number stands ahead of them in the line. The number is
// that of the members really written, not MemberNum: three members of which one is a temporary
// device give 0x02. Null comes back when an argument is null, when more than kStandBindMembersMax
// would be written, or when the text cannot be finished.
const char *StandBindListComposeRecord(const StandBindRecord_t *s, std::string *buffer) {
    if (s == nullptr || buffer == nullptr) return nullptr;
    SdbLineBuilder members;
    unsigned written = 0;
    for (const StandBindMembersRecord_t *m = s->Headmembers.get(); m != nullptr; m = m->next.get())
        if (composeMember(members, *m)) ++written;
    if (written > kStandBindMembersMax) return nullptr;
    std::string memberText;
    if (!members.finish(&memberText)) return nullptr;
    memberText.pop_back();  // its line feed: the line's own comes last
    const uint8_t *a = s->MacAddr;
    SdbLineBuilder b;
    // The current version is written whatever version the source was read from, so storing an old
    // source again brings its line up to date.
    b.add("        0x%02x", StandBind_datVersion);
    b.addQuoted(" , ", textOf(s->BindName, kStandBindNameMax), "");
    b.add(" , %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x , 0x%02x , 0x%02x", a[7], a[6], a[5], a[4], a[3], a[2], a[1],
          a[0], s->Epoint, written);
    // Passed as an argument and not as the format, so a percent sign in a name or sid is copied as
    // it stands.
    b.add("%s", memberText.c_str());
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

int standBind_ParseLine(const char *line, StandBindRecord_t *s, parsingResult_t *result) {
    // Members left from an earlier use of s go first and the other fields return to their
    // defaults, so old values cannot mix with the new line. After a failed parse there are no
    // members and MemberNum is at its default, but fields read before the fault may be set.
    chain_Drop(s->Headmembers);
    *s = StandBindRecord_t{};
    parsingResult_t local;
    // A caller that wants no details still needs a result here, because the checks below depend on
    // its code.
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &s->datVersion, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, s->BindName, kStandBindNameMax, &r);
    sdb_txt_parser_get_hex_field(&p, s->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &s->Epoint, 1, false, &r);
    // Remembers where the count begins, so that a count that is too large is reported at its own
    // place and not at the field after it.
    const char *countAt = p;
    uint8_t count = 0;
    sdb_txt_parser_get_numeric_field(&p, &count, 1, false, &r);
    // More members than a source holds: refused, never read past what it can take.
    if (sdb_ParseAccepted(r) && count > kStandBindMembersMax) {
        while (*countAt == ' ' || *countAt == '\t') ++countAt;
        r.code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
        r.errorLocation = countAt;
    }
    // Appending at the tail keeps the members in line order, which decides which one a first-match
    // look-up finds.
    StandBindMember tail;
    for (int i = 0; i < count && sdb_ParseAccepted(r); ++i) {
        auto m = std::make_shared<StandBindMembersRecord_t>();
        parseMember(&p, m.get(), s->datVersion, &r);
        (tail ? tail->next : s->Headmembers) = m;
        tail = m;
    }
    // One bad member refuses the whole line: the members already read are dropped too, so no
    // source is left with part of its chain.
    if (!sdb_ParseAccepted(r)) {
        chain_Drop(s->Headmembers);
        return r.code;
    }
    s->MemberNum = count;
    return r.code;
}

// Answers 0 when address and endpoint match, 2 for another source, 3 for a line that does not
// parse and -1 for a null argument. The whole line is parsed, so a fault in a member also gives 3.
int StandBindListCheckKey(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const StandBindKeyIeee *>(key);
    StandBindRecord_t s;
    if (!sdb_ParseAccepted({nullptr, standBind_ParseLine(line, &s, nullptr), 0})) return 3;
    return std::memcmp(s.MacAddr, k->MacAddr, 8) == 0 && s.Epoint == k->Epoint ? 0 : 2;
}

// Same answers as StandBindListCheckKey, but the key holds the address as text, of which 16
// characters are compared.
int StandBindListCheckKeyChar(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const StandBindKeyIeeeChar *>(key);
    StandBindRecord_t s;
    if (!sdb_ParseAccepted({nullptr, standBind_ParseLine(line, &s, nullptr), 0})) return 3;
    char text[17];
    devList_MacText(s.MacAddr, text);
    return std::strncmp(text, k->MacText, 16) == 0 && s.Epoint == k->Epoint ? 0 : 2;
}

int StandBindLoadDBToMem() {
    // The new chain is built aside under the engine lock and put in place afterwards under the
    // guard. The old list stays usable while the file is read, and this function does not wait for
    // the guard with the engine lock held.
    StandBindNode head;
    StandBindNode tail;
    int count = 0;
    {
        SdbLock lock(sdb_EngineLock());
        long context = 0;
        while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
            auto s = std::make_shared<StandBindRecord_t>();
            parsingResult_t r;
            if (!sdb_ParseAccepted({nullptr, standBind_ParseLine(line, s.get(), &r), 0})) {
                MYPRINTF("bad bind line: %s\n", parsingErrorStrings[r.code]);
                // The faulty line is marked in the file and skipped; the load goes on with the
                // next one and does not count it.
                sdbtMarkErrorLocked(sDb.get(), line, &r);
                continue;
            }
            (tail ? tail->next : head) = s;
            tail = s;
            ++count;
        }
    }
    // A second load (the gateway became master again) replaces the list instead of leaking it.
    sGuard.changeLinks([head, tail, count] {
        dropAll();
        g_p_StandBindListHead = head;
        g_p_StandBindListLast = tail;
        g_StandBindNum.store(count);
    });
    return count;
}

bool StandBindDbAddBind(const StandBindRecord_t *record) {
    if (record == nullptr) return false;
    std::string line;
    // The line is composed before the file is touched, so a source that does not fit leaves the
    // file as it was.
    if (StandBindListComposeRecord(record, &line) == nullptr) {
        MYPRINTF("bind source not stored: it does not fit a record line\n");
        return false;
    }
    const bool stored = sdb_AddRecordAndHandOff(sDb.get(), line, kStandBindRecordDataId);
    coordLog("[(dbstandardbind)StandBindDbAddBind]:Record->MacAddr=%02x%02x,Record->Epoint=%d", record->MacAddr,
             record->Epoint);
    return stored;
}

bool StandBindDbRewriteBind(const StandBindRecord_t *record) {
    if (record == nullptr) return false;
    std::string line;
    if (StandBindListComposeRecord(record, &line) == nullptr) {
        MYPRINTF("bind source not stored again: it does not fit a record line\n");
        return false;
    }
    StandBindKeyIeee key{};
    std::memcpy(key.MacAddr, record->MacAddr, 8);
    key.Epoint = record->Epoint;
    // The delete notice goes out ahead of the new record. It names the same address and endpoint,
    // so in the reverse order it would apply to the record just handed off.
    STORE_UP(MultipleGWTCPServer_SendDeleteDeviceInfoDat, key.MacAddr, key.Epoint);
    const bool stored = sdb_ReplaceRecordAndHandOff(sDb.get(), &key, StandBindListCheckKey, line, kStandBindRecordDataId);
    coordLog("[(dbstandardbind)StandBindDbAddBind]:Record->MacAddr=%02x%02x,Record->Epoint=%d", record->MacAddr,
             record->Epoint);
    return stored;
}

// Removes the line from the file only; StandBindListRemoveBindRAMUint8MAC does the same for the
// list. The engine lock is let go before the delete notice is sent, and the notice and log entry
// follow even when no line matched.
void StandBindListRemoveBindDBROMUint8MAC(const uint8_t mac[8], uint8_t endpoint) {
    if (mac == nullptr) return;
    StandBindKeyIeee key{};
    std::memcpy(key.MacAddr, mac, 8);
    key.Epoint = endpoint;
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), &key, StandBindListCheckKey);
    }
    STORE_UP(MultipleGWTCPServer_SendDeleteDeviceInfoDat, key.MacAddr, endpoint);
    coordLog("[(dbstandardbind)StandBindListRemoveBindDBROMUint8MAC]:ieeeAddr=%02x%02x,Epoint=%d", mac, endpoint);
}

// Unlike the form that takes address bytes, this one sends no delete notice and writes no log
// entry.
void StandBindListRemoveBindDBROMCharMAC(const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return;
    StandBindKeyIeeeChar key{};
    std::strncpy(key.MacText, macText, 16);
    key.Epoint = endpoint;
    SdbLock lock(sdb_EngineLock());
    sdb_delete_recordLocked(sDb.get(), &key, StandBindListCheckKeyChar);
}

bool StandBindList_AddRecordOfDat(const char *line) {
    // Only one whole live bind line is taken from a peer.
    return sdb_AddPeerLine<StandBindRecord_t>(sDb.get(), line, standBind_ParseLine);
}

// Does not look for an existing source with the same address and endpoint, so the caller has to
// rule out duplicates. The lambda shares ownership, which keeps the record alive if the linking
// has to wait.
void StandBindListAddBind(StandBindNode record) {
    if (!record) return;
    sGuard.changeLinks([record] {
        // Must come before the push and the count. The tail is set only when the list was empty,
        // because a record added in front of others leaves the last one where it was.
        if (g_StandBindNum.load() == 0 || !g_p_StandBindListLast) g_p_StandBindListLast = record;
        chain_Push(g_p_StandBindListHead, record);
        g_StandBindNum.fetch_add(1);
    });
}

// Answers -1 for a null address, 1 when a source was found and 0 when none matched.
int StandBindListRemoveBindRAMUint8MAC(const uint8_t mac[8], uint8_t endpoint) {
    if (mac == nullptr) return -1;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    return removeSource([key, endpoint](const StandBindRecord_t &s) {
        return std::memcmp(s.MacAddr, key.data(), 8) == 0 && s.Epoint == endpoint;
    });
}

int StandBindListRemoveBindRAMCharMAC(const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return -1;
    // Takes at most 16 characters into a copy of its own, since the edit may run after the
    // caller's text is gone.
    std::string text(macText, strnlen(macText, 16));
    return removeSource([text, endpoint](const StandBindRecord_t &s) {
        return s.Epoint == endpoint && macTextEquals(s.MacAddr, text.c_str());
    });
}

// One call removes one source, the first with this address, from both list and file. For an
// address with endpoints 1 and 2, it takes a second call to remove the other source; 0 means
// nothing was removed.
int StandBindListRemoveBindRAMUint8MACAllEP(const uint8_t mac[8]) {
    if (mac == nullptr) return -1;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    auto pred = [key](const StandBindRecord_t &s) { return std::memcmp(s.MacAddr, key.data(), 8) == 0; };
    uint8_t endpoint = 0;
    {
        // The hold ends with this block because the removal needs an exclusive one; under a walk
        // of this thread it would be put off.
        ListWalkHold hold(sGuard);
        StandBindNode s = findSource(pred);
        if (!s) return 0;
        endpoint = s->Epoint;
    }
    // The source may have been removed by another thread since the walk. In that case its line is
    // left alone and the answer is 0.
    if (StandBindListRemoveBindRAMUint8MAC(key.data(), endpoint) != 1) return 0;
    StandBindListRemoveBindDBROMUint8MAC(key.data(), endpoint);
    return 1;
}

void StandBindListRemoveAllBind() {
    // The keys are collected first and the sources removed after the walk, so the removals are not
    // put off by this function's own hold.
    std::vector<std::pair<std::array<uint8_t, 8>, uint8_t>> sources;
    {
        ListWalkHold hold(sGuard);
        for (StandBindNode s = g_p_StandBindListHead; s; s = s->next) {
            std::array<uint8_t, 8> mac{};
            std::memcpy(mac.data(), s->MacAddr, 8);
            sources.emplace_back(mac, s->Epoint);
        }
    }
    for (const auto &[mac, endpoint] : sources) StandBindListRemoveBindRAMUint8MAC(mac.data(), endpoint);
    static const char kText[] = "[(dbstandardbind)StandBindListRemoveAllBind]:fopen( ButtonBinddat ,w+)";
    debuglog_EtcQzkdatZbCoordinatorDebugLog(kText, static_cast<int>(sizeof kText - 1));
    // Through the engine's own handle, so its view of the file stays right.
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}

// Answers 0 when nothing was taken (null argument or full source), 1 for a new member and 2 when
// the member merged into an existing one. Only the list changes; storing the source is up to the
// caller.
int StandBindListAddBindMember(StandBindRecord_t *record, const StandBindMembersRecord_t *member) {
    if (record == nullptr || member == nullptr) return 0;
    auto copy = std::make_shared<StandBindMembersRecord_t>(*member);
    // The copied link would otherwise tie this member to the rest of the chain it came from.
    copy->next = nullptr;
    auto change = [record, copy]() -> int {
        if (StandBindMembersRecord_t *m = mergeTarget(record, *copy)) {
            // A merge refreshes only the frame ids of a device member, or the name of a
            // kBindTolqScene member. IsTemp and the two counts stay as they are, and other kinds
            // are left unchanged.
            if (isDeviceMember(*m)) {
                m->BindFrameId = copy->BindFrameId;
                m->FrameId = copy->FrameId;
            } else if (m->Type == kBindTolqScene) {
                std::memcpy(m->BindTolqSceneName, copy->BindTolqSceneName, sizeof m->BindTolqSceneName);
            }
            return 2;
        }
        // Temporary and permanent members share one limit. The test comes after the merge, so a
        // full source still accepts a member it already has.
        if (chain_Count(record->Headmembers) >= kStandBindMembersMax) return 0;
        chain_Append(record->Headmembers, std::make_shared<StandBindMembersRecord_t>(*copy));
        if (copy->IsTemp) {
            ++record->MemberTempNum;
        } else {
            ++record->MemberNum;
        }
        return 1;
    };
    // Makes the same tests in the same order as the change but alters nothing, so the caller of a
    // postponed edit gets the answer the edit would give at that moment.
    auto probe = [record, copy]() -> int {
        if (mergeTarget(record, *copy)) return 2;
        return chain_Count(record->Headmembers) < kStandBindMembersMax ? 1 : 0;
    };
    return chain_EditOrDefer(sGuard, probe, change);
}

// The address must be given even to remove a scene member, as null ends the call at once. Device
// members are matched by address and endpoint, scene members by scenesId, and both also by
// cluster. After an answer of 1 the caller lowers the matching count.
int StandBindListRemoveBindMember(StandBindRecord_t *record, const uint8_t mac[8], uint8_t endpoint,
                                  uint16_t scenesId, uint16_t cluster) {
    if (mac == nullptr) return record == nullptr ? -1 : 0;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    return removeMember(record, [key, endpoint, scenesId, cluster](const StandBindMembersRecord_t &m) {
        if (m.ClusterId != cluster) return false;
        if (isDeviceMember(m)) return std::memcmp(m.MacAddr, key.data(), 8) == 0 && m.Epoint == endpoint;
        return m.Type == kBindScene && m.ScenesId == scenesId;
    });
}

int StandBindListRemoveBindMemberLinkSceneSid(StandBindRecord_t *record, const uint8_t mac[8], uint8_t endpoint,
                                              const char *sceneSid, uint16_t cluster) {
    if (mac == nullptr || sceneSid == nullptr) return record == nullptr ? -1 : 0;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    std::string sid(sceneSid);
    return removeMember(record, [key, endpoint, sid, cluster](const StandBindMembersRecord_t &m) {
        if (m.ClusterId != cluster) return false;
        if (isDeviceMember(m)) return std::memcmp(m.MacAddr, key.data(), 8) == 0 && m.Epoint == endpoint;
        // The sid has to be equal in full here, while StandBindListRemoveQuvixSceneSidBindMember
        // accepts a prefix.
        return m.Type == kBindQuvixScene && sid == m.QuvixSceneSid;
    });
}

namespace {
// The field is passed as a pointer to member, with N taken from its array size, so one body serves
// sid and id fields of different kinds. The kind must belong to the field, since the test reads
// that field only in members of that kind.
template <size_t N>
int removeByTextPrefix(StandBindRecord_t *record, const char *given, uint16_t cluster, uint8_t kind,
                       char (StandBindMembersRecord_t::*field)[N]) {
    if (given == nullptr) return record == nullptr ? -1 : 0;
    std::string text(given);
    return removeMember(record, [text, cluster, kind, field](const StandBindMembersRecord_t &m) {
        return m.Type == kind && m.ClusterId == cluster && startsWith(m.*field, text);
    });
}
}  // namespace

int StandBindListRemoveQuvixFunctionSidBindMember(StandBindRecord_t *record, const char *sid, uint16_t cluster) {
    return removeByTextPrefix(record, sid, cluster, kBindQuvixFunction,
                              &StandBindMembersRecord_t::BindQuvixFunctionSPKSid);
}

int StandBindListRemoveQuvixSceneSidBindMember(StandBindRecord_t *record, const char *sid, uint16_t cluster) {
    return removeByTextPrefix(record, sid, cluster, kBindQuvixScene, &StandBindMembersRecord_t::QuvixSceneSid);
}

int StandBindListRemoveBindTolqSceneIdBindMember(StandBindRecord_t *record, const char *tolqId, uint16_t cluster) {
    return removeByTextPrefix(record, tolqId, cluster, kBindTolqScene, &StandBindMembersRecord_t::BindTolqSceneId);
}

// Takes the first device member with this address, whatever its endpoint or cluster, and hands it
// to the caller. Unlike removeMember it also lowers the count itself.
StandBindMember StandBindListRemoveBindMemberByMac(StandBindRecord_t *record, const uint8_t mac[8]) {
    if (record == nullptr || mac == nullptr) return nullptr;
    std::array<uint8_t, 8> key{};
    std::memcpy(key.data(), mac, 8);
    auto pred = [key](const StandBindMembersRecord_t &m) {
        return isDeviceMember(m) && std::memcmp(m.MacAddr, key.data(), 8) == 0;
    };
    ListDelFlagRaise raised(sGuard);
    auto unlink = [record, pred]() -> StandBindMember {
        StandBindMember m = chain_Unlink(record->Headmembers, pred);
        if (!m) return nullptr;
        uint8_t &count = m->IsTemp ? record->MemberTempNum : record->MemberNum;
        // The counts are single bytes, so lowering a zero would turn it into 255.
        if (count > 0) --count;
        return m;
    };
    if (sGuard.walkingOnThisThread()) {
        // Inside this thread's walk the member is handed over now and unlinked when the walk ends.
        StandBindMember m = chain_Find(record->Headmembers, pred);
        // The postponed unlink searches again by address when it runs. Until then the member is
        // still in the chain and still counted.
        if (m) sGuard.changeLinks([unlink] { unlink(); });
        return m;
    }
    ListEditHold hold(sGuard);
    return unlink();
}
