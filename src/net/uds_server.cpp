// Design: the Unix-socket reader thread (runtime/reader_threads) polls the list and calls UnixsocketServer_Read;
// it alone accepts, reads and frees records and holds no list lock while a frame is handled (a JSON request runs the
// dispatcher, which publishes to every app through the shared list lock). The heartbeat thread wakes every 5 s
// through runtime_WaitFor, so a stop ends it at once. The driver-code list only grows; its entries are never freed.
// The reader never waits on one client: a frame's first bytes wait in its record for the rest; when the rest has
// not come within 1 s of the last bytes, the partial frame is dropped at that client's next read; the client stays.
#include "net/uds_server.h"
#include "bus/replies.h"
#include "net/accept_gate.h"
#include "net/socket_read.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "cloud/gw_identity.h"
#include "coord/dispatch.h"
#include "net/mcu_upgrade.h"
#include "net/multi_gw_link.h"
#include "net/socket_list.h"
#include "platform/paths.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "thing/services/device_oid_list.h"

UnixSocketRecord_t *UnixSocketRecordHead = nullptr;
std::mutex cond_mutex_UnixSocketSever_Write;
DriveCodeListRecord_t *p_DriveCodeListHead = nullptr;

namespace {
constexpr char kLogTag[] = "UnixSocketServer";
constexpr char kSocketPath[] = "/tmp/UNIX.domain";
constexpr char kDriveCodeFile[] = "/home/vtr/qzkDat/DriveCodeFile.dat";
// Incoming frames must start with 0xF9, the byte the reader resynchronises on; outgoing frames
// start with 0xF8. The rest of the four-byte header has the same layout in both directions.
constexpr uint8_t kInStart = 0xF9;
constexpr uint8_t kOutStart = 0xF8;
constexpr auto kWritePause = std::chrono::milliseconds(2);
constexpr int kWriteRetries = 10;
WritePacer sWritePacer(kWritePause);  // guarded by cond_mutex_UnixSocketSever_Write
constexpr auto kRestOfFrame = std::chrono::milliseconds(1000);
constexpr size_t kReadBudget = 70000;  // one frame of the largest length and its header fit
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(5000);
constexpr auto kDriverLoginPause = std::chrono::milliseconds(1000);
// Coordinator permit-join for 180 s, as a driver receives it after its login (CRC bytes left 0).
constexpr uint8_t kPermitJoin180[] = {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                      0x01, 0x00, 0xFC, 0x00, 0x01, 0x00, 0xB4, 0x00, 0x00};

std::mutex sDriveListLock;  // guards p_DriveCodeListHead, its entries' values and sDriveEntries
// Owns the entries linked from p_DriveCodeListHead (newest first there).
std::vector<std::unique_ptr<DriveCodeListRecord_t>> sDriveEntries;

// Owns the records from UnixSocketRecordHead. The type and code of a record are set by the reader only, under an
// edit, and publishers read them under a walk, so the two never race.
GuardedList<UnixSocketRecord_t> sClients{UnixSocketRecordHead};
AcceptGate sGate("the Unix-domain socket");
using ListWalk = GuardedList<UnixSocketRecord_t>::Walk;
using ListEdit = GuardedList<UnixSocketRecord_t>::Edit;

// The walk covers only the lookup, so the returned pointer outlives it. Just the reader thread,
// which alone frees records, may go on using it; another thread must hold a walk of its own around
// the call.
UnixSocketRecord_t *FindClient(int fd) { return ListWalk(sClients).find(fd); }

// The publish call takes non-const character pointers, so the text is copied into a buffer of its
// own, while the topic is only cast.
void Publish(int fd, const std::string &text, const char *topic, unsigned char all) {
    std::string copy = text;
    MqttClientServerUnixSocketServer_PublishMessage(fd, copy.data(), static_cast<int>(copy.size()),
                                                    const_cast<char *>(topic),
                                                    static_cast<unsigned short>(std::strlen(topic)), all);
}

// The caller walks the list (or edits it).
int WriteLocked(int sock, const uint8_t *buf, size_t len) {
    // The socket is looked up under the caller's hold on the list. It therefore cannot be closed,
    // and its number given to another connection, between this check and the send.
    if (!FindClient(sock)) return -1;
    // Taken after the list guard, in that order everywhere. It keeps frames of different threads
    // from mixing on a socket and guards the shared pacer.
    std::lock_guard<std::mutex> w(cond_mutex_UnixSocketSever_Write);
    if (socket_PacedSend(sock, buf, len, sWritePacer, kWritePause, kWriteRetries) < 0) {
        MYPRINTF("write to socket %d abandoned: %s\n", sock, std::strerror(errno));
        return 0;
    }
    return static_cast<int>(len);
}

// Only the low 16 bits of the length go into the header, so callers with variable data refuse more
// than 0xFFFF bytes first. Id 5 with 300 bytes gives F8 05 2C 01 and then the data, 304 bytes in
// all.
std::vector<uint8_t> Frame(uint8_t id, const uint8_t *data, size_t len) {
    std::vector<uint8_t> f;
    f.reserve(4 + len);
    f.push_back(kOutStart);
    f.push_back(id);
    f.push_back(static_cast<uint8_t>(len));
    f.push_back(static_cast<uint8_t>(len >> 8));
    if (len) f.insert(f.end(), data, data + len);
    return f;
}

// For callers that already hold the list, such as the broadcasts that send to many clients under
// one walk. SendFrame is the form that takes the walk itself.
int SendFrameLocked(int sock, uint8_t id, const void *data, size_t len) {
    std::vector<uint8_t> f = Frame(id, static_cast<const uint8_t *>(data), len);
    return WriteLocked(sock, f.data(), f.size());
}
int SendFrame(int sock, uint8_t id, const void *data, size_t len) {
    ListWalk walk(sClients);
    return SendFrameLocked(sock, id, data, len);
}
// Answers a driver-only frame from a client that is not logged in as a driver: id 2 with the
// single byte 1.
void SendNotDriver(int sock) {
    const uint8_t one = 1;
    SendFrame(sock, 2, &one, 1);
}

void SetType(UnixSocketRecord_t *rec, uint8_t type, int code) {
    ListEdit edit(sClients);
    rec->DriveType = type;
    rec->DriveCode = code;
}

// The code comes as four bytes, lowest first: 39 30 00 00 is 12345. A code in the driver list
// makes the client a driver and is echoed; an unlisted one is answered with four zero bytes and
// leaves the record as it was. Code 0 or fewer than four bytes gets no answer.
void DriverLogin(UnixSocketRecord_t *rec, const uint8_t *data, size_t len) {
    if (len < 4) return;
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int.
    const int code = static_cast<int>(static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                                      (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24));
    const int fd = rec->socketFd;
    if (code != 0) {
        if (DriveCodeCheckCode(code)) {
            // The record changes before the answer goes out, so a client that has read its answer
            // is already reachable by its driver code.
            SetType(rec, 1, code);
            SendFrame(fd, 1, data, 4);
            // The wait returns false when a stop is requested, and the permit-join frame is then
            // left out.
            if (runtime_WaitFor(kDriverLoginPause)) SendFrame(fd, 0, kPermitJoin180, sizeof kPermitJoin180);
        } else {
            const uint8_t refused[4] = {0, 0, 0, 0};
            SendFrame(fd, 1, refused, 4);
        }
    }
    bus_Debug("[UnixSocketServer_VirtualDriverLoginHandle]DriveCode=" + std::to_string(code), DebugGate::Always, 0);
}

// Only a client not yet logged in becomes an app; a driver stays a driver. Either way the answer
// is an id 4 frame without data, F8 04 00 00.
void AppLogin(UnixSocketRecord_t *rec) {
    if (rec->DriveType == 0) SetType(rec, 2, rec->DriveCode);
    bus_Debug("[UnixSocketServer_VirtualAPPLoginHandle]app login, socket " + std::to_string(rec->socketFd),
              DebugGate::Always, 0);
    SendFrame(rec->socketFd, 4, nullptr, 0);
}

// The data holds four 16-bit values, low byte first: hardware version, firmware version, image
// type, driver id. They go into the list entry of the client's own driver code; bytes after the
// eighth are ignored.
void ImageVersion(UnixSocketRecord_t *rec, const uint8_t *data, size_t len) {
    if (len >= 8) {
        bool listed = false;
        {
            // The lock must end with this block: UnixSocketServer_AddDriveCodeListToDatDB takes
            // the same non-recursive mutex, so calling it from inside would deadlock.
            std::lock_guard<std::mutex> l(sDriveListLock);
            for (DriveCodeListRecord_t *e = p_DriveCodeListHead; e; e = e->next) {
                if (e->DriveCode != rec->DriveCode) continue;
                e->DriveHwVersion = bytes_Le16(data);
                e->DriveFwVersion = bytes_Le16(data + 2);
                e->ImageType = bytes_Le16(data + 4);
                e->DriveId = bytes_Le16(data + 6);
                listed = true;
                break;
            }
        }
        if (listed) {
            bus_Debug("[UnixSocketServer_VirtualDriverImageVersionUpdateHandle]HwVersion=" +
                          std::to_string(bytes_Le16(data)) + ",ImageType=" + std::to_string(bytes_Le16(data + 4)) +
                          ",FwVersion=" + std::to_string(bytes_Le16(data + 2)),
                      DebugGate::Always, 0);
            UnixSocketServer_AddDriveCodeListToDatDB();
            const uint8_t ok = 0;
            SendFrame(rec->socketFd, 7, &ok, 1);
        }
    }
    // These two calls run for every id 7 frame of a driver, even when its data was too short or
    // its code is not in the list.
    QuvixDevice_DeviceOidListGwZBCoordUpgrade();
    QuvixDevice_DeviceOidListGwZBCoordUpload();
}

void GatewayId(UnixSocketRecord_t *rec) {
    if (!DriveCodeCheckCode(rec->DriveCode)) return;
    std::string id = gatewayId.get();
    // Without a full id, the short one is padded with zeros and cut at 19 characters: 12
    // characters get seven zeros, 16 get three.
    if (id.empty()) id = (g_GWId.get() + "0000000000").substr(0, 19);
    SendFrame(rec->socketFd, 9, id.data(), id.size());
}

// The data carries a header of its own: one byte not used here, then a 16-bit length, then the
// coordinator frame.
void CoordFrame(UnixSocketRecord_t *rec, uint8_t *data, size_t len) {
    if (rec->DriveType != 1 || rec->DriveCode == 0) {
        SendNotDriver(rec->socketFd);
        return;
    }
    if (len < 3) return;
    const uint16_t frameLen = bytes_Le16(data + 1);
    // The inner length must fit into what arrived. With 10 data bytes an inner length of 7 passes
    // (3 + 7 = 10) and 8 is dropped without an answer; bytes after the inner frame are ignored.
    if (3u + frameLen > len) return;
    mscomm_ZBCoordRxInNormalResolveMsCommData(data + 3, frameLen, rec->DriveCode);
}

// Runs on the reader thread with no list lock held, which the login branches need because they
// take an exclusive edit. The data pointer is to a private copy of the frame, so handlers may
// alter it.
void HandleFrame(UnixSocketRecord_t *rec, uint8_t id, uint8_t *data, size_t len) {
    const bool driver = rec->DriveType == 1;
    switch (id) {
        case 0:
            bus_Debug("[UnixsocketServer_ReadDataProcess]coordinator frame from a driver", DebugGate::Always, 0);
            CoordFrame(rec, data, len);
            break;
        case 1:
            DriverLogin(rec, data, len);
            break;
        case 3:
            bus_Debug("[UnixsocketServer_ReadDataProcess]heartbeat " + std::to_string(len ? data[0] : 0),
                      DebugGate::Always, 0);
            break;
        case 4:
            AppLogin(rec);
            break;
        case 5:
            bus_Debug("[UnixsocketServer_ReadDataProcess]JSON request", DebugGate::Always, 0);
            // The JSON text ends at the zero byte that UnixsocketServer_ReadDataProcess adds
            // behind the frame.
            bus_HandRequest(0, reinterpret_cast<char *>(data), 0);
            break;
        case 6:
            // The first two data bytes are skipped, so at least one more must follow for the
            // upgrade handler to be called.
            if (len >= 3) UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRxHandle(data + 2, len - 2, rec);
            break;
        case 7:
            bus_Debug("[UnixsocketServer_ReadDataProcess]image version", DebugGate::Always, 0);
            if (driver) ImageVersion(rec, data, len);
            else SendNotDriver(rec->socketFd);
            break;
        case 9:
            if (driver) GatewayId(rec);
            else SendNotDriver(rec->socketFd);
            break;
        case 10:
            // The first data byte is passed on together with a result derived from it: 100 gives
            // 0, every other value gives 2.
            if (!driver) SendNotDriver(rec->socketFd);
            else if (len >= 1)
                UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(rec->DriveCode, data[0] == 100 ? 0 : 2, data[0]);
            break;
        case 8:
        case 11:
            // From a driver these two ids are accepted without any action.
            if (!driver) SendNotDriver(rec->socketFd);
            break;
        default:
            break;  // 2, 12-255
    }
}

ReadResult ReadAvailable(UnixSocketRecord_t *rec, size_t budget) { return socket_ReadAvailable(rec->socketFd, &rec->rx, budget); }

void TraceHex(int fd, const uint8_t *p, size_t n) {
    // Tested first so that no hex text is built while tracing is off; otherwise at most the first
    // 64 bytes are shown.
    if (!print_switch) return;
    const std::string hex = bytes_Hex(p, std::min<size_t>(n, 64), HexCase::Upper, ' ');
    MYPRINTF("socket %d: %s%s\n", fd, hex.c_str(), n > 64 ? "..." : "");
}

void HeartbeatLoop() {
    debug_WriteProcessThreadPid("UnixSocketServer_TimingPingHeartbeatToClientThread", -1);
    uint8_t id = 0;
    // A stop request also cuts the wait below short, whereas run mode 4 is noticed only at the
    // next pass, up to one period later.
    while (!runtime_StopRequested() && g_GwRunMode != 4) {
        // The number runs from 1 to 254 and starts again: 253 gives 254, and 254 % 254 + 1 gives
        // 1. It never becomes 0 or 255.
        id = static_cast<uint8_t>(id % 254 + 1);
        {
            // The walk ends with this block, before the 5 s wait; held longer, it would keep the
            // reader from accepting, closing or logging in clients.
            ListWalk walk(sClients);
            for (UnixSocketRecord_t *r = walk.first(); r; r = r->next.get()) SendFrameLocked(r->socketFd, 3, &id, 1);
        }
        if (!runtime_WaitFor(kHeartbeatPeriod)) break;
    }
}
}  // namespace

