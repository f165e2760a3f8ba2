// DESIGN: the cloud session is one blocking TCP socket. The daemon's cloud poll thread polls it and calls
// MqttClient_Read once per readable event; a packet is completed there with reads bounded in time, so a broker that
// stalls mid-packet closes the session instead of blocking the thread. Writers (fan-out callers on any thread, the
// heartbeat, the reader's acknowledgements) take cond_mutex_MqttClient for a whole packet, pausing 3 ms before each
// write call; a write that fails closes the session under the same lock, and MqttClient_Close takes it too. The
// login thread reconnects every 2 s while the session is down; the heartbeat thread pings and closes after three
// unanswered pings. Both wait through runtime_Pause, so they end at once at the daemon's stop.
#include "cloud/mqtt_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/mqtt_codec.h"
#include "bus/replies.h"
#include "cloud/cloud_events.h"
#include "cloud/cloud_login.h"
#include "cloud/cloud_ports.h"
#include "cloud/cloud_settings.h"
#include "cloud/cloud_state.h"
#include "cloud/cloud_weather.h"
#include "cloud/crypto.h"
#include "cloud/https_client.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_readout.h"
#include "cloud/gw_identity.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "zcl/file_transfer.h"
#include "zcl/zcl_events.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_reboot_reads.h"

std::atomic<uint8_t> ServerNoResponNum{0};
std::atomic<int> mqttClientConnectFlag{0};
std::atomic<int> g_IfQuenvaleSystem{1};
SharedText<512> PubThemeCommonPush;
SharedText<512> PubThemeWeatherCondition;

