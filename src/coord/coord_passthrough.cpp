/*
 * Carries raw commands between the clients and the coordinator in both directions. Going down, a
 * client's JSON is reduced to a command byte and payload bytes, a device address is looked up
 * where one is needed, and every frame leaves through SendCoordFrame. Coming up, a report is
 * turned into a JSON event with its bytes as lower-case hex, and a table decides its name and
 * whether it is shown while debugging is off. Nothing here matches a report to the request that
 * caused it: acknowledgements are published right after sending.
 */
#include "coord/coord_passthrough.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "coord/legacy_senders.h"
#include "coord/mscomm.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/endpoint_lookup.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr char kReportTopic[] = "ZbCoord/Passthrough_Respon";
constexpr size_t kMaxPayloadChars = 255;  // longer payload texts are taken as empty
constexpr int kMaxReportData = 128;
constexpr uint8_t kCommandMgmtLqi = 0x33;
constexpr uint8_t kReportNwkKey = 22;

struct ReportName {
    uint8_t command;
    const char *name;
    bool always;  // published whatever the debug switch says
};
constexpr ReportName kReportNames[] = {
    {6, "COMMAND_LEAVE_NWK", true},
    {18, "COMMAND_RSP_CHECK_JOIN_KEY_MODE", true},
    {22, "COMMAND_RSP_GET_NWK_KEY", true},
    {34, "COMMAND_BDB_NOTIFICATION", false},
    {53, "COMMAND_RSP_NOTIFY_PERMITJOINTIME", false},
    {57, "COMMAND_COOR_SEND_MESSAGE_FAILURE", false},
    {58, "COMMAND_REPORT_ROUTE_RECORD", false},
    {60, "COMMAND_RSP_GET_SRCTABLE_NUM", false},
    {61, "COMMAND_RSP_GET_SRCTABLE_INFO", false},
    {62, "COMMAND_RSP_GET_SRCTABLE_END", false},
    {65, "COMMAND_AFDATAREQUEST_RESULT", false},
    {66, "COMMAND_ZDO_AFDATACONFIRM", false},
    {67, "COMMAND_APP_AFDATACONFIRM", false},
    {68, "COMMAND_AF_AFDATAINCOMING", false},
    {69, "COMMAND_ZDO_MGMT_LEAVE_REQ", true},
    {70, "COMMAND_ZDO_UPDATE_DEVICE_IND", false},
    {71, "COMMAND_ZDO_LEAVE_IND_CBID", true},
    {72, "COMMAND_ZDO_MGMT_LEAVE_RSP", false},
    {73, "COMMAND_ZDO_MGMT_LQI_RSP", false},
    {74, "COMMAND_AF_MSGINCOMING", false},
    {75, "COMMAND_APP_ZBCOORDREBOOT", true},
    {81, "ZBCoord PermitJoin End", true},
};
constexpr ReportName kUnknownReport = {0, "UNKNOWN", false};

// A command without a row gets the shared UNKNOWN entry, whose always is false, so such a report
// appears only while the debug switch is on.
const ReportName &NameOf(uint8_t command) {
    for (const ReportName &r : kReportNames)
        if (r.command == command) return r;
    return kUnknownReport;
}

// Payload bytes of a hex text; a text above the limit gives none.
size_t PayloadBytes(const cJSON *payload, unsigned char out[kMaxPayloadChars / 2]) {
    if (!cJSON_IsString(payload) || payload->valuestring == nullptr) return 0;
    char *text = payload->valuestring;
    const size_t len = std::strlen(text);
    // This limit also protects the output array: 255 characters make 127 bytes, exactly its size.
    // Raising one without the other would write past its end.
    if (len > kMaxPayloadChars) return 0;
    // An odd last character is dropped: "0A1B2" has five characters and gives the two bytes 0x0A
    // and 0x1B.
    const size_t n = len / 2;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(Device_Htoi(text + 2 * i));
    return n;
}

