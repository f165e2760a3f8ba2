// Table-driven translation: for a product that a product table describes, the table entry's rules translate between
// ZigBee and the thing model instead of the built-in vocabulary. "up" rules turn one reported attribute into status
// items (sent up at once), and the same rules name the attributes a property read asks for. Every ZCL command is a
// local JSON request run through the dispatcher as requester 0. Also the control-type look-ups of special binds.
// The caller holds operate_sid_list_mutex (the tables and the mapping).
#pragma once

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

// The cached value of a cluster and attribute of the endpoint (MAC text and endpoint), or -1.
int ConfigTable_ZbInfoListGetAttributeValue(const char *mac_str, int ep, int cluster, int attr);

// Special binds' control types: in the first table of that "controlType" with a "command_array", the "control"
// array of the first element of the cluster, command and attribute (0x00FF: any attribute); null when none. The
// array lives in the loaded tables: the caller holds operate_sid_list_mutex while it uses it.
cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType);
// 0 when a table of that control type has a "command_array" element of the cluster, else -1.
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId);
