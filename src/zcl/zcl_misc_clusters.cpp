/*
 * Sends commands of five clusters: Basic, Identify, Window Covering, Thermostat and the audio
 * cluster 0xC100. A request handler resolves the destination with zcl_AddressRequest, checks its
 * JSON values and calls a builder, which packs the payload and goes through sSend to
 * zcl_SendFrame. The families differ in tracking: Identify sends frame id 0 and asks for no
 * response, audio sends id 0 with the response flag set, and covering and thermostat take a real
 * frame id. Of these, only Window Covering records its request in the command table.
 */
#include "zcl/zcl_misc_clusters.h"

#include "bus/json_fields.h"
#include "coord/frame.h"
#include "zcl/zcl_onoff.h"

namespace {
constexpr uint16_t kClusterBasic = 0x0000;
constexpr uint16_t kClusterIdentify = 0x0003;
constexpr uint16_t kClusterCovering = 0x0102;
constexpr uint16_t kClusterThermostat = 0x0201;
constexpr uint16_t kClusterAudio = 0xC100;
constexpr uint8_t kCmdLiftValue = 0x04;
constexpr uint8_t kCmdTiltValue = 0x07;

// The families share their group and SendMode rules and differ only in which device lists are
// searched. A SendMode sent to the coordinator address comes back without a target, so code that
// needs one device must test a->target.
zcl_AddressRules RulesOf(zcl_Lists lists) {
    return {zcl_GroupRule::KnownGroup, zcl_OtherModes::Coordinator, lists};
}

// The path defaults to Routed, so a builder names one only when it needs another.
void sSend(uint16_t cluster, unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
           unsigned char endpoint, unsigned char addrmode, unsigned char command, const uint8_t *data, size_t n,
           epInfo_t *ZbInfo, zcl_Via via = zcl_Via::Routed) {
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, cluster, command), data, n, ZbInfo,
                  via);
}

// The builder's name comes in as an argument because __func__ used here would print sCoveringLog
// for every command.
void sCoveringLog(const char *builder, unsigned char *nwkAddr, unsigned char endpoint, unsigned char command,
                  const epInfo_t *ZbInfo) {
    zcl_ControlLog(zcl_ControlLine("ZDevice_Mgr", builder, nwkAddr, endpoint, "commid", command, ZbInfo), true);
}
}  // namespace

// ---- Identify ----

void Device_ZCL7XIdentifyClientCommands_Identify(int Client, char *Macaddr, unsigned short GroupId,
                                                 unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // The address is resolved before Time is read, so an unknown device is reported to the client
    // even if the JSON is incomplete. A missing Time then ends the request without a reply.
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, RulesOf(zcl_Lists::LocalAndOther));
    if (!a) return;
    int time = 0;
    if (!bus_GetNumber(Data, "Time", &time)) return;
    // Frame id 0 and response flag 0: nothing waits for an answer to this frame.
    Device_ZCL7XIdentifyClientCommands_Identify_SPSend(0, 0, a->nwk, Endpoint, Sendmode, static_cast<uint16_t>(time),
                                                       a->record());
}

void Device_ZCL7XIdentifyClientCommands_Identify_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                        unsigned char *nwkAddr, unsigned char endpoint,
                                                        unsigned char addrmode, uint16_t identifyTime,
                                                        epInfo_t *ZbInfo) {
    // The time is split low byte first: 300 (0x012C) is sent as 2C 01.
    const uint8_t d[2] = {static_cast<uint8_t>(identifyTime & 0xFF), static_cast<uint8_t>(identifyTime >> 8)};
    sSend(kClusterIdentify, frameid, en_rsp, nwkAddr, endpoint, addrmode, 0x00, d, sizeof d, ZbInfo);
}

// ---- the maker's audio cluster ----

void Device_ZCLQZKAudioClusterCmd_Common(int Client, unsigned char Commid, char *Macaddr, unsigned short,
                                         unsigned char Endpoint, unsigned char Sendmode) {
    // Always one device; the addressing-mode byte just carries SendMode.
    auto a = zcl_AddressRequest(Client, Macaddr, 0, Endpoint, 2, {});
    // With mode 2 fixed in the call, an empty result means the device was not found, and the error
    // reply has already gone out.
    if (!a) return;
    // The response flag is set but the frame id stays 0, and no command table entry is made.
    Device_ZCLQZKAudioClusterCmd_Common_Send(0, 1, a->nwk, Endpoint, Sendmode, Commid, a->record());
}

void Device_ZCLQZKAudioClusterCmd_Common_Send(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                              unsigned char endpoint, unsigned char addrmode, unsigned char command,
                                              epInfo_t *ZbInfo) {
    // The command id carries the whole request, so the payload is empty.
    sSend(kClusterAudio, frameid, en_rsp, nwkAddr, endpoint, addrmode, command, nullptr, 0, ZbInfo);
}

// ---- Window Covering ----

void Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage(int Client, unsigned char Commid,
                                                                          char *Macaddr, unsigned short GroupId,
                                                                          unsigned char Endpoint,
                                                                          unsigned char Sendmode, cJSON *Data) {
    const zcl_SidKeyValue skv = zcl_ReadSidKeyValue(Data);
    // Taken before any check, so a request that stops further down has still used an id. Group and
    // broadcast frames carry this id too, though they are never recorded.
    const uint8_t frameId = coord_TakeFrameId();
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, RulesOf(zcl_Lists::LocalAndOther));
    if (!a) return;
    int value = 0;
    const bool hasValue = bus_GetNumber(Data, "Value", &value);
    // The command id decides the payload: 0 to 2 have none, 4 and 7 carry a two-byte value, 5 and
    // 8 a one-byte percentage.
    const bool lift = Commid == 4 || Commid == 7, percent = Commid == 5 || Commid == 8;
    // Value is needed only by the commands that carry it. Command 1 goes out without it, command 5
    // without it is dropped, and ids such as 3, 6 or 9 are dropped even with it. A dropped command
    // gets no reply and must leave no table entry, so this test has to stay ahead of the record.
    const bool sends = Commid <= 2 || ((lift || percent) && hasValue);
    if (!sends) return;
    // Recorded only when a frame goes to one device: no other frame can be answered, and an entry nobody answers
    // would later be freed by an unrelated answer that reuses its frame id.
    if (a->target) zcl_RecordControlRequest(Client, frameId, Macaddr, Endpoint, kClusterCovering, Commid, skv);
    // After the test above, the last branch can only be reached by command 5 or 8.
    if (Commid <= 2)
        Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(frameId, 1, Sendmode, a->nwk, Endpoint, Commid,
                                                                    a->record());
    else if (lift)
        Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(frameId, 1, Sendmode, a->nwk, Endpoint, Commid,
                                                               static_cast<uint16_t>(value), a->record());
    else
        Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(frameId, 1, Sendmode, a->nwk, Endpoint, Commid,
                                                                    static_cast<uint8_t>(value), a->record());
}

void Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char addrmode, unsigned char *nwkAddr,
                                                                 unsigned char endpoint, unsigned char command,
                                                                 epInfo_t *ZbInfo) {
    sSend(kClusterCovering, frameid, en_rsp, nwkAddr, endpoint, addrmode, command, nullptr, 0, ZbInfo);
    sCoveringLog(__func__, nwkAddr, endpoint, command, ZbInfo);
}

void Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                            unsigned char addrmode, unsigned char *nwkAddr,
                                                            unsigned char endpoint, unsigned char command,
                                                            uint16_t value, epInfo_t *ZbInfo) {
    // Low byte first: a value of 1000 (0x03E8) is sent as E8 03.
    const uint8_t d[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    // Go To Tilt Value (7) moves the tilt, not the lift: the caller's command goes out; anything else is a lift value.
    const uint8_t zclCommand = command == kCmdTiltValue ? kCmdTiltValue : kCmdLiftValue;
    sSend(kClusterCovering, frameid, en_rsp, nwkAddr, endpoint, addrmode, zclCommand, d, sizeof d, ZbInfo);
    // The log shows the command the caller passed, which differs from the one sent when the caller
    // gave something other than 4 or 7.
    sCoveringLog(__func__, nwkAddr, endpoint, command, ZbInfo);
}

void Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char addrmode, unsigned char *nwkAddr,
                                                                 unsigned char endpoint, unsigned char command,
                                                                 uint8_t percentage, epInfo_t *ZbInfo) {
    // The payload is the single byte held in the parameter, and the command id goes out unchanged,
    // so the caller chooses between lift and tilt.
    sSend(kClusterCovering, frameid, en_rsp, nwkAddr, endpoint, addrmode, command, &percentage, 1, ZbInfo);
    sCoveringLog(__func__, nwkAddr, endpoint, command, ZbInfo);
}

// ---- Thermostat ----

void Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower(int Client, char *Macaddr, unsigned short GroupId,
                                                              unsigned char Endpoint, unsigned char Sendmode,
                                                              cJSON *Data) {
    // LocalOnly leaves the other device list out of the search, unlike Identify and Window
    // Covering. A device found only there gets the unknown device error.
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode, RulesOf(zcl_Lists::LocalOnly));
    if (!a) return;
    int mode = 0, amount = 0;
    // Both numbers must be present. Without them the request ends silently, before a frame id is
    // taken.
    if (!bus_GetNumber(Data, "Mode", &mode) || !bus_GetNumber(Data, "Amount", &amount)) return;
    // Group and broadcast requests also get a frame id and the response flag, because a->target is
    // not consulted here.
    Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(coord_TakeFrameId(), 1, Sendmode, a->nwk,
                                                                    Endpoint, static_cast<uint8_t>(mode),
                                                                    static_cast<int8_t>(amount), a->record());
}

void Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                     unsigned char addrmode, unsigned char *nwkAddr,
                                                                     unsigned char endpoint, uint8_t mode,
                                                                     int8_t amount, epInfo_t *ZbInfo) {
    // The amount is signed and keeps its bit pattern as a byte: 5 is sent as 05 and -5 as FB.
    const uint8_t d[2] = {mode, static_cast<uint8_t>(amount)};
    sSend(kClusterThermostat, frameid, en_rsp, nwkAddr, endpoint, addrmode, 0x00, d, sizeof d, ZbInfo);
}

// ---- Basic reset ----

void Device_ZCLR7XBasicClientCommands_ResettoFactoryDefaults(int clientFd, char *Macaddr, unsigned char Endpoint) {
    auto a = zcl_AddressRequest(clientFd, Macaddr, 0, Endpoint, 2, {zcl_GroupRule::AnyGroup, zcl_OtherModes::OneDevice,
                                                                     zcl_Lists::LocalOnly});
    if (!a) return;
    Device_ZCLBasicRestroeZbDev_SPSend(0, 0, a->nwk, Endpoint, 2);
}

void Device_ZCLBasicRestroeZbDev_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode) {
    // Uses the Serial path and passes no device record, where the other builders here use Routed
    // and hand on the record they were given.
    sSend(kClusterBasic, frameid, en_rsp, nwkAddr, endpoint, addrmode, 0x00, nullptr, 0, nullptr, zcl_Via::Serial);
}
