/*
 * Builds the private frames sent to door locks and turns the locks' answers into either the next
 * frame or an announced door event. An operation that needs the lock's key is parked by
 * doorlock_WaitForKey. When the key answer reaches Device_ZCLDoorLockPassThroughDataRspHandle,
 * KeyAnswer works out the stored key, sends the parked operation and frees its slot.
 * Acknowledgements take a second path through Acknowledgement, which can ask for the key, send a
 * follow-up or announce a result. Slots, del_mark and the frame id counter share one non-recursive
 * mutex, so the senders, which KeyAnswer calls with it held, must not take it.
 */
#include "zcl/doorlock_protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zcl/zcl_time.h"
#include "coord/frame.h"
#include "platform/clock.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_ports.h"
#include "zcl/zcl_sender.h"

// Static storage starts zeroed, which is the same state FreeSlotLocked leaves, so every slot is
// free at start without an init call.
LinkServiceSt g_LinkServiceSt[kLinkServiceSlots];
int del_mark = 0;
uint8_t g_PassthoughDataFrameId = 0;

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr std::chrono::milliseconds kKeyWaitLimit{30000};
constexpr auto kVerifyReplyPause = std::chrono::milliseconds(200);
// The Mode byte of the second normal-open frame, sent when the first one is acknowledged with
// frame id 0.
constexpr uint8_t kNormalOpenFollowUp = 16;
constexpr uint8_t kVolumeFollowUp = 170;
constexpr size_t kHead = 5;  // length, operate id, frame id, payload length

std::mutex sServiceLock;
std::once_flag sKeyOnce;
std::optional<uint32_t> sKey;  // written once (or by tests before other threads run)

void LoadKey() {
    sKey.reset();
    const char *text = std::getenv("MESHHUBD_LOCK_KEY");
    if (text == nullptr || text[0] == '\0') return;
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    // The length test keeps the value within 32 bits, so the cast below loses nothing. The sign
    // tests are needed because strtoul takes a leading sign: "-1234567" also has eight characters
    // and would come back negated.
    if (std::strlen(text) != 8 || end == nullptr || *end != '\0' || text[0] == '-' || text[0] == '+') {
        // The value itself is a secret of the locks: never echoed.
        MYPRINTF("MESHHUBD_LOCK_KEY is not 8 hex digits: the lock key is unset\n");
        return;
    }
    sKey = static_cast<uint32_t>(v);
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(platform_Now().time_since_epoch()).count();
}

// The limit itself still counts as in time: with an unscaled limit of 30000 ms, an answer after
// exactly 30000 ms is used and one after 30001 ms is dropped.
bool Expired(const LinkServiceSt &s, int64_t now) {
    return now - s.WaitSince > platform_ScaledWait(kKeyWaitLimit).count();
}

// Call with sServiceLock held. Zeroing the whole slot clears IsUsed and also wipes the password
// and stored key. It relies on LinkServiceSt holding plain data; a std::string member would be
// corrupted.
void FreeSlotLocked(LinkServiceSt &s) { std::memset(&s, 0, sizeof s); }

// Two ids travel here: frameId goes inside the private frame, while coord_TakeFrameId numbers the
// outer coordinator message. A payload that does not fit, or a null address, is dropped before an
// outer id is taken. The largest private frame is 256 bytes (length byte 255 plus itself), so the
// buffer holds it.
void Send(unsigned char *nwk, unsigned char ep, uint16_t op, uint8_t frameId, const std::vector<uint8_t> &payload) {
    uint8_t frame[260];
    const size_t n = doorlock_PrivateFrame(op, frameId, payload.data(), payload.size(), frame, sizeof frame);
    if (n == 0 || nwk == nullptr) return;
    ZCL_UP(MsSendPassthroughData, coord_TakeFrameId(), 1, nwk, ep, 2, frame, static_cast<unsigned short>(n), nullptr);
}

// The mixed value of a slot's password; none (said on the console) while K is unset.
std::optional<uint32_t> Mixed(const LinkServiceSt *s) {
    auto k = doorlock_LockKey();
    if (!k) {
        MYPRINTF("lock key (MESHHUBD_LOCK_KEY) unset: the lock operation fails\n");
        return std::nullopt;
    }
    return doorlock_MixedValue(s->g_DoorRemoteOpenPasswordUint32, s->g_DoorRspKeyUint32, *k);
}

