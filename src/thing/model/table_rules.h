// Table-driven translation: for a product that a product table describes, the table entry's rules translate between
// ZigBee and the thing model instead of the built-in vocabulary. "up" rules turn one reported attribute into status
// items (sent up at once), and the same rules name the attributes a property read asks for. Every ZCL command is a
// local JSON request run through the dispatcher as requester 0. Also the control-type look-ups of special binds.
// The caller holds operate_sid_list_mutex (the tables and the mapping).
#pragma once
#include <atomic>

struct cJSON;
struct Zigbee_InfoList;

// Report mapping: the items of the first attribute whose "up" rule names the report (cluster, attribute, ep), sent
// up with QuvixDevice_DoorPropertyUp. A new array (empty when no rule matched, nothing sent), or null when the
// product has no entry for the kind, the entry no "attributes", or a matched value-mapped rule lacks its lists.
cJSON *ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int ep, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar);
// "/10" gives '/' and 10: the operator into *symbol, the number after it; -1 for a null text.
int ConfigTable_TurnCoefficientStrToInt(const char *str, char *symbol);

// Property read: every attribute the entry's "up" rules name, read 10 ms apart. The number of attributes of the
// entry, or -1 for a null entry.
int ConfigTable_ThingPropertyReadToZbDev(const cJSON *sid_obj, const char *mac);
// One read (local command 108) of the attribute on the device's endpoint: 0.
int ConfigTable_ThingPropertyReadToZbDevZCLReadAttributeSingle(const char *mac, unsigned char epoint,
                                                               unsigned short clusterId, unsigned short attrId);

// The last floor-heating mode a "mode_work" rule wrote (4 at start); switching the floor heating on writes it.
extern std::atomic<int> floorheat_mode;
// Property down of one key and value by the table entry's "down" rules (on/off commands, window covering, and the
// thermostat and fan writes of floor heating, fresh air and air conditioners), pausing 100 us per attribute and
// rule. The number of attributes of the entry; -1 for a null entry, an unsupported cluster or a malformed queued
// request; 0 when a matched attribute lacks "down", "value1" or "value".
int ConfigTable_ThingPropertyDownFunctionSidToZCLCmd(const char *sid, unsigned short modelOfThingsHex,
                                                     const cJSON *m_objects_item, const char *value_str,
                                                     const char *m_key, const char *mac, const cJSON *zbinfo_object,
                                                     const cJSON *status_array);
// Write Attributes (local command 120) with the queue's keys of the sid marked first: 0.
int ConfigTable_ZCLWriteCmdInt(const char *Mac, unsigned char Ep, int ClusterId, int AttributeId, int AttributeDataType,
                               int AttributeData, const char *sid, const char *key, const char *value);
// Window covering up/down/stop (value 0, 1, 2) and go to lift percentage: 0.
int ConfigTable_ZCLWindowCoveringUpDownStopCmdByMacEp(const char *Mac, unsigned char Ep, int value);
int ConfigTable_ZCLWindowCoveringPercentCmdByMacEp(const char *Mac, unsigned char Ep, int value);
// The cached value of a cluster and attribute of the endpoint (MAC text and endpoint), or -1.
int ConfigTable_ZbInfoListGetAttributeValue(const char *mac_str, int ep, int cluster, int attr);

// Special binds' control types: in the first table of that "controlType" with a "command_array", the "control"
// array of the first element of the cluster, command and attribute (0x00FF: any attribute); null when none. The
// array lives in the loaded tables: the caller holds operate_sid_list_mutex while it uses it.
cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType);
// 0 when a table of that control type has a "command_array" element of the cluster, else -1.
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId);
