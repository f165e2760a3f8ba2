/*
 * Keeps bind records twice: as text lines in a record file and as a linked list in memory. The
 * file operations compose or parse a line and use the file under the engine lock; the list
 * operations work on head, tail and count under specialBindList_Lock. Neither side updates the
 * other, except that SpecialBindLoadDBToMem rebuilds the list from the file, so a caller changing
 * a bind has to change both. Where both locks are held together, the list lock is taken first.
 */
#include "store/special_bind_table.h"
#include "store/record_chain.h"

#include <cstring>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/record_engine.h"

std::atomic<int> g_SpecialBindNum{0};
SpecialBindNode g_p_SpecialBindListHead;
SpecialBindNode g_p_SpecialBindListLast;

namespace {
constexpr char kLogTag[] = "dbspecialbind";
std::mutex sSpecialLock;
DbHandle sDb;                 // guarded by the engine lock
SpecialBindRecord_t sParsed;  // guarded by the engine lock

// The length stops at max, so a text with no terminator within it is not read further.
std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// List lock required.
void dropAll() {
    chain_Drop(g_p_SpecialBindListHead);
    g_p_SpecialBindListLast = nullptr;
    g_SpecialBindNum.store(0);
}

// Lines always read, so a key needs the fields up to the cluster read whole.
std::string SpecialBindLineKey(const char *line) {
    SpecialBindRecord_t s;
    parsingResult_t r;
    SpecialBindListParseLine(line, &s, &r);
    // The cluster is the sixth field read by SpecialBindListParseLine. It belongs to this key,
    // while SpecialBindListCheckKey compares only MAC and endpoint; endpoint 1 with cluster 0x0500
    // ends the key in /1/1280.
    if (r.field < 6) return {};
    char text[17];
    devList_MacText(s.MacAddr, text);
    return std::string(text) + "/" + std::to_string(s.Epoint) + "/" + std::to_string(s.ClusterId);
}
}  // namespace

std::mutex &specialBindList_Lock() { return sSpecialLock; }

const char *specialbind::StandBindListComposeRecord(const SpecialBindRecord_t *s, std::string *buffer) {
    // MemberNum is checked before the sid loop uses it as its bound. The pointer returned below
    // belongs to *buffer and lasts only while that string is unchanged.
    if (s == nullptr || buffer == nullptr || s->MemberNum > kSpecialBindSidsMax) return nullptr;
    const uint8_t *a = s->MacAddr;
    SdbLineBuilder b;
    b.add("%d", s->datVersion);
    b.addQuoted(" , ", textOf(s->BindName, kSpecialBindNameMax), "");
    b.addQuoted(" , ", textOf(s->ControlType, kSpecialBindControlTypeMax), "");
    // MAC bytes go out from MacAddr[7] down to MacAddr[0]. The count ends in a comma and so does
    // each sid, so a bind without sids still ends its line with one.
    b.add(" , %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x , 0x%02x ,  0x%04x , 0x%02x,", a[7], a[6], a[5], a[4], a[3],
          a[2], a[1], a[0], s->Epoint, s->ClusterId, s->MemberNum);
    for (int i = 0; i < s->MemberNum; ++i)
        b.addQuoted(" ", textOf(s->BindQuvixFunctionSPKSid[i], kSpecialBindSidMax), " ,");
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

int SpecialBindListParseLine(const char *line, SpecialBindRecord_t *s, parsingResult_t *result) {
    *s = SpecialBindRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line;  // this table's lines have no leading blanks
    sdb_txt_parser_get_numeric_field(&p, &s->datVersion, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, s->BindName, kSpecialBindNameMax, &r);
    sdb_txt_parser_get_quoted_string(&p, s->ControlType, kSpecialBindControlTypeMax, &r);
    sdb_txt_parser_get_hex_field(&p, s->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &s->Epoint, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &s->ClusterId, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &s->MemberNum, 1, false, &r);
    // A line is never refused here: more sids than a bind holds are cut, never read past the array.
    if (s->MemberNum > kSpecialBindSidsMax) s->MemberNum = kSpecialBindSidsMax;
    for (int i = 0; i < s->MemberNum; ++i)
        sdb_txt_parser_get_quoted_string(&p, s->BindQuvixFunctionSPKSid[i], kSpecialBindSidMax, &r);
    return r.code;
}

namespace {
SpecialBindRecord_t *ParseRecordLocked(const char *line) {
    Myprintf("buf:%s\n", line);
    SpecialBindListParseLine(line, &sParsed, nullptr);
    return &sParsed;
}

bool RemoveLineLocked(const uint8_t mac[8], uint8_t endpoint) {
    SpecialBindKey key{};
    std::memcpy(key.MacAddr, mac, 8);
    key.Epoint = endpoint;
    return sdb_delete_recordLocked(sDb.get(), &key, SpecialBindListCheckKey) != nullptr;
}
}  // namespace

SpecialBindRecord_t *SpecialBindListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    return ParseRecordLocked(line);
}

void SpecialBindPrintStruct(const SpecialBindRecord_t *s) {
    if (s == nullptr) return;
    const uint8_t *a = s->MacAddr;
    Myprintf("datVersion:%d BindName:%s ControlType:%s MacAddr:%02x%02x%02x%02x%02x%02x%02x%02x Epoint:%d "
             "MemberNum:%d ClusterId:0x%04x\n",
             s->datVersion, s->BindName, s->ControlType, a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0], s->Epoint,
             s->MemberNum, s->ClusterId);
    for (int i = 0; i < s->MemberNum && i < kSpecialBindSidsMax; ++i) Myprintf("sid:%s\n", s->BindQuvixFunctionSPKSid[i]);
}

