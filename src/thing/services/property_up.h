// Property up: device state to the thing-model host as property messages of function sids
// ("/base/gw_id/thing/property/up"). The report road matches one ZCL attribute value to the function that owns it,
// has the status mapping (built in, or a product table's rules) turn it into status items, merges them into the
// function's cached status and lets the mapping send them. The up forms build and send the message; the host's own
// property ups about peer sids are cached for the bound switches' LEDs.
// The caller holds operate_sid_list_mutex (the mapping table); the entry points that lower floors call take it
// themselves (it is recursive). Messages are sent only while the host link is registered; the cached status is
// updated either way.
#pragma once
#include "store/device_types.h"

struct cJSON;
struct Zigbee_InfoList;
struct ThingModelEvent;

constexpr char kTopicPropertyUp[] = "/base/gw_id/thing/property/up";

// The report road: mac as 16 lower-case hex digits, the integer value and the raw data as hex text (may be null).
// 0 when a function matched (whatever the update then did), -1 when none did.
int QuvixDevice_ThingPropertyUpByZCLReport(char *mac, int ep, int cluster, int attrid, int attr_data,
                                           char *AttributeDataChar);
// The same for the endpoint an event came with (mac: its MAC text, for the mapping's nodes): nothing is looked up
// in the device list. The caller holds operate_sid_list_mutex.
int thing_PropertyUpOfEndpoint(const ZigbeeNode &node, const char *mac, int ep, int cluster, int attrid,
                               int attr_data, const char *AttributeDataChar);
// The sid (into a buffer of 48 bytes) of the first function of the endpoint that the report fits: 0, or -1.
int QuvixDevice_ThingPropertyUpByZCLReportMatchMacEpCSCid(char *sid, const char *mac, int ep, int s_c, int cluster,
                                                          int attrId, int attr_data);
// Maps the report into the sid's status items, merges them and lets the mapping send them: 0 merged, else -1.
int QuvixDevice_ThingPropertyUpByZCLReportUpdateFunctionSidAttrStatus(const char *sid, const char *mac, int ep,
                                                                      int clusterId, int attrId, int attrValue,
                                                                      const char *AttributeDataChar);

// The up forms. Per report: the items one report produced (the array stays the caller's).
void QuvixDevice_ThingPropertyUpSingleAttrId(const char *sid, Zigbee_InfoList *ZbDev, const cJSON *status_array);
// The function's whole cached status, plain or marked as a time-out.
void QuvixDevice_ThingPropertyUp(char *sid);
void QuvixDevice_ThingPropertyUpTimeout(char *sid);
// One key and value (mac and ep are not used).
void QuvixDevice_ThingPropertyUpManual(const char *sid, const char *key, const char *value, const char *mac, int ep);
// The sid with a copy of the caller's items.
void QuvixDevice_DoorPropertyUp(const char *sid, const cJSON *status_array);
// Status items the model announces go up: the built-in mapping's per report, a product table's as they stand.
void thing_PropertyUpOnModelEvent(const ThingModelEvent &event);

// Topic handler of the host's property ups about peer sids: caches their items and feeds the switches bound to
// them. No reply.
cJSON *QuvixDevice_ThingPropertyUpByVEZAdid(cJSON *objects_a);
// Stores a peer sid's items in g_VEZAdidSidStatus: 0, or -1 for a missing array or an item without text key and
// value (the items before it stay stored).
int QuvixDevice_ThingPropertyUpByVEZAdidUpgradeSidStatus(const char *VEZAdidSid, const cJSON *status_array);

// The "oid" of the last function of the MAC text (ep is not compared) into Oid (17 bytes); Oid is untouched when
// none matches. -1 when the table has no "objects" array, else 0.
int QuvixDevice_GetOidByMacEpSpk(char *Oid, const char *Mac, int Ep);
