/*
 * Hands received frame bodies from the thread that queues them to a worker that dispatches them by
 * priority. Queueing copies the body into a record with a free id and puts it at the head of the
 * list; a pass then dispatches the records of priority 1 and after them those of priority 0,
 * removing each when its handler returns. Because records enter at the head, the newest of a
 * priority goes first. One mutex guards the list, and the add, remove, find and id functions rely
 * on their caller holding it.
 */
#include "coord/rx_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "coord/dispatch.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

std::mutex cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority;
std::atomic<uint16_t> mscomm_ZBCoordRxHandleInNormalAddRecordNum{0};
std::atomic<int> mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag{0};

namespace {

constexpr char kThreadName[] = "mscomm_ZBCoordRxHandleInNormalThreadPriority1";

std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> sHead;
// Non-owning pointer to the tail record, null when the list is empty; it has to be moved before
// that record is freed.
mscomm_ZBCoordRxHandleInNormal_st *sLast = nullptr;
std::condition_variable sQueued;  // waits with the queue lock
rxqueue_Dispatcher sDispatcher = nullptr;
// Set from the start request until the thread function has returned, so it also covers the time
// before the loop raises its own flag.
std::atomic<bool> sStarted{false};

void Dispatch(mscomm_ZBCoordRxHandleInNormal_st &record) {
    if (sDispatcher != nullptr) {
        sDispatcher(record.rpcBuff, record.rpcBuffLen);
        return;
    }
    mscomm_ZBCoordRxInNormalResolveMsCommData(record.rpcBuff, record.rpcBuffLen, 0);
}

void DispatchPriority(uint8_t priority) {
    for (mscomm_ZBCoordRxHandleInNormal_st *p = sHead.get(); p != nullptr;) {
        mscomm_ZBCoordRxHandleInNormal_st *next = p->next.get();  // kept before p is freed
        if (p->priorityFlag == priority) {
            // Dispatched before it is removed, because the handler reads the record's own buffer.
            Dispatch(*p);
            mscomm_ZBCoordRxHandleInNormalRemoveRecord(p->rpcBuffId);
        }
        p = next;
    }
}

}  // namespace

void mscomm_ZBCoordRxHandleInNormalAddRecord(std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> Record) {
    if (!Record) return;
    if (!sHead) sLast = Record.get();
    Record->next = std::move(sHead);
    sHead = std::move(Record);
    ++mscomm_ZBCoordRxHandleInNormalAddRecordNum;
    sQueued.notify_one();
}

int mscomm_ZBCoordRxHandleInNormalRemoveRecord(uint16_t Id) {
    std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> *link = &sHead;
    mscomm_ZBCoordRxHandleInNormal_st *previous = nullptr;
    while (*link && (*link)->rpcBuffId != Id) {
        previous = link->get();
        link = &(*link)->next;
    }
    if (!*link) return 0;
    // Removing the tail makes the record before it the new tail, or null when it was the sole one.
    if (sLast == link->get()) sLast = previous;
    *link = std::move((*link)->next);  // frees the record
    if (--mscomm_ZBCoordRxHandleInNormalAddRecordNum == 0) {
        sHead.reset();
        sLast = nullptr;
    }
    return 1;
}

mscomm_ZBCoordRxHandleInNormal_st *mscomm_ZBCoordRxHandleInNormalGetRecord(uint16_t Id) {
    for (mscomm_ZBCoordRxHandleInNormal_st *p = sHead.get(); p != nullptr; p = p->next.get())
        if (p->rpcBuffId == Id) return p;
    return nullptr;
}

// Finds the lowest free id from 1 up. With 4, 2, 1 in the list, candidate 1 is taken and restarts
// the scan, 2 does the same, and 3 survives a full scan.
uint16_t mscomm_ZBCoordRxHandleInNormalGetRecordUnusedId() {
    uint16_t candidate = 1;
    for (mscomm_ZBCoordRxHandleInNormal_st *p = sHead.get(); p != nullptr;) {
        if (p->rpcBuffId == candidate) {
            ++candidate;
            p = sHead.get();  // a taken candidate restarts the scan
            continue;
        }
        p = p->next.get();
    }
    return candidate;
}

bool mscomm_ZBCoordRxHandleInNormalQueue(const unsigned char *body, uint16_t length, uint8_t priority) {
    auto record = std::make_unique<mscomm_ZBCoordRxHandleInNormal_st>();
    // An empty body is accepted; one longer than the buffer is refused whole rather than cut.
    if (body == nullptr || length > sizeof record->rpcBuff) return false;
    std::memcpy(record->rpcBuff, body, length);
    record->rpcBuffLen = length;
    record->priorityFlag = priority;
    std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
    // Picked and inserted under one hold of the lock, so two producers cannot get the same id.
    record->rpcBuffId = mscomm_ZBCoordRxHandleInNormalGetRecordUnusedId();
    mscomm_ZBCoordRxHandleInNormalAddRecord(std::move(record));
    return true;
}

void mscomm_ZBCoordRxHandleInNormalDispatchPass() {
    // Held through the handler calls, so a handler must not queue a record or run a pass itself:
    // std::mutex cannot be taken again by its own thread. Producers wait until the pass ends.
    std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
    DispatchPriority(1);
    DispatchPriority(0);
}

void mscomm_ZBCoordRxHandleInNormalThreadPriority1() {
    debug_WriteProcessThreadPid(kThreadName, -1);
    mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag = 1;
    while (!runtime_StopRequested()) {
        mscomm_ZBCoordRxHandleInNormalDispatchPass();
        if (!runtime_WaitFor(std::chrono::milliseconds(20))) break;
        // Sleep on the queue rather than every 20 ms: a record of another priority only waits for that pause.
        std::unique_lock<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
        // The wait is bounded because a stop does not signal sQueued here; the loop notices it
        // within about 500 ms.
        while (!runtime_StopRequested() && !sHead)
            sQueued.wait_for(lock, std::chrono::milliseconds(500));
    }
    mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag = 0;
}

bool mscomm_ZBCoordRxHandleInNormalStart() {
    // The exchange lets one caller through; others get false while the thread is starting or
    // running.
    if (sStarted.exchange(true)) return false;
    if (runtime_StartThread(kThreadName, 0, [] {
            mscomm_ZBCoordRxHandleInNormalThreadPriority1();
            sStarted = false;
        }))
        return true;
    sStarted = false;
    return false;
}

void rxqueue_SetDispatcherForTest(rxqueue_Dispatcher dispatcher) {
    std::lock_guard<std::mutex> lock(cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority);
    sDispatcher = dispatcher;
    // Records still queued are dropped undispatched, and the count is cleared with them to stay in
    // step with the list.
    sHead.reset();
    sLast = nullptr;
    mscomm_ZBCoordRxHandleInNormalAddRecordNum = 0;
}
