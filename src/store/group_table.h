// The group table: "ZbGwGrouplistFile.dat" and the group list (the gateway's own view of each ZigBee group).
// The list has one lock of its own (groupList_Lock); hold it to read a group's members. File operations take
// the record-engine lock, always after the group lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/replies.h"

constexpr int kGroupMembersMax = 64;
constexpr int kGroupNameMax = 32;

struct groupRecord_t {
    uint16_t id = 0;
    uint8_t datVersion = 0;
    std::string name;  // at most 32 characters
    uint8_t memberNum = 0;  // always Headmembers.size()
    std::vector<groupMembersRecord_t> Headmembers;  // in order of addition
    std::shared_ptr<groupRecord_t> next;
};
using GroupNode = std::shared_ptr<groupRecord_t>;

extern std::atomic<int> g_GroupNum;
extern GroupNode g_p_GroupListHead;  // walk it under groupList_Lock()

// Each list operation takes it; a caller that holds it across a look-up or a walk calls the ...Locked ones.
std::mutex &groupList_Lock();
GroupNode groupList_Head();  // call with groupList_Lock held

void groupListInitDatabase(const char *path);
const char *groupListComposeRecord(const groupRecord_t *group, std::string *buffer);
// Parses into *out; the parse result code (0 or 1: accepted).
struct parsingResult_t;
int group_ParseLine(const char *line, groupRecord_t *out, parsingResult_t *result = nullptr);
// The parsed group (valid until the next parse, under the engine lock), or none after marking the line.
groupRecord_t *groupListParseRecord(const char *line);
int groupListCheckKeyName(const char *line, const void *name);
int groupListCheckKeyId(const char *line, const void *id);
bool groupDbAddGroup(const groupRecord_t *group);
// Stores a changed group in place of its line (the new line before the old one goes); false keeps the old line.
bool groupDbRewriteGroup(const groupRecord_t *group);
bool groupDbRemoveGroupByGroupId(uint16_t id);
int groupListToMemory();

GroupNode groupListGetRecordByGroupId(uint16_t id);
uint16_t groupListGetUnusedGroupId();
void GroupListAddGroup(GroupNode group);
GroupNode GroupListAddGroupMember(uint16_t id, const groupMembersRecord_t &member);
int GroupListRemoveGroupMember(const GroupNode &group, const uint8_t mac[8], uint8_t endpoint);
void GroupListRemoveGroup(uint16_t id);
// The same, with groupList_Lock held.
GroupNode groupListGetRecordByGroupIdLocked(uint16_t id);
void GroupListAddGroupLocked(GroupNode group);
GroupNode GroupListAddGroupMemberLocked(uint16_t id, const groupMembersRecord_t &member);
int GroupListRemoveGroupMemberLocked(const GroupNode &group, const uint8_t mac[8], uint8_t endpoint);
void GroupListRemoveGroupLocked(uint16_t id);
void DelAllGroupInfo();
// Tests: empties the list without touching the file and closes the table.
void groupList_CloseDatabase();
