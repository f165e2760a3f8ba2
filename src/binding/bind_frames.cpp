/*
 * Builds coordinator frames byte by byte and passes them on. Most builders lay down the head with
 * FrameHead, append their data in wire order and call Close last, because the CRC covers what is
 * already in the buffer. The senders check for null addresses, call a builder and hand the bytes
 * either to the routed senders, with ZbInfo choosing the route, or to mscomm_Write. A builder that
 * refuses its input returns an empty optional, and then nothing is sent.
 */
#include "binding/bind_frames.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bus/fanout.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/route.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"

namespace {
constexpr char kLogTag[] = "Zbind";
constexpr uint16_t kClusterPassthroughCoord = 0xFC11;

// Head of a coordinator frame up to (not including) its data: start, length, then the fields.
BindBytes FrameHead(size_t dataLen, uint8_t frameId, uint8_t enRsp, uint8_t a0, uint8_t a1, uint8_t endpoint,
                    uint8_t addrMode, uint16_t cluster, uint8_t command) {
    BindBytes b{kFrameStart};
    // The field counts from the frame id to the end of the CRC: 12 head bytes, the data and 2 CRC
    // bytes, hence the 14. A binding-table request with 1 data byte carries 15 here and is 18
    // bytes long, since the start byte and this field are not counted.
    bytes_PutLe16(b, static_cast<uint16_t>(dataLen + 14));
    b.insert(b.end(), {frameId, enRsp, a0, a1, endpoint, addrMode, 1});
    bytes_PutLe16(b, cluster);
    b.push_back(command);
    bytes_PutLe16(b, static_cast<uint16_t>(dataLen));
    return b;
}

// Appends room for the CRC and computes it over the bytes from the frame id on.
void Close(BindBytes &b) {
    // The two zero bytes must be in place before the call because the count passed includes them.
    // That count is cast to one byte, so a frame can be at most 258 bytes long.
    b.push_back(0);
    b.push_back(0);
    calcCRC(b.data() + 3, static_cast<unsigned char>(b.size() - 3));
}
}  // namespace

BindBytes bind_ZdoBindFrame(uint8_t frameId, const uint8_t mac1[8], const uint8_t nwk1[2], uint8_t endpoint1,
                            uint16_t cluster, const uint8_t mac2[8], uint8_t endpoint2, uint8_t commandId) {
    // The 23 data bytes are address 2, MAC 8, endpoint 1, cluster 2, mode 1, MAC 8 and endpoint 1.
    // Changing the pushes below means changing this number, or the length fields no longer match
    // the frame.
    BindBytes b = FrameHead(23, frameId, 0, 0x00, 0x00, 0, 0, kClusterCoord, commandId);
    b.push_back(nwk1[0]);
    b.push_back(nwk1[1]);
    b.insert(b.end(), mac1, mac1 + 8);
    b.push_back(endpoint1);
    bytes_PutLe16(b, cluster);
    b.push_back(3);  // destination by 64-bit address and endpoint
    b.insert(b.end(), mac2, mac2 + 8);
    b.push_back(endpoint2);
    Close(b);
    return b;
}

BindBytes bind_MgmtBindFrame(const uint8_t nwk[2], uint8_t startIndex) {
    // Unlike in the bind requests, the device's network address goes into the head, with address
    // mode 2, and the start index is the only data byte.
    BindBytes b = FrameHead(1, 0, 0, nwk[0], nwk[1], 0, 2, kClusterCoord, kBindCmdTable);
    b.push_back(startIndex);
    Close(b);
    return b;
}

BindBytes bind_GroupBindFrame(const uint8_t mac1[8], const uint8_t nwk1[2], uint8_t endpoint1, uint16_t cluster,
                              uint16_t groupId, uint8_t commandId) {
    BindBytes b = FrameHead(16, 0, 0, 0x00, 0x00, 0, 0, kClusterCoord, commandId);
    b.push_back(nwk1[0]);
    b.push_back(nwk1[1]);
    b.insert(b.end(), mac1, mac1 + 8);
    b.push_back(endpoint1);
    bytes_PutLe16(b, cluster);
    b.push_back(1);  // destination by group
    bytes_PutLe16(b, groupId);
    Close(b);
    return b;
}