namespace {
constexpr char kLogTag[] = "Zmqtt_client";
constexpr size_t kMaxRemaining = 8192;
constexpr size_t kReadBuffer = kMaxRemaining + 5 + 1;
constexpr size_t kMaxInboundTopic = 500;
constexpr size_t kMaxInboundPayload = 0xC000;
constexpr int kMaxEncryptedPayload = 0xBFFF;
constexpr size_t kMaxTopicText = 1023;
constexpr int kWriteRetries = 151;
constexpr auto kWritePause = std::chrono::milliseconds(3);
constexpr auto kSendTimeout = std::chrono::milliseconds(100);
constexpr auto kReadIdle = std::chrono::seconds(1);
constexpr auto kConnectWait = std::chrono::seconds(5);
constexpr uint16_t kWakeUpPort = 3320;
constexpr char kWakeUpFd[] = "message_type: CON\ncommand: G_MqttClientEMQfd_Update\n\n{\"time\": 0}";
constexpr char kWakeUpTest[] = "message_type:CON\ncommand:test\n\n{}";
constexpr char kNoHome[] = "000000000000";

std::mutex cond_mutex_MqttClient;               // every write to the cloud socket and its close
std::atomic<uint16_t> Su_seq{0}, un_seq{0};     // SUBSCRIBE and UNSUBSCRIBE identifiers
std::atomic<uint16_t> sPublishSeq{0};           // PUBLISH identifiers of the cloud link

// Read carry-over: bytes of the next packet's head read with the previous packet. Poll thread only.
std::array<uint8_t, 5> ReadMoreData{};
int ReadMoreNum = 0;
int sCarryFd = -1;             // the socket the carried bytes came from
int sCloudTimestampCount = 0;  // "/CloudTimestamp" messages seen (poll thread only)

void SendWakeUp(const char *text) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kWakeUpPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(s, text, std::strlen(text) + 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// Under cond_mutex_MqttClient.
void CloseLocked() {
    const int fd = G_MqttClientEMQfd.exchange(-1);
    if (fd > 0) close(fd);
    SendWakeUp(kWakeUpFd);
}

int WriteLocked(const uint8_t *buf, size_t len) {
    const int fd = G_MqttClientEMQfd.load();
    if (fd <= 0) return 0;
    size_t done = 0;
    int retries = 0;
    ssize_t last = 0;
    while (done < len) {
        if (!runtime_WaitFor(kWritePause)) return 0;
        last = send(fd, buf + done, len - done, MSG_NOSIGNAL);
        if (last > 0) {
            done += static_cast<size_t>(last);
            continue;
        }
        if (last < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && ++retries <= kWriteRetries)
            continue;
        MYPRINTF("write failed (%s): link closed\n", last < 0 ? std::strerror(errno) : "no progress");
        CloseLocked();
        return static_cast<int>(last);
    }
    return static_cast<int>(last);
}

int WritePacket(const std::vector<uint8_t> &packet) {
    std::lock_guard<std::mutex> lock(cond_mutex_MqttClient);
    return WriteLocked(packet.data(), packet.size());
}

void AppendText(std::vector<uint8_t> &out, const std::string &text) {
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void AppendLength(std::vector<uint8_t> &out, size_t length) {
    unsigned char bytes[4];
    const unsigned char n = LengthTransformByte(static_cast<int>(length), bytes);
    out.insert(out.end(), bytes, bytes + n);
}

std::string TopicId() {
    return qzkConnectMqttServerHttpsLogin_datVersion.load() == 0 ? macMark.get() : gatewayId.get();
}

// The session key as the 16 key bytes the cipher takes (zero-filled when shorter).
bool SessionKey(std::array<unsigned char, 17> *key) {
    const std::string text = g_AESKey.get();
    if (text.empty()) return false;
    key->fill(0);
    std::memcpy(key->data(), text.data(), std::min<size_t>(text.size(), 16));
    return true;
}

// A notice's payload in clear: decrypted with the session key when one is held.
std::string NoticeText(const char *payload, int length) {
    std::array<unsigned char, 17> key{};
    if (!SessionKey(&key) || length <= 0 || length % 16 != 0) return std::string(payload, static_cast<size_t>(length));
    std::vector<unsigned char> out(static_cast<size_t>(length) + 1, 0);
    const int n = curlpost_AESDecrypt(reinterpret_cast<const unsigned char *>(payload), length, key.data(), out.data());
    if (n < 0) return {};
    return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(n));
}

bool IsRunModeNormal() { return g_GwRunMode.load() == 0; }

// Reads exactly len bytes; false at the end of the stream, on an error, or when no byte came for kReadIdle.
bool ReadExact(int fd, uint8_t *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kReadIdle).count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = recv(fd, buf + done, len - done, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Announce(const char *type, int fd) {
    char text[128];
    std::snprintf(text, sizeof text, "[(Zmqtt_client)MqttClient_Read]%s;G_MqttClientEMQfd=%d;", type, fd);
    bus_Debug(text);
}

void AnswerId(uint8_t first, const uint8_t *idBytes) {
    WritePacket({first, 0x02, idBytes[0], idBytes[1]});
}

void OnConnectAccepted() {
    MqttClient_SubscribeThemeUpperToLower();
    MqttClient_PublishTheme();
    std::string hello = "hello";
    const std::string id = TopicId();
    std::string topic = "/LowerToUpper/" + id + "/OnlineNotify";
    std::string none;
    MqttClient_PublishMessageTx(G_MqttClientEMQfd.load(), hello.data(), static_cast<int>(hello.size()), topic.data(),
                                none.data());
}

void HandlePacket(int fd, const uint8_t *buf, size_t headerLen, size_t total) {
    const uint8_t type = buf[0] >> 4;
    switch (type) {
    case 2:
        Announce("CONNACK", fd);
        if (total < 4) return;
        MqttClient_ConnectMqttServerDataAck(buf);
        if (buf[3] == 0) OnConnectAccepted();
        return;
    case 3:
        Announce("PUBLISH", fd);
        if (!IsRunModeNormal()) {
            cloud_Ports().sendError(fd, 2);
            return;
        }
        MqttClient_PublishMessageRxHandle(fd, buf, headerLen, total);
        return;
    case 5:
        Announce("PUBREC", fd);
        if (buf[1] == 2 && total >= 4) AnswerId(0x62, buf + 2);
        return;
    case 6:
        Announce("PUBREL", fd);
        if ((buf[0] & 0x0F) == 2 && total >= 4) AnswerId(0x70, buf + 2);
        return;
    case 8:
        Announce("SUBSCRIBE", fd);
        if (auto ack = mqtt_SubAckFor(buf, total)) WritePacket(*ack);
        return;
    case 10:
        Announce("UNSUBSCRIBE", fd);
        if (auto ack = mqtt_UnsubAckFor(buf, total, nullptr)) WritePacket(*ack);
        return;
    case 13:
        if (debug_onoff.load() == 1) Announce("PINGRESP", fd);
        ServerNoResponNum = 0;
        return;
    case 14:
        Announce("DISCONNECT", fd);
        MqttClient_Close();
        return;
    default:
        Announce(type == 4 ? "PUBACK" : type == 7 ? "PUBCOMP" : type == 9 ? "SUBACK" : type == 11 ? "UNSUBACK" : "OTHER",
                 fd);
        return;
    }
}

// The cloud command mirror: only with the debug switch on, and with every secret masked.
void MirrorIncoming(const std::string &topic, const char *payload, size_t len) {
    if (debug_onoff.load() != 1) return;
    JsonPtr json(cJSON_ParseWithLength(payload, len));
    std::string shown = json ? cloud_Ports().maskedText(json.get(), false)
                             : "(" + std::to_string(len) + " bytes not shown)";
    JsonPtr line(cJSON_CreateObject());
    cJSON *o = cJSON_AddObjectToObject(line.get(), "MqttClient_PublishMessageRxHandle");
    cJSON_AddStringToObject(o, "Theme", topic.c_str());
    cJSON_AddStringToObject(o, "Playload", shown.c_str());
    bus_Debug(bus_PrintJson(line.get(), false));
}

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

// Steps 2 and 3 of the connect sequence.
void ConnectAndSubscribe() {
    MqttClient_ConnectMqttServer();
    if (G_MqttClientEMQfd.load() < 0) {
        mqttClientConnectFlag = 0;
        return;
    }
    MqttClient_SessionCameUp();
}

bool KeepRunning() { return !runtime_StopRequested() && g_GwRunMode.load() != 4; }

void LookUpAddressIfNone() {
    if (canNotGetIPFlag.load() == 1) cloud_Ports().lookUpAddress();
}

// One pass of the login thread.
void LoginPass() {
    if (!cloud_MqttSetting()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_MQTT");
        return;
    }
    LoginPassView view;
    view.secretSet = !HttpsNewLoginPrivateKey.empty();
    view.gatewayIdKnown = !gatewayId.empty();
    view.homeId = g_HomeIdChar.get();
    view.sessionClosed = G_MqttClientEMQfd.load() < 0;
    view.loggedIn = !g_StateCode.empty();
    view.hasAddress = canNotGetIPFlag.load() == 0;
    view.imageTypeKnown = ZBGwImageType.load() > 0;
    if (!MqttClient_LoginPassConnects(view)) {
        LookUpAddressIfNone();
        return;
    }
    if (!view.secretSet) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "[(Zmqtt_client)MqttClient_HttpsLoginAndMqttLoginThread]old cloud;G_MqttClientEMQfd=%d;",
                      G_MqttClientEMQfd.load());
        bus_Debug(text, DebugGate::WhenOn);
    }
    cloud_Events().announce(CloudEvent{CloudEvent::Kind::LoginStarting});
    MqttClient_HttpsLoginAndConnectMqttServer();
}

void RemoveResolverCopy() {
    std::error_code ec;
    const std::string target = platform_Path("/home/qdu/resolv.conf");
    std::filesystem::remove(target, ec);
    std::filesystem::copy_file(platform_Path("/tmp/resolv.conf.auto"), target,
                               std::filesystem::copy_options::overwrite_existing, ec);
}
}  // namespace

