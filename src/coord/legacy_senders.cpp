/*
 * Builds coordinator frames for a fixed set of device commands and hands them to a gateway-link
 * socket, the serial port or the routed sender mscomm_ZbDataSend. Most senders only arrange a ZCL
 * payload and pass it through Build, which yields no frame when the payload is too long; nothing
 * is then sent and the caller is not told. Two handlers work the other way: one turns a discovery
 * result into an active-endpoint request, the other merges a reported binding table into the bind
 * store and publishes it as JSON. Short addresses travel as two bytes, low byte first, throughout.
 */
#include "coord/legacy_senders.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <optional>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_ports.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "coord/route.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/standbind_lookup.h"
#include "store/standbind_table.h"

std::atomic<int> DEVICE_JOIN_INTERNAL_TIME{1000};
std::atomic<int> DEVICE_JOIN_WAIT_TIME{3};
std::atomic<int> DEVICE_JOIN_DELAY_TIME{100};
std::atomic<int> DEVICE_JOIN_TRY_COUNT{20};

namespace {

constexpr char kLogTag[] = "Zmscomm";
constexpr uint16_t kClusterOnOff = 0x0006;
constexpr uint16_t kClusterIdentify = 0x0003;
constexpr uint16_t kClusterDoorLock = 0x0101;
constexpr uint16_t kClusterCovering = 0x0102;
constexpr uint16_t kClusterThermostat = 0x0201;
constexpr uint16_t kClusterOta = 0x0019;
constexpr uint16_t kClusterFC11 = 0xFC11;

using Bytes = std::vector<unsigned char>;

// The bytes 34 12 give 0x1234. A null pointer gives address 0, which the restart frame relies on.
uint16_t Nwk(const unsigned char *nwk) { return nwk ? static_cast<uint16_t>(nwk[0] | nwk[1] << 8) : 0; }

// Empty when data exceeds 241 bytes, since data length plus 14 must fit in one byte. ToLink and
// ToSerial accept that empty result and skip the send.
std::optional<Bytes> Build(unsigned char frameId, unsigned char rsp, const unsigned char *nwk, unsigned char endpoint,
                           unsigned char addrMode, unsigned char specific, uint16_t cluster, unsigned char command,
                           const Bytes &data = {}) {
    coord_SentFrameFields f;
    f.frameId = frameId;
    f.enableRsp = rsp;
    f.address = Nwk(nwk);
    f.endpoint = endpoint;
    f.addrMode = addrMode;
    f.specific = specific;
    f.cluster = cluster;
    f.command = command;
    return coord_BuildFrame(f, data.data(), data.size());
}

void ToLink(int sockfd, std::optional<Bytes> frame) {
    if (frame) COORD_UP(MultipleGWTCPServer_SendHexData, sockfd, frame->data(), static_cast<int>(frame->size()));
}
void ToSerial(std::optional<Bytes> frame) {
    if (frame) mscomm_Write(frame->data(), static_cast<int>(frame->size()));
}


// Reads nwk without a check, so callers must reject null first. There is no data, so the length
// field is 14 and the whole frame 14 + 3 = 17 bytes.
void SendZdoRequest(unsigned char command, unsigned char frameId, unsigned char enRsp, const unsigned char *nwk,
                    unsigned char endpoint) {
    unsigned char frame[17] = {kFrameStart, 14, 0, frameId, enRsp, nwk[0], nwk[1], endpoint, 2, 1, 0x00, 0xFC,
                               command, 0, 0, 0, 0};
    // Covers the 12 bytes from the frame id through the data length and fills the last two bytes
    // of the array, so it must run after every other field is set.
    calcCRC(frame + 3, 14);
    mscomm_ZbDataSend(frame, sizeof frame, nullptr);
}
}  // namespace

// The command byte goes out unchanged as the OnOff cluster command: 0 is off, 1 on and 2 toggle.
void mscomm_MsSetZbDevOnOffTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode, unsigned char command,
                                        int sockfd) {
    ToLink(sockfd, Build(frameid, en_rsp, nwkAddr, endpoint, addrmode, 1, kClusterOnOff, command));
}

