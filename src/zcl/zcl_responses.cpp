/*
 * Turns the answers devices give to foundation requests into messages for clients. Each typed
 * handler has ResponderOf mark the sender online and copy its identity, checks the data length,
 * decodes the first record or the record list, and publishes the result. The write handler also
 * matches the frame id against ZCLControl under cond_mutex_LinkZCLQueue; waking waiters and
 * starting the dimmer's mode change wait until that lock is released. The raw-body overloads reach
 * the same handlers through FromBody.
 */
#include "zcl/zcl_responses.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "store/device_list.h"
#include "zcl/zcl_control_queue.h"
#include "zcl/zcl_foundation.h"
#include "zcl/zcl_ports.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";

// The sender's identity is copied, so handlers can use it after the list edit has ended. data is
// not copied: it points into the received frame, so a Responder must not outlive the frame's
// buffer.
struct Responder {
    ZigbeeNode node;
    uint8_t mac[8];
    uint8_t nwk[2];
    uint16_t deviceId;
    uint8_t endpoint;
    const uint8_t *data;  // the frame's data: count or status byte first
    uint16_t dataLen;
};

// The sender, marked online; an unknown one drops the frame.
std::optional<Responder> ResponderOf(const coord_RxFrame &rx, ZigbeeNode node) {
    if (!node || !node->ZigbeeDev) return std::nullopt;
    Responder r{};
    {
        // The online mark and the copies share one edit, whose scope ends before anything is
        // published.
        ZigbeeListEdit edit;
        node->Isonline = 1;
        std::memcpy(r.mac, node->ZigbeeDev->MacAddr, 8);
        std::memcpy(r.nwk, node->ZigbeeDev->nwkAddr, 2);
        r.deviceId = bytes_Le16(node->ZigbeeDev->deviceID);
    }
    // Moved last, because the copies above still read through node.
    r.node = std::move(node);
    r.endpoint = rx.endpoint;
    r.data = rx.data;
    r.dataLen = rx.dataLen;
    return r;
}

// The raw-body forms: the header parsed, the cluster as the caller gives it, the endpoint looked up.
template <void (*Typed)(const coord_RxFrame &, ZigbeeNode)>
void FromBody(unsigned char *rpcBuff, unsigned short cluster) {
    if (rpcBuff == nullptr) return;
    coord_RxFrame rx = coord_RxHeaderOf(rpcBuff);
    // Handlers take the cluster from rx, so this overwrite is what makes the caller's value count
    // over the header's.
    rx.cluster = cluster;
    // A lookup that finds nothing passes a null node, which ResponderOf drops. Typed's parameter
    // type selects the overload taking a coord_RxFrame, so a raw-body form does not end up calling
    // itself.
    Typed(rx, GetZigbeeDevByNwkaddrEpoint(rx.nwk, rx.endpoint));
}

// Status of the first record and, when it failed, the attribute id at attrAt; none when the data is too short.
bool StatusAndAttr(const Responder &r, size_t statusAt, size_t attrAt, uint8_t *status, uint16_t *attr) {
    // With statusAt 1 and attrAt 2, the data 01 86 00 81 gives status 0x86 and attribute 0x8100. A
    // success needs only two bytes and leaves the attribute at 0; a failure needs attrAt + 2
    // bytes, here four.
    if (r.dataLen < statusAt + 1) return false;
    *status = r.data[statusAt];
    *attr = 0;
    if (*status != 0) {
        if (r.dataLen < attrAt + 2) return false;
        *attr = bytes_Le16(r.data + attrAt);
    }
    return true;
}

// Starts the 0-10 V dimmer's output-mode change after its mode was written.
void OutputModeChange(const Responder &r, uint8_t status, int32_t mode) {
    const std::string mac = bus_MacText(r.mac);
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"Device_ZCLWriteRspHandleGW\":{\"DeviceAddr\":\"%s\",\"Cluster\":8,\"Status\":%d,"
                  "\"WriteCluster\":8,\"WriteAttributeId\":33024,\"WriteValue\":%d}}",
                  mac.c_str(), status, mode);
    bus_Debug(text);
    ZCL_UP(noteOutputModeWrite, mac.c_str(), mode);
    uint8_t cluster[2] = {0x08, 0x00};
    // Five attribute ids, low byte first: 0x0000, 0x8100, 0x8101, 0x8102 and 0x8105. The count
    // passed below is in ids, not bytes, so it must change with this list.
    uint8_t ids[] = {0x00, 0x00, 0x00, 0x81, 0x01, 0x81, 0x02, 0x81, 0x05, 0x81};
    uint8_t nwk[2] = {r.nwk[0], r.nwk[1]};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, 1, 2, cluster, ids, 5, nullptr);
}
}  // namespace

