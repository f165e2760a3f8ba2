/*
 * Checks alarm passwords and login tokens, and answers the requests that set, list, label and
 * delete user passwords. A request handler opens a SecurityTurn, checks a password, a home id or a
 * login token, works on the slots in g_SecurityUser and hands one reply to Answer. Passwords and
 * tips are changed on a copy that security_StoreUser writes before the slot takes it over, so a
 * failed write leaves the old slot in use. Wrong passwords are counted in sTries under its own
 * mutex: a caller asks security_SecretLocked before comparing and reports the outcome to
 * security_SecretTried. Apart from the token of a user request, a missing field ends the request
 * with no reply.
 */
#include "automation/security_users.h"

#include <cstring>
#include <map>
#include <string>

#include "automation/security_common.h"
#include "bus/json_fields.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"

namespace {
constexpr char kLogTag[] = "Zsecurity";
constexpr size_t kPasswordMin = 4;
// The home id of a request is cut to this many characters before it is compared.
constexpr size_t kHomeIdCompared = 36;
constexpr uint8_t kUserIdMax = 5;  // ids a request may name
// Ids picked by the gateway stop here, so id 5 is given out only when a request names it.
constexpr uint8_t kNewUserIdMax = 4;
constexpr int kWrongTriesAllowed = 5;
constexpr std::chrono::seconds kLockout{30};
constexpr size_t kTryRecordsMax = 64;

// One requester's tries of one kind. A default lockedUntil means "still counting"; any other value
// means a lockout was started, and wrong is then back at 0.
struct TryRecord {
    int wrong = 0;
    WallTime lockedUntil{};
};
// Separate from the alarm lock and held only inside the functions that read or change sTries.
std::mutex sTryLock;
std::map<std::pair<int, SecuritySecret>, TryRecord> sTries;  // guarded by sTryLock

// A password member: whole (it is compared whole), made fit for the record file. False when absent.
bool GetPassword(const cJSON *Data, const char *key, std::string *out) {
    // The limit is one above the longest storable password, which leaves room for an over-long
    // text to show as over-long in Storable and SlotPasswordIs.
    return security_GetText(Data, key, kSecurityPasswordMax + 1, out);
}
// A password that may be stored: 4 to 32 characters.
bool Storable(const std::string &password) {
    return password.size() >= kPasswordMin && password.size() <= static_cast<size_t>(kSecurityPasswordMax);
}

// "UserId" as the requests give it: a number taken as an unsigned byte, 0 to max; anything else ends the request.
bool GetUserId(const cJSON *Data, uint8_t *out, uint8_t max = kUserIdMax) {
    int v = 0;
    if (!bus_GetNumber(Data, "UserId", &v)) return false;
    // The cast keeps the low byte before the range test: 257 is taken as 1, while -1 becomes 255
    // and is refused.
    const uint8_t id = static_cast<uint8_t>(v);
    if (id > max) return false;
    *out = id;
    return true;
}

// The slot holding a user id, never a free slot.
SecurityUserInfo_t *SlotOf(uint8_t userId) { return userId == 0 ? nullptr : Security_GetUserInfoByUserId(userId); }

// The length test comes first, so an over-long text is refused before it is compared with the
// slot.
bool SlotPasswordIs(const SecurityUserInfo_t &slot, const std::string &password) {
    return password.size() <= static_cast<size_t>(kSecurityPasswordMax) && password == slot.Password;
}

void Answer(SecurityTurn &turn, int clientfd, const cJSON *reply, const char *topic) {
    turn.publish(clientfd, reply, topic, true);
}

// The smallest id from 1 up that no slot holds (the scan restarts whenever the candidate is taken).
uint8_t NewUserId() {
    // With ids 1, 2 and 4 held the candidate moves 1, 2, 3, and a full pass without a match
    // returns 3. The scan ends because each restart uses up one held id; with 1 to 6 all held it
    // returns 7, which the caller must reject.
    uint8_t candidate = 1;
    for (int i = 0; i < kSecurityUsers;) {
        if (g_SecurityUser[i].UserId == candidate) {
            ++candidate;
            i = 0;
        } else {
            ++i;
        }
    }
    return candidate;
}

// Stores the new administrator password in slot 6 (or, with no such slot, in the first free slot as id 6).
bool SetAdminPassword(const std::string &password) {
    // Asks for no proof itself: the callers must have checked the old password or the home id, and
    // must hold the alarm turn.
    SecurityUserInfo_t *slot = Security_GetUserInfoByUserId(kSecurityAdminUserId);
    if (slot == nullptr) slot = Security_GetUserInfoByUserId(0);
    if (slot == nullptr) return false;
    SecurityUserInfo_t next = *slot;
    next.UserId = kSecurityAdminUserId;
    security_CopyText(next.Password, sizeof next.Password, password);
    // The record is written before the slot changes. If the write fails, the old password stays
    // valid in memory, as it does in the file.
    if (!security_StoreUser(next)) return false;
    *slot = next;
    return true;
}
}  // namespace

