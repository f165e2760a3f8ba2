/*
 * Distributes messages to the local transports and, when its conditions hold, to the cloud and the
 * thing-model host. Text builders go through bus_PublishText or bus_Debug, which both end in the
 * central publish function. File chunks and data-collection reports bypass it and go to a single
 * destination. The transports are function pointers in sPorts, silent until start-up installs real
 * ones. Link state is read from atomics and shared texts, while captured messages sit in an array
 * behind its own lock.
 */
#include "bus/fanout.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/shared_text.h"

TemplateReplaceReceiveJSON_st TemplateReplaceReceiveJSONArray[kCaptureSlots] = {};
std::atomic<int> G_MqttClientEMQfd{-1};
std::atomic<uint8_t> MqttConnectAckFlag{0};
SharedText<256> PubThemeCommon;
SharedText<256> PubThemeDataCollect;
std::atomic<uint8_t> g_UdsOnOffFlag{0};

namespace {
constexpr char kLogTag[] = "ZmqttServer";
constexpr char kDebugTopic[] = "DebugRsp";

std::mutex sCaptureLock;  // guards TemplateReplaceReceiveJSONArray

void TimingLine(const char *what) {
    if (g_NewPrintfSwitch.load() != 1) return;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform_Now().time_since_epoch()).count();
    // Time is the second within the minute, not a full timestamp: 61234 ms prints as Time=1 and
    // lo_TimeMs=234.
    MYPRINTF("%s,Time=%ld,lo_TimeMs=%ld\n", what, static_cast<long>(ms / 1000 % 60), static_cast<long>(ms % 1000));
}

// Takes the first free slot and fills it in one step under the lock; a full array captures nothing.
void Capture(const char *payload, int length, const char *topic, unsigned short topicLength) {
    std::lock_guard<std::mutex> lock(sCaptureLock);
    for (TemplateReplaceReceiveJSON_st &slot : TemplateReplaceReceiveJSONArray) {
        // A used slot is passed over, never overwritten, until its reader clears it.
        if (slot.Isused != 0) continue;
        std::memset(slot.TemplateReplaceReceiveJSONTheme, 0, sizeof slot.TemplateReplaceReceiveJSONTheme);
        std::memset(slot.TemplateReplaceReceiveJSONPlayload, 0, sizeof slot.TemplateReplaceReceiveJSONPlayload);
        // One byte is held back so the zeros written above terminate the text; a 300-byte topic
        // keeps 255.
        size_t t = std::min<size_t>(topicLength, sizeof slot.TemplateReplaceReceiveJSONTheme - 1);
        if (topic) std::memcpy(slot.TemplateReplaceReceiveJSONTheme, topic, t);
        // The limit counts input bytes before blanks are removed, so 1023 bytes with 100 blanks
        // store 923. Blanks inside JSON strings are removed too.
        size_t n = std::min<size_t>(static_cast<size_t>(length), sizeof slot.TemplateReplaceReceiveJSONPlayload - 1);
        char *out = slot.TemplateReplaceReceiveJSONPlayload;
        for (size_t i = 0; i < n && payload[i] != '\0'; ++i) {
            char ch = payload[i];
            if (ch != ' ' && ch != '\r' && ch != '\n' && ch != '\t') *out++ = ch;
        }
        slot.Isused = 1;
        return;
    }
}

// Debug text stays local: only the topic "DebugRsp" itself, compared over the given length, is excluded.
bool IsDebugTopic(const char *topic, unsigned short topicLength) {
    // The length is compared first, so memcmp reads no further than the given topic, which need
    // not be NUL-terminated.
    return topic && topicLength == sizeof kDebugTopic - 1 && std::memcmp(topic, kDebugTopic, topicLength) == 0;
}

// The entries are positional and must follow the member order of FanoutPorts. Having a callable
// entry for each destination spares callers a null check.
constexpr FanoutPorts kSilent{[](const char *, int) { return 0; },
                              [](unsigned char *, int) { return 0; },
                              [](char *, int, char *, unsigned short) {},
                              [](int, char *, int, char *) {},
                              [](int, char *, int, char *, char *) {},
                              [](int, const char *, const char *, unsigned short, unsigned char) { return 0; },
                              [](unsigned short, unsigned char *, unsigned short, unsigned char *) { return 0; },
                              [](char *, char *) -> cJSON * { return nullptr; }};
// Constant-initialised, so the transports given at start-up are never overwritten by a later initialiser.
constinit FanoutPorts sPorts = kSilent;

}  // namespace

