/*
 * Sends the coordinator its settings commands (channel, power, PAN id, install codes, UART) and
 * turns the answers into cached values and JSON messages. A get sends its query, waits 500 ms and
 * publishes whatever the cached value is by then; the matching answer handler fills that cache in
 * the meantime. A get must therefore not run on the thread that dispatches received frames, or its
 * answer could not be handled during the wait. A set returns right after sending, and its result
 * handler later updates the cache on status 0 and publishes the outcome.
 */
#include "coord/radio_settings.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "coord/coord_passthrough.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

// Last values reported by the coordinator, 0 until a first answer. They are atomic because the
// answer handlers and the waiting gets may run on different threads.
std::atomic<uint16_t> ZbGwChannel{0};
std::atomic<uint16_t> ZbGwPower{0};
std::atomic<uint16_t> ZbGwPanId{0};
// The power last asked for, kept because the set-power handler takes only a status from the
// answer.
std::atomic<uint16_t> ZbGwPower2{0};
uint16_t ZbGwPowerDefault = 10;

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr auto kAnswerWait = std::chrono::milliseconds(500);
constexpr size_t kInstallCodeLen = 18;
constexpr size_t kMacLen = 8;
constexpr size_t kInstallCodeWrite = 256;  // the coordinator reads the install-code frame as one 256-byte block

enum : uint8_t {
    kCmdInstallCode = 7,
    kCmdGetChannel = 8,
    kCmdSetChannel = 9,
    kCmdGetPower = 10,
    kCmdSetPower = 11,
    kCmdGetPanId = 12,
    kCmdUartTx = 0x31,
};

// Common frame for all commands here. Address 0x0000 is the coordinator's own short address in
// Zigbee, so only command, data, endpoint and the caller's flags vary. The result is empty when no
// frame could be built.
std::optional<std::vector<unsigned char>> Frame(unsigned char frameid, unsigned char enRsp, unsigned char addrmode,
                                                uint8_t command, const unsigned char *data, size_t len,
                                                uint8_t endpoint = 0) {
    coord_SentFrameFields f;
    f.frameId = frameid;
    f.enableRsp = enRsp;
    f.address = 0x0000;
    f.endpoint = endpoint;
    f.addrMode = addrmode;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = command;
    return coord_BuildFrame(f, data, len);
}

// A frame that cannot be built is dropped silently; callers get no result.
void Send(unsigned char frameid, unsigned char enRsp, unsigned char addrmode, uint8_t command,
          const unsigned char *data = nullptr, size_t len = 0, uint8_t endpoint = 0) {
    auto frame = Frame(frameid, enRsp, addrmode, command, data, len, endpoint);
    if (frame) mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}

// Data bytes of an answer, or null when it carries fewer than need.
const unsigned char *AnswerData(const coord_RxFrame &rx, size_t need) { return rx.dataLen >= need ? rx.data : nullptr; }

// fmt may use one or two %d. With a single one, b is passed as well and printf formatting ignores
// the extra argument. The longest text used here stays well below 128 characters.
void Publish(int clientFd, const char *topic, unsigned char isAll, const char *fmt, int a, int b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    bus_PublishText(clientFd, text, topic, isAll);
}

// Bytes of a hex text read pair by pair, in reverse: the text's last pair is the first byte.
void ReversedHexBytes(const char *text, size_t bytes, unsigned char *out) {
    // strnlen bounds the read, so characters beyond the wanted pairs are ignored. The resize then
    // makes every index of the loop valid for a shorter text too.
    std::string t(text, strnlen(text, bytes * 2));
    t.resize(bytes * 2, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        char pair[3] = {t[2 * i], t[2 * i + 1], '\0'};
        // With bytes = 3, "A1B2C3" becomes C3 B2 A1.
        out[bytes - 1 - i] = static_cast<unsigned char>(Device_Htoi(pair));
    }
}

