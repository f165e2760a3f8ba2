/*
 * Keeps the logics in two forms, a chained list in memory and text lines in a record table, and
 * turns one into the other. LogicListInitDatabase has to open the table before dblogic_LoadDBToMem
 * parses its lines and swaps the resulting chain into the list. Storing goes the other way:
 * LogicListComposeRecord writes the line and the engine puts it in place of the old one. sGuard
 * protects the list and the engine lock protects the table handle; a thread that needs both takes
 * the list guard first. The compose and parse functions have to handle the same fields in the same
 * order.
 */
#include "store/logic_table.h"

#include <cstring>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/list_guard.h"
#include "store/record_chain.h"
#include "store/record_engine.h"
#include "store/store_ports.h"

// Changed together with the links under the exclusive hold; being atomic, it can also be read
// without the guard.
std::atomic<int> g_LogicNum{0};
std::atomic<uint8_t> g_LogicListForeachFlag{0};
std::atomic<uint8_t> g_LogicListDelFlag{0};
// Reached only under the guard.
LogicNode g_p_LogicListHead;
// The tail node, none when the list is empty. As a shared pointer it keeps its node alive by
// itself.
LogicNode g_p_LogicListLast;

namespace {
constexpr char kLogTag[] = "dblogic";
ListGuard sGuard(g_LogicListForeachFlag, g_LogicListDelFlag);
DbHandle sDb;  // guarded by the engine lock

// Stops at the terminator or after max characters, so a field filled without a terminator is not
// read past max.
std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// Skips the blanks in front so that errorLocation points at the refused number itself. The code
// set here makes sdb_ParseAccepted fail, which is what stops the callers' loops.
void setOutOfRange(parsingResult_t *r, const char *at) {
    while (*at == ' ' || *at == '\t') ++at;
    r->code = SDB_TXT_PARSER_RESULT_VALUE_OUT_OF_RANGE;
    r->errorLocation = at;
}

// Exclusive hold required.
void dropAll() {
    // Head, last and count are reset together: a last left behind would keep a dropped node alive
    // and no longer belong to the list.
    chain_Drop(g_p_LogicListHead);
    g_p_LogicListLast = nullptr;
    g_LogicNum.store(0);
}

// Writes the byte with the highest index first: the bytes 1 to 8 in memory order come out as
// 08:07:06:05:04:03:02:01.
void addMac(SdbLineBuilder &b, const uint8_t *a) {
    b.add(" , %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0]);
}

// The hex formats expect an unsigned value. The bit pattern is kept, so -1 is written as FFFFFFFF
// and fits the 4-byte read on the way back.
uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// The kind decides which fields follow the three leading ones, and nothing in the line names them,
// so a field added or moved here needs the same change in parseCondition, with a version test
// there for older lines.
void composeCondition(SdbLineBuilder &b, const ConditionsList &c) {
    b.add(" , 0x%04X , 0x%02X , 0x%02X", c.ConditionId, c.Type, c.IsValid);
    switch (c.Type) {
    case kCondTimePoint:
        // AdjustTime is cut to one byte because a negative value would be widened to int and
        // printed with eight digits, while parseCondition reads one byte: -1 has to appear as
        // 0xff.
        b.add(" , 0x%02X , 0x%02X , 0x%02x , 0x%02x , 0x%02x , 0x%08X , 0x%04X , 0x%02X , 0x%04X , 0x%08X", c.Calendar,
              c.DateType, c.SetHour, c.SetMin, static_cast<uint8_t>(c.AdjustTime), c.FinishTime, c.RemindTime,
              c.EnDelay, u32(c.DelayTime), c.DoorLockOpenDelayTime);
        break;
    case kCondAttribute:
        addMac(b, c.Macaddr);
        b.add(" , 0x%02x , 0x%04X , 0x%04X , 0x%08X , 0x%08X , 0x%02X , 0x%04X", c.Epoint, c.Cluster, c.AttriButeId,
              u32(c.AttriButeData1), u32(c.AttriButeData2), c.Range, c.Type1IgnoreTime);
        break;
    case kCondLogic:
        b.add(" , 0x%04X", c.LogicId);
        break;
    case kCondCounter:
        addMac(b, c.Macaddr);
        b.add(" , 0x%02X , 0x%04X , 0x%04X , 0x%08X , 0x%08X , 0x%02X , 0x%08x , 0x%08x , 0x%02x", c.Epoint, c.Cluster,
              c.AttriButeId, u32(c.AttriButeData1), u32(c.AttriButeData2), c.Range, u32(c.Number), u32(c.DelayTime),
              c.Repeat);
        break;
    case kCondCountdown:
        b.add(" , 0x%08X", u32(c.DelayTime));
        break;
    case kCondPeriod:
        b.add(" , 0x%02X , 0x%02X , 0x%02X , 0x%02x , 0x%02x , 0x%02x , 0x%08X", c.Calendar, c.DateType, c.SetHour,
              c.SetMin, c.SetHour2, c.SetMin2, c.FinishTime);
        break;
    case kCondAlarmMode:
        b.add(" , 0x%02X , 0x%04X", c.EnOrWithdrawMode, c.ModeId);
        break;
    case kCondAtHome:
        b.add(" , 0x%02x", c.AtHome);
        b.addQuoted(" , ", textOf(c.WhoSiteUId, kLogicTextMax), "");
        break;
    case kCondWeather:
        // The 4 in the format is a minimum width, not a limit: -5 in Data1 is written as
        // 0xFFFFFFFB, and parseCondition reads four bytes for it.
        b.add(" , 0x%02X , 0x%04X , 0x%04X , 0x%02x", c.DataType, u32(c.Data1), u32(c.Data2), c.Range);
        break;
    default:
        break;
    }
}

// False when the action cannot be written (more tasks or bytes than the line holds).
bool composeAction(SdbLineBuilder &b, const ActionsList &a) {
    b.add(" , 0x%02x", a.type);
    switch (a.type) {
    case kActDevice:
    case kActDeviceReserved:
        // Checked before the loop, which would otherwise read past Task. parseAction refuses such
        // a count as well, so a line carrying it could not be loaded again.
        if (a.TaskNum > kLogicTasksMax) return false;
        addMac(b, a.MacAddr);
        b.add(" , 0x%02x , 0x%04X , 0x%02X", a.Epoint, a.Time, a.TaskNum);
        for (int i = 0; i < a.TaskNum; ++i)
            b.add(" , 0x%02X , 0x%08X , 0x%08X", a.Task[i].TaskType, u32(a.Task[i].Data1), u32(a.Task[i].Data2));
        break;
    case kActScene:
    case kActLogic:
        b.add(" , 0x%04X", a.GSId);
        break;
    case kActEnableLogic:
    case kActEnableCondition:
        b.add(" , 0x%04X , 0x%04X , 0x%02x", a.GSId, a.ConditionId, a.EnLogic_Condition);
        break;
    case kActArm:
        b.add(" , 0x%04X , 0x%02x , 0x%02x , 0x%02x", a.GSId, a.SecuritySetting, a.CheckIASStatus, a.SecurityDelayStart);
        b.addQuoted(" , ", textOf(a.Password, kLogicPasswordMax), "");
        break;
    case kActDelay:
        b.add(" , 0x%04X", a.type7DelayTime);
        break;
    case kActPassData:
        // The same bound as in parseAction, here protecting the read of PassData.
        if (a.PassDataLen > kLogicPassDataMax) return false;
        addMac(b, a.MacAddr);
        b.add(" , 0x%02x , 0x%02x", a.Epoint, a.PassDataLen);
        for (int i = 0; i < a.PassDataLen; ++i) b.add(" , 0x%02x", a.PassData[i]);
        break;
    case kActPassQuery:
        addMac(b, a.MacAddr);
        b.add(" , 0x%02x", a.Epoint);
        b.addQuoted(" , ", textOf(a.query_device_status_string, kLogicQueryMax), "");
        b.addQuoted(" , ", textOf(a.expect_device_status_string, kLogicQueryMax), "");
        b.addQuoted(" , ", textOf(a.push_string, kLogicQueryMax), "");
        break;
    default:
        break;
    }
    return true;
}

// Writes the seven wide numbers in the order of the wide table in parseAccounts; the two have to
// be changed together.
void composeAccount(SdbLineBuilder &b, const AccountsList &a) {
    b.addQuoted(" , ", textOf(a.Account, kLogicTextMax), "");
    b.add(" , 0x%02X , 0x%02X , 0x%08x , 0x%08x , 0x%08x , 0x%08x , 0x%08x , 0x%08x , 0x%08x", a.Type, a.Status,
          u32(a.LogicId), u32(a.Longitude), u32(a.Latitude), u32(a.Radius), u32(a.UserId), u32(a.Option1),
          u32(a.Option2));
    b.addQuoted(" , ", textOf(a.AccountName, kLogicTextMax), "");
    b.addQuoted(" , ", textOf(a.Option4, kLogicTextMax), "");
}

// The width is the size of the destination in bytes and has to match the field's type, since dest
// is untyped and the compiler cannot check it.
void num(const char **p, void *dest, int width, parsingResult_t *r) {
    sdb_txt_parser_get_numeric_field(p, dest, width, false, r);
}

// Reads what composeCondition writes. The kind read second selects the fields that follow, so a
// wrong choice would shift the rest of the line.
void parseCondition(const char **p, ConditionsList *c, uint8_t version, parsingResult_t *r) {
    num(p, &c->ConditionId, 2, r);
    num(p, &c->Type, 1, r);
    num(p, &c->IsValid, 1, r);
    switch (c->Type) {
    case kCondTimePoint:
        num(p, &c->Calendar, 1, r);
        num(p, &c->DateType, 1, r);
        num(p, &c->SetHour, 1, r);
        num(p, &c->SetMin, 1, r);
        num(p, &c->AdjustTime, 1, r);
        num(p, &c->FinishTime, 4, r);
        num(p, &c->RemindTime, 2, r);
        num(p, &c->EnDelay, 1, r);
        num(p, &c->DelayTime, 4, r);
        // Lines below version 4 end this condition at DelayTime. Reading on regardless would take
        // the first field of the next condition or action for the missing one.
        if (version >= 4) num(p, &c->DoorLockOpenDelayTime, 4, r);
        break;
    case kCondAttribute:
    case kCondCounter:
        sdb_txt_parser_get_hex_field(p, c->Macaddr, 8, r);
        num(p, &c->Epoint, 1, r);
        num(p, &c->Cluster, 2, r);
        num(p, &c->AttriButeId, 2, r);
        num(p, &c->AttriButeData1, 4, r);
        num(p, &c->AttriButeData2, 4, r);
        num(p, &c->Range, 1, r);
        // Both kinds share the device fields up to Range and part here: an attribute condition
        // ends with its ignore time, a counter condition with number, delay and repeat.
        if (c->Type == kCondAttribute) {
            num(p, &c->Type1IgnoreTime, 2, r);
        } else {
            num(p, &c->Number, 4, r);
            num(p, &c->DelayTime, 4, r);
            num(p, &c->Repeat, 1, r);
        }
        break;
    case kCondLogic:
        num(p, &c->LogicId, 2, r);
        break;
    case kCondCountdown:
        num(p, &c->DelayTime, 4, r);
        break;
    case kCondPeriod:
        num(p, &c->Calendar, 1, r);
        num(p, &c->DateType, 1, r);
        num(p, &c->SetHour, 1, r);
        num(p, &c->SetMin, 1, r);
        num(p, &c->SetHour2, 1, r);
        num(p, &c->SetMin2, 1, r);
        num(p, &c->FinishTime, 4, r);
        break;
    case kCondAlarmMode:
        num(p, &c->EnOrWithdrawMode, 1, r);
        num(p, &c->ModeId, 2, r);
        break;
    case kCondAtHome:
        num(p, &c->AtHome, 1, r);
        sdb_txt_parser_get_quoted_string(p, c->WhoSiteUId, kLogicTextMax, r);
        break;
    case kCondWeather:
        num(p, &c->DataType, 1, r);
        num(p, &c->Data1, 4, r);
        num(p, &c->Data2, 4, r);
        num(p, &c->Range, 1, r);
        break;
    default:
        break;  // a kind above 8 carries only its three leading fields
    }
}

// Two hex digits per byte, so the bytes 0A and FF become 0AFF with the terminator at index 4. The
// size 3 given to snprintf includes a terminator that the next byte overwrites. PassDataLen must
// already be checked against kLogicPassDataMax; a length of 0 gives an empty text.
void passDataText(ActionsList *a) {
    for (int i = 0; i < a->PassDataLen; ++i) std::snprintf(a->PassDataString + 2 * i, 3, "%02X", a->PassData[i]);
    a->PassDataString[2 * a->PassDataLen] = '\0';
}

void parseAction(const char **p, ActionsList *a, uint8_t version, parsingResult_t *r) {
    num(p, &a->type, 1, r);
    switch (a->type) {
    case kActDevice:
    case kActDeviceReserved: {
        sdb_txt_parser_get_hex_field(p, a->MacAddr, 8, r);
        num(p, &a->Epoint, 1, r);
        num(p, &a->Time, 2, r);
        // Remembered before the read moves p on, so that a count out of range is reported at its
        // own place in the line.
        const char *countAt = *p;
        num(p, &a->TaskNum, 1, r);
        // Has to come before the loop: Task holds kLogicTasksMax entries, and the loop would write
        // past it with a larger count. The failed result then keeps the loop from starting.
        if (sdb_ParseAccepted(*r) && a->TaskNum > kLogicTasksMax) setOutOfRange(r, countAt);
        for (int i = 0; i < a->TaskNum && sdb_ParseAccepted(*r); ++i) {
            num(p, &a->Task[i].TaskType, 1, r);
            num(p, &a->Task[i].Data1, 4, r);
            num(p, &a->Task[i].Data2, 4, r);
        }
        break;
    }
    case kActScene:
    case kActLogic:
        num(p, &a->GSId, 2, r);
        break;
    case kActEnableLogic:
    case kActEnableCondition:
        num(p, &a->GSId, 2, r);
        num(p, &a->ConditionId, 2, r);
        num(p, &a->EnLogic_Condition, 1, r);
        break;
    case kActArm:
        num(p, &a->GSId, 2, r);
        num(p, &a->SecuritySetting, 1, r);
        num(p, &a->CheckIASStatus, 1, r);
        num(p, &a->SecurityDelayStart, 1, r);
        sdb_txt_parser_get_quoted_string(p, a->Password, kLogicPasswordMax, r);
        break;
    case kActDelay:
        num(p, &a->type7DelayTime, 2, r);
        break;
    case kActPassData: {
        if (version < 3) break;  // an older pass-through action has only its kind
        sdb_txt_parser_get_hex_field(p, a->MacAddr, 8, r);
        num(p, &a->Epoint, 1, r);
        const char *countAt = *p;
        num(p, &a->PassDataLen, 1, r);
        if (sdb_ParseAccepted(*r) && a->PassDataLen > kLogicPassDataMax) setOutOfRange(r, countAt);
        for (int i = 0; i < a->PassDataLen && sdb_ParseAccepted(*r); ++i) num(p, &a->PassData[i], 1, r);
        // Skipped after a fault, because PassDataLen may then be above the limit and the text
        // would run past its buffer.
        if (sdb_ParseAccepted(*r)) passDataText(a);
        break;
    }
    case kActPassQuery:
        sdb_txt_parser_get_hex_field(p, a->MacAddr, 8, r);
        num(p, &a->Epoint, 1, r);
        sdb_txt_parser_get_quoted_string(p, a->query_device_status_string, kLogicQueryMax, r);
        sdb_txt_parser_get_quoted_string(p, a->expect_device_status_string, kLogicQueryMax, r);
        sdb_txt_parser_get_quoted_string(p, a->push_string, kLogicQueryMax, r);
        break;
    default:
        break;
    }
}

// The account part never rejects a line: from a faulty field on, everything reads 0 or empty.
void parseAccounts(const char **p, LogicRecord_t *l, parsingResult_t r) {
    // The result is taken by value, so a fault here stays out of the caller's result and the logic
    // is still accepted.
    const char *countAt = *p;
    uint16_t count = 0;
    num(p, &count, 2, &r);
    if (!sdb_ParseAccepted(r)) return;
    // Too large a count drops the whole account part; the logic keeps its conditions and actions
    // and has no accounts.
    if (count > kLogicMembersMax) {
        setOutOfRange(&r, countAt);
        return;
    }
    // Can be set before the loop, since the loop links exactly count nodes even when their fields
    // turn out faulty.
    l->AccountNum = count;
    std::shared_ptr<AccountsList> tail;
    for (int i = 0; i < count; ++i) {
        auto a = std::make_shared<AccountsList>();
        // Texts are read into this scratch record and copied after a check, so a partly read
        // string from a faulty field does not reach the list. If the fault is at Radius, say, the
        // account keeps its Account, Type, Status, LogicId, Longitude and Latitude and the later
        // fields stay empty.
        AccountsList read;
        sdb_txt_parser_get_quoted_string(p, read.Account, kLogicTextMax, &r);
        if (sdb_ParseAccepted(r)) std::memcpy(a->Account, read.Account, sizeof a->Account);
        // The order in this table is the order of the numbers in the line.
        int32_t *wide[] = {&a->LogicId, &a->Longitude, &a->Latitude, &a->Radius, &a->UserId, &a->Option1, &a->Option2};
        // Used for two fields in turn; the check after each read keeps a leftover value from being
        // stored when the second read fails.
        uint8_t value8 = 0;
        num(p, &value8, 1, &r);
        if (sdb_ParseAccepted(r)) a->Type = value8;
        num(p, &value8, 1, &r);
        if (sdb_ParseAccepted(r)) a->Status = value8;
        for (int32_t *field : wide) {
            int32_t v = 0;
            num(p, &v, 4, &r);
            if (sdb_ParseAccepted(r)) *field = v;
        }
        sdb_txt_parser_get_quoted_string(p, read.AccountName, kLogicTextMax, &r);
        if (sdb_ParseAccepted(r)) std::memcpy(a->AccountName, read.AccountName, sizeof a->AccountName);
        sdb_txt_parser_get_quoted_string(p, read.Option4, kLogicTextMax, &r);
        if (sdb_ParseAccepted(r)) std::memcpy(a->Option4, read.Option4, sizeof a->Option4);
        (tail ? tail->next : l->p_HeadAccount) = a;
        tail = a;
    }
}

// Resets the record's own next along with the chains, so it is meant for records that are not
// linked in the list; on a linked one it would cut off the rest.
void clearRecord(LogicRecord_t *l) {
    chain_Drop(l->p_HeadCondition);
    chain_Drop(l->p_HeadAction);
    chain_Drop(l->p_HeadAccount);
    *l = LogicRecord_t{};
}

// Gives the engine the logic id in decimal as the key of a line, so id 0x0012 becomes 18. A line
// that does not parse yields an empty key.
std::string LogicKey(const char *line) {
    LogicRecord_t l;
    // Wraps the bare code in a result because sdb_ParseAccepted takes one; it decides which codes
    // count as accepted.
    if (!sdb_ParseAccepted({nullptr, logic_ParseLine(line, &l, nullptr), 0})) return {};
    return std::to_string(l.LogicId);
}
}  // namespace

ListGuard &logicList_Guard() { return sGuard; }
// Copies the shared pointer under a hold, so the head cannot be replaced during the copy. The hold
// ends on return, so a caller that walks on from here needs its own.
LogicNode logicList_Head() {
    ListWalkHold hold(sGuard);
    return g_p_LogicListHead;
}
// Hands out the list's own pointer without taking the guard: the caller needs a walk hold to read
// through it and the exclusive hold to change it. The same goes for logicList_LastRef.
LogicNode &logicList_HeadRef() { return g_p_LogicListHead; }
LogicNode &logicList_LastRef() { return g_p_LogicListLast; }

void LogicListInitDatabase(const char *path) {
    // Held over both steps, so no other holder of the engine lock meets the table between opening
    // and consolidating.
    SdbLock lock(sdb_EngineLock());
    // Arm and disarm actions carry alarm passwords.
    sDb = sdb_init_dbLocked(path, LogicKey, SdbAccess::OwnerOnly);
    sdb_consolidate_dbLocked(&sDb);
}

void logicList_CloseDatabase() {
    // Done before the engine lock is taken; asking for the list guard while holding that lock
    // would turn the lock order round and could deadlock with a thread that stores a logic under
    // the guard.
    sGuard.changeLinks(dropAll);
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// Returns a pointer into *buffer, valid until the buffer changes, or null when the logic cannot be
// written. It takes no guard itself, so a logic that is in the list needs the caller's hold while
// its chains are walked.
const char *LogicListComposeRecord(const LogicRecord_t *l, std::string *buffer) {
    if (l == nullptr || buffer == nullptr) return nullptr;
    // Counted from the chains, not taken from ConditionNum and its like, so the counts in the line
    // agree with the members that follow.
    size_t conditions = chain_Count(l->p_HeadCondition);
    size_t actions = chain_Count(l->p_HeadAction);
    size_t accounts = chain_Count(l->p_HeadAccount);
    if (conditions > kLogicMembersMax || actions > kLogicMembersMax || accounts > kLogicMembersMax) return nullptr;
    SdbLineBuilder b;
    // Writes the current version, not the datVersion the logic was read with, because the fields
    // below are written in the current layout. A logic loaded from an older line is thereby
    // brought up to date when it is next stored.
    b.add("        0x%02X , 0x%04X , 0x%04X , 0x%04X , 0x%04X , 0x%02X , 0x%02X", Logic_datVersion, l->dbVersion,
          l->LogicId, l->LogicType, l->LogicStatus, l->IsEnable, l->Relationship);
    b.addQuoted(" , ", textOf(l->Name, kLogicNameMax), "");
    b.addQuoted(" , ", textOf(l->customPushText, kLogicNameMax), "");
    b.add(" , 0x%02x , 0x%02x , 0x%02x , 0x%04x , 0x%02x , 0x%08x , 0x%04x", l->isCustomPushText, l->Calendar,
          l->Repeat, l->SetYears, l->WeekDay, u32(l->MonthDate), l->SelectMonth);
    for (int32_t d : l->SelectMonthDate) b.add(" , 0x%08x", u32(d));
    b.add(" , 0x%04x , 0x%04x", static_cast<unsigned>(conditions), static_cast<unsigned>(actions));
    for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) composeCondition(b, *c);
    for (const ActionsList *a = l->p_HeadAction.get(); a != nullptr; a = a->next.get())
        if (!composeAction(b, *a)) return nullptr;
    // Without accounts the line ends after the actions, with no zero count; parseAccounts takes a
    // missing count as no accounts.
    if (accounts != 0) {
        b.add(" , 0x%04x", static_cast<unsigned>(accounts));
        for (const AccountsList *a = l->p_HeadAccount.get(); a != nullptr; a = a->next.get()) composeAccount(b, *a);
    }
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// Fills l from one line, first clearing whatever it held. The result is optional and the code is
// returned either way. After a refused line l is empty, so a caller does not see half a logic.
int logic_ParseLine(const char *line, LogicRecord_t *l, parsingResult_t *result) {
    clearRecord(l);
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    num(&p, &l->datVersion, 1, &r);
    // Decides which fields the line has. A version 1 line, for example, carries isCustomPushText
    // but no LogicStatus, which came with version 2; reading a field the version lacks would shift
    // those behind it.
    const uint8_t v = l->datVersion;
    num(&p, &l->dbVersion, 2, &r);
    num(&p, &l->LogicId, 2, &r);
    num(&p, &l->LogicType, 2, &r);
    if (v >= 2) num(&p, &l->LogicStatus, 2, &r);
    num(&p, &l->IsEnable, 1, &r);
    num(&p, &l->Relationship, 1, &r);
    sdb_txt_parser_get_quoted_string(&p, l->Name, kLogicNameMax, &r);
    sdb_txt_parser_get_quoted_string(&p, l->customPushText, kLogicNameMax, &r);
    if (v >= 1) num(&p, &l->isCustomPushText, 1, &r);
    num(&p, &l->Calendar, 1, &r);
    num(&p, &l->Repeat, 1, &r);
    num(&p, &l->SetYears, 2, &r);
    num(&p, &l->WeekDay, 1, &r);
    num(&p, &l->MonthDate, 4, &r);
    num(&p, &l->SelectMonth, 2, &r);
    for (int32_t &d : l->SelectMonthDate) num(&p, &d, 4, &r);
    uint16_t conditions = 0;
    uint16_t actions = 0;
    const char *conditionsAt = p;
    num(&p, &conditions, 2, &r);
    const char *actionsAt = p;
    num(&p, &actions, 2, &r);
    // Counts beyond what a logic holds: the line is refused, never read past its lists.
    if (sdb_ParseAccepted(r) && conditions > kLogicMembersMax) setOutOfRange(&r, conditionsAt);
    if (sdb_ParseAccepted(r) && actions > kLogicMembersMax) setOutOfRange(&r, actionsAt);
    std::shared_ptr<ConditionsList> ctail;
    // Stops at the first fault, so a bad member does not lead to further ones being read from the
    // wrong place. Nodes are added at the tail to keep the order of the line.
    for (int i = 0; i < conditions && sdb_ParseAccepted(r); ++i) {
        auto c = std::make_shared<ConditionsList>();
        parseCondition(&p, c.get(), v, &r);
        (ctail ? ctail->next : l->p_HeadCondition) = c;
        ctail = c;
    }
    std::shared_ptr<ActionsList> atail;
    for (int i = 0; i < actions && sdb_ParseAccepted(r); ++i) {
        auto a = std::make_shared<ActionsList>();
        parseAction(&p, a.get(), v, &r);
        (atail ? atail->next : l->p_HeadAction) = a;
        atail = a;
    }
    if (!sdb_ParseAccepted(r)) {
        clearRecord(l);
        return r.code;
    }
    // Set after the loops have finished without a fault, so the numbers equal the lengths of the
    // chains.
    l->ConditionNum = conditions;
    l->ActionNum = actions;
    // An accepted code other than OK skips the account part. The copy of r passed here also means
    // that the code returned below describes the line up to the actions.
    if (r.code == SDB_TXT_PARSER_RESULT_OK) parseAccounts(&p, l, r);
    return r.code;
}

// The compare function the engine calls with a line and a key: 0 for the same id, 2 for another
// id, 3 for a line that does not parse, -1 for a missing argument. The key must point to a
// uint16_t, as &logic.LogicId and &id do below.
int LogicListCheckKeyById(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    LogicRecord_t l;
    if (!sdb_ParseAccepted({nullptr, logic_ParseLine(line, &l, nullptr), 0})) return 3;
    return l.LogicId == *static_cast<const uint16_t *>(key) ? 0 : 2;
}

LogicNode logic_DeepCopy(const LogicRecord_t &logic) {
    // The struct copy still shares the three chains and next with the original, so next is cleared
    // and the chains are copied one by one; otherwise a change to a member of the copy would show
    // in the list.
    auto copy = std::make_shared<LogicRecord_t>(logic);
    copy->next = nullptr;
    copy->p_HeadCondition = chain_Copy(logic.p_HeadCondition);
    copy->p_HeadAction = chain_Copy(logic.p_HeadAction);
    copy->p_HeadAccount = chain_Copy(logic.p_HeadAccount);
    return copy;
}

// Builds the new chain privately under the engine lock, gives that lock up, and then takes the
// list guard to swap the chain in, which keeps to the lock order. Returns the number of logics
// loaded, without the refused lines.
int dblogic_LoadDBToMem() {
    LogicNode head;
    LogicNode tail;
    int count = 0;
    {
        SdbLock lock(sdb_EngineLock());
        // Carries the position in the table from one call to the next, starting at 0.
        long context = 0;
        while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
            auto l = std::make_shared<LogicRecord_t>();
            parsingResult_t r;
            if (!sdb_ParseAccepted({nullptr, logic_ParseLine(line, l.get(), &r), 0})) {
                MYPRINTF("bad logic line: %s\n", parsingErrorStrings[r.code]);
                // The bad line is marked and skipped, so one faulty logic does not keep the others
                // from loading.
                sdbtMarkErrorLocked(sDb.get(), line, &r);
                continue;
            }
            // No countdown survives a restart.
            for (ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get())
                if (c->Type == kCondCountdown) c->IsValid = 0;
            (tail ? tail->next : head) = l;
            // Added at the tail, so the list has the order of the table, while LogicListAddLogic
            // puts new logics at the head.
            tail = l;
            ++count;
        }
    }
    // A second load (the gateway became master again) replaces the list instead of leaking it, and the rules it
    // replaces give up their timers: armed again below, they would otherwise fire twice.
    std::vector<uint16_t> replaced;
    {
        ListWalkHold walk(sGuard);
        for (LogicRecord_t *l = g_p_LogicListHead.get(); l != nullptr; l = l->next.get()) replaced.push_back(l->LogicId);
    }
    // Old list out and new list in within one change, so walkers see either the old logics or the
    // new ones. The captured head and tail keep the new chain alive until the change runs.
    sGuard.changeLinks([head, tail, count] {
        dropAll();
        g_p_LogicListHead = head;
        g_p_LogicListLast = tail;
        g_LogicNum.store(count);
    });
    // Has to come before the timers are added: an id is usually in both lists, and removing it
    // afterwards would take away the new timer.
    for (uint16_t id : replaced) STORE_UP(TimeLogic_DelTimeLogicByLogicId, id);
    for (LogicRecord_t *l = head.get(); l != nullptr; l = l->next.get()) STORE_UP(TimeLogic_AddTimeLogic, l);
    return count;
}

namespace {
// The logic's line in place of every live line of its id, in one step (see sdb_ReplaceRecord). The slaves only
// append: a line they hold goes on the removal notice, before they take the new one.
bool StoreLogic(const LogicRecord_t &logic, bool notice) {
    // Composed first, so a logic that cannot be written leaves the stored line in place and sends
    // no removal notice.
    std::string line;
    if (LogicListComposeRecord(&logic, &line) == nullptr) {
        MYPRINTF("logic 0x%04X not stored: it does not fit a record line\n", logic.LogicId);
        return false;
    }
    if (notice) STORE_UP(MultipleGWTCPServer_SendDeleteLogicDat, logic.LogicId);
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &logic.LogicId, LogicListCheckKeyById, line, kLogicRecordDataId);
}

// Tells whether the table has a line for this id. It takes the engine lock itself, so it is not
// for callers that already work under it.
bool LineOf(uint16_t id) {
    SdbLock lock(sdb_EngineLock());
    return sdb_get_recordLocked(sDb.get(), &id, LogicListCheckKeyById, nullptr) != nullptr;
}
}  // namespace