void mscomm_MsSetZbOffOnFB_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                  unsigned char *nwkaddr, unsigned char endpoint) {
    // Configure Reporting of OnOff: change reports, no minimum, maximum 0xFFF0, change 1.
    const Bytes config = {0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0xF0, 0xFF, 0x01};
    // Specific is 0 because Configure Reporting is a profile-wide ZCL command; with 1, the number
    // 0x06 would be read as a command of the OnOff cluster itself.
    ToSerial(Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 0, kClusterOnOff, 0x06, config));
}

void mscomm_MsSetCurtainsTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                      unsigned char commid, unsigned char *nwkaddr, unsigned char endpoint, int sockfd) {
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterCovering, commid));
}

// The caller picks the command, and Percent is its single payload byte, passed on as given.
void mscomm_MsSetCurtainsPercentageTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                                unsigned char *nwkaddr, unsigned char endpoint,
                                                unsigned char commandId, unsigned char Percent, int sockfd) {
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterCovering, commandId, {Percent}));
}

// The unnamed argument is ignored: the command is fixed at 0x04, with Value as a two-byte payload,
// low byte first.
void mscomm_MsSetCurtainsLiftTiltTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                              unsigned char, unsigned char *nwkaddr, unsigned char endpoint,
                                              uint16_t Value, int sockfd) {
    Bytes data;
    bytes_PutLe16(data, Value);
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterCovering, 0x04, data));
}

// Setpoint Raise/Lower of the thermostat cluster. The amount is a signed step of 0.1 degree
// Celsius, so 0xF6, which is -10, lowers the setpoint by one degree.
void mscomm_MsSetDevTempTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                     unsigned char *nwkaddr, unsigned char endpoint, unsigned char mode,
                                     unsigned char amount, int sockfd) {
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterThermostat, 0x00, {mode, amount}));
}

void mscomm_MsDoorLockRegWeekDay_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char ScheduleId, uint16_t UserId,
                                        unsigned char DaysMask, unsigned char StartHour, unsigned char StartMinute,
                                        unsigned char EndHour, unsigned char EndMinute) {
    // The payload order is fixed by the door-lock command: schedule id, user id low byte first,
    // day mask, then start and end times, eight bytes in all.
    Bytes data = {ScheduleId};
    bytes_PutLe16(data, UserId);
    for (unsigned char b : {DaysMask, StartHour, StartMinute, EndHour, EndMinute}) data.push_back(b);
    ToSerial(Build(frame_id, en_rsp, nwkAddr, endpoint, 2, 1, kClusterDoorLock, 0x0B, data));
}

// Asks for one schedule of one user. Its three payload bytes are the same leading fields that
// mscomm_MsDoorLockRegWeekDay_SPSend writes.
void mscomm_MsGetDoorLockWeekDayUserInfo_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                                unsigned char endpoint, unsigned char ScheduleId, uint16_t UserId) {
    Bytes data = {ScheduleId};
    bytes_PutLe16(data, UserId);
    ToSerial(Build(frame_id, en_rsp, nwkAddr, endpoint, 2, 1, kClusterDoorLock, 0x0C, data));
}

void mscomm_MsZbIdentifyTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                     unsigned char endpoint, unsigned char addrmode, uint16_t time, int sockfd) {
    Bytes data;
    // Identify time in seconds; 0 ends identifying.
    bytes_PutLe16(data, time);
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 1, kClusterIdentify, 0x00, data));
}

void mscomm_MsZbGetDevStateToTcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                        unsigned char endpoint, unsigned char addrmode, uint16_t clusterid,
                                        const unsigned char *attribute, unsigned char numattr, int sockfd) {
    // Null is accepted only with a count of zero, where the range below is empty.
    if (attribute == nullptr && numattr > 0) return;
    // The ids are copied as they stand, so they must already be low byte first. At most 120 fit:
    // 121 ids take 242 bytes, and Build then yields no frame.
    Bytes data(attribute, attribute + numattr * 2);
    ToLink(sockfd, Build(frame_id, en_rsp, nwkaddr, endpoint, addrmode, 0, clusterid, 0x00, data));
}

