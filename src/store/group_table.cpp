/*
 * Keeps groups both as text lines in a record file and as a linked list in memory.
 * groupListToMemory reads the file through group_ParseLine into the list; the groupDb functions
 * that store a group compose its line first and then change the file under the engine lock. A list
 * change does not reach the file by itself, except in DelAllGroupInfo, which clears both. Where
 * both locks are held together, sGroupLock is taken before the engine lock. Functions ending in
 * Locked expect their lock to be held already.
 */
#include "store/group_table.h"
#include "store/record_chain.h"

#include <cstring>

#include "runtime/debuglog.h"
#include "store/record_engine.h"

std::atomic<int> g_GroupNum{0};
GroupNode g_p_GroupListHead;  // guarded by sGroupLock
GroupNode g_p_GroupListLast;  // guarded by sGroupLock

namespace {
constexpr char kLogTag[] = "dbgroup";
std::mutex sGroupLock;
DbHandle sDb;            // guarded by the engine lock
groupRecord_t sParsed;   // guarded by the engine lock

// Needs sGroupLock. The tail goes with the head, since an append through a stale tail would hang
// new groups on a dropped one.
void dropAll() {
    chain_Drop(g_p_GroupListHead);
    g_p_GroupListLast = nullptr;
    g_GroupNum.store(0);
}

std::string GroupKey(const char *line) {
    // The key is the id in decimal, so a line with id 0x0012 gives 18; a line that does not parse
    // gives an empty key.
    groupRecord_t g;
    if (!sdb_ParseAccepted({nullptr, group_ParseLine(line, &g, nullptr), 0})) return {};
    return std::to_string(g.id);
}
}  // namespace

std::mutex &groupList_Lock() { return sGroupLock; }
GroupNode groupList_Head() { return g_p_GroupListHead; }

void groupListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, GroupKey);
    sdb_consolidate_dbLocked(&sDb);
}

