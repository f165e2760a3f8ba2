/*
 * Keeps the alarm users and the two delays in a record file, with six memory slots for the users.
 * A load puts user lines into slots in file order and delay lines into the two atomics, then
 * supplies the manager if no line did. The calls that add, rewrite or remove one record work on
 * the file and leave the slots to the caller. The open must come before the load, since it sets
 * the handle and the manager's default password.
 */
#include "store/security_user_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/debuglog.h"
#include "store/record_engine.h"
#include "store/security_zone_table.h"
#include "store/store_ports.h"

SecurityUserInfo_t g_SecurityUser[kSecurityUsers];
std::atomic<int32_t> g_SecurityDelayTime{kSecurityDefaultDelay};
std::atomic<int32_t> g_SecurityGoOutDelayTime{kSecurityDefaultDelay};
SharedText<kSecurityPasswordMax + 1> g_SecurityAdminDefaultPassword{"qutep"};

namespace {
constexpr char kLogTag[] = "dbsecurityuser";
constexpr uint8_t kKindUser = 1;
constexpr uint8_t kKindDelay = 2;
std::recursive_mutex sUserLock;
DbHandle sDb;  // guarded by the engine lock

std::string_view textOf(const char *text, size_t max) { return std::string_view(text, strnlen(text, max)); }

void emptySlots() {
    for (SecurityUserInfo_t &u : g_SecurityUser) u = SecurityUserInfo_t{};
}

// Parses a line; a delay line sets the delays, as every read of the file does.
bool readLine(const char *line, SecurityUserLine *out, parsingResult_t *r) {
    if (!sdb_ParseAccepted({nullptr, securityUser_ParseLine(line, out, r), 0})) return false;
    if (out->kind == kKindDelay) {
        g_SecurityDelayTime.store(out->entryDelay);
        g_SecurityGoOutDelayTime.store(out->exitDelay);
    }
    return true;
}

bool append(const std::string &line) {
    std::string copy = line;
    return sdb_AddRecordAndHandOff(sDb.get(), copy, kSecurityUserRecordDataId);
}

// A user line by its user id; the one delay line by its kind.
std::string UserKey(const char *line) {
    SecurityUserLine l;
    // Parses directly instead of through readLine, so building keys does not touch the delays. A
    // refused line, or one of another kind, gets the empty key.
    if (!sdb_ParseAccepted({nullptr, securityUser_ParseLine(line, &l, nullptr), 0})) return {};
    if (l.kind == kKindUser) return "user " + std::to_string(l.user.UserId);
    if (l.kind == kKindDelay) return "delay";
    return {};
}
}  // namespace

std::recursive_mutex &securityUser_Lock() { return sUserLock; }

// Reads the kind first, because it decides which fields follow. A line of another kind can be
// accepted with only its kind set, so callers must test the kind as well as the result.
int securityUser_ParseLine(const char *line, SecurityUserLine *out, parsingResult_t *result) {
    *out = SecurityUserLine{};
    parsingResult_t local;
    parsingResult_t &r = result ? *result : local;
    if (!sdb_ParseBegin(line, r)) return r.code;
    const char *p = line + 1;
    sdb_txt_parser_get_numeric_field(&p, &out->kind, 1, false, &r);
    if (out->kind == kKindUser) {
        char tips[kSecurityTipsReadMax + 1] = {};  // read whole, kept cut
        sdb_txt_parser_get_numeric_field(&p, &out->user.UserId, 1, false, &r);
        sdb_txt_parser_get_quoted_string(&p, out->user.Password, kSecurityPasswordMax, &r);
        sdb_txt_parser_get_quoted_string(&p, tips, kSecurityTipsReadMax, &r);
        // Copies a fixed 93 bytes; the buffer began as zeros, so a short tip brings its terminator
        // along. A tip of 94 characters loses its last one to the zero at index 93.
        std::memcpy(out->user.PassWordTips, tips, kSecurityTipsMax);
        out->user.PassWordTips[kSecurityTipsMax] = '\0';
    } else if (out->kind == kKindDelay) {
        sdb_txt_parser_get_numeric_field(&p, &out->entryDelay, 4, true, &r);
        sdb_txt_parser_get_numeric_field(&p, &out->exitDelay, 4, true, &r);
    }
    // A failed read may have filled some fields, so all are wiped, a half-read password included.
    // Only the kind survives.
    if (!sdb_ParseAccepted(r)) {
        uint8_t kind = out->kind;
        *out = SecurityUserLine{};
        out->kind = kind;
    }
    return r.code;
}