// cached is a reference so that it is read after the wait, not when the call is made. If no answer
// arrived in time, the client gets the earlier value.
void GetAndAnswer(int clientFd, void (*send)(unsigned char, unsigned char, unsigned char),
                  const std::atomic<uint16_t> &cached, const char *fmt, const char *topic) {
    send(0, 0, 2);
    // A false result ends the request without any answer to the client.
    if (!runtime_WaitFor(kAnswerWait)) return;
    // Carries the asker's descriptor with isAll 0, whereas the result handlers publish with
    // descriptor 0 and isAll 1.
    Publish(clientFd, topic, 0, fmt, cached.load());
}
}  // namespace

void Device_ZbGwGetChannel_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode) {
    Send(frameid, en_rsp, addrmode, kCmdGetChannel);
}
void Device_ZbGwSetChannel_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char addrmode,
                                  unsigned char channel) {
    Send(frameid, en_rsp, addrmode, kCmdSetChannel, &channel, 1);
}
// The caller's address mode is ignored and 2 is sent, as in the set-power and PAN id commands; the
// channel commands pass theirs on.
void Device_ZbGwGetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char) {
    Send(frameid, en_rsp, 2, kCmdGetPower);
}
void Device_ZbGwSetPower_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char, unsigned char power) {
    Send(frameid, en_rsp, 2, kCmdSetPower, &power, 1);
}
void Device_ZbGwGetPanId_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char) {
    Send(frameid, en_rsp, 2, kCmdGetPanId);
}
// The one command here sent to endpoint 8 instead of 0.
void Device_SetZBCoordUartTx(unsigned char Mode) { Send(0, 0, 2, kCmdUartTx, &Mode, 1, 8); }

// InstallCode must point to 18 readable bytes and MacAddr to 8; neither is checked. They go out in
// that order as 26 data bytes, with address mode 0.
void Device_AddInstallCodes_SPSend(unsigned char frame_Id, unsigned char enable_rsp, const unsigned char *InstallCode,
                                   const unsigned char *MacAddr) {
    unsigned char data[kInstallCodeLen + kMacLen];
    std::memcpy(data, InstallCode, kInstallCodeLen);
    std::memcpy(data + kInstallCodeLen, MacAddr, kMacLen);
    auto frame = Frame(frame_Id, enable_rsp, 0, kCmdInstallCode, data, sizeof data);
    if (!frame) return;
    // The zero padding is added after the frame is built, so it follows the finished frame and is
    // not part of its data.
    frame->resize(kInstallCodeWrite, 0);
    mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}

void Device_ZbGwGetChannel(int clientFd) {
    GetAndAnswer(clientFd, Device_ZbGwGetChannel_SPSend, ZbGwChannel, "{\"Data_ID\":3008,\"Data\":{\"Channel\":%d}}",
                 "ZbGw/GetChannel_Respon");
}
void Device_ZbGwGetPower(int clientFd) {
    GetAndAnswer(clientFd, Device_ZbGwGetPower_SPSend, ZbGwPower, "{\"Data_ID\":3010,\"Data\":{\"Power\":%d}}",
                 "ZbGw/GetPower_Respon");
}
void Device_ZbGwGetPanId(int clientFd) {
    GetAndAnswer(clientFd, Device_ZbGwGetPanId_SPSend, ZbGwPanId, "{\"Data_ID\":3012,\"Data\":{\"PANID\":%d}}",
                 "ZbGw/GetPanId_Respon");
}

void Device_ZbGwSetChannel(cJSON *Data) {
    const std::optional<unsigned char> channel = bus_LowByte(Data, "Channel");
    // Without a usable Channel nothing is sent and nothing is published.
    if (!channel) return;
    Device_ZbGwSetChannel_SPSend(0, 0, 2, *channel);
}

void Device_ZbGwSetPower(cJSON *Data) {
    const std::optional<unsigned char> power = bus_LowByte(Data, "Power");
    if (!power) return;
    // Stored before sending, so that even a quick answer finds the requested value.
    ZbGwPower2 = *power;
    Device_ZbGwSetPower_SPSend(0, 0, 2, *power);
}

