// The thing-model host's door-lock services (remote open, temporary password, delete, freeze, list and verify lock
// users), their replies when the lock answers, and the four lock events. The requests become private lock frames
// (zcl/doorlock_protocol); those needing the lock's one-time key wait in its key-wait slots. Passwords ("ext_str",
// "pwd"), the lock key and the mixed value are never logged, echoed or published. Every entry point runs under
// operate_sid_list_mutex (taken here too: it is recursive).
#pragma once

struct cJSON;
struct Zigbee_InfoList;

// Topic handlers of "/base/gw_id/thing/service/door.../down": the immediate reply code ("200", "100" for a bad
// request, "0" when the lock key is unset) or null for none.
cJSON *QuvixDevice_ThingServiceDoorRemoteOpenDown(cJSON *request);
cJSON *QuvixDevice_ThingServiceDoorPwdAddDown(cJSON *request);
cJSON *QuvixDevice_ThingServiceDoorPwdDelDown(cJSON *request);
cJSON *QuvixDevice_ThingServiceDoorPwdFreezeDown(cJSON *request);
cJSON *QuvixDevice_ThingServiceDoorPwdGetDown(cJSON *request);
cJSON *QuvixDevice_ThingServiceDoorPwdVerifyDown(cJSON *request);

// Replies to the host, from the lock's private answer as it came (read only within data_len).
void QuvixDevice_ThingServiceDoorRemoteOpenDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                     unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdDelDownRelay(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdFreezeDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdGetDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdVerifyDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data);

// Lock events (Mac: the 8 stored MAC bytes). ClusterId, AlarmCode, PIN, UserType and UserStatus are not used.
void QuvixDevice_ThingEventDoorOpenDoorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId, int AlarmCode,
                                          int OperationEventSource, int OperationEventCode, int UserID, int PIN);
void QuvixDevice_ThingEventDoorPwdChangeUp(unsigned char *Mac, unsigned char Epoint, int ClusterId, int AlarmCode,
                                           int ProgramEventSoure, int ProgramEventCode, int UserID, int PIN,
                                           unsigned char UserType, unsigned char UserStatus);
void QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                  int AlarmCode);
void QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                     int AlarmCode);

// The last requests' ids and the last remote opener (each holds only the last request of its kind).
extern char user_id_str[64];
extern char delid[64];
extern char verfid[64];