const char *SecurityUserInfoComposeRecord(const SecurityUserInfo_t *u, std::string *buffer) {
    if (u == nullptr || buffer == nullptr) return nullptr;
    SdbLineBuilder b;
    b.add("      0x01 , 0x%02X", u->UserId);
    b.addQuoted(" , ", textOf(u->Password, kSecurityPasswordMax), "");
    b.addQuoted(" , ", textOf(u->PassWordTips, kSecurityTipsMax), "");
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// The width of four is a minimum, so no digits are lost: 10 is written as 0x000A, 70000 as 0x11170
// and -1 as 0xFFFFFFFF.
const char *SecurityDelayInfoComposeRecord(int32_t entryDelay, int32_t exitDelay, std::string *buffer) {
    if (buffer == nullptr) return nullptr;
    SdbLineBuilder b;
    b.add("      0x02 , 0x%04X , 0x%04X", static_cast<uint32_t>(entryDelay), static_cast<uint32_t>(exitDelay));
    return b.finish(buffer) ? buffer->c_str() : nullptr;
}

// Answers 0 for the wanted user's line, 2 for another user's, 3 for anything but a readable user
// line and -1 for a null argument. The key is read as one byte, so it must point at a uint8_t.
int SecurityUserInfoListCheckKeyId(const char *line, const void *userId) {
    if (line == nullptr || userId == nullptr) return -1;
    SecurityUserLine l;
    if (!readLine(line, &l, nullptr) || l.kind != kKindUser) return 3;
    return l.user.UserId == *static_cast<const uint8_t *>(userId) ? 0 : 2;
}

int SecurityDelayInfoListCheckDbType(const char *line, const void *) {
    if (line == nullptr) return -1;
    SecurityUserLine l;
    return readLine(line, &l, nullptr) && l.kind == kKindDelay ? 0 : 3;
}

void SecurityUserInfoListInitDatabase(const char *path) {
    // An unset or empty variable keeps the built-in default.
    if (const char *setting = std::getenv("MESHHUBD_ALARM_ADMIN_PASSWORD"); setting != nullptr && *setting != '\0')
        g_SecurityAdminDefaultPassword.set(sdb_CleanText(setting));
    SdbLock lock(sdb_EngineLock());
    sDb = sdb_init_dbLocked(path, UserKey, SdbAccess::OwnerOnly);
    sdb_consolidate_dbLocked(&sDb);
}

void securityUser_CloseDatabase() {
    SdbLock lock(sdb_EngineLock());
    sdb_release_dbLocked(&sDb);
}

void store_ClearSecurityUsers() {
    std::lock_guard<std::recursive_mutex> guard(sUserLock);
    emptySlots();
}

int SecurityUserInfoToMemory() {
    std::lock_guard<std::recursive_mutex> guard(sUserLock);
    emptySlots();
    int filled = 0;
    bool admin = false;
    {
        SdbLock lock(sdb_EngineLock());
        long context = 0;
        while (const char *line = sdb_get_recordLocked(sDb.get(), nullptr, nullptr, &context)) {
            SecurityUserLine l;
            parsingResult_t r;
            // Read before the slot limit is tested, so a delay line that follows six users still
            // sets the delays.
            if (!readLine(line, &l, &r)) {
                MYPRINTF("bad user line: %s\n", parsingErrorStrings[r.code]);  // never the line: it holds a password
                sdbtMarkErrorLocked(sDb.get(), line, &r);
                continue;
            }
            if (l.kind != kKindUser || filled >= kSecurityUsers) continue;
            g_SecurityUser[filled++] = l.user;
            if (l.user.UserId == kSecurityAdminUserId) admin = true;
        }
    }
    if (!admin) {
        // The manager takes the last slot, index 5, whatever it held. Users 1 to 5 with one line
        // each reach index 4 at most, so the slot is then free.
        SecurityUserInfo_t &slot = g_SecurityUser[kSecurityUsers - 1];
        slot = SecurityUserInfo_t{};
        slot.UserId = kSecurityAdminUserId;
        std::string pw = g_SecurityAdminDefaultPassword.get();
        std::memcpy(slot.Password, pw.data(), std::min(pw.size(), sizeof slot.Password - 1));
    }
    return 0;
}

SecurityUserInfo_t *Security_GetUserInfoByUserId(uint8_t userId) {
    std::lock_guard<std::recursive_mutex> guard(sUserLock);
    for (SecurityUserInfo_t &u : g_SecurityUser)
        if (u.UserId == userId) return &u;
    return nullptr;
}

bool SecurityUserInfoDbAddUser(const SecurityUserInfo_t *user) {
    std::string line;
    if (SecurityUserInfoComposeRecord(user, &line) == nullptr) return false;
    return append(line);
}

bool SecurityUserInfoDbRewriteUser(const SecurityUserInfo_t *user) {
    std::string line;
    if (user == nullptr || SecurityUserInfoComposeRecord(user, &line) == nullptr) return false;
    // The removal is announced before the new line is handed over; in the other order the slaves
    // could delete the line they had just received. Composing comes first, so a user that cannot
    // be written announces nothing.
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityUserDat, user->UserId);
    const uint8_t id = user->UserId;
    return sdb_ReplaceRecordAndHandOff(sDb.get(), &id, SecurityUserInfoListCheckKeyId, line,
                                       kSecurityUserRecordDataId);
}

