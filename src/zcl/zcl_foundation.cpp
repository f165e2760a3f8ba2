/*
 * Turns profile-wide ZCL requests into frames: reading and writing attributes, configuring and
 * reading back reporting, discovering attributes and commands. A local command checks its JSON if
 * it has any, looks up the endpoint, and hands both to a builder that lays out the payload and
 * sends it through zcl_SendFrame. Writes to a single device are also noted in the ZCLControl table
 * under cond_mutex_LinkZCLQueue, before the frame goes out, so that a quick answer already finds
 * its frame id there. Group writes skip both the lookup and the table.
 */
#include "zcl/zcl_foundation.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "coord/mscomm.h"
#include "coord/route.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "zcl/zcl_control_queue.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
// Sizes the id buffer of Device_ZCLR7X_ReadAttributes: 16 ids of two bytes take 32 bytes.
constexpr int kMaxReadIds = 16;
// Limit for the text form of AttributeData; at two digits a byte, 255 characters hold 127 whole
// bytes.
constexpr int kMaxHexText = 255;
// One less than the 32-byte Sid, Key and Value arrays of a key slot, which leaves room for the
// terminator; a longer text could not equal any stored one in MarkThingModelWrite.
constexpr int kMaxSidText = 31;

// These numbers go into the frame's command field as they are, so they have to stay the general
// command ids of ZCL.
enum : uint8_t { kCmdRead = 0x00, kCmdWrite = 0x02, kCmdWriteUndivided = 0x03, kCmdConfigReport = 0x06,
                 kCmdReadReportCfg = 0x08, kCmdDiscoverAttrs = 0x0C, kCmdDiscoverCmdsRx = 0x11 };

// The builders here all fill their header through this helper. Were specific 1, a device would
// take command 0x02 as the cluster's own command 2 and not as Write Attributes.
coord_SentFrameFields Fields(uint8_t frameId, uint8_t enRsp, uint16_t address, uint8_t endpoint, uint8_t addrMode,
                              uint16_t cluster, uint8_t command) {
    coord_SentFrameFields f;
    f.frameId = frameId;
    f.enableRsp = enRsp;
    f.address = address;
    f.endpoint = endpoint;
    f.addrMode = addrMode;
    f.specific = 0;  // profile-wide commands
    f.cluster = cluster;
    f.command = command;
    return f;
}