void Security_SendErrorRespon(int, int Error) {
    cJSON *data = nullptr;
    // Publishes at once instead of through a turn, and leaves the requester's number unused.
    // Handlers therefore pass it to turn.later, which runs it once their turn has let go of the
    // alarm locks.
    JsonPtr reply = security_Reply(4000, &data);
    cJSON_AddNumberToObject(data, "Error", Error);
    cJSON_AddStringToObject(data, "Remark", "IsNotDominantOrIsNotAdminLogin");
    bus_PublishText(0, security_Text(reply.get()), "Security/Error_Respon", 1);
}

int Security_AdminCheckTokenIfLegal(cJSON *Data) {
    const cJSON *token = cJSON_GetObjectItem(Data, "LoginToken");
    // A null Data also ends here, since cJSON finds no item in it and null is not a string.
    if (!cJSON_IsString(token) || token->valuestring == nullptr) return 0;
    return SecurityStrcmpToken(token->valuestring);
}

SecurityUserInfo_t *Security_UserPasswordCheckIfExist(const char *Password) {
    if (Password == nullptr) return nullptr;
    // Alarm lock first, then user lock. Both are recursive, so a handler that is already inside
    // its turn can call this.
    std::lock_guard<std::recursive_mutex> alarm(security_Lock());
    std::lock_guard<std::recursive_mutex> users(securityUser_Lock());
    // Reads at most one character past the limit: an over-long text keeps its extra character and
    // cannot match as a shortened one.
    const std::string given(Password, strnlen(Password, kSecurityPasswordMax + 1));
    for (SecurityUserInfo_t &slot : g_SecurityUser) {
        if (slot.UserId == 0 || slot.UserId == kSecurityAdminUserId) continue;
        if (SlotPasswordIs(slot, given)) return &slot;
    }
    return nullptr;
}

bool security_StoreUser(const SecurityUserInfo_t &slot) {
    std::string line;
    // A trial run: the composed text is thrown away, and a slot that does not fit is refused
    // before the file is touched.
    if (SecurityUserInfoComposeRecord(&slot, &line) == nullptr) {
        MYPRINTF("user %u not stored: the line does not fit\n", slot.UserId);
        return false;
    }
    return SecurityUserInfoDbRewriteUser(&slot);
}

// ---- wrong tries ----

bool security_SecretLocked(int clientfd, SecuritySecret kind) {
    std::lock_guard<std::mutex> lock(sTryLock);
    auto it = sTries.find({clientfd, kind});
    // No record, or a record still below the limit, leaves the requester free to try.
    if (it == sTries.end() || it->second.lockedUntil == WallTime{}) return false;
    if (platform_Now() < it->second.lockedUntil) return true;
    sTries.erase(it);  // the lockout is over: a fresh count
    return false;
}

