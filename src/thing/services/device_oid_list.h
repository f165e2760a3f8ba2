// The host's device list: each device is an oid with its "oid_info" (status, name, MAC, model, image versions), one
// copy per function node of the mapping table. This module sends additions and changes ("/user/ipc/custom/device"
// + "/add"), removals ("/delete") and the whole list ("/list/upload"), refreshes the version texts after firmware
// changes, keeps the gateway's own entry in the gateway upgrade list, and handles the host's three device-list
// messages. Messages go out only while the host link is registered; the table changes are made either way.
// Each operation takes operate_sid_list_mutex (recursive: callers that already hold it may call).
#pragma once

struct cJSON;
struct epInfo_t;
struct ThingModelEvent;

// "/add" of every function node of the MAC text after its "status" became "online" (online 1) or "offline".
void QuvixDevice_DeviceOidAddModifyOnOfflineStatus(const char *mac, int online);
// "/add" after "device_name" became remake. -1 without a mapping table, else 0.
int QuvixDevice_DeviceOidAddModify(const char *mac, const char *remake);
// "/delete" with the oid of every function node of the MAC text (sent before the nodes go). -1 without a table.
int QuvixDevice_DeviceOidListDeleteSend(const char *mac);
// "/list/upload" with the "oid_info" of every node.
void QuvixDevice_DeviceOidListUploadSend();
// The endpoint's new firmware version into the "image_info" of its nodes (nothing is sent).
void QuvixDevice_DeviceOidListUpgrade(epInfo_t *ZbDevice);

// The gateway upgrade list {"objects": [{"oid_info": ...}]}, made by the bridge's start duty; null before. Guarded
// by operate_sid_list_mutex.
extern cJSON *g_MappingTableGwUpgradeJsonList;
// The gateway's node of the upgrade list, with the images of the gateway, the coordinator and the virtual drivers,
// appended when the gateway id is known.
void QuvixDevice_MappingGwUpgradeJsonListAddNode(cJSON *objects_array);
// The images of the list's usable nodes, each as an "image_info" member of the link's connect message (none while
// there is no list).
void thing_AddGatewayImages(cJSON *connect);
// The coordinator's and the drivers' current firmware versions into the list's images.
void QuvixDevice_DeviceOidListGwZBCoordUpgrade();
// The list as a debug line, then the link's connect message again (it carries the images).
void QuvixDevice_DeviceOidListGwZBCoordUpload();
// A rebuild of the mapping table sends the device list up again after the device file changed, then the gateway's
// list in any case.
void thing_DeviceListOnModelEvent(const ThingModelEvent &event);

// Topic handlers of the host's replies: published to the local clients; "200" ("100" for a list reply without an
// "objects" array).
cJSON *QuvixDevice_DeviceOidListGetReplyRecvHandle(cJSON *objects);
cJSON *QuvixDevice_DeviceOidDeleteReplyRecvHandle(cJSON *objects);
cJSON *QuvixDevice_DeviceOidDeleteRecvHandle(cJSON *objects);