// The -1 for a character that is no hex digit is what makes HexByte stop.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// One byte of two hex digits; a missing or non-hex digit ends the number, as a byte converter does.
uint8_t HexByte(const char *p, size_t avail) {
    // "4F" gives 4, then 4 * 16 + 15 = 79. "7" and "7x" both give 7, not 0x70, and "x7" gives 0.
    unsigned v = 0;
    for (size_t i = 0; i < 2 && i < avail; ++i) {
        int d = HexDigit(p[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return static_cast<uint8_t>(v);
}

// Takes over fields: it becomes a child of root, so a caller must neither delete it nor use it
// afterwards.
void DebugLine(const char *function, cJSON *fields) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddItemToObject(root.get(), function, fields);
    bus_Debug(bus_PrintJson(root.get(), false));
}

void ControlLog(const std::string &text) {
    debuglog_TmpZbGwDebugZbGwDebugLog(text.c_str(), nullptr, 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0);
}

// Value bytes of the integer/hex and the raw builders (raw: a variable-length value is the text itself).
std::vector<uint8_t> WriteValue(uint8_t dataType, int32_t value, const char *hex, bool isInt, bool raw) {
    const size_t textLen = hex ? std::strlen(hex) : 0;
    size_t s = static_cast<size_t>(zclGetDataTypeLength(dataType));
    bool fromText = !isInt;
    // A type without a fixed length takes its size from the text: "A1B2C3" is three bytes as hex
    // and six as raw text. An odd last hex digit is dropped by the division. No length byte is
    // added here.
    if (s == 0 && fromText) s = raw ? textLen : textLen / 2;
    std::vector<uint8_t> out;
    if (!fromText && s <= 4) {
        // Low byte first, as ZCL sends numbers: 300 in a two-byte type gives 2C 01. The cast to
        // unsigned comes before the shift so that negative values keep their bit pattern: -2 gives
        // FE FF.
        for (size_t i = 0; i < s; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
        return out;
    }
    if (!fromText) return std::vector<uint8_t>(s, 0);
    // Only variable-length types are copied as text; a fixed-length type still goes through the
    // hex loop below, even for the raw builder. A null hex has length 0 and gives an empty value.
    if (raw && zclGetDataTypeLength(dataType) == 0) return std::vector<uint8_t>(hex, hex + textLen);
    // Bytes keep the order of the text, so a number must be spelled low byte first: "2C01" is 300.
    // Text too short for the type is filled up with zero bytes ("0A" in a two-byte type gives 0A
    // 00), and digits beyond the type's size are ignored.
    for (size_t i = 0; i < s; ++i) {
        size_t at = 2 * i;
        out.push_back(at < textLen ? HexByte(hex + at, textLen - at) : 0);
    }
    return out;
}

// Shared body of the two write builders. The payload is a single attribute record of id, type and
// value: attribute 0x4003 of type 0x21 (unsigned 16 bit) with value 300 becomes 03 40 21 2C 01.
// CmdId chooses between the plain and the undivided write and does not change the payload.
void SendWrite(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr, unsigned char endpoint,
                uint16_t clusterId, uint16_t AttrId, unsigned char DataType, int32_t ConfData, unsigned char SendMode,
                unsigned char CmdId, const char *hex, unsigned char IsInt, epInfo_t *ZbInfo, bool raw) {
    std::vector<uint8_t> d;
    bytes_PutLe16(d, AttrId);
    d.push_back(DataType);
    std::vector<uint8_t> v = WriteValue(DataType, ConfData, hex, IsInt != 0, raw);
    d.insert(d.end(), v.begin(), v.end());
    // The short address is stored low byte first, so the bytes 34 12 make 0x1234.
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frameid, en_rsp, address, endpoint, SendMode, clusterId, CmdId), d.data(), d.size(), ZbInfo,
                  zcl_Via::Routed);
    // The array builder reports only while debug_onoff is 1, the other one after every write. The
    // frame has been handed over by then, so this return affects nothing but the debug line.
    if (raw && debug_onoff != 1) return;
    cJSON *f = cJSON_CreateObject();
    cJSON_AddNumberToObject(f, "ClusterId", clusterId);
    cJSON_AddNumberToObject(f, "AttrId", AttrId);
    cJSON_AddNumberToObject(f, "DataType", DataType);
    cJSON_AddNumberToObject(f, "ConfData", ConfData);
    cJSON_AddStringToObject(f, "ConfDataHex", hex ? hex : "");
    DebugLine(raw ? "Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend"
                   : "Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend",
               f);
}

void SendRead(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr, unsigned char Endpoint,
               unsigned char AddrMode, unsigned char *ClusterId, unsigned char *AttrIds, unsigned char AttrNum,
               epInfo_t *ZbInfo) {
    // AttrIds may be null only when AttrNum is 0; the other two pointers are always read below.
    if (NwkAddr == nullptr || ClusterId == nullptr || (AttrNum && AttrIds == nullptr)) return;
    // AttrNum counts ids, not bytes: three ids copy six bytes. They are copied as they come, so
    // the caller must already have them low byte first.
    std::vector<uint8_t> d(AttrIds, AttrIds + 2 * AttrNum);
    uint16_t cluster = static_cast<uint16_t>(ClusterId[0] | ClusterId[1] << 8);
    zcl_SendFrame(Fields(FrameId, EnRsp, static_cast<uint16_t>(NwkAddr[0] | NwkAddr[1] << 8), Endpoint, AddrMode,
                          cluster, kCmdRead),
                  d.data(), d.size(), ZbInfo, zcl_Via::Routed);
}

// A request relayed from the thing-model control: its queued entries learn the frame id of this write.
void MarkThingModelWrite(const char *mac, uint8_t ep, uint16_t cluster, uint16_t attr, const std::string &sid,
                          const std::string &key, const std::string &value, uint8_t frameId) {
    // Held for the whole scan, because claims and answers change the same entries from other
    // threads. The caller must not hold it already, as std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        if (!e.IsUsed || e.ZCLFrameIdTxByVEZAdid != 1) continue;
        // The comparison covers the 16 hex digits and is case-sensitive, so mac must be written in
        // the same case as the queue stored it.
        if (std::strncmp(e.ZCLFrameIdTxByVEZAdidMac, mac, 16) != 0 || e.ZCLFrameIdTxByVEZAdidEp != ep) continue;
        // The entry itself takes the new frame id even if none of its key slots matches below.
        e.ZCLFrameId = frameId;
        for (SidAttributeToZbCmdSt &c : e.SidAttributeToZbCmd) {
            // The value is compared as well as the attribute, so that of two queued writes to one
            // attribute, say "0" and "1", only the one being sent is marked.
            if (std::strncmp(c.Mac, mac, 16) != 0 || c.Ep != ep || c.ClusterId != cluster || c.AttrbuteId != attr ||
                sid != c.Sid || key != c.Key || value != c.Value)
                continue;
            // Flag and frame id are set together under the lock, so nobody who holds it sees a
            // waiting slot with a stale id.
            c.ZCLFrameTxFlag = 1;
            c.TxFrameId = frameId;
        }
        // In any other mode the scan ends at the first entry with this MAC and endpoint, whether
        // or not one of its keys matched.
        if (g_LinkZCLQueueMode != 1) break;
    }
}
}  // namespace