// Publishes the result first, then settles the ZCLControl entries that carry the same frame id.
// Data too short for StatusAndAttr ends the call before either step.
void Device_ZCLWriteRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    auto r = ResponderOf(rx, std::move(node));
    if (!r) return;
    const uint16_t cluster = rx.cluster;
    const uint8_t frameId = rx.frameId;
    uint8_t status;
    uint16_t attr;
    // Data: count, status, attribute id (a success carries the status alone).
    if (!StatusAndAttr(*r, 1, 2, &status, &attr)) return;
    SendRepConfResult(r->deviceId, r->mac, r->endpoint, cluster, status, attr, 120);
    debuglog_TmpZbGwDebugZbGwDebugLog(("{\"Device_ZCLWriteRspHandleGW\":{\"DeviceAddr\":\"" + bus_MacText(r->mac) +
                                       "\",\"FrameId\":" + std::to_string(frameId) +
                                       ",\"Status\":" + std::to_string(status) + "}}")
                                          .c_str(),
                                      nullptr, 0);
    // Filled under the lock and acted on after it, so neither the wake-up nor the new read request
    // runs with the table locked.
    bool outputMode = false, answered = false;
    int32_t mode = 0;
    {
        std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl) {
            if (!e.IsUsed) continue;
            // Entries without a client hold a list of commands, each with its own frame id, so
            // every slot is checked and the entry stays in use.
            if (e.TcpClientId == 0 && e.ZCLFrameIdTxByVEZAdid == 1) {
                if (e.ZCLFrameId == frameId) e.ZCLFrameIdRx = frameId;
                for (SidAttributeToZbCmdSt &c : e.SidAttributeToZbCmd) {
                    // Frame id 0 is excluded, otherwise it would match every slot whose TxFrameId
                    // is still 0.
                    if (c.TxFrameId != frameId || frameId == 0) continue;
                    c.RxFrameId = frameId;
                    // Set whatever the status is: an error response also counts as an answer to
                    // the command.
                    c.ZCLTXRxDefaultRspIfSuccess = 1;
                    c.ZCLFrameTxFlag = c.ZCLFrameTxCount = c.ZCLFrameTxRetryCheck = 0;
                    e.ZCLFrameIdRx = frameId;
                    answered = true;
                }
                continue;
            }
            // A client's entry holds a single write, so the first match is freed and the search
            // stops there.
            if (e.TcpClientId > 0 && e.ZCLFrameId == frameId) {
                // Only a successful write of attribute 0x8100 on cluster 0x0008 leads to
                // OutputModeChange. The 33024 in its log text is the same 0x8100.
                outputMode = status == 0 && e.ZCLWriteAttrbiuteClusterId == 0x0008 && e.ZCLWriteAttrbiuteAttrId == 0x8100;
                // Must be read before the entry is freed, since the value is used after the loop.
                mode = e.ZCLWriteAttrbiuteAttrValue;
                ZCLControl_FreeLocked(e);
                break;
            }
        }
    }
    if (answered) ZCLControl_Answered().notify_all();
    if (outputMode) OutputModeChange(*r, status, mode);
}

// Differs from the write response in its layout: a direction byte follows the status, so the
// attribute id starts at 3 and a failure needs five bytes. ZCLControl is not touched.
void Device_ZCLConfigReprotRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    auto r = ResponderOf(rx, std::move(node));
    if (!r) return;
    const uint16_t cluster = rx.cluster;
    uint8_t status;
    uint16_t attr;
    // Data: count, status, direction, attribute id.
    if (!StatusAndAttr(*r, 1, 3, &status, &attr)) return;
    SendRepConfResult(r->deviceId, r->mac, r->endpoint, cluster, status, attr, 126);
}

