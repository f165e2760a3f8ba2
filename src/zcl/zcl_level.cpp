/*
 * Turns Level Control requests into frames for cluster 0x0008. Each request handler reads its JSON
 * numbers, resolves the destination through zcl_AddressRequest, settles the frame id and response
 * flag, and calls the matching _SPSend builder. The builders lay out the payload bytes and hand
 * them to Send, which passes them to zcl_SendFrame. A builder can also be called on its own, and
 * then no address or group check takes place. Only Move to Level leaves a record in the ZCL
 * command table, and it must be made before the frame goes out.
 */
#include "zcl/zcl_level.h"

#include "bus/json_fields.h"
#include "coord/frame.h"
#include "runtime/bytes.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_ports.h"

namespace {
constexpr uint16_t kClusterLevel = 0x0008;
// The Stop builder has no command parameter and always sends this id; the handler leaves its own
// command argument unnamed and unused.
constexpr uint8_t kCmdStop = 0x03;

// SendMode 1 needs a group from the group table and 15 is a broadcast. With OneDevice every other
// value, for example 3, is looked up as a single device and gets an error reply if the lookup
// fails.
const zcl_AddressRules kRules{zcl_GroupRule::KnownGroup, zcl_OtherModes::OneDevice, zcl_Lists::LocalAndOther};

// Frame id and response flag of Move, Step and Stop: tracked for one device. They take no queue entry: nothing
// would ever own or release it, and a table slowly filled with such entries starves the requests that have one.
void TrackUnowned(const zcl_Addressed &a, uint8_t *frameId, uint8_t *enRsp) {
    *frameId = 0;
    *enRsp = 0;
    // Group and broadcast requests have no target. They leave with both outputs 0, so no frame id
    // is taken for them.
    if (!a.target) return;
    *frameId = coord_TakeFrameId();
    *enRsp = 1;
}

// Common end of the four builders that send by the routed path. A command without payload passes a
// null data pointer with n = 0, as Stop does.
void Send(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr, unsigned char endpoint,
           unsigned char addrmode, unsigned char command, const unsigned char *data, size_t n, epInfo_t *ZbInfo) {
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterLevel, command), data, n,
                  ZbInfo, zcl_Via::Routed);
}
}  // namespace

void Device_ZCLR7XLevelControlClientCommandsMovetoLevel(int Client, unsigned char Commid, char *Macaddr,
                                                        unsigned short GroupId, unsigned char Endpoint,
                                                        unsigned char Sendmode, cJSON *Data) {
    int level = 0, tr = 0;
    // Level is required: without it the request ends here with no reply to the client. An unknown
    // device or group is different, because zcl_AddressRequest sends the error itself.
    if (!bus_GetNumber(Data, "Level", &level)) return;
    // The result is ignored on purpose, since the transition time is optional and starts from 0.
    bus_GetNumber(Data, "TransitionTime", &tr);
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, kRules);
    if (!a) return;
    uint8_t frameId = 0, enRsp = 0;
    // Only a request to one device is tracked. The entry is recorded before the builder below
    // sends, so it already exists when an answer to this frame id can arrive.
    if (a->target) {
        const zcl_SidKeyValue skv = zcl_ReadSidKeyValue(Data);
        frameId = coord_TakeFrameId();
        enRsp = 1;
        zcl_RecordControlRequest(Client, frameId, Macaddr, Endpoint, kClusterLevel, Commid, skv);
    }
    unsigned char trTime[2];
    // Low byte first, as the frame needs it: a transition time of 300 (0x012C) becomes 2C 01.
    bytes_PutLe16(trTime, tr);
    Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(frameId, enRsp, a->nwk, Endpoint, Sendmode, Commid,
                                                               static_cast<unsigned char>(level), trTime,
                                                               a->record());
}

void Device_ZCLLevelMoveCommand(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    int mode = 0, rate = 0;
    // Both numbers are required, and a request lacking either one ends without a reply before any
    // address lookup.
    if (!bus_GetNumber(Data, "MoveMode", &mode) || !bus_GetNumber(Data, "Rate", &rate)) return;
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, kRules);
    if (!a) return;
    // Left without a value here because TrackUnowned writes both on every path.
    uint8_t frameId, enRsp;
    TrackUnowned(*a, &frameId, &enRsp);
    Device_ZCLR7XLevelcontrolClientCommands_Move_SPSend(frameId, enRsp, a->nwk, Endpoint, Sendmode, Commid,
                                                        static_cast<unsigned char>(mode),
                                                        static_cast<unsigned char>(rate), a->record());
}