// Builds the frame and passes it to the chosen writer. False means the data did not fit and
// nothing was written; true means only that the frame was handed over, not that the device got it.
bool zcl_SendFrame(const coord_SentFrameFields &fields, const uint8_t *data, size_t datalen, epInfo_t *ZbInfo,
                   zcl_Via via) {
    auto frame = coord_BuildFrame(fields, data, datalen);
    if (!frame) {
        MYPRINTF("cluster 0x%04x command 0x%02x: %zu data bytes do not fit one frame, not sent\n", fields.cluster,
                 fields.command, datalen);
        return false;
    }
    // The serial path does not use ZbInfo, so its callers here pass null; the routed path passes
    // the record on to mscomm_ZbDataSend.
    if (via == zcl_Via::Serial) mscomm_Write(frame->data(), static_cast<int>(frame->size()));
    else mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), ZbInfo);
    return true;
}

// Mode 1 addresses a group and mode 15 everyone, through the broadcast address 0xFFFF; neither
// reads nwkAddr, which may then be null. Other modes use the short address, and a null one yields
// 0.
uint16_t zcl_AddressFor(uint8_t addrMode, uint16_t groupId, const uint8_t *nwkAddr) {
    if (addrMode == 1) return groupId;
    if (addrMode == 15) return 0xFFFF;
    return nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
}

// With alsoOtherGateways false, a device known only from another gateway's list counts as unknown.
// In this file reads and discovery search that way, while writes and reporting requests search
// both lists.
std::optional<zcl_Target> zcl_FindTarget(const char *macText, uint8_t endpoint, bool alsoOtherGateways) {
    return devList_FindEndpoint(macText, endpoint, alsoOtherGateways ? devList_Scope::OwnThenOther : devList_Scope::Own);
}

void Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(unsigned char FrameId, unsigned char EnRsp,
                                                         unsigned char *NwkAddr, unsigned char Endpoint,
                                                         unsigned char AddrMode, unsigned char *ClusterId,
                                                         unsigned char *AttrIds, unsigned char AttrNum,
                                                         epInfo_t *ZbInfo) {
    SendRead(FrameId, EnRsp, NwkAddr, Endpoint, AddrMode, ClusterId, AttrIds, AttrNum, ZbInfo);
    // SendRead has checked the pointers for itself, but ClusterId is read once more for the debug
    // line, which is also written when SendRead sent nothing for another reason.
    if (ClusterId == nullptr) return;
    cJSON *f = cJSON_CreateObject();
    cJSON_AddNumberToObject(f, "ClusterId", ClusterId[0] | ClusterId[1] << 8);
    cJSON_AddNumberToObject(f, "AttrNum", AttrNum);
    DebugLine(__func__, f);
}

