// ZCL command builders of the bridge: each writes one request of the local JSON command protocol and runs it as
// requester 0, exactly as a local client's request would run (services/device_requests.h: straight at the ZCL
// request function for the kinds built here, the drying rack's passthrough through the dispatcher). Unicast builders address the device
// endpoint of a mapping node's "zb_info" ("s_c", "mac", "ep" texts), carry the property's "sid", "key" and "value"
// in "Data" and first mark the key in the ZCL command queue, so the sender records its frame id there. Group
// builders address a group id (send mode 1) and touch no queue. The caller must not hold cond_mutex_LinkZCLQueue.
// Results: 0 handed over, -1 refused (bad value or unusable "zb_info"; nothing sent, the queue untouched).
#pragma once
#include <cstdint>

struct cJSON;

int QuvixDevice_ZCLOnOffCmd(const char *sid, const char *sid_key, const char *sid_value, const cJSON *zbinfo_object,
                            int value);
int QuvixDevice_ZCLOnOffCmdXelbDisinfect(const char *sid, const char *sid_key, const char *sid_value,
                                         const cJSON *zbinfo_object, int value);
// Addressed by MAC text and endpoint instead of "zb_info".
int QuvixDevice_ZCLOnOffCmdByMacEp(const char *sid, const char *sid_key, const char *sid_value, const char *Mac,
                                   uint8_t Ep, int value);
int QuvixDevice_ZCLFanXelbWindDry(const char *sid, const char *sid_key, const char *sid_value,
                                  const cJSON *zbinfo_object, int value);  // value 0 or 4
int QuvixDevice_ZCLThermostatXelbHotDry(const char *sid, const char *sid_key, const char *sid_value,
                                        const cJSON *zbinfo_object, int value);  // value 0 or 8
int QuvixDevice_ZCLWriteCmdInt(const char *sid, const char *key, const char *value, const cJSON *zbinfo_object,
                               int ClusterId, int AttributeId, int AttributeDataType, int AttributeData);
int QuvixDevice_ZCLLevelCmd(const char *sid, const char *sid_key, const char *sid_value, const cJSON *zbinfo_object,
                            int Level, int TransitionTime);
int QuvixDevice_ZCLColorControlMoveToColorTemperatureCmd(const char *sid, const char *sid_key, const char *sid_value,
                                                         const cJSON *zbinfo_object, int ColorTemperature,
                                                         int TransitionTime);
int QuvixDevice_ZCLColorControlMoveToHueAndSaturation(const char *sid, const char *sid_key, const char *sid_value,
                                                      const cJSON *zbinfo_object, int Hue, int Saturation,
                                                      int TransitionTime);
int QuvixDevice_ZCLColorControlColorLoopSet(const char *sid, const char *sid_key, const char *sid_value,
                                            const cJSON *zbinfo_object, int UpdateFlags, int Action, int Direction,
                                            int Time, int StartHue, int OptionsMask, int OptionsOverride);
int QuvixDevice_ZCLWindowCoveringUpDownStop(const char *sid, const char *sid_key, const char *sid_value,
                                            const cJSON *zbinfo_object, int value);  // 0 open, 1 close, 2 stop
int QuvixDevice_ZCLWindowCoveringPercent(const char *sid, const char *sid_key, const char *sid_value,
                                         const cJSON *zbinfo_object, int value);  // 0 to 100
// The drying rack's private cluster 0xFC01 on endpoint 200: "PassData" "0700201103" + type + value (hex texts),
// then the rack is asked for its set times.
int QuvixDevice_ZCLCustomCidXelbCmd(const char *sid, const char *sid_key, const char *sid_value,
                                    const cJSON *zbinfo_object, const char *type, const char *value);

// Group builders (send mode 1, "DeviceAddr" the group id); always 0.
int QuvixDevice_ZCLGroupOnOff(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId);
int QuvixDevice_ZCLGroupLevelControl(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId, int Level,
                                     int TransitionTime);
int QuvixDevice_ZCLGroupColorControlMoveToColorTemperatureCmd(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                              int ColorTemperature, int TransitionTime);
int QuvixDevice_ZCLGroupColorControlMoveToHueAndSaturation(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                           int Hue, int Saturation, int TransitionTime);
int QuvixDevice_ZCLGroupColorControlColorLoopSet(uint16_t GroupId, uint16_t ClusterId, uint8_t CmdId,
                                                 int UpdateFlags, int Action, int Direction, int Time, int StartHue,
                                                 int OptionsMask, int OptionsOverride);
int QuvixDevice_ZCLGroupWriteCmdInt(uint16_t GroupId, int ClusterId, int AttributeId, int AttributeDataType,
                                    int AttributeData);
// Membership: Add Group to one endpoint (0); Remove Group from every endpoint of the device list that holds the
// group (0, or -1 when the device list is empty).
int QuvixDevice_ZCLGroupAddGroup(const char *Mac, uint8_t Ep, uint16_t GroupId, const char *GroupName);
int QuvixDevice_ZCLGroupRemoveGroup(uint16_t GroupId);
