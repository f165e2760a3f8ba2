// Publish fan-out: the one way every reply and event leaves the gateway. Every local client of every transport gets
// every message; the cloud gets it when it answers a cloud request or is marked for all; the thing-model host when
// it asked for a copy. Callable from any thread: it keeps no state except the capture slots, which have their own
// lock, and each destination serialises its own writes.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/shared_text.h"

struct cJSON;

// The destinations' state the fan-out reads; the cloud link and the thing-model link write it.
extern std::atomic<int> G_MqttClientEMQfd;       // cloud MQTT socket, -1 while the link is down
extern std::atomic<uint8_t> MqttConnectAckFlag;  // 1 once the cloud broker accepted the connection
extern SharedText<256> PubThemeCommon;           // cloud topic prefix of replies and events
extern SharedText<256> PubThemeDataCollect;      // cloud topic prefix of the data-collection reports
extern std::atomic<uint8_t> g_UdsOnOffFlag;      // 1 while the thing-model host asked for a copy of local traffic

constexpr int kPublishMaxPayload = 0xBFFF;
constexpr int kCaptureSlots = 50;

// One captured message for the configuration-template replay, which reads and clears slots under
// fanout_CaptureLock().
struct TemplateReplaceReceiveJSON_st {
    char TemplateReplaceReceiveJSONTheme[256];
    char TemplateReplaceReceiveJSONPlayload[1024];  // blanks, CR, LF and tabs removed
    uint8_t Isused;                                 // 1 while the slot holds a message
};
extern TemplateReplaceReceiveJSON_st TemplateReplaceReceiveJSONArray[kCaptureSlots];  // guarded by the lock below
std::mutex &fanout_CaptureLock();

// The fan-out. clinetfd is the requester (0: none) and only decides whether the cloud is a destination; IsAll 1
// marks the message for all clients. Payloads above 0xBFFF bytes are dropped before any destination.
void MqttClientServerUnixSocketServer_PublishMessage(int clinetfd, char *Playload, int Playload_length, char *Theme,
                                                     unsigned short Theme_length, unsigned char IsAll);
// One file-download chunk to the requester only, never encrypted: the cloud link under the topic as given, or that
// broker client under "<gateway id>/<topic>". Unix-socket and TCP app clients never get chunks.
void MqttClientServerUnixSocketServer_PublishMessageFileTransfer(int clinetfd, char *Playload, int Playload_length,
                                                                 char *Theme, unsigned short Theme_length);

// Convenience for builders: the fan-out of a text and a NUL-terminated topic.
void bus_PublishText(int clientfd, const std::string &text, const char *topic, unsigned char isAll);
// A text handed straight to the cloud's data-collection topic (sent whenever the cloud socket is open).
void bus_PublishDataCollect(const std::string &text, const char *topic);

// The debug mirror: text on "DebugRsp", which every local client gets and the cloud never does. WhenOn sends it only
// while the debug switch (debug_onoff, commands 304/305) is on; isAll as for bus_PublishText.
enum class DebugGate : uint8_t { Always, WhenOn };
void bus_Debug(const std::string &text, DebugGate gate = DebugGate::Always, unsigned char isAll = 1);

// The destinations the fan-out and the builders write to: the transports' own operations, given by daemon/ at
// start-up before any thread publishes (until then every destination takes everything and sends nothing); tests
// swap in recorders.
struct FanoutPorts {
    int (*udsAll)(const char *buf, int len);
    int (*tcpAll)(unsigned char *buf, int len);
    void (*brokerAll)(char *payload, int len, char *topic, unsigned short topicLen);
    void (*brokerOne)(int fd, char *payload, int len, char *topic);  // unencrypted, one client
    void (*cloud)(int fd, char *payload, int len, char *prefix, char *topic);
    int (*cloudRaw)(int fd, const char *topic, const char *msg, unsigned short len, unsigned char retain);
    int (*thing)(unsigned short topicLen, unsigned char *topic, unsigned short len, unsigned char *payload);
    cJSON *(*thingUpgrade)(char *percentage, char *message);
};
const FanoutPorts &fanout_Ports();
void fanout_SetPorts(const FanoutPorts &ports);
// Tests only: destinations that take everything and send nothing, for a test to replace the ones it records.
FanoutPorts fanout_SilentPortsForTest();
// Tests only: replaces the destinations; returns the previous ones.
FanoutPorts fanout_SetPortsForTest(const FanoutPorts &ports);
