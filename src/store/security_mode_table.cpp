/*
 * Keeps security modes as a linked list in memory and as text lines in a record file. A mode owns
 * a vector of zones and six numbered vectors of actions; the vectors are what counts, and the
 * number fields beside them are copies refreshed after changes. The list has its own recursive
 * lock and the file the engine's lock; where both are held, the list lock is taken first. Edits in
 * memory are not written out by themselves: the caller stores the mode afterwards. The database
 * must be opened before the load, which also picks the armed mode.
 */
#include "store/security_mode_table.h"
#include "store/record_chain.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/record_engine.h"
#include "store/store_ports.h"

std::atomic<int> g_SecurityModeNum{0};
SecurityModeNode g_p_SecurityModeListHead;
SecurityModeNode g_p_SecurityModeListLast;
// Set here only by the load, from a stored line with a non-zero Setting. Emptying the list or
// removing a mode leaves the value as it was.
std::atomic<uint16_t> g_SecurityMode{0};

namespace {
constexpr char kLogTag[] = "dbsecuritymode";
constexpr uint16_t kModeNeverArmed = 255;  // its arming state never chooses the armed mode
// Recursive because functions holding it call others that take it again: adding an action looks
// the mode up, and adding a zone searches the zones. A plain mutex would block there.
std::recursive_mutex sModeLock;
DbHandle sDb;  // guarded by the engine lock

// Stops after max characters even if no terminator has been found.
std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// The order must match the list numbers in securityMode_ActionList: list 5 is the delay actions in
// both. Otherwise syncCounts would write sizes into the wrong fields. Other numbers give null.
uint8_t *countOf(SecurityModeRecord_t *m, int listNumber) {
    uint8_t *counts[kSecurityModeLists] = {&m->ProtectionSucceedActionsNum, &m->ProtectionFailActionsNum,
                                           &m->WithdrawSucceedActionsNum,   &m->WithdrawFailActionsNum,
                                           &m->DelayActionsNum,             &m->ZoneActionsNum};
    return listNumber >= 1 && listNumber <= kSecurityModeLists ? counts[listNumber - 1] : nullptr;
}

// Must follow each change to the size of a vector, since the count fields do not follow by
// themselves.
void syncCounts(SecurityModeRecord_t *m) {
    m->ZoneNum = static_cast<uint8_t>(m->ZoneListHead.size());
    for (int i = 1; i <= kSecurityModeLists; ++i) *countOf(m, i) = static_cast<uint8_t>(securityMode_ActionList(m, i)->size());
}

void clearLists(SecurityModeRecord_t *m) {
    m->ZoneListHead.clear();
    for (int i = 1; i <= kSecurityModeLists; ++i) securityMode_ActionList(m, i)->clear();
    syncCounts(m);
}

// List lock required.
void dropAll() {
    // Empties list, tail and count together. The tail holds a reference of its own, so leaving it
    // set would keep the last mode alive and make the next load append behind it.
    chain_Drop(g_p_SecurityModeListHead);
    g_p_SecurityModeListLast = nullptr;
    g_SecurityModeNum.store(0);
}

// Removes the first match only and keeps the order of the rest. A list number outside the known
// range, like no match, answers 0. The caller holds the list lock.
template <typename Pred>
int eraseFirstAction(SecurityModeRecord_t *mode, int listNumber, Pred pred) {
    std::vector<SecurityModeAction_t> *list = securityMode_ActionList(mode, listNumber);
    if (list == nullptr) return 0;
    auto it = std::find_if(list->begin(), list->end(), pred);
    if (it == list->end()) return 0;
    list->erase(it);
    syncCounts(mode);
    return 1;
}

// Gives the engine the mode id in decimal as the key of a line, so id 0x0010 becomes "16". A line
// that does not parse has an empty key.
std::string ModeKey(const char *line) {
    SecurityModeRecord_t m;
    if (!sdb_ParseAccepted({nullptr, securityMode_ParseLine(line, &m, nullptr), 0})) return {};
    return std::to_string(m.ModeId);
}
}  // namespace

