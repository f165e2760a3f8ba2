#include "thing/thing_topics_standin.h"

#include <cjson/cJSON.h>

#include "runtime/standin.h"

cJSON *QuvixDevice_ThingPropertyDown(cJSON *) {
    standin_Skipped(__func__);
    return nullptr;
}
// Nothing is queued while property down is a stand-in, so the tick has nothing to resend.
void QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle() {}
bool QuvixDevice_ZCLCmdQueueHasEntries() { return false; }
void QuvixDevice_ThingPropertyDownZCLCmdQueueHandle() { standin_Skipped(__func__); }
