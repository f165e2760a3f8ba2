// The mapping table: the bridge's picture of the ZigBee network as thing-model objects, one node per device
// function ({"zb_info", "sid_info", "oid_info"}), built from the device list by built-in rules or by a product table
// that names the product. Every build, look-up and change holds operate_sid_list_mutex: the operations here expect
// their caller to hold it. Lock order: operate_sid_list_mutex, the device list's guard, then the queue lock.
#pragma once
#include <functional>

struct cJSON;
struct Zigbee_InfoList;
struct A_Sid_Info;

// {"objects": [node, ...]}, null until the first build. Guarded by operate_sid_list_mutex.
extern cJSON *g_MappingTableZbInfoAndSidInfoJsonList;

// The device list's head rebuilds the whole table (a Rebuilt event tells the services, which send the host its
// lists again); any other endpoint adds that endpoint's functions (and sends the first of them to the host). 0, or -1 for a null argument, a malformed table or an empty list.
int QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonList(Zigbee_InfoList *p_info);
// The functions of one endpoint added (and the first announced), whatever its place in the device list: a joining
// endpoint is the list's head when the list inserts at the head, so the interview asks for the add by name.
int QuvixDevice_MappingAddEndpoint(Zigbee_InfoList *p_info);
// Classifies one endpoint and appends its nodes: 0, or -1 (null endpoint, or a product-table endpoint already
// in the table).
int QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNode(Zigbee_InfoList *ZbEpDevInfo,
                                                                             cJSON *objects_array);
// Builds one node of a function and appends it; GroupFlag 1 gives "can_group" "true".
void QuvixDevice_MappingZbInfoAndFunctionSidInfoJsonListAddFunctionSidInfoNodeAddJsonObj(cJSON *objects_array,
                                                                                        A_Sid_Info *sidinfo,
                                                                                        Zigbee_InfoList *ZbInfo,
                                                                                        int GroupFlag);
// The node's "groups": the endpoint's memberships linked to the spk.
cJSON *QuvixDevice_MappingZbInfoAndSidInfoGroups(const char *Sid, const char *Spk, const Zigbee_InfoList *ZbInfo);
// Announces the endpoint's first described function to the host: 0, or -1 when it has none.
int QuvixDevice_FunctionAttributeAdd(const char *mac, int ep);
// Prints the whole table on the console.
void QuvixDevice_PrintfFunctionSidListJson();

// The device file's modification time against the one stored when the lists were last uploaded: 0 unchanged,
// -1 changed (or unknown). Save stores the current time.
int main_CheckZbDeviceDatChange();
int main_SaveZbDviceDataChangeTime();

// The first node of the MAC text (16 hex digits) and endpoint, or null.
cJSON *mapping_FindNode(const char *mac, int ep);
// The first node, in table order, whose "zb_info" "mac" is the first 16 characters of mac and that accept
// takes, or null. While a rebuild fills the table, only the device's nodes added so far are looked at (the
// table then holds nothing else), so the rebuild stays linear in the number of endpoints.
cJSON *mapping_FirstNodeOfMac(const char *mac, const std::function<bool(const cJSON *node)> &accept);

// Reading nodes: a member counts only when it has the type the table gives it.
// The table's "objects" array, or null.
cJSON *mapping_Objects();
// The text of the member, or null when it is missing or not a string.
const char *mapping_Text(const cJSON *object, const char *key);
// Whether the text of the member equals text (null text: false).
bool mapping_TextIs(const cJSON *object, const char *key, const char *text);
// Whether zb_info's "ep" is a string naming ep in decimal.
bool mapping_EpIs(const cJSON *zb_info, int ep);