std::optional<BindBytes> bind_PassthroughFrame(uint8_t frameId, uint8_t enRsp, const uint8_t nwk[2], uint8_t endpoint,
                                               uint8_t addrMode, const uint8_t *data, size_t length) {
    // The CRC count is length + 21, so 234 gives 255 and 235 would wrap to 0. A null pointer
    // passes with length 0, where nothing is read from it.
    if (length > kPassthroughMaxPayload || (length > 0 && data == nullptr)) return std::nullopt;
    // The 7 extra bytes are the inner header: maker code 2, cluster 2, a zero byte and the payload
    // length 2.
    BindBytes b = FrameHead(length + 7, frameId, enRsp, nwk[0], nwk[1], endpoint, addrMode, kClusterPassthroughCoord, 0);
    bytes_PutLe16(b, kPassthroughManuCode);
    bytes_PutLe16(b, kClusterButtonPanel);
    b.push_back(0);
    bytes_PutLe16(b, static_cast<uint16_t>(length));
    b.insert(b.end(), data, data + length);
    Close(b);
    return b;
}

uint16_t bind_LedMask(uint8_t ledNumber) {
    // A ready-made mask arrives in one byte, so it reaches keys 1 to 8 only: 20 is 0x14, keys 3
    // and 5.
    if (ledNumber >= 16) return ledNumber;
    // Key 3 gives 1 << 2 = 0x0004. Key 0 becomes -1, which & 15 turns into 15, so the shift stays
    // within 0 to 15.
    return static_cast<uint16_t>(1u << ((ledNumber - 1) & 15));
}

BindBytes bind_KeyLedPayload(uint8_t sequence, uint8_t ledNumber, uint8_t status) {
    const uint16_t mask = bind_LedMask(ledNumber);
    return {0x07, 0x00, 0x04, sequence, 0x03, static_cast<uint8_t>(mask & 0xFF), static_cast<uint8_t>(mask >> 8),
            status};
}