void Device_AddInstallCodes(cJSON *Data) {
    const cJSON *code = cJSON_GetObjectItem(Data, "InstallCode");
    const cJSON *addr = cJSON_GetObjectItem(Data, "InstallCodeAddr");
    // Both texts are required; otherwise the request ends without a frame or a reply.
    if (!cJSON_IsString(code) || !cJSON_IsString(addr) || !code->valuestring || !addr->valuestring) return;
    unsigned char installCode[kInstallCodeLen];
    unsigned char mac[kMacLen];
    // Both values go out with the text's last pair first: 36 hex digits fill the code and 16 the
    // address.
    ReversedHexBytes(code->valuestring, kInstallCodeLen, installCode);
    ReversedHexBytes(addr->valuestring, kMacLen, mac);
    MYPRINTF("install code for %s\n", addr->valuestring);  // the code itself is a join secret
    Device_AddInstallCodes_SPSend(0, 0, installCode, mac);
}

void Device_MsGetAddInstallCodesHandle(const coord_RxFrame &rx) {
    const unsigned char *d = AnswerData(rx, 1);
    if (!d) return;
    // Status is published as a quoted string here, while the channel and power results send it as
    // a number.
    Publish(0, "ZbGw/InstallCode_Respon", 1, "{\"Data_ID\":3007,\"Data\":{\"Status\":\"%d\"}}", d[0]);
}

void Device_MsGetZbGwChannelHandle(const coord_RxFrame &rx) {
    // Only refreshes the cache; the client's message comes from GetAndAnswer after its wait.
    if (const unsigned char *d = AnswerData(rx, 1)) ZbGwChannel = d[0];
}

void Device_MsGetZbGwSetChannelResultHandle(const coord_RxFrame &rx) {
    const unsigned char *d = AnswerData(rx, 2);
    if (!d) return;
    // The answer holds status, then channel. A non-zero status keeps the cached channel, yet the
    // answer's channel byte is still published.
    if (d[0] == 0) ZbGwChannel = d[1];
    Publish(0, "ZbGw/ChangeChannel_Respon", 1, "{\"Data_ID\":3009,\"Data\":{\"Status\":%d,\"Channel\":%d}}", d[0],
            d[1]);
}

void Device_MsGetZbGwPowerHandle(const coord_RxFrame &rx) {
    if (const unsigned char *d = AnswerData(rx, 1)) ZbGwPower = d[0];
}

void Device_MsGetZbGwSetPowerResultHandle(const coord_RxFrame &rx) {
    const unsigned char *d = AnswerData(rx, 1);
    if (!d) return;
    // Read once, so the cache and the published message carry the same value.
    const uint16_t requested = ZbGwPower2.load();
    if (d[0] == 0) ZbGwPower = requested;
    Publish(0, "ZbGw/SetPower_Respon", 1, "{\"Data_ID\":3011,\"Data\":{\"Status\":%d,\"Power\":%d}}", d[0], requested);
}

void Device_MsGetZbGwPanIdHandle(const coord_RxFrame &rx) {
    // Low byte first: 0x62 0x1A gives 0x1A62, published as 6754.
    if (const unsigned char *d = AnswerData(rx, 2)) ZbGwPanId = static_cast<uint16_t>(d[0] | d[1] << 8);
}

// The raw-body forms from here on ignore a null buffer, then parse the header and call the typed
// handler, so the same length checks apply.
void Device_MsGetAddInstallCodesHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetAddInstallCodesHandle(coord_RxHeaderOf(rpcBuff));
}
void Device_MsGetZbGwChannelHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetZbGwChannelHandle(coord_RxHeaderOf(rpcBuff));
}
void Device_MsGetZbGwSetChannelResultHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetZbGwSetChannelResultHandle(coord_RxHeaderOf(rpcBuff));
}
void Device_MsGetZbGwPowerHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetZbGwPowerHandle(coord_RxHeaderOf(rpcBuff));
}
void Device_MsGetZbGwSetPowerResultHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetZbGwSetPowerResultHandle(coord_RxHeaderOf(rpcBuff));
}
void Device_MsGetZbGwPanIdHandle(unsigned char *rpcBuff) {
    if (rpcBuff) Device_MsGetZbGwPanIdHandle(coord_RxHeaderOf(rpcBuff));
}
