// The maker's private door-lock protocol inside the 0xFC10 passthrough: the private frames to locks (password users,
// password list, verification, volume, normal-open, the lock's random key, remote open, temporary password), the
// answer handler that drives the multi-step operations and announces the final answers (zcl/zcl_events.h), and the
// key-wait slots that the thing-model door services fill. A password on the air is the mixed value
// (password XOR stored key) + K, where the stored key is the lock's random key - K and K is the protocol's shared
// constant (MESHHUBD_LOCK_KEY). Keys, passwords and mixed values are never logged or published. The slots, del_mark
// and g_PassthoughDataFrameId are guarded by doorlock_ServiceLock(); the answer handler runs on the serial reader
// thread (its caller also holds operate_sid_list_mutex).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

struct Zigbee_InfoList;
struct epInfo_t;

constexpr uint16_t kLockOpAck = 0x0002, kLockOpUserMgr = 0x0450, kLockOpPwdList = 0x0451, kLockOpPwdListAnswer = 0x0452,
                   kLockOpVerify = 0x0453, kLockOpVerifyAnswer = 0x0454, kLockOpVolume = 0x0455,
                   kLockOpVolumeReport = 0x0456, kLockOpNormalOpen = 0x0457, kLockOpNormalOpenReport = 0x0458,
                   kLockOpGetKey = 0x0460, kLockOpKeyAnswer = 0x0461, kLockOpRemoteOpen = 0x0462,
                   kLockOpTempPassword = 0x0463;
constexpr uint8_t kLockServiceEndpoint = 200;  // the locks' passthrough endpoint
constexpr int kLockMaxUserIds = 125;           // what one frame's length byte holds

// K from MESHHUBD_LOCK_KEY (8 hex digits); none while unset (or not 8 hex digits), when the operations that need the
// mixed value fail and say so on the console. Read once; the later thing-model door services use it too.
std::optional<uint32_t> doorlock_LockKey();
// Tests only: read the setting again.
void doorlock_ReloadLockKeyForTest();
// The mixed value of a password for a lock's stored key.
uint32_t doorlock_MixedValue(uint32_t password, uint32_t storedKey, uint32_t k);

// One operation waiting for its lock's key answer.
struct LinkServiceSt {
    char sid[32];
    char MacAddr[17];  // the lock's MAC, 16 lower-case hex digits
    unsigned char NwkAddr[2];
    unsigned char Epoint;
    uint32_t g_DoorRemoteOpenPasswordUint32;  // the password
    uint32_t g_DoorRspKeyUint32;              // the stored key, once the key answer came
    uint16_t g_DoorOperateCode;               // what to send with the key: 0x0462, 0x0453 or 0x0463
    uint32_t StartTime;
    uint32_t EndTime;
    unsigned char IsUsed;
    int64_t WaitSince;  // wall-clock ms when the slot was filled: a key answer after the wait limit opens nothing
};
constexpr int kLinkServiceSlots = 100;
extern LinkServiceSt g_LinkServiceSt[kLinkServiceSlots];  // guarded by doorlock_ServiceLock()
extern int del_mark;                                     // a password delete awaits its acknowledgement
extern uint8_t g_PassthoughDataFrameId;                  // private frame id of the volume follow-up
// The next private frame id (1 to 255, never 0), taken from g_PassthoughDataFrameId.
unsigned char doorlock_NextPassthroughFrameId();
std::mutex &doorlock_ServiceLock();

// Fills a slot that waits for the lock's key (slot -1: the first free one). A lock has at most one pending remote
// open: a newer one replaces it. Slots waiting longer than 30 s (scaled) are freed first. The slot index, or -1
// when K is unset (said on the console) or no slot is free. The caller sends the key request (or, for a temporary
// password, first clears the lock's temporary user).
int doorlock_WaitForKey(int slot, const char *sid, const char *macText, uint8_t endpoint, uint16_t operateCode,
                        uint32_t password, uint32_t startTime, uint32_t endTime);
// Tests only: frees every slot and clears del_mark.
void doorlock_ClearServiceSlotsForTest();

// Senders: the private frame through the passthrough sender (next DataFrameId, response asked, address mode 2, this
// gateway's coordinator). nwkAddr in frame order. The epInfo_t argument is accepted and not used.
void Device_ZCLDoorLockDoorPwdUserMgrSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                            unsigned char UserType, unsigned char UserNum, const unsigned char *UserIds,
                                            epInfo_t *ZbInfo);
void Device_ZCLDoorLockDoorDoorPwdGetSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                            epInfo_t *ZbInfo);
void Device_ZCLDoorLockDoorPwdVerifySPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                           const LinkServiceSt *DoorLockSt, epInfo_t *ZbInfo);
void Device_ZCLDoorLockDoorVolumeSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Volume, epInfo_t *ZbInfo);
void Device_ZCLDoorLockNormalOpenSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Mode, epInfo_t *ZbInfo);
// The password text is not put in the frame.
void Device_ZCLDoorLockGetEncryptKeySPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                           const char *Password, epInfo_t *ZbInfo);
void Device_ZCLDoorLockEncryptOpenDoorLockSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                                 const LinkServiceSt *DoorLockSt, epInfo_t *ZbInfo);
void Device_ZCLDoorLockSetTmpPwdSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                       const LinkServiceSt *DoorLockSt, epInfo_t *ZbInfo);

// The private frame of an operation (tests and the senders): [4 + payload length][operate id][frame id][payload
// length][payload]. Returns the frame's length, or 0 when it does not fit out or its length byte.
size_t doorlock_PrivateFrame(uint16_t operateId, uint8_t frameId, const uint8_t *payload, size_t payloadLen,
                             uint8_t *out, size_t outCap);

// A passthrough payload of a device in the device list (at most 127 bytes), which is a private frame when it comes
// from a lock; read only within data_len.
void Device_ZCLDoorLockPassThroughDataRspHandle(Zigbee_InfoList *ZbDev, unsigned char *data, int data_len);
