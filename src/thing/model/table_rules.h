// Table-driven translation, the model's half: for a product that a product table describes, the table entry's "up"
// rules turn one reported attribute into status items instead of the built-in vocabulary (announced to go up at
// once), and the readers of an entry's rules that the commands' half (services/table_commands.h) shares. Also the
// control-type look-ups of special binds.
// The caller holds operate_sid_list_mutex (the tables and the mapping).
#pragma once

struct cJSON;
struct Zigbee_InfoList;

// Report mapping: the items of the first attribute whose "up" rule names the report (cluster, attribute, ep),
// announced as TableStatusItems (they go up with QuvixDevice_DoorPropertyUp). A new array (empty when no rule
// matched, nothing announced), or null when the product has no entry for the kind, the entry no "attributes", or a
// matched value-mapped rule lacks its lists.
cJSON *ConfigTable_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int ep, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar);
// "/10" gives '/' and 10: the operator into *symbol, the number after it; -1 for a null text.
int ConfigTable_TurnCoefficientStrToInt(const char *str, char *symbol);

// Reading an entry's rules.
// A rule's "clusterId", "attrId" and "ep" (decimal texts); false when one is missing.
struct tablerules_Address {
    long cluster, attr, ep;
};
bool tablerules_AddressOf(const cJSON *rule, tablerules_Address *out);
// An attribute's "value1" and "value" lists; false unless both are arrays.
bool tablerules_Lists(const cJSON *attribute, const cJSON **value1, const cJSON **value);
// Item i of a list as a number (a decimal text, or a number; -1 for anything else) or as a text (or null).
long tablerules_NumberAt(const cJSON *list, int i);
const char *tablerules_TextAt(const cJSON *list, int i);

// The cached value of a cluster and attribute of the endpoint (MAC text and endpoint), or -1.
int ConfigTable_ZbInfoListGetAttributeValue(const char *mac_str, int ep, int cluster, int attr);

// Special binds' control types: in the first table of that "controlType" with a "command_array", the "control"
// array of the first element of the cluster, command and attribute (0x00FF: any attribute); null when none. The
// array lives in the loaded tables: the caller holds operate_sid_list_mutex while it uses it.
cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType);
// 0 when a table of that control type has a "command_array" element of the cluster, else -1.
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId);
