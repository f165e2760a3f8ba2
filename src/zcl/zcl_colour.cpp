/*
 * Turns colour requests into Color Control frames, driven by one table that gives each request its
 * command id, payload layout, tracking and logging. A handler passes its request number to
 * Request, which reads the JSON members in table order, resolves the address and, where the row
 * asks for it, takes a frame id and records the request. Both that road and the named builders end
 * in zcl_ColourSend, which packs the values, sends the frame and logs it. The values are
 * positional, so their order must match the row's fields. The table is constant, so no state is
 * shared between calls.
 */
#include "zcl/zcl_colour.h"

#include <cstdio>
#include <vector>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "coord/frame.h"
#include "zcl/zcl_onoff.h"
#include "zcl/zcl_ports.h"

namespace {
constexpr uint16_t kClusterColour = 0x0300;
// Sizes the field list of a row and the value arrays in Request and zcl_ColourSend. The colour
// loop uses all five, so a longer layout needs this raised first.
constexpr int kMaxFields = 5;

// Decides whether Request takes a frame id and asks for a response, and whether it also records
// the request under that id. It has no effect on the named builders, whose callers pass both
// values themselves.
enum class Track : uint8_t {
    ThingModel,  // tracked; a local client's entry or the thing-model marks
    Unowned,     // tracked, no queue entry (nothing would own or release it)
    None,        // frame id 0, no response flag
};
// Chooses the log line written after a send: none, the common control line, or the colour loop's
// own line with its field values.
enum class Log : uint8_t { None, Control, Loop };

// One payload field. The same entry drives both the reading of the JSON member and the packing of
// its bytes, so the two cannot drift apart.
struct Field {
    const char *member;  // the request's "Data" member
    uint8_t width;       // bytes in the frame, low byte first
    // A missing required member ends the request; a missing optional one is sent as 0.
    bool required;
};
// One row of the table. A new command needs a row here and a handler or builder that passes its
// request number; the packing code stays as it is.
struct ColourCommand {
    // The number handlers and builders look up. It equals the command id in every row but one:
    // request 11 is sent as 0x4B.
    uint8_t request;
    uint8_t command;  // ZCL command id
    Track track;
    Log log;
    // Used only as text in the log lines, so it is read just for rows whose log is not None.
    const char *builder;
    // Must match the number of entries filled in below, because the loops stop at this count and
    // not at an empty member.
    uint8_t fieldCount;
    Field fields[kMaxFields];
};

// Every command of the cluster: the payload layout in frame order and how its request is handled.
constexpr ColourCommand kCommands[] = {
    {0, 0x00, Track::ThingModel, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MovetoHue_SPSend", 3,
     {{"Hue", 1, true}, {"Direction", 1, false}, {"TransitionTime", 2, false}}},
    {1, 0x01, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MoveHue_SPSend", 2,
     {{"MoveMode", 1, true}, {"Rate", 1, true}}},
    {2, 0x02, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_StepHue_SPSend", 3,
     {{"StepMode", 1, true}, {"StepSize", 1, true}, {"TransitionTime", 1, false}}},
    {3, 0x03, Track::ThingModel, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MovetoSaturation_SPSend", 2,
     {{"Saturation", 1, true}, {"TransitionTime", 2, false}}},
    {4, 0x04, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MoveSaturation_SPSend", 2,
     {{"MoveMode", 1, true}, {"Rate", 1, true}}},
    {5, 0x05, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_StepSaturation_SPSend", 3,
     {{"StepMode", 1, true}, {"StepSize", 1, true}, {"TransitionTime", 1, false}}},
    {6, 0x06, Track::ThingModel, Log::Control, "Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend",
     3, {{"Hue", 1, true}, {"Saturation", 1, true}, {"TransitionTime", 2, false}}},
    {7, 0x07, Track::Unowned, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MovetoXYColor_SPSend", 3,
     {{"ColorX", 2, true}, {"ColorY", 2, true}, {"TransitionTime", 2, false}}},
    {8, 0x08, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_MoveXYColor_SPSend", 2,
     {{"RateX", 2, true}, {"RateY", 2, true}}},
    {9, 0x09, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_StepXYColor_SPSend", 3,
     {{"StepX", 2, true}, {"StepY", 2, true}, {"TransitionTime", 2, false}}},
    {10, 0x0A, Track::ThingModel, Log::Control,
     "Device_ZCLR7XColorcontrolClientCommands_MovetoColorTemperature_SPSend", 2,
     {{"ColorTemperature", 2, true}, {"TransitionTime", 2, false}}},
    {11, 0x4B, Track::ThingModel, Log::Control, "Device_ZCLR7XColorcontrolClientCommands_MoveColorTemperature_SPSend",
     4, {{"MoveMode", 1, true}, {"Rate", 2, true}, {"MinMireds", 2, true}, {"MaxMireds", 2, true}}},
    {64, 0x40, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHue_SPSend", 3,
     {{"EnhancedHue", 2, true}, {"Direction", 1, false}, {"TransitionTime", 2, false}}},
    {65, 0x41, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_EnhancedMoveHue_SPSend", 2,
     {{"MoveMode", 1, true}, {"Rate", 2, true}}},
    {66, 0x42, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_EnhancedStepHue_SPSend", 3,
     {{"StepMode", 1, true}, {"StepSize", 2, true}, {"TransitionTime", 2, false}}},
    {67, 0x43, Track::None, Log::None,
     "Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHueSaturation_SPSend", 3,
     {{"EnhancedHue", 2, true}, {"Saturation", 1, true}, {"TransitionTime", 2, false}}},
    {68, 0x44, Track::ThingModel, Log::Loop, "Device_ZCLR7XColorcontrolClientCommandsColorLoopSetSPSend", 5,
     {{"UpdateFlags", 1, false}, {"Action", 1, false}, {"Direction", 1, false}, {"Time", 2, false},
      {"StartHue", 2, false}}},
    {71, 0x47, Track::None, Log::None, "Device_ZCLR7XColorcontrolClientCommands_StopMoveStep_SPSend", 0, {}},
};

// Linear search by request number, not by command id. A number without a row, such as 12, gives
// null; the pointer otherwise refers to the constant table and stays valid.
const ColourCommand *Find(uint8_t request) {
    for (const ColourCommand &c : kCommands)
        if (c.request == request) return &c;
    return nullptr;
}

// Packs the values back to back in row order without padding. Color temperature 370 with
// transition time 10 becomes 72 01 0A 00. The caller must supply at least fieldCount values, or
// null to have every field packed as 0.
std::vector<uint8_t> Payload(const ColourCommand &c, const int32_t *values) {
    std::vector<uint8_t> d;
    for (int i = 0; i < c.fieldCount; ++i) {
        // Going through unsigned gives the shifts defined results for negative rates and steps:
        // -100 in a two-byte field becomes 9C FF.
        const uint32_t v = static_cast<uint32_t>(values ? values[i] : 0);
        // Only the low bytes that fit the width are kept, with no range check: 300 in a one-byte
        // field goes out as 2C, which is 44.
        for (int b = 0; b < c.fields[i].width; ++b) d.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return d;
}

// Called after the send with the values as they were before narrowing. The array must hold five
// entries, since the loop line reads up to v[4].
void LogCommand(const ColourCommand &c, const unsigned char *nwkAddr, unsigned char endpoint, const int32_t *v,
          const epInfo_t *ZbInfo) {
    if (c.log == Log::Control) {
        zcl_ControlLog(zcl_ControlLine("Device_light", c.builder, nwkAddr, endpoint, "commid", -1, ZbInfo), true);
        return;
    }
    // What is left after the control line is either nothing or the colour loop, whose line is the
    // only one to show payload values.
    if (c.log != Log::Loop) return;
    char line[256];
    // snprintf bounds the line to this buffer and always terminates it. The masks cut each value
    // to its width in the frame, so the line shows what was sent.
    std::snprintf(line, sizeof line,
                  "[(Device_light)%s]culsterid=%d,commid=%d,UpdateFlags=%d,Action=%d,Direction=%d,Time=%d,StartHue=%d",
                  c.builder, kClusterColour, c.command, v[0] & 0xFF, v[1] & 0xFF, v[2] & 0xFF, v[3] & 0xFFFF,
                  v[4] & 0xFFFF);
    zcl_ControlLog(line, true);
    bus_Debug(line);
}

// The common road of all handlers. The members are checked first, then the address, and only then
// is a frame id taken, so a rejected request uses up no id and leaves no record behind.
void Request(uint8_t request, int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
              unsigned char Sendmode, cJSON *Data) {
    const ColourCommand *c = Find(request);
    if (c == nullptr) return;
    // Starting from zero is what gives missing optional members their value.
    int32_t values[kMaxFields] = {};
    for (int i = 0; i < c->fieldCount; ++i) {
        int v = 0;
        // A member that is present is stored at its field's index, which keeps values aligned with
        // the row even when an optional one before it is absent.
        if (bus_GetNumber(Data, c->fields[i].member, &v)) values[i] = v;
        else if (c->fields[i].required) return;
    }
    // Nothing is sent when the address is refused.
    auto a = zcl_AddressRequest(Client, Macaddr, GroupId, Endpoint, Sendmode,
                                {zcl_GroupRule::KnownGroup, zcl_OtherModes::OneDevice, zcl_Lists::LocalAndOther});
    if (!a) return;
    uint8_t frameId = 0, enRsp = 0;
    // Without a single resolved target, or for an untracked row, the frame goes out with id 0 and
    // no response flag.
    if (a->target && c->track != Track::None) {
        frameId = coord_TakeFrameId();
        enRsp = 1;
        // The record is made before the send, so that it already exists when the device's answer
        // comes in. Move to XY Color skips this step although it has a frame id.
        if (c->track == Track::ThingModel)
            zcl_RecordControlRequest(Client, frameId, Macaddr, Endpoint, kClusterColour, request,
                                     zcl_ReadSidKeyValue(Data));
    }
    // The raw request number is passed on, and zcl_ColourSend looks the row up again to pack, send
    // and log.
    zcl_ColourSend(request, frameId, enRsp, a->nwk, Endpoint, Sendmode, values, a->record());
}
}  // namespace

// Sends one command with a frame id chosen by the caller. The result tells only whether the
// request number has a row; it says nothing about delivery. Values may be null for all zeros,
// otherwise it must hold as many entries as the row has fields.
bool zcl_ColourSend(uint8_t request, unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                    unsigned char endpoint, unsigned char addrmode, const int32_t *values, epInfo_t *ZbInfo) {
    const ColourCommand *c = Find(request);
    if (c == nullptr) return false;
    int32_t v[kMaxFields] = {};
    // Copying just the row's fields lets callers pass short arrays, while the logging below can
    // still index all five entries.
    for (int i = 0; values && i < c->fieldCount; ++i) v[i] = values[i];
    const std::vector<uint8_t> d = Payload(*c, v);
    zcl_SendFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterColour, c->command),
                  d.data(), d.size(), ZbInfo, zcl_Via::Routed);
    // Logging comes after the send and uses the same values, so builder calls and client requests
    // leave the same line.
    LogCommand(*c, nwkAddr, endpoint, v, ZbInfo);
    return true;
}

