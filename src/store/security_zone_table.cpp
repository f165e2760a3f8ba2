/*
 * Keeps the alarm zones as a linked list in memory and as lines in a record file, and holds a
 * separate list of tokens that is not written to the file. A load parses each line into a zone and
 * appends it. The list calls change memory and the Db calls change the file, so a caller that
 * edits a zone must store it with a second call, holding the list lock across both. Zones and file
 * use the list lock, then the engine lock; the tokens have a lock of their own.
 */
#include "store/security_zone_table.h"
#include "store/record_chain.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/record_engine.h"
#include "store/store_ports.h"

std::atomic<int> g_SecurityNum{0};
SecurityNode g_p_SecurityListHead;
SecurityNode g_p_SecurityListLast;
std::shared_ptr<SecurityTokenRecord_t> g_p_SecurityTokenHead;

namespace {
constexpr char kLogTag[] = "dbsecurity";
std::recursive_mutex sZoneLock;
std::mutex sTokenLock;  // guards g_p_SecurityTokenHead
DbHandle sDb;           // guarded by the engine lock

std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// List lock required.
void dropAll() {
    chain_Drop(g_p_SecurityListHead);
    g_p_SecurityListLast = nullptr;
    g_SecurityNum.store(0);
}

// Has to follow every change in the size of a list, because the counts are stored apart from the
// lists. The casts rely on the list limits fitting in one byte.
void syncCounts(SecurityRecord_t *z) {
    z->memberNum = static_cast<uint8_t>(z->Headmembers.size());
    z->ZoneActionNum = static_cast<uint8_t>(z->ZoneActionHead.size());
    z->PushNum = static_cast<uint8_t>(z->PushNumberHead.size());
}

// Reads a count and refuses one above its limit, so a line never fills past what a zone holds.
SecurityMembersRecord_t *findSensor(SecurityRecord_t *zone, const uint8_t mac[8], uint8_t endpoint) {
    for (SecurityMembersRecord_t &m : zone->Headmembers)
        if (std::memcmp(m.MacAddr, mac, 8) == 0 && m.endpoint == endpoint) return &m;
    return nullptr;
}

// Token lock required.
int unlinkToken(const std::string &held) {
    std::shared_ptr<SecurityTokenRecord_t> prev;
    for (auto t = g_p_SecurityTokenHead; t; prev = t, t = t->next) {
        if (held != t->SecurityToken) continue;
        (prev ? prev->next : g_p_SecurityTokenHead) = t->next;
        return 1;
    }
    return 0;
}

// The key is the id in decimal, so zone 0x0010 has the key 16. A line that does not parse gets the
// empty key.
std::string ZoneKey(const char *line) {
    SecurityRecord_t z;
    if (!sdb_ParseAccepted({nullptr, security_ParseLine(line, &z, nullptr), 0})) return {};
    return std::to_string(z.id);
}
}  // namespace

bool security_MacTextEquals(const uint8_t mac[8], const char *macText) {
    // The scan stops after 17 characters, which is enough to tell a text of 16 from a longer one
    // without reading on. The comparison is byte for byte, so the letter case must be the one
    // devList_MacText writes.
    if (macText == nullptr || strnlen(macText, 17) != 16) return false;
    char text[17];
    devList_MacText(mac, text);
    return std::memcmp(text, macText, 16) == 0;
}

// Writes an action in the field order securityAction_Parse reads. Type 0 is a device with its
// tasks, type 1 a scene; another type gets its type byte alone. The count is written as held while
// the loop stops at the limit, so the caller must refuse a larger count first, or the line would
// promise more tasks than it carries.
void securityAction_Compose(SdbLineBuilder &b, const SecurityZoneAction_t &a, const char *afterScene) {
    b.add("0x%02x", a.Type);
    if (a.Type == 0) {
        const uint8_t *m = a.MacAddr;
        // The address is held in reverse: bytes 01 02 03 04 05 06 07 08 in memory are written as
        // 08:07:06:05:04:03:02:01.
        b.add(" , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X , 0x%02X ", m[7], m[6], m[5], m[4], m[3], m[2],
              m[1], m[0], a.Epoint, a.TaskNum);
        for (int i = 0; i < a.TaskNum && i < kSecurityTasksMax; ++i)
            b.add(", 0x%02x , 0x%08x , 0x%08x", a.Task[i].TaskType, static_cast<uint32_t>(a.Task[i].Data1),
                  static_cast<uint32_t>(a.Task[i].Data2));
    } else if (a.Type == 1) {
        b.add(" , 0x%04X%s", a.ScenesId, afterScene);
    }
}

