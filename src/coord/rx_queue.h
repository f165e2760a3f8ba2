// Received-frame queue: lets the serial reader hand bodies to a dispatching thread with two priorities instead of
// dispatching them itself. The start sequence does not start it; the reader dispatches directly.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct mscomm_ZBCoordRxHandleInNormal_st {
    uint16_t rpcBuffId = 0;  // unique in the queue, 1 or more
    unsigned char rpcBuff[1024] = {};
    uint16_t rpcBuffLen = 0;  // wider than a byte: the reader accepts bodies of up to 512 bytes
    uint8_t priorityFlag = 0;  // 1 high, 0 normal; any other value is never dispatched
    std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> next;
};

// Held by producers around taking an id and adding, and by the thread for a whole pass.
extern std::mutex cond_mutex_mscomm_ZBCoordRxHandleInNormalThreadPriority;
extern std::atomic<uint16_t> mscomm_ZBCoordRxHandleInNormalAddRecordNum;
extern std::atomic<int> mscomm_ZBCoordRxHandleInNormalThreadPriority1Flag;  // 1 while the thread runs

// The four list operations expect the caller to hold the queue lock.
// Inserts at the head; the first record of an empty queue is also the last.
void mscomm_ZBCoordRxHandleInNormalAddRecord(std::unique_ptr<mscomm_ZBCoordRxHandleInNormal_st> Record);
// 1 when a record with the id was unlinked and freed, else 0.
int mscomm_ZBCoordRxHandleInNormalRemoveRecord(uint16_t Id);
// The record, valid while the lock is held, or null.
mscomm_ZBCoordRxHandleInNormal_st *mscomm_ZBCoordRxHandleInNormalGetRecord(uint16_t Id);
// The smallest id from 1 that no queued record uses.
uint16_t mscomm_ZBCoordRxHandleInNormalGetRecordUnusedId();

// Producer side: copies the body (at most 1024 bytes) under a free id; false when it does not fit.
bool mscomm_ZBCoordRxHandleInNormalQueue(const unsigned char *body, uint16_t length, uint8_t priority);
// One dispatch pass: every priority-1 record, then every priority-0 record, newest first within each; each is
// removed after its dispatch. Takes the queue lock for the whole pass.
void mscomm_ZBCoordRxHandleInNormalDispatchPass();
// The thread body: passes 20 ms apart while records wait, sleeping on the queue while it is empty.
void mscomm_ZBCoordRxHandleInNormalThreadPriority1();
// Starts the thread once; false when it was already started or could not start.
bool mscomm_ZBCoordRxHandleInNormalStart();

// Tests only: what a pass hands each record to (null: the received-frame dispatcher); empties the queue.
using rxqueue_Dispatcher = void (*)(unsigned char *body, uint16_t length);
void rxqueue_SetDispatcherForTest(rxqueue_Dispatcher dispatcher);
