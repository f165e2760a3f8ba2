// The table of ZCL commands in flight: local clients' control requests waiting for their answer, and the
// thing-model requests with their per-attribute sub-commands. Every user takes cond_mutex_LinkZCLQueue for its
// whole scan or change; nothing here blocks while holding it.
#pragma once
#include <cstdint>
#include <mutex>

constexpr int kZCLControlEntries = 500;
constexpr int kSidAttributeCmds = 50;

struct SidAttributeToZbCmdSt {
    uint8_t IsUsed = 0;  // 1 when the slot holds a key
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
    uint8_t ZCLFrameTxCount = 0;
    uint8_t ZCLFrameTxRetryCheck = 0;
    uint8_t ZCLReportMappingKeyValueIfSuccess = 0;  // 1 once a device report answered the key
};

struct ZCLControlSt {
    uint8_t IsUsed = 0;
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
    SidAttributeToZbCmdSt SidAttributeToZbCmd[kSidAttributeCmds];
};

extern std::mutex cond_mutex_LinkZCLQueue;
extern ZCLControlSt ZCLControl[kZCLControlEntries];  // guarded by cond_mutex_LinkZCLQueue
extern int g_LinkZCLQueueMode;                       // 1: every matching thing-model entry is updated

// Claims the first free entry for a local client's tracked command (caller holds cond_mutex_LinkZCLQueue).
// An older local entry still holding the same frame id can no longer be told apart from the new one, so it is
// released first. The index, or -1 when all entries are in use.
int ZCLControl_ClaimLocalLocked(uint8_t frameId, int clientFd);
// Claims the first free entry among the first `within` for a tracked command that no client waits for; its
// Default Response releases it, and so does a later claim of the same frame id (caller holds the mutex).
// The index, or -1 when those entries are all in use (the frame still goes out).
int ZCLControl_ClaimUnownedLocked(uint8_t frameId, int within);
// Frees an entry (caller holds the mutex).
void ZCLControl_FreeLocked(ZCLControlSt &entry);
// Number of free entries (takes cond_mutex_LinkZCLQueue).
int QuvixDevice_ThingPropertyDownZCLCmdQueueRemainingBufferNum();
// Tests: every entry free.
void ZCLControl_ResetForTest();
