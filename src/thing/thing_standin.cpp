#include "thing/thing_standin.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/standin.h"

void ZBDriver_BindCustomSceneExecute(const char *) { standin_Skipped(__func__); }
void QuvixDevice_ThingEventDoorNormalOpenTimeErrorUp(unsigned char *, unsigned char, int, int) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingEventDoorPwdInputMaxErrorUp(unsigned char *, unsigned char, int, int) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingServiceDoorPwdDelDownRelay(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingServiceDoorRemoteOpenDownReply(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingServiceDoorPwdFreezeDownReply(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingServiceDoorPwdGetDownReply(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingServiceDoorPwdVerifyDownReply(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingEventDoorOpenDoorUp(unsigned char *, unsigned char, int, int, int, int, int, int) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingEventDoorPwdChangeUp(unsigned char *, unsigned char, int, int, int, int, int, int, unsigned char,
                                           unsigned char) {
    standin_Skipped(__func__);
}
