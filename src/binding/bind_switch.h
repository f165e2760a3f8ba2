// Commands from bound switches: every ZCL command a switch sends as a client is acted on for each member of its
// standard bind record bound on that cluster: relayed to a device of another gateway or driver, a scene run, a
// thing-model scene or property write, a Tolq scene-id call. Runs on the thread that delivered the frame (the
// serial reader, or the gateway link's reader for a slave's frames); no state of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coord/frame.h"
#include "store/device_types.h"

struct epInfo_t;

// What a switch command asks of a thing-model function: read its properties first, then the writes (as one
// status array when asArray).
struct SwitchPropertyAction {
    bool read = false;
    std::vector<std::pair<std::string, std::string>> writes;
    bool asArray = false;
};
// The function's last known state the mapping may need.
struct SwitchFunctionState {
    std::optional<int> onOff;       // the switch's own cached On/Off attribute
    std::optional<int> brightness;  // the sid's last "brightness" (0 to 100 once held)
    uint8_t rgb[3] = {};            // the sid's last "rgb" (0,0,0 without one)
};
SwitchPropertyAction bind_SwitchCommandToProperty(uint16_t cluster, uint8_t command, const uint8_t *data, size_t len,
                                                  const SwitchFunctionState &state);

// rx as parsed where the frame was received, node the sending endpoint in the device list (null when unknown: the
// other gateways' list is asked).
void Bind_ZCLR7XServerCommandsBindHnadle(const coord_RxFrame &rx, ZigbeeNode node);
// Its raw-body form (the received body from the frame id on, already bounded): parses it, looks the endpoint up and
// calls the typed one.
void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *rpcBuff);
// The relay frame (frame id and response flag as given, one device) to the routed sender.
void Bind_ZCLR7XServerCommandsBindHnadleSPSend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                               unsigned char Epoint, unsigned short ClusterId,
                                               unsigned char CommandId, unsigned short DataLen,
                                               const unsigned char *Data, epInfo_t *ZbInfo);
// {"Command":"scenes",...,"subCommand":[{"op":"click","sceneId":id}]} to all clients on "TolqSceneIdCall".
void Bind_ZCLR7XServerCommandsBindHnadleTolqSceneIdCall(const char *TolqSceneId);
