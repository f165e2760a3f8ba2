#include "zcl/zcl_control_queue.h"

std::mutex cond_mutex_LinkZCLQueue;
ZCLControlSt ZCLControl[kZCLControlEntries];
int g_LinkZCLQueueMode = 1;

void ZCLControl_FreeLocked(ZCLControlSt &entry) {
    entry.IsUsed = 0;
    entry.ZCLFrameId = 0;
    entry.TcpClientId = 0;
}

int ZCLControl_ClaimLocalLocked(uint8_t frameId, int clientFd) {
    // Frame ids cycle through 1..255: an entry that never got its answer would otherwise stay forever and take
    // the answer meant for the newer request.
    for (ZCLControlSt &e : ZCLControl)
        if (e.IsUsed && e.TcpClientId > 0 && e.ZCLFrameId == frameId) ZCLControl_FreeLocked(e);
    for (int i = 0; i < kZCLControlEntries; ++i) {
        ZCLControlSt &e = ZCLControl[i];
        if (e.IsUsed) continue;
        e = ZCLControlSt{};
        e.IsUsed = 1;
        e.ZCLFrameId = frameId;
        e.TcpClientId = clientFd;
        return i;
    }
    return -1;
}

int ZCLControl_ClaimUnownedLocked(uint8_t frameId, int within) {
    within = within < kZCLControlEntries ? within : kZCLControlEntries;
    for (ZCLControlSt &e : ZCLControl)
        if (e.IsUsed && e.TcpClientId == 0 && e.ZCLFrameIdTxByVEZAdid == 0 && e.ZCLFrameId == frameId)
            ZCLControl_FreeLocked(e);
    for (int i = 0; i < within; ++i) {
        ZCLControlSt &e = ZCLControl[i];
        if (e.IsUsed) continue;
        e = ZCLControlSt{};
        e.IsUsed = 1;
        e.ZCLFrameId = frameId;
        return i;
    }
    return -1;
}

int QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum() {
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    int n = 0;
    for (const ZCLControlSt &e : ZCLControl) n += e.IsUsed == 0;
    return n;
}

void ZCLControl_ResetForTest() {
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) e = ZCLControlSt{};
}
