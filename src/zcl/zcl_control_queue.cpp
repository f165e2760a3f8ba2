#include "zcl/zcl_control_queue.h"

#include <cstdlib>

#include "platform/clock.h"

std::mutex cond_mutex_LinkZCLQueue;
ZCLControlSt ZCLControl[kZCLControlEntries];
ZCLControlSt ZCLControlSameSidWaitForSend[kZCLControlWaitEntries];
int g_LinkZCLQueueMode = 1;

std::condition_variable &ZCLControl_Answered() {
    static std::condition_variable answered;
    return answered;
}

namespace {
bool LocalOrUntracked(const ZCLControlSt &e) { return e.IsUsed && e.ZCLFrameIdTxByVEZAdid == 0; }

// Frees what no answer can release any more: entries older than the time-out, or of the frame id being claimed
// again (frame ids cycle through 1..255, and the older entry would take the answer meant for the newer one).
template <typename SameId>
void SweepLocked(time_t now, SameId sameId) {
    for (ZCLControlSt &e : ZCLControl) {
        if (!LocalOrUntracked(e)) continue;
        if (sameId(e) || std::llabs(static_cast<long long>(now - e.ClaimedAt)) >= kZCLControlAnswerTimeout)
            ZCLControl_FreeLocked(e);
    }
}

// Sets what a claim sets; a free entry is already clear.
int ClaimLocked(int index, uint8_t frameId, int clientFd, time_t now) {
    ZCLControlSt &e = ZCLControl[index];
    e.IsUsed = 1;
    e.ZCLFrameId = frameId;
    e.TcpClientId = clientFd;
    e.ClaimedAt = now;
    return index;
}
}  // namespace

void ZCLControl_FreeLocked(ZCLControlSt &entry) { entry = ZCLControlSt{}; }

int ZCLControl_ClaimLocalLocked(uint8_t frameId, int clientFd) {
    const time_t now = platform_Time();
    SweepLocked(now, [frameId](const ZCLControlSt &e) { return e.TcpClientId > 0 && e.ZCLFrameId == frameId; });
    for (int i = 0; i < kZCLControlEntries; ++i)
        if (!ZCLControl[i].IsUsed) return ClaimLocked(i, frameId, clientFd, now);
    return -1;
}

int ZCLControl_ClaimUnownedLocked(uint8_t frameId, int within) {
    within = within < kZCLControlEntries ? within : kZCLControlEntries;
    const time_t now = platform_Time();
    SweepLocked(now, [frameId](const ZCLControlSt &e) { return e.TcpClientId == 0 && e.ZCLFrameId == frameId; });
    for (int i = 0; i < within; ++i)
        if (!ZCLControl[i].IsUsed) return ClaimLocked(i, frameId, 0, now);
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
    for (ZCLControlSt &e : ZCLControlSameSidWaitForSend) e = ZCLControlSt{};
}
