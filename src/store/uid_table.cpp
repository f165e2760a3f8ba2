/*
 * Keeps a linked list of uid records and, separately, a record file of the same lines. Adding to
 * the list or removing from it by uid changes memory alone, while removal by MAC and endpoint also
 * deletes the file's line. The list belongs to sUidLock and the file handle to the engine lock;
 * where both are held, as in UidListToMemory, the list lock comes first. Loading appends in file
 * order, but UidListAddRecord puts new records at the head, and look-ups return the first match.
 */
#include "store/uid_table.h"

#include <cstring>
#include <string_view>

#include "store/record_engine.h"

UidNode g_p_UidRecordListHead;
UidNode g_p_UidRecordListLast;
std::atomic<int> g_UidRecordNum{0};

namespace {
std::mutex sUidLock;
DbHandle sDb;          // guarded by the engine lock
// One shared parse target: each ParseRecordLocked call overwrites it, so a result that must last
// is copied, as UidListToMemory does.
uidRecord_t sParsed;   // guarded by the engine lock

// Comparing kUidMax + 1 characters includes the terminator, so a 65-character text does not match
// a stored uid equal to its first 64.
bool UidIs(const char *have, const char *want) {
    return want != nullptr && want[0] != '\0' && std::strncmp(have, want, kUidMax + 1) == 0;
}

// The output is blanked first, so a null or empty line leaves an empty uid, which no key matches.
// The fields start after the line's first character and are read in order, each call moving p on.
int ParseLine(const char *line, uidRecord_t *out) {
    *out = uidRecord_t{};
    parsingResult_t r;
    if (line == nullptr || line[0] == '\0') return SDB_TXT_PARSER_RESULT_FIELD_MISSING;
    const char *p = line + 1;
    sdb_txt_parser_get_hex_field(&p, out->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &out->Endpoint, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, out->Uid, kUidMax, &r);
    return r.code;
}

// Unlinks n (after prev, none: the head). Under sUidLock.
void Unlink(const UidNode &prev, const UidNode &n) {
    (prev ? prev->next : g_p_UidRecordListHead) = n->next;
    // When the only node goes, prev is empty and the tail becomes empty too. The caller's n must
    // be its own pointer, not a reference to the link overwritten above, or the node could be
    // freed here.
    if (g_p_UidRecordListLast == n) g_p_UidRecordListLast = prev;
    n->next = nullptr;
    g_UidRecordNum.fetch_sub(1);
}

void DropAll() {
    // Unlinked one by one so a long list is not freed by recursion.
    while (g_p_UidRecordListHead) g_p_UidRecordListHead = std::move(g_p_UidRecordListHead->next);
    // The tail pointer still owns the last node, so that one is released only now.
    g_p_UidRecordListLast = nullptr;
    g_UidRecordNum.store(0);
}
}  // namespace

std::mutex &uidList_Lock() { return sUidLock; }

// Opening does not fill the list; UidListToMemory does that as a separate step.
void uidListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path);
    if (sDb) sdb_consolidate_dbLocked(&sDb);
}