// Looks for a stored line to decide about the notice: a new id goes out without one, an id already
// in the table is announced as removed before its new line follows.
bool LogicDbAddLogic(const LogicRecord_t *logic) {
    if (logic == nullptr) return false;
    // A logic stored again under its id (a replace) takes the place of the old line.
    return StoreLogic(*logic, LineOf(logic->LogicId));
}

// Sends the removal notice without looking for an old line, as the logic is taken to be stored
// already. The deletions in logic_list.cpp call this while holding the list guard, so nothing
// below may wait for a thread that needs that guard.
bool LogicDbRewriteLogic(const LogicRecord_t *logic) {
    if (logic == nullptr) return false;
    return StoreLogic(*logic, true);
}

// Deletes the stored line and leaves the list alone; LogicListRemoveLogic is the counterpart for
// memory.
void LogicDbRemoveLogicById(uint16_t id) {
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), &id, LogicListCheckKeyById);
    }
    // Sent after the engine lock is released, and also when the table had no line for the id.
    STORE_UP(MultipleGWTCPServer_SendDeleteLogicDat, id);
}

bool Logic_AddRecordOfDat(const char *line) {
    // Only one whole live logic line is taken from a peer.
    return sdb_AddPeerLine<LogicRecord_t>(sDb.get(), line, logic_ParseLine);
}

// Empties the table without touching the list or sending a notice; LogicListRemoveAllLogic clears
// the list before it calls this.
void logicTable_Truncate() {
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}
