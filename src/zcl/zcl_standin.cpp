/*
 * Accepts the door-lock handler and sender calls without reading their arguments: each of these
 * passes its own name to standin_Skipped and returns. The frame id counter does real work, handing
 * out successive ids from one atomic that callers on several threads may share.
 */
#include "zcl/zcl_standin.h"

#include <atomic>

#include "runtime/standin.h"

void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *, unsigned char) {
    standin_Skipped(__func__);
}
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }

unsigned char doorlock_NextPassthroughFrameId() {
    static std::atomic<unsigned char> id{0};
    unsigned char current = id.load(), next;
    do {
        // After 255 comes 1, so 0 is never returned; the first call turns the initial 0 into 1.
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
