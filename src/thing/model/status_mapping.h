// The built-in status mapping: the ZigBee state of one device function turned into thing-model status items
// ({"key", "value"}, values always text), by function kind, either the whole status from the endpoint's attribute
// cache (full) or the items one reported value gives (report). After building, the items are merged into the
// function's cached status, the keys of thing-model commands in flight are marked answered, and the items are
// announced to go up (thing_ModelEvents) unless such a command for the sid is in flight.
// The caller holds operate_sid_list_mutex (the mapping table and the socket globals); the queue lock
// cond_mutex_LinkZCLQueue is taken inside, after it.
#pragma once
#include <cstdint>

struct cJSON;
struct Zigbee_InfoList;

// Last on/off of a two-output socket's endpoints 1 and 2, -1 until reported; guarded by operate_sid_list_mutex.
extern int g_SmartPlugOnOffStatus;
extern int g_UsbOnOffStatus;

// A new array, owned by the caller. clusterId, attrId and attrValue all -1 (sid_info and AttributeDataChar null)
// ask for the full status; anything else is one report (AttributeDataChar: the raw data as hex text, least
// significant byte first).
cJSON *QuvixDevice_MappingZbInfoAndSidInfoAttributeStatus(const char *sid, cJSON *sid_info, unsigned short oid_type,
                                                          Zigbee_InfoList *ZbInfo, int clusterId, int attrId,
                                                          int attrValue, const char *AttributeDataChar);
// The items alone, without merge, queue marks or the up (same arguments; no lock of its own).
cJSON *thing_StatusItems(unsigned short oid_type, const Zigbee_InfoList *ZbInfo, int clusterId, int attrId,
                         int attrValue, const char *AttributeDataChar);
// Merges items into sid_info's "status": a cached key takes the new value, a new key is appended. 0, or -1 for a
// status that is not an array or an item whose key or value is not text.
int QuvixDevice_FunctionSidAttrStatusUpgrade(cJSON *sid_info, const cJSON *new_status_array);
// The value text of a cluster/attribute value for the kind (oid_type_spk) and key into sid_attr_value (at least 7
// bytes); left as the caller set it where the table keeps it unchanged.
void QuvixDevice_FunctionSidInfoGetAttrValueByCidAttrIdAttrData(unsigned short oid_type_spk, const char *sid_attr,
                                                                char *sid_attr_value, int cluster_id, int attr_id,
                                                                int attr_data);
