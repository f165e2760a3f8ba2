/*
 * Translates between the bus and door locks on cluster 0x0101. Requests look up the lock, read
 * their JSON fields and pass them to a builder, which lays out the payload and sends it. In the
 * other direction, handlers check the length of a lock's frame, take its fields from fixed offsets
 * and report them on the bus; operation and programming events are also announced to listeners
 * inside the program. The handlers that take a raw body parse it and call the typed ones.
 */
#include "zcl/door_lock.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "runtime/bytes.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr uint16_t kClusterDoorLock = 0x0101;
constexpr size_t kCodeMax = 127;
// The log request has a fixed command id, while the other requests send the id their caller passes
// in.
constexpr uint8_t kCmdGetLogRecord = 0x04;

void Send(unsigned char *nwk, unsigned char endpoint, unsigned char command, const std::vector<uint8_t> &d,
          uint8_t enRsp = 0) {
    zcl_SendFrame(zcl_ClusterFields(0, enRsp, nwk, endpoint, 2, kClusterDoorLock, command), d.data(), d.size(),
                  nullptr, zcl_Via::Serial);
}

void PutCode(std::vector<uint8_t> &d, const char *code) {
    // Writes one length byte and then the characters without a terminator: "1234" becomes 04 31 32
    // 33 34. A null or empty code gives the single byte 00. The cap of 127 keeps the length within
    // its byte.
    const size_t n = code ? strnlen(code, kCodeMax) : 0;
    d.push_back(static_cast<uint8_t>(n));
    d.insert(d.end(), code, code + n);
}

std::optional<zcl_Target> Lock(int clientFd, const char *macText, uint8_t endpoint) {
    auto t = zcl_FindTarget(macText, endpoint, false);
    // The client gets its error answer here, so callers simply return when there is no target.
    if (!t) SendErrorResult(clientFd, kErrorUnknownDevice);
    return t;
}

// The sender of an event: this gateway's device, or with IsElse another gateway's.
std::optional<zcl_Sender> EventSender(const coord_RxFrame &rx, ZigbeeNode node, unsigned char IsElse) {
    return IsElse ? zcl_FindElseSender(rx, std::move(node)) : zcl_FindSender(rx, std::move(node));
}

void Announce(zcl_DoorEvent::Kind kind, const zcl_Sender &s, bool otherGateway, uint8_t source, uint8_t code,
              uint16_t user, uint8_t pin, uint8_t type = 0, uint8_t status = 0) {
    // The event carries a bare pointer to the node, kept alive by the sender s, which outlives
    // this call. A listener that needs the node later must not keep that pointer.
    zcl_DoorEvent e{kind, s.node.get(), otherGateway, {}, s.endpoint, source, code, pin, type, status, user, nullptr,
                    0};
    std::memcpy(e.mac, s.mac, 8);
    zcl_DoorEvents().announce(e);
}
}  // namespace

// ---- requests ----

void LockDoor(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    if (!t) return;
    auto pin = bus_Text(Data, "PinCode", kCodeMax);
    // A missing PinCode ends the request; no frame goes out.
    if (!pin) return;
    LockDoor_SPSend(t->record.nwkAddr, Endpoint, Commid, pin->c_str());
}

void DoorLockRegisterUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    if (!t) return;
    int user = 0, type = 0, status = 0;
    auto code = bus_Text(Data, "Code", kCodeMax);
    // All four fields must be present before anything is sent, so a lock never receives a partly
    // filled user.
    if (!bus_GetNumber(Data, "UserID", &user) || !bus_GetNumber(Data, "UserType", &type) ||
        !bus_GetNumber(Data, "UserStatus", &status) || !code)
        return;
    // Status is passed before type, the reverse of the order they are read in. Both are uint8_t,
    // so the compiler would not notice a swap.
    DoorLockRegisterUser_SPsend(t->record.nwkAddr, Endpoint, Commid, static_cast<uint16_t>(user),
                                static_cast<uint8_t>(status), static_cast<uint8_t>(type), code->c_str());
}

