#include "zcl/zcl_standin.h"

#include <atomic>

#include "coord/frame.h"
#include "runtime/standin.h"
#include "store/device_list.h"
#include "store/ep_groups.h"



// Status (1 byte) then group id (2 bytes, low first); the dispatcher checked that the data lies within the body.
void Device_ZCL7XGroupAddGroupResponse(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr || (rpcBuff[9] | rpcBuff[10] << 8) < 3) return;
    const unsigned char *data = rpcBuff + kRxHeaderLen;
    if (ZigbeeNode node = GetZigbeeDevByNwkaddrEpoint(rpcBuff + 2, rpcBuff[4]))
        dbdevice_EPDeviceUpgradeGroupInfo(node.get(), static_cast<uint16_t>(data[1] | data[2] << 8), data[0]);
}
void Device_ZCL7XGroupViewResponse(unsigned char *) { standin_Skipped(__func__); }
void Device_ZCL7XGroupGetGroupMembershipResponse(unsigned char *) { standin_Skipped(__func__); }
// Only a removal the device did (success) or a group it does not hold (0x8B) ends the membership.
void Device_ZCL7XGroupRemoveGroupResponse(unsigned char *rpcBuff) {
    if (rpcBuff == nullptr || (rpcBuff[9] | rpcBuff[10] << 8) < 3) return;
    const unsigned char *data = rpcBuff + kRxHeaderLen;
    if (data[0] != 0 && data[0] != 0x8B) return;
    if (ZigbeeNode node = GetZigbeeDevByNwkaddrEpoint(rpcBuff + 2, rpcBuff[4]))
        dbdevice_EPDeviceDeleteGroupInfo(node.get(), static_cast<uint16_t>(data[1] | data[2] << 8));
}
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

void Ota_ImageNotifySPsendReadImageId(unsigned char, unsigned char, unsigned char *, unsigned char, unsigned char) {
    standin_Skipped(__func__);
}

void FileTransfer_PublishTopicUploadFileBytesFwriterHandle(unsigned char *, int) { standin_Skipped(__func__); }

unsigned char doorlock_NextPassthroughFrameId() {
    static std::atomic<unsigned char> id{0};
    unsigned char current = id.load(), next;
    do {
        next = current == 255 ? 1 : static_cast<unsigned char>(current + 1);
    } while (!id.compare_exchange_weak(current, next));
    return next;
}
void Device_ZCLDoorLockNormalOpenSPSend(unsigned char *, unsigned char, unsigned char, unsigned char, epInfo_t *) {
    standin_Skipped(__func__);
}
void Device_ZCLDoorLockDoorVolumeSPSend(unsigned char *, unsigned char, unsigned char, unsigned char, epInfo_t *) {
    standin_Skipped(__func__);
}