FanoutPorts fanout_SilentPortsForTest() { return kSilent; }
const FanoutPorts &fanout_Ports() { return sPorts; }
void fanout_SetPorts(const FanoutPorts &ports) { sPorts = ports; }
FanoutPorts fanout_SetPortsForTest(const FanoutPorts &ports) {
    FanoutPorts previous = sPorts;
    sPorts = ports;
    return previous;
}
std::mutex &fanout_CaptureLock() { return sCaptureLock; }

void MqttClientServerUnixSocketServer_PublishMessage(int clinetfd, char *Playload, int Playload_length, char *Theme,
                                                     unsigned short Theme_length, unsigned char IsAll) {
    // An empty payload passes; a null, negative or oversized one reaches neither the capture slots
    // nor a destination.
    if (!Playload || Playload_length < 0 || Playload_length > kPublishMaxPayload) return;
    TimingLine("start");
    // Captured before sending, so the message is recorded even when no client is connected.
    Capture(Playload, Playload_length, Theme, Theme_length);
    sPorts.udsAll(Playload, Playload_length);
    sPorts.tcpAll(reinterpret_cast<unsigned char *>(Playload), Playload_length);
    sPorts.brokerAll(Playload, Playload_length, Theme, Theme_length);

    // Read once, so the tests and the send below agree on the descriptor even if the link changes
    // meanwhile.
    const int cloudFd = G_MqttClientEMQfd.load();
    // With the cloud on descriptor 12 and accepted, a reply to requester 12 goes there, and one to
    // requester 7 stays local unless IsAll is 1. The debug topic is held back in both cases.
    if (!IsDebugTopic(Theme, Theme_length) && cloudFd > 0 && MqttConnectAckFlag.load() == 1 &&
        (clinetfd == cloudFd || IsAll == 1)) {
        std::string prefix = PubThemeCommon.get();
        // The cloud port takes no topic length, so the counted topic is copied into a terminated
        // string; a null topic becomes an empty one.
        std::string topic(Theme ? Theme : "", Theme ? Theme_length : 0);
        sPorts.cloud(cloudFd, Playload, Playload_length, prefix.data(), topic.data());
    }
    // This copy depends on the flag alone, not on requester or IsAll. The payload limit of 49151
    // bytes keeps the 16-bit length cast exact.
    if (g_UdsOnOffFlag.load() == 1)
        sPorts.thing(Theme_length, reinterpret_cast<unsigned char *>(Theme),
                     static_cast<unsigned short>(Playload_length), reinterpret_cast<unsigned char *>(Playload));
    TimingLine("end");
    MYPRINTF("Theme:%.*s\n", static_cast<int>(Theme ? Theme_length : 0), Theme ? Theme : "");
}

void MqttClientServerUnixSocketServer_PublishMessageFileTransfer(int clinetfd, char *Playload, int Playload_length,
                                                                 char *Theme, unsigned short Theme_length) {
    // Unlike the general fan-out, a chunk needs a topic, because the string below is built from it
    // directly.
    if (!Playload || !Theme || Playload_length < 0 || Playload_length > kPublishMaxPayload) return;
    std::string topic(Theme, Theme_length);
    const int cloudFd = G_MqttClientEMQfd.load();
    // A requester that is the cloud socket gets the chunk there, and the return keeps it from the
    // broker; other descriptors are taken as broker clients.
    if (cloudFd > 0 && clinetfd == cloudFd) {
        sPorts.cloudRaw(clinetfd, topic.c_str(), Playload, static_cast<unsigned short>(Playload_length), 0);
        return;
    }
    sPorts.brokerOne(clinetfd, Playload, Playload_length, topic.data());
}

void bus_PublishText(int clientfd, const std::string &text, const char *topic, unsigned char isAll) {
    // The fan-out takes writable pointers, so the text and topic are copied and the caller's
    // strings stay unchanged.
    std::string payload = text;
    std::string t = topic ? topic : "";
    MqttClientServerUnixSocketServer_PublishMessage(clientfd, payload.data(), static_cast<int>(payload.size()),
                                                    t.data(), static_cast<unsigned short>(t.size()), isAll);
}

void bus_PublishDataCollect(const std::string &text, const char *topic) {
    std::string payload = text;
    std::string prefix = PubThemeDataCollect.get();
    std::string t = topic ? topic : "";
    // Going straight to the cloud port skips capture, local copies and the fan-out's size limit.
    sPorts.cloud(G_MqttClientEMQfd.load(), payload.data(), static_cast<int>(payload.size()), prefix.data(), t.data());
}

void bus_Debug(const std::string &text, DebugGate gate, unsigned char isAll) {
    if (gate == DebugGate::WhenOn && debug_onoff.load() != 1) return;
    // Requester 0 names no client, and even with isAll 1 the topic test in the fan-out keeps this
    // text from the cloud.
    bus_PublishText(0, text, kDebugTopic, isAll);
}
