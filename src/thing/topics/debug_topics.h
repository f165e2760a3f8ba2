// Thing-model test topics: a local broker client publishes on a topic holding "Quvix/Test" and a rule text, and the
// bridge relays the request to the host, runs a bridge handler on it as if the host had sent it, or acts locally.
// They let any broker client open doors and upgrade devices, so they are served only while MESHHUBD_THING_TEST=1.
// Runs on the broker reader thread; handlers that touch the mapping table run under operate_sid_list_mutex.
#pragma once

struct cJSON;

// Whether the test topics are served (MESHHUBD_THING_TEST=1, read once).
bool thing_TestTopicsEnabled();
// Tests only: set the answer of thing_TestTopicsEnabled.
void thing_SetTestTopicsForTest(bool on);

// One publication on a test topic: 0, or -1 when the payload is not JSON (the client gets error 1).
int ZBDriver_PublishTopicQuvixTestHandle(int clinetFd, const char *theme, char *RevJsonData, int playload_length);

// Relays of a request to the host on a fixed topic, sent only while the link is registered: 0 (-1 for no request).
int ZBDriver_QuvixTestCommonZbToLinkToZb(const char *Topic, cJSON *Data);
int ZBDriver_QuvixTestCustomFunctionListGet(cJSON *Data);
int ZBDriver_QuvixTestCustomFunctionEdit(cJSON *Data);
int ZBDriver_QuvixTestCustomFunctionAttributeEdit(cJSON *Data);
int ZBDriver_QuvixTestCustomFunctionAttributeGet(cJSON *Data);
int ZBDriver_QuvixTestCustomSceneAdd(cJSON *Data);
// Also the scene module's request for the host's scene list.
int ZBDriver_QuvixTestCustomSceneListGet(cJSON *Data);
int ZBDriver_QuvixTestCustomSceneDelete(cJSON *Data);
int ZBDriver_QuvixTestCustomSceneExecute(cJSON *Data);
int ZBDriver_QuvixTestCustomSceneGet(cJSON *Data);
int ZBDriver_QuvixTestThingTopoAddNotify(cJSON *Data);
int ZBDriver_QuvixTestThingTopoDeleteNotify(cJSON *Data);
int ZBDriver_QuvixTestCustomDeviceListGet(cJSON *Data);
int ZBDriver_QuvixTestCustomDeviceDeleteZbLinkZb(cJSON *Data);
int ZBDriver_QuvixTestCustomDeviceDelete(cJSON *Data);
int ZBDriver_QuvixTestCustomDeviceGroupControlList(cJSON *Data);

// Every mapping node as a debug line, then the function-sid and device-oid lists to the host.
void ZBDriver_QuvixTestMappingTableGet();
// The gateway's own function-list request (the 0-10 V output change); its reply clears g_LevelControlOutputFlag.
void ZBDriver_QuvixTestCustomFunctionListGetVoid();
