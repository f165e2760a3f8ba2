// The alarm zone table: "ZbGwSecurityZoneInfoFile.dat" and the zone list (sensors, alarm actions, push
// numbers), plus the manager login tokens, which live only in memory. The zone list with its member lists
// has one lock (securityList_Lock, recursive): hold it while reading a zone's members. The token list has a
// lock of its own. Lock order: the list lock, then the record-engine lock. Every appended line goes to the
// master/slave link (data id 228); removing a zone's line is announced there (command 604).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SdbLineBuilder;
struct parsingResult_t;

constexpr int kSecurityNameMax = 32;
constexpr int kSecurityMembersMax = 128;
constexpr int kSecurityZoneActionsMax = 128;
constexpr int kSecurityPushMax = 32;
constexpr int kSecurityTasksMax = 8;
constexpr int kPushNumberMax = 32;
constexpr int kPushNumberNoteMax = 63;
constexpr size_t kSecurityTokenMax = 256;  // characters of a token; a longer one is not held
constexpr int kSecurityTokensHeld = 64;    // a new token beyond this drops the oldest
constexpr unsigned char kSecurityZoneRecordDataId = 228;

struct SecurityMembersRecord_t {
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t endpoint = 0;
    uint8_t MomentStatus = 0;        // the sensor triggers only while 0
    uint16_t TriggerZoneStatus = 0;  // IAS zone-status bits that count as a trigger
    uint16_t ZoneStauts = 0;         // last IAS zone status; run-time, not stored
    uint8_t IsByPass = 0;
};

struct SecurityZoneTaskList_t {
    uint8_t TaskType = 0;
    int32_t Data1 = 0;
    int32_t Data2 = 0;
};

// One alarm action: kind 0 device tasks, kind 1 a scene. The mode table uses the same layout.
struct SecurityZoneAction_t {
    uint8_t Type = 0;
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint16_t ScenesId = 0;
    uint8_t TaskNum = 0;  // at most 8
    SecurityZoneTaskList_t Task[kSecurityTasksMax] = {};
};

struct PushMember_t {
    char PushNumber[kPushNumberMax + 1] = {};
    char PushNumberNote[kPushNumberNoteMax + 1] = {};
};

struct SecurityRecord_t {
    uint16_t id = 0;
    uint8_t ZoneType = 0;
    uint8_t datVersion = 0;
    char name[kSecurityNameMax + 1] = {};
    uint8_t memberNum = 0;                              // always Headmembers.size()
    std::vector<SecurityMembersRecord_t> Headmembers;   // in order of addition
    uint8_t Bypass = 0;
    uint8_t ElasticBypass = 0;  // run-time, 0 after a load
    uint8_t IsDisablePushMessage = 0;
    uint8_t ZoneActionNum = 0;                          // always ZoneActionHead.size()
    uint8_t PushNum = 0;                                // always PushNumberHead.size()
    std::vector<SecurityZoneAction_t> ZoneActionHead;   // in order of addition
    std::vector<PushMember_t> PushNumberHead;           // newest first
    std::shared_ptr<SecurityRecord_t> next;
};
using SecurityNode = std::shared_ptr<SecurityRecord_t>;

struct SecurityTokenRecord_t {
    std::string SecurityToken;  // whole, as the client gave it
    std::shared_ptr<SecurityTokenRecord_t> next;
};

extern std::atomic<int> g_SecurityNum;
extern SecurityNode g_p_SecurityListHead;  // guarded by securityList_Lock()
extern SecurityNode g_p_SecurityListLast;  // guarded by securityList_Lock()
extern std::shared_ptr<SecurityTokenRecord_t> g_p_SecurityTokenHead;  // guarded by the token lock (module)

// Recursive: the alarm holds it for a whole turn (zone, mode, then user lock) and calls the table's operations,
// which take it again; other callers hold it across a look-up and the record's rewrite.
std::recursive_mutex &securityList_Lock();

void SecurityListInitDatabase(const char *path);
// The zone's line, or none when a count passes its limit or the line would not fit.
const char *SecurityListComposeRecord(const SecurityRecord_t *zone, std::string *buffer);
// Parses into *out; the parse result code (0 or 1: accepted).
int security_ParseLine(const char *line, SecurityRecord_t *out, parsingResult_t *result = nullptr);
int SecurityListCheckKeyId(const char *line, const void *id);  // key: uint16_t zone id
int SecurityListToMemory();
// Appends the zone's line and hands it to the master/slave link; false when it was not stored.
bool SecurityDbAddSecurity(const SecurityRecord_t *zone);
// Stores a changed zone in place of its line (the new line before the old one goes), with the removal notice and
// the line to the slaves; false keeps the old line.
bool SecurityDbRewriteSecurity(const SecurityRecord_t *zone);
void SecurityDbRemoveSecurityById(uint16_t id);
// A line from the master, appended unchanged when it is one whole zone line.
bool Security_AddRecordOfDat(const char *line);

uint16_t SecurityListGetUnusedId();
SecurityNode SecurityListGetRecordById(uint16_t id);
void SecurityListAddSecurity(SecurityNode zone);
void SecurityListRemoveSecurity(uint16_t id);
// The zone; none for an unknown id or when a new sensor would pass 128.
SecurityNode SecurityListAddMember(uint16_t id, const SecurityMembersRecord_t &member);
int SecurityListRemoveSecurityMemberByMac(SecurityRecord_t *zone, const uint8_t mac[8]);
int SecurityListRemoveSecurityMember2(SecurityRecord_t *zone, const char *macText, uint8_t endpoint);
// The sensor (valid while the list lock is held), or none.
SecurityMembersRecord_t *SecurityListGetIASMember(SecurityRecord_t *zone, const uint8_t mac[8], uint8_t endpoint);
SecurityMembersRecord_t *SecurityListGetIASMember2(SecurityRecord_t *zone, const char *macText, uint8_t endpoint);
// The zone; none for an unknown id or when a new action would pass 128.
SecurityNode Security_AddActionMember(uint16_t id, const SecurityZoneAction_t &action);
int SecurityListDelZoneActionMember(uint16_t id, const char *macText, uint8_t endpoint, uint16_t sceneId,
                                    uint8_t removeKind);
int SecurityListDelZoneActionMember2(SecurityRecord_t *zone, const uint8_t mac[8], uint16_t sceneId,
                                     uint8_t removeKind);
void SecurityListAddPushNumber(SecurityRecord_t *zone, const char *number);
int SecurityListDelPushNumber(SecurityRecord_t *zone, const char *number);

// Tokens are compared whole. Adding one already held moves it to the head; false for a token that is empty or
// longer than kSecurityTokenMax (nothing is added).
bool SecurityTokenListAddToken(const char *token);
int SecurityTokenListDelToken(const char *token);
int SecurityStrcmpToken(const char *token);

// Tests: empties the zone and token lists without touching the file and closes the table.
void securityList_CloseDatabase();

// Shared with the mode table: one action of a record line (upper-case MAC), and its reader.
void securityAction_Compose(SdbLineBuilder &b, const SecurityZoneAction_t &a, const char *afterScene);
void securityAction_Parse(const char **pos, SecurityZoneAction_t *a, parsingResult_t *r);
// True when the MAC printed as 16 lower-case hex digits (MacAddr[7] first) is exactly the text.
bool security_MacTextEquals(const uint8_t mac[8], const char *macText);