// The payload is the mixed value in four little-endian bytes, followed by both times when times is
// set: 4 or 12 bytes. With 12, the frame is 17 bytes long and its length byte is 16.
void SendMixed(unsigned char *nwk, unsigned char ep, uint16_t op, uint8_t frameId, const LinkServiceSt *s, bool times) {
    if (s == nullptr) return;
    auto mixed = Mixed(s);
    if (!mixed) return;
    std::vector<uint8_t> p;
    bytes_PutLe32(p, *mixed);
    if (times) {
        bytes_PutLe32(p, s->StartTime);
        bytes_PutLe32(p, s->EndTime);
    }
    Send(nwk, ep, op, frameId, p);
}

// The address fields are copied out while LockOf holds its ZigbeeListWalk, so the later steps need
// not read the device entry again for them.
struct Lock {
    char mac[17];
    uint8_t bytes[8];  // the MAC as stored
    uint8_t nwk[2];
    uint8_t endpoint;
};
std::optional<Lock> LockOf(Zigbee_InfoList *ZbDev) {
    if (ZbDev == nullptr) return std::nullopt;
    // Taken before ZigbeeDev is tested, so that the test and the copies below happen within the
    // same walk.
    ZigbeeListWalk walk;
    if (!ZbDev->ZigbeeDev) return std::nullopt;
    Lock l;
    devList_MacText(ZbDev->ZigbeeDev->MacAddr, l.mac);
    std::memcpy(l.bytes, ZbDev->ZigbeeDev->MacAddr, 8);
    std::memcpy(l.nwk, ZbDev->ZigbeeDev->nwkAddr, 2);
    l.endpoint = ZbDev->ZigbeeDev->endpoint;
    return l;
}

// The answer, as it came, to the thing model's door services.
void Announce(zcl_DoorEvent::Kind kind, Zigbee_InfoList *ZbDev, const Lock &l, unsigned char n, unsigned char *data) {
    // Call without sServiceLock: a listener that fills a slot or takes a frame id would lock it
    // again. n is the length of the whole message, which may exceed the private frame's own
    // length.
    zcl_DoorEvent e{kind, ZbDev, false, {}, l.endpoint, 0, 0, 0, 0, 0, 0, data, n};
    std::memcpy(e.mac, l.bytes, 8);
    zcl_DoorEvents().announce(e);
}

bool Matches(const LinkServiceSt &s, const Lock &l) {
    return s.IsUsed == 1 && std::strncmp(s.MacAddr, l.mac, 16) == 0 && s.Epoint == l.endpoint;
}

// The lock's random key: every slot of that lock gets its stored key and, when it waits to send, its frame.
void KeyAnswer(Zigbee_InfoList *ZbDev, const Lock &l, const uint8_t *data) {
    // The key is the little-endian number in bytes 6 to 9, so 78 56 34 12 reads as 0x12345678. The
    // caller has checked that the frame has at least ten bytes.
    const uint32_t key = bytes_Le32(data + 6);
    const int64_t now = NowMs();
    const auto k = doorlock_LockKey();
    std::lock_guard<std::mutex> lock(sServiceLock);
    // The loop does not stop at the first match: when a verification and a temporary password both
    // wait for this lock, the one key answer sends both.
    for (LinkServiceSt &s : g_LinkServiceSt) {
        if (!Matches(s, l)) continue;
        const uint16_t code = s.g_DoorOperateCode;
        // Slots with another operate code are never sent or freed here; they just receive the
        // stored key.
        const bool sends = code == kLockOpRemoteOpen || code == kLockOpVerify || code == kLockOpTempPassword;
        if (sends && Expired(s, now)) {
            // A late answer must never open the door: the wait is over.
            MYPRINTF("key answer of %s came after the wait: operation 0x%04x dropped\n", l.mac, code);
            FreeSlotLocked(s);
            continue;
        }
        if (!k) {
            MYPRINTF("lock key (MESHHUBD_LOCK_KEY) unset: operation 0x%04x of %s fails\n", code, l.mac);
            // Without K this operation can never be sent, so its slot is given back instead of
            // waiting out the limit.
            if (sends) FreeSlotLocked(s);
            continue;
        }
        // Unsigned subtraction wraps, which exactly undoes the lock's wrapping addition: a key of
        // 0x00000005 with K 0x00000010 gives 0xFFFFFFF5. It must be stored before the senders
        // below, which read it from the slot.
        s.g_DoorRspKeyUint32 = key - *k;
        if (!sends) continue;
        // The senders take a non-const address and l is const, hence the copy.
        uint8_t nwk[2] = {l.nwk[0], l.nwk[1]};
        if (code == kLockOpRemoteOpen) Device_ZCLDoorLockEncryptOpenDoorLockSPSend(nwk, l.endpoint, 0, &s, nullptr);
        else if (code == kLockOpVerify) Device_ZCLDoorLockDoorPwdVerifySPSend(nwk, l.endpoint, 0, &s, nullptr);
        else Device_ZCLDoorLockSetTmpPwdSPSend(nwk, l.endpoint, 0, &s, nullptr);
        // Freed straight after sending, so a repeated key answer finds no slot and cannot send the
        // operation a second time.
        FreeSlotLocked(s);
    }
    (void)ZbDev;
}