// Call this only after security_SecretLocked returned false and the password was really compared;
// a call during a lockout would count towards the next one.
void security_SecretTried(int clientfd, SecuritySecret kind, bool right) {
    std::lock_guard<std::mutex> lock(sTryLock);
    const auto key = std::make_pair(clientfd, kind);
    if (right) {
        sTries.erase(key);
        return;
    }
    // Room is needed only for a new requester; one that already has a record is updated in place
    // even when the map is full.
    if (sTries.size() >= kTryRecordsMax && sTries.find(key) == sTries.end()) {
        // Full: drop the finished lockouts, else the record of another requester that is not locked.
        const WallTime now = platform_Now();
        for (auto it = sTries.begin(); it != sTries.end();)
            it = (it->second.lockedUntil != WallTime{} && it->second.lockedUntil <= now) ? sTries.erase(it) : ++it;
        // Goes in key order and stops as soon as one place is free. Running lockouts are kept, so
        // with 64 of them the map grows past the limit rather than ending one early.
        for (auto it = sTries.begin(); sTries.size() >= kTryRecordsMax && it != sTries.end();)
            it = it->second.lockedUntil == WallTime{} ? sTries.erase(it) : ++it;
    }
    TryRecord &r = sTries[key];
    // Tries one to four return here. The fifth starts the lockout, and the count goes back to 0
    // for the time after it.
    if (++r.wrong < kWrongTriesAllowed) return;
    r.wrong = 0;
    r.lockedUntil = platform_Now() + platform_ScaledWait(kLockout);
    MYPRINTF("five wrong passwords from client %d: further tries refused for a while\n", clientfd);
}

void security_ResetSecretTriesForTest() {
    std::lock_guard<std::mutex> lock(sTryLock);
    sTries.clear();
}

// ---- requests ----

void Security_AdminLogin(int clientfd, cJSON *Data) {
    std::string password;
    const cJSON *token = cJSON_GetObjectItem(Data, "LoginToken");
    if (!GetPassword(Data, "Password", &password) || !cJSON_IsString(token) || token->valuestring == nullptr) return;
    SecurityTurn turn;
    // Stays false during a lockout, so the reply is the same as for a wrong password.
    bool right = false;
    if (!security_SecretLocked(clientfd, SecuritySecret::Admin)) {
        const SecurityUserInfo_t *admin = SlotOf(kSecurityAdminUserId);
        right = admin != nullptr && SlotPasswordIs(*admin, password);
        security_SecretTried(clientfd, SecuritySecret::Admin, right);
    }
    // A token the list cannot hold (empty or too long) logs nobody in.
    const bool in = right && SecurityTokenListAddToken(token->valuestring);
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4001, &data);
    cJSON_AddNumberToObject(data, "Result", in ? 0 : 1);
    cJSON_AddStringToObject(data, "Remark", in ? "AdminLoginSuccess" : "AdminLoginFailsure");
    Answer(turn, clientfd, reply.get(), "Security/AdminLogin_Respon");
}

void Security_AdminLogout(int clientfd, cJSON *Data) {
    const cJSON *token = cJSON_GetObjectItem(Data, "LoginToken");
    if (!cJSON_IsString(token) || token->valuestring == nullptr) return;
    SecurityTurn turn;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4035, &data);
    // The listed token is itself what is checked here: removing it gives Result 0, an unknown one
    // gives 1.
    cJSON_AddNumberToObject(data, "Result", SecurityTokenListDelToken(token->valuestring) == 1 ? 0 : 1);
    Answer(turn, clientfd, reply.get(), "Security/AdminLogOut_Respon");
}