std::optional<BindBytes> bind_ReportFrame(uint8_t frameId, uint8_t enRsp, const uint8_t nwk[2], uint8_t endpoint,
                                          uint16_t cluster, uint16_t attrId, uint8_t attrType, int32_t value,
                                          uint16_t attrLen) {
    if (attrLen < 1 || attrLen > 4) return std::nullopt;
    BindBytes b{kFrameStart};
    // The head is written out because FrameHead fixes the byte after the address mode at 1 and
    // this frame carries 0. 17 is the usual 14 plus attribute id 2 and type 1, so a 2-byte value
    // gives 19.
    bytes_PutLe16(b, static_cast<uint16_t>(attrLen + 17));
    b.insert(b.end(), {frameId, enRsp, nwk[0], nwk[1], endpoint, 2, 0});
    bytes_PutLe16(b, cluster);
    b.push_back(0x0A);
    bytes_PutLe16(b, static_cast<uint16_t>(attrLen + 3));
    bytes_PutLe16(b, attrId);
    b.push_back(attrType);
    // The bytes go out lowest first: -2 with attrLen 2 is sent as FE FF. The limit of 4 above also
    // keeps the shift below 32, where it would be undefined.
    for (uint16_t i = 0; i < attrLen; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    Close(b);
    return b;
}

void Bind_ZDOBindUnBindRequestSPSend(unsigned char FrameId, const unsigned char *MacAddr1,
                                     const unsigned char *nwkAddr1, unsigned char endpoint1, unsigned short clusterId,
                                     const unsigned char *MacAddr2, const unsigned char *, unsigned char endpoint2,
                                     unsigned char CommandId, epInfo_t *ZbInfo) {
    if (MacAddr1 == nullptr || nwkAddr1 == nullptr || MacAddr2 == nullptr) return;
    char src[17], dst[17];
    devList_MacText(MacAddr1, src);
    devList_MacText(MacAddr2, dst);
    char line[160];
    std::snprintf(line, sizeof line, "[(%s)%s]MacAddr1=%s,endpoint1=%d,MacAddr2=%s,endpoint2=%d", kLogTag, __func__,
                  src, endpoint1, dst, endpoint2);
    Myprintf("%s\n", line);
    bus_Debug(line);
    debuglog_TmpZbGwDebugZbGwDebugLog(line, nullptr, 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
    BindBytes f = bind_ZdoBindFrame(FrameId, MacAddr1, nwkAddr1, endpoint1, clusterId, MacAddr2, endpoint2, CommandId);
    mscomm_ZbDataSend(f.data(), static_cast<int>(f.size()), ZbInfo);
}

void Bind_MsSendGetLocalBindList(unsigned char, unsigned char, unsigned char *NwkAddr, unsigned char StartIndex,
                                 epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr) return;
    BindBytes f = bind_MgmtBindFrame(NwkAddr, StartIndex);
    mscomm_ZbDataSendNew(f.data(), static_cast<int>(f.size()), ZbInfo);
}

void Bind_GetBindList_SPSend(unsigned char, unsigned char, unsigned char *nwkAddr, unsigned char) {
    if (nwkAddr == nullptr) return;
    BindBytes f = bind_MgmtBindFrame(nwkAddr, 0);
    mscomm_Write(f.data(), static_cast<int>(f.size()));
}

void Bind_ZDPBindReqGroup_SPSend(unsigned char *MacAddr1, unsigned char *nwkAddr1, unsigned char endpoint1,
                                 unsigned short clusterId, unsigned short GroupId, unsigned char CommandId) {
    if (MacAddr1 == nullptr || nwkAddr1 == nullptr) return;
    BindBytes f = bind_GroupBindFrame(MacAddr1, nwkAddr1, endpoint1, clusterId, GroupId, CommandId);
    mscomm_Write(f.data(), static_cast<int>(f.size()));
}

void Bind_MsSendPassthroughData(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char *Data,
                                unsigned short Length, epInfo_t *ZbInfo) {
    if (nwkAddr == nullptr) return;
    std::optional<BindBytes> f = bind_PassthroughFrame(frameId, en_rsp, nwkAddr, endpoint, addrmode, Data, Length);
    if (!f) {
        MYPRINTF("passthrough of %u bytes refused: one frame carries at most %zu\n", Length, kPassthroughMaxPayload);
        return;
    }
    mscomm_ZbDataSend(f->data(), static_cast<int>(f->size()), ZbInfo);
}

void Bind_MsOffBindButtonLed(unsigned char *NwkAddr, unsigned char Epoint, unsigned char FrameId,
                             unsigned char LedNumber, unsigned char Status, epInfo_t *ZbInfo) {
    BindBytes payload = bind_KeyLedPayload(FrameId, LedNumber, Status);
    if (debug_onoff == 1) {
        char line[160];
        std::snprintf(line, sizeof line, "{\"Bind_MsOffBindButtonLed\":{\"LedNumber\":%d,\"Status\":%d,\"FrameId\":%d}}",
                      LedNumber, Status, FrameId);
        bus_Debug(line);
    }
    // The FrameId argument is only the sequence byte inside the payload; the frame itself takes a
    // fresh id here. A null NwkAddr is caught in the passthrough sender, after that id has been
    // taken.
    Bind_MsSendPassthroughData(coord_TakeFrameId(), 0, NwkAddr, Epoint, 2, payload.data(),
                               static_cast<unsigned short>(payload.size()), ZbInfo);
}

void Bind_MsReportAttributeToControlDevice(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                           unsigned char Epoint, unsigned short ClusterId, unsigned short AttriButeId,
                                           unsigned char AttributeType, int AttributeData,
                                           unsigned short AttributeLen, epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr) return;
    std::optional<BindBytes> f = bind_ReportFrame(FrameId, EnRsp, NwkAddr, Epoint, ClusterId, AttriButeId,
                                                  AttributeType, AttributeData, AttributeLen);
    if (!f) return;
    mscomm_ZbDataSend(f->data(), static_cast<int>(f->size()), ZbInfo);
}
