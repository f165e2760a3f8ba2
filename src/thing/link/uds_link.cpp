/*
 * Keeps a registered stream connection to the thing-model host alive and moves frames over it. One
 * thread loops through connecting, publishing the descriptor, sending the connect message and
 * reading until the stream ends; received bytes go to the frames hook, and the host's answer sets
 * the registration flag. A timer calls unix_Reconnect, which counts silent checks while registered
 * and otherwise repeats the connect message. Outgoing data funnels into uds_write, whose failure
 * path shuts the socket down so that the reading thread does the closing. uds_SetLinkHooks has to
 * run before unix_init, since the hooks are read without a lock.
 */
#include "thing/link/uds_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/replies.h"
#include "cloud/crypto.h"
#include "runtime/gw_state.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "thing/link/thing_debug.h"
#include "thing/link/thing_dispatch.h"
#include "thing/link/thing_lock.h"
#include "thing/link/thing_settings.h"
#include "thing/link/topic_frame.h"
#include "thing/link/uplink.h"

// The link flags are atomics, so senders and the timer can test them without uds_lock. Such a test
// can be out of date by the time of the send, which is why uds_write checks the socket again under
// the lock.
std::atomic<uint8_t> unixClientSocketConnectStatus{0};
std::atomic<uint8_t> unixClientConnectStatus{0};
std::atomic<uint8_t> unixClientConnectTimeout{0};
std::mutex uds_lock;
SharedText<64> msgid("1");
SharedText<32> msgtime("1605853317000");

// Filled by position, so the order has to match the members of uds_interface_t. The last three
// entries share one signature, and a swap between them would compile unnoticed.
const uds_interface_t uds_interface = {uds_connect_send_cmd, uds_connect_ack, uds_heartbeat,
                                       uds_UserIpcCustomDriverPassthrough};

namespace {
constexpr char kLogTag[] = "uds";
constexpr const char *kSocketDir = "/home/qdu/ipc/path";
constexpr const char kTopicConnect[] = "/user/ipc/custom/driver/connect";
constexpr const char kTopicPassthrough[] = "/user/ipc/custom/driver/passthrough";
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kSendWait = std::chrono::seconds(2);  // longest wait for room to send one whole frame
// Longest a frame may take to arrive whole, from its first bytes: the host writes a frame at once, and even the
// largest crosses the socket in a few milliseconds.
constexpr auto kFrameStall = std::chrono::milliseconds(2000);
// Largest single read; pending grows by this much before a read and is cut back to what came, so a
// longer frame is gathered over several rounds.
constexpr size_t kReadChunk = 65536;
constexpr int kCheckPeriod = 101;       // ticks per link check
constexpr int kMissedChecksLimit = 80;  // the 81st check without a sign of life unregisters
constexpr size_t kMirrorLine = 512;

int sSock = -1;  // udsClient.sock: written by the client thread under uds_lock, read by senders under it
std::atomic<bool> sStarted{false};
std::atomic<int> sCheckPeriod{0};  // 0 until the bridge starts
int sCheckCount = 0;               // timer thread only
std::atomic<int (*)(const unsigned char *, int)> sTestWriter{nullptr};
uds_LinkHooks sHooks{};  // set by the registry's start, before the client thread runs

// Scales the period on first use and keeps it, with 0 meaning not yet computed. A time scale of
// 0.1 gives 101 * 0.1 = 10.1, rounded to 10; the floor of 1 keeps a tiny scale from storing the 0
// that means unset.
int CheckPeriod() {
    int p = sCheckPeriod.load();
    if (p == 0) {
        p = std::max(1, static_cast<int>(std::lround(kCheckPeriod * platform_TimeScale())));
        sCheckPeriod = p;
    }
    return p;
}

// Creates every missing directory of the path, owner-writable only.
int CheckDir(const char *systemPath) {
    std::string real = platform_Path(systemPath);
    // Tries each prefix that ends before a slash or at the end of the path: /a/b gives /a, then
    // /a/b. Starting at 1 skips the empty prefix in front of the leading slash.
    for (size_t i = 1; i <= real.size(); ++i) {
        if (i < real.size() && real[i] != '/') continue;
        std::string prefix = real.substr(0, i);
        if (access(prefix.c_str(), F_OK) == 0) continue;
        // EEXIST is accepted because another process may create the directory between the access
        // test and mkdir.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            MYPRINTF("[%s] mkdir error!\n", "CheckDir");
            return -1;
        }
    }
    return 0;
}

