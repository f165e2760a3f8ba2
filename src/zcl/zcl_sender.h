// The device that sent a received cluster frame, as the frame handlers of the cluster modules need it: the endpoint
// the frame names (looked up by NWK address and endpoint where the frame was received), marked online, with copies
// of the record fields their answers use, and the frame's data bounded by its own data length. Callable from any
// thread.
#pragma once
#include <cstdint>
#include <optional>

#include "coord/frame.h"
#include "store/device_types.h"

struct zcl_Sender {
    ZigbeeNode node;
    uint8_t mac[8] = {};
    uint8_t nwk[2] = {};
    uint8_t endpoint = 0;
    uint16_t deviceId = 0;
    uint8_t frameId = 0;
    const uint8_t *data = nullptr;  // the ZCL payload of the frame
    uint16_t dataLen = 0;
};

// The sender of a parsed frame: node is the sending endpoint as looked up where the frame was received (null when
// unknown, which drops the frame).
std::optional<zcl_Sender> zcl_FindSender(const coord_RxFrame &rx, ZigbeeNode node);
// The same for a device of another gateway of the home (not marked online); node from that gateway's list.
std::optional<zcl_Sender> zcl_FindElseSender(const coord_RxFrame &rx, ZigbeeNode node);

// A raw body (from the frame id, already bounded where it was received) read in place, with the endpoint that sent
// it (null when unknown): what a handler's raw-body form hands to its typed form. None for a null body.
struct zcl_RawFrame {
    coord_RxFrame rx;
    ZigbeeNode node;
};
// ofElseGateway: the endpoint is looked up in the list of the other gateways' devices.
std::optional<zcl_RawFrame> zcl_RawFrameOf(const unsigned char *rpcBuff, bool ofElseGateway = false);