bool MqttClient_LoginPassConnects(const LoginPassView &v) {
    // Without a secret (old cloud, or the new cloud by MAC) an empty home id is a gateway of no home yet, which
    // logs in all the same: only the placeholder home is held back.
    if (!v.secretSet) return v.sessionClosed && v.homeId != kNoHome;
    const bool homeUsable = !v.homeId.empty() && v.homeId != kNoHome;
    return v.hasAddress && v.imageTypeKnown && (v.sessionClosed || !v.loggedIn) &&
           (!v.gatewayIdKnown || homeUsable);
}

unsigned char LengthTransformByte(int Length, unsigned char *LengthByte) {
    unsigned char n = 0;
    uint32_t value = static_cast<uint32_t>(Length);
    do {
        uint8_t b = value % 128;
        value /= 128;
        if (value > 0) b |= 0x80;
        LengthByte[n++] = b;
    } while (value > 0 && n < 4);
    return n;
}

int MqttClient_Socket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A broker that stops reading cannot hold a writer (and with it every publisher) for long.
    timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(kSendTimeout).count())};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int MqttClient_Connect(int port, const char *ipAddr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (ipAddr == nullptr || getaddrinfo(ipAddr, nullptr, &hints, &found) != 0 || found == nullptr) {
        MYPRINTF("cannot resolve the broker host\n");
        RemoveResolverCopy();
        return -1;
    }
    sockaddr_in to = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    to.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = MqttClient_Socket();
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd set[2] = {{fd, POLLOUT, 0}, {runtime_StopFd(), POLLIN, 0}};
        const int r = poll(set, 2, static_cast<int>(std::chrono::milliseconds(kConnectWait).count()));
        int error = 0;
        socklen_t len = sizeof error;
        if (r > 0 && (set[0].revents & POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
            error == 0)
            rc = 0;
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    return fd;
}

int MqttClient_ConnectMqttServer() {
    MqttClient_Close();
    std::optional<CloudEndpoint> broker = cloud_MqttSetting();
    if (!broker) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_MQTT");
        return -1;
    }
    const int fd = MqttClient_Connect(broker->port, broker->host.c_str());
    if (fd < 0) {
        MqttClient_Close();
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(cond_mutex_MqttClient);
        G_MqttClientEMQfd = fd;
        ServerNoResponNum = 0;
    }
    SendWakeUp(kWakeUpFd);
    MqttClient_ConnectMqttServerData();
    return G_MqttClientEMQfd.load();
}

