// The thing-model side of the ZCL command table (zcl/zcl_control_queue.h): the host's property requests queued per
// sid, merged while queued, parked while the sid's earlier request is in flight, translated by the queue thread,
// resent and timed out by the bridge's 10 ms tick, completed by the device's answers and reports.
// Lock order: operate_sid_list_mutex, then cond_mutex_LinkZCLQueue. The worker and the tick take the mapping lock
// themselves (let go only in a `ZCLQueueMappingPause`) and never translate, send up or read while holding the queue
// lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct cJSON;

// The queue's wake-up: a counting semaphore the queue thread waits on. Each post also wakes the bridge timer, which
// then ticks the queue every 10 ms while it holds entries.
class QueueSemaphore {
public:
    // The timer's wake-up, made before the timer thread starts; false when it cannot be made.
    bool initTimerWake();
    bool init();  // the count; false when it cannot be made
    void post();  // does nothing before init
    // Waits for one post; false when a stop came first.
    bool wait();
    // Readable after a post until the timer drains it; -1 before initTimerWake.
    int timerWakeFd() const { return mTimerWake; }

private:
    int mFd = -1;
    int mTimerWake = -1;
};
extern QueueSemaphore sem;

// Per-kind timing in 10 ms ticks and what the end of an entry sends.
struct ZCLQueueKindTiming {
    uint16_t resendTicks;  // an unanswered key is sent again after this many ticks
    uint16_t timeoutTicks;  // the entry ends after this many ticks in flight
    bool successUp;         // every key answered and reported: property up and end at once
    bool readAtTimeout;     // property read at the time-out (when a key was answered)
    bool timeoutUp;         // time-out up at the time-out
};
ZCLQueueKindTiming QuvixDevice_ZCLCmdQueueKindTiming(uint16_t oid_type_spk);

// Queues one sid's status array with its node's "zb_info": merged into a queued entry of the sid, parked when the
// sid is in flight, else a new entry. -1 for a null array or zb_info; 0 otherwise (also when dropped: full table,
// more than 50 items, texts over their fields). Does not post `sem`.
int QuvixDevice_ZCLCmdQueueIn(const char *sid, uint16_t oid_type_spk, const cJSON *status_array,
                              const cJSON *zbinfo_object);
// Worker pass (queue thread, once per post of `sem`): every queued entry goes in flight and is translated. 0.
int QuvixDevice_ThingPropertyDownZCLCmdQueueHandle();
// One 10 ms tick for every entry in flight: resends, success ups, time-outs, parked requests moved in. 0.
int QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle();
// The same tick as the timer thread counts it, the tick that began at tickStart (steady clock): it counts only for
// the entries already in flight then, so a tick the timer runs late, or in a batch after its sleep, never counts
// against an entry that went out during it. 0.
int QuvixDevice_ZCLCmdQueueTickFrom(std::chrono::steady_clock::time_point tickStart);
// Whether thing-model requests are queued, in flight or parked (the timer then ticks every 10 ms).
bool QuvixDevice_ZCLCmdQueueHasEntries();
// The value of key in the stored status arrays of the sid's entries (last match wins) into value (32 bytes;
// untouched when none). 0, or -1 at an item whose key or value is not a string.
int QuvixDevice_ZCLCmdQueueGetDownSidStatusArray(const char *sid, const char *key, char *value);
// The stored status array texts of the sid's entries in use.
std::vector<std::string> QuvixDevice_ZCLCmdQueueStatusTexts(const char *sid);
// Waits on the queue's condition until a key entry of the sid with that key and value is answered (true) or the
// bound has passed (false). The caller holds no queue lock.
bool QuvixDevice_ZCLCmdQueueWaitKeyAnswered(const char *sid, const char *key, const char *value,
                                            std::chrono::milliseconds bound);
// Marks the matching key entries of the sid as sent with that cluster and command, or attribute for a write
// (isWrite), so the sender can record the frame id. Takes cond_mutex_LinkZCLQueue.
void QuvixDevice_ZCLCmdQueueMark(const char *sid, const char *key, const char *value, const char *mac, int ep,
                                 uint16_t cluster, uint16_t cmdOrAttr, bool isWrite);
// As above for a write attribute (the table-driven writes).
void QuvixDevice_ZCLCmdQueueMarkWrite(const char *sid, const char *key, const char *value, const char *mac, int ep,
                                      uint16_t cluster, uint16_t attr);

// Within the worker's pass or the tick, lets their hold of the mapping lock go for its life; elsewhere it does
// nothing. For the pause for a device's answer: the coordinator's reader takes that lock for the device's report,
// which often comes first, and would hold the answer up behind it. Only where no mapping data is held across it.
class ZCLQueueMappingPause {
public:
    ZCLQueueMappingPause();
    ~ZCLQueueMappingPause();
    ZCLQueueMappingPause(const ZCLQueueMappingPause &) = delete;
    ZCLQueueMappingPause &operator=(const ZCLQueueMappingPause &) = delete;

private:
    bool released_ = false;
};

// The translation the worker and the tick call; tests may replace it (null: the real one).
using ZCLQueueTranslate = int (*)(char *sid, uint16_t oid_type_spk, cJSON *status_array, cJSON *zbinfo_object,
                                  int resendflag);
void QuvixDevice_ZCLCmdQueueSetTranslateForTest(ZCLQueueTranslate translate);
