// Master/slave link. The slave's socket is non-blocking once connected, so a master that stops reading costs a
// writer at most the 151 retries of 10 ms, never a hung serial reader. The connect waits on the socket and the
// stop descriptor together, so a stop ends it. The master's list has its own lock; it stays empty because the
// master's side opens no socket.
#include "net/multi_gw_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "automation/logic_edit.h"
#include "automation/scene_state.h"
#include "automation/security_users.h"
#include "automation/security_zones.h"
#include "binding/button_panel.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/route.h"
#include "devices/registry_messages.h"
#include "net/broadcast.h"
#include "net/multi_gw_sync.h"
#include "net/socket_list.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "store/button_bind_table.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"
#include "store/standbind_table.h"

// The first record is the listening socket and the slaves follow it. While this is null, accepting
// and polling return without doing anything.
MultipleGWTCPServerRecord_St *g_MultipleGWTCPServerRecordHead = nullptr;
// Holds -1 without a socket. It is replaced and closed under the write mutex below, so a writer
// that holds the mutex cannot send to a number the system has meanwhile given to something else.
std::atomic<int> g_MultipleGWTCPClientFd{-1};
// Becomes 1 when the connect has finished; until then MultipleGWTCPClient_Write refuses.
std::atomic<uint8_t> g_MultipleGWTCPClientFdIfConnect{0};
std::mutex g_CondMutexMultipleGWTCPClientWrite;
// Heartbeats sent since the last answer: the heartbeat thread raises it, and the master's answer
// sets it back to 0.
std::atomic<uint8_t> g_NoneResponNum{0};