void securityAction_Parse(const char **p, SecurityZoneAction_t *a, parsingResult_t *r) {
    *a = SecurityZoneAction_t{};
    sdb_txt_parser_get_numeric_field(p, &a->Type, 1, false, r);
    // Stops here on an error, so a type that was not read does not choose a branch.
    if (!sdb_ParseAccepted(*r)) return;
    if (a->Type == 0) {
        sdb_txt_parser_get_hex_field(p, a->MacAddr, 8, r);
        sdb_txt_parser_get_numeric_field(p, &a->Epoint, 1, false, r);
        // The limit passed here keeps the loop inside the fixed Task array, and the loop ends at
        // the first field that fails.
        a->TaskNum = sdb_txt_parser_get_count(p, kSecurityTasksMax, r);
        for (int i = 0; i < a->TaskNum && sdb_ParseAccepted(*r); ++i) {
            sdb_txt_parser_get_numeric_field(p, &a->Task[i].TaskType, 1, false, r);
            sdb_txt_parser_get_numeric_field(p, &a->Task[i].Data1, 4, true, r);
            sdb_txt_parser_get_numeric_field(p, &a->Task[i].Data2, 4, true, r);
        }
    } else if (a->Type == 1) {
        sdb_txt_parser_get_numeric_field(p, &a->ScenesId, 2, false, r);
    }
}

std::recursive_mutex &securityList_Lock() { return sZoneLock; }

void SecurityListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, ZoneKey);
    sdb_consolidate_dbLocked(&sDb);
}

