// The thing-model host's scenes on the gateway: the scene list kept in step with the host's list (mark and sweep
// of the scenes of type 1), the host's scene status applied after a quiet time (key LEDs of bound switches), and
// the request to the host to run one of its scenes.
// Threads: the topic handlers run on the link's client thread (operate_sid_list_mutex held), the deferred status
// on the bridge timer. Both walk the scene and standard-bind lists under their guards and call the binding and
// scene operations after the walk, never inside it.
#pragma once
#include <atomic>

#include "runtime/shared_text.h"

struct cJSON;

// Deferred scene status: the scene status handler stores the whole message and sets the flag and the count to 0;
// 6 s after the last such message the bridge timer applies it.
extern std::atomic<int> g_QuvixSceneCustomSceneStatusUpFlag;
extern std::atomic<int> g_QuvixTime2sCount;
extern SharedText<10240> g_QuvixSceneCustomSceneStatusUpObjectsStr;

// The "objects" of the host's last scene list reply, as text (the binding code reads it).
extern SharedText<10240> g_VEZAdidCustomSceneListJsonStr;

// Topic handlers of "/user/gw_id/custom/scene/...": none of them answers.
cJSON *QuvixScene_CustomSceneAddReply(cJSON *request);
cJSON *QuvixScene_CustomSceneListGetReply(cJSON *request);
cJSON *QuvixScene_CustomSceneExecuteReply(cJSON *request);
cJSON *QuvixScene_CustomSceneGetReply(cJSON *request);
cJSON *QuvixScene_CustomSceneStatusUp(cJSON *request);
cJSON *QuvixScene_CustomSceneDelete(cJSON *request);

// The host's whole status message applied: 0, or -1 for no message, a sid shorter than 28 digits (the elements
// before it stay applied) or an empty scene list.
int ZBDriver_CustomSceneStatusUp(cJSON *Data);
// The host's scene list reply: its scenes created or renamed, scenes of type 1 it no longer lists deleted.
// 0, or -1 for no message or a sid shorter than 28 digits (nothing is swept then).
int ZBDriver_CustomSceneListGetReply(cJSON *Data);
// Asks the host to run its scene (while the link is registered). Returns 0.
int ZBDriver_BindCustomSceneExecute(const char *sceneSid);
