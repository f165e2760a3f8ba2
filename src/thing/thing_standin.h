// Thing-model operations whose modules are not built yet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Scenes of the thing-model host: a scene run by its sid.
struct cJSON;
void ZBDriver_BindCustomSceneExecute(const char *sid);
// Door-lock events of the thing-model side (8 stored MAC bytes); callers hold operate_sid_list_mutex.
void QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                     int AlarmCode);
void QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId,
                                                  int AlarmCode);
// Door-lock service replies and property ups of the thing-model side, given the lock's private answer as it came;
// callers hold operate_sid_list_mutex.
struct Zigbee_InfoList;
void QuvixDevice_ThingServiceDoorPwdDelDownRelay(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data);
void QuvixDevice_ThingServiceDoorRemoteOpenDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                     unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdFreezeDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdGetDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len, unsigned char *data);
void QuvixDevice_ThingServiceDoorPwdVerifyDownReply(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                    unsigned char *data);
void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                              unsigned char *data);
void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                              unsigned char *data);
void QuvixDevice_ThingEventDoorOpenDoorUp(unsigned char *Mac, unsigned char Epoint, int ClusterId, int AlarmCode,
                                          int OperationEventSource, int OperationEventCode, int UserID, int PIN);
void QuvixDevice_ThingEventDoorPwdChangeUp(unsigned char *Mac, unsigned char Epoint, int ClusterId, int AlarmCode,
                                           int ProgramEventSoure, int ProgramEventCode, int UserID, int PIN,
                                           unsigned char UserType, unsigned char UserStatus);
