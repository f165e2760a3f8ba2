// Door-lock users: the clients' commands on the door-lock user table (lock MAC, endpoint and user id, with a name and
// the accounts the user belongs to), and the publishers and PIN bookkeeping of programming events that nothing of the
// system calls yet. The table and its list are the record store's (its lock: doorlockUserInfo_Lock()); this module
// has no state. Commands run on the dispatch threads; replies go to the requester.
#pragma once
#include <cstdint>

struct cJSON;
struct doorlockUserInfoRecord_t;
struct doorlockLogInfoRecord_t;

void doorlock_GetAlldoorlockUserInfo(int Clientfd, cJSON *Data);                                           // 6100
void doorlock_ModifydoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char EP, cJSON *Data);  // 6101
void doorlock_GetdoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char Epoint, cJSON *Data); // 6102
void doorlock_GetdoorlockUserInfoByMACEP(int Clientfd, char *macStr, unsigned char Epoint, cJSON *Data);       // 6103
void doorlock_SetdoorlockUserInfoAssociateToAccountByMACEPUserId(int Clientfd, char *macStr, unsigned char EP,
                                                                 cJSON *Data);                              // 6104
void doorlock_CleardoorlockUserInfoUserNameAndAccountsByMACEPUserId(int Clientfd, char *macStr, unsigned char EP,
                                                                    cJSON *Data);                           // 6105
void doorlock_DelAlldoorlockUserInfo(int Clientfd, cJSON *Data);                                           // 6106

// Nothing of the system calls these yet.
void doorlock_SendDoorLockProgrammingEventNotificationCommand(int Device_ID, const doorlockUserInfoRecord_t *record);
void doorlock_SendDoorLockOperatingEventNotificationCommand(int device_id, const doorlockLogInfoRecord_t *record);
// PIN programming events (IsElse 1: another gateway's lock, nothing done). The record is the caller's copy.
void Device_DoorLockZbProgrammingEventNotificationCommand_AddPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                      uint8_t Ep, uint16_t UserId,
                                                                      const doorlockUserInfoRecord_t *record);
void Device_DoorLockProgrammingEventNotificationCommand_DelPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                     uint8_t Ep, uint16_t UserId,
                                                                     const doorlockUserInfoRecord_t *record);
void Device_DoorLockProgrammingEventNotificationCommand_DelAllPINHandle(int IsElse, int Device_ID, const uint8_t *Mac,
                                                                        uint8_t Ep, uint16_t UserId,
                                                                        const doorlockUserInfoRecord_t *record);
void doorlock_DeldoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char EP, cJSON *Data);
void doorlock_FreezedoorlockUserInfoByMACEPUserId(int Clientfd, char *macStr, unsigned char EP, cJSON *Data);