void MqttClient_ConnectMqttServerData() {
    const std::string id = g_MqttClientId.get(), user = g_MqttBrokerUserName.get();
    std::string password = g_MqttBrokerPwd.get();
    std::vector<uint8_t> packet{0x10};
    AppendLength(packet, 16 + id.size() + user.size() + password.size());
    packet.insert(packet.end(), {0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0xC2, 0x00, 0x14});
    AppendText(packet, id);
    AppendText(packet, user);
    AppendText(packet, password);
    WritePacket(packet);
    std::fill(packet.begin(), packet.end(), 0);
    std::fill(password.begin(), password.end(), '\0');
}

void MqttClient_ConnectMqttServerDataAck(const unsigned char *Data) {
    const int code = Data[3];
    if (code != 0) {
        MqttClient_Close();
        syslog(LOG_DEBUG, "MqttServerAuthenticationfail,ReNumber:%d", code);
        char text[128];
        std::snprintf(text, sizeof text,
                      "{\"MqttClient_ConnectMqttServerDataAck\":{\"ReNumber\":%d,\"Remark\":\"Authentication fail\"}}",
                      code);
        bus_Debug(text, DebugGate::WhenOn);
        return;
    }
    syslog(LOG_DEBUG, "MqttServerAuthenticationsuccess");
    MYPRINTF("MqttServerAuthenticationsuccess\n");
    runtime_WaitFor(std::chrono::milliseconds(200));
    MqttConnectAckFlag = 1;
    SendWakeUp(kWakeUpFd);
}

int MqttClient_SubscribeTheme(const char *Theme, unsigned char Qos) {
    const std::string topic = Theme ? Theme : "";
    const uint16_t id = mqtt_NextPacketId(Su_seq);
    std::vector<uint8_t> packet{0x82};
    AppendLength(packet, topic.size() + 5);
    packet.push_back(static_cast<uint8_t>(id >> 8));
    packet.push_back(static_cast<uint8_t>(id));
    AppendText(packet, topic);
    packet.push_back(Qos);
    WritePacket(packet);
    return 1;
}

int MqttClient_UnSubscribeTheme(const char *Theme) {
    const std::string topic = Theme ? Theme : "";
    const uint16_t id = mqtt_NextPacketId(un_seq);
    std::vector<uint8_t> packet{0xA2};
    AppendLength(packet, topic.size() + 4);
    packet.push_back(static_cast<uint8_t>(id >> 8));
    packet.push_back(static_cast<uint8_t>(id));
    AppendText(packet, topic);
    WritePacket(packet);
    return 1;
}

void MqttClient_SubscribeThemeUpperToLower() {
    const std::string topic = "/UpperToLower/" + TopicId() + "/#";
    MqttClient_SubscribeTheme(topic.c_str(), 2);
}

