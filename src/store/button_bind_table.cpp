/*
 * Keeps button binds in two places: as text lines in a record database and as a linked list of
 * shared nodes in memory, which qzkButtonBindToMemory fills from those lines. In both a bind is
 * identified by MAC, button point, mode and type; the endpoint takes no part. Adding a bind or
 * changing its members touches the list only, and storing it is a separate call to
 * qzkBindDbAddBind or qzkBindDbRewriteBind, while removal by mode mask changes both. The list lock
 * guards the chain and the engine lock the database; where both are held, the list lock is taken
 * first.
 */
#include "store/button_bind_table.h"
#include "store/record_chain.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "store/record_engine.h"
#include "store/store_ports.h"

// Kept in step with the chain under the list lock; being atomic, it can be read without that lock.
std::atomic<int> g_qzkBindNum{0};
QzkBindNode g_p_qzkBindListHead;
// Null exactly while the list is empty, which is how appending and pushing tell the first node
// from later ones.
QzkBindNode g_p_qzkBindListLast;

namespace {
constexpr char kLogTag[] = "dbqzkbind";
constexpr uint8_t kPending = 1;
std::mutex sBindLock;
DbHandle sDb;             // guarded by the engine lock
qzkBindRecord_t sParsed;  // guarded by the engine lock

// strnlen stops at max, so a name that fills its array without a terminator is not read beyond it.
std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

// Members of type 0 and 1 are told apart by type, MAC and endpoint; members of type 2 by their
// scene id alone.
bool isDevice(uint8_t type) { return type == 0 || type == 1; }

// Only the first 16 characters count: a shorter macText differs at its terminator, and anything
// after the sixteenth is ignored.
bool macTextEquals(const uint8_t mac[8], const char *macText) {
    char text[17];
    devList_MacText(mac, text);
    return std::strncmp(text, macText, 16) == 0;
}

// List lock required.
void dropAll() {
    chain_Drop(g_p_qzkBindListHead);
    g_p_qzkBindListLast = nullptr;
    g_qzkBindNum.store(0);
}

// List lock required. endpoint is logged but not compared. The search runs from the head, so of
// two nodes with the same key the one nearer the head is returned.
template <typename MacMatch>
QzkBindNode findBinding(MacMatch macMatch, uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                        uint8_t buttonType) {
    for (QzkBindNode b = g_p_qzkBindListHead; b; b = b->next) {
        Myprintf("Epoint: %d = %d , ButtonPoint: %d = %d , ButtonMode: %d = %d , ButtonTye :%d == %d\n", b->Epoint,
                 endpoint, b->ButtonPoint, buttonPoint, b->ButtonMode, buttonMode, b->ButtonType, buttonType);
        if (macMatch(b->MacAddr) && b->ButtonPoint == buttonPoint && b->ButtonMode == buttonMode &&
            b->ButtonType == buttonType)
            return b;
    }
    return nullptr;
}

// Removes the binds of one button whose mode shares a bit with modeMask: with 0x0006 a mode of
// 0x0004 goes and 0x0008 stays, and a mask of 0 removes nothing. The list lock stays held while
// qzkBindRemoveDevice takes the engine lock and sends its message, so nothing reached from there
// may take the list lock.
template <typename MacMatch>
void removeByMode(MacMatch macMatch, uint8_t buttonPoint, uint16_t modeMask) {
    std::lock_guard<std::mutex> guard(sBindLock);
    QzkBindNode prev;
    for (QzkBindNode b = g_p_qzkBindListHead; b;) {
        QzkBindNode next = b->next;
        if (!macMatch(b->MacAddr) || b->ButtonPoint != buttonPoint || (b->ButtonMode & modeMask) == 0) {
            // prev moves only past nodes that stay, so after several removals in a row it is still
            // the node to relink.
            prev = b;
            b = next;
            continue;
        }
        qzkBindRemoveDevice(b->MacAddr, b->Epoint, b->ButtonPoint, b->ButtonMode, b->ButtonType);
        (prev ? prev->next : g_p_qzkBindListHead) = next;
        if (g_p_qzkBindListLast == b) g_p_qzkBindListLast = prev;
        // A caller may still hold this node through its own pointer; cut off here, it no longer
        // leads into the list.
        b->next = nullptr;
        b->Headmembers.clear();
        g_qzkBindNum.fetch_sub(1);
        b = next;
    }
}

// The same four fields that qzkBindListCheckKey compares, as text with decimal numbers: point
// 0x01, mode 0x0100 and type 0x00 give the MAC text followed by "/1/256/0". A line that does not
// parse gives an empty key.
std::string ButtonBindKey(const char *line) {
    qzkBindRecord_t b;
    if (!sdb_ParseAccepted({nullptr, qzkBind_ParseLine(line, &b, nullptr), 0})) return {};
    char text[17];
    devList_MacText(b.MacAddr, text);
    return std::string(text) + "/" + std::to_string(b.ButtonPoint) + "/" + std::to_string(b.ButtonMode) + "/" +
           std::to_string(b.ButtonType);
}
}  // namespace