// Sends the same read as the function above but writes no debug line.
void Device_ZCLReadIdentify_SPsend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                   unsigned char Endpoint, unsigned char AddrMode, unsigned char *ClusterId,
                                   unsigned char *AttrIds, unsigned char AttrNum, epInfo_t *ZbInfo) {
    SendRead(FrameId, EnRsp, NwkAddr, Endpoint, AddrMode, ClusterId, AttrIds, AttrNum, ZbInfo);
}

// Takes ConfDataHex as hex digits. For a variable-length type "31" is sent as the single byte 0x31
// here, while the array builder below sends the two characters, 33 31.
void Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                          unsigned char *nwkAddr, unsigned char endpoint,
                                                          uint16_t clusterId, uint16_t AttrId,
                                                          unsigned char DataType, int32_t ConfData,
                                                          unsigned char SendMode, unsigned char CmdId,
                                                          const char *ConfDataHex, unsigned char IsInt,
                                                          epInfo_t *ZbInfo) {
    SendWrite(frameid, en_rsp, nwkAddr, endpoint, clusterId, AttrId, DataType, ConfData, SendMode, CmdId,
               ConfDataHex, IsInt, ZbInfo, false);
}

void Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(unsigned char frameid, unsigned char en_rsp,
                                                               unsigned char *nwkAddr, unsigned char endpoint,
                                                               uint16_t clusterId, uint16_t AttrId,
                                                               unsigned char DataType, int32_t ConfData,
                                                               unsigned char SendMode, unsigned char CmdId,
                                                               const char *ConfDataHex, unsigned char IsInt,
                                                               epInfo_t *ZbInfo) {
    SendWrite(frameid, en_rsp, nwkAddr, endpoint, clusterId, AttrId, DataType, ConfData, SendMode, CmdId,
               ConfDataHex, IsInt, ZbInfo, true);
}

void Device_ZCLR7XFoundationWriteAttributesLocalGWSpecial_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char *nwkAddr, unsigned char endpoint,
                                                                 uint16_t clusterId, uint16_t AttrId,
                                                                 unsigned char DataType, uint16_t ConfData,
                                                                 unsigned char SendMode, epInfo_t *ZbInfo) {
    // ConfData has 16 bits, so a wider type cannot be filled; the function then returns without
    // sending and without telling the caller.
    const int s = zclGetDataTypeLength(DataType);
    if (s > 2) return;
    std::vector<uint8_t> d;
    bytes_PutLe16(d, AttrId);
    d.push_back(DataType);
    d.push_back(static_cast<uint8_t>(ConfData & 0xFF));
    // A one-byte type sends only the low byte and keeps the caller's SendMode: 300 goes out as 2C.
    // A two-byte type adds the high byte 01 and always goes out in mode 2.
    if (s == 2) {
        d.push_back(static_cast<uint8_t>(ConfData >> 8));
        SendMode = 2;
    }
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frameid, en_rsp, address, endpoint, SendMode, clusterId, kCmdWrite), d.data(), d.size(),
                  ZbInfo, zcl_Via::Routed);
}

void Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                             unsigned char *nwkAddr, unsigned char endpoint,
                                                             uint16_t clusterId, uint16_t AttrId,
                                                             unsigned char DataType, uint16_t MinRepInt,
                                                             uint16_t MaxRepInt, int32_t RepableChange,
                                                             epInfo_t *ZbInfo) {
    // Direction 0x00 tells the device that it is the one to report the attribute; type, intervals
    // and change follow only for this direction.
    std::vector<uint8_t> d{0x00};
    bytes_PutLe16(d, AttrId);
    d.push_back(DataType);
    bytes_PutLe16(d, MinRepInt);
    bytes_PutLe16(d, MaxRepInt);
    // Only analog types have a reportable change; for a discrete type such as a boolean the device
    // would take extra bytes for the next record. Attribute 0 of type 0x21 with intervals 1 and
    // 300 and change 10 gives 00 00 00 21 01 00 2C 01 0A 00.
    if (zclAnalogDataType(DataType)) {
        const int s = zclGetDataTypeLength(DataType);
        if (s >= 3) return;  // no change field of that size is built: nothing is sent
        d.push_back(static_cast<uint8_t>(RepableChange & 0xFF));
        if (s == 2) d.push_back(static_cast<uint8_t>((RepableChange >> 8) & 0xFF));
    }
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frameid, en_rsp, address, endpoint, 2, clusterId, kCmdConfigReport), d.data(), d.size(),
                  ZbInfo, zcl_Via::Routed);
}

void Device_ZCLR7XFoundationReadReportingConfigurationLocalGW_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                     unsigned char *nwkAddr, unsigned char endpoint,
                                                                     uint16_t clusterId, uint16_t AttrId,
                                                                     epInfo_t *ZbInfo) {
    // The same direction byte as in the configure request, so this reads back what that one set.
    // Attribute 5 gives 00 05 00.
    std::vector<uint8_t> d{0x00};
    bytes_PutLe16(d, AttrId);
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frameid, en_rsp, address, endpoint, 2, clusterId, kCmdReadReportCfg), d.data(), d.size(),
                  ZbInfo, zcl_Via::Routed);
}

void Device_ZCLR7XFoundationDiscoverAttributesLocalGW_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                             unsigned char *nwkAddr, unsigned char endpoint,
                                                             unsigned char addrmode, uint16_t cluster) {
    // Starts at attribute 0x0000, two bytes, and asks for up to 255 ids in the answer.
    const uint8_t d[] = {0x00, 0x00, 0xFF};
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frame_id, en_rsp, address, endpoint, addrmode, cluster, kCmdDiscoverAttrs), d, sizeof d,
                  nullptr, zcl_Via::Serial);
}

void Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW_SPSend(unsigned char frame_id, unsigned char en_rsp,
                                                                   unsigned char *nwkAddr, unsigned char endpoint,
                                                                   unsigned char addrmode, uint16_t cluster) {
    // Command ids are one byte, so the start takes a single 00 here, against two for attributes.
    const uint8_t d[] = {0x00, 0xFF};
    uint16_t address = nwkAddr ? static_cast<uint16_t>(nwkAddr[0] | nwkAddr[1] << 8) : 0;
    zcl_SendFrame(Fields(frame_id, en_rsp, address, endpoint, addrmode, cluster, kCmdDiscoverCmdsRx), d, sizeof d,
                  nullptr, zcl_Via::Serial);
}

// ---- local commands ----

void Device_ZCLR7X_ReadAttributes(int clientFd, unsigned short ClusterId, char *Macaddr, unsigned char Endpoint,
                                  unsigned char Sendmode, cJSON *Data) {
    cJSON *list = cJSON_GetObjectItem(Data, "AttriBute");
    // A missing or wrong list ends the request without an answer; only an unknown device is
    // reported to the client.
    if (!cJSON_IsArray(list)) return;
    uint8_t ids[2 * kMaxReadIds];
    int n = 0;
    const int total = cJSON_GetArraySize(list);
    for (int i = 0; i < total; ++i) {
        int id;
        if (!bus_GetNumber(cJSON_GetArrayItem(list, i), "AttriButeId", &id)) return;  // a bad element: nothing is sent
        // The loop goes on past the sixteenth id so that a bad element further back still stops
        // the whole request.
        if (n == kMaxReadIds) continue;  // the frame carries the first 16 ids
        ids[2 * n] = static_cast<uint8_t>(id & 0xFF);
        ids[2 * n + 1] = static_cast<uint8_t>((id >> 8) & 0xFF);
        ++n;
    }
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    uint8_t cluster[2] = {static_cast<uint8_t>(ClusterId & 0xFF), static_cast<uint8_t>(ClusterId >> 8)};
    // Frame id 0 lies outside the 1..255 that tracked commands cycle through, and no queue entry
    // is claimed for a read.
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, t->record.nwkAddr, Endpoint, Sendmode, cluster, ids,
                                                        static_cast<unsigned char>(n), &t->record);
}