void MqttClient_PublishTheme() {
    const std::string base = "/LowerToUpper/" + TopicId();
    PubThemeCommon.set(base + "/Common/");
    PubThemeCommonPush.set(base + "/Push/");
    PubThemeDataCollect.set(base + "/DataCollect/");
    PubThemeWeatherCondition.set(base + "/Weather/Condition");
}

void MqttClient_PublishMessageTx(int clinetfd, char *plaintext, int Playload_length, char *Theme1, char *Theme2) {
    if (clinetfd < 0) {
        // Names what would have gone, never the payload (it may carry the cloud's token).
        MYPRINTF("cloud link down, not sent: %s%s\n", Theme1 ? Theme1 : "", Theme2 ? Theme2 : "");
        return;
    }
    if (plaintext == nullptr || Playload_length < 0) return;
    std::string topic = std::string(Theme1 ? Theme1 : "") + (Theme2 ? Theme2 : "");
    topic.resize(std::min(topic.size(), kMaxTopicText));
    std::array<unsigned char, 17> key{};
    std::vector<uint8_t> packet;
    const uint16_t id = mqtt_NextPacketId(sPublishSeq);
    if (SessionKey(&key)) {
        if (Playload_length > kMaxEncryptedPayload) {
            MYPRINTF("payload of %d bytes not sent to the cloud\n", Playload_length);
            return;
        }
        std::vector<unsigned char> buf(0xC000, 0);
        std::memcpy(buf.data(), plaintext, static_cast<size_t>(Playload_length));
        const int n = curlpost_AESEncrypt(buf.data(), Playload_length, key.data());
        if (n < 0) return;
        packet = mqtt_BuildPublish(topic, buf.data(), static_cast<size_t>(n), 0, 2, id);
    } else {
        packet = mqtt_BuildPublish(topic, reinterpret_cast<const uint8_t *>(plaintext),
                                   static_cast<size_t>(Playload_length), 0, 2, id);
    }
    if (packet.empty()) {
        MYPRINTF("topic of %zu characters cannot be published\n", topic.size());
        return;
    }
    WritePacket(packet);
    if (debug_onoff.load() == 1) {
        JsonPtr line(cJSON_CreateObject());
        cJSON_AddStringToObject(cJSON_AddObjectToObject(line.get(), "MqttClient_PublishMessageTx"), "Theme",
                                topic.c_str());
        bus_Debug(bus_PrintJson(line.get(), false));
    }
}

void MqttClient_OnAttributeEvent(const zcl_AttributeEvent &e) {
    if (e.step != zcl_Step::Published || e.source != zcl_Source::Report || e.otherGateway) return;
    if (g_AESKey.empty()) return;
    char mac[17];
    devList_MacText(e.mac, mac);
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"Data_ID\":108,\"Data\":{\"MacAddr\":\"%s\",\"Epoint\":%d,\"ClusterId\":%d,\"AttributeData\":%d}}",
                  mac, e.endpoint, e.cluster, e.value);
    std::string prefix = PubThemeDataCollect.get();
    char name[] = "DeviceStatusReport";
    MqttClient_PublishMessageTx(G_MqttClientEMQfd, text, static_cast<int>(std::strlen(text)), prefix.data(), name);
}

int MqttClient_PublishRaw(int clientfd, const char *topic, const char *msg, unsigned short msglen,
                          unsigned char retain) {
    if (clientfd <= 0 || clientfd != G_MqttClientEMQfd.load() || topic == nullptr) return 0;
    std::vector<uint8_t> packet = mqtt_BuildPublish(topic, reinterpret_cast<const uint8_t *>(msg), msglen, retain, 2,
                                                    mqtt_NextPacketId(sPublishSeq));
    if (packet.empty()) return 0;
    WritePacket(packet);
    return 1;
}

int MqttClient_Write(const char *buf, int len) {
    if (buf == nullptr || len <= 0) return 0;
    std::lock_guard<std::mutex> lock(cond_mutex_MqttClient);
    return WriteLocked(reinterpret_cast<const uint8_t *>(buf), static_cast<size_t>(len));
}

void MqttClient_Close() {
    std::lock_guard<std::mutex> lock(cond_mutex_MqttClient);
    CloseLocked();
}

