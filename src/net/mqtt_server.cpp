// Design: the broker reader thread (runtime/reader_threads) polls every socket of the list and calls
// MqttServer_PollReventHandle. It alone accepts, reads and frees records, so a record it is handling cannot vanish
// under it; it holds no lock while a command runs (the command publishes, which walks the list). Publishing threads
// walk the list under the shared guard and write under cond_mutex_MqttServer; a failed write shuts the socket down
// and leaves the removal to the reader, so no thread frees a record another one is walking.
// The reader never waits on one socket: a packet's first bytes stay in the record until the rest comes, so a client
// that stalls or drips costs the others nothing. The time limits of pending connections are kept by a timer in the
// poll set, armed only while some connection is pending, so an idle broker is not woken.
#include "net/mqtt_server.h"
#include "net/accept_gate.h"
#include "net/socket_read.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/mqtt_codec.h"
#include "cloud/crypto.h"
#include "net/multi_gw_link.h"
#include "net/socket_list.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "thing/topics/debug_topics.h"
#include "zcl/file_transfer.h"

socketRecord_t *socketRecordHead = nullptr;
std::mutex cond_mutex_MqttServer;

namespace {
constexpr char kLogTag[] = "MqttServer";
constexpr uint32_t kMaxInbound = 8192;
constexpr int kMaxPayloadOut = 0xBFFF;
constexpr size_t kMaxTheme = 1023;
constexpr auto kWritePause = std::chrono::milliseconds(2);
constexpr int kWriteRetries = 151;
WritePacer sWritePacer(kWritePause);  // guarded by cond_mutex_MqttServer
constexpr size_t kReadBudget = 16384;  // per event, so one busy client cannot hold the reader
// A packet whose rest has not come within this is given up with error 5 and the connection closed.
constexpr auto kPacketStall = std::chrono::milliseconds(1000);
constexpr auto kSweepPeriod = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;
std::atomic<int64_t> sConnectWithinMs{30000};  // a connection must send its CONNECT within this
int sSweepFd = -1;         // opened and closed with the list head
bool sSweepArmed = false;  // reader thread only
AcceptGate sGate("the broker");

// Owns the records from socketRecordHead; never held by a command.
GuardedList<socketRecord_t> sClients{socketRecordHead};
using Walk = GuardedList<socketRecord_t>::Walk;
using Edit = GuardedList<socketRecord_t>::Edit;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

void Publish(int fd, const std::string &text, const char *topic, unsigned char all) {
    std::string copy = text;
    MqttClientServerUnixSocketServer_PublishMessage(fd, copy.data(), static_cast<int>(copy.size()),
                                                    const_cast<char *>(topic),
                                                    static_cast<unsigned short>(std::strlen(topic)), all);
}

void SendError(int fd, int code) {
    Publish(fd, "{\"Data_ID\":404,\"Data\":{\"Error\":" + std::to_string(code) + "}}", "Error_Respon", 0);
}

// The caller holds cond_mutex_MqttServer. Drops the client (shutdown; the reader removes it) on failure.
int WriteAll(socketRecord_t *rec, const uint8_t *buf, size_t len) {
    const ssize_t last = socket_PacedSend(rec->socketFd, buf, len, sWritePacer, kWritePause, kWriteRetries);
    if (last < 0) {
        MYPRINTF("write to socket %d failed: %s\n", rec->socketFd, std::strerror(errno));
        rec->dropped = true;
        ::shutdown(rec->socketFd, SHUT_RDWR);
    }
    return static_cast<int>(last);
}

int WriteRecord(socketRecord_t *rec, const uint8_t *buf, size_t len) {
    if (rec->dropped) return -1;
    std::lock_guard<std::mutex> w(cond_mutex_MqttServer);
    return WriteAll(rec, buf, len);
}

// The caller walks the list (shared guard) or is the reader thread.
void PublishToRecord(socketRecord_t *rec, const char *payload, int len, std::string_view theme, bool encrypt) {
    if (len < 0 || len > kMaxPayloadOut || !rec->IsConnect || rec->dropped) return;
    if (theme.size() > kMaxTheme) theme = theme.substr(0, kMaxTheme);
    std::string topic = g_GWId.get() + "/" + std::string(theme);
    std::vector<uint8_t> body(reinterpret_cast<const uint8_t *>(payload),
                              reinterpret_cast<const uint8_t *>(payload) + len);
    if (encrypt) {
        unsigned char key[16];
        bool withKey = false;
        {
            std::lock_guard<std::mutex> k(rec->keyLock);
            if (rec->SetAes == 1) {
                std::memcpy(key, rec->AesKey, 16);
                withKey = true;
            }
        }
        if (withKey) {
            body.resize(static_cast<size_t>(len) + 16);
            int n = curlpost_AESEncrypt(body.data(), len, key);
            std::memset(key, 0, sizeof key);
            if (n < 0) return;
            body.resize(static_cast<size_t>(n));
        }
    }
    std::vector<uint8_t> packet = mqtt_BuildPublish(topic, body.data(), body.size(), 0, 2,
                                                    mqtt_NextPacketId(rec->publish_seq));
    if (packet.empty()) {
        MYPRINTF("topic %s too long, not sent\n", topic.c_str());
        return;
    }
    WriteRecord(rec, packet.data(), packet.size());
}

void PublishToFd(int fd, char *payload, int len, std::string_view theme, bool encrypt) {
    Walk walk(sClients);
    if (socketRecord_t *rec = walk.find(fd)) PublishToRecord(rec, payload, len, theme, encrypt);
}

void WriteToFd(int fd, const std::vector<uint8_t> &bytes) {
    MqttServer_Write(const_cast<uint8_t *>(bytes.data()), static_cast<unsigned int>(bytes.size()), fd);
}

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ReadResult ReadAvailable(socketRecord_t *rec, size_t budget) { return socket_ReadAvailable(rec->socketFd, &rec->rx, budget); }

// Handles one whole packet; false when the client was closed.
bool HandlePacket(socketRecord_t *rec, uint8_t *packet, const mqtt_FixedHeader &h) {
    const int fd = rec->socketFd;
    const uint8_t type = packet[0] >> 4;
    const uint8_t flags = packet[0] & 0x0F;
    if (!rec->IsConnect && type != 1) {
        MYPRINTF("socket %d sent type %u before CONNECT, closed\n", fd, type);
        MqttServer_Close(fd);
        return false;
    }
    switch (type) {
        case 1:
            if (flags == 0) MqttServer_ConnectHandle(fd, packet);
            break;
        case 3:
            if (g_GwRunMode != 0) {
                SendError(fd, 2);
                break;
            }
            MqttServer_PublishHandle(fd, packet, flags);
            break;
        case 5:
            if (h.remaining == 2) MqttClientServer_QOS2PUBRECPUBRELHandle(fd, packet, 0x62);
            break;
        case 6:
            if (flags == 2 && h.remaining == 2) MqttClientServer_QOS2PUBRECPUBRELHandle(fd, packet, 0x70);
            break;
        case 8:
            if (flags == 2) MqttClientServer_SubscribeHandle(fd, packet);
            break;
        case 10:
            if (flags == 2) MqttClientServer_UnSubscribeHandle(fd, packet);
            break;
        case 12:
            MqttServer_PingReqHandle(fd);
            break;
        case 14:
            MqttServer_Close(fd);
            return false;
        default:
            break;  // 0, 2, 4, 7, 9, 11, 13, 15: nothing to answer
    }
    return true;
}

// Arms the periodic sweep (when some connection is pending) or stops it. Reader thread only.
void SetSweep(bool on) {
    if (on == sSweepArmed || sSweepFd < 0) return;
    itimerspec t{};
    if (on) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepPeriod).count();
        t.it_value.tv_nsec = t.it_interval.tv_nsec = static_cast<long>(ns);
    }
    if (::timerfd_settime(sSweepFd, 0, &t, nullptr) == 0) sSweepArmed = on;
}