void Security_AdminModifyPassword(int clientfd, cJSON *Data) {
    std::string old, password;
    if (!GetPassword(Data, "OldPassword", &old) || !GetPassword(Data, "Password", &password)) return;
    SecurityTurn turn;
    // Result 0 means changed; 1 a wrong old password, a lockout or a failed write; 2 a new
    // password of the wrong length. The length is tested first, so such a request uses up no try.
    int result = 0;
    if (!Storable(password)) {
        result = 2;
    } else if (SecurityUserInfo_t *admin = SlotOf(kSecurityAdminUserId)) {
        // The old password is the administrator password: its tries count as administrator logins.
        bool right = false;
        if (!security_SecretLocked(clientfd, SecuritySecret::Admin)) {
            right = SlotPasswordIs(*admin, old);
            security_SecretTried(clientfd, SecuritySecret::Admin, right);
        }
        result = right ? (SetAdminPassword(password) ? 0 : 1) : 1;
    } else {
        // No slot has id 6 yet, so there is nothing to compare "OldPassword" with, although the
        // request had to carry it.
        result = SetAdminPassword(password) ? 0 : 1;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4023, &data);
    cJSON_AddNumberToObject(data, "Result", result);
    Answer(turn, clientfd, reply.get(), "Security/ChangeAdminPassword_Respon");
}

void Security_AdminResetPassword(int clientfd, cJSON *Data) {
    std::string homeId, password;
    const cJSON *home = cJSON_GetObjectItem(Data, "HomeId");
    if (!cJSON_IsString(home) || home->valuestring == nullptr || !GetPassword(Data, "Password", &password)) return;
    homeId.assign(home->valuestring, strnlen(home->valuestring, kHomeIdCompared));
    const std::string own = g_HomeIdChar.get();
    // A gateway of no home has no id to prove: nobody resets its password this way.
    if (own.empty() || homeId != own) return;
    SecurityTurn turn;
    // A wrong length gives 1 here, the same as a failed write, whereas 4023 answers it with 2.
    const int result = Storable(password) && SetAdminPassword(password) ? 0 : 1;
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4033, &data);
    cJSON_AddNumberToObject(data, "Result", result);
    Answer(turn, clientfd, reply.get(), "Security/AdminSetNewPassword_Respon");
}

void Security_UserPasswordGetList(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!Security_AdminCheckTokenIfLegal(Data)) {
        // The requester is captured by value, because the reply is sent after this function has
        // returned.
        turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
        return;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4024, &data);
    cJSON *list = cJSON_AddArrayToObject(data, "UserPasswordList");
    for (const SecurityUserInfo_t &slot : g_SecurityUser) {
        // Leaves out free slots (id 0) and the administrator (6); for the others the id and the
        // tips are listed, not the password.
        if (slot.UserId < 1 || slot.UserId > kUserIdMax) continue;
        cJSON *u = cJSON_CreateObject();
        cJSON_AddNumberToObject(u, "UserId", slot.UserId);
        cJSON_AddStringToObject(u, "PassWordTips", slot.PassWordTips);
        cJSON_AddItemToArray(list, u);
    }
    Answer(turn, clientfd, reply.get(), "Security/CatUserPassword_Respon");
}