// Write Attributes with a single record: attribute id, data type, value. The width of the type
// decides both how many bytes of ConfData are sent and which address mode is used.
void mscomm_MSSetWriteEnableConfigTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                               unsigned char endpoint, uint16_t clusterId, uint16_t AttrId,
                                               unsigned char DataType, uint16_t ConfData, int sockfd,
                                               unsigned char SendMode) {
    Bytes data;
    bytes_PutLe16(data, AttrId);
    data.push_back(DataType);
    const int width = zclGetDataTypeLength(DataType);
    unsigned char mode;
    // A reported width of 0 is sent as one byte too. Only this branch honours SendMode; two-byte
    // values always go out with address mode 2.
    if (width == 0 || width == 1) {
        data.push_back(ConfData & 0xFF);
        mode = SendMode;
    } else if (width == 2) {
        bytes_PutLe16(data, ConfData);
        mode = 2;
    } else {
        return;
    }
    ToLink(sockfd, Build(frameid, en_rsp, nwkAddr, endpoint, mode, 0, clusterId, 0x02, data));
}

void mscomm_MsReStartEq2_SPSend(int ClientFd) {
    // The null address, endpoint 0 and address mode 0 direct this at the coordinator cluster
    // rather than at a device; without data the frame is 17 bytes.
    auto frame = Build(0, 0, nullptr, 0, 0, 1, kClusterCoord, 0x05);
    if (frame)
        COORD_UP(UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData, frame->data(),
                 static_cast<int>(frame->size()), ClientFd);
}

// Sends a finished frame again, and on the serial route may first rewrite it in the caller's own
// buffer. Any other route, or a frame too short to hold header and CRC, goes to mscomm_ZbDataSend
// untouched.
void mscomm_TX_retransmission(unsigned char frameId, unsigned char *buf, int len, epInfo_t *ZbInfo) {
    if (g_GwRunMode.load() != 0 || buf == nullptr) return;
    if (coord_RouteOf(ZbInfo, 0, false) != coord_Route::Serial || len < kSentOverhead) {
        mscomm_ZbDataSend(buf, len, ZbInfo);
        return;
    }
    const uint16_t address = static_cast<uint16_t>(buf[5] | buf[6] << 8);
    const uint16_t cluster = static_cast<uint16_t>(buf[10] | buf[11] << 8);
    // Only a frame with address mode 2 and a nonzero address gets the new id, and OTA and 0xFC11
    // frames keep theirs. The length field must agree with len, and len - 3 must fit calcCRC's
    // one-byte size. A frame that fails any test is still written, unchanged.
    if (address != 0 && frameId != 0 && buf[8] == 2 && cluster != kClusterOta && cluster != kClusterFC11 &&
        buf[1] + 256 * buf[2] + 3 == len && len - 3 <= 0xFF) {
        buf[3] = frameId;
        buf[4] = 1;
        // The id and response flag lie under the CRC, so it has to be redone after both change.
        // For a 20-byte frame the size is 17: 15 bytes are summed from buf[3], and the CRC lands
        // in buf[18] and buf[19].
        calcCRC(buf + 3, static_cast<unsigned char>(len - 3));
    }
    mscomm_Write(buf, len);
}

void mscomm_ZDPNWKAddressRequest_SPSend(unsigned char frame_ID, unsigned char enable_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode, unsigned char specific,
                                        uint16_t cluster_ID, unsigned char command_ID, unsigned char datalen,
                                        unsigned char *MAC_Addr, epInfo_t *ZbInfo) {
    // MAC_Addr serves as the whole payload of datalen bytes; null is accepted only when datalen is
    // 0.
    if (MAC_Addr == nullptr && datalen > 0) return;
    Bytes data(MAC_Addr, MAC_Addr + datalen);
    auto frame = Build(frame_ID, enable_rsp, nwkAddr, endpoint, addrmode, specific, cluster_ID, command_ID, data);
    if (!frame) return;
    debuglog_EtcQzkdatZbCoordinatorDebugLog("mscomm_ZDPNWKAddressRequest_SPSend", 0);
    mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), ZbInfo);
}