// For callers that need several steps under one lock. While holding it they must use the Locked
// variants, since the mutex is not recursive and the plain ones would block on it.
std::mutex &qzkBindList_Lock() { return sBindLock; }

// Opens the database only; the list stays as it is until qzkButtonBindToMemory runs.
void qzkBindListInitDatabase(const char *path) {
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, ButtonBindKey);
    sdb_consolidate_dbLocked(&sDb);
}

// The two locks are taken one after the other, not nested, so this cannot clash with the
// list-then-engine order used elsewhere.
void qzkBindList_CloseDatabase() {
    {
        std::lock_guard<std::mutex> guard(sBindLock);
        dropAll();
    }
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

// Writes the fields in the order qzkBind_ParseLine reads them, so a change to one needs the same
// change in the other. The returned pointer is into *buffer and lasts only as long as that string
// is unchanged.
const char *qzkBindListComposeRecord(const qzkBindRecord_t *rec, std::string *buffer) {
    if (rec == nullptr || buffer == nullptr) return nullptr;
    const qzkBindAttributeRecord_t &attr = rec->ButtonAttribute;
    if (attr.ParameterNum > kQzkBindParametersMax) return nullptr;
    // The count written is the number of members written, so a reload reads back exactly these.
    std::vector<const BindListMembersRecord_t *> written;
    for (const BindListMembersRecord_t &m : rec->Headmembers)
        if (m.BindStatus != kPending) written.push_back(&m);
    // The limit applies to the members written; pending ones do not count towards it.
    if (written.size() > kQzkBindMembersMax) return nullptr;
    const uint8_t *a = rec->MacAddr;
    SdbLineBuilder b;
    b.add("        0x%02X", rec->datVersion);
    b.addQuoted(" , ", textOf(rec->name, kQzkBindNameMax), "");
    // The MAC is held with its last printed byte first: bytes 01 02 03 04 05 06 07 08 are written
    // as 08:07:06:05:04:03:02:01.
    b.add(" , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X , 0x%02X , 0x%04X , 0x%02X , 0x%04X , 0x%02X , 0x%02X ",
          a[7], a[6], a[5], a[4], a[3], a[2], a[1], a[0], rec->Epoint, rec->ButtonPoint, rec->ButtonMode,
          rec->ButtonType, attr.ClusterId, attr.CmdId, attr.ParameterNum);
    // The cast writes a negative value as its 32-bit pattern: -1 becomes 0xffffffff.
    for (int i = 0; i < attr.ParameterNum; ++i)
        b.add(", 0x%02x , 0x%08x ", attr.Parameter[i].Length, static_cast<uint32_t>(attr.Parameter[i].Value));
    b.add(", 0x%02x ", static_cast<unsigned>(written.size()));
    for (const BindListMembersRecord_t *m : written) {
        const uint8_t *x = m->BindMacAddr;
        b.add(", 0x%02x , %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X , 0x%02X , 0x%04x ", m->type, x[7], x[6], x[5],
              x[4], x[3], x[2], x[1], x[0], m->BindEpoint, m->BindScenceId);
    }
    if (!b.finish(buffer)) return nullptr;
    Myprintf("record : %s \n", buffer->c_str());
    return buffer->c_str();
}

// Fills *rec from one line and returns the parser's code, which callers judge with
// sdb_ParseAccepted. *rec is reset first, so nothing of an earlier line remains in a reused
// record. result may be null when the details are not wanted.
int qzkBind_ParseLine(const char *line, qzkBindRecord_t *rec, parsingResult_t *result) {
    *rec = qzkBindRecord_t{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    qzkBindAttributeRecord_t &attr = rec->ButtonAttribute;
    sdb_txt_parser_get_numeric_field(&p, &rec->datVersion, 1, false, &r);
    sdb_txt_parser_get_quoted_string(&p, rec->name, kQzkBindNameMax, &r);
    sdb_txt_parser_get_hex_field(&p, rec->MacAddr, 8, &r);
    sdb_txt_parser_get_numeric_field(&p, &rec->Epoint, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &rec->ButtonPoint, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &rec->ButtonMode, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &rec->ButtonType, 1, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &attr.ClusterId, 2, false, &r);
    sdb_txt_parser_get_numeric_field(&p, &attr.CmdId, 1, false, &r);
    attr.ParameterNum = sdb_txt_parser_get_count(&p, kQzkBindParametersMax, &r);
    // Stops at the first field that fails, so a broken line is not read on for the rest of its
    // announced count.
    for (int i = 0; i < attr.ParameterNum && sdb_ParseAccepted(r); ++i) {
        sdb_txt_parser_get_numeric_field(&p, &attr.Parameter[i].Length, 1, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &attr.Parameter[i].Value, 4, true, &r);
    }
    uint8_t members = sdb_txt_parser_get_count(&p, kQzkBindMembersMax, &r);
    for (int i = 0; i < members && sdb_ParseAccepted(r); ++i) {
        BindListMembersRecord_t m;
        sdb_txt_parser_get_numeric_field(&p, &m.type, 1, false, &r);
        sdb_txt_parser_get_hex_field(&p, m.BindMacAddr, 8, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.BindEpoint, 1, false, &r);
        sdb_txt_parser_get_numeric_field(&p, &m.BindScenceId, 2, false, &r);
        rec->Headmembers.push_back(m);
    }
    // A rejected line leaves no partial lists behind, though the plain fields read so far keep
    // their values.
    if (!sdb_ParseAccepted(r)) {
        rec->Headmembers.clear();
        attr.ParameterNum = 0;
    }
    rec->memberNum = static_cast<uint8_t>(rec->Headmembers.size());
    return r.code;
}

namespace {
// Engine lock required, for both sParsed and sDb. The result points to the one shared sParsed, so
// it has to be copied before the next line is parsed. A line that fails is logged, marked in the
// database and answered with null.
qzkBindRecord_t *ParseRecordLocked(const char *line) {
    parsingResult_t r;
    if (sdb_ParseAccepted({nullptr, qzkBind_ParseLine(line, &sParsed, &r), 0})) return &sParsed;
    MYPRINTF("bad button bind line: %s\n", parsingErrorStrings[r.code]);
    sdbtMarkErrorLocked(sDb.get(), line, &r);
    return nullptr;
}
}  // namespace

qzkBindRecord_t *qzkButtonBindListParseRecord(const char *line) {
    if (line == nullptr) return nullptr;
    SdbLock lock(sdb_EngineLock());
    return ParseRecordLocked(line);
}

// Compares a stored line with a QzkBindKey for the engine's searches: 0 is a match, 2 another
// bind, 3 a line that does not parse and -1 a null argument. It parses into a local record and so
// leaves sParsed alone.
int qzkBindListCheckKey(const char *line, const void *key) {
    if (line == nullptr || key == nullptr) return -1;
    const auto *k = static_cast<const QzkBindKey *>(key);
    qzkBindRecord_t rec;
    if (!sdb_ParseAccepted({nullptr, qzkBind_ParseLine(line, &rec, nullptr), 0})) return 3;
    return std::memcmp(rec.MacAddr, k->MacAddr, 8) == 0 && rec.ButtonPoint == k->ButtonPoint &&
                   rec.ButtonMode == k->ButtonMode && rec.ButtonType == k->ButtonType
               ? 0
               : 2;
}

// The line is composed before the database is touched, so a record over a limit changes nothing
// there. The list in memory is not updated.
bool qzkBindDbAddBind(const qzkBindRecord_t *record) {
    std::string line;
    if (qzkBindListComposeRecord(record, &line) == nullptr) {
        MYPRINTF("button bind not stored: a count passes its limit or the line does not fit\n");
        return false;
    }
    const bool stored = sdb_AddRecordAndHandOff(sDb.get(), line, kQzkBindRecordDataId);
    return stored;
}

// Replaces the stored line that has the record's own key, so a record whose point, mode or type
// was changed no longer finds its old line. Composing comes first: if it fails, the old line stays
// and no delete message is sent.
bool qzkBindDbRewriteBind(const qzkBindRecord_t *record) {
    std::string line;
    if (record == nullptr || qzkBindListComposeRecord(record, &line) == nullptr) {
        MYPRINTF("button bind not stored again: a count passes its limit or the line does not fit\n");
        return false;
    }
    QzkBindKey key{};
    std::memcpy(key.MacAddr, record->MacAddr, 8);
    key.ButtonPoint = record->ButtonPoint;
    key.ButtonMode = record->ButtonMode;
    key.ButtonType = record->ButtonType;
    char text[17];
    devList_MacText(record->MacAddr, text);
    // The delete message carries the same key as the new line, so it has to go out before that
    // line is handed off and not after it.
    STORE_UP(MultipleGWTCPServer_SendDeleteBindDat, text, key.ButtonPoint, key.ButtonMode, key.ButtonType);
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &key, qzkBindListCheckKey, line, kQzkBindRecordDataId);
}

// Deletes the database line only; unlinking the node is up to the caller, as removeByMode does.
// The unnamed endpoint is ignored.
bool qzkBindRemoveDevice(const uint8_t mac[8], uint8_t, uint8_t buttonPoint, uint16_t buttonMode,
                         uint8_t buttonType) {
    if (mac == nullptr) return false;
    QzkBindKey key{};
    std::memcpy(key.MacAddr, mac, 8);
    key.ButtonPoint = buttonPoint;
    key.ButtonMode = buttonMode;
    key.ButtonType = buttonType;
    bool deleted;
    {
        // The engine lock covers just the deletion and is released before the message goes up.
        // That message is sent even when no line matched; the return value tells whether one did.
        SdbLock lock(sdb_EngineLock());
        deleted = sdb_delete_recordLocked(sDb.get(), &key, qzkBindListCheckKey) != nullptr;
    }
    char text[17];
    devList_MacText(mac, text);
    STORE_UP(MultipleGWTCPServer_SendDeleteBindDat, text, buttonPoint, buttonMode, buttonType);
    return deleted;
}

bool Bind_AddRecordOfDat(const char *line) {
    // Only one whole live button bind line is taken from a peer.
    return sdb_AddPeerLine<qzkBindRecord_t>(sDb.get(), line, qzkBind_ParseLine);
}

// Rebuilds the list from the database and returns the number of binds. The list lock is held from
// the drop to the last node, so no one holding it sees a half-filled list. Nodes fetched earlier
// are no longer part of the list afterwards.
int qzkButtonBindToMemory() {
    std::lock_guard<std::mutex> guard(sBindLock);
    dropAll();
    SdbLock lock(sdb_EngineLock());
    long context = 0;
    // context carries the position from one call to the next, so it starts at 0 and must not be
    // changed in between.
    while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
        qzkBindRecord_t *parsed = ParseRecordLocked(line);
        if (parsed == nullptr) continue;
        // A copy is needed because the next line overwrites sParsed. Nodes are appended, which
        // keeps the order of the database.
        auto b = std::make_shared<qzkBindRecord_t>(*parsed);
        b->next = nullptr;
        b->tmpmemberNum = 0;
        (g_p_qzkBindListLast ? g_p_qzkBindListLast->next : g_p_qzkBindListHead) = b;
        g_p_qzkBindListLast = b;
        g_qzkBindNum.fetch_add(1);
    }
    return g_qzkBindNum.load();
}

