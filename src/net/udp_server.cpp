// UDP 3320: one datagram is one message. The header is searched as text (type and command by their first
// match), the body is the span from the first "{" to the last "}". A message counts only with the access code in
// its "code" line; without it nothing happens, so no host on the LAN can remove devices or reset the gateway.
#include "net/udp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/legacy_senders.h"
#include "devices/device_announce.h"
#include "devices/permit_join.h"
#include "net/gw_factory_reset.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/group_table.h"
#include "store/uid_table.h"
#include "zcl/zcl_foundation.h"

// Turns a controller's datagrams into actions on the Zigbee device list, and device records into
// JSON messages for it. UDPServer_SocketRevCb reads one datagram, udp_HandleDatagram parses it and
// picks a handler by command; outgoing bodies pass through Send, a Creat_ header builder and
// UdpSocketSend, which gives them to the sink or prints them. Devices are known to the controller
// by uid: hello describes endpoints that have none, device_append stores one for a serial, control
// and remove look it up. The descriptor UDPServer_SocketBind returns must be in udpSocket_fd
// before the first read.
int udpSocket_fd = -1;
// Flash rounds still to run, stored from the low 8 bits of "time"; a request may overwrite it
// while the countdown task is counting it down.
std::atomic<int> DiscoverTime{0};
// 1 while a countdown task exists, 0 otherwise; it is claimed by compare-exchange so that two
// requests cannot start two tasks.
std::atomic<uint8_t> DiscoverTimeCountDown{0};

namespace {
constexpr char kLogTag[] = "UDPServer";
constexpr int kMessageId = 1;  // the "message_id" of every message built; it never changes
// Both spans count from the first character of the key, not from its value: "message_type: CON"
// uses 17 of these 31.
constexpr size_t kTypeSpan = 31;
constexpr size_t kCommandSpan = 63;
// Exactly the length of "air_conditioner", the longest type UdpGetDeviceControl compares; a
// smaller limit would cut that word and it would no longer match.
constexpr size_t kTypeTextMax = 15;
constexpr size_t kSnMax = 63;
constexpr auto kLedStep = std::chrono::milliseconds(20);
constexpr auto kAfterJoinOpen = std::chrono::milliseconds(50);
constexpr auto kThermostatPause = std::chrono::milliseconds(20);

constexpr uint16_t kClusterOnOff = 0x0006, kClusterLevel = 0x0008, kClusterColour = 0x0300;
constexpr uint16_t kClusterThermostat = 0x0201, kClusterFan = 0x0202, kClusterCovering = 0x0102;

// Settings, read once from the environment:
//   MESHHUBD_UDP_CODE  the access code of the controller (16 hex digits; built-in 7A1C55E2906B4D3F), expected in
//                      every received "code" line and put into every message built;
//   MESHHUBD_UDP_PEER  the controller's IPv4 address (port 7776), kept for the send operation.
const char *Setting(const char *name, const char *fallback) {
    const char *v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return v != nullptr && v[0] != '\0' ? v : fallback;
}

sockaddr_in sPeerAddr{};  // written once by UDPServer_SocketBind; read by nobody but the send
std::mutex sSinkLock;
UdpSink sSink;  // guarded by sSinkLock

// Runs parallel to kTypes: the index found here selects the type there, so both must keep the same
// order and length.
const char *const kTypeNames[] = {"CON", "NON", "ACK", "RST"};
const UdpMessageType kTypes[] = {UdpMessageType::CON, UdpMessageType::NON, UdpMessageType::ACK,
                                 UdpMessageType::RST};
// In the order the first match is taken ("device_control" before "exit").
const struct {
    const char *name;
    UdpCommand command;
} kCommands[] = {
    {"hello", UdpCommand::Hello},
    {"device_control", UdpCommand::DeviceControl},
    {"exit", UdpCommand::Exit},
    {"device_append", UdpCommand::DeviceAppend},
    {"online", UdpCommand::Online},
    {"device_remove", UdpCommand::DeviceRemove},
    {"allow_net", UdpCommand::AllowNet},
    {"allow_BroadcastDiscover", UdpCommand::AllowBroadcastDiscover},
    {"allow_ZBCoordFactoryNew", UdpCommand::AllowZBCoordFactoryNew},
    {"G_MqttClientEMQfd_Update", UdpCommand::MqttClientUpdate},
};

// The text from the key to its line end, at most span characters; empty when the key is absent.
std::string_view KeySpan(std::string_view text, std::string_view key, size_t span) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at, span);
    // When no line end lies within the span, find gives npos and substr keeps the whole rest.
    return rest.substr(0, rest.find('\n'));
}

// The carriage return is stripped only at the back, so lines ending in "\r\n" compare like lines
// ending in "\n".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Compares without an early exit, so the time taken does not tell how much of a guess was right.
bool SameCode(std::string_view given, const std::string &code) {
    if (given.size() != code.size()) return false;
    unsigned char diff = 0;
    // Each differing bit stays set in diff, so one wrong character anywhere leaves it non-zero,
    // and the loop runs over the full length either way.
    for (size_t i = 0; i < code.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ code[i]);
    return diff == 0;
}