std::recursive_mutex &securityModeList_Lock() { return sModeLock; }

// A null mode gives a null list, so a caller can pass on the result of a failed look-up and test
// once.
std::vector<SecurityModeAction_t> *securityMode_ActionList(SecurityModeRecord_t *m, int listNumber) {
    if (m == nullptr) return nullptr;
    switch (listNumber) {
    case 1: return &m->ProtectionSucceedActionsHead;
    case 2: return &m->ProtectionFailActionsHead;
    case 3: return &m->WithdrawSucceedActionsHead;
    case 4: return &m->WithdrawFailActionsHead;
    case 5: return &m->DelayActionsHead;
    case 6: return &m->ZoneActionsHead;
    default: return nullptr;
    }
}

// Comes before the load and before any storing, since those work through the handle opened here.
void SecurityModeListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, ModeKey);
    sdb_consolidate_dbLocked(&sDb);
}

void securityModeList_CloseDatabase() {
    {
        // The list lock is released before the engine lock is taken, so the two are not held
        // together here.
        std::lock_guard<std::recursive_mutex> guard(sModeLock);
        dropAll();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// Checks each limit before it builds anything, so a mode that is too large yields null and not a
// shortened line. The text returned belongs to *buffer and lasts as long as that string is
// unchanged.
const char *SecurityModeListComposeRecord(const SecurityModeRecord_t *m, std::string *buffer) {
    if (m == nullptr || buffer == nullptr || m->ZoneListHead.size() > kSecurityModeZonesMax) return nullptr;
    auto *mm = const_cast<SecurityModeRecord_t *>(m);  // the lists are only read
    for (int i = 1; i <= kSecurityModeLists; ++i) {
        const auto *list = securityMode_ActionList(mm, i);
        if (list->size() > kSecurityModeActionsMax) return nullptr;
        for (const SecurityModeAction_t &a : *list)
            if (a.TaskNum > kSecurityTasksMax) return nullptr;
    }
    SdbLineBuilder b;
    b.add("        0x%02x , 0x%04X , 0x%02x", m->datVersion, m->ModeId, m->Setting);
    b.addQuoted(" , ", textOf(m->ModeName, kSecurityNameMax), "");
    b.add(" , 0x%02x , 0x%02x , 0x%02x , 0x%02x", m->IsAllowWithdraw, m->IsAllowDisable, m->IsAllowDelay,
          static_cast<unsigned>(m->ZoneListHead.size()));
    // All six counts come before any zone or action. With 2 zones and action lists of 1, 0, 0, 0,
    // 3 and 0 entries, the counts read 2, 1, 0, 0, 0, 3, 0, and then 2 zones and 4 actions follow.
    // The sizes come from the vectors, so stale count fields do no harm.
    for (int i = 1; i <= kSecurityModeLists; ++i)
        b.add(" , 0x%02x", static_cast<unsigned>(securityMode_ActionList(mm, i)->size()));
    for (const SecurityModeZoneMembersRecord_t &z : m->ZoneListHead) b.add(" , 0x%04x , 0x%02x", z.ZoneId, z.ByPassType);
    // Actions carry no list number in the line; their position alone tells which list they belong
    // to, so the lists must be written in number order.
    for (int i = 1; i <= kSecurityModeLists; ++i) {
        for (const SecurityModeAction_t &a : *securityMode_ActionList(mm, i)) {
            b.add(" , ");
            securityAction_Compose(b, a, " ");
        }
    }
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// Reads the fields in the order SecurityModeListComposeRecord writes them, so both must change
// together. The reset at the start also clears next; a mode that is already in the list must not
// be parsed into.
int securityMode_ParseLine(const char *line, SecurityModeRecord_t *m, parsingResult_t *result) {
    *m = SecurityModeRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &m->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &m->ModeId, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &m->Setting, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, m->ModeName, kSecurityNameMax, &r);
    sdb_txt_parser_get_numeric_field(&p, &m->IsAllowWithdraw, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &m->IsAllowDisable, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &m->IsAllowDelay, 1, false, &r);
    uint8_t zones = sdb_txt_parser_get_count(&p, kSecurityModeZonesMax, &r);
    // The six lengths are kept aside because the zones stand between them and the actions they
    // describe.
    uint8_t lengths[kSecurityModeLists] = {};
    for (uint8_t &n : lengths) n = sdb_txt_parser_get_count(&p, kSecurityModeActionsMax, &r);
    // Stops at the first fault, so a damaged line does not add further zones after it.
    for (int i = 0; i < zones && sdb_ParseAccepted(r); ++i) {
        SecurityModeZoneMembersRecord_t z;
        sdb_txt_parser_get_numeric_field(&p, &z.ZoneId, 2, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &z.ByPassType, 1, false, &r);
        m->ZoneListHead.push_back(z);
    }
    for (int list = 1; list <= kSecurityModeLists; ++list) {
        // Takes as many actions as the count for this list says before moving to the next list,
        // which is how the unlabelled actions are shared out.
        for (int i = 0; i < lengths[list - 1] && sdb_ParseAccepted(r); ++i) {
            SecurityModeAction_t a;
            securityAction_Parse(&p, &a, &r);
            securityMode_ActionList(m, list)->push_back(a);
        }
    }
    // After a fault no partial zone or action list remains. Plain fields read before it do stay,
    // so callers must test the code.
    if (!sdb_ParseAccepted(r)) clearLists(m);
    syncCounts(m);
    return r.code;
}

// A line is parsed in full before its id is compared: 0 is a match, 2 another mode, 3 a line that
// does not read, -1 a null argument. The key must point at a uint16_t.
int SecurityModeListCheckKeyById(const char *line, const void *id) {
    if (line == nullptr || id == nullptr) return -1;
    SecurityModeRecord_t m;
    if (!sdb_ParseAccepted({nullptr, securityMode_ParseLine(line, &m, nullptr), 0})) return 3;
    return m.ModeId == *static_cast<const uint16_t *>(id) ? 0 : 2;
}

// Keeps the list lock for the whole load, because modes are appended straight to the live list;
// others wait and do not see it half filled. The engine lock is taken inside it. Returns the
// number of modes loaded.
int SecurityModeDbToMemory() {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    dropAll();  // a second load replaces the list
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        auto m = std::make_shared<SecurityModeRecord_t>();
        parsingResult_t r;
        if (!sdb_ParseAccepted({nullptr, securityMode_ParseLine(line, m.get(), &r), 0})) {
            MYPRINTF("bad mode line: %s\n", parsingErrorStrings[r.code]);
            sdbtMarkErrorLocked(sDb.get(), line, &r);
            // The bad line is marked in the file and left out of the list and the count; loading
            // goes on with the next one.
            continue;
        }
        // The last matching line in the file wins: if modes 1 and 4 both have a non-zero Setting,
        // 4 becomes the armed mode. Without any such line the earlier value stays.
        if (m->Setting != 0 && m->ModeId != kModeNeverArmed) g_SecurityMode.store(m->ModeId);
        (g_p_SecurityModeListLast ? g_p_SecurityModeListLast->next : g_p_SecurityModeListHead) = m;
        g_p_SecurityModeListLast = m;
        g_SecurityModeNum.fetch_add(1);
    }
    return g_SecurityModeNum.load();
}

// Writes to the file only; SecurityModeListAddMode puts the mode in memory. A null mode ends in
// the failure branch, because composing refuses it.
bool SecurityModeDbAddMode(const SecurityModeRecord_t *mode) {
    std::string line;
    if (SecurityModeListComposeRecord(mode, &line) == nullptr) {
        MYPRINTF("mode not stored: a count passes its limit or the line does not fit\n");
        return false;
    }
    const bool stored = sdb_AddRecordAndHandOff(sDb.get(), line, kSecurityModeRecordDataId);
    return stored;
}

bool SecurityModeDbRewriteMode(const SecurityModeRecord_t *mode) {
    std::string line;
    if (mode == nullptr) return false;
    if (SecurityModeListComposeRecord(mode, &line) == nullptr) {
        MYPRINTF("mode not stored again: a count passes its limit or the line does not fit\n");
        return false;
    }
    // Sent once the new line is known to fit, and before that line is handed on. The notice
    // carries just the mode id, so if it came afterwards it would fit the new line as well as the
    // old one.
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityModeDat, mode->ModeId);
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &mode->ModeId, SecurityModeListCheckKeyById, line,
                                       kSecurityModeRecordDataId);
}