// Puts the record at the front, so findBinding meets it before older nodes with the same key. It
// must not be in the list already: its next is overwritten, and adding the head again would make
// it point to itself.
void qzkBindListAddBind(QzkBindNode record) {
    if (!record) return;
    std::lock_guard<std::mutex> guard(sBindLock);
    record->next = g_p_qzkBindListHead;
    g_p_qzkBindListHead = record;
    if (!g_p_qzkBindListLast) g_p_qzkBindListLast = record;
    g_qzkBindNum.fetch_add(1);
}

QzkBindNode qzkBindListGetRecord(const uint8_t mac[8], uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                                 uint8_t buttonType) {
    if (mac == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(sBindLock);
    return findBinding([mac](const uint8_t *m) { return std::memcmp(m, mac, 8) == 0; }, endpoint, buttonPoint,
                       buttonMode, buttonType);
}

QzkBindNode qzkBindListGetRecord2(const char *macText, uint8_t endpoint, uint8_t buttonPoint, uint16_t buttonMode,
                                  uint8_t buttonType) {
    if (macText == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(sBindLock);
    return findBinding([macText](const uint8_t *m) { return macTextEquals(m, macText); }, endpoint, buttonPoint,
                       buttonMode, buttonType);
}

// Takes the list lock itself; with qzkBindList_Lock already held, call the Locked form.
int qzkBindAddMember(qzkBindRecord_t *record, const BindListMembersRecord_t *member) {
    std::lock_guard<std::mutex> guard(sBindLock);
    return qzkBindAddMemberLocked(record, member);
}

// List lock required. Returns kQzkBindMemberAdded for a new member, and 0 when an argument is
// null. A device already there gives its DataId while it is pending and kQzkBindMemberPresent
// otherwise, so a caller can tell an open request from a finished one. Only the record in memory
// changes.
int qzkBindAddMemberLocked(qzkBindRecord_t *record, const BindListMembersRecord_t *member) {
    if (record == nullptr || member == nullptr) return 0;
    for (const BindListMembersRecord_t &m : record->Headmembers) {
        if (isDevice(member->type) && m.type == member->type && m.BindEpoint == member->BindEpoint &&
            std::memcmp(m.BindMacAddr, member->BindMacAddr, 8) == 0)
            return m.BindStatus == kPending ? m.DataId : kQzkBindMemberPresent;
        if (member->type == 2 && m.type == 2 && m.BindScenceId == member->BindScenceId) return kQzkBindMemberPresent;
    }
    record->Headmembers.insert(record->Headmembers.begin(), *member);
    // A member with a non-zero status is counted apart in tmpmemberNum, so memberNum does not
    // include it.
    if (member->BindStatus != 0) {
        ++record->tmpmemberNum;
    } else {
        ++record->memberNum;
    }
    return kQzkBindMemberAdded;
}

int qzkBindRemoveMember(qzkBindRecord_t *record, const BindListMembersRecord_t *member) {
    std::lock_guard<std::mutex> guard(sBindLock);
    return qzkBindRemoveMemberLocked(record, member);
}

// List lock required. Returns 1 when a member was removed and 0 when none matched or an argument
// is null. Types 0 and 1 do not stand in for each other: a type 1 request leaves a type 0 member
// with the same MAC and endpoint.
int qzkBindRemoveMemberLocked(qzkBindRecord_t *record, const BindListMembersRecord_t *member) {
    if (record == nullptr || member == nullptr) return 0;
    auto &ms = record->Headmembers;
    auto it = std::find_if(ms.begin(), ms.end(), [member](const BindListMembersRecord_t &m) {
        if (isDevice(member->type))
            return m.type == member->type && m.BindEpoint == member->BindEpoint &&
                   std::memcmp(m.BindMacAddr, member->BindMacAddr, 8) == 0;
        return m.type == 2 && member->type == 2 && m.BindScenceId == member->BindScenceId;
    });
    if (it == ms.end()) return 0;
    // The member leaves the count it was counted in.
    uint8_t &count = it->BindStatus != 0 ? record->tmpmemberNum : record->memberNum;
    // The count is unsigned, so taking one from 0 would wrap to 255. This comes before erase,
    // after which the iterator can no longer be read.
    if (count > 0) --count;
    ms.erase(it);
    return 1;
}

BindListMembersRecord_t *qzkBindGetBindListMember(qzkBindRecord_t *record, const char *macText, uint8_t endpoint,
                                                  uint16_t sceneId, uint8_t checkType) {
    std::lock_guard<std::mutex> guard(sBindLock);
    return qzkBindGetBindListMemberLocked(record, macText, endpoint, sceneId, checkType);
}

// List lock required. checkType 0 looks for a device of type 0 or 1 by MAC text and endpoint, 2
// for a scene by sceneId; other values find nothing. The pointer leads into Headmembers, so use it
// only while the lock is held and before members are added or removed.
BindListMembersRecord_t *qzkBindGetBindListMemberLocked(qzkBindRecord_t *record, const char *macText,
                                                        uint8_t endpoint, uint16_t sceneId, uint8_t checkType) {
    if (record == nullptr) return nullptr;
    for (BindListMembersRecord_t &m : record->Headmembers) {
        if (checkType == 0 && isDevice(m.type) && macText != nullptr && m.BindEpoint == endpoint &&
            macTextEquals(m.BindMacAddr, macText))
            return &m;
        if (checkType == 2 && m.type == 2 && m.BindScenceId == sceneId) return &m;
    }
    return nullptr;
}

void qzkBindDelMemberByButtonModeEpoint(const uint8_t mac[8], uint8_t, uint8_t buttonPoint, uint16_t modeMask) {
    if (mac == nullptr) return;
    std::array<uint8_t, 8> key{};
    // mac may point into a node that the loop unlinks and frees, so the match works on its own
    // copy.
    std::memcpy(key.data(), mac, 8);
    removeByMode([key](const uint8_t *m) { return std::memcmp(m, key.data(), 8) == 0; }, buttonPoint, modeMask);
}

void qzkBindDelMemberByButtonModeEpoint2(const char *macText, uint8_t, uint8_t buttonPoint, uint16_t modeMask) {
    if (macText == nullptr) return;
    // At most 16 characters are copied, so the text needs no terminator after the sixteenth.
    std::string text(macText, strnlen(macText, 16));
    removeByMode([text](const uint8_t *m) { return macTextEquals(m, text.c_str()); }, buttonPoint, modeMask);
}