void groupList_CloseDatabase() {
    {
        std::lock_guard<std::mutex> lock(sGroupLock);
        dropAll();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

const char *groupListComposeRecord(const groupRecord_t *g, std::string *buffer) {
    // More than 64 members gives null, so an add or rewrite fails before the file is touched. The
    // returned pointer refers to the caller's buffer and lasts only while that is unchanged.
    if (g == nullptr || buffer == nullptr || g->Headmembers.size() > kGroupMembersMax) return nullptr;
    SdbLineBuilder b;
    b.add("        0x%02X , 0x%04X , ", g->datVersion, g->id);
    b.addQuoted("", std::string_view(g->name).substr(0, kGroupNameMax), "");
    b.add(" , 0x%02X", static_cast<unsigned>(g->Headmembers.size()));
    for (const groupMembersRecord_t &m : g->Headmembers) {
        const uint8_t *a = m.MacAddr;
        // The stored byte order is the reverse of the written one: bytes 01 to 08 in memory come
        // out as 08:07:06:05:04:03:02:01.
        b.add(" , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X", a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0],
              m.endpoint);
    }
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

int group_ParseLine(const char *line, groupRecord_t *g, parsingResult_t *result) {
    *g = groupRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    char name[kGroupNameMax + 1] = {};
    sdb_txt_parser_get_numeric_field(&p, &g->datVersion, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &g->id, 2, false, &r);
    sdb_txt_parser_get_quoted_string(&p, name, kGroupNameMax, &r);
    // Remembered so that an oversized count can be reported at its own place after p has moved
    // past it.
    const char *countAt = p;
    uint8_t count = 0;
    sdb_txt_parser_get_numeric_field(&p, &count, 1, false, &r);
    // More members than a group holds: the line is refused, not read past its array.
    if (sdb_ParseAccepted(r) && count > kGroupMembersMax) {
        r.code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
        while (*countAt == ' ' || *countAt == '\t') ++countAt;
        r.errorLocation = countAt;
    }
    for (int i = 0; i < count && sdb_ParseAccepted(r); ++i) {
        groupMembersRecord_t m;
        sdb_txt_parser_get_hex_field(&p, m.MacAddr, 8, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.endpoint, 1, false, &r);
        g->Headmembers.push_back(m);
    }
    g->name = name;
    // A failure part way through leaves no half-filled member list, though the other fields keep
    // what was read.
    if (!sdb_ParseAccepted(r)) g->Headmembers.clear();
    g->memberNum = static_cast<uint8_t>(g->Headmembers.size());
    return r.code;
}

namespace {
groupRecord_t *ParseRecordLocked(const char *line) {
    parsingResult_t r;
    if (sdb_ParseAccepted({nullptr, group_ParseLine(line, &sParsed, &r), 0})) return &sParsed;
    MYPRINTF("bad group line: %s\n", parsingErrorStrings[r.code]);
    sdbtMarkErrorLocked(sDb.get(), line, &r);
    return nullptr;
}
}  // namespace

groupRecord_t *groupListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    return ParseRecordLocked(line);
}

// Gives 0 for a match, 2 for another name, 3 for a line that does not parse and -1 for a missing
// argument; groupListCheckKeyId uses the same codes. Both parse into a local record, which leaves
// sParsed alone.
int groupListCheckKeyName(const char *line, const void *name) {
    if (line == nullptr || name == nullptr) return -1;
    groupRecord_t g;
    if (!sdb_ParseAccepted({nullptr, group_ParseLine(line, &g, nullptr), 0})) return 3;
    return g.name == static_cast<const char *>(name) ? 0 : 2;
}

int groupListCheckKeyId(const char *line, const void *id) {
    if (line == nullptr || id == nullptr) return -1;
    groupRecord_t g;
    if (!sdb_ParseAccepted({nullptr, group_ParseLine(line, &g, nullptr), 0})) return 3;
    return g.id == *static_cast<const uint16_t *>(id) ? 0 : 2;
}

bool groupDbAddGroup(const groupRecord_t *group) {
    std::string line;
    if (groupListComposeRecord(group, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    return sdb_add_recordLocked(sDb.get(), line.c_str());
}

bool groupDbRewriteGroup(const groupRecord_t *group) {
    std::string line;
    if (groupListComposeRecord(group, &line) == nullptr) return false;
    SdbLock lock(sdb_EngineLock());
    // The old line is found by the group's own id, so this cannot be used to change an id.
    return sdb_ReplaceRecordLocked(sDb.get(), &group->id, groupListCheckKeyId, line.c_str());
}

bool groupDbRemoveGroupByGroupId(uint16_t id) {
    SdbLock lock(sdb_EngineLock());
    return sdb_delete_recordLocked(sDb.get(), &id, groupListCheckKeyId) != nullptr;
}

int groupListToMemory() {
    std::lock_guard<std::mutex> guard(sGroupLock);
    dropAll();
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        groupRecord_t *parsed = ParseRecordLocked(line);
        if (parsed == nullptr) continue;
        // ParseRecordLocked returns the shared sParsed, which the next line overwrites, so each
        // node needs its own copy. It goes on at the tail, keeping the order in which the lines
        // are read.
        auto g = std::make_shared<groupRecord_t>(*parsed);
        g->next = nullptr;
        (g_p_GroupListLast ? g_p_GroupListLast->next : g_p_GroupListHead) = g;
        g_p_GroupListLast = g;
        g_GroupNum.fetch_add(1);
    }
    return g_GroupNum.load();
}

GroupNode groupListGetRecordByGroupId(uint16_t id) {
    std::lock_guard<std::mutex> guard(sGroupLock);
    return groupListGetRecordByGroupIdLocked(id);
}

GroupNode groupListGetRecordByGroupIdLocked(uint16_t id) {
    for (GroupNode g = g_p_GroupListHead; g; g = g->next)
        if (g->id == id) return g;
    return nullptr;
}

uint16_t groupListGetUnusedGroupId() {
    std::lock_guard<std::mutex> guard(sGroupLock);
    uint16_t candidate = 1;
    for (GroupNode g = g_p_GroupListHead; g;) {
        // The list is not sorted by id, so a hit restarts the walk for the next candidate: a list
        // of 2, 1, 3 tries 1, 2 and 3 and returns 4. Nothing reserves the id until a group with it
        // is added.
        if (g->id == candidate) {
            ++candidate;
            g = g_p_GroupListHead;
        } else {
            g = g->next;
        }
    }
    return candidate;
}

void GroupListAddGroup(GroupNode group) {
    std::lock_guard<std::mutex> guard(sGroupLock);
    GroupListAddGroupLocked(std::move(group));
}

void GroupListAddGroupLocked(GroupNode group) {
    if (!group) return;
    // New groups go in front, so a look-up meets them first. The node must not be in the list yet,
    // as its link is overwritten.
    group->next = g_p_GroupListHead;
    g_p_GroupListHead = group;
    if (!g_p_GroupListLast) g_p_GroupListLast = group;
    g_GroupNum.fetch_add(1);
}

GroupNode GroupListAddGroupMember(uint16_t id, const groupMembersRecord_t &member) {
    std::lock_guard<std::mutex> guard(sGroupLock);
    return GroupListAddGroupMemberLocked(id, member);
}

GroupNode GroupListAddGroupMemberLocked(uint16_t id, const groupMembersRecord_t &member) {
    GroupNode g = groupListGetRecordByGroupIdLocked(id);
    if (!g) return nullptr;
    // A member is the pair of MAC and endpoint. Adding one that is present returns the group
    // unchanged, so null means just that the group is unknown.
    for (const groupMembersRecord_t &m : g->Headmembers)
        if (std::memcmp(m.MacAddr, member.MacAddr, 8) == 0 && m.endpoint == member.endpoint) return g;
    g->Headmembers.push_back(member);
    g->memberNum = static_cast<uint8_t>(g->Headmembers.size());
    return g;
}

int GroupListRemoveGroupMember(const GroupNode &group, const uint8_t mac[8], uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(sGroupLock);
    return GroupListRemoveGroupMemberLocked(group, mac, endpoint);
}

int GroupListRemoveGroupMemberLocked(const GroupNode &group, const uint8_t mac[8], uint8_t endpoint) {
    if (!group) return 0;
    auto &ms = group->Headmembers;
    for (auto it = ms.begin(); it != ms.end(); ++it) {
        if (std::memcmp(it->MacAddr, mac, 8) != 0 || it->endpoint != endpoint) continue;
        // Erasing invalidates the iterator, so the loop is left at once.
        ms.erase(it);
        group->memberNum = static_cast<uint8_t>(ms.size());
        return 1;
    }
    return 0;
}

void GroupListRemoveGroup(uint16_t id) {
    std::lock_guard<std::mutex> guard(sGroupLock);
    GroupListRemoveGroupLocked(id);
}

void GroupListRemoveGroupLocked(uint16_t id) {
    GroupNode prev;
    for (GroupNode g = g_p_GroupListHead; g; prev = g, g = g->next) {
        if (g->id != id) continue;
        (prev ? prev->next : g_p_GroupListHead) = g->next;
        // Removing the last group moves the tail back to its predecessor, or to null when it was
        // the only one.
        if (g_p_GroupListLast == g) g_p_GroupListLast = prev;
        g_GroupNum.fetch_sub(1);
        return;
    }
}

void DelAllGroupInfo() {
    std::lock_guard<std::mutex> guard(sGroupLock);
    // Each removal takes the engine lock inside the group lock, the permitted order. The ids come
    // from the list, so the file lines must go before the list is dropped.
    for (GroupNode g = g_p_GroupListHead; g; g = g->next) groupDbRemoveGroupByGroupId(g->id);
    dropAll();
}