// The inner block releases the engine lock before the notice goes out, so sending does not hold up
// other users of the file. The notice is sent whether or not a line was found.
void SecurityModeDbRemoveModeById(uint16_t id) {
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), &id, SecurityModeListCheckKeyById);
    }
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityModeDat, id);
}

bool SecurityMode_AddRecordOfDat(const char *line) {
    // Only one whole live mode line is taken from a peer.
    return sdb_AddPeerLine<SecurityModeRecord_t>(sDb.get(), line, securityMode_ParseLine);
}

void SecurityModeListRemoveAllMode() {
    // Held until the file is empty too, so a load, which needs the same lock, cannot refill the
    // list from the old lines in between.
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    dropAll();
    // Through the engine's own handle, so its view of the file stays right.
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}

// Starts over from the head after each hit, since the next number may belong to a mode already
// passed. With ids 2, 1, 4 in list order it tries 1, then 2, and returns 3. Nothing is reserved
// until a mode with that id is added.
uint16_t SecurityModeListGetUnusedId() {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    uint16_t candidate = 1;
    for (SecurityModeNode m = g_p_SecurityModeListHead; m;) {
        if (m->ModeId == candidate) {
            ++candidate;
            m = g_p_SecurityModeListHead;
        } else {
            m = m->next;
        }
    }
    return candidate;
}