void uidList_CloseDatabase() {
    {
        // The list lock is given up before the engine lock is taken, so the two are not nested
        // here.
        std::lock_guard<std::mutex> g(sUidLock);
        DropAll();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// The MAC is stored low byte first but written high byte first: bytes 01 02 03 04 05 06 07 08
// become 08:07:06:05:04:03:02:01. The returned pointer belongs to *buffer and ends with its next
// change.
const char *uidListComposeRecord(const uidRecord_t *record, std::string *buffer) {
    if (record == nullptr || buffer == nullptr) return nullptr;
    const uint8_t *m = record->MacAddr;
    SdbLineBuilder b;
    b.add("         %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X", m[7], m[6], m[5], m[4], m[3], m[2], m[1], m[0],
          record->Endpoint);
    // strnlen stops at 64 characters, so a Uid without a terminator is not read past its field.
    b.addQuoted(" , ", std::string_view(record->Uid, strnlen(record->Uid, kUidMax)), " ");
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

namespace {
uidRecord_t *ParseRecordLocked(const char *line) {
    ParseLine(line, &sParsed);
    return &sParsed;
}
}  // namespace

uidRecord_t *uidListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    return ParseRecordLocked(line);
}

// Parses into a local record, so the engine can call it during a search without disturbing
// sParsed. The answers are 0 for a match, 2 for another uid and -1 for a null argument.
int UidListCheckKeyuid(const char *line, const void *uid) {
    if (line == nullptr || uid == nullptr) return -1;
    uidRecord_t r;
    ParseLine(line, &r);
    return UidIs(r.Uid, static_cast<const char *>(uid)) ? 0 : 2;
}

bool UidDbAddRecord(const uidRecord_t *record) {
    std::string line;
    // The line is composed before the engine lock is taken; a record that cannot be composed never
    // reaches the file.
    if (uidListComposeRecord(record, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line.c_str());
}

void UidDbRemoveRecordByuid(const char *uid) {
    if (uid == nullptr) return;
    SdbLock lock(sdb_EngineLock());
    sdb_delete_recordLocked(sDb.get(), uid, UidListCheckKeyuid);
}

uidRecord_t *UidDbGetRecordByuid(const char *uid) {
    if (uid == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    const char *line = sdb_get_recordLocked(sDb.get(), uid, UidListCheckKeyuid, nullptr);
    return line ? ParseRecordLocked(line) : nullptr;
}

// Both locks are held for the whole load, so no other list operation sees it half built. Running
// it again replaces the list, including records that were added only in memory.
int UidListToMemory() {
    std::lock_guard<std::mutex> g(sUidLock);
    DropAll();
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    // No key and a running context make the engine step through the records, where
    // UidDbGetRecordByuid passes a key and no context for a single search.
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        auto n = std::make_shared<uidRecord_t>(*ParseRecordLocked(line));
        n->next = nullptr;
        (g_p_UidRecordListLast ? g_p_UidRecordListLast->next : g_p_UidRecordListHead) = n;
        g_p_UidRecordListLast = n;
        g_UidRecordNum.fetch_add(1);
    }
    return g_UidRecordNum.load();
}

// The newest record goes first, so it hides an older one with the same uid or endpoint from
// look-ups. A node already in the list must not be added again: at the head it would become its
// own successor and walks would not end.
void UidListAddRecord(UidNode record) {
    if (!record) return;
    std::lock_guard<std::mutex> g(sUidLock);
    record->next = g_p_UidRecordListHead;
    g_p_UidRecordListHead = record;
    if (!g_p_UidRecordListLast) g_p_UidRecordListLast = record;
    g_UidRecordNum.fetch_add(1);
}

// The returned pointer shares ownership, so the record survives a later removal from the list. A
// null or empty uid finds nothing.
UidNode UidListGetRecordByUid(const char *uid) {
    std::lock_guard<std::mutex> g(sUidLock);
    for (UidNode n = g_p_UidRecordListHead; n; n = n->next)
        if (UidIs(n->Uid, uid)) return n;
    return nullptr;
}

UidNode UidListGetRecordByMacEpoint(const uint8_t mac[8], uint8_t endpoint) {
    if (mac == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(sUidLock);
    for (UidNode n = g_p_UidRecordListHead; n; n = n->next)
        if (n->Endpoint == endpoint && std::memcmp(n->MacAddr, mac, 8) == 0) return n;
    return nullptr;
}

int UidListRemoveRecordByMacEpoint(const uint8_t mac[8], uint8_t endpoint, char *uid) {
    if (mac == nullptr) return 0;
    // Keeps the unlinked node alive after the list lock is released, for the uid copy and the file
    // removal below. That removal takes the engine lock without holding the list lock.
    UidNode found;
    {
        std::lock_guard<std::mutex> g(sUidLock);
        UidNode prev;
        for (UidNode n = g_p_UidRecordListHead; n; prev = n, n = n->next) {
            if (n->Endpoint != endpoint || std::memcmp(n->MacAddr, mac, 8) != 0) continue;
            Unlink(prev, n);
            found = n;
            break;
        }
    }
    if (!found) return 0;
    // Copies the whole field with its terminator; when no record was found, the caller's buffer
    // stays untouched.
    if (uid != nullptr) std::memcpy(uid, found->Uid, sizeof found->Uid);
    UidDbRemoveRecordByuid(found->Uid);
    return 1;
}

int UidListRemoveRecord(const char *uid) {
    std::lock_guard<std::mutex> g(sUidLock);
    UidNode prev;
    for (UidNode n = g_p_UidRecordListHead; n; prev = n, n = n->next) {
        if (!UidIs(n->Uid, uid)) continue;
        Unlink(prev, n);
        // The walk has to stop here, since Unlink cleared n->next.
        return 1;
    }
    return 0;
}
