// The door-lock user table: "doorlockUserInfoFile.dat" (version 2 lines) and the door-lock user list, one
// record per lock user (lock MAC, endpoint, user id) with its app accounts. Not copied to other gateways.
// The file holds what a lock reported of its user codes: it is kept owner-only (0600). The list has one lock
// (doorlockUserInfo_Lock): hold it while reading a user's accounts, and call the ...Locked operations while
// holding it. Lock order: that lock, then the record-engine lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/doorlock_types.h"
#include "store/logic_table.h"  // AccountsList

struct parsingResult_t;

struct doorlockUserInfoRecord_t {
    uint16_t UserId = 0;
    char UserName[kDoorlockTextMax + 1] = {};
    uint8_t UserType = 0;
    uint8_t UserStatus = 0;
    uint8_t ProgramEventSource = 0;
    uint8_t ProgramEventCode = 0;
    uint8_t PIN = 0;
    uint32_t ZigbeeLocalTime = 0;
    uint8_t MAC[8] = {};  // least significant byte first
    uint8_t EP = 0;
    uint16_t AccountNum = 0;  // always the length of p_HeadAccount
    std::shared_ptr<AccountsList> p_HeadAccount;  // in order of addition; Account, Type and Status used
    std::shared_ptr<doorlockUserInfoRecord_t> next;
};
using DoorlockUserNode = std::shared_ptr<doorlockUserInfoRecord_t>;

extern std::atomic<uint16_t> g_doorlockUserInfoNum;
extern DoorlockUserNode g_doorlockUserInfoHead;  // guarded by doorlockUserInfo_Lock()
extern DoorlockUserNode g_doorlockUserInfoLast;  // guarded by doorlockUserInfo_Lock()

std::mutex &doorlockUserInfo_Lock();

void dbdoorlockUserInfoInitDatabase(const char *path);
const char *dbdoorlockUserInfoComposeRecord(const doorlockUserInfoRecord_t *record, std::string *buffer);
int doorlockUser_ParseLine(const char *line, doorlockUserInfoRecord_t *out, parsingResult_t *result = nullptr);
// The parsed record (valid until the next parse, under the engine lock), or none after marking the line.
doorlockUserInfoRecord_t *dbdoorlockUserInfoParseRecord(const char *line);
int dbdoorlockUserInfoCheckKey(const char *line, const void *key);  // key: DoorlockUserKey
bool dbdoorlockUserInfoAddRecordToDB(const doorlockUserInfoRecord_t *record);
// Stores a changed user in place of its line (the new line before the old one goes); false keeps the old line.
bool dbdoorlockUserInfoRewriteRecordToDB(const doorlockUserInfoRecord_t *record);
bool dbdoorlockUserInfoRemoveRecordToDBByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
int dbdoorlockUserInfoLoadDBToMemList();
void dbdoorlockUserInfoAddRecordToMemListHead(DoorlockUserNode record);
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId);
int dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
int dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHead();
// The user; none for no user or when it holds 64 accounts.
doorlockUserInfoRecord_t *dbdoorlockUserInfoAddAccountMember(doorlockUserInfoRecord_t *user, const AccountsList *account);
int dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserId(doorlockUserInfoRecord_t *user);

// The same, with doorlockUserInfo_Lock held.
void dbdoorlockUserInfoAddRecordToMemListHeadLocked(DoorlockUserNode record);
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACEPUserIdLocked(const uint8_t mac[8], uint8_t endpoint,
                                                                uint16_t userId);
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACStrEPUserIdLocked(const char *macText, uint8_t endpoint,
                                                                   uint16_t userId);
int dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserIdLocked(const uint8_t mac[8], uint8_t endpoint,
                                                               uint16_t userId);
int dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHeadLocked();
doorlockUserInfoRecord_t *dbdoorlockUserInfoAddAccountMemberLocked(doorlockUserInfoRecord_t *user,
                                                                   const AccountsList *account);
int dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserIdLocked(doorlockUserInfoRecord_t *user);
// Tests: empties the list without touching the file and closes the table.
void doorlockUserInfo_CloseDatabase();