// The mode returned stays alive while the caller holds it, but its vectors can be changed by
// others once the lock is released. Take securityModeList_Lock() around any use of them.
SecurityModeNode SecurityModeListGetRecordById(uint16_t id) {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    for (SecurityModeNode m = g_p_SecurityModeListHead; m; m = m->next)
        if (m->ModeId == id) return m;
    return nullptr;
}

void SecurityModeListAddMode(SecurityModeNode mode) {
    if (!mode) return;
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    syncCounts(mode.get());
    // New modes go to the front, while the load appends in file order. The mode must not be in the
    // list already: adding the head again would make it point at itself.
    mode->next = g_p_SecurityModeListHead;
    g_p_SecurityModeListHead = mode;
    // Only an empty list has no tail; in that case the new mode is both first and last.
    if (!g_p_SecurityModeListLast) g_p_SecurityModeListLast = mode;
    g_SecurityModeNum.fetch_add(1);
}

int SecurityModeListRemoveMode(uint16_t id) {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    SecurityModeNode prev;
    for (SecurityModeNode m = g_p_SecurityModeListHead; m; prev = m, m = m->next) {
        if (m->ModeId != id) continue;
        (prev ? prev->next : g_p_SecurityModeListHead) = m->next;
        if (g_p_SecurityModeListLast == m) g_p_SecurityModeListLast = prev;
        m->next = nullptr;
        // Unlike next, which only cuts the link, this empties the mode itself: anyone still
        // holding it finds no zones, no actions and zero counts.
        clearLists(m.get());
        g_SecurityModeNum.fetch_sub(1);
        return 1;
    }
    return 0;
}