void Acknowledgement(Zigbee_InfoList *ZbDev, const Lock &l, uint8_t *data, int frameLen, int dataLen) {
    // Bytes 5 to 7 are read below: the acknowledged operate id, low byte first (50 04 is 0x0450),
    // and the result.
    if (frameLen < 8) return;
    const uint16_t acked = bytes_Le16(data + 5);
    const uint8_t result = data[7];
    const auto n = static_cast<unsigned char>(dataLen);
    uint8_t nwk[2] = {l.nwk[0], l.nwk[1]};
    switch (acked) {
    case kLockOpUserMgr:
        if (result == 0 || result == 2) {
            // del_mark is read and cleared in one locked step, so one acknowledgement uses it up.
            // The lock is released again before the listeners run.
            bool wasDelete;
            {
                std::lock_guard<std::mutex> lock(sServiceLock);
                wasDelete = del_mark != 0;
                del_mark = 0;
            }
            if (wasDelete) Announce(zcl_DoorEvent::Kind::PasswordDeleted, ZbDev, l, n, data);
            std::lock_guard<std::mutex> lock(sServiceLock);
            // A temporary password waits for this acknowledgement before its key is requested;
            // KeyAnswer then finishes it. The request goes to the service endpoint, while the slot
            // is matched by the device entry's endpoint.
            for (LinkServiceSt &s : g_LinkServiceSt)
                if (Matches(s, l) && s.g_DoorOperateCode == kLockOpTempPassword)
                    Device_ZCLDoorLockGetEncryptKeySPSend(nwk, kLockServiceEndpoint, 0, nullptr, nullptr);
        } else if (result == 0x20 || result == 0x22) {
            Announce(zcl_DoorEvent::Kind::PasswordFrozen, ZbDev, l, n, data);
        }
        break;
    case kLockOpNormalOpen:
        // The follow-up carries frame id 1, so an acknowledgement that repeats that id does not
        // start another follow-up.
        if (data[3] == 0) {
            {
                std::lock_guard<std::mutex> lock(sServiceLock);
                g_PassthoughDataFrameId = g_PassthoughDataFrameId == 255 ? 1 : g_PassthoughDataFrameId + 1;
            }
            Device_ZCLDoorLockNormalOpenSPSend(nwk, kLockServiceEndpoint, 1, kNormalOpenFollowUp, nullptr);
        }
        break;
    case kLockOpRemoteOpen: Announce(zcl_DoorEvent::Kind::RemoteOpened, ZbDev, l, n, data); break;
    case kLockOpTempPassword: Device_SyncUTCTimeToAllDevice(); break;
    default: break;
    }
}
}  // namespace

std::optional<uint32_t> doorlock_LockKey() {
    // The first caller reads the environment and concurrent callers wait for it; a later change of
    // the variable is not noticed.
    std::call_once(sKeyOnce, LoadKey);
    return sKey;
}

void doorlock_ReloadLockKeyForTest() {
    // Uses up the once flag, so that a later doorlock_LockKey does not load again over this
    // result.
    std::call_once(sKeyOnce, [] {});
    LoadKey();
}

// XOR comes first, then an addition that wraps at 32 bits. Password 123456 (0x0001E240) with
// stored key 0x0000FFFF gives 0x00011DBF, and K 0x10 makes it 0x00011DCF.
uint32_t doorlock_MixedValue(uint32_t password, uint32_t storedKey, uint32_t k) { return (password ^ storedKey) + k; }

std::mutex &doorlock_ServiceLock() { return sServiceLock; }

