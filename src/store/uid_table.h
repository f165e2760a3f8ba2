// The uid table: the uids a UDP 3320 controller gave to device endpoints (MAC and endpoint). The in-memory list
// serves every look-up; the file side exists but nothing opens it, so the list starts empty at every start.
// A uid matches only itself: the empty uid matches nothing. The list has one lock (uidList_Lock);
// file operations take the record-engine lock after it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

constexpr int kUidMax = 64;

struct uidRecord_t {
    std::shared_ptr<uidRecord_t> next;  // changed only under uidList_Lock()
    uint8_t MacAddr[8] = {};            // least significant byte first
    uint8_t Endpoint = 0;
    char Uid[kUidMax + 1] = {};
};
using UidNode = std::shared_ptr<uidRecord_t>;

extern UidNode g_p_UidRecordListHead;  // guarded by uidList_Lock()
extern UidNode g_p_UidRecordListLast;  // guarded by uidList_Lock()
extern std::atomic<int> g_UidRecordNum;

// Each operation takes it; only the table itself does today.
std::mutex &uidList_Lock();

// Opens the file and, when it opened, consolidates it.
void uidListInitDatabase(const char *path);
// The line (with its line feed) in *buffer, or none.
const char *uidListComposeRecord(const uidRecord_t *record, std::string *buffer);
// The parsed record (valid until the next parse, under the engine lock); the parse result is not looked at.
uidRecord_t *uidListParseRecord(const char *line);
// Key test on a uid text: 0 when the line's uid equals it.
int UidListCheckKeyuid(const char *line, const void *uid);
// false while the file is not open.
bool UidDbAddRecord(const uidRecord_t *record);
void UidDbRemoveRecordByuid(const char *uid);
uidRecord_t *UidDbGetRecordByuid(const char *uid);
// Builds the list from the file in file order; the count.
int UidListToMemory();

void UidListAddRecord(UidNode record);
UidNode UidListGetRecordByUid(const char *uid);
UidNode UidListGetRecordByMacEpoint(const uint8_t mac[8], uint8_t endpoint);
// Removes the first record of that endpoint, its uid copied to uid (kUidMax + 1 bytes); 1, or 0 when none.
int UidListRemoveRecordByMacEpoint(const uint8_t mac[8], uint8_t endpoint, char *uid);
// 1, or 0 when no record has that uid.
int UidListRemoveRecord(const char *uid);

// Tests: empties the list and closes the file.
void uidList_CloseDatabase();