// Takes the three locks one after another, not nested, so closing adds no lock order of its own.
void securityList_CloseDatabase() {
    {
        std::lock_guard<std::recursive_mutex> guard(sZoneLock);
        dropAll();
    }
    {
        std::lock_guard<std::mutex> guard(sTokenLock);
        // Frees the tokens one at a time. Dropping only the head would let each node destroy the
        // next from inside its own destructor, and the stack would grow with the list.
        auto t = std::move(g_p_SecurityTokenHead);
        while (t) t = std::move(t->next);
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

const char *SecurityListComposeRecord(const SecurityRecord_t *z, std::string *buffer) {
    if (z == nullptr || buffer == nullptr) return nullptr;
    // Checked before anything is written, because the parser applies the same limits to the counts
    // and such a line could not be loaded again.
    if (z->Headmembers.size() > kSecurityMembersMax || z->ZoneActionHead.size() > kSecurityZoneActionsMax ||
        z->PushNumberHead.size() > kSecurityPushMax)
        return nullptr;
    for (const SecurityZoneAction_t &a : z->ZoneActionHead)
        if (a.TaskNum > kSecurityTasksMax) return nullptr;
    SdbLineBuilder b;
    b.add("        0x%02X , 0x%04X", z->datVersion, z->id);
    b.addQuoted(" , ", textOf(z->name, kSecurityNameMax), "");
    // The three counts come from the lists themselves, not from memberNum and its like, so they
    // agree with the entries that follow. All three stand before the first entry: sensors, then
    // actions, then push numbers, the order security_ParseLine expects.
    b.add(" , 0x%02X , 0x%02X , 0x%02x , 0x%02x , 0x%02x , 0x%02x", z->ZoneType, z->Bypass, z->IsDisablePushMessage,
          static_cast<unsigned>(z->Headmembers.size()), static_cast<unsigned>(z->ZoneActionHead.size()),
          static_cast<unsigned>(z->PushNumberHead.size()));
    for (const SecurityMembersRecord_t &m : z->Headmembers) {
        const uint8_t *a = m.MacAddr;
        b.add(" , %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x , 0x%02x , 0x%02x , 0x%04x , 0x%02x", a[7], a[6], a[5],
              a[4], a[3], a[2], a[1], a[0], m.endpoint, m.MomentStatus, m.TriggerZoneStatus, m.IsByPass);
    }
    for (const SecurityZoneAction_t &a : z->ZoneActionHead) {
        b.add(" , ");
        securityAction_Compose(b, a, "");
    }
    for (const PushMember_t &n : z->PushNumberHead) {
        b.addQuoted(" , ", textOf(n.PushNumber, kPushNumberMax), "");
        b.addQuoted(" , ", textOf(n.PushNumberNote, kPushNumberNoteMax), "");
    }
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// Fills a zone from a line in the order SecurityListComposeRecord writes. Each loop ends at the
// first error, and a failed line leaves no list entries and zero counts. The plain fields read
// before the error stay set, so callers must go by the result and not by the record.
int security_ParseLine(const char *line, SecurityRecord_t *z, parsingResult_t *result) {
    *z = SecurityRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &z->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &z->id, 2, false, &r);
    sdb_txt_parser_get_quoted_string(&p, z->name, kSecurityNameMax, &r);
    sdb_txt_parser_get_numeric_field(&p, &z->ZoneType, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &z->Bypass, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &z->IsDisablePushMessage, 1, false, &r);
    uint8_t sensors = sdb_txt_parser_get_count(&p, kSecurityMembersMax, &r);
    uint8_t actions = sdb_txt_parser_get_count(&p, kSecurityZoneActionsMax, &r);
    uint8_t pushes = sdb_txt_parser_get_count(&p, kSecurityPushMax, &r);
    for (int i = 0; i < sensors && sdb_ParseAccepted(r); ++i) {
        SecurityMembersRecord_t m;
        sdb_txt_parser_get_hex_field(&p, m.MacAddr, 8, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.endpoint, 1, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.MomentStatus, 1, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.TriggerZoneStatus, 2, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.IsByPass, 1, false, &r);
        z->Headmembers.push_back(m);
    }
    for (int i = 0; i < actions && sdb_ParseAccepted(r); ++i) {
        SecurityZoneAction_t a;
        securityAction_Parse(&p, &a, &r);
        z->ZoneActionHead.push_back(a);
    }
    for (int i = 0; i < pushes && sdb_ParseAccepted(r); ++i) {
        PushMember_t n;
        sdb_txt_parser_get_quoted_string(&p, n.PushNumber, kPushNumberMax, &r);
        sdb_txt_parser_get_quoted_string(&p, n.PushNumberNote, kPushNumberNoteMax, &r);
        z->PushNumberHead.push_back(n);
    }
    if (!sdb_ParseAccepted(r)) {
        z->Headmembers.clear();
        z->ZoneActionHead.clear();
        z->PushNumberHead.clear();
    }
    syncCounts(z);
    return r.code;
}

// Answers 0 for the wanted zone's line, 2 for another zone's, 3 for a line that does not parse and
// -1 for a null argument. The key must point at a uint16_t.
int SecurityListCheckKeyId(const char *line, const void *id) {
    if (line == nullptr || id == nullptr) return -1;
    SecurityRecord_t z;
    if (!sdb_ParseAccepted({nullptr, security_ParseLine(line, &z, nullptr), 0})) return 3;
    return z.id == *static_cast<const uint16_t *>(id) ? 0 : 2;
}

int SecurityListToMemory() {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    dropAll();  // a second load (the gateway became master again) replaces the list
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        auto z = std::make_shared<SecurityRecord_t>();
        parsingResult_t r;
        if (!sdb_ParseAccepted({nullptr, security_ParseLine(line, z.get(), &r), 0})) {
            MYPRINTF("bad zone line: %s\n", parsingErrorStrings[r.code]);
            // A bad line is marked in the file and passed over, so the zones behind it still load.
            sdbtMarkErrorLocked(sDb.get(), line, &r);
            continue;
        }
        (g_p_SecurityListLast ? g_p_SecurityListLast->next : g_p_SecurityListHead) = z;
        // Appending at the tail keeps the file's order, while SecurityListAddSecurity puts a new
        // zone in front. The tail also spares a walk through the list for each line.
        g_p_SecurityListLast = z;
        g_SecurityNum.fetch_add(1);
    }
    return g_SecurityNum.load();
}

// Stores the line only; the zone enters memory through SecurityListAddSecurity. An existing line
// with the same id is not looked for here, so a changed zone belongs in SecurityDbRewriteSecurity.
bool SecurityDbAddSecurity(const SecurityRecord_t *zone) {
    std::string line;
    if (SecurityListComposeRecord(zone, &line) == nullptr) {
        MYPRINTF("zone not stored: a count passes its limit or the line does not fit\n");
        return false;
    }
    const bool stored = sdb_AddRecordAndHandOff(sDb.get(), line, kSecurityZoneRecordDataId);
    return stored;
}

bool SecurityDbRewriteSecurity(const SecurityRecord_t *zone) {
    std::string line;
    if (zone == nullptr) return false;
    if (SecurityListComposeRecord(zone, &line) == nullptr) {
        MYPRINTF("zone not stored again: a count passes its limit or the line does not fit\n");
        return false;
    }
    // Comes after composing, so a zone that cannot be written is not announced as removed, and
    // before the hand-over, so the slaves do not drop the new line in place of the old.
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityZoneDat, zone->id);
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &zone->id, SecurityListCheckKeyId, line,
                                       kSecurityZoneRecordDataId);
}

