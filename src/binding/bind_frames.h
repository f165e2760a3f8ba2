// Frames of the binding subsystem: the ZDO Bind/Unbind request the coordinator carries out for a device, the
// binding-table (Mgmt_Bind) request, the group bind, the private passthrough frame (coordinator cluster 0xFC11
// wrapping the maker's cluster 0xFC10), the key-LED payload and the attribute report to a bound switch.
// Builders are pure (bytes out); senders hand the frame to the routed sender or the serial port. No state but
// the shared frame-id counter. Callable from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct epInfo_t;

using BindBytes = std::vector<uint8_t>;

constexpr uint8_t kBindCmdBind = 2;
constexpr uint8_t kBindCmdUnbind = 3;
constexpr uint8_t kBindCmdTable = 4;
constexpr uint8_t kCoordBindEndpoint = 8;  // the gateway's own endpoint as a bind destination
constexpr size_t kPassthroughMaxPayload = 234;  // the frame's length field is one byte for the CRC routine
constexpr uint16_t kPassthroughManuCode = 0x123F;

// 40 bytes; the destination's NWK address is not part of the frame.
BindBytes bind_ZdoBindFrame(uint8_t frameId, const uint8_t mac1[8], const uint8_t nwk1[2], uint8_t endpoint1,
                            uint16_t cluster, const uint8_t mac2[8], uint8_t endpoint2, uint8_t commandId);
// 18 bytes: Mgmt_Bind from startIndex, frame id 0.
BindBytes bind_MgmtBindFrame(const uint8_t nwk[2], uint8_t startIndex);
// 33 bytes: length field 30 (16 data bytes + 14), CRC at offsets 31 and 32.
BindBytes bind_GroupBindFrame(const uint8_t mac1[8], const uint8_t nwk1[2], uint8_t endpoint1, uint16_t cluster,
                              uint16_t groupId, uint8_t commandId);
// length + 24 bytes; none above 234 payload bytes.
std::optional<BindBytes> bind_PassthroughFrame(uint8_t frameId, uint8_t enRsp, const uint8_t nwk[2], uint8_t endpoint,
                                               uint8_t addrMode, const uint8_t *data, size_t length);
// Key-LED mask: key n (1 to 15) is bit n-1, key 0 bit 15; 16 and above are a ready-made mask.
uint16_t bind_LedMask(uint8_t ledNumber);
// The 8-byte key-LED payload.
BindBytes bind_KeyLedPayload(uint8_t sequence, uint8_t ledNumber, uint8_t status);
// Report Attributes with one record of 1 to 4 value bytes (least significant first); none otherwise.
std::optional<BindBytes> bind_ReportFrame(uint8_t frameId, uint8_t enRsp, const uint8_t nwk[2], uint8_t endpoint,
                                          uint16_t cluster, uint16_t attrId, uint8_t attrType, int32_t value,
                                          uint16_t attrLen);

// Senders. ZbInfo routes the frame (another gateway, a driver); null: this gateway's coordinator.
void Bind_ZDOBindUnBindRequestSPSend(unsigned char FrameId, const unsigned char *MacAddr1,
                                     const unsigned char *nwkAddr1, unsigned char endpoint1, unsigned short clusterId,
                                     const unsigned char *MacAddr2, const unsigned char *nwkAddr2,
                                     unsigned char endpoint2, unsigned char CommandId, epInfo_t *ZbInfo);
// Routed in every run mode; FrameId and EnRsp are not used (the frame carries 0 and 0).
void Bind_MsSendGetLocalBindList(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                 unsigned char StartIndex, epInfo_t *ZbInfo);
// The same request from index 0, straight to the serial port (command 155).
void Bind_GetBindList_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                             unsigned char endpoint);
// Straight to the serial port.
void Bind_ZDPBindReqGroup_SPSend(unsigned char *MacAddr1, unsigned char *nwkAddr1, unsigned char endpoint1,
                                 unsigned short clusterId, unsigned short GroupId, unsigned char CommandId);
// Passthrough frame to the routed sender; a payload above 234 bytes is refused (logged, nothing sent).
void Bind_MsSendPassthroughData(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char *Data,
                                unsigned short Length, epInfo_t *ZbInfo);
// Key-LED frame with a fresh frame id, address mode 2.
void Bind_MsOffBindButtonLed(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                             unsigned char LedNumber, unsigned char Status, epInfo_t *ZbInfo);
void Bind_MsReportAttributeToControlDevice(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                           unsigned char Epoint, unsigned short ClusterId, unsigned short AttriButeId,
                                           unsigned char AttributeType, int AttributeData,
                                           unsigned short AttributeLen, epInfo_t *ZbInfo);
