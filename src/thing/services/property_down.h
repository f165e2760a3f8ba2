// Property down: the host's "/base/gw_id/thing/property/down" queued per sid in the ZCL command queue (the queue
// thread then translates it), the small waits and reads the per-kind translation uses around each command, and
// the door locks' normal-open and volume answers as property ups.
// The handler takes operate_sid_list_mutex itself; the door handlers run with it held by their caller.
#pragma once
#include <cstdint>

struct cJSON;
struct Zigbee_InfoList;

// Topic handler: "200" when taken (every known sid queued, `sem` posted once), "100" for a missing request, no
// mapping table or no "objects" array (a new string).
cJSON *QuvixDevice_ThingPropertyDown(cJSON *objects_a);
// Waits for the key's answer after a command: returns once it is answered, at once in a resend, or after 80 ms.
// Always 1.
int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdCheckZCLCmdQueueDfaultRsp(const char *sid, const char *key,
                                                                              const char *value,
                                                                              uint16_t modelOfThingsHex,
                                                                              const cJSON *status_array,
                                                                              const cJSON *zbinfo_object,
                                                                              int resendflag);
// Reads the thermostat's local temperature and the set point of the last mode (unless a set_temp is pending).
void QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadThermostatTemp(const Zigbee_InfoList *lo_ZbListEpInfo);
// Debug trace at the end of a translation: 1.
int QuvixDevice_ThingPropertyDownFunctionSidToZCLCmdReadAttrStatus(uint16_t modelOfThingsHex,
                                                                    const Zigbee_InfoList *ZbListEpInfo);
// A lock's private normal-open and volume answers (data within data_len only) as "normal_open" / "door_volume".
void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                unsigned char *data);
void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *ZbDev, unsigned char data_len,
                                                                unsigned char *data);