void SecurityDbRemoveSecurityById(uint16_t id) {
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), &id, SecurityListCheckKeyId);
    }
    // Sent outside the engine lock, and also when no line had that id. The zone in memory is taken
    // out separately by SecurityListRemoveSecurity.
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityZoneDat, id);
}

bool Security_AddRecordOfDat(const char *line) {
    // Only one whole live zone line is taken from a peer.
    return sdb_AddPeerLine<SecurityRecord_t>(sDb.get(), line, security_ParseLine);
}

// Finds the lowest free id from 1 up. The id is not reserved, so a caller must hold the list lock
// until its zone is added, or a second caller can get the same one.
uint16_t SecurityListGetUnusedId() {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    uint16_t candidate = 1;
    for (SecurityNode z = g_p_SecurityListHead; z;) {
        if (z->id == candidate) {
            ++candidate;
            // The list is not sorted, so each hit starts the walk again. With ids 2, 1, 3 the
            // candidate goes from 1 to 2 to 3 to 4, and the last walk finds no 4; with 3 and 1 the
            // answer is 2.
            z = g_p_SecurityListHead;
        } else {
            z = z->next;
        }
    }
    return candidate;
}

// The shared pointer keeps the zone alive even after it leaves the list, but its fields still need
// the list lock.
SecurityNode SecurityListGetRecordById(uint16_t id) {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    for (SecurityNode z = g_p_SecurityListHead; z; z = z->next)
        if (z->id == id) return z;
    return nullptr;
}

// The zone must not be in the list already, since linking the head again would make it its own
// successor. Ids are not compared; with two equal ids the look-up finds the newer zone, which
// stands in front.
void SecurityListAddSecurity(SecurityNode zone) {
    if (!zone) return;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    syncCounts(zone.get());
    zone->next = g_p_SecurityListHead;
    g_p_SecurityListHead = zone;
    if (!g_p_SecurityListLast) g_p_SecurityListLast = zone;
    g_SecurityNum.fetch_add(1);
}

void SecurityListRemoveSecurity(uint16_t id) {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    SecurityNode prev;
    for (SecurityNode z = g_p_SecurityListHead; z; prev = z, z = z->next) {
        if (z->id != id) continue;
        (prev ? prev->next : g_p_SecurityListHead) = z->next;
        // The tail stays right, so it never points at a freed zone.
        if (g_p_SecurityListLast == z) g_p_SecurityListLast = prev;
        // Others may still hold this zone. Cutting the link and emptying the lists shows them a
        // zone with no members and no way back into the list.
        z->next = nullptr;
        z->Headmembers.clear();
        z->ZoneActionHead.clear();
        z->PushNumberHead.clear();
        syncCounts(z.get());
        g_SecurityNum.fetch_sub(1);
        return;
    }
}

