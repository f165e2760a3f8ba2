// The alarm mode table: "ZbGwSecurityModeInfoFile.dat" and the mode list (zone entries and six action lists
// per mode). The list with its member lists has one lock (securityModeList_Lock, recursive): hold it while
// reading a mode's members. Lock order: the list lock, then the record-engine lock. Every appended line goes
// to the master/slave link (data id 229); removing a mode's line is announced there (command 605).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/security_zone_table.h"

constexpr int kSecurityModeZonesMax = 128;
constexpr int kSecurityModeActionsMax = 32;  // per list
constexpr int kSecurityModeLists = 6;
constexpr unsigned char kSecurityModeRecordDataId = 229;

struct SecurityModeZoneMembersRecord_t {
    uint16_t ZoneId = 0;
    uint8_t ByPassType = 0;  // 0 none
};

using SecurityModeTaskList_t = SecurityZoneTaskList_t;
using SecurityModeAction_t = SecurityZoneAction_t;  // the same action as a zone's

struct SecurityModeRecord_t {
    uint16_t ModeId = 0;
    uint8_t datVersion = 0;
    char ModeName[kSecurityNameMax + 1] = {};
    uint8_t Setting = 0;  // 0 not armed; 1 to 3 armed
    uint8_t IsDelay = 0;  // run-time
    uint8_t IsAllowWithdraw = 0;
    uint8_t IsAllowDisable = 0;
    uint8_t IsAllowDelay = 0;
    uint8_t IsOnDelay = 0;       // run-time
    uint8_t IsOnGoOutDelay = 0;  // run-time
    uint16_t TriggerZone = 0;    // run-time
    // The counts always equal the sizes of their lists.
    uint8_t ZoneNum = 0;
    uint8_t ProtectionSucceedActionsNum = 0;
    uint8_t ProtectionFailActionsNum = 0;
    uint8_t WithdrawSucceedActionsNum = 0;
    uint8_t WithdrawFailActionsNum = 0;
    uint8_t DelayActionsNum = 0;
    uint8_t ZoneActionsNum = 0;
    std::vector<SecurityModeZoneMembersRecord_t> ZoneListHead;  // in order of addition
    std::vector<SecurityModeAction_t> ProtectionSucceedActionsHead;  // list 1
    std::vector<SecurityModeAction_t> ProtectionFailActionsHead;     // list 2
    std::vector<SecurityModeAction_t> WithdrawSucceedActionsHead;    // list 3
    std::vector<SecurityModeAction_t> WithdrawFailActionsHead;       // list 4
    std::vector<SecurityModeAction_t> DelayActionsHead;              // list 5
    std::vector<SecurityModeAction_t> ZoneActionsHead;               // list 6
    std::shared_ptr<SecurityModeRecord_t> next;
};
using SecurityModeNode = std::shared_ptr<SecurityModeRecord_t>;

extern std::atomic<int> g_SecurityModeNum;
extern SecurityModeNode g_p_SecurityModeListHead;  // guarded by securityModeList_Lock()
extern SecurityModeNode g_p_SecurityModeListLast;  // guarded by securityModeList_Lock()
// The armed mode (0 none): the alarm system's; the load sets it from the stored arming state.
extern std::atomic<uint16_t> g_SecurityMode;

// Recursive: the alarm holds it for a whole turn (zone, mode, then user lock) and calls the table's operations,
// which take it again; other callers hold it across a look-up and the record's rewrite.
std::recursive_mutex &securityModeList_Lock();
// Action list 1 to 6 of a mode, or none for another number.
std::vector<SecurityModeAction_t> *securityMode_ActionList(SecurityModeRecord_t *mode, int listNumber);

void SecurityModeListInitDatabase(const char *path);
const char *SecurityModeListComposeRecord(const SecurityModeRecord_t *mode, std::string *buffer);
int securityMode_ParseLine(const char *line, SecurityModeRecord_t *out, parsingResult_t *result = nullptr);
int SecurityModeListCheckKeyById(const char *line, const void *id);  // key: uint16_t mode id
int SecurityModeDbToMemory();
bool SecurityModeDbAddMode(const SecurityModeRecord_t *mode);
// Stores a changed mode in place of its line (the new line before the old one goes), with the removal notice and
// the line to the slaves; false keeps the old line.
bool SecurityModeDbRewriteMode(const SecurityModeRecord_t *mode);
void SecurityModeDbRemoveModeById(uint16_t id);
bool SecurityMode_AddRecordOfDat(const char *line);
void SecurityModeListRemoveAllMode();

uint16_t SecurityModeListGetUnusedId();
SecurityModeNode SecurityModeListGetRecordById(uint16_t id);
void SecurityModeListAddMode(SecurityModeNode mode);
int SecurityModeListRemoveMode(uint16_t id);
// The mode; none for an unknown mode, a list number outside 1 to 6 or a list that holds 32 actions.
SecurityModeNode SecurityModeListAddActionMember(uint16_t id, const SecurityModeAction_t &action, int listNumber);
int SecurityModeListDelActionMember(uint16_t id, const char *macText, uint8_t endpoint, uint16_t sceneId,
                                    uint8_t removeKind, int listNumber);
int SecurityModeListDelActionMember2(SecurityModeRecord_t *mode, const uint8_t mac[8], uint16_t sceneId,
                                     uint8_t removeKind, int listNumber);
// 0 added; 1 already there, no mode or 128 entries held.
int SecurityModeAddZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId);
SecurityModeZoneMembersRecord_t *SecurityModeListGetZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId);
int SecurityModeRemoveZoneMember(SecurityModeRecord_t *mode, uint16_t zoneId);

// Tests: empties the list without touching the file and closes the table.
void securityModeList_CloseDatabase();