// After 255 comes 1, because 0 has a meaning of its own in normal-open acknowledgements. It takes
// sServiceLock, so code that already holds the lock has to advance the counter itself.
unsigned char doorlock_NextPassthroughFrameId() {
    std::lock_guard<std::mutex> lock(sServiceLock);
    g_PassthoughDataFrameId = g_PassthoughDataFrameId == 255 ? 1 : g_PassthoughDataFrameId + 1;
    return g_PassthoughDataFrameId;
}

// macText must use the same letter case as devList_MacText, since Matches compares the text
// exactly. A slot given as 0 to 99 is overwritten even when in use. K is checked before the table
// is touched, so that failure changes no slot.
int doorlock_WaitForKey(int slot, const char *sid, const char *macText, uint8_t endpoint, uint16_t operateCode,
                        uint32_t password, uint32_t startTime, uint32_t endTime) {
    if (macText == nullptr || slot >= kLinkServiceSlots) return -1;
    if (!doorlock_LockKey()) {
        MYPRINTF("lock key (MESHHUBD_LOCK_KEY) unset: operation 0x%04x of %.16s fails\n", operateCode, macText);
        return -1;
    }
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(sServiceLock);
    // Freeing comes before the search for a free slot, so a full table can still take the
    // operation when an entry has expired or is an older remote open of the same lock endpoint.
    for (LinkServiceSt &s : g_LinkServiceSt) {
        if (!s.IsUsed) continue;
        const bool olderRemoteOpen = operateCode == kLockOpRemoteOpen && s.g_DoorOperateCode == kLockOpRemoteOpen &&
                                     std::strncmp(s.MacAddr, macText, 16) == 0 && s.Epoint == endpoint;
        if (Expired(s, now) || olderRemoteOpen) FreeSlotLocked(s);
    }
    if (slot < 0) {
        for (int i = 0; i < kLinkServiceSlots && slot < 0; ++i)
            if (!g_LinkServiceSt[i].IsUsed) slot = i;
        if (slot < 0) return -1;
    }
    LinkServiceSt &s = g_LinkServiceSt[slot];
    // Also clears the slot's former stored key. NwkAddr stays zero: KeyAnswer sends to the address
    // found in the device entry when the answer comes.
    FreeSlotLocked(s);
    std::snprintf(s.sid, sizeof s.sid, "%s", sid ? sid : "");
    std::snprintf(s.MacAddr, sizeof s.MacAddr, "%.16s", macText);
    s.Epoint = endpoint;
    s.g_DoorOperateCode = operateCode;
    s.g_DoorRemoteOpenPasswordUint32 = password;
    s.StartTime = startTime;
    s.EndTime = endTime;
    s.WaitSince = now;
    s.IsUsed = 1;
    return slot;
}

void doorlock_ClearServiceSlotsForTest() {
    std::lock_guard<std::mutex> lock(sServiceLock);
    for (LinkServiceSt &s : g_LinkServiceSt) FreeSlotLocked(s);
    del_mark = 0;
    g_PassthoughDataFrameId = 0;
}

// Operate id 0x0450 with frame id 7 and the one payload byte 01 gives 05 50 04 07 01 01 and
// returns 6. The length byte leaves itself out of its count, which limits the payload to 251
// bytes.
size_t doorlock_PrivateFrame(uint16_t operateId, uint8_t frameId, const uint8_t *payload, size_t payloadLen,
                             uint8_t *out, size_t outCap) {
    const size_t total = kHead + payloadLen;
    if (out == nullptr || total > outCap || 4 + payloadLen > 255 || (payloadLen && payload == nullptr)) return 0;
    out[0] = static_cast<uint8_t>(4 + payloadLen);
    out[1] = static_cast<uint8_t>(operateId & 0xFF);
    out[2] = static_cast<uint8_t>(operateId >> 8);
    out[3] = frameId;
    out[4] = static_cast<uint8_t>(payloadLen);
    if (payloadLen) std::memcpy(out + kHead, payload, payloadLen);
    return total;
}

// ---- senders ----

void Device_ZCLDoorLockDoorPwdUserMgrSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                            unsigned char UserType, unsigned char UserNum, const unsigned char *UserIds,
                                            epInfo_t *) {
    // 125 ids of two bytes plus the user type make 251 bytes, the largest payload. The ids are
    // copied as given, so the caller puts them in frame byte order.
    if (UserNum > kLockMaxUserIds || (UserNum && UserIds == nullptr)) {
        MYPRINTF("%d user ids do not fit one lock frame: nothing sent\n", UserNum);
        return;
    }
    std::vector<uint8_t> p{UserType};
    p.insert(p.end(), UserIds, UserIds + 2 * UserNum);
    Send(NwkAddr, Epoint, kLockOpUserMgr, FrameId, p);
}