// Passed to the engine to pick a line: 0 for a match, 2 for another bind, -1 for a null argument.
// The cluster is not compared, so a line with the same MAC and endpoint matches whatever its
// cluster.
int SpecialBindListCheckKey(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const SpecialBindKey *>(key);
    SpecialBindRecord_t s;
    SpecialBindListParseLine(line, &s, nullptr);
    SpecialBindPrintStruct(&s);
    return std::memcmp(s.MacAddr, k->MacAddr, 8) == 0 && s.Epoint == k->Epoint ? 0 : 2;
}

void SpecialBindListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, SpecialBindLineKey);
    sdb_consolidate_dbLocked(&sDb);
}

void specialBindList_CloseDatabase() {
    {
        std::lock_guard<std::mutex> guard(sSpecialLock);
        dropAll();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

bool SpecialBindDbAddBind(const SpecialBindRecord_t *record) {
    std::string line;
    if (specialbind::StandBindListComposeRecord(record, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line.c_str());
}

bool SpecialBindDbRewriteBind(const SpecialBindRecord_t *record, const uint8_t *replacedEndpoint) {
    std::string line;
    if (specialbind::StandBindListComposeRecord(record, &line) == nullptr) return false;
    SpecialBindKey key{};
    std::memcpy(key.MacAddr, record->MacAddr, 8);
    key.Epoint = record->Epoint;
    SdbLock lock(sdb_EngineLock());
    // A failure here returns before the old endpoint's line is touched. When a bind moves from
    // endpoint 1 to 2, the line for 2 is stored first, then the one for 1 goes. With equal
    // endpoints the removal is skipped, as it would delete the line just stored.
    if (!sdb_ReplaceRecordLocked(sDb.get(), &key, SpecialBindListCheckKey, line.c_str())) return false;
    if (replacedEndpoint != nullptr && *replacedEndpoint != record->Epoint)
        RemoveLineLocked(record->MacAddr, *replacedEndpoint);
    return true;
}

bool SpecialBindListRemoveBindByMacEp(const uint8_t mac[8], uint8_t endpoint) {
    if (mac == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return RemoveLineLocked(mac, endpoint);
}

int SpecialBindLoadDBToMem() {
    std::lock_guard<std::mutex> guard(sSpecialLock);
    dropAll();
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        // Copies the shared sParsed, which the next line overwrites. Nodes are linked at the tail,
        // so the list follows the order in which the engine returns lines, while
        // SpecialBindListAddBindLocked puts new ones at the head.
        auto s = std::make_shared<SpecialBindRecord_t>(*ParseRecordLocked(line));
        s->next = nullptr;
        (g_p_SpecialBindListLast ? g_p_SpecialBindListLast->next : g_p_SpecialBindListHead) = s;
        g_p_SpecialBindListLast = s;
        g_SpecialBindNum.fetch_add(1);
    }
    return g_SpecialBindNum.load();
}

void SpecialBindListAddBind(SpecialBindNode record) {
    std::lock_guard<std::mutex> guard(sSpecialLock);
    SpecialBindListAddBindLocked(std::move(record));
}

// The caller holds specialBindList_Lock, which is not recursive: calling SpecialBindListAddBind
// instead would lock it twice.
void SpecialBindListAddBindLocked(SpecialBindNode record) {
    if (!record) return;
    record->next = g_p_SpecialBindListHead;
    g_p_SpecialBindListHead = record;
    if (!g_p_SpecialBindListLast) g_p_SpecialBindListLast = record;
    g_SpecialBindNum.fetch_add(1);
}

SpecialBindNode SpecialBindListGetRecordByMacEpointCluster(const uint8_t mac[8], uint8_t endpoint, uint16_t cluster) {
    if (mac == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(sSpecialLock);
    // Searches from the head, so of several equal binds the one nearest the head is found. The
    // shared pointer keeps the record alive even if it is unlinked after the lock is released.
    for (SpecialBindNode s = g_p_SpecialBindListHead; s; s = s->next)
        if (std::memcmp(s->MacAddr, mac, 8) == 0 && s->Epoint == endpoint && s->ClusterId == cluster) return s;
    return nullptr;
}

int SpecialBindListDelRecordByMacCharEpoint(const char *macText, uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(sSpecialLock);
    return SpecialBindListDelRecordByMacCharEpointLocked(macText, endpoint);
}

int SpecialBindListDelRecordByMacCharEpointLocked(const char *macText, uint8_t endpoint) {
    if (macText == nullptr) return 0;
    SpecialBindNode prev;
    for (SpecialBindNode s = g_p_SpecialBindListHead; s; prev = s, s = s->next) {
        char text[17];
        devList_MacText(s->MacAddr, text);
        // Only the first 16 characters of macText count, in the letter case devList_MacText
        // writes. The cluster is ignored and the walk stops at the first hit, so one call removes
        // at most one bind.
        if (s->Epoint != endpoint || std::strncmp(text, macText, 16) != 0) continue;
        (prev ? prev->next : g_p_SpecialBindListHead) = s->next;
        // Removing the tail makes prev the new tail, or null when the list is now empty.
        if (g_p_SpecialBindListLast == s) g_p_SpecialBindListLast = prev;
        s->next = nullptr;
        g_SpecialBindNum.fetch_sub(1);
        return 1;
    }
    return 0;
}
