// ZCL foundation requests toward devices: Read, Write (three builders), Configure Reporting, Read Reporting
// Configuration, Discover Attributes and Discover Commands Received, the common frame sender and addressing that
// every ZCL sender uses, and the local commands 108, 120, 126, 128, 301 and 302. No state of its own; the write
// request claims its answer's entry in the ZCL command table under that table's mutex. Callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "coord/frame.h"
#include "store/device_types.h"
#include "store/endpoint_lookup.h"

struct cJSON;

enum class zcl_Via { Routed, Serial };  // the routed sender (by the record) or straight to the serial port
// Closes and sends one frame; false (logged) when its length field would not fit the CRC's size byte.
bool zcl_SendFrame(const coord_SentFrameFields &fields, const uint8_t *data, size_t datalen, epInfo_t *ZbInfo,
                   zcl_Via via);
// The address field for an addressing mode: 1 the group, 15 all devices (0xFFFF), otherwise the NWK address.
uint16_t zcl_AddressFor(uint8_t addrMode, uint16_t groupId, const uint8_t *nwkAddr);

// A device addressed by a request: its node and a copy of the record fields a frame, its routing and the
// control line need (store/endpoint_lookup.h).
using zcl_Target = EndpointCopy;
// The device list first, then (alsoOtherGateways) the other gateways' devices.
std::optional<zcl_Target> zcl_FindTarget(const char *macText, uint8_t endpoint, bool alsoOtherGateways);

// Builders. Multi-byte arguments given as byte arrays are already in frame order (low byte first).
void Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(unsigned char FrameId, unsigned char EnRsp,
                                                         unsigned char *NwkAddr, unsigned char Endpoint,
                                                         unsigned char AddrMode, unsigned char *ClusterId,
                                                         unsigned char *AttrIds, unsigned char AttrNum,
                                                         epInfo_t *ZbInfo);
void Device_ZCLReadIdentify_SPsend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                   unsigned char Endpoint, unsigned char AddrMode, unsigned char *ClusterId,
                                   unsigned char *AttrIds, unsigned char AttrNum, epInfo_t *ZbInfo);
// Value from the integer (IsInt 1) or from hex text in wire order; CmdId 2 or 3.
void Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                          unsigned char *nwkAddr, unsigned char endpoint,
                                                          uint16_t clusterId, uint16_t AttrId,
                                                          unsigned char DataType, int32_t ConfData,
                                                          unsigned char SendMode, unsigned char CmdId,
                                                          const char *ConfDataHex, unsigned char IsInt,
                                                          epInfo_t *ZbInfo);
// As above, but a variable-length value is the text's own bytes (a length-prefixed ZCL string, no NUL inside).
void Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(unsigned char frameid, unsigned char en_rsp,
                                                               unsigned char *nwkAddr, unsigned char endpoint,
                                                               uint16_t clusterId, uint16_t AttrId,
                                                               unsigned char DataType, int32_t ConfData,
                                                               unsigned char SendMode, unsigned char CmdId,
                                                               const char *ConfDataHex, unsigned char IsInt,
                                                               epInfo_t *ZbInfo);
// One attribute of 1 or 2 bytes.
void Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char *nwkAddr, unsigned char endpoint,
                                                                 uint16_t clusterId, uint16_t AttrId,
                                                                 unsigned char DataType, uint16_t ConfData,
                                                                 unsigned char SendMode, epInfo_t *ZbInfo);
void Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                             unsigned char *nwkAddr, unsigned char endpoint,
                                                             uint16_t clusterId, uint16_t AttrId,
                                                             unsigned char DataType, uint16_t MinRepInt,
                                                             uint16_t MaxRepInt, int32_t RepableChange,
                                                             epInfo_t *ZbInfo);
void Device_ZCLR7XFoundationReadReportingConfigurationLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                     unsigned char *nwkAddr, unsigned char endpoint,
                                                                     uint16_t clusterId, uint16_t AttrId,
                                                                     epInfo_t *ZbInfo);
void Device_ZCLR7XFoundationDiscoverAttributesLocalGW_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                             unsigned char *nwkAddr, unsigned char endpoint,
                                                             unsigned char addrmode, uint16_t cluster);
void Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                                   unsigned char *nwkAddr, unsigned char endpoint,
                                                                   unsigned char addrmode, uint16_t cluster);

// Local commands (the dispatcher passes the envelope's fields and "Data").
void Device_ZCLR7X_ReadAttributes(int clientFd, unsigned short ClusterId, char *Macaddr, unsigned char Endpoint,
                                  unsigned char Sendmode, cJSON *Data);
void Device_ZCLWriteAttributes(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned short GroupId,
                               unsigned char Sendmode, unsigned short ClusterId, cJSON *Data);
void Device_ZCLR7XFoundationConfigureReportingLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                      unsigned short ClusterId, cJSON *Data);
void Device_ZCLR7XFoundationReadReportingConfigurationLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                              unsigned short ClusterId, cJSON *Data);
void Device_ZCLR7XFoundationDiscoverAttributesLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                      unsigned short ClusterId);
void Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                            unsigned short ClusterId);