void ClearLinkState() {
    unixClientSocketConnectStatus = 0;
    unixClientConnectStatus = 0;
    unixClientConnectTimeout = 0;
}

// The host must run as root or as the configured uid: anything else listening on the path is not talked to.
bool PeerAllowed(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The uid comes from the kernel's record of the peer, not from anything the peer sends; when
    // it cannot be read the answer is no.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    if (thing_HostUidAllowed(cred.uid, thing_HostUid())) return true;
    MYPRINTF("thing-model host runs as uid %u, not allowed; not connecting\n", static_cast<unsigned>(cred.uid));
    return false;
}

int Connect() {
    const std::string &path = thing_SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also has to hold the terminating zero, which the copy below takes along, so a path
    // exactly as long as the array is refused too.
    if (path.size() >= sizeof addr.sun_path) {
        MYPRINTF("uds path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so a read after a wakeup without data returns EAGAIN instead of holding the
    // thread past a stop. Close-on-exec keeps the descriptor out of programs this process starts.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        write_log_error("uds socket failed\n");
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Printed once per run of failures: the host may be absent for a long time.
        static std::atomic<int> sLastErrno{0};
        // The swap stores the new errno and yields the one before: failures with ENOENT, ENOENT,
        // ECONNREFUSED print the first and the third.
        if (sLastErrno.exchange(errno) != errno) {
            char line[256];
            std::snprintf(line, sizeof line, "uds client connect %s failed: %s", path.c_str(), std::strerror(errno));
            MYPRINTF("%s\n", line);
            debuglog_TmpZbGwDebugZbGwDebugLog(line, "", 0);
        }
        ClearLinkState();
        close(fd);
        return -1;
    }
    if (!PeerAllowed(fd)) {
        ClearLinkState();
        close(fd);
        return -1;
    }
    return fd;
}

// Taking uds_lock waits for a send in progress, so the descriptor cannot be closed, and its number
// reused, while uds_write still works on it. A call with sSock already at -1 closes nothing.
void CloseSocket() {
    std::lock_guard<std::mutex> lock(uds_lock);
    if (sSock >= 0) close(sSock);
    sSock = -1;
    // The registration belongs to the connection: a new host instance must answer the connect message first.
    unixClientConnectStatus = 0;
    unixClientConnectTimeout = 0;
}

// Milliseconds left of the time an incomplete frame has to complete; -1 (no limit) when none is pending.
int FrameWaitLeftMs(const std::string &pending, std::chrono::steady_clock::time_point since) {
    if (pending.empty()) return -1;
    // Rounded up, because 0 means expired to the caller: 0.4 ms left becomes 1 and poll sleeps,
    // where rounding down would end the connection early. Past the deadline the difference is
    // negative and is lifted to 0, since poll reads a negative wait as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(since + kFrameStall - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Reads until the host closes the stream, a read fails, a frame stops short or a stop comes. pending keeps an
// incomplete frame. One whose length lies would swallow every later frame (heartbeats, the connect reply), so a
// frame gets kFrameStall from its first bytes to complete; then the connection ends and the next starts in step.
void ReadUntilClosed(int fd) {
    std::string pending;
    auto pendingSince = std::chrono::steady_clock::now();
    pollfd fds[2] = {{fd, POLLIN, 0}, {runtime_StopFd(), POLLIN, 0}};
    while (!runtime_StopRequested()) {
        // Tested before each wait, so also after each read: a host that keeps sending without ever
        // completing the frame is still cut off.
        if (FrameWaitLeftMs(pending, pendingSince) == 0) {
            MYPRINTF("frame from the thing-model host not complete %lld ms after its start (%zu bytes kept): "
                     "reconnecting\n", static_cast<long long>(kFrameStall.count()), pending.size());
            return;
        }
        if (poll(fds, 2, FrameWaitLeftMs(pending, pendingSince)) < 0) {
            if (errno == EINTR) continue;
            write_log_error("uds client select error: %d,%s\n", errno, std::strerror(errno));
            return;
        }
        // The stop descriptor is what wakes a wait without limit; with the socket alone, a quiet
        // host would hold the thread in poll after a stop request.
        if (fds[1].revents) return;
        // A timeout arrives here with no events and goes back to the test at the top, which then
        // finds 0 ms left. A hang-up or socket error also sets revents, and the read below reports
        // it.
        if (!fds[0].revents) continue;
        const size_t old = pending.size();
        pending.resize(old + kReadChunk);
        ssize_t n = read(fd, pending.data() + old, kReadChunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pending.resize(old);
            continue;
        }
        if (n <= 0) {
            pending.resize(old);
            write_log_error("uds client read: %d,%s\n", n == 0 ? 0 : errno, n == 0 ? "closed" : std::strerror(errno));
            return;
        }
        pending.resize(old + static_cast<size_t>(n));
        // The hook gets a view into pending and must be done with the frames' texts when it
        // returns, because the erase moves the bytes. If two frames of 100 bytes and the first 30
        // bytes of a third are there, used is 200 and 30 bytes stay.
        const size_t used = sHooks.frames ? sHooks.frames(pending) : pending.size();
        pending.erase(0, used);
        // What is left began in this read unless the frame kept from before is still the one not complete.
        if (old == 0 || used > 0) pendingSince = std::chrono::steady_clock::now();
    }
}

void ClientThread() {
    debug_WriteProcessThreadPid("uds_client_socket_thread", -1);
    while (!runtime_StopRequested()) {
        int fd = Connect();
        if (fd < 0) {
            // Only a failed attempt pauses; after a connection that has ended, the next attempt
            // follows at once.
            if (!runtime_WaitFor(kRetryPause)) break;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(uds_lock);
            sSock = fd;
        }
        debug_WriteProcessThreadPid("uds_client_socket_thread", fd);
        // The descriptor and this flag must both be set before the connect message goes out, since
        // uds_write refuses to send while either is missing.
        unixClientSocketConnectStatus = 1;
        unixClientConnectTimeout = 0;
        MYPRINTF("uds client connected to %s\n", thing_SocketPath().c_str());
        {
            // uds_write takes uds_lock inside this mutex, so uds_lock must be free here: it is not
            // recursive. The block ends before reading starts, and neither lock is held while
            // waiting for the host.
            std::lock_guard lock(operate_sid_list_mutex);
            uds_connect_send_cmd();
        }
        ReadUntilClosed(fd);
        CloseSocket();
    }
    CloseSocket();
    ClearLinkState();
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

void uds_SetLinkHooks(const uds_LinkHooks &hooks) { sHooks = hooks; }

int unix_init() {
    if (sStarted.exchange(true)) return 0;
    CheckPeriod();
    CheckDir(kSocketDir);
    if (!runtime_StartThread("uds_client_socket_thread", 0, ClientThread)) {
        MYPRINTF("[%s]-->pthread_create failed\n", "uds_client_init");
        MYPRINTF("[%s]-->uds client init failed\n", "uds_init");
        return -1;
    }
    return 0;
}

int uds_write(const unsigned char *frame, int size) {
    if (frame == nullptr || size <= 0) return -1;
    // Held for the whole frame, so frames of different threads cannot mix. In exchange, a full
    // socket can keep the other senders waiting for about kSendWait.
    std::lock_guard<std::mutex> lock(uds_lock);
    // Looked at before the socket, so a test needs no connection. The writer runs with uds_lock
    // held and must not call uds_write itself.
    if (auto writer = sTestWriter.load()) return writer(frame, size);
    if (sSock < 0 || unixClientSocketConnectStatus.load() != 1) return -1;
    // One deadline for the whole frame, not for each send: a host that drains a few bytes at a
    // time does not gain a new wait with each of them.
    const auto deadline = std::chrono::steady_clock::now() + kSendWait;
    size_t sent = 0;
    const size_t total = static_cast<size_t>(size);
    while (sent < total) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE, where SIGPIPE would by default end the
        // process. A short count is normal: if 200000 of 300000 bytes are taken, the next round
        // goes on at offset 200000.
        ssize_t n = send(sSock, frame + sent, total - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{sSock, POLLOUT, 0};
            // The result is not needed: ready, timed out or interrupted, the loop tries send again
            // and measures the time left anew.
            poll(&p, 1, static_cast<int>(left.count()));
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "uds_write send:%zd,errno:%d,%s", n, errno, std::strerror(errno));
        debuglog_TmpZbGwDebugZbGwDebugLog(line, "", 0);
        unixClientConnectStatus = 0;
        unixClientConnectTimeout = 0;
        break;
    }
    if (sent == total) return size;
    // Half a frame would leave the host's parser out of step: end this connection, the client thread reconnects.
    MYPRINTF("uds_write: frame of %d bytes not sent whole (%zu), link dropped\n", size, sent);
    // shutdown and not close, as the descriptor belongs to the client thread: its poll wakes, its
    // read meets the end of the stream and CloseSocket follows. A frame of which no byte went out
    // before the deadline drops the link as well.
    shutdown(sSock, SHUT_RDWR);
    return -1;
}

void uds_connect_send_cmd() {
    cJSON *msg = cJSON_CreateObject();
    cJSON_AddStringToObject(msg, "driver", DRV_NAME);
    cJSON_AddStringToObject(msg, "code", kDriverCode);
    cJSON_AddStringToObject(msg, "IMEI", GwSN.get().c_str());
    if (sHooks.connectImages) sHooks.connectImages(msg);
    std::string text = bus_PrintJson(msg, false);
    cJSON_Delete(msg);
    // Sent by the writer that does not ask for registration; thing_SendUplink would refuse, since
    // this message is what brings the registration about.
    ZBDriver_UDSWriteTopic(kTopicConnect, text.c_str());
    debuglog_TmpZbGwDebugZbGwDebugLog(text.c_str(), "", 0);
}

// The reply's content is not looked at, its arrival is the registration. The flag is set before
// the hook runs, so what the hook sends through thing_SendUplink passes the registration test.
void unixConnectAckHandler(cJSON *) {
    unixClientConnectStatus = 1;
    unixClientConnectTimeout = 0;
    if (sHooks.registered) sHooks.registered();
}

cJSON *uds_connect_ack(cJSON *payload) {
    unixConnectAckHandler(payload);
    return nullptr;
}

void unixHeatbeatHandler() { unixClientConnectTimeout = 0; }

cJSON *uds_heartbeat(cJSON *payload) {
    // A payload that is not an object neither counts as a sign of life nor gets a reply.
    if (!cJSON_IsObject(payload)) return nullptr;
    unixHeatbeatHandler();
    cJSON *reply = cJSON_CreateObject();
    cJSON_AddStringToObject(reply, "driver", DRV_NAME);
    return reply;
}

// Takes the command out of the Base64 text in "data" and dispatches it as requester 0, where the
// binary passthrough uses kPassthroughRequester. Missing or undecodable data ends here, and no
// reply object is returned either way.
cJSON *uds_UserIpcCustomDriverPassthrough(cJSON *payload) {
    thing_Mirror("DebugRsp", "uds_UserIpcCustomDriverPassthrough:", thing_MaskedText(payload, false), kMirrorLine);
    const cJSON *data = cJSON_GetObjectItem(payload, "data");
    if (!cJSON_IsString(data)) return nullptr;
    std::optional<std::string> request = uds_Base64Decode(data->valuestring);
    if (!request) {
        MYPRINTF("passthrough data is not Base64, dropped\n");
        return nullptr;
    }
    thing_Mirror("DebugRsp", "uds_UserIpcCustomDriverPassthrough:", thing_MaskedJsonText(*request), kMirrorLine);
    thing_DispatchLocal(0, *request);
    return nullptr;
}

// With a period of 101 and 100 calls counted this gives 1, just after a check 101. It reads
// sCheckCount without a lock, so it belongs on the thread that calls unix_Reconnect.
int unix_TicksToNextCheck() { return std::max(1, CheckPeriod() - sCheckCount); }

void unix_Reconnect() {
    if (++sCheckCount < CheckPeriod()) return;
    sCheckCount = 0;
    // While registered, a check only counts, and a heartbeat sets the count back to 0. Checks 1 to
    // 80 pass quietly; the 81st makes 81 > 80 and drops the registration, at the default period at
    // most 81 * 101 = 8181 ticks after the last heartbeat. The socket stays open, and the next
    // check takes the other branch and asks for registration again.
    if (unixClientConnectStatus.load() == 1) {
        if (++unixClientConnectTimeout > kMissedChecksLimit) {
            unixClientConnectStatus = 0;
            unixClientConnectTimeout = 0;
            MYPRINTF("thing-model host silent for %d link checks: registration dropped\n", kMissedChecksLimit + 1);
        }
        return;
    }
    // Also reached without a socket: uds_write then refuses the frame and the next check tries
    // again.
    std::lock_guard lock(operate_sid_list_mutex);
    uds_connect_send_cmd();
}

int uds_UdsPassthroughDataUp(unsigned short ThemeLen, unsigned char *Theme, unsigned short PayloadLen,
                             unsigned char *Payload) {
    if (unixClientConnectStatus.load() != 1 || Theme == nullptr || Payload == nullptr) return 0;
    // Both texts are bounded by their lengths, so neither needs a terminating zero.
    std::string frame = topicframe_PassthroughUp(std::string_view(reinterpret_cast<char *>(Theme), ThemeLen),
                                                 std::string_view(reinterpret_cast<char *>(Payload), PayloadLen));
    if (frame.empty()) {
        MYPRINTF("publication of %u bytes on %.*s too large for a passthrough frame, not sent\n", PayloadLen,
                 static_cast<int>(std::min<unsigned short>(ThemeLen, 64)), reinterpret_cast<char *>(Theme));
        return 0;
    }
    uds_write(reinterpret_cast<const unsigned char *>(frame.data()), static_cast<int>(frame.size()));
    return 0;
}

int uds_UdsPassthroughDataDown(int len, const char *payload) {
    if (payload == nullptr || len <= 0) return 0;
    std::string request(payload, static_cast<size_t>(len));
    thing_Mirror("uds_UdsPassthroughDataDown", "", thing_MaskedJsonText(request), kMirrorLine);
    thing_DispatchLocal(kPassthroughRequester, request);
    return 0;
}

void uds_UserIpcCustomDriverPassthroughSend(const char *from, const char *to, const char *JsonOut) {
    if (unixClientConnectStatus.load() != 1 || JsonOut == nullptr) return;
    cJSON *msg = cJSON_CreateObject();
    // The message carries the id of the host's last request, and JsonOut travels as Base64 in
    // "data", the same form the receiving handler above decodes.
    cJSON_AddStringToObject(msg, "id", msgid.get().c_str());
    cJSON_AddStringToObject(msg, "form", from ? from : "");
    cJSON_AddStringToObject(msg, "to", to ? to : "");
    cJSON_AddStringToObject(msg, "format", "binary");
    cJSON_AddStringToObject(msg, "data", uds_Base64Encode(JsonOut).c_str());
    const std::string text = bus_PrintJson(msg, true);
    cJSON_Delete(msg);
    if (!text.empty()) ZBDriver_UDSWriteTopic(kTopicPassthrough, text.c_str());
}

std::string uds_Base64Encode(std::string_view bytes) {
    std::vector<char> in(bytes.begin(), bytes.end());
    // Base64 makes 4 characters of every 3 bytes begun, and this size covers them with two to
    // spare: 4 bytes need 8 characters, and 4 * 6 / 3 + 2 gives 10.
    std::vector<char> out(4 * (bytes.size() + 2) / 3 + 2);
    int n = base64Encode(in.data(), out.data(), static_cast<int>(in.size()));
    return std::string(out.data(), static_cast<size_t>(std::max(n, 0)));
}

std::optional<std::string> uds_Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two trailing = signs count as padding: QQ== leaves a body of 2, while ==== keeps two
    // = signs in the body and fails the alphabet test.
    size_t body = text.size();
    while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
    if (!std::all_of(text.begin(), text.begin() + static_cast<long>(body), IsBase64Char)) return std::nullopt;
    // Empty text is valid and means no bytes. It has to be answered here, because a count of 0 is
    // taken for a failure below.
    if (text.empty()) return std::string();
    std::vector<char> in(text.begin(), text.end());
    // The decoder is given no input length, so the text has to end in a zero.
    in.push_back('\0');
    std::vector<char> out(text.size() / 4 * 3 + 1);
    int n = base64Decode(in.data(), out.data(), static_cast<int>(out.size()));
    if (n <= 0) return std::nullopt;
    return std::string(out.data(), static_cast<size_t>(n));
}

void uds_SetWriterForTest(int (*writer)(const unsigned char *, int)) { sTestWriter = writer; }

// Replaces the scaled period; 0 makes CheckPeriod compute it again from the time scale.
void uds_SetCheckPeriodForTest(int ticks) {
    sCheckPeriod = ticks;
    sCheckCount = 0;
}