void SecurityUserInfoDbRemoveUser(uint8_t userId) {
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), &userId, SecurityUserInfoListCheckKeyId);
    }
    // Sent after the engine lock is released, so the link code does not run under it, and sent
    // whether or not a line matched.
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityUserDat, userId);
}

// A line holds both delays, so the exit delay comes from memory. An entry delay of 30 with an exit
// delay of 10 gives 0x001E , 0x000A.
bool SecurityDelayInfoDbAddDelay(int32_t entryDelay) {
    std::string line;
    if (SecurityDelayInfoComposeRecord(entryDelay, g_SecurityGoOutDelayTime.load(), &line) == nullptr) return false;
    return append(line);
}

void SecurityDelayInfoDbRemoveDelay() {
    {
        SdbLock lock(sdb_EngineLock());
        sdb_delete_recordLocked(sDb.get(), nullptr, SecurityDelayInfoListCheckDbType);
    }
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityDelayDat);
}

// Holds the user lock from composing to replacing, so two changes cannot mix their steps. The key
// is null because the delay line is found by its kind alone.
void SecurityDelayChangeDb(int32_t entryDelay) {
    std::lock_guard<std::recursive_mutex> guard(sUserLock);
    std::string line;
    if (SecurityDelayInfoComposeRecord(entryDelay, g_SecurityGoOutDelayTime.load(), &line) == nullptr) return;
    STORE_UP(MultipleGWTCPServer_SendDeleteSecurityDelayDat);
    sdb_ReplaceRecordAndHandOff(sDb.get(), nullptr, SecurityDelayInfoListCheckDbType, line, kSecurityUserRecordDataId);
}

bool SecurityUser_AddRecordOfDat(const char *line) {
    // Only one whole live user or delay line is taken from a peer.
    std::optional<std::string> text = sdb_PeerLine(line);
    if (!text) return false;
    SecurityUserLine l;
    if (!sdb_ParseAccepted({nullptr, securityUser_ParseLine(text->c_str(), &l, nullptr), 0})) return false;
    if (l.kind != kKindUser && l.kind != kKindDelay) return false;
    SdbLock lock(sdb_EngineLock());
    // Goes in by the plain add, not by the hand-off call that local lines take. The slots stay as
    // they are until the next load.
    return sdb_add_recordLocked(sDb.get(), text->c_str());
}

// Empties slots and file under both locks, so no load can run in between. The delays keep their
// values, and the default manager comes back only with the next load.
void SecurityUser_RemoveAllUserInfo() {
    std::lock_guard<std::recursive_mutex> guard(sUserLock);
    emptySlots();
    // Through the engine's own handle, so its view of the file stays right.
    SdbLock lock(sdb_EngineLock());
    sdb_truncate_dbLocked(sDb.get());
}
