// The special bind table: "SpecicalBindFile.dat" and the special bind list, one endpoint cluster tied to up
// to ten thing-model function sids. Not copied to other gateways. The list has one lock
// (specialBindList_Lock). Lock order: that lock, then the record-engine lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct parsingResult_t;

constexpr int kSpecialBindSidsMax = 10;
constexpr int kSpecialBindSidMax = 63;
constexpr int kSpecialBindNameMax = 32;
constexpr int kSpecialBindControlTypeMax = 31;

struct SpecialBindRecord_t {
    uint8_t type = 0;  // not stored
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t Epoint = 0;
    char ControlType[kSpecialBindControlTypeMax + 1] = {};
    uint16_t ClusterId = 0;
    uint8_t datVersion = 0;
    char BindName[kSpecialBindNameMax + 1] = {};
    uint8_t MemberNum = 0;  // at most 10
    char BindQuvixFunctionSPKSid[kSpecialBindSidsMax][kSpecialBindSidMax + 1] = {};
    std::shared_ptr<SpecialBindRecord_t> next;
};
using SpecialBindNode = std::shared_ptr<SpecialBindRecord_t>;

struct SpecialBindKey {
    uint8_t MacAddr[8];
    uint8_t Epoint;
};

extern std::atomic<int> g_SpecialBindNum;
extern SpecialBindNode g_p_SpecialBindListHead;  // guarded by specialBindList_Lock()
extern SpecialBindNode g_p_SpecialBindListLast;  // guarded by specialBindList_Lock()

// Each list operation takes it; the binding holds it across the swap of an endpoint's record (deletes, then the
// add) and calls the ...Locked ones.
std::mutex &specialBindList_Lock();

// This table's own composer (the standard bind table has one of the same name).
namespace specialbind {
const char *StandBindListComposeRecord(const SpecialBindRecord_t *record, std::string *buffer);
}
// Every line reads: a missing or faulty field and the fields after it stay zero or empty; more than ten sids
// are cut to the first ten. Answers the parse result code, which the table ignores.
int SpecialBindListParseLine(const char *line, SpecialBindRecord_t *out, parsingResult_t *result = nullptr);
// The parsed record (valid until the next parse, under the engine lock).
SpecialBindRecord_t *SpecialBindListParseRecord(const char *line);
int SpecialBindListCheckKey(const char *line, const void *key);  // key: SpecialBindKey
void SpecialBindPrintStruct(const SpecialBindRecord_t *record);

void SpecialBindListInitDatabase(const char *path);
bool SpecialBindDbAddBind(const SpecialBindRecord_t *record);
// Stores the endpoint's record in place of its line and of the line of another endpoint it replaces (none: 0 and
// not the record's): the new line before the old ones go; false keeps the old lines.
bool SpecialBindDbRewriteBind(const SpecialBindRecord_t *record, const uint8_t *replacedEndpoint = nullptr);
bool SpecialBindListRemoveBindByMacEp(const uint8_t mac[8], uint8_t endpoint);
int SpecialBindLoadDBToMem();
void SpecialBindListAddBind(SpecialBindNode record);
SpecialBindNode SpecialBindListGetRecordByMacEpointCluster(const uint8_t mac[8], uint8_t endpoint, uint16_t cluster);
int SpecialBindListDelRecordByMacCharEpoint(const char *macText, uint8_t endpoint);
// The same, with specialBindList_Lock held.
void SpecialBindListAddBindLocked(SpecialBindNode record);
int SpecialBindListDelRecordByMacCharEpointLocked(const char *macText, uint8_t endpoint);

// Tests: empties the list without touching the file and closes the table.
void specialBindList_CloseDatabase();
