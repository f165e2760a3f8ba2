#include "thing/thing_standin.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/standin.h"

void QuvixDevice_DeviceGroupControlListUpload() { standin_Skipped(__func__); }

namespace {
std::mutex sGroupControlCallsLock;
bool sRecordGroupControlCalls = false;
std::vector<GroupControlUpgradeCall> sGroupControlCalls;
}  // namespace

// No mapping table exists yet, so there is nothing to edit; the call is kept for the tests.
void QuvixDevice_DeviceGroupControlUpgrade(const char *SidsSid, uint16_t GroupId, const char *GroupSid,
                                           const char *GroupName, uint8_t IsDelete) {
    standin_Skipped(__func__);
    std::lock_guard<std::mutex> lock(sGroupControlCallsLock);
    if (!sRecordGroupControlCalls) return;
    sGroupControlCalls.push_back(
        {SidsSid ? SidsSid : "", GroupId, GroupSid ? GroupSid : "", GroupName ? GroupName : "", IsDelete});
}

std::vector<GroupControlUpgradeCall> QuvixDevice_TakeGroupControlUpgradeCallsForTest() {
    std::lock_guard<std::mutex> lock(sGroupControlCallsLock);
    return std::exchange(sGroupControlCalls, {});
}

void QuvixDevice_RecordGroupControlUpgradeForTest(bool on) {
    std::lock_guard<std::mutex> lock(sGroupControlCallsLock);
    sRecordGroupControlCalls = on;
    sGroupControlCalls.clear();
}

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
