// The host's function list: one "sid_info" object per function node of the mapping table. This module uploads the
// whole list ("/base/gw_id/thing/topo/list/upload"), tells the host of removed functions ("/attribute/delete") and
// renamed ones ("/attribute/edit"), applies the host's renames to the device endpoints, relays the host's replies
// to the local clients, and refreshes the brightness and colour-temperature ranges of lights from their cached
// bounds.
// Each operation takes operate_sid_list_mutex (recursive: callers that already hold it may call). Messages go out
// only while the host link is registered; the table changes are made either way.
#pragma once

struct cJSON;
struct Zigbee_InfoList;
struct ThingModelEvent;

// "/attribute/delete" of one sid (the table is not touched): 0.
int QuvixDevice_FunctionSidAttributeDeleteBySid(const char *sid);
// Removes every node of the device (MAC text) and sends one "/attribute/delete" with their sids: 0, or -1 without
// a mapping table (nothing sent).
int QuvixDevice_FunctionSidAttributeDelete(const char *mac);
// Renames every function of the endpoint and sends "/attribute/edit" with their whole sid_info: 0, or -1 without a
// mapping table.
int QuvixDevice_FunctionSidAttributeEdit(const char *mac, int ep, const char *remake);
// "/topo/list/upload" of every function of a known kind.
void QuvixDevice_FunctionSidListTopoListUpload();
// A rebuild of the mapping table after the device file changed sends the list up again.
void thing_FunctionListOnModelEvent(const ThingModelEvent &event);
// The brightness and colour-temperature ranges of the endpoint's light functions, from its cached bounds.
void QuvixDevice_FunctionSidListTopoListUpgrade(Zigbee_InfoList *ZbDevice);

// Topic handlers. Renames from the host ("/edit", "/attribute/edit", "/attribute/add"): "200", or "100" for a
// payload without "objects" (or no table to look the sids up in).
cJSON *QuvixDevice_FunctionSidEdit(cJSON *objects);
// The host's replies, relayed to the local clients. The list reply also deletes, from the host, the functions a
// 0-10 V dimmer's output-mode change left behind.
cJSON *QuvixDevice_FunctionSidGetReply(cJSON *objects);
cJSON *QuvixDevice_FunctionSidListGetReply(cJSON *objects);
cJSON *QuvixDevice_FunctionSidDeleteReply(cJSON *objects);