// Continues discovery by asking the found device for its active endpoints. The first data byte
// selects the form: 0 is followed by a two-byte short address, 1 by an eight-byte MAC, hence the
// minimum lengths 3 and 9. Other values and shorter data are ignored.
void mscomm_ZbGetDiscoverFinish(unsigned char *rpcBuff, int length) {
    auto rx = coord_ParseRxBody(rpcBuff, length > 0 ? static_cast<size_t>(length) : 0);
    if (!rx || rx->dataLen < 1) return;
    if (rx->data[0] == 0 && rx->dataLen >= 3) {
        unsigned char nwk[2] = {rx->data[1], rx->data[2]};
        Device_ZDOActiveEPRequest(0, 0, nwk, 0);
    } else if (rx->data[0] == 1 && rx->dataLen >= 9) {
        // A MAC cannot be addressed directly, so its short address comes from the join record;
        // without a record nothing is sent.
        if (ZigbeeJoinRecord record = GetZigbeeInfoTempByMac(rx->data + 1)) {
            unsigned char nwk[2];
            {
                // The address is copied out within the walk's scope, so the walk has ended before
                // the request is sent.
                ZigbeeListWalk walk;
                std::memcpy(nwk, record->NwkAddr, 2);
            }
            Device_ZDOActiveEPRequest(0, 0, nwk, 0);
        }
    }
}

namespace {

// One binding-table entry. The type tells which target fields count: 3 uses mac and endpoint, 1
// uses group, and fields that do not apply stay zero.
struct BindEntry {
    uint8_t srcEndpoint;
    uint16_t cluster;
    uint8_t type;
    uint8_t mac[8];
    uint8_t endpoint;
    uint16_t group;
};

// The entries that lie whole inside the data; a cut entry ends the list.
std::vector<BindEntry> ParseEntries(const unsigned char *p, size_t n, unsigned count) {
    std::vector<BindEntry> out;
    size_t at = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (at + 12 > n) break;
        // The first eight bytes of the entry are skipped; the handler takes the controlling
        // device's MAC from the device list instead.
        BindEntry e{};
        e.srcEndpoint = p[at + 8];
        e.cluster = static_cast<uint16_t>(p[at + 9] | p[at + 10] << 8);
        e.type = p[at + 11];
        at += 12;
        if (e.type == 3) {
            if (at + 9 > n) break;
            std::memcpy(e.mac, p + at, 8);
            e.endpoint = p[at + 8];
            at += 9;
        } else if (e.type == 1) {
            if (at + 2 > n) break;
            e.group = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
            at += 2;
        }
        // An entry of another type is kept after its fixed part alone, without a target.
        out.push_back(e);
    }
    return out;
}

}  // namespace

