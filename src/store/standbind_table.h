// The standard bind table: "ZbGwBindlistFile.dat" (version 2 lines, older versions read as written) and the
// bind list, one source endpoint per record with its targets. The list and every member list are guarded by
// standBindList_Guard(); nodes are shared, so a source or member handed out stays valid while its holder
// keeps it. Lock order: this guard, then the record-engine lock. Every appended line goes to the master/slave
// link (data id 232); removing a source's line is announced there (command 609).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ListGuard;
struct parsingResult_t;

constexpr uint8_t StandBind_datVersion = 2;
constexpr int kStandBindNameMax = 32;
constexpr int kStandBindMembersMax = 64;
constexpr int kStandBindSidMax = 63;
constexpr int kStandBindSidNameMax = 127;
constexpr unsigned char kStandBindRecordDataId = 232;

// Member kinds (Type).
enum : uint8_t {
    kBindDevice = 0, kBindRelayedDevice = 1, kBindScene = 2, kBindQuvixScene = 3, kBindQuvixFunction = 4,
    kBindTolqScene = 5,
};

struct StandBindMembersRecord_t {
    std::shared_ptr<StandBindMembersRecord_t> next;
    uint8_t ControlEpoint = 0;
    uint8_t Type = 0;
    uint16_t ClusterId = 0;
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t Epoint = 0;
    uint8_t IsTemp = 0;  // 1 while the ZigBee bind awaits its answer; never written
    uint8_t FrameId = 0;
    uint8_t BindFrameId = 0;
    uint8_t RemoveFrameId = 0;
    uint16_t GroupId = 0;
    uint16_t ScenesId = 0;
    char QuvixSceneSid[kStandBindSidMax + 1] = {};
    char QuvixSceneSidName[kStandBindSidNameMax + 1] = {};
    char BindQuvixFunctionSPKSid[kStandBindSidMax + 1] = {};
    char BindQuvixFunctionAttributeKey[kStandBindSidMax + 1] = {};
    char BindQuvixFunctionAttributeValue[kStandBindSidMax + 1] = {};
    char BindQuvixFunctionSPKSidName[kStandBindSidNameMax + 1] = {};
    char BindTolqSceneId[kStandBindSidMax + 1] = {};
    char BindTolqSceneName[kStandBindSidNameMax + 1] = {};
};
using StandBindMember = std::shared_ptr<StandBindMembersRecord_t>;

struct StandBindRecord_t {
    uint8_t MacAddr[8] = {};
    uint8_t Epoint = 0;
    uint8_t datVersion = 0;
    char BindName[kStandBindNameMax + 1] = {};
    uint8_t MemberNum = 0;      // permanent members
    uint8_t DeviceLocalBindTableDestNum = 0;
    uint8_t MemberTempNum = 0;  // temporary members
    StandBindMember Headmembers;  // in order of addition
    uint8_t IsSceneKeyPress = 0;
    uint8_t IsSceneKeyPressNum = 0;
    uint8_t IfSceneExecSyncStatusToCotlSrc = 0;
    std::shared_ptr<StandBindRecord_t> next;
};
using StandBindNode = std::shared_ptr<StandBindRecord_t>;

struct StandBindKeyIeee {
    uint8_t MacAddr[8];
    uint8_t Epoint;
};
struct StandBindKeyIeeeChar {
    char MacText[17];
    uint8_t Epoint;
};

extern std::atomic<int> g_StandBindNum;
extern std::atomic<uint8_t> g_BindListForeachFlag;
extern std::atomic<uint8_t> g_BindListDelFlag;

ListGuard &standBindList_Guard();
// The first source (under a walk of its own).
StandBindNode standBindList_Head();

void StandBindListInitDatabase(const char *path);
// The source's line (version 2, temporary members left out), or none when it does not fit.
const char *StandBindListComposeRecord(const StandBindRecord_t *record, std::string *buffer);
// Parses into *out (members in line order); the parse result code (0 or 1: accepted).
int standBind_ParseLine(const char *line, StandBindRecord_t *out, parsingResult_t *result = nullptr);
int StandBindListCheckKey(const char *line, const void *key);      // key: StandBindKeyIeee
int StandBindListCheckKeyChar(const char *line, const void *key);  // key: StandBindKeyIeeeChar
int StandBindLoadDBToMem();
// Appends the source's line and hands it to the master/slave link; false when it was not stored.
bool StandBindDbAddBind(const StandBindRecord_t *record);
// Stores a changed bind source in place of its line (the new line before the old one goes), with the removal
// notice and the line to the slaves; false keeps the old line.
bool StandBindDbRewriteBind(const StandBindRecord_t *record);
void StandBindListRemoveBindDBROMUint8MAC(const uint8_t mac[8], uint8_t endpoint);
void StandBindListRemoveBindDBROMCharMAC(const char *macText, uint8_t endpoint);
// A line from the master, appended unchanged when it is one whole bind line.
bool StandBindList_AddRecordOfDat(const char *line);
void StandBindListAddBind(StandBindNode record);
int StandBindListRemoveBindRAMUint8MAC(const uint8_t mac[8], uint8_t endpoint);
int StandBindListRemoveBindRAMCharMAC(const char *macText, uint8_t endpoint);
int StandBindListRemoveBindRAMUint8MACAllEP(const uint8_t mac[8]);
void StandBindListRemoveAllBind();

// 1 appended, 2 merged into an existing member, 0 no record (or a source that holds 64 members).
int StandBindListAddBindMember(StandBindRecord_t *record, const StandBindMembersRecord_t *member);
int StandBindListRemoveBindMember(StandBindRecord_t *record, const uint8_t mac[8], uint8_t endpoint,
                                  uint16_t scenesId, uint16_t cluster);
int StandBindListRemoveBindMemberLinkSceneSid(StandBindRecord_t *record, const uint8_t mac[8], uint8_t endpoint,
                                              const char *sceneSid, uint16_t cluster);
int StandBindListRemoveQuvixFunctionSidBindMember(StandBindRecord_t *record, const char *sid, uint16_t cluster);
int StandBindListRemoveQuvixSceneSidBindMember(StandBindRecord_t *record, const char *sid, uint16_t cluster);
int StandBindListRemoveBindTolqSceneIdBindMember(StandBindRecord_t *record, const char *tolqId, uint16_t cluster);
// Unlinks the first device member of that MAC and hands it over (not freed); none when none is left.
StandBindMember StandBindListRemoveBindMemberByMac(StandBindRecord_t *record, const uint8_t mac[8]);
// Tests: empties the list without touching the file and closes the table.
void standBindList_CloseDatabase();
// Walk hold required: the list head, for the look-ups.
StandBindNode &standBindList_HeadRef();