// Closes the connections that sent no CONNECT in time or whose packet stopped short; stops the timer when none
// is pending any more.
void Sweep() {
    uint64_t ticks = 0;
    if (::read(sSweepFd, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return;
    const Clock::time_point now = Clock::now();
    const auto connectWithin = std::chrono::milliseconds(sConnectWithinMs.load());
    struct Late {
        int fd;
        bool tell;
    };
    std::vector<Late> late;
    bool pending = false;
    {
        Walk walk(sClients);
        if (!walk.head()) return;
        for (socketRecord_t *r = walk.first(); r; r = r->next.get()) {
            if (!r->rx.empty() && now - r->lastBytesAt >= kPacketStall) {
                late.push_back({r->socketFd, r->IsConnect != 0});
            } else if (!r->IsConnect && now - r->acceptedAt >= connectWithin) {
                late.push_back({r->socketFd, false});
            } else if (!r->IsConnect || !r->rx.empty()) {
                pending = true;
            }
        }
    }
    for (const Late &l : late) {
        MYPRINTF("socket %d: %s, closed\n", l.fd, l.tell ? "the rest of a packet never came" : "no CONNECT in time");
        if (l.tell) SendError(l.fd, 5);
        MqttServer_Close(l.fd);
    }
    if (!pending) SetSweep(false);
}

void UpdateCarryOver(socketRecord_t *rec) {
    rec->ReadMoreNum = static_cast<uint8_t>(std::min<size_t>(rec->rx.size(), sizeof rec->ReadMoreData));
    std::memcpy(rec->ReadMoreData, rec->rx.data(), rec->ReadMoreNum);
}
}  // namespace

int MqttServer_SocketBindListen(int port) {
    Edit edit(sClients);
    if (edit.head()) return 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetNonBlocking(fd);
    const int sweep = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sweep < 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A queue of 5 loses connections of a burst for good (the peer's final ACK is dropped while the queue is
    // full, and it already counts itself connected): the system's limit holds a burst of apps reconnecting.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || ::listen(fd, SOMAXCONN) < 0) {
        MYPRINTF("bind/listen on %d failed: %s\n", port, std::strerror(errno));
        ::close(fd);
        ::close(sweep);
        return -1;
    }
    auto head = std::make_unique<socketRecord_t>();
    head->socketFd = fd;
    edit.open(std::move(head));
    sSweepFd = sweep;
    sSweepArmed = false;
    return 0;
}

int MqttServer_Accept() {
    int listenFd;
    {
        Walk walk(sClients);
        if (!walk.head()) return -1;
        listenFd = walk.head()->socketFd;
    }
    auto rec = std::make_unique<socketRecord_t>();
    rec->clilen = sizeof rec->cli_addr;
    AcceptGate::End end;
    int fd = sGate.accept(listenFd, reinterpret_cast<sockaddr *>(&rec->cli_addr), &rec->clilen, SOCK_CLOEXEC, &end);
    if (fd <= 0) {
        // One failed accept (a peer that reset early, a descriptor shortage) must not end the gateway, and a
        // shortage is told once, not at every pass it lasts.
        if (end == AcceptGate::End::kNonePending || end == AcceptGate::End::kShort) return -1;
        debuglog_EtcQzkdatZbCoordinatorDebugLog("MqttServer_Accept:newMqttClientSocket->socketFd <= 0", 0);
        bus_Debug("MqttServer_Accept:newMqttClientSocket->socketFd <= 0");
        if (fd == 0) {
            ::close(fd);
            sGate.closed();
        }
        return -1;
    }
    debug_WriteProcessThreadPid("main_MqttServerReadPollThread", fd);
    rec->socketFd = fd;
    rec->publish_seq = 1;
    rec->acceptedAt = Clock::now();
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetNonBlocking(fd);
    std::string lines;
    const bool logged = log_switch.load() == 1;  // the whole list per accept: built only when it is written
    {
        Edit edit(sClients);
        edit.append(std::move(rec));
        for (socketRecord_t *r = edit.head(); logged && r; r = r->next.get())
            lines += "MqttServer_Accept:srchRec_List->socketFd-" + std::to_string(r->socketFd) + "\n";
    }
    if (logged) debuglog_TmpZbGwDebugZbGwDebugLog(lines.c_str(), "", 0);
    SetSweep(true);  // until its CONNECT comes
    return fd;
}

void MqttServer_Close(int rmSocketFd) {
    GuardedList<socketRecord_t>::Owned gone = Edit(sClients).unlink(rmSocketFd);
    if (!gone) return;
    FileTransfer_ClientClosed(rmSocketFd);  // its upload and download files go with it
    {
        std::lock_guard<std::mutex> w(cond_mutex_MqttServer);  // no write in flight on this socket
        ::close(gone->socketFd);
    }
    sGate.closed();
    std::memset(gone->AesKey, 0, sizeof gone->AesKey);
}

void MqttServer_CloseAllClients() {
    Walk walk(sClients);
    for (socketRecord_t *r = walk.first(); r; r = r->next.get()) {
        r->dropped = true;
        ::shutdown(r->socketFd, SHUT_RDWR);
    }
}

void MqttServer_Shutdown() {
    Edit edit(sClients);
    socketlist_CloseChain(edit.takeAll());
    sGate.reset();
    if (sSweepFd >= 0) ::close(sSweepFd);
    sSweepFd = -1;
    sSweepArmed = false;
}

void MqttServer_SetConnectWithinForTest(std::chrono::milliseconds limit) { sConnectWithinMs = limit.count(); }

void MqttServer_PollReventHandle(int clinetFd, int revent) {
    int listenFd = -1;
    int sweepFd = -1;
    {
        Walk walk(sClients);
        if (walk.head()) {
            listenFd = walk.head()->socketFd;
            sweepFd = sSweepFd;
        }
    }
    if (clinetFd == listenFd) {
        // Every pending connection in one pass: a burst of connects must not wait a reader pass each.
        if (revent & POLLIN)
            while (MqttServer_Accept() >= 0) {
            }
        return;
    }
    if (clinetFd == sweepFd && sweepFd >= 0) {
        if (revent & POLLIN) Sweep();
        return;
    }
    // What arrived before a hang-up (a last PUBLISH, then DISCONNECT and FIN) is still handled.
    if ((revent & POLLIN) && clinetFd > 0) MqttServer_Read(clinetFd);
    if ((revent & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) || clinetFd == 0) MqttServer_Close(clinetFd);
}

void MqttServer_Read(int clinetFd) {
    socketRecord_t *rec = Walk(sClients).find(clinetFd);
    if (!rec) return;
    const ReadResult first = ReadAvailable(rec, kReadBudget);
    if (first == ReadResult::kClosed) {
        MqttServer_Close(clinetFd);
        return;
    }
    if (first != ReadResult::kNothing) rec->lastBytesAt = Clock::now();
    for (;;) {
        // A stop ends the daemon now: hundreds of pipelined requests, each answered at the write pace to every
        // client, would hold it for seconds. What is not handled is lost with the connection.
        if (runtime_StopRequested()) return;
        mqtt_FixedHeader h;
        mqtt_HeaderResult hr = mqtt_ParseFixedHeader(rec->rx.data(), rec->rx.size(), &h);
        if (hr == mqtt_HeaderResult::kNeedMore) break;  // a split header waits for its next bytes
        if (hr == mqtt_HeaderResult::kMalformed || h.remaining > kMaxInbound) {
            // The stream cannot be resynchronised: end this one connection.
            MYPRINTF("socket %d: bad remaining length, closed\n", clinetFd);
            MqttServer_Close(clinetFd);
            return;
        }
        const size_t total = h.headerLen + h.remaining;
        if (rec->rx.size() < total) break;  // the rest comes with later reads
        std::vector<uint8_t> packet(rec->rx.begin(), rec->rx.begin() + static_cast<long>(total));
        packet.push_back(0);
        rec->rx.erase(rec->rx.begin(), rec->rx.begin() + static_cast<long>(total));
        if (!HandlePacket(rec, packet.data(), h)) return;
    }
    UpdateCarryOver(rec);
    // The peer's last packets are handled before its end of stream closes it.
    if (first == ReadResult::kDataThenClosed) {
        MqttServer_Close(clinetFd);
        return;
    }
    if (!rec->rx.empty()) SetSweep(true);
}

void MqttServer_ConnectHandle(int clinetfd, unsigned char *) {
    static const std::vector<uint8_t> kConnack{0x20, 0x02, 0x00, 0x00};
    WriteToFd(clinetfd, kConnack);
    Walk walk(sClients);
    if (socketRecord_t *rec = walk.find(clinetfd)) rec->IsConnect = 1;
}

void MqttServer_PingReqHandle(int clinetfd) { WriteToFd(clinetfd, {0xD0, 0x00}); }

void MqttServer_PublishHandle(int clinetfd, unsigned char *Data, unsigned char Head_L) {
    const int remaining = ResidueLength(reinterpret_cast<const char *>(Data));
    if (remaining < 0) return;
    const size_t len = 1 + static_cast<size_t>(mqtt_LengthBytes(static_cast<uint32_t>(remaining))) +
                       static_cast<size_t>(remaining);
    auto view = mqtt_ParsePublish(Data, len);
    if (!view) return;
    const uint8_t qos = (Head_L >> 1) & 3;
    if (qos == 1) WriteToFd(clinetfd, {0x40, 0x02, static_cast<uint8_t>(view->id >> 8), static_cast<uint8_t>(view->id)});
    if (qos == 2) WriteToFd(clinetfd, {0x50, 0x02, static_cast<uint8_t>(view->id >> 8), static_cast<uint8_t>(view->id)});
    std::string topic(view->topic);
    std::vector<char> payload(view->payloadLen + 1, 0);
    std::memcpy(payload.data(), view->payload, view->payloadLen);
    const int plen = static_cast<int>(view->payloadLen);
    if (topic.find("FileTransfer/SendFile") != std::string::npos) {
        std::string entry = topic + " " + std::string(payload.data(), view->payloadLen);
        debuglog_TmpZbGwDebugZbGwDebugLog(entry.c_str(), "", static_cast<int>(entry.size()));
        FileTransfer_PublishTopicUploadFileBytesFwriterHandle(reinterpret_cast<unsigned char *>(payload.data()),
                                                              clinetfd, plen);
    } else if (topic.find("Quvix/Test") != std::string::npos) {
        ZBDriver_PublishTopicQuvixTestHandle(clinetfd, topic.c_str(), payload.data(), plen);
    } else if (topic.find("SendAESKey") != std::string::npos) {
        MqttServer_PublishTopicAESKeyHandle(payload.data(), clinetfd);
    } else {
        bus_HandRequest(clinetfd, payload.data(), plen);
    }
}

void MqttServer_PublishTopicAESKeyHandle(char *JsonData, int clientfd) {
    JsonPtr root(cJSON_Parse(JsonData), cJSON_Delete);
    if (!root) {
        SendError(clientfd, 1);
        return;
    }
    cJSON *data = cJSON_GetObjectItem(root.get(), "Data");
    cJSON *key = cJSON_IsObject(data) ? cJSON_GetObjectItem(data, "AesKey") : nullptr;
    if (!cJSON_IsString(key) || !key->valuestring) return;
    std::string b64(key->valuestring, strnlen(key->valuestring, 512));
    std::vector<char> plain(1024, 0);
    if (curlpost_DecryptForBase64RSA(reinterpret_cast<unsigned char *>(b64.data()), plain.data()) != 0) {
        Publish(clientfd, "{\"Data_ID\":100,\"Data\":{\"Result\":1}}", "SendAESKey_Respon", 0);
        return;
    }
    socketRecord_t *rec = Walk(sClients).find(clientfd);
    if (!rec) {
        std::memset(plain.data(), 0, plain.size());
        syslog(LOG_DEBUG, "Error:socketRecordisnull");
        return;
    }
    {
        std::lock_guard<std::mutex> k(rec->keyLock);
        std::memset(rec->AesKey, 0, sizeof rec->AesKey);
        rec->SetAes = 0;
    }
    // The confirmation still goes out in plain to this client; the key is in force from the next message on.
    Publish(clientfd, "{\"Data_ID\":100,\"Data\":{\"Result\":0}}", "SendAESKey_Respon", 0);
    {
        std::lock_guard<std::mutex> k(rec->keyLock);
        std::memcpy(rec->AesKey, plain.data(), 16);
        rec->AesKey[16] = '\0';
        rec->SetAes = 1;
    }
    std::memset(plain.data(), 0, plain.size());
}

int MqttServer_Write(unsigned char *buf, unsigned int len, int fdClient) {
    if (fdClient == 0) return 0;
    Walk walk(sClients);
    socketRecord_t *rec = walk.find(fdClient);
    if (!rec) return -1;
    return WriteRecord(rec, buf, len);
}

socketRecord_t *MqttServer_GetClientRecordBySocketfd(int clinet) {
    return Walk(sClients).find(clinet);
}

void MqttServer_GetClientRecord(int *fds, int maxFds) {
    Walk walk(sClients);
    int i = 0;
    for (socketRecord_t *r = walk.head(); r && i < maxFds; r = r->next.get()) fds[i++] = r->socketFd;
    if (walk.head() && i < maxFds) fds[i] = sSweepFd;
    if (walk.head() && maxFds > 0 && !sGate.open()) fds[0] = -1;  // poll leaves a negative descriptor out
}

int MqttServer_GetMqttClientsNum() {
    Walk walk(sClients);
    if (!walk.head()) return -1;
    int n = 1;  // the sweep timer
    for (socketRecord_t *r = walk.head(); r; r = r->next.get()) ++n;
    return n;
}

int MqttClientServer_PublishWithQos(int clientfd, const char *topic, const char *msg, unsigned short msgl,
                                    unsigned char retain, unsigned char qos, unsigned short *message_id) {
    Walk walk(sClients);
    socketRecord_t *rec = walk.find(clientfd);
    if (!rec) return 1;
    uint16_t id = 0;
    if (qos == 1 || qos == 2) id = mqtt_NextPacketId(rec->publish_seq);
    if (message_id) *message_id = id;
    std::vector<uint8_t> packet = mqtt_BuildPublish(topic, reinterpret_cast<const uint8_t *>(msg), msgl, retain, qos, id);
    if (!packet.empty()) WriteRecord(rec, packet.data(), packet.size());
    return 1;
}

int MqttClientServer_Publish(int clientfd, const char *topic, const char *msg, unsigned short msglen,
                             unsigned char retain) {
    return MqttClientServer_PublishWithQos(clientfd, topic, msg, msglen, retain, 2, nullptr);
}

int MqttClientServer_SubscribeHandle(int clinetfd, unsigned char *Data) {
    const int remaining = ResidueLength(reinterpret_cast<const char *>(Data));
    if (remaining < 0) return 0;
    auto ack = mqtt_SubAckFor(Data, 1 + mqtt_LengthBytes(static_cast<uint32_t>(remaining)) + remaining);
    if (ack) WriteToFd(clinetfd, *ack);
    return 0;
}

int MqttClientServer_UnSubscribeHandle(int clinetfd, unsigned char *Data) {
    const int remaining = ResidueLength(reinterpret_cast<const char *>(Data));
    if (remaining < 0) return 0;
    std::vector<std::string> topics;
    auto ack = mqtt_UnsubAckFor(Data, 1 + mqtt_LengthBytes(static_cast<uint32_t>(remaining)) + remaining, &topics);
    for (const std::string &t : topics) MYPRINTF("socket %d unsubscribes %s\n", clinetfd, t.c_str());
    if (ack) WriteToFd(clinetfd, *ack);
    return 0;
}

int MqttClientServer_QOS2PUBRECPUBRELHandle(int clinetfd, unsigned char *Data, unsigned char Head_type) {
    WriteToFd(clinetfd, mqtt_Qos2Answer(Data, Head_type));
    return 0;
}

void MqttServer_PublishMessageEncryptToAllClient(char *Playload, int Playload_length, char *Theme,
                                                 unsigned short Theme_length) {
    Walk walk(sClients);
    if (!walk.head()) return;
    std::string_view theme(Theme ? Theme : "", Theme ? strnlen(Theme, Theme_length) : 0);
    for (socketRecord_t *r = walk.first(); r; r = r->next.get()) PublishToRecord(r, Playload, Playload_length, theme, true);
}

void MqttServer_PublishMessageEncryptToClient(int clinetfd, char *Playload, int Playload_length, char *Theme,
                                              unsigned short Theme_length) {
    PublishToFd(clinetfd, Playload, Playload_length,
                std::string_view(Theme ? Theme : "", Theme ? strnlen(Theme, Theme_length) : 0), true);
}

void MqttServer_PublishMessage(int clinetfd, char *Playload, int Playload_length, char *Theme) {
    PublishToFd(clinetfd, Playload, Playload_length, Theme ? Theme : "", false);
}

bool MqttServer_GetClientAesKey(int clinetfd, unsigned char key[16]) {
    Walk walk(sClients);
    socketRecord_t *rec = walk.find(clinetfd);
    if (!rec) return false;
    std::lock_guard<std::mutex> k(rec->keyLock);
    if (rec->SetAes != 1) return false;
    std::memcpy(key, rec->AesKey, 16);
    return true;
}

std::vector<std::string> MqttServer_GetClientAddresses() {
    Walk walk(sClients);
    std::vector<std::string> out;
    for (socketRecord_t *r = walk.head(); r; r = r->next.get()) {
        char text[INET_ADDRSTRLEN] = "0.0.0.0";
        if (r != walk.head()) inet_ntop(AF_INET, &r->cli_addr.sin_addr, text, sizeof text);
        out.emplace_back(text);
    }
    return out;
}
