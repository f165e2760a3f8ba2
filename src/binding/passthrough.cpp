/*
 * Carries raw byte messages between clients and Zigbee devices in both directions. Going down, the
 * hex text of a request is checked and turned into bytes before a target is chosen, then sent to a
 * group, to all devices or to one known device. Coming up, a message must resolve to a known
 * sender, which is marked online; the in-process handlers see its bytes first, and then it is
 * published as hex text unless it is an expected echo. The two paths share no buffers, and the
 * message id counter is atomic, so ids can be taken from several threads without a lock.
 */
#include "binding/passthrough.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <mutex>
#include <string>

#include "binding/bind_common.h"
#include "binding/bind_frames.h"
#include "binding/binding_ports.h"
#include "bus/envelope.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/coord_passthrough.h"
#include "coord/frame.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/group_table.h"
#include "store/list_guard.h"
#include "store/standbind_table.h"
#include "thing/services/topology_sessions.h"
#include "thing/model/thing_state.h"
#include "zcl/doorlock_protocol.h"
#include "zcl/zcl_sender.h"

std::atomic<uint8_t> g_DataId{0};

namespace {
constexpr char kLogTag[] = "qzkbutton";
constexpr size_t kReceivedMax = 128;  // what the receive side keeps of one message
constexpr size_t kPassDataTextMax = 4095;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The switch's echo of a scene state the gateway just pushed to it is swallowed once.
bool SwallowEcho(const uint8_t mac[8]) {
    // Held over the whole walk, because the flag is tested and cleared as one step and the list
    // must not change under the loop.
    ListEditHold hold(standBindList_Guard());
    for (StandBindNode s = standBindList_HeadRef(); s; s = s->next) {
        // Only the MAC is compared, not the endpoint. A record of the same device without the flag
        // is passed over, so a later one can still match.
        if (std::memcmp(s->MacAddr, mac, 8) != 0 || s->IfSceneExecSyncStatusToCotlSrc != 1) continue;
        // One call clears one record: a device with two flagged records has two messages
        // swallowed.
        s->IfSceneExecSyncStatusToCotlSrc = 0;
        return true;
    }
    return false;
}
}  // namespace

uint8_t GetDataId() {
    uint8_t cur = g_DataId.load();
    uint8_t next;
    do {
        // Ids run from 1 to 254 and wrap: 253 gives 254, 254 gives 1. 0 and 255 are never handed
        // out. When the exchange fails, cur is reloaded and next is worked out again, so two
        // threads can't take the same step.
        next = cur >= 254 ? 1 : static_cast<uint8_t>(cur + 1);
    } while (!g_DataId.compare_exchange_weak(cur, next));
    return next;
}

void MsSendPassthroughData(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                           unsigned char endpoint, unsigned char addrmode, unsigned char *Data, unsigned short Length,
                           epInfo_t *ZbInfo) {
    Bind_MsSendPassthroughData(frameId, en_rsp, nwkAddr, endpoint, addrmode, Data, Length, ZbInfo);
}

void MsSendPassthroughDataToTcp(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char *Data,
                                unsigned short Length, int sockfd) {
    if (nwkAddr == nullptr) return;
    auto f = bind_PassthroughFrame(frameId, en_rsp, nwkAddr, endpoint, addrmode, Data, Length);
    if (!f) {
        MYPRINTF("passthrough of %u bytes refused: one frame carries at most %zu\n", Length, kPassthroughMaxPayload);
        return;
    }
    BINDING_UP(MultipleGWTCPServer_SendHexData, sockfd, f->data(), static_cast<int>(f->size()));
}