namespace {
constexpr char kLogTag[] = "MultipleGWTCP";
constexpr int kWriteRetries = 151;
constexpr auto kWriteRetryPause = std::chrono::milliseconds(10);
// Failed reads are counted over a whole frame, not in a row, so with the 1 ms pause a frame that
// stops halfway holds its reader for about a second.
constexpr int kReadRetries = 1000;
constexpr auto kReadRetryPause = std::chrono::milliseconds(1);
constexpr auto kHeartbeatPeriod = std::chrono::seconds(10);
constexpr auto kHeartbeatAnswerWait = std::chrono::seconds(3);
constexpr int kHeartbeatGiveUp = 3;
constexpr size_t kIdentityHead = 7;  // type and MAC before the gateway id
constexpr size_t kGwIdMax = 16;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Owns the master's list from g_MultipleGWTCPServerRecordHead.
GuardedList<MultipleGWTCPServerRecord_St> sServers{g_MultipleGWTCPServerRecordHead};
using ServerWalk = GuardedList<MultipleGWTCPServerRecord_St>::Walk;
using ServerEdit = GuardedList<MultipleGWTCPServerRecord_St>::Edit;

// Frames the master's side built and dropped, kept once a test asked for them.
std::mutex sHandedLock;
bool sKeepHanded = false;                      // guarded by sHandedLock
std::vector<std::vector<uint8_t>> sHanded;     // guarded by sHandedLock

// The list is emptied by multipleGW_TakeHandedRecords alone, so without the flag it would grow for
// as long as the daemon runs. The bytes are copied because the callers' frames end with their
// calls.
void KeepDropped(const unsigned char *buf, int len) {
    std::lock_guard<std::mutex> lock(sHandedLock);
    if (!sKeepHanded || buf == nullptr || len <= 0) return;
    sHanded.emplace_back(buf, buf + len);
}

// The caller holds g_CondMutexMultipleGWTCPClientWrite. The exchange leaves -1 behind, so a second
// call closes nothing, as when a failed write and the reader both end the link.
void CloseLocked() {
    const int fd = g_MultipleGWTCPClientFd.exchange(-1);
    if (fd != -1) close(fd);
    g_MultipleGWTCPClientFdIfConnect = 0;
}

// Errors that may be gone at the next try. Before the first byte of a frame they mean that nothing
// has arrived yet; in a write they earn a pause and another attempt.
bool IsTransient(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// Waits for a non-blocking connect to finish; false when it failed or a stop came first.
bool FinishConnect(int fd) {
    pollfd set[2] = {{fd, POLLOUT, 0}, {runtime_StopFd(), POLLIN, 0}};
    for (;;) {
        // No time limit here: the wait ends when the system settles the connect or when the stop
        // descriptor fires.
        int r = poll(set, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || set[1].revents) return false;
        break;
    }
    // A refused connect makes the socket ready as well, so readiness proves nothing; SO_ERROR
    // tells how it ended.
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// The write's result is not looked at: a lasting error already closes the link inside
// MultipleGWTCPClient_Write, and a lost frame is not sent again.
void SendFrame(uint8_t type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame = link_BuildFrame(type, payload);
    MultipleGWTCPClient_Write(frame.data(), static_cast<unsigned>(frame.size()));
}

void DropToAll(uint8_t type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame = link_BuildFrame(type, payload);
    MultipleGWTCPServer_WriteToAllClient(frame.data(), static_cast<int>(frame.size()));
}

// Does nothing unless this gateway is the master, so elsewhere a deletion leaves no frame for the
// tests either. The text is copied into a frame and not changed, which is why casting away const
// on a literal works.
void SendNotice(const char *text) {
    if (g_IfMasterGw != 1) return;
    MultipleGWTCPServer_SendJsonData(0, const_cast<char *>(text), static_cast<int>(std::strlen(text)), 1);
}

// Takes sixteen hex digits and stores them back to front: 0102030405060708 puts 0x08 in mac[0] and
// 0x01 in mac[7]. When a pair fails, the pairs read before it stay in mac.
bool ParseMacText(const char *text, std::array<uint8_t, 8> &mac) {
    if (text == nullptr || std::strlen(text) != 16) return false;
    for (int i = 0; i < 8; ++i) {
        unsigned v = 0;
        if (std::sscanf(text + 2 * i, "%2x", &v) != 1) return false;
        mac[7 - i] = static_cast<uint8_t>(v);
    }
    return true;
}

// The removal notices a dropped type-1 frame carries, as the seam reports them.
bool DecodeNotice(std::span<const uint8_t> payload, MultipleGWHandedRecord &r) {
    // The payload has no closing zero and cJSON_Parse needs one, hence the copy into a string.
    std::string text(payload.begin(), payload.end());
    JsonPtr root(cJSON_Parse(text.c_str()), cJSON_Delete);
    if (!root) return false;
    r.id = bus_NumberOr(root.get(), "Command", 0);
    if (r.id < 602 || r.id > 609) return false;
    const cJSON *data = cJSON_GetObjectItem(root.get(), "Data");
    switch (r.id) {
    case 602: r.key = bus_NumberOr(data, "LogicId", 0); break;
    case 603: {
        const cJSON *addr = cJSON_GetObjectItem(data, "DeviceAddr");
        if (cJSON_IsString(addr)) r.line = addr->valuestring;
        r.epoint = static_cast<unsigned char>(bus_NumberOr(data, "ButtonEpoint", 0));
        // Two values share one key, the mode in the low 16 bits and the type above them: mode 3
        // with type 2 gives 0x20003.
        r.key = static_cast<unsigned>(bus_NumberOr(data, "ButtonMode", 0)) |
                static_cast<unsigned>(bus_NumberOr(data, "ButtonType", 0)) << 16;
        break;
    }
    case 604: r.key = bus_NumberOr(data, "ZoneId", 0); break;
    case 605: r.key = bus_NumberOr(data, "ModeId", 0); break;
    case 606: r.key = bus_NumberOr(data, "UserId", 0); break;
    case 608:
    case 609: {
        const cJSON *addr = cJSON_GetObjectItem(data, "DeviceAddr");
        if (cJSON_IsString(addr)) ParseMacText(addr->valuestring, r.mac);
        r.epoint = static_cast<unsigned char>(bus_NumberOr(data, "Epoint", 0));
        break;
    }
    // 607 ends here: it carries no data, so its number is the whole record.
    default: break;
    }
    return true;
}

// Takes the gateway id of a type-2 frame (payload: MAC, then the id).
void TakeIdentity(int fd, std::span<const uint8_t> payload) {
    if (payload.size() < 6) return;
    ServerEdit edit(sServers);
    MultipleGWTCPServerRecord_St *node = nullptr;
    for (auto *n = edit.head(); n; n = n->next.get()) {
        if (n->socketFd == fd) node = n;
    }
    if (node == nullptr) return;
    const size_t idLen = std::min(payload.size() - 6, kGwIdMax);
    std::string id(reinterpret_cast<const char *>(payload.data() + 6), idLen);
    // Another record with the same gateway id is an older connection of that slave and goes, so a
    // look-up by id finds the current one. After a removal prev stays, because its next is already
    // the following record; the listening head is not a candidate.
    for (auto *prev = edit.head(); prev && prev->next;) {
        auto *n = prev->next.get();
        if (n != node && id == n->GwId) {
            // The descriptor has to be taken from the record before the unlink, which ends the
            // list's ownership of it.
            close(n->socketFd);
            edit.unlinkAfter(prev);
            continue;
        }
        prev = n;
    }
    std::memcpy(node->HwAddr, payload.data(), 6);
    // Clears what a longer earlier id left behind; the copy below brings no closing zero of its
    // own.
    std::memset(node->GwId, 0, sizeof node->GwId);
    std::memcpy(node->GwId, id.data(), id.size());
    Myprintf("Mac : %02x:%02x:%02x:%02x:%02x:%02x , GwId : %s \n", node->HwAddr[0], node->HwAddr[1],
             node->HwAddr[2], node->HwAddr[3], node->HwAddr[4], node->HwAddr[5], node->GwId);
}

void AnswerDeviceList() {
    // An empty list is answered too, with a total of 0, so the master can tell it from no answer.
    if (g_ZigbeeNum <= 0) {
        char text[] = "{\"Device_ID\":0,\"DeviceAddr\":\"\",\"Epoint\":0,\"Command\":93,\"Data\":{\"TotalNum\":0}}";
        MultipleGWTCPClient_SendJsonData(text, static_cast<int>(std::strlen(text)));
        return;
    }
    ZigbeeListWalk walk;
    // The total is read once so that the messages agree on it: three devices go out as 1 of 3, 2
    // of 3 and 3 of 3.
    const int total = g_ZigbeeNum;
    int number = 0;
    for (ZigbeeNode n = walk.head(); n; n = n->next) Device_SendOldDevMessage(0, ++number, total, n.get(), 0);
}

// The frame type alone picks the table; the line goes on unread, and a type without a table is
// ignored.
void AddRecordLine(uint8_t type, const char *line) {
    switch (type) {
    case 225: Scene_AddRecordOfDat(line); break;
    case 226: Logic_AddRecordOfDat(line); break;
    case 227: Bind_AddRecordOfDat(line); break;
    case 228: Security_AddRecordOfDat(line); break;
    case 229: SecurityMode_AddRecordOfDat(line); break;
    case 230: SecurityUser_AddRecordOfDat(line); break;
    case 231: Elsedevice_AddRecordOfDat(line); break;
    case 232: StandBindList_AddRecordOfDat(line); break;
    default: break;
    }
}

// JSON from the master: the keys whose table operations exist on this gateway.
void SlaveJson(const char *text) {
    JsonPtr root(cJSON_Parse(text), cJSON_Delete);
    if (!root) return;
    cJSON *data = cJSON_GetObjectItem(root.get(), "Data");
    // A missing Data is let through, because 607 comes without one; Data of another kind than an
    // object ends the handling.
    if (data && !cJSON_IsObject(data)) return;
    // The number may come in either field, since a missing one counts as 0: a message with Command
    // 602 and no Data_ID gives 602. With both present their sum picks the case.
    const int key = bus_NumberOr(root.get(), "Command", 0) + bus_NumberOr(root.get(), "Data_ID", 0);
    const cJSON *addr = cJSON_GetObjectItem(data, "DeviceAddr");
    const cJSON *ep = cJSON_GetObjectItem(data, "Epoint");
    // 608 and 609 read valuestring and valueint directly, so both fields must have been checked
    // for their kind first.
    const bool bothKeys = cJSON_IsString(addr) && cJSON_IsNumber(ep);
    switch (key) {
    case 601:
        Scene_DeleteSceneDB(data);
        break;
    case 809:
    case 812:
        // Two numbers share this handler, so the key goes along to tell them apart.
        Scene_DomainGWOnSceneHandle(data, key);
        break;
    case 608:
        if (bothKeys) ElsedevListRemoveDeviceByIeeeCharEpoint(addr->valuestring, static_cast<uint8_t>(ep->valueint));
        break;
    case 609:
        if (bothKeys) StandBindListRemoveBindDBROMCharMAC(addr->valuestring, static_cast<uint8_t>(ep->valueint));
        break;
    case 602:
        Logic_DelRecordOfDat(data);
        break;
    case 603:
        Qzkbutton_DelBindRecordofDat(data);
        break;
    case 2013:
        Logic_SetSite(0, data);
        break;
    case 604:
        Security_ZoneDeleteDB(data);
        break;
    case 605:
        Security_ModeDeleteDB(data);
        break;
    case 606:
        Security_UserPasswordDeleteDB(data);
        break;
    case 607:
        Secuirty_ZoneDeleteDBDelayTime();
        break;
    default:
        break;
    }
}
}  // namespace

// The length counts the type byte but not the start byte or itself: 5 payload bytes give a length
// of 6 and a frame of 9 bytes. It has 16 bits, so a payload may hold at most 65534 bytes.
std::vector<uint8_t> link_BuildFrame(uint8_t type, std::span<const uint8_t> payload) {
    const size_t length = payload.size() + 1;
    std::vector<uint8_t> frame(4 + payload.size());
    frame[0] = kLinkStart;
    frame[1] = static_cast<uint8_t>(length);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = type;
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

LinkRead link_ReadFrame(int fd, std::vector<uint8_t> &frame) {
    uint8_t start = 0;
    ssize_t n = read(fd, &start, 1);
    // Answered just here, before a byte has been taken, so the caller can come back later without
    // losing its place in the stream.
    if (n < 0 && IsTransient(errno)) return LinkRead::kAgain;
    if (n <= 0) return LinkRead::kClosed;
    // One wrong byte is used up per call; later calls go on byte by byte until a start byte turns
    // up.
    if (start != kLinkStart) return LinkRead::kDropped;
    uint8_t len[2];
    if (read(fd, len, 2) != 2) return LinkRead::kDropped;
    const size_t length = len[0] | (len[1] << 8);
    // One byte more than the frame needs: a length of 6 takes 3 + 6 bytes and leaves a zero at the
    // end, which lets the payload be read as text.
    frame.assign(length + 4, 0);
    frame[0] = start;
    frame[1] = len[0];
    frame[2] = len[1];
    size_t got = 0;
    int failures = 0;
    // A read may return part of the frame, so the loop goes on from where the last one ended. A
    // read of 0 means the peer closed in the middle, and the part in hand is given up.
    while (got < length) {
        n = read(fd, frame.data() + 3 + got, length - got);
        if (n == 0) return LinkRead::kClosed;
        if (n < 0) {
            if (++failures > kReadRetries || !runtime_WaitFor(kReadRetryPause)) return LinkRead::kClosed;
            continue;
        }
        got += static_cast<size_t>(n);
    }
    // A frame without its type byte carries nothing to dispatch.
    return length == 0 ? LinkRead::kDropped : LinkRead::kFrame;
}

int MultipleGWTCPServer_SocketBindListen(int) { return 0; }  // the master's side opens no socket

int MultipleGWTCPServer_Accept() {
    ServerEdit edit(sServers);
    if (edit.head() == nullptr) return -1;
    // The record comes before the accept because accept4 writes the peer's address into it; when
    // the accept fails, the pointer frees it again.
    auto node = std::make_unique<MultipleGWTCPServerRecord_St>();
    node->clilen = sizeof node->cli_addr;
    // The socket must not block: link_ReadFrame counts on a read that returns at once when a frame
    // stops halfway, or its retry limit would have no effect.
    int fd = accept4(edit.head()->socketFd, reinterpret_cast<sockaddr *>(&node->cli_addr),
                     &node->clilen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    node->socketFd = fd;
    edit.append(std::move(node));
    return fd;
}

void MultipleGWTCPServer_Close(int rmSocketFd) {
    ServerEdit edit(sServers);
    // The close depends on the unlink, so a descriptor the list no longer holds is left alone.
    if (auto gone = edit.unlink(rmSocketFd)) close(gone->socketFd);
}

void MultipleGWTCPServer_CloseAll() {
    ServerEdit edit(sServers);
    socketlist_CloseChain(edit.takeClients());  // the listening head stays
}

// Entries beyond the number of records keep what the caller had in them.
void MultipleGWTCPServer_GetClientFds(int *fds, int maxFds) {
    if (fds == nullptr) return;
    ServerWalk walk(sServers);
    int i = 0;
    for (auto *n = walk.head(); n && i < maxFds; n = n->next.get()) fds[i++] = n->socketFd;
}

// Counts the listening record too, so two slaves give 3. Without a list the result is the largest
// unsigned value, not 0.
unsigned int MultipleGWTCPServer_GetClientNum() {
    ServerWalk walk(sServers);
    if (walk.head() == nullptr) return static_cast<unsigned>(-1);
    unsigned count = 0;
    for (auto *n = walk.head(); n; n = n->next.get()) ++count;
    return count;
}

// The walk ends with the return, so the pointer is good only until someone unlinks that record.
MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfo(int clinet) {
    ServerWalk walk(sServers);
    for (auto *n = walk.head(); n; n = n->next.get()) {
        if (n->socketFd == clinet) return n;
    }
    return nullptr;
}

MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfoByGwId(char *gwid) {
    if (gwid == nullptr) return nullptr;
    ServerWalk walk(sServers);
    for (auto *n = walk.head(); n; n = n->next.get()) {
        // The comparison stops at the size of the stored field; the length check then refuses a
        // longer id that merely begins the same way.
        if (std::strncmp(n->GwId, gwid, sizeof n->GwId) == 0 && std::strlen(gwid) == std::strlen(n->GwId)) return n;
    }
    return nullptr;
}

// 0 means that the id has a record, whatever became of the frame; -1 means that no record carries
// the id.
int MultipleGWTCPServer_SendHexDataByGwId(char *gwid, unsigned char *HexData, int DataLength) {
    MultipleGWTCPServerRecord_St *link = MultipleGWTCPServer_GetRecordInfoByGwId(gwid);
    if (!link) return -1;
    MultipleGWTCPServer_SendHexData(link->socketFd, HexData, DataLength);
    return 0;
}

// The master's two writes send nothing: no slave can have connected.
int MultipleGWTCPServer_Write(unsigned char *buf, int len, int) {
    KeepDropped(buf, len);
    return -1;
}

int MultipleGWTCPServer_WriteToAllClient(unsigned char *buf, int len) {
    KeepDropped(buf, len);
    return -1;
}

void MultipleGWTCPServer_SendHexData(int clientfd, unsigned char *HexData, int DataLength) {
    // A negative length has to be refused before the cast, which would turn it into a huge size.
    if (HexData == nullptr || DataLength < 0) return;
    std::vector<uint8_t> frame = link_BuildFrame(kLinkHex, {HexData, static_cast<size_t>(DataLength)});
    MultipleGWTCPServer_Write(frame.data(), static_cast<int>(frame.size()), clientfd);
}

void MultipleGWTCPServer_SendJsonData(int clientfd, char *JsonData, int length, unsigned char IsAll) {
    if (JsonData == nullptr || length < 0) return;
    std::vector<uint8_t> frame =
        link_BuildFrame(kLinkJson, {reinterpret_cast<const uint8_t *>(JsonData), static_cast<size_t>(length)});
    // With IsAll at 1 clientfd is not used; any other value addresses that one client.
    if (IsAll == 1) {
        MultipleGWTCPServer_WriteToAllClient(frame.data(), static_cast<int>(frame.size()));
    } else {
        MultipleGWTCPServer_Write(frame.data(), static_cast<int>(frame.size()), clientfd);
    }
}

// DataId becomes the frame type, and the slave picks the table by it in AddRecordLine, so despite
// its name SceneRecord can be a line of any of those tables: 225 is a scene, 226 a logic.
void MultipleGWTCPServer_SendWriteRecordDat(char *SceneRecord, unsigned char DataId) {
    if (SceneRecord == nullptr) return;
    DropToAll(DataId, {reinterpret_cast<const uint8_t *>(SceneRecord), std::strlen(SceneRecord)});
}

// The type byte alone is the question; a slave replies from AnswerDeviceList with JSON messages.
void MultipleGWTCPServer_GetSlaveGwDeviceList(int clinetfd) {
    std::vector<uint8_t> frame = link_BuildFrame(kLinkDeviceList, {});
    MultipleGWTCPServer_Write(frame.data(), static_cast<int>(frame.size()), clinetfd);
}

// Sends back the same empty frame; on the slave it sets g_NoneResponNum to 0 and so keeps the link
// up.
void MultipleGWTCPServer_HeartbeatHandle(int clinetFd) {
    std::vector<uint8_t> frame = link_BuildFrame(kLinkHeartbeat, {});
    MultipleGWTCPServer_Write(frame.data(), static_cast<int>(frame.size()), clinetFd);
}

void MultipleGWTCPServer_SendDeleteLogicDat(unsigned short LogicId) {
    char text[64];
    // The longest text, with an id of 65535, has 45 characters and fits the buffer.
    std::snprintf(text, sizeof text, "{ \"Command\":602 , \"Data\":{\"LogicId\": %d }}", LogicId);
    SendNotice(text);
}

void MultipleGWTCPServer_SendDeleteBindDat(char *MacAddr, unsigned char ButtonEpoint, unsigned short ButtonMode,
                                           unsigned char ButtonType) {
    if (MacAddr == nullptr) return;
    char text[160];
    // The address is cut at 16 characters, so a longer string from the caller cannot push the
    // closing braces out of the buffer.
    std::snprintf(text, sizeof text,
                  "{ \"Command\":603 , \"Data\":{\"DeviceAddr\":\"%.16s\", \"ButtonEpoint\":%d, \"ButtonMode\":%d "
                  ",\"ButtonType\":%d }}",
                  MacAddr, ButtonEpoint, ButtonMode, ButtonType);
    SendNotice(text);
}

void MultipleGWTCPServer_SendDeleteSecurityZoneDat(unsigned short ZoneId) {
    char text[64];
    std::snprintf(text, sizeof text, "{ \"Command\":604 , \"Data\":{\"ZoneId\": %d }}", ZoneId);
    SendNotice(text);
}

void MultipleGWTCPServer_SendDeleteSecurityModeDat(unsigned short ModeId) {
    char text[64];
    std::snprintf(text, sizeof text, "{ \"Command\":605 , \"Data\":{\"ModeId\": %d }}", ModeId);
    SendNotice(text);
}

void MultipleGWTCPServer_SendDeleteSecurityUserDat(unsigned short UserId) {
    char text[64];
    std::snprintf(text, sizeof text, "{ \"Command\":606 , \"Data\":{\"UserId\": %d }}", UserId);
    SendNotice(text);
}

void MultipleGWTCPServer_SendDeleteSecurityDelayDat() { SendNotice("{ \"Command\":607 }"); }

// Has the same form as 609 below; the number alone tells the slave which list loses the device.
void MultipleGWTCPServer_SendDeleteElseDeviceDat(unsigned char *Mac, unsigned char Epoint) {
    if (Mac == nullptr) return;
    char text[96];
    std::snprintf(text, sizeof text, "{ \"Command\":608 , \"Data\":{\"DeviceAddr\":\"%s\", \"Epoint\":%d }}",
                  bus_MacText(Mac).c_str(), Epoint);
    SendNotice(text);
}

// The slave answers 609 by removing an entry from its stand-bind list, not from its list of other
// devices.
void MultipleGWTCPServer_SendDeleteDeviceInfoDat(unsigned char *Mac, unsigned char Epoint) {
    if (Mac == nullptr) return;
    char text[96];
    std::snprintf(text, sizeof text, "{ \"Command\":609 , \"Data\":{\"DeviceAddr\":\"%s\", \"Epoint\":%d }}",
                  bus_MacText(Mac).c_str(), Epoint);
    SendNotice(text);
}

void MultipleGWTCPServer_Read(int clinetFd, int revent) {
    int head = -1;
    {
        ServerWalk walk(sServers);
        if (walk.head() == nullptr) return;
        head = walk.head()->socketFd;
    }
    // Looked at before POLLIN, so when a hang-up comes together with data, the connection goes and
    // the data is not read.
    if ((revent & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) || clinetFd == 0) {
        MultipleGWTCPServer_Close(clinetFd);
        return;
    }
    if (!(revent & POLLIN)) return;
    if (clinetFd != head) {
        MultipleGWTCPServer_ReadParse(clinetFd);
        return;
    }
    int fd = MultipleGWTCPServer_Accept();
    if (fd < 0) return;
    // A new slave is asked for its devices at once. Its identity needs no request: the slave sends
    // that itself after connecting.
    MultipleGWTCPServer_GetSlaveGwDeviceList(fd);
}

void MultipleGWTCPServer_ReadParse(int clinetFd) {
    std::vector<uint8_t> frame;
    LinkRead r = link_ReadFrame(clinetFd, frame);
    // The record goes here, but the frame is not whole, so the next line still returns before the
    // dispatch.
    if (r == LinkRead::kClosed) MultipleGWTCPServer_Close(clinetFd);
    if (r != LinkRead::kFrame) return;
    switch (frame[3]) {
    case kLinkIdentity:
        // The handler gets the address of the type byte inside the frame, because it reads the two
        // length bytes just before it; a copied payload would not do.
        MultipleGWTCPServer_GetSlaveGwMac(clinetFd, frame.data() + 3);
        break;
    case kLinkHeartbeat:
        MultipleGWTCPServer_HeartbeatHandle(clinetFd);
        break;
    case kLinkFileRequest:
        DataSync_ReadFileHandle(clinetFd, frame.data() + 3);
        break;
    default:
        break;
    }
    Myprintf("exit\n");
}

void MultipleGWTCPServer_GetSlaveGwMac(int clinetfd, unsigned char *Data) {
    if (Data == nullptr) return;
    // Data points at the type byte; the length sits just before it.
    const size_t length = Data[-2] | (Data[-1] << 8);
    if (length < kIdentityHead) return;  // a frame without its MAC carries no identity
    // Leaves out the type byte: a length of 23 gives 22 bytes, 6 for the MAC and 16 for the id.
    TakeIdentity(clinetfd, {Data + 1, length - 1});
}

// Comes before MultipleGWTCPClient_Connect, which uses the stored descriptor. An earlier
// connection is closed under the same lock, so writes are refused until the new one stands.
int MultipleGWTCPClient_Socket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(g_CondMutexMultipleGWTCPClientWrite);
    CloseLocked();
    g_MultipleGWTCPClientFd = fd;
    return fd;
}

int MultipleGWTCPClient_Connect(in_addr_t SerAddr, int port, char *ipAddr) {
    const int fd = g_MultipleGWTCPClientFd;
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = SerAddr;
    // An address given as text replaces SerAddr; one that cannot be read ends the attempt and
    // closes the socket.
    if (ipAddr != nullptr && inet_pton(AF_INET, ipAddr, &to.sin_addr) != 1) {
        MultipleGWTCPClient_Close();
        return -1;
    }
    // Set before the connect, so that the call returns with EINPROGRESS and FinishConnect can
    // watch the stop descriptor during the wait.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char addrText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, addrText, sizeof addrText);
    int r = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    // A connect that succeeds at once skips the wait; any error but EINPROGRESS is final.
    if ((r != 0 && errno != EINPROGRESS) || (r != 0 && !FinishConnect(fd))) {
        MYPRINTF("connect to %s:%d failed\n", addrText, port);
        MultipleGWTCPClient_Close();
        return -1;
    }
    MYPRINTF("connected to %s:%d\n", addrText, port);
    // Has to come before the identity is sent, because the write refuses while this is 0.
    g_MultipleGWTCPClientFdIfConnect = 1;
    MultipleGWTCPClient_GetGwInfo();
    return fd;
}

void MultipleGWTCPClient_Close() {
    std::lock_guard<std::mutex> lock(g_CondMutexMultipleGWTCPClientWrite);
    CloseLocked();
}

// Returns 0 when all bytes are out and -1 otherwise. The lock is held over the whole loop, so
// frames from two threads cannot mix on the stream.
int MultipleGWTCPClient_Write(unsigned char *buf, unsigned int len) {
    if (g_MultipleGWTCPClientFdIfConnect != 1 || buf == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_CondMutexMultipleGWTCPClientWrite);
    const int fd = g_MultipleGWTCPClientFd;
    if (fd < 0) return -1;
    size_t done = 0;
    int transient = 0;
    while (done < len) {
        Myprintf("MultipleGWTCPClient_Write while\n");
        // MSG_NOSIGNAL turns a closed peer into an error code; without it SIGPIPE could end the
        // process. A send may take just part of the bytes, hence the offset.
        ssize_t n = send(fd, buf + done, len - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        const int err = errno;
        // The count runs over the whole call and does not start again after progress.
        if (IsTransient(err) && ++transient <= kWriteRetries && runtime_WaitFor(kWriteRetryPause)) continue;
        // CloseLocked and not MultipleGWTCPClient_Close, which would wait for the mutex this
        // thread already holds.
        if (!IsTransient(err)) CloseLocked();
        return static_cast<int>(n);
    }
    return 0;
}

void MultipleGWTCPClient_SendJsonData(char *JsonData, int length) {
    // A text over the limit is dropped whole, since half a JSON text could not be parsed at the
    // other end.
    if (JsonData == nullptr || length < 0 || static_cast<size_t>(length) > kLinkJsonMax) return;
    SendFrame(kLinkJson, {reinterpret_cast<const uint8_t *>(JsonData), static_cast<size_t>(length)});
}

void MultipleGWTCPClient_SendHexData(unsigned char *HexData, int length) {
    if (HexData == nullptr || length < 0 || static_cast<size_t>(length) > kLinkHexMax) return;
    SendFrame(kLinkHex, {HexData, static_cast<size_t>(length)});
}

void MultipleGWTCPClient_SendHeartbeat() { SendFrame(kLinkHeartbeat, {}); }

// The MAC comes first because its size is fixed; the id takes the rest and needs no closing zero,
// as the master works out its size from the frame length.
void MultipleGWTCPClient_GetGwInfo() {
    std::vector<uint8_t> payload(6);
    main_GetHwAddr(payload.data());
    const std::string id = g_GWId.get();
    payload.insert(payload.end(), id.begin(), id.end());
    SendFrame(kLinkIdentity, payload);
}

void MultipleGWTCPClient_Read(int clinetFd) {
    std::vector<uint8_t> frame;
    LinkRead r = link_ReadFrame(clinetFd, frame);
    if (r == LinkRead::kClosed) {
        syslog(LOG_DEBUG, "MultipleGWTCPClient_Read() , Socket revice overtime");
        MultipleGWTCPClient_Close();
    }
    if (r != LinkRead::kFrame) return;
    const size_t length = frame[1] | (frame[2] << 8);
    const uint8_t type = frame[3];
    unsigned char *payload = frame.data() + 4;
    // Cannot wrap below zero: link_ReadFrame drops a length of 0, so the type byte is there.
    const size_t size = length - 1;
    if (type == kLinkHex) {
        if (size > 0 && size <= kLinkHexMax) mscomm_DataOspf(payload, static_cast<int>(size));
    } else if (type == kLinkJson) {
        if (size <= kLinkJsonMax) SlaveJson(reinterpret_cast<const char *>(payload));
    } else if (type == kLinkDeviceList) {
        AnswerDeviceList();
    } else if (type == kLinkHeartbeat) {
        g_NoneResponNum = 0;
    } else if (type == kLinkFileChunk) {
        // Unlike the branches above, this one passes the type byte along and a length that counts
        // it.
        DataSync_RevFileHandle(frame.data() + 3, static_cast<unsigned short>(length));
    } else if (type >= kLinkRecordFirst && type <= kLinkRecordLast) {
        // The frame buffer ends in a zero, so the line is a text; a line with a zero inside is cut there.
        if (size > 0) AddRecordLine(type, reinterpret_cast<const char *>(payload));
    }
}

// Ends for good in run mode 4 or when a pause is cut short; while this gateway is not a slave it
// just waits for the next period.
void MultipleGWTCPClient_TimingSendHeartbeatThread() {
    while (runtime_Pause(kHeartbeatPeriod)) {
        if (g_GwRunMode == 4) return;
        if (g_IfMasterGw != 0) continue;
        // Set before the send, so a quick answer is not overwritten and then taken for a missing
        // one.
        g_NoneResponNum = 1;
        MultipleGWTCPClient_SendHeartbeat();
        if (!runtime_Pause(kHeartbeatAnswerWait)) return;
        // An answer during the pause sets the count to 0 and ends the loop. Without one it goes 1,
        // 2, 3, 4, and 4 is over the limit: the link is given up after four heartbeats, about 12 s
        // after the first.
        while (g_NoneResponNum != 0) {
            ++g_NoneResponNum;
            MultipleGWTCPClient_SendHeartbeat();
            if (!runtime_Pause(kHeartbeatAnswerWait)) return;
            if (g_NoneResponNum > kHeartbeatGiveUp) {
                // Ends the inner loop; the search for a master below then starts with the old link
                // already closed.
                g_NoneResponNum = 0;
                MultipleGWTCPClient_Close();
                broacdast_DiscoverMasterGW();
            }
        }
    }
}

// The first call returns nothing and starts the keeping; later calls return what was dropped since
// the one before.
std::vector<MultipleGWHandedRecord> multipleGW_TakeHandedRecords() {
    std::vector<std::vector<uint8_t>> frames;
    {
        std::lock_guard<std::mutex> lock(sHandedLock);
        sKeepHanded = true;
        // Swapping keeps the lock short: the decoding below works on its own list while other
        // threads go on dropping frames.
        frames.swap(sHanded);
    }
    std::vector<MultipleGWHandedRecord> out;
    for (const std::vector<uint8_t> &f : frames) {
        if (f.size() < 4) continue;
        std::span<const uint8_t> payload(f.data() + 4, f.size() - 4);
        MultipleGWHandedRecord r;
        // Record lines are returned whole with the frame type as their id, JSON only when it is a
        // removal notice from 602 to 609; heartbeats and device-list requests are left out.
        if (f[3] >= kLinkRecordFirst && f[3] <= kLinkRecordLast) {
            r.id = f[3];
            r.line.assign(payload.begin(), payload.end());
            out.push_back(std::move(r));
        } else if (f[3] == kLinkJson && DecodeNotice(payload, r)) {
            out.push_back(std::move(r));
        }
    }
    return out;
}
