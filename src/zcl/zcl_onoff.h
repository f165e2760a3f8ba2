// On/Off commands toward devices, and the commands devices send as clients (kept as the pseudo attribute
// 0x0502/0x0503 = 1000 that logic conditions watch). Also the conventions every cluster-command module shares:
// addressing a request (one device, a group, all devices), the "sid"/"key"/"value" texts of thing-model
// requests, recording a tracked request in the ZCL command table, and the control-command log line.
// No state of its own beyond the log setting; callable from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "coord/frame.h"
#include "store/device_types.h"
#include "zcl/zcl_foundation.h"

struct cJSON;

extern std::atomic<int> g_IfControlCmdLogToFile;  // 1: control commands go to the debug logs

// ---- shared conventions of the cluster-command modules ----

// Where a request goes once addressed. nwk is the destination field as the frame carries it (low byte first).
struct zcl_Addressed {
    uint8_t nwk[2] = {};
    std::optional<zcl_Target> target;  // one device only
    epInfo_t *record() { return target ? &target->record : nullptr; }
};
enum class zcl_GroupRule { AnyGroup, KnownGroup };       // a group request needs the group in the group list
enum class zcl_OtherModes { OneDevice, Coordinator };    // SendMode other than 1/2/15: a device, or NWK 0x0000
enum class zcl_Lists { LocalAndOther, LocalOnly };
struct zcl_AddressRules {
    zcl_GroupRule group = zcl_GroupRule::AnyGroup;
    zcl_OtherModes others = zcl_OtherModes::OneDevice;
    zcl_Lists lists = zcl_Lists::LocalAndOther;
};
// Addresses a request by its SendMode; an unknown group or device is answered with error 3 (nullopt).
std::optional<zcl_Addressed> zcl_AddressRequest(int client, const char *macText, uint16_t groupId, uint8_t endpoint,
                                                uint8_t sendMode, const zcl_AddressRules &rules);

// The thing-model texts of a request, each cut to 31 characters; absent or non-string members stay empty.
struct zcl_SidKeyValue {
    std::string sid, key, value;
};
zcl_SidKeyValue zcl_ReadSidKeyValue(cJSON *Data);

// Records a tracked one-device request: a local client's entry, or (client 0) the frame id on the thing-model
// entries and sub-commands that match. A full table records nothing; the frame still goes out.
void zcl_RecordControlRequest(int client, uint8_t frameId, const char *macText, uint8_t endpoint, uint16_t cluster,
                              uint8_t cmdId, const zcl_SidKeyValue &skv);

// "nwkAddr=0x%02x%02x,endpoint=%d,<what>=%d[,ZbInfo->deviceName=%s]" after "[(tag)builder]".
std::string zcl_ControlLine(const char *tag, const char *builder, const uint8_t *nwk, uint8_t endpoint,
                            const char *what, int value, const epInfo_t *ZbInfo);
// The gateway debug log (always, or only with the setting) and the coordinator debug log (with the setting).
void zcl_ControlLog(const std::string &line, bool gatewayLogAlways);

// Frame fields of a cluster-specific command; nwk in frame order.
coord_SentFrameFields zcl_ClusterFields(uint8_t frameId, uint8_t enRsp, const uint8_t *nwk, uint8_t endpoint,
                                        uint8_t addrMode, uint16_t cluster, uint8_t command);

// ---- On/Off ----

void Device_ZCLR7XOnOffClientCommands_OnOffToggle(int Client, cJSON *Data, unsigned char Commid, char *Macaddr,
                                                  unsigned short GroupId, unsigned char Endpoint,
                                                  unsigned char Sendmode);
void Device_ZCLR7XOnOffClientCommandsOnOffToggle_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                        unsigned char *nwkAddr, unsigned char endpoint,
                                                        unsigned char addrmode, unsigned char command,
                                                        epInfo_t *ZbInfo);
// The on/off state read (local devices only, straight to the serial port). Nothing of the system calls it.
void Device_ZCLOnOffGetDevOffOnState(char *Macaddr, unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLOnOffGetDevOffOnState_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                            unsigned char endpoint, unsigned char addrmode);

// A command a device sent as a client: rx as parsed where the frame was received, node the sending endpoint (null
// when unknown).
void Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(const coord_RxFrame &rx, ZigbeeNode node);
// Its raw-body form and the other gateways' (body from the frame id: [2..3] NWK, [4] endpoint); the first parses
// the body, looks the endpoint up and calls the typed one.
void Device_ZCLR7XServerCommandsLocalGW_LogicHnadle(unsigned char *rpcBuff);
void Device_ZCLR7XServerCommandsElseGW_LogicHandle(unsigned char *rpcBuff);