void Device_ZCLLevelStepCommand(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    int mode = 0, size = 0, tr = 0;
    // Mode and size are required, while the transition time read next may be absent and then
    // counts as 0.
    if (!bus_GetNumber(Data, "StepMode", &mode) || !bus_GetNumber(Data, "StepSize", &size)) return;
    bus_GetNumber(Data, "TransitionTime", &tr);
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, kRules);
    if (!a) return;
    uint8_t frameId, enRsp;
    TrackUnowned(*a, &frameId, &enRsp);
    unsigned char trTime[2];
    bytes_PutLe16(trTime, tr);
    Device_ZCLR7XLevelcontrolClientCommands_Step_SPSend(frameId, enRsp, a->nwk, Endpoint, Sendmode, Commid,
                                                        static_cast<unsigned char>(mode),
                                                        static_cast<unsigned char>(size), trTime, a->record());
}

void Device_ZCLLevelStopCommand(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode) {
    // With no JSON to read, addressing is the only step that can stop this request.
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, kRules);
    if (!a) return;
    uint8_t frameId, enRsp;
    TrackUnowned(*a, &frameId, &enRsp);
    Device_ZCLR7XLevelcontrolClientCommands_Stop_SPSend(frameId, enRsp, a->nwk, Endpoint, Sendmode, a->record());
}

void Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                unsigned char *nwkAddr, unsigned char endpoint,
                                                                unsigned char addrmode, unsigned char commandid,
                                                                unsigned char level, unsigned char *trTime,
                                                                epInfo_t *ZbInfo) {
    // A null trTime means a transition time of 0. Level 128 with time bytes 0A 00 gives the
    // payload 80 0A 00. Writing uint8_t{0} keeps both branches of the conditional one byte wide; a
    // plain 0 would make the result an int, which the braces reject as narrowing.
    const unsigned char d[3] = {level, trTime ? trTime[0] : uint8_t{0}, trTime ? trTime[1] : uint8_t{0}};
    Send(frameid, en_rsp, nwkAddr, endpoint, addrmode, commandid, d, sizeof d, ZbInfo);
    // Passing true writes the line to the gateway log even when g_IfControlCmdLogToFile is off.
    // __func__ puts this builder's name in the line.
    zcl_ControlLog(zcl_ControlLine("Device_light", __func__, nwkAddr, endpoint, "commid", commandid, ZbInfo), true);
}

void Device_ZCLR7XLevelcontrolClientCommands_Move_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, unsigned char commandid,
                                                         unsigned char moveMode, unsigned char rate,
                                                         epInfo_t *ZbInfo) {
    // Payload order is mode, then rate. Neither byte is checked here, so a direct caller must pass
    // values the device understands.
    const unsigned char d[2] = {moveMode, rate};
    Send(frameid, en_rsp, nwkAddr, endpoint, addrmode, commandid, d, sizeof d, ZbInfo);
}

void Device_ZCLR7XLevelcontrolClientCommands_Step_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, unsigned char commandid,
                                                         unsigned char stepMode, unsigned char stepSize,
                                                         unsigned char *trTime, epInfo_t *ZbInfo) {
    // Mode and size come before the time: mode 1, size 32 and a time of 300 go out as 01 20 2C 01.
    // A null trTime again sends 00 00.
    const unsigned char d[4] = {stepMode, stepSize, trTime ? trTime[0] : uint8_t{0}, trTime ? trTime[1] : uint8_t{0}};
    Send(frameid, en_rsp, nwkAddr, endpoint, addrmode, commandid, d, sizeof d, ZbInfo);
}

void Device_ZCLR7XLevelcontrolClientCommands_Stop_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, epInfo_t *ZbInfo) {
    Send(frameid, en_rsp, nwkAddr, endpoint, addrmode, kCmdStop, nullptr, 0, ZbInfo);
}

void Device_MsSetZbLevelTotcp(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                              unsigned char endpoint, unsigned char addrmode, unsigned char level,
                              unsigned char *trTime, int sockfd) {
    const unsigned char d[3] = {level, trTime ? trTime[0] : uint8_t{0}, trTime ? trTime[1] : uint8_t{0}};
    auto frame = coord_BuildFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterLevel, 0),
                                  d, sizeof d);
    if (frame) ZCL_UP(MultipleGWTCPServer_SendHexData, sockfd, frame->data(), static_cast<int>(frame->size()));
}
