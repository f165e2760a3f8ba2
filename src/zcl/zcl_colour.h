// Colour Control commands toward devices: eighteen requests and their builders, all driven by one table of
// payload layouts (field widths in frame order, the request members that fill them, and how a request is
// tracked). Group requests need the group in the group list. Callable from any thread.
#pragma once
#include <cstdint>

// Both types are only named, because they appear here only as pointers; a file that looks inside a
// request or a device record must include the header that defines it.
struct cJSON;
struct epInfo_t;

// The table builder: the frame of a request number (0-11, 64-68, 71) with its field values in frame order,
// each cut to its field's width. False for an unknown request number.
bool zcl_ColourSend(uint8_t request, unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                    unsigned char endpoint, unsigned char addrmode, const int32_t *values, epInfo_t *ZbInfo);

// Request handlers (the dispatcher routes "Cluster_ID" 768 by "Command").
void Device_ZCLColorControlMovetoHue(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                     unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
// Takes no Commid, unlike the handler above: the second argument is the MAC text, so a dispatcher
// branch copied from Move to Hue does not compile until Commid is dropped.
void Device_ZCLColorControlMoveHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                   unsigned char Sendmode, cJSON *Data);
// Like the other handlers it returns nothing, so the dispatcher cannot learn from the call whether
// a frame went out.
void Device_ZCLColorControlStepHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                   unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlMovetoSaturation(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                            unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlMoveSaturation(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                          unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlStepSaturation(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                          unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlMovetoHueandSaturation(int Client, unsigned char Commid, char *Macaddr,
                                                  unsigned short GroupId, unsigned char Endpoint,
                                                  unsigned char Sendmode, cJSON *Data);
// The coordinates travel as 16-bit fractions of 65536: x = 0.3127 is sent as 0.3127 * 65536, about
// 20493.
void Device_ZCLColorControlMovetoColorXY(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                         unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
// Takes rates, not coordinates: they may be negative, and the sign chooses the direction along
// each axis.
void Device_ZCLColorControlMoveColorXY(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                       unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlStepColorXY(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                       unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
// Colour temperature is given in mireds, a million divided by the kelvins, so 4000 K is 250 and
// the warmer 2700 K is the larger number 370.
void Device_ZCLR7XColorControlClientCommands_MovetoColorTemperature(int Client, unsigned char Commid,
                                                                    char *Macaddr, unsigned short GroupId,
                                                                    unsigned char Endpoint, unsigned char Sendmode,
                                                                    cJSON *Data);
// Besides mode and rate this request carries a lower and an upper bound in mireds. Mireds fall as
// kelvins rise, so the lower bound is the coldest colour allowed.
void Device_ZCLColorControlMoveColorTemperature(int Client, unsigned char Commid, char *Macaddr,
                                                unsigned short GroupId, unsigned char Endpoint,
                                                unsigned char Sendmode, cJSON *Data);
// Enhanced hue is 16 bits wide with the ordinary 8-bit hue in its high byte: hue 128 corresponds
// to 128 * 256 = 32768.
void Device_ZCLColorControlEnhancedMovetoHue(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                             unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlEnhancedMoveHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                           unsigned char Sendmode, cJSON *Data);
void Device_ZCLColorControlEnhancedStepHue(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                           unsigned char Sendmode, cJSON *Data);
// Only the hue is widened here; saturation stays one byte, so the two values do not share a scale.
void Device_ZCLColorControlEnhancedMovetoHueandSaturation(int Client, unsigned char Commid, char *Macaddr,
                                                          unsigned short GroupId, unsigned char Endpoint,
                                                          unsigned char Sendmode, cJSON *Data);
// The seven payload bytes are update flags, action and direction with one byte each, then time and
// start hue with two each: 1 + 1 + 1 + 2 + 2.
void Device_ZCLColorControlColorLoopSet(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                        unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
// The only handler without Data, since this request has no fields to read from it.
void Device_ZCLColorControlStopMoveStep(int Client, char *Macaddr, unsigned short GroupId, unsigned char Endpoint,
                                        unsigned char Sendmode);

// Named builders: each forwards its fields, in frame order, to the table builder.
void Device_ZCLR7XColorcontrolClientCommands_MovetoHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t hue, uint8_t direction, uint16_t trTime, epInfo_t *ZbInfo);
// Mode and rate have the same type, so the compiler accepts them swapped; the order of the
// signature is also the order in the frame.
void Device_ZCLR7XColorcontrolClientCommands_MoveHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint8_t rate, epInfo_t *ZbInfo);
// The transition time is one byte here, against two in Move to Hue: a 300 passed in arrives as 44
// (300 - 256). Counted in tenths of a second, 25.5 s is the longest it can express.
void Device_ZCLR7XColorcontrolClientCommands_StepHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint8_t stepSize, uint8_t trTime, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_MovetoSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo);
// These builders return void while zcl_ColourSend returns a bool; a caller that must learn of a
// refusal has to call the table builder itself.
void Device_ZCLR7XColorcontrolClientCommands_MoveSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint8_t rate, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_StepSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint8_t stepSize, uint8_t trTime, epInfo_t *ZbInfo);
// Hue comes before saturation. Both are uint8_t, so swapped arguments compile and give another
// colour.
void Device_ZCLR7XColorcontrolClientCommands_MovetoHueSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t hue, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo);
// The unsigned coordinates fit the int32_t values of zcl_ColourSend unchanged: 40000 stays 40000
// there and is then cut to two bytes without loss.
void Device_ZCLR7XColorcontrolClientCommands_MovetoXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t colorX, uint16_t colorY, uint16_t trTime, epInfo_t *ZbInfo);
// Signed so that a rate can point down an axis: -2 widens to the int32_t 0xFFFFFFFE, and the cut
// to 16 bits keeps 0xFFFE, which reads as -2 again.
void Device_ZCLR7XColorcontrolClientCommands_MoveXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, int16_t rateX, int16_t rateY, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_StepXYColor_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, int16_t stepX, int16_t stepY, uint16_t trTime, epInfo_t *ZbInfo);
// Mireds come first, then the time in tenths of a second: 250 and 20 ask for 4000 K within two
// seconds.
void Device_ZCLR7XColorcontrolClientCommands_MovetoColorTemperature_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t mireds, uint16_t trTime, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_MoveColorTemperature_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint16_t rate, uint16_t minMireds, uint16_t maxMireds, epInfo_t *ZbInfo);
// With a two-byte hue the fields add up to 2 + 1 + 2 = 5 bytes, one more than for Move to Hue.
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t enhancedHue, uint8_t direction, uint16_t trTime, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMoveHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t moveMode, uint16_t rate, epInfo_t *ZbInfo);
// Step size and transition time are both two bytes, so a 300 that Step Hue would cut to 44 passes
// whole.
void Device_ZCLR7XColorcontrolClientCommands_EnhancedStepHue_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t stepMode, uint16_t stepSize, uint16_t trTime, epInfo_t *ZbInfo);
// The widths differ, so order matters: swapped, a hue of 32768 would be cut to a saturation of 0
// without a compile error.
void Device_ZCLR7XColorcontrolClientCommands_EnhancedMovetoHueSaturation_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint16_t enhancedHue, uint8_t saturation, uint16_t trTime, epInfo_t *ZbInfo);
// The options mask and override are taken and not sent: the payload stays seven bytes.
void Device_ZCLR7XColorcontrolClientCommandsColorLoopSetSPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, uint8_t updateFlags, uint8_t action, uint8_t direction, uint16_t time, uint16_t startHue, uint8_t optionsMask,
    uint8_t optionsOverride, epInfo_t *ZbInfo);
void Device_ZCLR7XColorcontrolClientCommands_StopMoveStep_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
    unsigned char endpoint, unsigned char addrmode, epInfo_t *ZbInfo);

// The Move to Hue and Saturation frame written on a multi-gateway TCP socket. Nothing of the system calls it.
void Device_MsSetZbHueSaturationTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                             unsigned char endpoint, unsigned char addrmode, unsigned char Hue,
                                             unsigned char Stauration, uint16_t trTime, int sockfd);