SecurityNode SecurityListAddMember(uint16_t id, const SecurityMembersRecord_t &member) {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    SecurityNode z = SecurityListGetRecordById(id);
    if (!z) return nullptr;
    // A known sensor only has its two status fields renewed; its bypass setting stays, and the
    // member limit does not matter. A null result therefore means an unknown zone or a new sensor
    // for a full one.
    if (SecurityMembersRecord_t *m = findSensor(z.get(), member.MacAddr, member.endpoint)) {
        m->MomentStatus = member.MomentStatus;
        m->TriggerZoneStatus = member.TriggerZoneStatus;
        return z;
    }
    if (z->Headmembers.size() >= kSecurityMembersMax) return nullptr;
    z->Headmembers.push_back(member);
    syncCounts(z.get());
    return z;
}

namespace {
template <typename Vec, typename Pred>
int eraseFirst(SecurityRecord_t *zone, Vec &v, Pred pred) {
    auto it = std::find_if(v.begin(), v.end(), pred);
    if (it == v.end()) return 0;
    v.erase(it);
    syncCounts(zone);
    return 1;
}
}  // namespace

// The endpoint is not compared, so a device present with two endpoints loses one entry per call.
int SecurityListRemoveSecurityMemberByMac(SecurityRecord_t *zone, const uint8_t mac[8]) {
    if (zone == nullptr || mac == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    return eraseFirst(zone, zone->Headmembers,
                      [mac](const SecurityMembersRecord_t &m) { return std::memcmp(m.MacAddr, mac, 8) == 0; });
}

int SecurityListRemoveSecurityMember2(SecurityRecord_t *zone, const char *macText, uint8_t endpoint) {
    if (zone == nullptr || macText == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    return eraseFirst(zone, zone->Headmembers, [macText, endpoint](const SecurityMembersRecord_t &m) {
        return m.endpoint == endpoint && security_MacTextEquals(m.MacAddr, macText);
    });
}

SecurityMembersRecord_t *SecurityListGetIASMember(SecurityRecord_t *zone, const uint8_t mac[8], uint8_t endpoint) {
    if (zone == nullptr || mac == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    return findSensor(zone, mac, endpoint);
}

// The pointer leads into the zone's vector, and the guard here ends on return. The caller must
// hold the list lock itself while using it, and look again after any add or remove.
SecurityMembersRecord_t *SecurityListGetIASMember2(SecurityRecord_t *zone, const char *macText, uint8_t endpoint) {
    if (zone == nullptr || macText == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    for (SecurityMembersRecord_t &m : zone->Headmembers)
        if (m.endpoint == endpoint && security_MacTextEquals(m.MacAddr, macText)) return &m;
    return nullptr;
}

SecurityNode Security_AddActionMember(uint16_t id, const SecurityZoneAction_t &action) {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    SecurityNode z = SecurityListGetRecordById(id);
    if (!z) return nullptr;
    for (SecurityZoneAction_t &a : z->ZoneActionHead) {
        if (action.Type == 0 && a.Type == 0 && std::memcmp(a.MacAddr, action.MacAddr, 8) == 0 &&
            a.Epoint == action.Epoint) {
            // The new tasks replace the old ones and are not added to them: three held tasks and
            // an action with one leave one. Capping the count keeps later loops inside the array,
            // and copying the whole array leaves no old task behind.
            a.TaskNum = std::min<uint8_t>(action.TaskNum, kSecurityTasksMax);
            std::memcpy(a.Task, action.Task, sizeof a.Task);
            return z;
        }
        // A scene already present counts as added, even in a full zone, so null is left for an
        // unknown zone or a new action without room.
        if (action.Type == 1 && a.Type == 1 && a.ScenesId == action.ScenesId) return z;
    }
    if (z->ZoneActionHead.size() >= kSecurityZoneActionsMax) return nullptr;
    SecurityZoneAction_t copy = action;
    copy.TaskNum = std::min<uint8_t>(copy.TaskNum, kSecurityTasksMax);
    z->ZoneActionHead.push_back(copy);
    syncCounts(z.get());
    return z;
}

int SecurityListDelZoneActionMember(uint16_t id, const char *macText, uint8_t endpoint, uint16_t sceneId,
                                    uint8_t removeKind) {
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    SecurityNode z = SecurityListGetRecordById(id);
    if (!z) return 0;
    // Kind 0 looks for a device by address text and endpoint, kind 1 for a scene by its id;
    // another kind removes nothing. Arguments the kind does not need are ignored.
    return eraseFirst(z.get(), z->ZoneActionHead, [=](const SecurityZoneAction_t &a) {
        if (removeKind == 0)
            return a.Type == 0 && macText != nullptr && a.Epoint == endpoint && security_MacTextEquals(a.MacAddr, macText);
        return removeKind == 1 && a.Type == 1 && a.ScenesId == sceneId;
    });
}

int SecurityListDelZoneActionMember2(SecurityRecord_t *zone, const uint8_t mac[8], uint16_t sceneId,
                                     uint8_t removeKind) {
    if (zone == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    // Here a device action matches on its address alone, whatever its endpoint, and only the first
    // one goes.
    return eraseFirst(zone, zone->ZoneActionHead, [=](const SecurityZoneAction_t &a) {
        if (removeKind == 0) return a.Type == 0 && mac != nullptr && std::memcmp(a.MacAddr, mac, 8) == 0;
        return removeKind == 1 && a.Type == 1 && a.ScenesId == sceneId;
    });
}

void SecurityListAddPushNumber(SecurityRecord_t *zone, const char *number) {
    if (zone == nullptr || number == nullptr) return;
    // Compared as it is held (cut to 32), so a long number is not added again on every call.
    std::string held = sdb_CleanText(textOf(number, kPushNumberMax));
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    for (const PushMember_t &n : zone->PushNumberHead)
        if (held == n.PushNumber) return;
    if (zone->PushNumberHead.size() >= kSecurityPushMax) return;
    PushMember_t n;
    std::memcpy(n.PushNumber, held.data(), held.size());
    // New numbers go in front, so the latest is also the first one written to the file.
    zone->PushNumberHead.insert(zone->PushNumberHead.begin(), n);
    syncCounts(zone);
}

int SecurityListDelPushNumber(SecurityRecord_t *zone, const char *number) {
    if (zone == nullptr || number == nullptr) return 0;
    // Cleaned and cut just as the add does it. A number of 40 bytes is cut to its first 32 on both
    // paths, so the full text still finds its entry.
    std::string given = sdb_CleanText(textOf(number, kPushNumberMax));
    std::lock_guard<std::recursive_mutex> guard(sZoneLock);
    return eraseFirst(zone, zone->PushNumberHead, [&given](const PushMember_t &n) { return given == n.PushNumber; });
}

// Refuses a null, empty or overlong token instead of cutting it. A token already held moves to the
// front, which makes it the last to be dropped.
bool SecurityTokenListAddToken(const char *token) {
    if (token == nullptr || *token == '\0' || strnlen(token, kSecurityTokenMax + 1) > kSecurityTokenMax) return false;
    auto t = std::make_shared<SecurityTokenRecord_t>();
    t->SecurityToken = token;
    std::lock_guard<std::mutex> guard(sTokenLock);
    unlinkToken(t->SecurityToken);
    t->next = g_p_SecurityTokenHead;
    g_p_SecurityTokenHead = t;
    // The list stays bounded: the oldest tokens go first.
    int held = 1;
    for (auto n = g_p_SecurityTokenHead; n; n = n->next) {
        // The counter equals the position of n in the list. With a limit of 3 and four tokens,
        // positions 1 and 2 pass, and at position 3 everything behind it is released, one node at
        // a time.
        if (held++ < kSecurityTokensHeld) continue;
        auto rest = std::move(n->next);
        while (rest) rest = std::move(rest->next);
        break;
    }
    return true;
}

int SecurityTokenListDelToken(const char *token) {
    if (token == nullptr) return 0;
    std::lock_guard<std::mutex> guard(sTokenLock);
    return unlinkToken(token);
}

// Returns 1 when the token is held and 0 when it is not, the reverse of what strcmp would suggest.
int SecurityStrcmpToken(const char *token) {
    if (token == nullptr) return 0;
    std::lock_guard<std::mutex> guard(sTokenLock);
    for (auto t = g_p_SecurityTokenHead; t; t = t->next)
        if (t->SecurityToken == token) return 1;
    return 0;
}