ListGuard &UnixSocketSever_ListGuard() { return sClients.guard(); }

int UnixSocketSever_SocketBindListen() {
    // Held to the end of the function, so two callers cannot both find the list empty and open the
    // socket twice. A call on an open server returns 0 and changes nothing.
    ListEdit edit(sClients);
    if (edit.head()) return 0;
    const std::string path = platform_Path(kSocketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // On Linux sun_path holds 108 bytes, so 107 characters and the closing zero are the most that
    // fit.
    if (path.size() > 107) {
        MYPRINTF("socket path %s too long\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // accepted until none is pending
    if (fd < 0) return -1;
    ::unlink(path.c_str());
    // Owner-only: the socket carries commands and coordinator frames, with no login of its own.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::chmod(path.c_str(), 0600) < 0 ||
        ::listen(fd, 5) < 0) {
        // The message comes before the clean-up, because close and unlink may overwrite errno.
        MYPRINTF("bind/listen on %s failed: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    // The listening socket gets a record like any client and becomes the head of the list; the
    // other functions take the head's descriptor for the listener.
    auto head = std::make_unique<UnixSocketRecord_t>();
    head->socketFd = fd;
    edit.open(std::move(head));
    return 0;
}

// Returns the new client's descriptor, or -1 when none is pending, accepting failed or the server
// is not open. UnixsocketServer_Read repeats it until -1, which ends only because the listener
// does not block.
int UnixSocketSever_Accept() {
    int listenFd;
    {
        // This shared walk must end before the append below, which needs the list exclusively.
        ListWalk walk(sClients);
        if (!walk.head()) return -1;
        listenFd = walk.head()->socketFd;
    }
    int fd = sGate.accept(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 1) {
        // Descriptor 0 is valid for the system but not used for a client here, so it is closed
        // again and the gate is told, as for any other accepted socket that goes.
        if (fd == 0) {
            ::close(fd);
            sGate.closed();
        }
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto rec = std::make_unique<UnixSocketRecord_t>();
    rec->socketFd = fd;
    ListEdit(sClients).append(std::move(rec));
    return fd;
}

// Unlinking and closing happen under one exclusive edit, so no writer can be in the middle of a
// send, and the number cannot be reused while still listed. A descriptor not in the list is
// ignored. The record is freed when the block ends.
void UnixSocketSever_Close(int rmSocketFd) {
    ListEdit edit(sClients);
    if (GuardedList<UnixSocketRecord_t>::Owned gone = edit.unlink(rmSocketFd)) {
        ::close(gone->socketFd);
        sGate.closed();
    }
}

// Takes the listener and all clients out together, closes them and resets the gate. Record
// pointers obtained earlier are invalid afterwards.
void UnixSocketSever_Shutdown() {
    ListEdit edit(sClients);
    socketlist_CloseChain(edit.takeAll());
    sGate.reset();
}

void UnixsocketServer_Read(int clinetFd, int revent) {
    int listenFd = -1;
    {
        ListWalk walk(sClients);
        if (walk.head()) listenFd = walk.head()->socketFd;
    }
    if (clinetFd == listenFd) {
        // Every pending connection in one pass.
        if (revent & POLLIN)
            while (UnixSocketSever_Accept() >= 0) {
            }
        return;
    }
    // Frames that arrived before a hang-up are still handled, then the client goes.
    if ((revent & POLLIN) && clinetFd > 0) UnixsocketServer_ReadDataProcess(clinetFd);
    // The read above may already have closed this client at its end of stream. The second close
    // then finds no record and does nothing.
    if ((revent & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) || clinetFd == 0) UnixSocketSever_Close(clinetFd);
}

// Reads what is there into the client's buffer, then cuts whole frames off its front and handles
// them one by one. An incomplete frame stays in the buffer for the next call.
void UnixsocketServer_ReadDataProcess(int clinetFd) {
    UnixSocketRecord_t *rec = FindClient(clinetFd);
    if (!rec) return;
    std::vector<uint8_t> &rx = rec->rx;
    const auto now = std::chrono::steady_clock::now();
    // Checked before the new read, so fresh bytes are not joined to an outdated beginning. The
    // second counts from the last bytes, not from the frame's start: a long frame may take longer
    // if no gap exceeds it.
    if (!rx.empty() && now - rec->lastBytesAt > kRestOfFrame) rx.clear();  // the rest never came: frame dropped
    const ReadResult first = ReadAvailable(rec, kReadBudget);
    if (first == ReadResult::kClosed) {
        // Closing frees the record, and the buffer reference with it, so nothing may touch either
        // afterwards.
        UnixSocketSever_Close(clinetFd);
        return;
    }
    if (first != ReadResult::kNothing) rec->lastBytesAt = now;
    for (;;) {
        if (runtime_StopRequested()) return;  // the daemon ends now, not after every frame read so far
        // Counts the bytes before the next start byte: 00 41 F9 05 gives 2 and leaves F9 05.
        // Without any F9 the whole buffer is discarded.
        size_t skip = 0;
        while (skip < rx.size() && rx[skip] != kInStart) ++skip;  // stray bytes: resynchronise on 0xF9
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(skip));
        if (rx.size() < 4) break;  // a split header waits for its next bytes
        // The length field leaves out the four header bytes: F9 05 2C 01 means 300 data bytes and
        // 304 in total, so with 200 bytes buffered the loop ends and waits.
        const size_t len = bytes_Le16(rx.data() + 2);
        const size_t total = 4 + len;
        if (rx.size() < total) break;  // the rest comes with later reads
        // The frame moves to a buffer of its own and leaves the client's buffer before it is
        // handled. The zero added behind it is not counted in the length given to the handler.
        std::vector<uint8_t> frame(rx.begin(), rx.begin() + static_cast<long>(total));
        frame.push_back(0);  // JSON text ends here
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(total));
        TraceHex(clinetFd, frame.data(), total);
        HandleFrame(rec, frame[1], frame.data() + 4, len);
    }
    // The peer's last frames are handled before its end of stream closes it.
    if (first == ReadResult::kDataThenClosed) UnixSocketSever_Close(clinetFd);
}

// Sends the bytes as they are, with no header added, so the caller must pass a complete frame.
int UnixSocketSever_Write(int sock, const char *buf, int len) {
    if (len < 0) return 0;
    ListWalk walk(sClients);
    return WriteLocked(sock, reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(len));
}

// Only the first client with the code is served. Code 0 never matches, because it is what records
// hold before a driver login.
int UnixSocketSever_WriteData(const char *buf, int len, int DriveCode) {
    ListWalk walk(sClients);
    if (!walk.head() || len < 0) return 0;
    for (UnixSocketRecord_t *r = walk.first(); r; r = r->next.get())
        if (r->DriveCode == DriveCode && DriveCode != 0)
            return WriteLocked(r->socketFd, reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(len));
    return 0;
}

int UnixSocketServer_SendZbCoordMscommData(char *buf, int len, int DriveCode) {
    // The header's length field has 16 bits; longer data would be announced with a wrong length
    // and the receiver would lose its place in the stream.
    if (len < 0 || len > 0xFFFF) return 0;
    std::vector<uint8_t> f = Frame(0, reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(len));
    return UnixSocketSever_WriteData(reinterpret_cast<const char *>(f.data()), static_cast<int>(f.size()), DriveCode);
}

// The result does not tell whether the writes succeeded: an abandoned write to one driver neither
// stops the loop nor changes the 0.
int UnixSocketServer_SendZbCoordMscommDataToAllUdsClient(char *buf, int len) {
    ListWalk walk(sClients);
    if (!walk.head()) return -1;
    if (len < 0 || len > 0xFFFF) return 0;
    for (UnixSocketRecord_t *r = walk.first(); r; r = r->next.get())
        if (r->DriveType == 1 && r->DriveCode != 0) SendFrameLocked(r->socketFd, 0, buf, static_cast<size_t>(len));
    return 0;
}

// Works like the coordinator broadcast but picks app clients, so drivers and clients not yet
// logged in get no JSON from here.
int UnixSocketServer_SendJSONDataToAllUdsClient(const char *buf, int len) {
    ListWalk walk(sClients);
    if (!walk.head()) return -1;
    if (len < 0 || len > 0xFFFF) return 0;
    for (UnixSocketRecord_t *r = walk.first(); r; r = r->next.get())
        if (r->DriveType == 2) SendFrameLocked(r->socketFd, 5, buf, static_cast<size_t>(len));
    return 0;
}

// On success the result counts the header too: 100 bytes of JSON return 104.
int UnixSocketServer_SendJSONDataToUdsClient(const char *buf, int len, int SocketFd) {
    if (len < 0 || len > 0xFFFF) return 0;
    return SendFrame(SocketFd, 5, buf, static_cast<size_t>(len));
}

UnixSocketRecord_t *UnixSocketSever_GetUnixSocketClientRecBySocket(int Socket) { return FindClient(Socket); }

UnixSocketRecord_t *UnixSocketSever_GetUnixSocketClientRecByDriverCode(int DriveCode) {
    ListWalk walk(sClients);
    for (UnixSocketRecord_t *r = walk.first(); r; r = r->next.get())
        if (r->DriveCode == DriveCode) return r;
    return nullptr;
}

// Fills at most maxFds slots and leaves the remaining ones untouched, so the caller must use the
// count for the rest. The limit also covers a list that grew since the caller asked for its size.
void UnixSocketSever_GetUnixSocketClientFdsPoint(int *fds, int maxFds) {
    ListWalk walk(sClients);
    int i = 0;
    for (UnixSocketRecord_t *r = walk.head(); r && i < maxFds; r = r->next.get()) fds[i++] = r->socketFd;
    // While the gate is shut, a pending connection would stay unaccepted and make poll return at
    // once again and again.
    if (walk.head() && maxFds > 0 && !sGate.open()) fds[0] = -1;  // poll leaves a negative descriptor out
}

// The listening socket is counted: 1 just after opening, 3 with two clients.
int UnixSocketSever_GetUnixSocketClientNum() {
    ListWalk walk(sClients);
    if (!walk.head()) return -1;
    int n = 0;
    for (UnixSocketRecord_t *r = walk.head(); r; r = r->next.get()) ++n;
    return n;
}

void UnixSocketServer_TimingPingHeartbeatToClientThread() {
    if (!runtime_StartThread("UnixSocketServer_TimingPingHeartbeatToClientThread", 0, HeartbeatLoop))
        MYPRINTF("thread start failed\n");
}

// Adds a new code at the head of the list, or overwrites the values of an existing one in place,
// so a code is listed once and the last values win.
DriveCodeListRecord_t *DriveCodeListAddCode(int DriveCode, unsigned short DriveHwVersion,
                                            unsigned short DriveFwVersion, unsigned short DriveImageVesion,
                                            unsigned short DriveId) {
    std::lock_guard<std::mutex> l(sDriveListLock);
    DriveCodeListRecord_t *e = p_DriveCodeListHead;
    while (e && e->DriveCode != DriveCode) e = e->next;
    if (!e) {
        // The vector holds pointers, so its growth moves those and not the entries; the links and
        // the pointers handed out stay valid.
        sDriveEntries.push_back(std::make_unique<DriveCodeListRecord_t>());
        e = sDriveEntries.back().get();
        e->DriveCode = DriveCode;
        e->next = p_DriveCodeListHead;
        p_DriveCodeListHead = e;
    }
    e->DriveHwVersion = DriveHwVersion;
    e->DriveFwVersion = DriveFwVersion;
    e->ImageType = DriveImageVesion;
    e->DriveId = DriveId;
    return e;
}

std::vector<DriveCodeListRecord_t> UnixSocketServer_DriveCodeListCopy() {
    std::vector<DriveCodeListRecord_t> copy;
    std::lock_guard<std::mutex> l(sDriveListLock);
    for (const DriveCodeListRecord_t *e = p_DriveCodeListHead; e; e = e->next) {
        copy.push_back(*e);
        // A kept link would lead from the copy back into the list, outside its lock.
        copy.back().next = nullptr;
    }
    return copy;
}

// Takes the driver-list lock through DriveCodeGetRecord, so it must not be called with that lock
// held.
int DriveCodeCheckCode(int DriveCode) { return DriveCodeGetRecord(DriveCode) ? 1 : 0; }

DriveCodeListRecord_t *DriveCodeGetRecord(int DriveCode) {
    std::lock_guard<std::mutex> l(sDriveListLock);
    for (DriveCodeListRecord_t *e = p_DriveCodeListHead; e; e = e->next)
        if (e->DriveCode == DriveCode) return e;
    return nullptr;
}

void UnixSocketServer_GWRebootReadDriveCode() {
    // This mode creates the file when it is missing and keeps existing content; the rewind makes
    // reading start at the beginning.
    std::FILE *f = std::fopen(platform_Path(kDriveCodeFile).c_str(), "a+");
    if (!f) return;
    std::rewind(f);
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        // Fields missing at the end of a line stay 0: "7,1,2" gives code 7, hardware version 1,
        // firmware version 2, image type 0 and driver id 0.
        int v[5] = {0, 0, 0, 0, 0};
        v[0] = std::atoi(line);
        const char *p = line;
        for (int i = 1; i < 5; ++i) {
            p = std::strchr(p, ',');
            if (!p) break;
            ++p;
            v[i] = std::atoi(p);
        }
        // Skips empty lines, text without a leading number, and codes of 0 or below.
        if (v[0] < 1) continue;
        DriveCodeListAddCode(v[0], static_cast<unsigned short>(v[1]), static_cast<unsigned short>(v[2]),
                             static_cast<unsigned short>(v[3]), static_cast<unsigned short>(v[4]));
    }
    std::fclose(f);
}

// The text is built under the lock and written after its release, so slow storage does not hold up
// code lookups. Newest entries come first in the list, so loading a file and saving it reverses
// its lines.
void UnixSocketServer_AddDriveCodeListToDatDB() {
    std::string text;
    {
        std::lock_guard<std::mutex> l(sDriveListLock);
        for (DriveCodeListRecord_t *e = p_DriveCodeListHead; e; e = e->next) {
            // The longest row, five numbers with signs, commas and line end, takes 37 characters
            // and fits.
            char row[80];
            std::snprintf(row, sizeof row, "%d,%d,%d,%d,%d\r\n", e->DriveCode, e->DriveHwVersion, e->DriveFwVersion,
                          e->ImageType, e->DriveId);
            text += row;
        }
    }
    // Opening for writing empties the file, so it is replaced as a whole. If it cannot be opened,
    // the function returns without a message and the list in memory stays as it is.
    std::FILE *f = std::fopen(platform_Path(kDriveCodeFile).c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Builds an object with DataID 505 and, under Data, the array DriveCodeList with one object per
// entry; with no drivers the array is empty.
void UnixSocketServer_GetVirtualDriverList(int ClientFd) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(root.get(), "DataID", 505);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON *list = cJSON_AddArrayToObject(data, "DriveCodeList");
    {
        std::lock_guard<std::mutex> l(sDriveListLock);
        for (DriveCodeListRecord_t *e = p_DriveCodeListHead; e; e = e->next) {
            cJSON *o = cJSON_CreateObject();
            cJSON_AddNumberToObject(o, "DriveCode", e->DriveCode);
            cJSON_AddNumberToObject(o, "DriveImageType", e->ImageType);
            cJSON_AddNumberToObject(o, "DriveHwVersion", e->DriveHwVersion);
            cJSON_AddNumberToObject(o, "DriveFwVersion", e->DriveFwVersion);
            cJSON_AddNumberToObject(o, "DriveId", e->DriveId);
            // From here the array owns the object, so deleting the root frees it as well.
            cJSON_AddItemToArray(list, o);
        }
    }
    // Printing and publishing run after the driver-list lock is released, so a slow client cannot
    // block other users of the list. An empty print result is not sent.
    const std::string text = bus_PrintJson(root.get(), true);
    if (!text.empty()) Publish(ClientFd, text, "VirtualDrive/CatDriveCode_Respon", 0);
}

void UnixSocketServer_ClearDriveCodeListForTest() {
    std::lock_guard<std::mutex> l(sDriveListLock);
    // The head is cleared before the entries it points to are destroyed. Pointers from
    // DriveCodeGetRecord or DriveCodeListAddCode are invalid after this call.
    p_DriveCodeListHead = nullptr;
    sDriveEntries.clear();
}
