// The alarm user and delay table: "ZbGwSecurityUserInfoFile.dat" (six-blank lines, kind 0x01 a user, 0x02 the
// entry and exit delays), the six user slots and the two delays. The file holds passwords: it is kept
// owner-only (0600) and its lines are never printed or logged. Slots and delays have one lock
// (securityUser_Lock, recursive). Lock order: that lock, then the record-engine lock. Every appended line goes
// to the master/slave link (data id 230); removals are announced there (606 a user, 607 the delay line).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/shared_text.h"

struct parsingResult_t;

constexpr int kSecurityUsers = 6;
constexpr int kSecurityPasswordMax = 32;
constexpr int kSecurityTipsMax = 93;      // kept in a slot
constexpr int kSecurityTipsReadMax = 94;  // read from a line
constexpr uint8_t kSecurityAdminUserId = 6;
constexpr int32_t kSecurityDefaultDelay = 10;
constexpr unsigned char kSecurityUserRecordDataId = 230;

struct SecurityUserInfo_t {
    uint8_t UserId = 0;  // 1 to 6; 0 an empty slot
    uint8_t datVersion = 0;
    char Password[kSecurityPasswordMax + 1] = {};
    char PassWordTips[kSecurityTipsMax + 1] = {};
};

extern SecurityUserInfo_t g_SecurityUser[kSecurityUsers];  // guarded by securityUser_Lock()
extern std::atomic<int32_t> g_SecurityDelayTime;           // entry delay, seconds
extern std::atomic<int32_t> g_SecurityGoOutDelayTime;      // exit delay, seconds
// The manager password while no user-6 line exists: a setting (MESHHUBD_ALARM_ADMIN_PASSWORD, read by the
// open), default "qutep". Never printed.
extern SharedText<kSecurityPasswordMax + 1> g_SecurityAdminDefaultPassword;

// Recursive: the alarm holds it for a whole turn (zone, mode, then user lock) and calls the table's operations,
// which take it again; other callers hold it across a look-up and the record's rewrite.
std::recursive_mutex &securityUser_Lock();

// What a line of the file holds.
struct SecurityUserLine {
    uint8_t kind = 0;  // 1 user, 2 delays, another value: neither
    SecurityUserInfo_t user;
    int32_t entryDelay = 0;
    int32_t exitDelay = 0;
};
int securityUser_ParseLine(const char *line, SecurityUserLine *out, parsingResult_t *result = nullptr);
const char *SecurityUserInfoComposeRecord(const SecurityUserInfo_t *user, std::string *buffer);
const char *SecurityDelayInfoComposeRecord(int32_t entryDelay, int32_t exitDelay, std::string *buffer);
// Key tests. Reading a delay line sets the two delays, as every read of the file does.
int SecurityUserInfoListCheckKeyId(const char *line, const void *userId);  // key: uint8_t user id
int SecurityDelayInfoListCheckDbType(const char *line, const void *unused);

void SecurityUserInfoListInitDatabase(const char *path);
int SecurityUserInfoToMemory();
// The first slot holding that id (0: the first empty slot), or none. Valid while the lock is held.
SecurityUserInfo_t *Security_GetUserInfoByUserId(uint8_t userId);
bool SecurityUserInfoDbAddUser(const SecurityUserInfo_t *user);
// Stores a changed user in place of its line (the new line before the old one goes), with the removal notice and
// the line to the slaves; false keeps the old line.
bool SecurityUserInfoDbRewriteUser(const SecurityUserInfo_t *user);
void SecurityUserInfoDbRemoveUser(uint8_t userId);
bool SecurityDelayInfoDbAddDelay(int32_t entryDelay);
void SecurityDelayInfoDbRemoveDelay();
void SecurityDelayChangeDb(int32_t entryDelay);
bool SecurityUser_AddRecordOfDat(const char *line);
void SecurityUser_RemoveAllUserInfo();
// Empties the six slots (the start sequence, before the tables open).
void store_ClearSecurityUsers();

// Tests: closes the table (slots and delays stay).
void securityUser_CloseDatabase();