void MqttClient_EnablePollThread() { SendWakeUp(kWakeUpTest); }

void MqttClient_Read() {
    const int fd = G_MqttClientEMQfd.load();
    if (fd <= 0) return;
    std::array<uint8_t, kReadBuffer> buf{};
    size_t held = 0;
    if (sCarryFd == fd) {
        held = static_cast<size_t>(ReadMoreNum);
        std::memcpy(buf.data(), ReadMoreData.data(), held);
    }
    ReadMoreNum = 0;
    sCarryFd = -1;

    mqtt_FixedHeader header;
    mqtt_HeaderResult parsed = mqtt_ParseFixedHeader(buf.data(), held, &header);
    if (parsed == mqtt_HeaderResult::kNeedMore) {
        const ssize_t n = recv(fd, buf.data() + held, 5 - held, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            MqttClient_Close();
            return;
        }
        if (n < 0) {
            // Nothing new: keep what was carried for the next readable event.
            std::memcpy(ReadMoreData.data(), buf.data(), held);
            ReadMoreNum = static_cast<int>(held);
            sCarryFd = fd;
            return;
        }
        held += static_cast<size_t>(n);
        parsed = mqtt_ParseFixedHeader(buf.data(), held, &header);
        // A length field split across segments: its missing bytes follow at once.
        while (parsed == mqtt_HeaderResult::kNeedMore && held < 5) {
            if (!ReadExact(fd, buf.data() + held, 1)) {
                MqttClient_Close();
                return;
            }
            ++held;
            parsed = mqtt_ParseFixedHeader(buf.data(), held, &header);
        }
    }
    if (parsed != mqtt_HeaderResult::kOk || header.remaining > kMaxRemaining) {
        MYPRINTF("packet head not acceptable (remaining %u): link closed\n", header.remaining);
        MqttClient_Close();
        return;
    }
    const size_t total = header.headerLen + header.remaining;
    if (held > total) {
        ReadMoreNum = static_cast<int>(held - total);
        std::memcpy(ReadMoreData.data(), buf.data() + total, held - total);
        sCarryFd = fd;
        std::memset(buf.data() + total, 0, held - total);
    } else if (held < total && !ReadExact(fd, buf.data() + held, total - held)) {
        MYPRINTF("packet not completed: link closed\n");
        MqttClient_Close();
        return;
    }
    HandlePacket(fd, buf.data(), header.headerLen, total);
}

void MqttClient_PublishMessageRxHandle(int clinetfd, const unsigned char *Data, size_t headerLen, size_t packetLen) {
    if (packetLen < headerLen + 2) return;
    const size_t topicLen = (static_cast<size_t>(Data[headerLen]) << 8) | Data[headerLen + 1];
    if (topicLen >= kMaxInboundTopic) return;
    const uint8_t qos = (Data[0] >> 1) & 3;
    if (qos == 3) return;
    size_t at = headerLen + 2 + topicLen;
    if (at + (qos > 0 ? 2 : 0) > packetLen) {
        MYPRINTF("topic length %zu past the packet: dropped\n", topicLen);
        return;
    }
    const std::string topic(reinterpret_cast<const char *>(Data) + headerLen + 2, topicLen);
    if (qos > 0) {
        AnswerId(qos == 1 ? 0x40 : 0x50, Data + at);
        at += 2;
    }
    const size_t payloadLen = packetLen - at;
    if (payloadLen >= kMaxInboundPayload) return;
    std::vector<char> payload(payloadLen + 1, '\0');
    std::memcpy(payload.data(), Data + at, payloadLen);
    MirrorIncoming(topic, payload.data(), payloadLen);
    const int len = static_cast<int>(payloadLen);
    (void)clinetfd;
    if (Contains(topic, "Common") && Contains(topic, "FileTransfer/SendFile")) {
        MqttClient_PublishMessageRxThemeCommonFileTransferSendFile(payload.data(), len);
    } else if (Contains(topic, "Common")) {
        MqttClient_PublishMessageRxThemeCommonNormal(payload.data(), len);
    } else if (topic == "/CloudTimestamp") {
        MqttClient_PublishMessageRxHandleUTCTimeHandle(payload.data(), len);
    } else if (Contains(topic, "ReportPattern")) {
        MqttClient_PublishMessageRxHandleReportPattern(payload.data(), len);
    } else if (Contains(topic, "GeofenceChangeNotify")) {
        MqttClient_PublishMessageRxHandlePhoneGPSChangeNotify(payload.data(), len);
    } else if (Contains(topic, "WeatherPush")) {
        MqttClient_PublishMessageRxHandleWeatherPush(payload.data(), len);
    } else if (Contains(topic, "AfreshLogin")) {
        MqttClient_PublishMessageRxHandleLoginHttpsServer(payload.data(), len);
    }
}

