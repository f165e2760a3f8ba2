// Alarm users and the administrator login: the six password slots (users 1 to 4, duress 5, administrator 6), the
// login tokens, the error reply every alarm command shares, and the password look-up of arming, disarming and
// the logic editor. Slots and tokens belong to the record store; every access here runs in an alarm turn
// (security_common.h). Passwords never reach a log, a reply or "DebugRsp".
#pragma once
#include <cstdint>

struct cJSON;
struct SecurityUserInfo_t;

// {"Data_ID":4000,"Data":{"Error":<code>,"Remark":"IsNotDominantOrIsNotAdminLogin"}} on "Security/Error_Respon",
// to all clients and the cloud: 1 the gateway is not the master, 2 no valid administrator login.
void Security_SendErrorRespon(int clientfd, int Error);
// 1 when "Data" holds a string "LoginToken" that is a listed token (compared whole), else 0.
int Security_AdminCheckTokenIfLegal(cJSON *Data);
// The first slot, in slot order, whose id is neither 0 nor 6 and whose password is exactly the text; null when
// none. Valid while the caller holds the alarm lock.
SecurityUserInfo_t *Security_UserPasswordCheckIfExist(const char *Password);

// Requests (the dispatcher hands the requester and "Data").
void Security_AdminLogin(int clientfd, cJSON *Data);                  // 4001
void Security_AdminLogout(int clientfd, cJSON *Data);                 // 4035
void Security_AdminModifyPassword(int clientfd, cJSON *Data);         // 4023
void Security_AdminResetPassword(int clientfd, cJSON *Data);          // 4033
void Security_UserPasswordGetList(int clientfd, cJSON *Data);         // 4024
void Security_UserPasswordSet(int clientfd, cJSON *Data);             // 4025
void Security_UserPasswordDelete(int clientfd, cJSON *Data);          // 4026
void Security_UserPassWordAddTips(int clientfd, cJSON *Data);         // 4037
// Slave side: the master removed the user record with "UserId"; only the local table changes.
void Security_UserPasswordDeleteDB(cJSON *Data);

// Wrong passwords, counted per requester (a client connection, or the cloud link) and per kind: after five
// wrong tries in a row that requester's tries of that kind are answered as wrong for 30 s (scaled) unchecked.
enum class SecuritySecret { Admin, User };
bool security_SecretLocked(int clientfd, SecuritySecret kind);
// A checked try: right clears the count, wrong adds to it.
void security_SecretTried(int clientfd, SecuritySecret kind, bool right);
// Tests only: forget every count.
void security_ResetSecretTriesForTest();

// Writes a slot's record again (remove, then append); false when the line could not be stored, in which case
// the file keeps the slot's previous line.
bool security_StoreUser(const SecurityUserInfo_t &slot);
