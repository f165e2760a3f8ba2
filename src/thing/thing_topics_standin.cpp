#include "thing/thing_topics_standin.h"

#include <cjson/cJSON.h>

#include "runtime/standin.h"

cJSON *QuvixOther_CustomDriverEventDown(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixOther_CustomDriverEventUp(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneAddReply(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneListGetReply(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneExecuteReply(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneGetReply(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneStatusUp(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixScene_CustomSceneDelete(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
cJSON *QuvixDevice_ThingPropertyDown(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
// Nothing is queued while property down is a stand-in, so the tick has nothing to resend.
void QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle() {}
bool QuvixDevice_ZCLCmdQueueHasEntries() { return false; }
void QuvixDevice_ThingPropertyDownZCLCmdQueueHandle() { standin_Skipped(__func__); }
int ZBDriver_CustomSceneStatusUp(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