void MqttClient_PublishMessageRxThemeCommonNormal(char *Playload, int playload_length) {
    JsonPtr request(cJSON_ParseWithLength(Playload, static_cast<size_t>(playload_length)));
    if (!request) {
        MYPRINTF("cloud command is not JSON: ignored\n");
        return;
    }
    std::string logged = cloud_Ports().maskedText(request.get(), true);
    logged.resize(std::min<size_t>(logged.size(), 8000));
    debuglog_TmpZbGwDebugZbGwDebugLog(logged.c_str(), "", 0);
    if (g_IfControlCmdLogToFile.load() == 1) debuglog_EtcQzkdatZbCoordinatorDebugLog(logged.c_str(), 0);
    cloud_Ports().dispatch(G_MqttClientEMQfd.load(), Playload, playload_length);
}

void MqttClient_PublishMessageRxThemeCommonFileTransferSendFile(char *Playload, int playload_length) {
    FileTransfer_PublishTopicUploadFileBytesFwriterHandle(reinterpret_cast<unsigned char *>(Playload),
                                                          G_MqttClientEMQfd.load(), playload_length);
}

void MqttClient_PublishMessageRxHandleUTCTimeHandle(char *Playload, int) {
    if (sCloudTimestampCount++ == 0) {
        MYPRINTF("cloud time %ld\n", std::strtol(Playload, nullptr, 10));
        return;
    }
    MqttClient_UnSubscribeTheme("/CloudTimestamp");
}

void MqttClient_PublishMessageRxHandleReportPattern(char *, int) {}

void MqttClient_PublishMessageRxHandlePhoneGPSChangeNotify(char *Playload, int playload_length) {
    const std::string text = NoticeText(Playload, playload_length);
    JsonPtr json(cJSON_Parse(text.c_str()));
    const cJSON *id = cJSON_GetObjectItem(json.get(), "LogicId");
    const cJSON *home = cJSON_GetObjectItem(json.get(), "AtHome");
    const cJSON *who = cJSON_GetObjectItem(json.get(), "WhoSiteUId");
    if (!cJSON_IsNumber(id) || !cJSON_IsBool(home) || !cJSON_IsString(who) || !IsRunModeNormal()) return;
    const std::string user = std::string(who->valuestring).substr(0, 63);
    CloudEvent event{CloudEvent::Kind::Presence};
    event.logicId = id->valueint;
    event.atHome = cJSON_IsTrue(home);
    event.user = user.c_str();
    cloud_Events().announce(event);
}

void MqttClient_PublishMessageRxHandleWeatherPush(char *Playload, int playload_length) {
    const std::string text = NoticeText(Playload, playload_length);
    bus_Debug(text, DebugGate::WhenOn);
    JsonPtr json(cJSON_Parse(text.c_str()));
    if (!cJSON_IsObject(json.get())) return;
    WeatherReport report;
    auto take = [&json](const char *name, std::optional<int> *field) {
        const cJSON *item = cJSON_GetObjectItem(json.get(), name);
        if (cJSON_IsNumber(item)) *field = item->valueint;
    };
    take("Weather", &report.weather);
    take("Temperature", &report.temperature);
    take("PM25", &report.pm25);
    take("Humidity", &report.humidity);
    take("AirQuality", &report.airQuality);
    cloud_StoreWeather(report, IsRunModeNormal());
}

void MqttClient_PublishMessageRxHandleLoginHttpsServer(char *, int) {
    const std::string version = RequestVersion.get(), home = g_HomeIdChar.get(), name = g_GwName.get(),
                      id = g_GWId.get();
    curlpost_HttpsQzkLogin(version.c_str(), home.c_str(), name.c_str(), id.c_str());
    if (cloud_LoginSucceeded()) ConnectAndSubscribe();
}

