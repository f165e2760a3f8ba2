// The door-lock log table: the last operation event of each lock user (lock MAC, endpoint, user id) with its
// app accounts, the twin of the door-lock user table. It has no file of its own in the system: nothing opens,
// loads or writes it until a path is given to its open. The file is kept owner-only (0600). The list has one
// lock (doorlockLogInfo_Lock), which each list operation takes. Lock order: that lock, then the record-engine
// lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/doorlock_user_table.h"

struct doorlockLogInfoRecord_t {
    uint16_t UserId = 0;
    char UserName[kDoorlockTextMax + 1] = {};
    uint8_t OperationEventSource = 0;
    uint8_t OperationEventCode = 0;
    uint8_t PIN = 0;
    uint32_t ZigbeeLocalTime = 0;
    uint8_t MAC[8] = {};
    uint8_t EP = 0;
    uint16_t AccountNum = 0;
    std::shared_ptr<AccountsList> p_HeadAccount;
    std::shared_ptr<doorlockLogInfoRecord_t> next;
};
using DoorlockLogNode = std::shared_ptr<doorlockLogInfoRecord_t>;

extern std::atomic<uint16_t> g_doorlockLogInfoNum;
extern DoorlockLogNode g_doorlockLogInfoHead;  // guarded by doorlockLogInfo_Lock()
extern DoorlockLogNode g_doorlockLogInfoLast;  // guarded by doorlockLogInfo_Lock()

std::mutex &doorlockLogInfo_Lock();

// Opens, then consolidates; the consolidation's result.
bool dbdoorlockLogInfoInitDatabase(const char *path);
const char *dbdoorlockLogInfoComposeRecord(const doorlockLogInfoRecord_t *record, std::string *buffer);
int doorlockLog_ParseLine(const char *line, doorlockLogInfoRecord_t *out, parsingResult_t *result = nullptr);
doorlockLogInfoRecord_t *dbdoorlockLogInfoParseRecord(const char *line);
int dbdoorlockLogInfoCheckKey(const char *line, const void *key);  // key: DoorlockUserKey
bool dbdoorlockLogInfoAddRecordToDB(const doorlockLogInfoRecord_t *record);
bool dbdoorlockLogInfoRemoveRecordToDBByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
int dbdoorlockLogInfoLoadDBToMemList();
void dbdoorlockLogInfoAddRecordToMemListHead(DoorlockLogNode record);
void dbdoorlockLogInfoAddRecordToMemListLast(DoorlockLogNode record);
int dbdoorlockLogInfoGetRecordNum();
DoorlockLogNode dbdoorlockLogInfoGetRecordByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
DoorlockLogNode dbdoorlockLogInfoGetRecordByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId);
int dbdoorlockLogInfoRemoveRecordToMemListByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId);
int dbdoorlockLogInfoRemoveRecordToMemListByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId);
doorlockLogInfoRecord_t *dbdoorlockLogInfoAddAccountMember(doorlockLogInfoRecord_t *record, const AccountsList *account);
int dbdoorlockLogInfoClearAccountMemberToMemListByMACEPUserId(doorlockLogInfoRecord_t *record);

void doorlockLogInfo_CloseDatabase();