struct Target {
    uint8_t mac[8];
    uint8_t nwk[2];
    uint8_t endpoint;
    uint16_t deviceId;
};
// This gateway's endpoint, else another gateway's; copied under the list's hold.
std::optional<Target> FindEndpoint(const char *macText, uint8_t endpoint) {
    // The result is a copy, so callers may send and wait with it without holding the list. It does
    // not follow later changes of the device's address.
    std::optional<EndpointCopy> e = devList_FindEndpoint(macText, endpoint, devList_Scope::OwnThenOther);
    if (!e) return std::nullopt;
    Target t{};
    std::memcpy(t.mac, e->record.MacAddr, 8);
    std::memcpy(t.nwk, e->record.nwkAddr, 2);
    t.endpoint = e->record.endpoint;
    // Stored low byte first: 0x03 0x01 becomes 0x0103, published as the number 259.
    t.deviceId = static_cast<uint16_t>(e->record.deviceID[0] | e->record.deviceID[1] << 8);
    return t;
}

JsonPtr AckHead(const Target &t, int dataId) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Device_ID", t.deviceId);
    cJSON_AddStringToObject(root.get(), "DeviceAddr", bus_MacText(t.mac).c_str());
    cJSON_AddNumberToObject(root.get(), "Epoint", t.endpoint);
    cJSON_AddNumberToObject(root.get(), "Data_ID", dataId);
    return root;
}

// The common way out for the gateway, device and neighbour-table senders, which differ in address
// and command. A failure is only logged; callers get no result and carry on as if the frame had
// been sent.
void SendCoordFrame(uint16_t address, uint8_t frameId, uint8_t enRsp, uint8_t command, const unsigned char *data,
                    size_t length) {
    coord_SentFrameFields f;
    f.frameId = frameId;
    f.enableRsp = enRsp;
    f.address = address;
    f.endpoint = 0;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = command;
    // Without data the length is forced to 0, so a caller's stray length cannot make the builder
    // read through a null pointer.
    auto frame = coord_BuildFrame(f, data, data ? length : 0);
    if (!frame) {
        MYPRINTF("data of %zu bytes does not fit a frame\n", length);
        return;
    }
    mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}
}  // namespace

int Device_tolower2(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int Device_Htoi(char *s) {
    if (s == nullptr) return 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    int n = 0;
    // Stops at the terminator, so a single digit is valid: "7" gives 7, "0x1F" gives 1 * 16 + 15 =
    // 31, and an empty text gives 0.
    for (int i = 0; i < 2 && s[i] != '\0'; ++i) {
        const int c = Device_tolower2(static_cast<unsigned char>(s[i]));
        if (c >= '0' && c <= '9') {
            n = n * 16 + (c - '0');
        } else if (c >= 'a' && c <= 'z') {
            n = n * 16 + (c - 'a' + 10);
        } else {
            break;
        }
    }
    return n;
}

void Device_GWPassthroughDataToCoord_SPsend(unsigned char frameId, unsigned char en_rsp, unsigned char CmdId,
                                            unsigned char *Data, unsigned short Length) {
    // Address 0x0000 is the coordinator itself in a Zigbee network.
    SendCoordFrame(0x0000, frameId, en_rsp, CmdId, Data, Length);
}

void Device_PassthroughDataToCoord_ZDO_SPsend(unsigned char *nwkAddr, unsigned char commandId, unsigned char *Data,
                                              unsigned short Length) {
    if (nwkAddr == nullptr) return;
    // The stored bytes 0x34 0x12 become the address 0x1234.
    SendCoordFrame(static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8), 0, 0, commandId, Data, Length);
}

void Device_ZDOMgmtLqiReq_SPsend(unsigned char *nwkAddr, unsigned char *Data, unsigned short Length) {
    if (nwkAddr == nullptr) return;
    SendCoordFrame(static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8), 0, 0, kCommandMgmtLqi, Data, Length);
}

void Device_GWPassthroughDataToCoord(int, cJSON *Data) {
    unsigned char payload[kMaxPayloadChars / 2];
    // A missing, non-text or overlong payload gives n = 0, and the command is still sent, without
    // data. Just the first n bytes of the array are set, so nothing may read beyond them.
    const size_t n = PayloadBytes(cJSON_GetObjectItemCaseSensitive(Data, "Payload"), payload);
    const std::optional<unsigned char> command = bus_LowByte(Data, "Command_ID", KeyMatch::Exact);
    if (!command) return;
    Device_GWPassthroughDataToCoord_SPsend(0, 0, *command, payload, static_cast<unsigned short>(n));
}

