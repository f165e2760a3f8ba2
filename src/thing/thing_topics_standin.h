// Thing-model topic handlers and hooks of the bridge's later parts, until their modules are built. A topic handler
// takes the parsed request and returns its reply value (null: no reply).
#pragma once

struct cJSON;
struct Zigbee_InfoList;

cJSON *QuvixOther_CustomDriverEventDown(cJSON *request);
cJSON *QuvixOther_CustomDriverEventUp(cJSON *request);
cJSON *QuvixScene_CustomSceneAddReply(cJSON *request);
cJSON *QuvixScene_CustomSceneListGetReply(cJSON *request);
cJSON *QuvixScene_CustomSceneExecuteReply(cJSON *request);
cJSON *QuvixScene_CustomSceneGetReply(cJSON *request);
cJSON *QuvixScene_CustomSceneStatusUp(cJSON *request);
cJSON *QuvixScene_CustomSceneDelete(cJSON *request);

// Timer duty of the bridge: a deferred scene status.
int ZBDriver_CustomSceneStatusUp(cJSON *objects);