// Decodes the first record only. For example, 01 00 00 00 00 29 0A 00 2C 01 32 00 holds attribute
// 0, type 0x29 (signed 16-bit), minimum 10, maximum 300 and a change of 50.
void Device_ZCLReadReportCFGRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    auto r = ResponderOf(rx, std::move(node));
    if (!r) return;
    const uint16_t cluster = rx.cluster;
    // Data: count, status, direction, attribute id (2), type, min (2), max (2), change.
    if (r->dataLen < 2) return;
    const uint8_t status = r->data[1];
    // A failure is published with its status and zeros for the rest; the attribute id is not
    // decoded.
    if (status != 0) {
        SendRepConf(r->deviceId, r->mac, r->endpoint, cluster, status, 0, 0, 0, 0);
        return;
    }
    // Ten bytes reach to the end of the maximum interval; the change field is optional and has its
    // own length checks.
    if (r->dataLen < 10) return;
    const uint16_t attr = bytes_Le16(r->data + 3);
    const uint8_t type = r->data[5];
    const uint16_t minI = bytes_Le16(r->data + 6), maxI = bytes_Le16(r->data + 8);
    int change = 0;
    const int size = zclGetDataTypeLength(type);
    // The change is read as unsigned, and only for analog types of one or two bytes. Other types,
    // or data ending before the field, leave it at 0.
    if (zclAnalogDataType(type) && size == 1 && r->dataLen >= 11) change = r->data[10];
    else if (zclAnalogDataType(type) && size == 2 && r->dataLen >= 12) change = bytes_Le16(r->data + 10);
    SendRepConf(r->deviceId, r->mac, r->endpoint, cluster, 0, attr, minI, maxI, change);
}

// Publishes the discovered attributes as a JSON list. Records are three bytes, id then type, so
// eight data bytes hold records at 1 and 4, and a third at 7 would not fit.
void Device_ZCLDiscoverAttrsRspCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    auto r = ResponderOf(rx, std::move(node));
    if (!r || r->dataLen < 1) return;
    const uint16_t cluster = rx.cluster;
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Device_ID", r->deviceId);
    cJSON_AddStringToObject(root.get(), "DeviceAddr", bus_MacText(r->mac).c_str());
    cJSON_AddNumberToObject(root.get(), "Epoint", r->endpoint);
    cJSON_AddNumberToObject(root.get(), "Data_ID", 301);
    // data and list belong to root's tree, as does each object added to the list, so they are
    // released with root and must not be deleted separately.
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Cluster", cluster);
    cJSON *list = cJSON_AddArrayToObject(data, "Attribute");
    // Records that the data does not hold are not read.
    for (size_t i = 0, at = 1; i < r->data[0] && at + 3 <= r->dataLen; ++i, at += 3) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "AttributeId", bytes_Le16(r->data + at));
        cJSON_AddNumberToObject(o, "AttributeType", r->data[at + 2]);
        cJSON_AddItemToArray(list, o);
    }
    std::string text = bus_PrintJson(root.get(), true);
    if (!text.empty()) bus_PublishText(0, text, "Cluster/OwnAttributes_Respon", 1);
}

// Built like the attribute list, but a record is a single command id byte, so the offset advances
// by one and any byte inside the data is a whole record.
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(const coord_RxFrame &rx, ZigbeeNode node) {
    auto r = ResponderOf(rx, std::move(node));
    if (!r || r->dataLen < 1) return;
    const uint16_t cluster = rx.cluster;
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Device_ID", r->deviceId);
    cJSON_AddStringToObject(root.get(), "DeviceAddr", bus_MacText(r->mac).c_str());
    cJSON_AddNumberToObject(root.get(), "Epoint", r->endpoint);
    cJSON_AddNumberToObject(root.get(), "Data_ID", 302);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Cluster", cluster);
    cJSON *list = cJSON_AddArrayToObject(data, "Command");
    for (size_t i = 0, at = 1; i < r->data[0] && at < r->dataLen; ++i, ++at) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "CommandId", r->data[at]);
        cJSON_AddItemToArray(list, o);
    }
    std::string text = bus_PrintJson(root.get(), true);
    // An empty print result publishes nothing.
    if (!text.empty()) bus_PublishText(0, text, "Cluster/OwnCommand_Respon", 1);
}

void Device_ZCLWriteRspHandleGW(unsigned char *rpcBuff, unsigned short cluster) {
    FromBody<Device_ZCLWriteRspHandleGW>(rpcBuff, cluster);
}
void Device_ZCLConfigReprotRspHandleGW(unsigned char *rpcBuff, unsigned short cluster) {
    FromBody<Device_ZCLConfigReprotRspHandleGW>(rpcBuff, cluster);
}
void Device_ZCLReadReportCFGRspHandleGW(unsigned char *rpcBuff, unsigned short cluster) {
    FromBody<Device_ZCLReadReportCFGRspHandleGW>(rpcBuff, cluster);
}
void Device_ZCLDiscoverAttrsRspCmdHandleGW(unsigned char *rpcBuff, unsigned short cluster) {
    FromBody<Device_ZCLDiscoverAttrsRspCmdHandleGW>(rpcBuff, cluster);
}
void Device_ZCLDiscoverCmdsReceivedRspHandleGW(unsigned char *rpcBuff, unsigned short cluster) {
    FromBody<Device_ZCLDiscoverCmdsReceivedRspHandleGW>(rpcBuff, cluster);
}