void DoorLockGetUserStatus(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    int user = 0;
    // The target is tested first: for an unknown lock the error has been sent and Data is not
    // read.
    if (!t || !bus_GetNumber(Data, "UserID", &user)) return;
    DoorLockGetUserStatus_SPSend(t->record.nwkAddr, Endpoint, Commid, static_cast<uint16_t>(user));
}

void DoorLockDelUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    int user = 0;
    if (!t || !bus_GetNumber(Data, "UserID", &user)) return;
    DoorLockDelUser_SPSend(t->record.nwkAddr, Endpoint, Commid, static_cast<uint16_t>(user));
}

void DoorLockDelAllUser(int clientFd, unsigned char Commid, char *Macaddr, unsigned char Endpoint, cJSON *) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    if (!t) return;
    // The command alone says what to do, so the request's Data is ignored.
    DoorLockDelAllUser_SPSend(t->record.nwkAddr, Endpoint, Commid);
}

void DoorLockGetLogRecordCommand(int clientFd, unsigned char, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    auto t = Lock(clientFd, Macaddr, Endpoint);
    int index = 0;
    if (!t || !bus_GetNumber(Data, "LogIndex", &index)) return;
    // The caller's command id is unused; the builder puts in its own.
    DoorLockGetLogRecordCommand_SPSend(t->record.nwkAddr, Endpoint, static_cast<uint16_t>(index));
}

// ---- builders ----

void LockDoor_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command, const char *pin) {
    std::vector<uint8_t> d;
    PutCode(d, pin);
    Send(nwkAddr, endpoint, command, d);
}

void DoorLockRegisterUser_SPsend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command,
                                 uint16_t userId, uint8_t userStatus, uint8_t userType, const char *code) {
    std::vector<uint8_t> d;
    // The payload order is user id, status, type, code. User 5 with status 1, type 0 and code
    // "1234" gives 05 00 01 00 04 31 32 33 34.
    bytes_PutLe16(d, userId);
    d.push_back(userStatus);
    d.push_back(userType);
    PutCode(d, code);
    Send(nwkAddr, endpoint, command, d);
}

void DoorLockGetUserStatus_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command,
                                  uint16_t userId) {
    std::vector<uint8_t> d;
    // The id goes out low byte first, so user 258 (0x0102) is sent as 02 01.
    bytes_PutLe16(d, userId);
    Send(nwkAddr, endpoint, command, d);
}

void DoorLockDelUser_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command, uint16_t userId) {
    // Deleting a user needs the same payload as asking for the status, the bare user id. The
    // command id tells the lock which is meant, so a change to that builder's payload changes this
    // command too.
    DoorLockGetUserStatus_SPSend(nwkAddr, endpoint, command, userId);
}

void DoorLockDelAllUser_SPSend(unsigned char *nwkAddr, unsigned char endpoint, unsigned char command) {
    Send(nwkAddr, endpoint, command, {});
}

void DoorLockGetLogRecordCommand_SPSend(unsigned char *nwkAddr, unsigned char endpoint, uint16_t logIndex) {
    std::vector<uint8_t> d;
    bytes_PutLe16(d, logIndex);
    // The closing 1 sets enRsp, which the other lock commands leave at 0.
    Send(nwkAddr, endpoint, kCmdGetLogRecord, d, 1);
}

// ---- the locks' frames ----

void Device_DoorLockLockUnlockDoorRespondCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                       unsigned char commid) {
    auto s = zcl_FindSender(rx, std::move(node));
    // At least the status byte must be there before it is read.
    if (!s || s->dataLen < 1) return;
    // SUCCESS is 1, FAILURE 0; any other status byte is a failure too, never a negative number.
    const int status = s->data[0] == 0 ? 1 : 0;
    // Command 0 is reported as 2750 and any other as 2751.
    SendDoorLockLockUnlockDoorRespondCommand(commid == 0 ? 2750 : 2751, status, s->deviceId, s->mac, s->endpoint);
}

void Device_DoorLockOperatingEventNotificationCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                            unsigned char IsElse) {
    auto s = EventSender(rx, std::move(node), IsElse);
    // The fields read take nine bytes: source 0, code 1, user 2 to 3, pin 4 and time 5 to 8. A
    // shorter frame is dropped whole, which keeps the reads below inside the data; longer frames
    // pass and the extra bytes are ignored.
    if (!s || s->dataLen < 9) return;
    const uint8_t source = s->data[0], code = s->data[1], pin = s->data[4];
    const uint16_t user = bytes_Le16(s->data + 2);
    const int32_t time = static_cast<int32_t>(bytes_Le32(s->data + 5));
    if (!IsElse)
        SendDoorLockOperatingEventNotificationCommand(s->deviceId, s->mac, s->endpoint, source, code, user, pin, time);
    // Announced for another gateway's lock as well, with its origin flagged, although the bus
    // report above is left to this gateway's own devices.
    Announce(zcl_DoorEvent::Kind::Operation, *s, IsElse != 0, source, code, user, pin);
}

void Device_DoorLockProgrammingEventNotificationCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                              unsigned char IsElse) {
    auto s = EventSender(rx, std::move(node), IsElse);
    // Type and status sit at 5 and 6 and move the time to 7 to 10, hence eleven bytes. Unlike an
    // operation event, one from another gateway's lock is neither reported nor announced, so the
    // announcement below can pass false for its origin.
    if (!s || s->dataLen < 11 || IsElse) return;
    const uint8_t source = s->data[0], code = s->data[1], pin = s->data[4], type = s->data[5], status = s->data[6];
    const uint16_t user = bytes_Le16(s->data + 2);
    const int32_t time = static_cast<int32_t>(bytes_Le32(s->data + 7));
    SendDoorLockProgrammingEventNotificationCommand(s->deviceId, s->mac, s->endpoint, source, code, user, pin, type,
                                                    status, time);
    Announce(zcl_DoorEvent::Kind::Programming, *s, false, source, code, user, pin, type, status);
}

void Device_DoorLockGetLogRecordResponseCommandHandle(const coord_RxFrame &rx, ZigbeeNode node,
                                                      unsigned char IsElse) {
    auto s = EventSender(rx, std::move(node), IsElse);
    // The record takes twelve bytes: two at 0, four at 2, three single bytes at 6 to 8, two at 9
    // and one at 11. It answers a log request and is reported on the bus without an announcement.
    if (!s || s->dataLen < 12 || IsElse) return;
    const uint8_t *d = s->data;
    SendDoorLockGetLogRecordResponseCommand(s->deviceId, s->mac, s->endpoint, bytes_Le16(d),
                                            static_cast<int>(bytes_Le32(d + 2)), d[6], d[7], d[8], bytes_Le16(d + 9),
                                            d[11]);
}

void Device_DoorLockLockUnlockDoorRespondCommandHandle(unsigned char *rpcBuff, unsigned char commid) {
    // A body that yields no frame is dropped silently. The node handle is moved on, so f must not
    // be used for it afterwards.
    if (auto f = zcl_RawFrameOf(rpcBuff))
        Device_DoorLockLockUnlockDoorRespondCommandHandle(f->rx, std::move(f->node), commid);
}
void Device_DoorLockOperatingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse) {
    // IsElse is needed twice: for parsing the body and, in the typed handler, for choosing how the
    // sender is looked up. Both must get the same value.
    if (auto f = zcl_RawFrameOf(rpcBuff, IsElse != 0))
        Device_DoorLockOperatingEventNotificationCommandHandle(f->rx, std::move(f->node), IsElse);
}
void Device_DoorLockProgrammingEventNotificationCommandHandle(unsigned char *rpcBuff, unsigned char IsElse) {
    if (auto f = zcl_RawFrameOf(rpcBuff, IsElse != 0))
        Device_DoorLockProgrammingEventNotificationCommandHandle(f->rx, std::move(f->node), IsElse);
}
void Device_DoorLockGetLogRecordResponseCommandHandle(unsigned char *rpcBuff, unsigned char IsElse) {
    if (auto f = zcl_RawFrameOf(rpcBuff, IsElse != 0))
        Device_DoorLockGetLogRecordResponseCommandHandle(f->rx, std::move(f->node), IsElse);
}
