/*
 * Gives the door-lock user list and its file their public functions, each a thin call into one
 * static DoorlockTable. UserEvents supplies the one part of a line that differs from the log
 * table, the five user and programming bytes. Many list operations come in pairs: the plain one is
 * for callers without the list's mutex, the Locked one for callers that already hold it to do
 * several steps as one. List and file are mostly changed by separate calls, so a caller keeps the
 * two in step.
 */
#include "store/doorlock_user_table.h"

#include "store/doorlock_list.h"

std::atomic<uint16_t> g_doorlockUserInfoNum{0};
DoorlockUserNode g_doorlockUserInfoHead;
DoorlockUserNode g_doorlockUserInfoLast;

namespace {
struct UserEvents {
    static void composeEvents(SdbLineBuilder &b, const doorlockUserInfoRecord_t &r) {
        // These five bytes have no names in the line, so their order is the format, and
        // parseEvents must read them in the same one. Type 0, status 1, source 2, code 3 and PIN 4
        // give " , 0x00 , 0x01 , 0x02 , 0x03 , 0x04".
        b.add(" , 0x%02x , 0x%02x , 0x%02x , 0x%02x , 0x%02x", r.UserType, r.UserStatus, r.ProgramEventSource,
              r.ProgramEventCode, r.PIN);
    }
    static void parseEvents(const char **p, doorlockUserInfoRecord_t *r, parsingResult_t *res) {
        // Each field is one byte wide, as composeEvents writes it, and the same res goes through
        // all five calls, so one result covers the line.
        sdb_txt_parser_get_numeric_field(p, &r->UserType, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->UserStatus, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->ProgramEventSource, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->ProgramEventCode, 1, false, res);
        sdb_txt_parser_get_numeric_field(p, &r->PIN, 1, false, res);
    }
};
using Table = DoorlockTable<doorlockUserInfoRecord_t, UserEvents>;
Table sTable(g_doorlockUserInfoNum, g_doorlockUserInfoHead, g_doorlockUserInfoLast);
}  // namespace

std::mutex &doorlockUserInfo_Lock() { return sTable.lock(); }
void dbdoorlockUserInfoInitDatabase(const char *path) { sTable.init(path); }
void doorlockUserInfo_CloseDatabase() { sTable.close(); }

const char *dbdoorlockUserInfoComposeRecord(const doorlockUserInfoRecord_t *record, std::string *buffer) {
    return Table::compose(record, buffer);
}
int doorlockUser_ParseLine(const char *line, doorlockUserInfoRecord_t *out, parsingResult_t *result) {
    return Table::parse(line, out, result);
}
doorlockUserInfoRecord_t *dbdoorlockUserInfoParseRecord(const char *line) { return sTable.parseRecord(line); }
int dbdoorlockUserInfoCheckKey(const char *line, const void *key) { return Table::checkKey(line, key); }
bool dbdoorlockUserInfoAddRecordToDB(const doorlockUserInfoRecord_t *record) { return sTable.addToDb(record); }
bool dbdoorlockUserInfoRewriteRecordToDB(const doorlockUserInfoRecord_t *record) { return sTable.rewriteInDb(record); }
bool dbdoorlockUserInfoRemoveRecordToDBByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    return sTable.removeFromDb(mac, endpoint, userId);
}
int dbdoorlockUserInfoLoadDBToMemList() { return sTable.load(); }
void dbdoorlockUserInfoAddRecordToMemListHead(DoorlockUserNode record) { sTable.addHead(std::move(record)); }
void dbdoorlockUserInfoAddRecordToMemListHeadLocked(DoorlockUserNode record) {
    // The node is moved on, so the caller's reference is passed along instead of a second one
    // being counted.
    sTable.addHeadLocked(std::move(record));
}

DoorlockUserNode dbdoorlockUserInfoGetRecordByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    if (mac == nullptr) return nullptr;
    // This form is for callers that do not hold the mutex. A std::mutex is not recursive, so a
    // caller that holds it must use the Locked twin instead.
    return sTable.find(doorlock_MacIs(mac), endpoint, userId);
}
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACEPUserIdLocked(const uint8_t mac[8], uint8_t endpoint,
                                                                uint16_t userId) {
    if (mac == nullptr) return nullptr;
    // With the mutex held by the caller, the look-up and what is then done with the user form one
    // step that no other list operation can split.
    return sTable.findLocked(doorlock_MacIs(mac), endpoint, userId);
}
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACStrEPUserId(const char *macText, uint8_t endpoint, uint16_t userId) {
    if (macText == nullptr) return nullptr;
    return sTable.find(doorlock_MacTextIs(macText), endpoint, userId);
}
DoorlockUserNode dbdoorlockUserInfoGetRecordByMACStrEPUserIdLocked(const char *macText, uint8_t endpoint,
                                                                   uint16_t userId) {
    if (macText == nullptr) return nullptr;
    // The null test comes first because the matcher is built from the text; endpoint and user id
    // are passed beside it, since one lock can have many users.
    return sTable.findLocked(doorlock_MacTextIs(macText), endpoint, userId);
}
int dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserId(const uint8_t mac[8], uint8_t endpoint, uint16_t userId) {
    // A null MAC gives -1 before the table or its mutex is touched.
    if (mac == nullptr) return -1;
    return sTable.remove(doorlock_MacIs(mac), endpoint, userId);
}
int dbdoorlockUserInfoRemoveRecordToMemListByMACEPUserIdLocked(const uint8_t mac[8], uint8_t endpoint,
                                                               uint16_t userId) {
    if (mac == nullptr) return -1;
    return sTable.removeLocked(doorlock_MacIs(mac), endpoint, userId);
}
int dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHead() { return sTable.removeAll(); }
int dbdoorlockUserInfoRemoveAllRecordToMemListAndDBByHeadLocked() { return sTable.removeAllLocked(); }
doorlockUserInfoRecord_t *dbdoorlockUserInfoAddAccountMember(doorlockUserInfoRecord_t *user, const AccountsList *account) {
    return sTable.addAccount(user, account);
}
doorlockUserInfoRecord_t *dbdoorlockUserInfoAddAccountMemberLocked(doorlockUserInfoRecord_t *user,
                                                                   const AccountsList *account) {
    return sTable.addAccountLocked(user, account);
}
int dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserId(doorlockUserInfoRecord_t *user) {
    return sTable.clearAccounts(user);
}
int dbdoorlockUserInfoClearAccountMemberToMemListByMACEPUserIdLocked(doorlockUserInfoRecord_t *user) {
    return sTable.clearAccountsLocked(user);
}