void Device_ZCLDoorLockDoorDoorPwdGetSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                            epInfo_t *) {
    Send(NwkAddr, Epoint, kLockOpPwdList, FrameId, {0x01});
}

void Device_ZCLDoorLockDoorPwdVerifySPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                           const LinkServiceSt *DoorLockSt, epInfo_t *) {
    SendMixed(NwkAddr, Epoint, kLockOpVerify, FrameId, DoorLockSt, false);
}

void Device_ZCLDoorLockDoorVolumeSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Volume, epInfo_t *) {
    Send(NwkAddr, Epoint, kLockOpVolume, FrameId, {Volume});
}

void Device_ZCLDoorLockNormalOpenSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                        unsigned char Mode, epInfo_t *) {
    Send(NwkAddr, Epoint, kLockOpNormalOpen, FrameId, {Mode});
}

void Device_ZCLDoorLockGetEncryptKeySPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                           const char *, epInfo_t *) {
    Send(NwkAddr, Epoint, kLockOpGetKey, FrameId, {0x00});
}

// The slot must already hold the stored key, as KeyAnswer ensures; with that field still zero, the
// frame would carry just password + K.
void Device_ZCLDoorLockEncryptOpenDoorLockSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                                 const LinkServiceSt *DoorLockSt, epInfo_t *) {
    SendMixed(NwkAddr, Epoint, kLockOpRemoteOpen, FrameId, DoorLockSt, false);
}

void Device_ZCLDoorLockSetTmpPwdSPSend(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                                       const LinkServiceSt *DoorLockSt, epInfo_t *) {
    SendMixed(NwkAddr, Epoint, kLockOpTempPassword, FrameId, DoorLockSt, true);
}

// ---- the locks' answers ----

void Device_ZCLDoorLockPassThroughDataRspHandle(Zigbee_InfoList *ZbDev, unsigned char *data, int data_len) {
    // A private frame is at least its head; its own length byte may not claim more than the message carries.
    if (data == nullptr || data_len < static_cast<int>(kHead) || data_len > 127 || data[0] + 1 > data_len) return;
    auto l = LockOf(ZbDev);
    if (!l) return;
    const int frameLen = data[0] + 1;  // what the fields below are read within
    const uint16_t op = bytes_Le16(data + 1);
    // The 127-byte limit above keeps this cast exact.
    const auto n = static_cast<unsigned char>(data_len);
    uint8_t nwk[2] = {l->nwk[0], l->nwk[1]};
    switch (op) {
    case kLockOpAck: Acknowledgement(ZbDev, *l, data, frameLen, data_len); break;
    case kLockOpPwdListAnswer: Announce(zcl_DoorEvent::Kind::PasswordList, ZbDev, *l, n, data); break;
    case kLockOpVerifyAnswer:
        // Blocks the calling thread for the pause, with sServiceLock not held.
        runtime_WaitFor(kVerifyReplyPause);
        Announce(zcl_DoorEvent::Kind::Verified, ZbDev, *l, n, data);
        break;
    case kLockOpVolumeReport:
        if (frameLen < 7) break;
        // A nonzero byte 5 is announced. If it is zero, byte 6 decides: zero sends the volume
        // follow-up, any other value ends the exchange silently.
        if (data[5] != 0) {
            Announce(zcl_DoorEvent::Kind::Volume, ZbDev, *l, n, data);
        } else if (data[6] == 0) {
            uint8_t id;
            {
                std::lock_guard<std::mutex> lock(sServiceLock);
                g_PassthoughDataFrameId = g_PassthoughDataFrameId == 255 ? 1 : g_PassthoughDataFrameId + 1;
                id = g_PassthoughDataFrameId;
            }
            Device_ZCLDoorLockDoorVolumeSPSend(nwk, kLockServiceEndpoint, id, kVolumeFollowUp, nullptr);
        }
        break;
    case kLockOpNormalOpenReport: Announce(zcl_DoorEvent::Kind::NormalOpen, ZbDev, *l, n, data); break;
    case kLockOpKeyAnswer:
        // KeyAnswer reads up to byte 9, so a shorter frame is ignored and the slots go on waiting.
        if (frameLen >= 10) KeyAnswer(ZbDev, *l, data);
        break;
    default: break;
    }
}
