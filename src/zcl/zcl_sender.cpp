/*
 * Resolves a received frame to its sending endpoint and hands back a snapshot of that endpoint
 * with the frame's data. A raw body goes through zcl_RawFrameOf first, whose node may be null; the
 * find functions turn that into an empty result.
 */
#include "zcl/zcl_sender.h"

#include <cstring>
#include <mutex>

#include "runtime/bytes.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

namespace {
// Call it inside the guard of the list that owns rec. The frame's data is taken by pointer, so the
// sender is usable only while the frame's buffer lives.
void CopyFields(const epInfo_t &rec, const coord_RxFrame &rx, zcl_Sender *s) {
    std::memcpy(s->mac, rec.MacAddr, 8);
    std::memcpy(s->nwk, rec.nwkAddr, 2);
    s->endpoint = rec.endpoint;
    s->deviceId = bytes_Le16(rec.deviceID);
    s->frameId = rx.frameId;
    s->data = rx.data;
    s->dataLen = rx.dataLen;
}
}  // namespace

std::optional<zcl_Sender> zcl_FindSender(const coord_RxFrame &rx, ZigbeeNode node) {
    if (!node) return std::nullopt;
    zcl_Sender s;
    {
        ZigbeeListEdit edit;
        if (!node->ZigbeeDev) return std::nullopt;
        node->Isonline = 1;
        CopyFields(*node->ZigbeeDev, rx, &s);
    }
    s.node = std::move(node);
    return s;
}

// Same steps under the other gateways' list guard, but without setting Isonline.
std::optional<zcl_Sender> zcl_FindElseSender(const coord_RxFrame &rx, ZigbeeNode node) {
    if (!node) return std::nullopt;
    zcl_Sender s;
    {
        ElseDevListWalk walk;
        if (!node->ZigbeeDev) return std::nullopt;
        CopyFields(*node->ZigbeeDev, rx, &s);
    }
    s.node = std::move(node);
    return s;
}

std::optional<zcl_RawFrame> zcl_RawFrameOf(const unsigned char *rpcBuff, bool ofElseGateway) {
    if (rpcBuff == nullptr) return std::nullopt;
    const coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    return zcl_RawFrame{rx, ofElseGateway ? ElseGetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint)
                                          : GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint)};
}
