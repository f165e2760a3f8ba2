// The table of ZCL commands in flight: local clients' control requests waiting for their answer, and the
// thing-model requests with their per-attribute sub-commands. Every user takes cond_mutex_LinkZCLQueue for its
// whole scan or change; nothing here blocks while holding it.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

constexpr int kZCLControlEntries = 500;
constexpr int kSidAttributeCmds = 50;

struct SidAttributeToZbCmdSt {
    uint8_t IsUsed = 0;  // 1 when the slot holds a key
    uint8_t KeyTotalNum = 0;  // keys of the request when it was made
    uint8_t KeyNumSN = 0;     // place of the key in the request, from 0
    uint8_t KeyActualSend = 0;  // 1 once a builder turned the key into a command
    char Mac[17] = {};  // 16 hex digits
    uint8_t Ep = 0;
    uint16_t ClusterId = 0;
    uint8_t CmdId = 0;
    uint16_t AttrbuteId = 0;
    char Sid[32] = {};
    char Key[32] = {};
    char Value[32] = {};
    uint8_t ZCLFrameTxFlag = 0;  // 1 while the sub-command's frame waits for its answer
    uint8_t TxFrameId = 0;
    uint8_t RxFrameId = 0;
    uint8_t ZCLTXRxDefaultRspIfSuccess = 0;
    uint16_t ZCLFrameTxCount = 0;       // resends since the last answer
    uint16_t ZCLFrameTxRetryCheck = 0;  // ticks since the last send without an answer
    uint8_t ZCLReportMappingKeyValueIfSuccess = 0;  // 1 once a device report answered the key
};

// The key slots of one entry, held apart from it: only thing-model requests use them, so an entry takes them
// (all empty) when such a request first needs one and gives them back when it is freed. Until then they iterate
// as an empty range, so a scan over the keys of a local request slot costs nothing.
class SidAttributeToZbCmdSlots {
public:
    using Slots = std::array<SidAttributeToZbCmdSt, kSidAttributeCmds>;
    SidAttributeToZbCmdSt *begin() { return slots_ ? slots_->data() : nullptr; }
    SidAttributeToZbCmdSt *end() { return slots_ ? slots_->data() + slots_->size() : nullptr; }
    const SidAttributeToZbCmdSt *begin() const { return slots_ ? slots_->data() : nullptr; }
    const SidAttributeToZbCmdSt *end() const { return slots_ ? slots_->data() + slots_->size() : nullptr; }
    bool held() const { return slots_ != nullptr; }
    // The slots, taken on first use.
    Slots &use() {
        if (!slots_) slots_ = std::make_unique<Slots>();
        return *slots_;
    }
    // Key slot i (taking the slots when the entry has none yet).
    SidAttributeToZbCmdSt &operator[](size_t i) { return use()[i]; }

private:
    std::unique_ptr<Slots> slots_;
};

// Longest stored status array or "zb_info" text; longer requests are refused.
constexpr size_t kZCLControlTextMax = 1023;

struct ZCLControlSt {
    uint8_t IsUsed = 0;
    uint8_t TXFlag = 0;         // thing-model entry: 0 queued, 1 taken by the worker, 2 parked
    uint8_t TXTimeoutFlag = 0;  // 0 not sent yet, 1 in flight (its time-out runs), 2 parked
    uint16_t TXTimeoutCheck = 0;     // ticks since it went in flight
    uint16_t ZCLFrameIdTxCount = 0;  // translations by the worker
    uint8_t SidKeyTotalNum = 0;
    int32_t TimeStampMs = 0;  // creation, for the debug lines only (wraps)
    std::string status_array_str;   // the request's "status", unformatted (at most kZCLControlTextMax)
    std::string zbinfo_object_str;  // the node's "zb_info", unformatted
    uint8_t ZCLFrameIdTxByVEZAdid = 0;  // 1: queued by the thing-model side
    char ZCLFrameIdTxByVEZAdidSid[32] = {};
    uint16_t oid_type_spk = 0;  // function kind of the sid
    char ZCLFrameIdTxByVEZAdidMac[17] = {};
    uint8_t ZCLFrameIdTxByVEZAdidEp = 0;
    uint8_t ZCLFrameId = 0;
    uint8_t ZCLFrameIdRx = 0;
    int TcpClientId = 0;  // requesting local client; 0 for thing-model entries
    uint16_t ZCLWriteAttrbiuteClusterId = 0;
    uint16_t ZCLWriteAttrbiuteAttrId = 0;
    int32_t ZCLWriteAttrbiuteAttrValue = 0;
    SidAttributeToZbCmdSlots SidAttributeToZbCmd;
    time_t ClaimedAt = 0;  // when a local or untracked request claimed the entry (its answer time-out)
    std::chrono::steady_clock::time_point InFlightSince{};  // thing-model entry: its ticks count from here
};

extern std::mutex cond_mutex_LinkZCLQueue;
extern ZCLControlSt ZCLControl[kZCLControlEntries];  // guarded by cond_mutex_LinkZCLQueue
// The queue's condition, with cond_mutex_LinkZCLQueue: notified whenever an answer marks thing-model keys
// acknowledged, so that the translation waiting for a key's answer wakes at once.
std::condition_variable &ZCLControl_Answered();
// Requests for a sid whose earlier request is in flight, one per sid; guarded by cond_mutex_LinkZCLQueue.
constexpr int kZCLControlWaitEntries = 50;
extern ZCLControlSt ZCLControlSameSidWaitForSend[kZCLControlWaitEntries];
extern int g_LinkZCLQueueMode;                       // 1: every matching thing-model entry is updated

// A local or untracked request whose answer has not come in this time never gets one: its entry is freed by the
// next claim.
constexpr time_t kZCLControlAnswerTimeout = 60;

// Claims the first free entry for a local client's tracked command (caller holds cond_mutex_LinkZCLQueue).
// An older local entry still holding the same frame id can no longer be told apart from the new one, so it is
// released first. The index, or -1 when all entries are in use.
int ZCLControl_ClaimLocalLocked(uint8_t frameId, int clientFd);
// Claims the first free entry among the first `within` for a tracked command that no client waits for; its
// Default Response releases it, and so does a later claim of the same frame id (caller holds the mutex).
// The index, or -1 when those entries are all in use (the frame still goes out).
int ZCLControl_ClaimUnownedLocked(uint8_t frameId, int within);
// Frees an entry: every field cleared, its key slots given back (caller holds the mutex).
void ZCLControl_FreeLocked(ZCLControlSt &entry);
// Number of free entries (takes cond_mutex_LinkZCLQueue).
int QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum();
// Tests: every entry free.
void ZCLControl_ResetForTest();