// ---- request handlers ----

void Device_ZCLColorControlMovetoHue(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                     unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // Only "Hue" is required. With "Hue" 120 alone the payload is 78 00 00 00: hue, direction and
    // a two-byte transition time.
    Request(0, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
// Both members are required here, and the frame is untracked, so no request is recorded for the
// client.
void Device_ZCLColorControlMoveHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                   unsigned char Sendmode, cJSON *Data) {
    Request(1, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlStepHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                   unsigned char Sendmode, cJSON *Data) {
    // The transition time of the step commands for plain hue and saturation is one byte, unlike
    // the two bytes of the move-to commands; 300 would go out as 44.
    Request(2, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMovetoSaturation(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                            unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // Recorded under its frame id like Move to Hue, but with no direction field, so the payload is
    // three bytes.
    Request(3, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMoveSaturation(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                          unsigned char Sendmode, cJSON *Data) {
    Request(4, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlStepSaturation(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                          unsigned char Sendmode, cJSON *Data) {
    Request(5, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMovetoHueandSaturation(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                                  unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // Both "Hue" and "Saturation" must be present; a request cannot change one of them and leave
    // the other out.
    Request(6, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMovetoColorXY(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                         unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // Takes a frame id and asks for a response, yet makes no record, so no queue entry is left
    // waiting for an owner.
    Request(7, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMoveColorXY(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                       unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // The rates are signed in use: a negative number keeps its two's complement form in two bytes.
    Request(8, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlStepColorXY(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                       unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // Steps may be negative as well; "StepX" -1 and "StepY" 2 with no transition time give FF FF
    // 02 00 00 00.
    Request(9, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature(int Client, unsigned char, char *Macaddr,
                                                                    unsigned short GroupId, unsigned char Endpoint,
                                                                    unsigned char Sendmode, cJSON *Data) {
    // Tracked, recorded and written to the control log.
    Request(10, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlMoveColorTemperature(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                                unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // All four members are required, the two limits included; there is no default range when they
    // are missing.
    Request(11, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlEnhancedMovetoHue(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                             unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // The enhanced hue takes two bytes, so the payload is five bytes where Move to Hue has four.
    Request(64, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlEnhancedMoveHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                           unsigned char Sendmode, cJSON *Data) {
    Request(65, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlEnhancedStepHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                           unsigned char Sendmode, cJSON *Data) {
    Request(66, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlEnhancedMovetoHueandSaturation(int Client, unsigned char, char *Macaddr,
                                                          unsigned short GroupId, unsigned char Endpoint,
                                                          unsigned char Sendmode, cJSON *Data) {
    Request(67, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlColorLoopSet(int Client, unsigned char, char *Macaddr, unsigned short GroupId,
                                        unsigned char Endpoint, unsigned char Sendmode, cJSON *Data) {
    // No member is required: empty data still sends seven zero bytes, and the request is tracked
    // and recorded.
    Request(68, Client, Macaddr, GroupId, Endpoint, Sendmode, Data);
}
void Device_ZCLColorControlStopMoveStep(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                        unsigned char Sendmode) {
    // Null data is fine because the row has no fields and is untracked, so Request neither reads a
    // member nor looks for the thing-model values.
    Request(71, Client, Macaddr, GroupId, Endpoint, Sendmode, nullptr);
}

// ---- named builders ----

#define ZCL_COLOUR_SEND(request, ...)                                                                  \
    do {                                                                                               \
        const int32_t v[] = {__VA_ARGS__};                                                             \
        zcl_ColourSend(request, frameid, en_rsp, nwkAddr, endpoint, addrmode, v, ZbInfo);              \
    } while (0)

// Like the other named builders, it lists its arguments in the row's field order and leaves the
// packing to zcl_ColourSend. Frame id and response flag are the caller's, and no request is
// recorded here even for rows marked ThingModel.
void Device_ZCLR7XColorcontrolClientCommands_MovetoHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t hue, uint8_t direction, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(0, hue, direction, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MoveHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint8_t rate, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(1, moveMode, rate);
}
// The one-byte transition time matches the field width in the row, so nothing is cut on this road.
void Device_ZCLR7XColorcontrolClientCommands_StepHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint8_t stepSize, uint8_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(2, stepMode, stepSize, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MovetoSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(3, saturation, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MoveSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint8_t rate, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(4, moveMode, rate);
}
void Device_ZCLR7XColorcontrolClientCommands_StepSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint8_t stepSize, uint8_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(5, stepMode, stepSize, trTime);
}
// The table holds this name as text for the control log; renaming the function leaves the log
// unchanged unless the row is edited too.
void Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t hue, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(6, hue, saturation, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MovetoXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t colorX, uint16_t colorY, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(7, colorX, colorY, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MoveXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, int16_t rateX, int16_t rateY, epInfo_t *ZbInfo) {
    // The signed arguments widen to int32_t with their sign and are cut back to two bytes when
    // packed, so the bit pattern survives.
    ZCL_COLOUR_SEND(8, rateX, rateY);
}
void Device_ZCLR7XColorcontrolClientCommands_StepXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, int16_t stepX, int16_t stepY, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(9, stepX, stepY, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_MovetoColorTemperature_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t mireds, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(10, mireds, trTime);
}
// With mode 1, rate 50 and limits 153 and 500 the payload is 01 32 00 99 00 F4 01.
void Device_ZCLR7XColorcontrolClientCommands_MoveColorTemperature_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint16_t rate, uint16_t minMireds, uint16_t maxMireds, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(11, moveMode, rate, minMireds, maxMireds);
}
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t enhancedHue, uint8_t direction, uint16_t trTime, epInfo_t *ZbInfo) {
    // An enhanced hue of 0x8000 is packed as 00 80, ahead of the direction byte.
    ZCL_COLOUR_SEND(64, enhancedHue, direction, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMoveHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint16_t rate, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(65, moveMode, rate);
}
void Device_ZCLR7XColorcontrolClientCommands_EnhancedStepHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint16_t stepSize, uint16_t trTime, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(66, stepMode, stepSize, trTime);
}
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHueSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t enhancedHue, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo) {
    // Mixed widths: two bytes of hue, one of saturation and two of time, packed without a gap.
    ZCL_COLOUR_SEND(67, enhancedHue, saturation, trTime);
}
// The two unnamed bytes are accepted but not sent; the payload ends with the start hue.
void Device_ZCLR7XColorcontrolClientCommandsColorLoopSetSPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t updateFlags, uint8_t action, uint8_t direction, uint16_t time,
    uint16_t startHue, uint8_t, uint8_t, epInfo_t *ZbInfo) {
    ZCL_COLOUR_SEND(68, updateFlags, action, direction, time, startHue);
}
void Device_ZCLR7XColorcontrolClientCommands_StopMoveStep_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, epInfo_t *ZbInfo) {
    // Called directly and not through the macro, since there are no values to put in an array.
    zcl_ColourSend(71, frameid, en_rsp, nwkAddr, endpoint, addrmode, nullptr, ZbInfo);
}
#undef ZCL_COLOUR_SEND

// Builds the Move to Hue and Saturation frame but hands it to a TCP socket instead of the routed
// send. It bypasses zcl_ColourSend, so this road writes no control log line.
void Device_MsSetZbHueSaturationTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                             unsigned char endpoint, unsigned char addrmode, unsigned char Hue,
                                             unsigned char Stauration, uint16_t trTime, int sockfd) {
    const int32_t v[] = {Hue, Stauration, trTime};
    // Relies on request 6 having a row in the table, as the lookup result is dereferenced
    // directly. Hue 120, saturation 200 and time 10 give 78 C8 0A 00.
    const std::vector<uint8_t> d = Payload(*Find(6), v);
    auto frame = coord_BuildFrame(zcl_ClusterFields(frameid, en_rsp, nwkAddr, endpoint, addrmode, kClusterColour, 0x06),
                                  d.data(), d.size());
    // If no frame could be built, nothing is sent and the caller is not told.
    if (frame) ZCL_UP(MultipleGWTCPServer_SendHexData, sockfd, frame->data(), static_cast<int>(frame->size()));
}
