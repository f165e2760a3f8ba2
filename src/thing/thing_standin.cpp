/*
 * Two door handlers without effect: each ignores its device record and data bytes and only passes
 * its own name to standin_Skipped.
 */
#include "thing/thing_standin.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/standin.h"

void QuvixDevice_ThingPropertyDownSecurityDoorNormalOpenHandle(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void QuvixDevice_ThingPropertyDownSecurityDoorDoorVolumeHandle(Zigbee_InfoList *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
