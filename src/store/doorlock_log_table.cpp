/*
 * Gives the door-lock log its public functions by handing each call to one static DoorlockTable,
 * which works on the three globals defined first. What is special to log records is confined to
 * LogEvents, the writer and reader of their event bytes. Adding to the file and adding to the list
 * are separate calls, so a caller that wants both makes both. Composing, parsing and the key test
 * are static and need no opened table.
 */
#include "store/doorlock_log_table.h"

#include "store/doorlock_list.h"

std::atomic<uint16_t> g_doorlockLogInfoNum{0};
DoorlockLogNode g_doorlockLogInfoHead;
DoorlockLogNode g_doorlockLogInfoLast;

namespace {
struct LogEvents {
    static void composeEvents(SdbLineBuilder &b, const doorlockLogInfoRecord_t &r) {
        // Order and width must stay in step with parseEvents, which reads by position. Source 1,
        // code 2 and PIN 0 give " , 0x01 , 0x02 , 0x00"; the separator leads because the piece
        // follows earlier fields.
        b.add(" , 0x%02x , 0x%02x , 0x%02x", r.OperationEventSource, r.OperationEventCode, r.PIN);
    }
    static void parseEvents(const char **p, doorlockLogInfoRecord_t *r, parsingResult_t *res) {
        sdb_txt_parser_get_numeric_field(p, &r->OperationEventSource, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->OperationEventCode, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->PIN, 1, false, res);
    }
};
using Table = DoorlockTable<doorlockLogInfoRecord_t, LogEvents>;
Table sTable(g_doorlockLogInfoNum, g_doorlockLogInfoHead, g_doorlockLogInfoLast);
}  // namespace

std::mutex &doorlockLogInfo_Lock() { return sTable.lock(); }
bool dbdoorlockLogInfoInitDatabase(const char *path) { return sTable.init(path); }
void doorlockLogInfo_CloseDatabase() { sTable.close(); }

const char *dbdoorlockLogInfoComposeRecord(const doorlockLogInfoRecord_t *record, std::string *buffer) {
    return Table::compose(record, buffer);
}
int doorlockLog_ParseLine(const char *line, doorlockLogInfoRecord_t *out, parsingResult_t *result) {
    return Table::parse(line, out, result);
}
doorlockLogInfoRecord_t *dbdoorlockLogInfoParseRecord(const char *line) { return sTable.parseRecord(line); }
int dbdoorlockLogInfoCheckKey(const char *line, const void *key) { return Table::checkKey(line, key); }
bool dbdoorlockLogInfoAddRecordToDB(const doorlockLogInfoRecord_t *record) { return sTable.addToDb(record); }
bool dbdoorlockLogInfoRemoveRecordToDBByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    return sTable.removeFromDb(mac, endpoint, userId);
}
int dbdoorlockLogInfoLoadDBToMemList() { return sTable.load(); }
void dbdoorlockLogInfoAddRecordToMemListHead(DoorlockLogNode record) { sTable.addHead(std::move(record)); }
void dbdoorlockLogInfoAddRecordToMemListLast(DoorlockLogNode record) { sTable.addLast(std::move(record)); }
int dbdoorlockLogInfoGetRecordNum() { return sTable.count(); }

DoorlockLogNode dbdoorlockLogInfoGetRecordByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    // A null MAC is answered before a matcher is built from it, so it reads as no such record.
    if (mac == nullptr) return nullptr;
    return sTable.find(doorlock_MacIs(mac), endpoint, userId);
}
DoorlockLogNode dbdoorlockLogInfoGetRecordByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId) {
    if (macText == nullptr) return nullptr;
    // The table searches with a matcher object, so binary and text MACs share one search and
    // differ only in the matcher.
    return sTable.find(doorlock_MacTextIs(macText), endpoint, userId);
}
int dbdoorlockLogInfoRemoveRecordToMemListByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    // A null MAC gives -1 and leaves the list alone.
    if (mac == nullptr) return -1;
    return sTable.remove(doorlock_MacIs(mac), endpoint, userId);
}
int dbdoorlockLogInfoRemoveRecordToMemListByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId) {
    if (macText == nullptr) return -1;
    return sTable.remove(doorlock_MacTextIs(macText), endpoint, userId);
}
doorlockLogInfoRecord_t *dbdoorlockLogInfoAddAccountMember(doorlockLogInfoRecord_t *record, const AccountsList *account) {
    return sTable.addAccount(record, account);
}
int dbdoorlockLogInfoClearAccountMemberToMemListByMACEPUserId(doorlockLogInfoRecord_t *record) {
    return sTable.clearAccounts(record);
}