void MqttClient_HttpsLoginAndConnectMqttServer() {
    if (!cloud_MqttSetting()) {
        cloud_NoteUnsetOnce("MESHHUBD_CLOUD_MQTT");
        return;
    }
    const uint8_t kind = qzkConnectMqttServerHttpsLogin_datVersion.load();
    if (kind == 1) {
        const std::string fw = std::to_string(FwVersion.load()), name = g_GwName.get(), home = g_HomeIdChar.get(),
                          id = g_GWId.get(), account = AccountId.get();
        if (HttpsNewLoginPrivateKey.empty()) {
            curlpost_HttpsQzkLoginNewDistributedServer(account.c_str(), 1, fw.c_str(), name.c_str(), 3, home.c_str(),
                                                       id.c_str());
        } else {
            curlpost_HttpsQzkLoginNewDistributedServerByPrivateKey(account.c_str(), 1, fw.c_str(), name.c_str(), 3,
                                                                   home.c_str(), id.c_str());
        }
        if (!cloud_LoginSucceeded()) return;
    } else if (kind != 0) {
        return;
    }
    ConnectAndSubscribe();
}

void MqttClient_TimingSendHeartbeatThread() {
    runtime_StartThread("MqttClient_TimingSendHeartbeatThread", 0, [] {
        debug_WriteProcessThreadPid("MqttClient_TimingSendHeartbeatThread", -1);
        while (KeepRunning()) {
            if (G_MqttClientEMQfd.load() > 0 && MqttConnectAckFlag.load() == 1) {
                ++ServerNoResponNum;
                WritePacket({0xC0, 0x00});
            }
            if (!runtime_Pause(std::chrono::seconds(5))) return;
            const uint8_t missing = ServerNoResponNum.load();
            if ((missing == 1 || missing == 2) && !runtime_Pause(std::chrono::seconds(5))) return;
            if (ServerNoResponNum.load() >= 3) {
                ServerNoResponNum = 0;
                MYPRINTF("three pings unanswered: link closed\n");
                MqttClient_Close();
            }
        }
    });
}

void MqttClient_HttpsLoginAndMqttLoginThread() {
    runtime_StartThread("MqttClient_HttpsLoginAndMqttLoginThread", 0, [] {
        debug_WriteProcessThreadPid("MqttClient_HttpsLoginAndMqttLoginThread", -1);
        if (!runtime_Pause(std::chrono::seconds(10))) return;
        while (KeepRunning()) {
            LoginPass();
            if (!runtime_Pause(std::chrono::seconds(2))) return;
        }
    });
}

void curlpost_GWRebootDataToCloudSwitchThread() {
    runtime_StartThread("curlpost_GWRebootDataToCloudSwitchThread", 1 << 20, [] {
        debug_WriteProcessThreadPid("curlpost_GWRebootDataToCloudSwitchThread", -1);
        if (!runtime_Pause(std::chrono::seconds(30)) || !runtime_Pause(std::chrono::seconds(100))) return;
        Device_GWRebootGetDeviceNecessaryAttributesLevelcontrolOutputMode();
        if (!runtime_Pause(std::chrono::seconds(140))) return;
        Myprintf("%d:[(Zhttps_client)curlpost_GWRebootDataToCloudSwitchThread]HeartbeatTime\n", __LINE__);
        unsigned char heartbeat = 100;
        Device_GWPassthroughDataToCoord_SPsend(0, 0, 0x19, &heartbeat, 1);
        bus_Debug("[(Zhttps_client)curlpost_GWRebootDataToCloudSwitchThread]:HeartbeatTime=100", DebugGate::WhenOn);
    });
}

void MqttClient_ResetForTest() {
    ReadMoreNum = 0;
    sCarryFd = -1;
    sCloudTimestampCount = 0;
}

void MqttClient_SessionCameUp() {
    MqttClient_EnablePollThread();
    MqttClient_SubscribeThemeUpperToLower();
    MqttClient_PublishTheme();
    cloud_Events().announce(CloudEvent{CloudEvent::Kind::SessionUp});
    if (!runtime_Pause(std::chrono::seconds(5))) return;
    cloud_Events().announce(CloudEvent{CloudEvent::Kind::SessionSettled});
    mqttClientConnectFlag = 1;
}