void Security_UserPasswordSet(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!Security_AdminCheckTokenIfLegal(Data)) {
        turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
        return;
    }
    uint8_t userId = 0;
    std::string password;
    if (!GetUserId(Data, &userId) || !GetPassword(Data, "Password", &password)) return;
    int result = 0;
    // The id the reply names: the requested one, the one picked for a new user, or 0 when a new
    // user found no place.
    uint8_t answeredId = userId;
    if (!Storable(password)) {
        result = 2;
    } else if (Security_UserPasswordCheckIfExist(password.c_str()) != nullptr) {
        // The search covers the user's own slot too, so sending a user's present password again
        // also gives 3.
        result = 3;
    } else {
        SecurityUserInfo_t *slot = nullptr;
        if (userId == 0) {
            answeredId = NewUserId();
            // With ids 1, 2 and 6 held a new user gets 3. With 1 to 4 held NewUserId returns 5 or
            // more, slot stays null and the answer is Result 1 with id 0.
            if (answeredId <= kNewUserIdMax) slot = Security_GetUserInfoByUserId(0);
        } else {
            slot = SlotOf(userId);
            // A named user that does not exist yet is created in a free slot.
            if (slot == nullptr) slot = Security_GetUserInfoByUserId(0);
        }
        // No free slot is a failure, not a success.
        if (slot == nullptr) {
            result = 1;
            if (userId == 0) answeredId = 0;
        } else {
            SecurityUserInfo_t next = *slot;
            next.UserId = answeredId;
            security_CopyText(next.Password, sizeof next.Password, password);
            // The ids differ only when a free slot is being taken; tips left in it must not pass
            // to the new user. An existing user keeps the tips.
            if (slot->UserId != answeredId) next.PassWordTips[0] = '\0';
            if (security_StoreUser(next)) *slot = next;
            else result = 1;
        }
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4025, &data);
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddNumberToObject(data, "UserId", answeredId);
    Answer(turn, clientfd, reply.get(), "Security/SetUserPassword_Respon");
}

void Security_UserPasswordDelete(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!Security_AdminCheckTokenIfLegal(Data)) {
        turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
        return;
    }
    uint8_t userId = 0;
    // The administrator's id is answered too: it is never deleted.
    if (!GetUserId(Data, &userId, kSecurityAdminUserId)) return;
    int result = 1;
    // Ids 0 and 6 both end up with no slot and are answered with Result 1.
    SecurityUserInfo_t *slot = userId == kSecurityAdminUserId ? nullptr : SlotOf(userId);
    if (slot != nullptr) {
        *slot = SecurityUserInfo_t{};
        SecurityUserInfoDbRemoveUser(userId);
        result = 0;
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4026, &data);
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddNumberToObject(data, "UserId", userId);
    Answer(turn, clientfd, reply.get(), "Security/DelUserPassword_Respon");
}

void Security_UserPassWordAddTips(int clientfd, cJSON *Data) {
    SecurityTurn turn;
    if (!Security_AdminCheckTokenIfLegal(Data)) {
        turn.later([clientfd] { Security_SendErrorRespon(clientfd, 2); });
        return;
    }
    uint8_t userId = 0;
    std::string password, tips;
    if (!GetUserId(Data, &userId) || !GetPassword(Data, "Password", &password) ||
        !security_GetText(Data, "PassWordTips", kSecurityTipsMax, &tips))
        return;
    int result = 1;
    SecurityUserInfo_t *slot = SlotOf(userId);
    // An unknown user is turned away before the lockout is looked at, so it costs no try. These
    // tries have the User kind and do not count against the administrator login.
    if (slot != nullptr && !security_SecretLocked(clientfd, SecuritySecret::User)) {
        const bool right = SlotPasswordIs(*slot, password);
        security_SecretTried(clientfd, SecuritySecret::User, right);
        if (right) {
            SecurityUserInfo_t next = *slot;
            security_CopyText(next.PassWordTips, sizeof next.PassWordTips, tips);
            if (security_StoreUser(next)) {
                *slot = next;
                result = 0;
            }
        }
    }
    cJSON *data = nullptr;
    JsonPtr reply = security_Reply(4037, &data);
    cJSON_AddNumberToObject(data, "Result", result);
    cJSON_AddNumberToObject(data, "UserId", userId);
    // The tips as read from the request, also when they were not stored; Result tells which.
    cJSON_AddStringToObject(data, "PassWordTips", tips.c_str());
    Answer(turn, clientfd, reply.get(), "Security/AddPassWordTips_Respon");
}

void Security_UserPasswordDeleteDB(cJSON *Data) {
    int id = 0;
    if (!bus_GetNumber(Data, "UserId", &id)) return;
    // Acts on the stored record with the low byte of the number, without a login check or a reply.
    SecurityUserInfoDbRemoveUser(static_cast<uint8_t>(id));
}
