#include "zcl/zcl_standin.h"

#include "runtime/standin.h"



void Device_ZCL7XGroupAddGroupResponse(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCL7XGroupViewResponse(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCL7XGroupGetGroupMembershipResponse(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCL7XGroupRemoveGroupResponse(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCLAlarmsGetAlarmInformHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCLAlarmsGetRecordHandle(unsigned char *) { standin_Skipped(__func__); }
void Ota_QueryNextImageRequestHandle(unsigned char *) { standin_Skipped(__func__); }
void Ota_ImageBlockRequestHandle(unsigned char *) { standin_Skipped(__func__); }
void Ota_ClientImageBlockResponseHandle(unsigned char *) { standin_Skipped(__func__); }
void Ota_UpgradeEndRequestHandle(unsigned char *) { standin_Skipped(__func__); }
void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_ZCLR7XIASZoneServerCommandsReceiveLocalGW_ZoneStatusChangeNotificationHandle(unsigned char *) {
    standin_Skipped(__func__);
}

void Ota_ImageNotifySPsendReadImageId(unsigned char, unsigned char, unsigned char *, unsigned char, unsigned char) {
    standin_Skipped(__func__);
}
void Device_MsBindIASToZbGw_SPSend(unsigned char, unsigned char, unsigned char *, unsigned char, unsigned char *) {
    standin_Skipped(__func__);
}
void Device_MsSendEnrollIAS_SPSend(unsigned char, unsigned char, unsigned char *, unsigned char, unsigned char,
                                   unsigned char, unsigned char) {
    standin_Skipped(__func__);
}