// Updates an action that is already there or appends a new one. Null means an unknown mode, a list
// number out of range or a full list. The search comes before the size check, so a full list still
// accepts new tasks for a device it contains.
SecurityModeNode SecurityModeListAddActionMember(uint16_t id, const SecurityModeAction_t &action, int listNumber) {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    SecurityModeNode m = SecurityModeListGetRecordById(id);
    std::vector<SecurityModeAction_t> *list = securityMode_ActionList(m.get(), listNumber);
    if (list == nullptr) return nullptr;
    for (SecurityModeAction_t &a : *list) {
        if (action.Type == 0 && a.Type == 0 && std::memcmp(a.MacAddr, action.MacAddr, 8) == 0 &&
            a.Epoint == action.Epoint) {
            // Held to the limit because composing refuses a mode with more tasks, which would
            // leave the whole mode impossible to store.
            a.TaskNum = std::min<uint8_t>(action.TaskNum, kSecurityTasksMax);
            std::memcpy(a.Task, action.Task, sizeof a.Task);
            return m;
        }
        // A scene action is fully known by its scene id here, so a repeat changes nothing and
        // still counts as success.
        if (action.Type == 1 && a.Type == 1 && a.ScenesId == action.ScenesId) return m;
    }
    if (list->size() >= kSecurityModeActionsMax) return nullptr;
    SecurityModeAction_t copy = action;
    copy.TaskNum = std::min<uint8_t>(copy.TaskNum, kSecurityTasksMax);
    // Growing the vector can move its elements, so pointers to actions taken earlier must not be
    // used after this.
    list->push_back(copy);
    syncCounts(m.get());
    return m;
}

// Kind 0 matches a device by address text and endpoint, kind 1 a scene by id; any other kind
// matches nothing and the answer is 0. A null address is allowed when a scene is removed.
int SecurityModeListDelActionMember(uint16_t id, const char *macText, uint8_t endpoint, uint16_t sceneId,
                                    uint8_t removeKind, int listNumber) {
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    SecurityModeNode m = SecurityModeListGetRecordById(id);
    if (!m) return 0;
    return eraseFirstAction(m.get(), listNumber, [=](const SecurityModeAction_t &a) {
        if (removeKind == 0)
            return a.Type == 0 && macText != nullptr && a.Epoint == endpoint && security_MacTextEquals(a.MacAddr, macText);
        return removeKind == 1 && a.Type == 1 && a.ScenesId == sceneId;
    });
}

// Works on a record the caller already has, and compares the raw address without the endpoint. If
// a device is in the list with two endpoints, just the first entry goes.
int SecurityModeListDelActionMember2(SecurityModeRecord_t *mode, const uint8_t mac[8], uint16_t sceneId,
                                     uint8_t removeKind, int listNumber) {
    if (mode == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    return eraseFirstAction(mode, listNumber, [=](const SecurityModeAction_t &a) {
        if (removeKind == 0) return a.Type == 0 && mac != nullptr && std::memcmp(a.MacAddr, mac, 8) == 0;
        return removeKind == 1 && a.Type == 1 && a.ScenesId == sceneId;
    });
}

// Answers 0 when the zone was added and 1 when it was not: null mode, zone already present, or
// list full. This is the reverse of the removal functions, where 1 means done.
int SecurityModeAddZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId) {
    if (mode == nullptr) return 1;
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    if (SecurityModeListGetZoneMember(mode, zoneId) != nullptr) return 1;
    if (mode->ZoneListHead.size() >= kSecurityModeZonesMax) return 1;
    mode->ZoneListHead.push_back(SecurityModeZoneMembersRecord_t{zoneId, 0});
    syncCounts(mode);
    return 0;
}

// The pointer leads into the mode's vector. Adding or removing a zone can make it invalid, so the
// caller should hold securityModeList_Lock() for as long as it uses it.
SecurityModeZoneMembersRecord_t *SecurityModeListGetZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId) {
    if (mode == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    for (SecurityModeZoneMembersRecord_t &z : mode->ZoneListHead)
        if (z.ZoneId == zoneId) return &z;
    return nullptr;
}

int SecurityModeRemoveZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId) {
    if (mode == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(sModeLock);
    auto &zs = mode->ZoneListHead;
    auto it = std::find_if(zs.begin(), zs.end(), [zoneId](const auto &z) { return z.ZoneId == zoneId; });
    if (it == zs.end()) return 0;
    zs.erase(it);
    // The erase leaves ZoneNum at its old value until this call.
    syncCounts(mode);
    return 1;
}