// An unknown device or a missing Command_ID ends the call without an acknowledgement, so a client
// has to treat silence as a refusal. Otherwise the caller's thread is held for
// DEVICE_JOIN_INTERNAL_TIME milliseconds between the command and the endpoint request.
void Device_PassthroughDataToCoord_ZDO(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<Target> t = FindEndpoint(Macaddr, Endpoint);
    if (!t) return;
    const std::optional<unsigned char> command = bus_LowByte(Data, "Command_ID", KeyMatch::Exact);
    if (!command) return;
    unsigned char payload[kMaxPayloadChars / 2];
    const size_t n = PayloadBytes(cJSON_GetObjectItemCaseSensitive(Data, "Payload"), payload);
    Device_PassthroughDataToCoord_ZDO_SPsend(t->nwk, *command, payload, static_cast<unsigned short>(n));
    // False means the program is stopping; then neither the endpoint request nor the
    // acknowledgement is sent, although the command itself has already gone out.
    if (!runtime_WaitFor(std::chrono::milliseconds(DEVICE_JOIN_INTERNAL_TIME.load()))) return;
    Device_ZDOActiveEPRequest(0, 0, t->nwk, 0);
    JsonPtr root = AckHead(*t, 2601);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    // Result is a fixed 0: it tells the client that the request was passed on, not that the device
    // accepted it.
    cJSON_AddNumberToObject(data, "Result", 0);
    bus_PublishText(clientFd, bus_PrintJson(root.get(), true), "ZDO/PassthroughData_Ack", 1);
}

void Device_ZDOMgmtLqiReq(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data) {
    std::optional<Target> t = FindEndpoint(Macaddr, Endpoint);
    if (!t) return;
    // Not const, because the sender takes a writable pointer to the byte. The same value is
    // repeated in the acknowledgement so that the client can tell which part of the table it asked
    // for.
    std::optional<unsigned char> start = bus_LowByte(Data, "StartIndex", KeyMatch::Exact);
    if (!start) return;
    Device_ZDOMgmtLqiReq_SPsend(t->nwk, &*start, 1);
    JsonPtr root = AckHead(*t, 600);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", 0);
    cJSON_AddNumberToObject(data, "StartIndex", *start);
    bus_PublishText(clientFd, bus_PrintJson(root.get(), true), "ZDO/MgmtLqiReq_Ack", 1);
}

void Device_ZBCoordPassthroughHandle(const coord_RxFrame &rx, unsigned char CommandId) {
    // The report's length is the low byte of the data length.
    int length = static_cast<uint8_t>(rx.dataLen);
    // The low byte is taken before the cap: 200 data bytes are cut to 128, while 300 become 44 and
    // 256 give an empty payload.
    if (length > kMaxReportData) length = kMaxReportData;
    std::string hex = coord_Hex(rx.data, static_cast<size_t>(length));
    for (char &ch : hex) ch = static_cast<char>(Device_tolower2(static_cast<unsigned char>(ch)));
    const ReportName &r = NameOf(CommandId);
    char head[128];
    // The JSON is put together by hand, which works because the table names and hex digits need no
    // escaping. The fixed text takes 68 characters with a three-digit id, leaving 59 for the name;
    // a longer one would be cut and break the JSON.
    std::snprintf(head, sizeof head, "{\"Data_ID\":2600,\"Data\":{\"Command\":\"%s\",\"Command_ID\": %d , \"Payload\":\"",
                  r.name, CommandId);
    const std::string text = head + hex + "\"}}";
    // The network key goes to the local clients only, never to the cloud.
    const unsigned char isAll = CommandId == kReportNwkKey ? 0 : 1;
    // The two conditions are independent: with the debug switch at 1, a report marked always is
    // published twice, and with it off once. Other reports are published once or not at all.
    if (r.always) bus_PublishText(0, text, kReportTopic, isAll);
    if (debug_onoff.load() == 1) bus_PublishText(0, text, kReportTopic, isAll);
}

void Device_ZBCoordPassthroughHandle(unsigned char *rpcBuff, unsigned char CommandId) {
    if (rpcBuff) Device_ZBCoordPassthroughHandle(coord_RxHeaderOf(rpcBuff), CommandId);
}