void Device_ZCLWriteAttributes(int clientFd, char *Macaddr, unsigned char Endpoint, unsigned short GroupId,
                               unsigned char Sendmode, unsigned short ClusterId, cJSON *Data) {
    int undivided = 0;
    bus_GetNumber(Data, "Undivided", &undivided);  // optional
    int attrId, dataType;
    if (!bus_GetNumber(Data, "AttributeId", &attrId) || !bus_GetNumber(Data, "AttributeDataType", &dataType)) return;
    cJSON *value = cJSON_GetObjectItem(Data, "AttributeData");
    int32_t intValue = 0;
    std::string hex;
    // The value must be a number or a text; a boolean, null or missing AttributeData ends the
    // request silently. valueint is an int, so a larger number has to come as hex text.
    const bool isInt = cJSON_IsNumber(value);
    if (isInt) intValue = value->valueint;
    else if (cJSON_IsString(value) && value->valuestring)
        hex = bus_Text(Data, "AttributeData", kMaxHexText).value_or("");
    else return;
    // These three matter only for a request relayed from the thing model, where they pick the key
    // slot. A missing one becomes an empty text, which matches only an empty stored field.
    const std::string sid = bus_Text(Data, "sid", kMaxSidText).value_or(""),
                      key = bus_Text(Data, "key", kMaxSidText).value_or(""),
                      val = bus_Text(Data, "value", kMaxSidText).value_or("");
    const uint8_t cmd = undivided == 1 ? kCmdWriteUndivided : kCmdWrite;
    // The same id goes into the frame and into the queue entry, which is how the answer finds its
    // request. It is taken before the lookup, so a write to an unknown device uses one up as well.
    const uint8_t frameId = coord_TakeFrameId();
    const uint16_t attr = static_cast<uint16_t>(attrId);
    const uint8_t type = static_cast<uint8_t>(dataType);

    // A group has no single device record, so this branch ignores Macaddr, claims no queue entry
    // and writes straight to the serial port.
    if (Sendmode == 1) {
        std::vector<uint8_t> d;
        bytes_PutLe16(d, attr);
        d.push_back(type);
        std::vector<uint8_t> v = WriteValue(type, intValue, hex.c_str(), isInt, false);
        d.insert(d.end(), v.begin(), v.end());
        zcl_SendFrame(Fields(frameId, 1, GroupId, Endpoint, 1, ClusterId, cmd), d.data(), d.size(), nullptr,
                      zcl_Via::Serial);
        cJSON *f = cJSON_CreateObject();
        cJSON_AddNumberToObject(f, "GroupId", GroupId);
        cJSON_AddNumberToObject(f, "ClusterId", ClusterId);
        cJSON_AddNumberToObject(f, "AttrId", attr);
        cJSON_AddNumberToObject(f, "ConfData", intValue);
        cJSON_AddStringToObject(f, "ConfDataHex", hex.c_str());
        DebugLine(__func__, f);
        return;
    }
    auto t = zcl_FindTarget(Macaddr, Endpoint, true);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    // A client number of 0 marks the relayed thing-model request, whose entry is already queued;
    // other clients need a new one.
    if (clientFd != 0) {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        // The claim and the three fields are set under one lock, so an answer cannot meet a
        // half-filled entry. With all entries in use the index is -1 and the write still goes out,
        // only untracked.
        int i = ZCLControl_ClaimLocalLocked(frameId, clientFd);
        if (i >= 0) {
            ZCLControl[i].ZCLWriteAttrbiuteClusterId = ClusterId;
            ZCLControl[i].ZCLWriteAttrbiuteAttrId = attr;
            ZCLControl[i].ZCLWriteAttrbiuteAttrValue = intValue;
        }
    } else {
        // Takes cond_mutex_LinkZCLQueue itself and so must stay outside the locked block above.
        MarkThingModelWrite(Macaddr, Endpoint, ClusterId, attr, sid, key, val, frameId);
    }
    // Mode 2 is fixed here: Sendmode has served only to choose the group branch.
    Device_ZCLR7XFoundationWriteAttributesLocalGW_SPSend(frameId, 1, t->record.nwkAddr, Endpoint, ClusterId, attr,
                                                         type, intValue, 2, cmd, hex.c_str(), isInt ? 1 : 0,
                                                         &t->record);
    JsonPtr log(cJSON_CreateObject());
    cJSON *f = cJSON_AddObjectToObject(log.get(), "Device_ZCLWriteAttributes");
    cJSON_AddStringToObject(f, "DeviceAddr", bus_MacText(t->record.MacAddr).c_str());
    cJSON_AddNumberToObject(f, "Epoint", Endpoint);
    cJSON_AddNumberToObject(f, "ClusterId", ClusterId);
    cJSON_AddNumberToObject(f, "AttributeId", attr);
    cJSON_AddNumberToObject(f, "FrameId", frameId);
    ControlLog(bus_PrintJson(log.get(), false));
}

