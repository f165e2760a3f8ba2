// Feedback to bound switches: the key LED of a switch follows its scene or thing-model function, and a switch
// bound to a function gets attribute reports that mirror the function's state. A scene opening or closing starts
// one short worker (joined at stop) that re-finds the records after each wait; the thing-model triggers run on
// the caller's thread. The two sequence counters are advanced atomically.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

struct cJSON;

// Sequence byte of the key-LED frames: advanced before each frame, 255 wraps to 1.
extern std::atomic<uint8_t> PassThroughDataId;
uint8_t bind_TakePassThroughId();

// A gateway scene opened (1) or closed (0): lit (100) or dark (0) key LEDs on every switch bound to it.
void Bind_SeceneStatusControlLed(unsigned short ScenesId, unsigned char IsOpen);
// The thing-model host reported the status of its scene by sid, or of a gateway scene by id.
void Bind_SeceneStatusControlLedVEZAdidSid(const char *VEZAdidSid, unsigned char IsOpen);
void Bind_SeceneStatusControlLedQuvix(unsigned short ScenesId, unsigned char IsOpen);
// The host reported properties of a function: [{"key","value"}] turned into LEDs and attribute reports.
void Bind_FunctionControlLedVEZAdidSid(const char *VEZAdidSid, cJSON *thing_property_up_status_array_a);
// Key LEDs of switches bound to a function sid (IsOpen above 0 lit, 0 dark, negative nothing).
void Bind_FunctionControlLedVEZAdidSidUpgradeLedStatus(const char *VEZAdidSid, signed char IsOpen);
// Attribute reports (command 0x0A, then 0x58 with the same frame id) to switches bound to a function sid.
void Bind_FunctionControlSrcVEZAdidSidUpgradeUint8AttrIdValue(const char *VEZAdidSid, int16_t ClusterId,
                                                              int16_t AttrId, unsigned char DataType,
                                                              unsigned char uint8AttrValue);
void Bind_FunctionControlSrcVEZAdidSidUpgradeInt16AttrIdValue(const char *VEZAdidSid, int16_t ClusterId,
                                                              int16_t AttrId, unsigned char DataType,
                                                              int16_t Int16AttrValue);

// An endpoint of another gateway reported an attribute (value and length as received, at most 4 bytes): every
// switch with a confirmed bind to that endpoint on that cluster gets the attribute as a report (frame id 0, no
// default response), routed by its own record.
void Bind_ReportAttributeToBoundSwitches(const char *macText, uint8_t endpoint, uint16_t cluster, uint16_t attrId,
                                         uint8_t type, int32_t value, uint16_t length);

// What a function's property report shows on its switches, in order.
struct FeedbackAction {
    enum Kind { Led, Report8, Report16 } kind;
    int isOpen = 0;  // Led
    uint16_t cluster = 0;
    uint16_t attr = 0;
    uint8_t type = 0;
    int value = 0;
};
std::vector<FeedbackAction> bind_FunctionPropertyActions(const char *sid, const cJSON *statusArray);