// The "code" header line, looked for among the lines before the empty line.
bool CodeMatches(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A line of blanks or a lone "\r" counts as the empty line. Stopping here keeps a "code:"
        // line inside the body from being taken for the header's.
        if (Trim(line).empty()) break;
        // The key must start the line in lower case, and the first such line decides: a second
        // "code:" line is not tried when the first one is wrong.
        if (line.substr(0, 5) == "code:") return SameCode(Trim(line.substr(5)), udp_AccessCode());
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

// One line for the console: the message with its control characters written as escapes.
std::string Escaped(std::string_view message) {
    std::string out;
    for (unsigned char c : message) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Four characters such as \x1B plus the terminator. Bytes from 0x80 up are not escaped
            // and pass through as they are.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Writes header, empty line and body into String, which must hold kUdpMessageMax bytes. DataLen is
// used twice, as the content_length value and as the limit on the characters copied from Data.
// Returns String, or nullptr for bad arguments or a message that does not fit.
char *Creat(char *String, const char *type, const char *command, int DataLen, const char *Data) {
    if (String == nullptr || Data == nullptr || DataLen < 0) return nullptr;
    int n = std::snprintf(String, kUdpMessageMax,
                          "version: 1.0\nmessage_type: %s\nmessage_id: %d\ncode: %s\ncommand: %s\n"
                          "content_type: application/json\ncontent_length: %d\n\n%.*s",
                          type, kMessageId, udp_AccessCode().c_str(), command, DataLen, DataLen, Data);
    // snprintf returns the length the full text needs without its terminator, so n equal to
    // kUdpMessageMax already means the last character was cut. The buffer then holds a shortened
    // message, which the nullptr result keeps from being sent.
    if (n < 0 || n >= kUdpMessageMax) {
        MYPRINTF("%s message of %d bytes does not fit, not built\n", command, n);
        return nullptr;
    }
    return String;
}

using Creator = char *(*)(char *, int, char *);

// Prints the body formatted, puts the header around it and hands it to the send operation.
void Send(Creator creat, const cJSON *body) {
    std::string text = bus_PrintJson(body, true);
    // Empty text means there is nothing to send, so the message is dropped without a log line.
    if (text.empty()) return;
    char msg[kUdpMessageMax];
    if (creat(msg, static_cast<int>(text.size()), text.data()) == nullptr) return;
    UdpSocketSend(msg, static_cast<int>(std::strlen(msg)));
}

// The answer to a control or remove request; its result is 0 in each case, so it tells that the
// request was taken up, not how it ended.
void SendUidResult(Creator creat, const char *uid) {
    JsonPtr body(cJSON_CreateObject());
    cJSON_AddStringToObject(body.get(), "uid", uid);
    cJSON_AddNumberToObject(body.get(), "result", 0);
    Send(creat, body.get());
}

// "sn": the MAC most significant byte first, then the endpoint; 18 lower-case hex digits.
std::string SerialText(const epInfo_t &ep) {
    char mac[17];
    devList_MacText(ep.MacAddr, mac);
    // 16 digits of MAC, 2 of endpoint and the terminator; endpoint 1 ends the text in "01".
    char sn[19];
    std::snprintf(sn, sizeof sn, "%s%02x", mac, ep.endpoint);
    return sn;
}

// The two bytes are stored low byte first: {0x02, 0x01} gives 0x0102.
uint16_t DeviceId(const epInfo_t &ep) { return static_cast<uint16_t>(ep.deviceID[0] | ep.deviceID[1] << 8); }

// A new description with "sn" (and "type" when given), then "name", in that order.
JsonPtr Describe(const Zigbee_InfoList &node, const char *type) {
    // Dereferenced without a check, so callers must have tested the node with Usable first.
    const epInfo_t &ep = *node.ZigbeeDev;
    JsonPtr d(cJSON_CreateObject());
    cJSON_AddStringToObject(d.get(), "sn", SerialText(ep).c_str());
    if (type != nullptr) cJSON_AddStringToObject(d.get(), "type", type);
    // The stored name may fill its whole array without a terminator; strnlen keeps the read inside
    // the field.
    cJSON_AddStringToObject(d.get(), "name", std::string(ep.deviceName, strnlen(ep.deviceName, sizeof ep.deviceName)).c_str());
    return d;
}

// Adds an object of booleans in the order given. The parent owns the returned object; the caller
// may add further keys to it but must not free it.
cJSON *AddFlags(cJSON *parent, const char *name, std::initializer_list<std::pair<const char *, bool>> flags) {
    cJSON *o = cJSON_AddObjectToObject(parent, name);
    for (const auto &[key, value] : flags) cJSON_AddBoolToObject(o, key, value);
    return o;
}

const char *OpenClose(uint8_t status) { return status == 1 ? "open" : "close"; }

bool Usable(const Zigbee_InfoList *p) { return p != nullptr && p->ZigbeeDev != nullptr; }

// For an air conditioner the cache field HSB_H holds the mode number, not a hue. Several numbers
// can share a word, and nullptr for the rest lets the caller leave the key out.
const char *ModeText(uint8_t hue) {
    switch (hue) {
        case 1: return "auto";
        case 3: case 6: return "cold";
        case 4: case 5: return "heat";
        case 7: return "ventical";
        case 8: return "dehumidification";
        default: return nullptr;
    }
}

// The fan speed sits in HSB_S for an air conditioner; these numbers match the ones
// ControlAirConditioner stores.
const char *WindText(uint8_t saturation) {
    switch (saturation) {
        case 5: return "auto";
        case 3: return "high";
        case 2: return "middle";
        case 1: return "low";
        default: return nullptr;
    }
}

// Picks the description by device id. An endpoint with an id not listed here is passed over
// without a message. The node must have its ZigbeeDev, as the id is read from it unchecked.
void DescribeEndpoint(Zigbee_InfoList *node) {
    switch (DeviceId(*node->ZigbeeDev)) {
        case 0x0102: Udp_SendNewLight(node); break;
        case 0x0302: Udp_SendNewTemperature(node); break;
        case 0x0307: Udp_SendNewHumidity(node); break;
        case 0x0300: case 0x0301: Udp_SendNewThermostat(node); break;
        case 0x0202: Udp_SendNewWindowCover(node); break;
        case 0x0402: Udp_SendNewIASZone(node); break;
        case 0x000A: Udp_SendNewDoorLock(node); break;
        case 0x0000: Udp_SendNewButton(node); break;
        default: break;
    }
}

// A text item of at most max characters, or none when the key is not text.
bool BoundedText(cJSON *Data, const char *key, size_t max, std::string *out) {
    cJSON *item = cJSON_GetObjectItem(Data, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    *out = std::string(item->valuestring, strnlen(item->valuestring, max));
    return true;
}

// nullptr covers both a missing key and a value of another type, so a number sent as text, such as
// "50", is treated as absent.
cJSON *NumberItem(cJSON *Data, const char *key) {
    cJSON *item = cJSON_GetObjectItem(Data, key);
    return cJSON_IsNumber(item) ? item : nullptr;
}

const char *TextItem(cJSON *Data, const char *key) {
    cJSON *item = cJSON_GetObjectItem(Data, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A read of one attribute, frame id 0, no response wanted, address mode 2; the answer refreshes the cache.
void ReadBack(const ZigbeeNode &node, uint16_t cluster, uint16_t attribute) {
    epInfo_t *ep = node->ZigbeeDev.get();
    // Cluster and attribute are passed low byte first: cluster 0x0102 becomes {0x02, 0x01}.
    unsigned char c[2] = {static_cast<unsigned char>(cluster & 0xFF), static_cast<unsigned char>(cluster >> 8)};
    unsigned char a[2] = {static_cast<unsigned char>(attribute & 0xFF), static_cast<unsigned char>(attribute >> 8)};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, ep->nwkAddr, ep->endpoint, 2, c, a, 1, ep);
}

// A percentage (its low 8 bits) on the 0-254 scale of the cache.
uint8_t PercentToLevel(double value) {
    // The fraction is dropped before scaling and the product is rounded: 50.9 becomes 50 and then
    // 127, and 100 gives 254. A value such as 200 would give 508 and is held at 254, since the
    // plain cast to 8 bits would wrap.
    long v = std::lround(static_cast<double>(static_cast<long long>(value) & 0xFF) * 2.54);
    return static_cast<uint8_t>(v > 254 ? 254 : v);
}

// Each key is handled on its own, so one message may change several values. The new value goes
// into the cache inside a short ZigbeeListEdit scope, which ends before the attribute is read
// back.
void ControlLight(const ZigbeeNode &node, cJSON *values) {
    if (const char *s = TextItem(values, "status")) {
        {
            ZigbeeListEdit edit;
            // Any other text leaves the cached status alone, but the attribute is still read.
            if (std::strcmp(s, "open") == 0) node->State.Status = 1;
            if (std::strcmp(s, "close") == 0) node->State.Status = 0;
        }
        ReadBack(node, kClusterOnOff, 0x0000);
    }
    if (cJSON *b = NumberItem(values, "brightness")) {
        {
            ZigbeeListEdit edit;
            node->State.Brightness = PercentToLevel(b->valuedouble);
        }
        ReadBack(node, kClusterLevel, 0x0000);
    }
    if (cJSON *h = NumberItem(values, "hues")) {
        // A hue outside 0 to 360 degrees becomes 0, not the nearest limit.
        double hue = h->valuedouble > 360 || h->valuedouble < 0 ? 0 : h->valuedouble;
        {
            ZigbeeListEdit edit;
            // Scales degrees to 0-254: 120 gives 84.67, stored as 85, and 360 gives 254, which
            // fits the 8-bit field.
            node->State.HSB_H = static_cast<uint8_t>(std::lround(hue / 360.0 * 254.0));
        }
        ReadBack(node, kClusterColour, 0x0000);
    }
    if (cJSON *s = NumberItem(values, "saturation")) {
        {
            ZigbeeListEdit edit;
            node->State.HSB_S = PercentToLevel(s->valuedouble);
        }
        ReadBack(node, kClusterColour, 0x0001);
    }
}

// Compares whole words, case included; -1 marks an unknown word, so table values must not be
// negative.
int Lookup(const char *text, std::initializer_list<std::pair<const char *, int>> table) {
    for (const auto &[name, value] : table)
        if (std::strcmp(text, name) == 0) return value;
    return -1;
}

// Works like ControlLight but on reused cache fields: mode in HSB_H, fan speed in HSB_S and the
// temperature in elseData2 and elseData3. An unknown word changes nothing in the cache, yet the
// read is still sent.
void ControlAirConditioner(const ZigbeeNode &node, cJSON *values) {
    if (const char *m = TextItem(values, "mode")) {
        int v = Lookup(m, {{"cold", 3}, {"heat", 4}, {"auto", 1}, {"ventical", 7}, {"dehumidification", 8}});
        if (v >= 0) {
            ZigbeeListEdit edit;
            node->State.HSB_H = static_cast<uint8_t>(v);
        }
        ReadBack(node, kClusterThermostat, 0x001C);
    }
    if (const char *s = TextItem(values, "status")) {
        int v = Lookup(s, {{"close", 0}, {"open", 1}});
        if (v >= 0) {
            ZigbeeListEdit edit;
            node->State.Status = static_cast<uint8_t>(v);
        }
        ReadBack(node, kClusterThermostat, 0x001C);
    }
    if (cJSON *t = NumberItem(values, "temperature")) {
        // Hundredths of a degree kept as 16-bit two's complement: 25.5 becomes 2550, and -5
        // becomes -500, stored as 65036. Udp_SendNewThermostat casts elseData2 back to int16_t to
        // recover the sign.
        auto centi = static_cast<uint16_t>(static_cast<long long>(std::lround(t->valuedouble * 100)) & 0xFFFF);
        {
            ZigbeeListEdit edit;
            node->State.elseData2 = centi;
            node->State.elseData3 = centi;
        }
        // The pause lies outside the edit scope, so the edit is not held open for its 20 ms.
        runtime_WaitFor(kThermostatPause);
        ReadBack(node, kClusterThermostat, 0x0011);
    }
    if (const char *w = TextItem(values, "wind_speed")) {
        int v = Lookup(w, {{"auto", 5}, {"high", 3}, {"middle", 2}, {"low", 1}});
        if (v >= 0) {
            ZigbeeListEdit edit;
            node->State.HSB_S = static_cast<uint8_t>(v);
        }
        ReadBack(node, kClusterFan, 0x0000);
    }
}

// The endpoint leaves every group it is in; each changed group is stored again.
void RemoveFromGroups(const uint8_t mac[8], uint8_t endpoint) {
    // Held over the whole loop: it protects the links being followed, and
    // GroupListRemoveGroupMemberLocked relies on the caller having it.
    std::lock_guard<std::mutex> lock(groupList_Lock());
    for (GroupNode g = g_p_GroupListHead; g; g = g->next) {
        // 0 means the endpoint was not in this group; skipping it avoids storing an unchanged
        // group again.
        if (GroupListRemoveGroupMemberLocked(g, mac, endpoint) == 0) continue;
        groupDbRewriteGroup(g.get());
    }
}

void StartDiscoverCountdown() {
    uint8_t idle = 0;
    // Only the caller that changes 0 to 1 goes on to start a task.
    if (!DiscoverTimeCountDown.compare_exchange_strong(idle, 1)) return;  // the running task counts the new time
    // If the thread does not start, the claim is given back; otherwise the flag would stay at 1
    // and block later countdowns.
    if (!runtime_StartThread("Thread_BroadcastDisCoverCountdown", 0, Thread_BroadcastDisCoverCountdown))
        DiscoverTimeCountDown = 0;
}

void PublishDebug(const std::string &text) { bus_PublishText(0, text, "DebugRsp", 1); }
}  // namespace

void UdpJsonFree::operator()(cJSON *item) const { cJSON_Delete(item); }

const std::string &udp_AccessCode() {
    // Read on the first call and kept for the life of the process, so a later change of the
    // environment has no effect and the reference stays valid.
    static const std::string code = Setting("MESHHUBD_UDP_CODE", "7A1C55E2906B4D3F");
    return code;
}

// Swaps under the lock and returns the sink that was set before, so the caller can put it back. An
// empty sink makes UdpSocketSend print again.
UdpSink udp_SetSinkForTest(UdpSink sink) {
    std::lock_guard<std::mutex> lock(sSinkLock);
    std::swap(sSink, sink);
    return sink;
}

// Returns the bound descriptor or -1, and leaves udpSocket_fd for the caller to set. The peer
// address is filled in only after a successful bind.
int UDPServer_SocketBind() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        MYPRINTF("socket: %s\n", std::strerror(errno));
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(kUdpPort);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        MYPRINTF("bind %d: %s\n", kUdpPort, std::strerror(errno));
        close(fd);
        return -1;
    }
    sPeerAddr.sin_family = AF_INET;
    sPeerAddr.sin_port = htons(kUdpPeerPort);
    if (inet_pton(AF_INET, Setting("MESHHUBD_UDP_PEER", "0.0.0.0"), &sPeerAddr.sin_addr) != 1)
        sPeerAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    return fd;
}

void UDPServer_Close() {
    if (udpSocket_fd >= 0) close(udpSocket_fd);
    // Resetting to -1 makes a second call harmless; without it the number could be closed again
    // after the system had given it to another file.
    udpSocket_fd = -1;
}

void UDPServer_SocketRevCb() {
    char buf[kUdpMessageMax];
    // MSG_DONTWAIT keeps a false wake-up from blocking the caller. A datagram longer than the
    // buffer is cut by the system and its rest is lost; errors and empty datagrams are ignored
    // alike.
    ssize_t n = recvfrom(udpSocket_fd, buf, kUdpMessageMax - 1, MSG_DONTWAIT, nullptr, nullptr);
    if (n <= 0) return;
    udp_HandleDatagram(std::string_view(buf, static_cast<size_t>(n)));
}

// Hands the message to the sink, or prints it escaped on one line when no sink is set. The result
// is -1 on every path, so it says nothing about what became of the message.
int UdpSocketSend(char *buf, int len) {
    if (buf == nullptr || len <= 0) return -1;
    std::string_view message(buf, static_cast<size_t>(len));
    // Stays held while the sink runs, so a sink must not call UdpSocketSend or udp_SetSinkForTest:
    // this mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> lock(sSinkLock);
    if (sSink) {
        sSink(message);
    } else {
        MYPRINTF("not sent: %s\n", Escaped(message).c_str());
    }
    return -1;
}

UdpMessage udp_ParseMessage(std::string_view datagram) {
    UdpMessage m;
    // Applied here as well as in the receive call, because this function accepts a view of any
    // length.
    datagram = datagram.substr(0, std::min<size_t>(datagram.size(), kUdpMessageMax - 1));
    // Text after a zero byte is ignored, including any body that follows it.
    datagram = datagram.substr(0, datagram.find('\0'));
    std::string_view type = KeySpan(datagram, "message_type", kTypeSpan);
    for (size_t i = 0; i < std::size(kTypeNames); ++i) {
        // The table order decides, not the position in the text: a span holding both "ACK" and
        // "CON" is read as CON. When nothing matches, the type keeps its initial value.
        if (type.find(kTypeNames[i]) == std::string_view::npos) continue;
        m.type = kTypes[i];
        break;
    }
    std::string_view command = KeySpan(datagram, "command", kCommandSpan);
    for (const auto &c : kCommands) {
        if (command.find(c.name) == std::string_view::npos) continue;
        m.command = c.command;
        break;
    }
    m.codeOk = CodeMatches(datagram);
    size_t open = datagram.find('{');
    size_t close = datagram.rfind('}');
    // The braces must be in order, so "}{" gives no body. For "x{\"a\":{}}y" the span is {"a":{}}.
    // The content_length header is not consulted, and text that is not valid JSON leaves the body
    // null.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        m.body.reset(cJSON_ParseWithLength(datagram.data() + open, close - open + 1));
    return m;
}

void udp_HandleDatagram(std::string_view datagram) {
    UdpMessage m = udp_ParseMessage(datagram);
    // Comes before the code check, so this command needs neither a code nor a body, and nothing
    // beyond the return is done for it.
    if (m.command == UdpCommand::MqttClientUpdate) return;  // the cloud client's wake-up: reading it was the point
    if (!m.codeOk) {
        MYPRINTF("no valid access code, dropped\n");
        return;
    }
    cJSON *body = m.body.get();
    // Every command handled below needs a body, even allow_ZBCoordFactoryNew, whose handler does
    // not use it; an empty object {} is enough.
    if (body == nullptr) {
        if (m.command != UdpCommand::Exit && m.command != UdpCommand::Online) MYPRINTF("no body, dropped\n");
        return;
    }
    switch (m.command) {
        case UdpCommand::Hello: UdpGetHelloHandle(body); break;
        case UdpCommand::DeviceControl:
            // An ACK carries the same command name as a request. Without this test an
            // acknowledgement would be carried out as a control request and answered with another
            // one.
            if (m.type != UdpMessageType::ACK) UdpGetDeviceControl(body);
            break;
        case UdpCommand::DeviceAppend: UdpGetDeviceAppendHandle(body); break;
        case UdpCommand::DeviceRemove: UdpRemoveDevice(body); break;
        case UdpCommand::AllowNet: UDPServer_PermitJoin(body); break;
        case UdpCommand::AllowBroadcastDiscover: UDPServer_ChangeHomeId(body); break;
        case UdpCommand::AllowZBCoordFactoryNew: UDPServer_ResetGw(); break;
        default: break;  // online, exit and the cloud's wake-up only wake the poll loop
    }
}

// The four Creat_ functions differ only in message type and command name. Their common signature
// lets Send take any of them as a Creator.
char *Creat_DeviceAppendHead(char *String, int DataLen, char *Data) {
    return Creat(String, "CON", "device_append", DataLen, Data);
}
char *Creat_DeviceStatus(char *String, int DataLen, char *Data) {
    return Creat(String, "CON", "device_status", DataLen, Data);
}
char *Creat_DeviceControlACK(char *String, int DataLen, char *Data) {
    return Creat(String, "ACK", "device_control", DataLen, Data);
}
char *Creat_DeviceRemove(char *String, int DataLen, char *Data) {
    return Creat(String, "CON", "device_remove", DataLen, Data);
}

void Udp_SendNewLight(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    const int32_t type = p_GetInfo->ZigbeeDev->DeviceType;
    // True when bit 0x10 of the device type is set or the type is not positive: 0x01 gives false,
    // 0x11 and 0 give true. It sets the capability flag and also decides whether "cct" appears
    // among the values.
    const bool cct = !(type > 0 && (type & 0x10) == 0);
    const ZllStatus &s = p_GetInfo->State;
    JsonPtr d = Describe(*p_GetInfo, "light");
    cJSON *caps = AddFlags(d.get(), "capabilities", {{"status", true}, {"brightness", false}});
    cJSON_AddStringToObject(caps, "color", "hsb");
    cJSON_AddBoolToObject(caps, "cct", cct);
    cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
    cJSON_AddStringToObject(values, "status", OpenClose(s.Status));
    cJSON_AddNumberToObject(values, "brightness", s.Brightness);
    cJSON_AddNumberToObject(values, "hues", s.HSB_H);
    cJSON_AddNumberToObject(values, "saturation", s.HSB_S);
    if (cct) cJSON_AddNumberToObject(values, "cct", s.Cct);
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewTemperature(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    JsonPtr d = Describe(*p_GetInfo, "temperature_sensor");
    AddFlags(d.get(), "capabilities", {{"unit", true}, {"temperature", true}});
    cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
    cJSON_AddStringToObject(values, "unit", "centigrade");
    // The cache holds hundredths: 2350 is sent as 23.5.
    cJSON_AddNumberToObject(values, "temperature", p_GetInfo->State.elseData / 100.0);
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewHumidity(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    JsonPtr d = Describe(*p_GetInfo, "humidity_sensor");
    AddFlags(d.get(), "capabilities", {{"humidity", true}});
    cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
    // Hundredths again: 4525 is sent as 45.25.
    cJSON_AddNumberToObject(values, "humidity", p_GetInfo->State.elseData / 100.0);
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewThermostat(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    const ZllStatus &s = p_GetInfo->State;
    JsonPtr d = Describe(*p_GetInfo, "air_conditioner");
    AddFlags(d.get(), "capabilities", {{"status", true}, {"mode", true}, {"temperature", true}, {"wind_speed", true},
                                       {"current_temprature", true}});
    cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
    cJSON_AddNumberToObject(values, "status", s.Status);
    // The key is left out when the cached number has no word, so the receiver sees no "mode"
    // rather than an empty one. The wind speed below works the same way.
    if (const char *mode = ModeText(s.HSB_H)) cJSON_AddStringToObject(values, "mode", mode);
    // Integer division drops the fraction, so 2550 is sent as 25 and -550 as -5.
    cJSON_AddNumberToObject(values, "current_temprature", static_cast<int16_t>(s.elseData) / 100);
    cJSON_AddNumberToObject(values, "temperature", static_cast<int16_t>(s.elseData2) / 100);
    if (const char *wind = WindText(s.HSB_S)) cJSON_AddStringToObject(values, "wind_speed", wind);
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewWindowCover(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    // Bit 0x10 of the device type marks a cover with a position. Without it the status is fixed to
    // "stop" and no position is sent.
    const bool position = (p_GetInfo->ZigbeeDev->DeviceType & 0x10) != 0;
    const uint8_t level = p_GetInfo->State.Brightness;
    JsonPtr d = Describe(*p_GetInfo, "curtain");
    AddFlags(d.get(), "capabilities", {{"status", true}, {"position", position}});
    cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
    if (!position) {
        cJSON_AddStringToObject(values, "status", "stop");
    } else {
        // Only the two ends have words of their own: 0 is "open", 254 is "close", and every level
        // between or above them is "stop".
        cJSON_AddStringToObject(values, "status", level == 0 ? "open" : level == 254 ? "close" : "stop");
        // Back from 0-254 to a percentage, rounded: 127 gives 50.
        cJSON_AddNumberToObject(values, "position", std::lround(level / 254.0 * 100.0));
    }
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewIASZone(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    // The type is not known yet, so it is left out here and added by the branch below. For a
    // DeviceType other than 13 or 21 the message goes out with just "sn" and "name".
    JsonPtr d = Describe(*p_GetInfo, nullptr);
    switch (p_GetInfo->ZigbeeDev->DeviceType) {
        case 13: {
            AddFlags(d.get(), "capabilities", {{"motion", true}});
            AddFlags(d.get(), "values", {{"motion", false}});
            cJSON_AddStringToObject(d.get(), "type", "motion_sensor");
            break;
        }
        case 21: {
            AddFlags(d.get(), "capabilities", {{"status", true}, {"shield", false}});
            cJSON *values = cJSON_AddObjectToObject(d.get(), "values");
            cJSON_AddStringToObject(values, "status", OpenClose(p_GetInfo->State.Status));
            cJSON_AddStringToObject(d.get(), "type", "dry_contact");
            break;
        }
        default: break;
    }
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewDoorLock(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    JsonPtr d = Describe(*p_GetInfo, nullptr);
    cJSON_AddStringToObject(d.get(), "type", "doorlock");
    AddFlags(d.get(), "capabilities", {{"remote_open", false}, {"temporary_password", false},
                                       {"event_notify", true}, {"status_update", true}});
    // A lock has no values to report here, but the object is still present, though empty.
    cJSON_AddObjectToObject(d.get(), "values");
    Send(Creat_DeviceAppendHead, d.get());
}

void Udp_SendNewButton(Zigbee_InfoList *p_GetInfo) {
    if (!Usable(p_GetInfo)) return;
    JsonPtr d = Describe(*p_GetInfo, nullptr);
    cJSON_AddStringToObject(d.get(), "type", "button");
    AddFlags(d.get(), "capabilities", {{"status", true}, {"keystrok", false}, {"backlight", false}});
    cJSON_AddObjectToObject(d.get(), "values");
    Send(Creat_DeviceAppendHead, d.get());
}

// Goes on only when "result" is the number 0. An endpoint that already has a uid is reported with
// its online state; one without is described in full, so that a device_append answer can assign it
// one.
void UdpGetHelloHandle(cJSON *Data) {
    cJSON *result = NumberItem(Data, "result");
    if (result == nullptr || result->valuedouble != 0) return;
    // Lives until the function returns, so the links followed by n->next do not change while
    // messages are being sent.
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev) continue;
        UidNode uid = UidListGetRecordByMacEpoint(n->ZigbeeDev->MacAddr, n->ZigbeeDev->endpoint);
        if (!uid) {
            DescribeEndpoint(n.get());
            continue;
        }
        JsonPtr body(cJSON_CreateObject());
        cJSON_AddStringToObject(body.get(), "Uid", uid->Uid);
        cJSON_AddBoolToObject(body.get(), "online", n->Isonline != 0);
        Send(Creat_DeviceStatus, body.get());
    }
}

void UdpGetDeviceAppendHandle(cJSON *Data) {
    std::string sn, uid;
    if (NumberItem(Data, "result") == nullptr) return;
    if (!BoundedText(Data, "sn", kSnMax, &sn) || !BoundedText(Data, "uid", kUidMax, &uid)) return;
    std::vector<UidNode> added;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            // Compares the first 18 characters of "sn" with the endpoint's serial: longer text
            // still matches by its start, shorter text cannot. Serials include the endpoint, so
            // endpoints of one device are told apart.
            if (!n->ZigbeeDev || sn.compare(0, 18, SerialText(*n->ZigbeeDev)) != 0) continue;
            auto r = std::make_shared<uidRecord_t>();
            std::memcpy(r->MacAddr, n->ZigbeeDev->MacAddr, 8);
            r->Endpoint = n->ZigbeeDev->endpoint;
            // The size plus 1 copies the terminator too; BoundedText has already limited uid to
            // kUidMax characters.
            std::memcpy(r->Uid, uid.c_str(), uid.size() + 1);
            added.push_back(r);
        }
    }
    // Runs after the walk has ended; each record goes into the list in memory first and then into
    // the database.
    for (const UidNode &r : added) {
        UidListAddRecord(r);
        UidDbAddRecord(r.get());
    }
}

void UdpGetDeviceControl(cJSON *Data) {
    std::string uid, type;
    if (!BoundedText(Data, "uid", kUidMax, &uid)) return;
    // Sent before the lookup, so a request with a uid is acknowledged even when that uid is
    // unknown or its values turn out to be unusable.
    SendUidResult(Creat_DeviceControlACK, uid.c_str());
    if (!BoundedText(Data, "type", kTypeTextMax, &type)) return;
    UidNode rec = UidListGetRecordByUid(uid.c_str());
    if (!rec) return;
    ZigbeeListWalk walk;  // no deleter unlinks the endpoint while it is controlled
    ZigbeeNode node = GetZigbeeDevByMacEpoint(rec->MacAddr, rec->Endpoint);
    cJSON *values = cJSON_GetObjectItem(Data, "values");
    if (!node || !node->ZigbeeDev || !cJSON_IsObject(values)) return;
    // These are prefix tests, so "light_strip" is treated as a light too, while a shorter word
    // such as "lig" does not match.
    if (type.compare(0, 5, "light") == 0) {
        ControlLight(node, values);
    } else if (type.compare(0, 15, "air_conditioner") == 0) {
        ControlAirConditioner(node, values);
    } else if (type.compare(0, 7, "curtain") == 0) {
        if (NumberItem(values, "position") != nullptr) ReadBack(node, kClusterCovering, 0x0008);
    }
}

// One uid removes the whole device: every endpoint with the same MAC goes, and each endpoint whose
// uid record was removed is reported separately.
void UdpRemoveDevice(cJSON *Data) {
    std::string uid;
    if (!BoundedText(Data, "uid", kUidMax, &uid)) return;
    UidNode rec = UidListGetRecordByUid(uid.c_str());
    if (!rec) return;
    // The uid is known but its endpoint is no longer in the device list, so only the uid record is
    // left to drop and report.
    if (!GetZigbeeDevByMacEpoint(rec->MacAddr, rec->Endpoint)) {
        UidListRemoveRecord(rec->Uid);
        // Still readable after the removal, because rec shares ownership of the record.
        SendUidResult(Creat_DeviceRemove, rec->Uid);
        return;
    }
    uint8_t mac[8];
    std::memcpy(mac, rec->MacAddr, 8);
    std::vector<uint8_t> endpoints;
    {
        ZigbeeListWalk walk;
        for (ZigbeeNode n = walk.head(); n; n = n->next)
            if (n->ZigbeeDev && std::memcmp(n->ZigbeeDev->MacAddr, mac, 8) == 0) endpoints.push_back(n->ZigbeeDev->endpoint);
    }
    // Deleted outside the walk: a walk defers link changes until it ends.
    for (uint8_t ep : endpoints) {
        RemoveFromGroups(mac, ep);
        // Receives the uid of the removed record. It starts zeroed and has room for kUidMax
        // characters and the terminator, and it is used only when the call reports 1.
        char removed[kUidMax + 1] = {};
        const bool uidRemoved = UidListRemoveRecordByMacEpoint(mac, ep, removed) == 1;
        dbdevice_DBZBDeviceListDeleteByMACEP(mac, ep);
        dbdevice_MemZBDeviceListDeleteByMACEP(mac, ep);
        if (uidRemoved) SendUidResult(Creat_DeviceRemove, removed);
    }
}

void UDPServer_PermitJoin(cJSON *Data) {
    cJSON *time = NumberItem(Data, "time");
    // Without a numeric "time" the value is 60. Otherwise its low 8 bits count: 256 becomes 0,
    // which closes joining, and 300 becomes 44.
    const unsigned char d = time ? static_cast<unsigned char>(static_cast<long long>(time->valuedouble) & 0xFF) : 60;
    // 255 is a special value: it goes to the LED control and leaves the join state untouched.
    if (d == 255) {
        Device_GWZBCoordLEDControl_SPSend(1);
    } else {
        Device_PermitDeviceJoin_SPSend(d);
        runtime_WaitFor(std::chrono::milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()));
        // The same request is sent a second time after the pause; both waits in this branch hold
        // up the calling thread.
        Device_PermitDeviceJoin_SPSend(d);
        g_DevicePermitJoinFlag = d != 0 ? 1 : 0;
        Device_StartPermitDeviceJoinThread(d);
        runtime_WaitFor(kAfterJoinOpen);
    }
    char text[64];
    std::snprintf(text, sizeof text, "[UDPServer_PermitJoin]time-%d", d);
    PublishDebug(text);
}

void UDPServer_ChangeHomeId(cJSON *Data) {
    // Stored before the countdown is started, because the new task reads it at once and would end
    // if it found 0. Without a number the current count stays.
    if (cJSON *time = NumberItem(Data, "time"))
        DiscoverTime = static_cast<int>(static_cast<long long>(time->valuedouble) & 0xFF);
    StartDiscoverCountdown();
    PublishDebug("{\"UDPServer_ChangeHomeId\":{\"Remark\":\"UDPServer_ChangeHomeId\"}}");
}

void UDPServer_ResetGw() {
    // Published before the reset is begun, so the notice does not depend on what the reset does.
    PublishDebug("{\"UDPServer_ResetGw\":{\"Remark\":\"UDPServer_ResetGw\"}}");
    Device_ResetGwByKey();
}

// Each unit of DiscoverTime is one round of five levels held 20 ms each, about 100 ms, so 10 lasts
// about a second. A round ends on 255, and the output is not switched off afterwards.
void Thread_BroadcastDisCoverCountdown() {
    static constexpr uint16_t kFlash[] = {255, 0, 255, 0, 255};
    bool stopped = false;
    while (!stopped && DiscoverTime > 0) {
        for (uint16_t level : kFlash) {
            qzkEnablePWMCH0(level);
            if (!runtime_WaitFor(kLedStep)) {
                // A false result from the wait ends the task early; break leaves only the inner
                // loop, so this flag is needed to end the outer one as well.
                stopped = true;
                break;
            }
        }
        --DiscoverTime;
    }
    DiscoverTime = 0;
    // Cleared last, so that a later request can start a new task.
    DiscoverTimeCountDown = 0;
}