void Device_ZCLR7XFoundationConfigureReportingLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                      unsigned short ClusterId, cJSON *Data) {
    int attrId, type, minI, maxI, change;
    // All five members are required, ReportableChange too, even for a discrete type whose frame
    // leaves it out.
    if (!bus_GetNumber(Data, "AttributeId", &attrId) || !bus_GetNumber(Data, "AttributeDataType", &type) ||
        !bus_GetNumber(Data, "MiniInterval", &minI) || !bus_GetNumber(Data, "MaxInterval", &maxI) ||
        !bus_GetNumber(Data, "ReportableChange", &change))
        return;
    auto t = zcl_FindTarget(Macaddr, Endpoint, true);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    // The intervals are cut to 16 bits without a range check: a MaxInterval of 70000 arrives as
    // 70000 - 65536 = 4464.
    Device_ZCLR7XFoundationConfigureReportingLocalGW_SPSend(0, 0, t->record.nwkAddr, Endpoint, ClusterId,
                                                            static_cast<uint16_t>(attrId), static_cast<uint8_t>(type),
                                                            static_cast<uint16_t>(minI), static_cast<uint16_t>(maxI),
                                                            change, &t->record);
}

void Device_ZCLR7XFoundationReadReportingConfigurationLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                              unsigned short ClusterId, cJSON *Data) {
    int attrId;
    if (!bus_GetNumber(Data, "AttributeId", &attrId)) return;
    auto t = zcl_FindTarget(Macaddr, Endpoint, true);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    Device_ZCLR7XFoundationReadReportingConfigurationLocalGW_SPSend(0, 0, t->record.nwkAddr, Endpoint, ClusterId,
                                                                    static_cast<uint16_t>(attrId), &t->record);
}

void Device_ZCLR7XFoundationDiscoverAttributesLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                      unsigned short ClusterId) {
    // Only the own device list is searched, because the discovery builders write to the local
    // serial port and cannot route a frame to another gateway.
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    Device_ZCLR7XFoundationDiscoverAttributesLocalGW_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, ClusterId);
}

void Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW(int clientFd, char *Macaddr, unsigned char Endpoint,
                                                            unsigned short ClusterId) {
    auto t = zcl_FindTarget(Macaddr, Endpoint, false);
    if (!t) {
        SendErrorResult(clientFd, kErrorUnknownDevice);
        return;
    }
    Device_ZCLR7XFoundationDiscoverCommandsReceivedLocalGW_SPSend(0, 0, t->record.nwkAddr, Endpoint, 2, ClusterId);
}