// Handles a device's binding-table answer. The sender is found by its short address, and an
// unknown one is ignored. The entries go both into the stored bind record under endpoint 0 and
// into the published reply.
void mscomm_MsGetBindListResultHandle(unsigned char *rpcBuff, int length) {
    auto rx = coord_ParseRxBody(rpcBuff, length > 0 ? static_cast<size_t>(length) : 0);
    if (!rx) return;
    ZigbeeNode node = GetZigbeeDevByNwkaddr(rx->nwk);
    if (!node || !node->ZigbeeDev) return;
    uint8_t mac[8];
    uint16_t deviceId;
    {
        // Any well-formed answer shows the device is reachable, so it is marked online before the
        // status is looked at. The MAC and device id are copied here so that later steps need not
        // read the node outside the edit.
        ZigbeeListEdit edit;
        node->Isonline = 1;
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
        deviceId = static_cast<uint16_t>(node->ZigbeeDev->deviceID[0] | node->ZigbeeDev->deviceID[1] << 8);
    }
    // The first byte must be 0 for the table to be used, and the second is the entry count. The
    // length check also keeps dataLen - 2 from wrapping below zero.
    if (rx->dataLen < 2 || rx->data[0] != 0) return;
    const std::vector<BindEntry> entries = ParseEntries(rx->data + 2, rx->dataLen - 2, rx->data[1]);

    StandBindNode record = StandBindListGetRecordByMacEpoint(mac);
    // An existing record is extended rather than emptied first, so this handler does not remove
    // members that are missing from the answer.
    const bool isNew = !record;
    if (isNew) {
        record = std::make_shared<StandBindRecord_t>();
        std::memcpy(record->MacAddr, mac, 8);
        record->Epoint = 0;
        record->datVersion = StandBind_datVersion;
    }

    JsonPtr reply(cJSON_CreateObject());
    cJSON_AddNumberToObject(reply.get(), "Device_ID", deviceId);
    cJSON_AddStringToObject(reply.get(), "DeviceAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(reply.get(), "Epoint", 0);
    cJSON_AddNumberToObject(reply.get(), "Data_ID", 155);
    cJSON *list = cJSON_AddArrayToObject(cJSON_AddObjectToObject(reply.get(), "Data"), "BindList");
    for (const BindEntry &e : entries) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "Control_Epoint", e.srcEndpoint);
        cJSON_AddNumberToObject(item, "Cluster_ID", e.cluster);
        StandBindMembersRecord_t member;
        member.ControlEpoint = e.srcEndpoint;
        member.ClusterId = e.cluster;
        // Entries that are neither device nor group still appear in the reply, with only their
        // endpoint and cluster, but add no member to the record.
        if (e.type == 3) {
            cJSON_AddStringToObject(item, "BeControlDeviceAddr", bus_MacText(e.mac).c_str());
            cJSON_AddNumberToObject(item, "BeControlDeviceEpoint", e.endpoint);
            member.Type = kBindDevice;
            std::memcpy(member.MacAddr, e.mac, 8);
            member.Epoint = e.endpoint;
            StandBindListAddBindMember(record.get(), &member);
        } else if (e.type == 1) {
            // For a group the address is a number, while a device target has its MAC as text; the
            // endpoint is then 0.
            cJSON_AddNumberToObject(item, "BeControlDeviceAddr", e.group);
            cJSON_AddNumberToObject(item, "BeControlDeviceEpoint", 0);
            member.Type = 1;
            member.GroupId = e.group;
            StandBindListAddBindMember(record.get(), &member);
        }
        // The array takes ownership of the item, so it must not be deleted separately.
        cJSON_AddItemToArray(list, item);
    }
    // A new record joins the list only after its members are filled in, and is then saved; a known
    // one is already listed and only needs its saved form rewritten.
    if (isNew) {
        StandBindListAddBind(record);
        StandBindDbAddBind(record.get());
    } else {
        StandBindDbRewriteBind(record.get());
    }
    const std::string text = bus_PrintJson(reply.get(), false);
    if (!text.empty()) bus_PublishText(0, text, "DeviceBind/GetBindList_Respon", 1);
}

void Device_ZDOActiveEPRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                               unsigned char endpoint) {
    if (nwkAddr == nullptr) return;
    char line[120];
    // The bytes are printed high byte first, so a stored 34 12 reads 0x1234.
    std::snprintf(line, sizeof line, "[(ZDevice_Mgr)Device_ZDOActiveEPRequest]nwkAddr=0x%02x%02x", nwkAddr[1],
                  nwkAddr[0]);
    bus_Debug(line);
    SendZdoRequest(0x25, frame_id, en_rsp, nwkAddr, endpoint);
}

void Device_ZDOSimpleDescRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                 unsigned char endpoint) {
    // SendZdoRequest reads both address bytes, so null has to stop here.
    if (nwkAddr == nullptr) return;
    SendZdoRequest(0x26, frame_id, en_rsp, nwkAddr, endpoint);
}
