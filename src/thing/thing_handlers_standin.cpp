#include "thing/thing_handlers_standin.h"

#include "bus/envelope.h"
#include "runtime/standin.h"

int MqttServer_SidWriteCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
int MqttServer_SidReadCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}
int MqttServer_SidConncetCmd(cJSON *) {
    standin_Skipped(__func__);
    return -1;
}

void ZBDriver_CustomDriverEventUpStr(const char *, const char *) { standin_Skipped(__func__); }
