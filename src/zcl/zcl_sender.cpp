#include "zcl/zcl_sender.h"

#include <cstring>
#include <mutex>

#include "coord/frame.h"
#include "store/device_list.h"
#include "store/else_device_table.h"

namespace {
void CopyFields(const epInfo_t &rec, const unsigned char *rpcBuff, zcl_Sender *s) {
    std::memcpy(s->mac, rec.MacAddr, 8);
    std::memcpy(s->nwk, rec.nwkAddr, 2);
    s->endpoint = rec.endpoint;
    s->deviceId = zcl_Le16(rec.deviceID);
    s->frameId = rpcBuff[0];
    s->data = rpcBuff + kRxHeaderLen;
    s->dataLen = zcl_Le16(rpcBuff + 9);
}
}  // namespace

std::optional<zcl_Sender> zcl_FindSender(const unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return std::nullopt;
    ZigbeeNode node = GetZigbeeDevByNwkaddrEpoint(rpcBuff + 2, rpcBuff[4]);
    if (!node) return std::nullopt;
    zcl_Sender s;
    {
        ZigbeeListEdit edit;
        if (!node->ZigbeeDev) return std::nullopt;
        node->Isonline = 1;
        CopyFields(*node->ZigbeeDev, rpcBuff, &s);
    }
    s.node = std::move(node);
    return s;
}

std::optional<zcl_Sender> zcl_FindElseSender(const unsigned char *rpcBuff) {
    if (rpcBuff == nullptr) return std::nullopt;
    ZigbeeNode node = ElseGetZigbeeDevByNwkaddrEpoint(rpcBuff + 2, rpcBuff[4]);
    if (!node) return std::nullopt;
    zcl_Sender s;
    {
        std::lock_guard<std::recursive_mutex> lock(ElseDevList_Lock());
        if (!node->ZigbeeDev) return std::nullopt;
        CopyFields(*node->ZigbeeDev, rpcBuff, &s);
    }
    s.node = std::move(node);
    return s;
}