void Qzkbutton_DevicePassthroughDataHandle(const coord_RxFrame &rx, ZigbeeNode node) {
    // Takes over the node; from here on it is reached through sender->node.
    std::optional<BindDevice> sender = bind_SenderOf(rx, std::move(node), false);
    if (!sender) return;
    bind_MarkOnline(*sender);
    // The message's length is the low byte of the data length.
    const size_t len = std::min<size_t>(static_cast<uint8_t>(rx.dataLen), kReceivedMax);
    uint8_t data[kReceivedMax];
    std::memcpy(data, rx.data, len);
    // A message that fills the buffer skips both handlers but is still published, with its 128
    // bytes.
    if (len < kReceivedMax) {
        std::lock_guard<std::recursive_mutex> lock(operate_sid_list_mutex);
        QuvixDevice_PassThroughDataHandle(sender->rec.MacAddr, sender->rec.endpoint, data,
                                          static_cast<unsigned char>(len));
        Device_ZCLDoorLockPassThroughDataRspHandle(sender->node.get(), data, static_cast<int>(len));
    }
    // Tested after the handlers, so an echo still reaches them; only its publication is dropped.
    if (SwallowEcho(sender->rec.MacAddr)) return;
    JsonPtr obj(bind_DeviceHead(sender->deviceId(), sender->rec.MacAddr, sender->rec.endpoint, 64513));
    cJSON_AddStringToObject(cJSON_AddObjectToObject(obj.get(), "Data"), "PassData", bytes_Hex(data, len).c_str());
    bind_Publish(0, obj.get(), "ZbDataPassthrough", 1);
}

void Qzkbutton_DevicePassthroughDataHandle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Qzkbutton_DevicePassthroughDataHandle(f->rx, std::move(f->node));
}

std::optional<std::vector<uint8_t>> bind_PassDataBytes(const char *text) {
    if (text == nullptr) return std::nullopt;
    const size_t n = strnlen(text, kPassDataTextMax);
    // Every character is checked before any is converted, so one bad digit refuses the whole text.
    for (size_t i = 0; i < n; ++i)
        if (!IsHex(text[i])) return std::nullopt;
    if (n / 2 > kPassthroughMaxPayload) return std::nullopt;
    // Two digits make a byte: "0A1F" gives 2 bytes. An empty text gives an empty vector, which is
    // not a refusal.
    std::vector<uint8_t> out(n / 2);
    // The third char stays zero and ends the string for each conversion.
    char pair[3] = {};
    for (size_t i = 0; i < out.size(); ++i) {
        pair[0] = text[2 * i];
        pair[1] = text[2 * i + 1];
        out[i] = static_cast<uint8_t>(Device_Htoi(pair));
    }
    return out;
}

void QzkButton_DevicePassthroughData(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                     unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    std::optional<std::string> text = bus_Text(Data, "PassData");
    // Without a PassData text the request ends here, with no reply to the client.
    if (!text) return;
    // Beyond one frame, or not hex: refused, as an unknown target is.
    std::optional<std::vector<uint8_t>> payload = bind_PassDataBytes(text->c_str());
    if (!payload) {
        SendErrorResult(Client, kErrorUnknownDevice);
        return;
    }
    const unsigned short len = static_cast<unsigned short>(payload->size());
    if (Sendmode == 1) {
        if (!groupListGetRecordByGroupId(GroupId)) {
            SendErrorResult(Client, kErrorUnknownDevice);
            return;
        }
        // Low byte first: group 0x1234 goes out as 34 12.
        unsigned char group[2] = {static_cast<unsigned char>(GroupId & 0xFF), static_cast<unsigned char>(GroupId >> 8)};
        MsSendPassthroughData(0, 0, group, Endpoint, 1, payload->data(), len, nullptr);
        return;
    }
    if (Sendmode == 15) {
        unsigned char all[2] = {0xFF, 0xFF};
        MsSendPassthroughData(0, 0, all, Endpoint, 15, payload->data(), len, nullptr);
        return;
    }
    if (std::optional<BindDevice> d = bind_FindByMacTextEp(Macaddr, Endpoint, false)) {
        // The send takes pointers to the address and the record, so both point into this local
        // copy, which outlives the call.
        epInfo_t route = d->rec;
        MsSendPassthroughData(0, 0, route.nwkAddr, Endpoint, Sendmode, payload->data(), len, &route);
        return;
    }
    SendErrorResult(Client, kErrorUnknownDevice);
    // A device's endpoint 200 (its private channel) is reached through its endpoint 1.
    if (Endpoint != 200) return;
    if (std::optional<BindDevice> d = bind_FindByMacTextEp(Macaddr, 1, false)) {
        epInfo_t route = d->rec;
        MsSendPassthroughData(0, 0, route.nwkAddr, 200, Sendmode, payload->data(), len, &route);
    }
}
