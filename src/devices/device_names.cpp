/*
 * Applies names and function types from clients to the device list in memory, then to the stored
 * records, and answers the requester. The two endpoint handlers share one path: find the node,
 * change it under the list's edit hold, and do the file, reply and later work from a private copy
 * once the hold is gone. The whole-device rename does the same for a batch of copies. The bind
 * list serves only to find the sources that point at the changed endpoint. The gateway name goes
 * to a runtime global and a file of its own.
 */
#include "devices/device_names.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "devices/devices_ports.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/small_file.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/list_guard.h"
#include "store/record_engine.h"
#include "store/standbind_table.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr const char *kGwNameFile = "/home/qdu/qzkDat/ZbGwName";
// One less than the 64-byte name fields, so a name of full length still leaves room for the
// terminating zero.
constexpr size_t kNameMax = 63;
constexpr uint16_t kClusterBasic = 0x0000;
constexpr uint16_t kAttrFunctionType = 0x1986;
constexpr uint8_t kTypeEnum8 = 0x30;
constexpr uint8_t kCmdWriteAttributes = 2;

// A plain value rather than a list node, so it stays usable after the bind list's hold has ended.
struct EndpointKey {
    std::array<uint8_t, 8> mac;
    uint8_t endpoint;
};

// At most 63 bytes, never ending inside a UTF-8 sequence.
std::string Cut(std::string text) {
    if (text.size() <= kNameMax) return text;
    // The byte at n is the first one to be dropped. If it is a continuation byte, the cut would
    // split a character, so n moves back to the lead byte. With a two-byte character at offsets 62
    // and 63, n goes from 63 to 62 and the whole character is dropped.
    size_t n = kNameMax;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

// The string member, cut to a name; none when missing or not a string.
std::optional<std::string> StringOf(cJSON *Data, const char *key) {
    std::optional<std::string> text = bus_Text(Data, key);
    if (text) *text = Cut(std::move(*text));
    return text;
}

// A name for a device record: the record file cannot hold quotes or line ends.
std::optional<std::string> RecordName(cJSON *Data, const char *key) {
    std::optional<std::string> name = StringOf(Data, key);
    if (name) *name = sdb_CleanText(*name);
    return name;
}

void SetText(char (&dst)[64], const std::string &src) {
    // Clearing all 64 bytes first removes the tail of a longer old name and supplies the
    // terminator, as at most 63 bytes are copied.
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src.data(), std::min(src.size(), sizeof dst - 1));
}

// The low byte is stored first: the bytes 0x04, 0x01 give 0x0104.
int DeviceId(const epInfo_t &e) { return e.deviceID[0] | e.deviceID[1] << 8; }

// This gateway's endpoint of the request, or none.
ZigbeeNode EndpointNode(const char *Macaddr, unsigned char Endpoint) {
    if (Macaddr == nullptr) return nullptr;
    ZigbeeNode node = GetZigbeeDevByMacCharEpoint(Macaddr, Endpoint);
    // A node without a record counts as unknown, so callers may dereference ZigbeeDev on whatever
    // comes back.
    return node && node->ZigbeeDev ? node : nullptr;
}

// Changes the node's record under the list's edit hold and hands back a copy of the result.
template <typename Change>
std::unique_ptr<epInfo_t> Edit(const ZigbeeNode &node, Change change) {
    auto copy = std::make_unique<epInfo_t>();
    // The hold lasts until the return, so the copy is taken before another editor can alter the
    // record. The change callback runs inside it and has to stay short.
    ZigbeeListEdit edit;
    change(*node->ZigbeeDev);
    *copy = *node->ZigbeeDev;
    return copy;
}

// The stored line is replaced; on the master the other-gateway entry too.
void Rewrite(const epInfo_t &record) {
    dbdevice_DBZBDeviceListRewrite(&record);
    if (g_IfMasterGw == 1) {
        ElsedevListRewriteDevice(&record);
    }
}

// The bind source of every member that is this endpoint, once per such member. Collected under the bind list's
// walk hold and acted on after it, so no device-list hold or frame pause is taken inside it.
std::vector<EndpointKey> BindSourcesOf(const uint8_t mac[8], uint8_t endpoint) {
    std::vector<EndpointKey> sources;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindNode s = standBindList_HeadRef(); s; s = s->next) {
        for (StandBindMember m = s->Headmembers; m; m = m->next) {
            // The endpoint must match as well as the MAC. A source with two matching members, say
            // one for each of two clusters, is listed twice, and callers then act on it twice.
            if (m->Epoint != endpoint || std::memcmp(m->MacAddr, mac, 8) != 0) continue;
            EndpointKey k{};
            std::memcpy(k.mac.data(), s->MacAddr, 8);
            k.endpoint = s->Epoint;
            sources.push_back(k);
        }
    }
    return sources;
}

std::unique_ptr<epInfo_t> Copy(const ZigbeeNode &node) {
    auto copy = std::make_unique<epInfo_t>();
    ZigbeeListWalk walk;
    *copy = *node->ZigbeeDev;
    return copy;
}

// The bind source's record when it is one of this gateway's endpoints.
std::unique_ptr<epInfo_t> SourceRecord(const EndpointKey &k) {
    ZigbeeNode node = GetZigbeeDevByMacEpoint(k.mac.data(), k.endpoint);
    if (!node || !node->ZigbeeDev) return nullptr;
    return Copy(node);
}

void LogRequest(const char *operation, const char *Macaddr, unsigned char Endpoint) {
    char line[160];
    // A null address prints as empty text, and a long one is limited to 16 characters.
    std::snprintf(line, sizeof line, "[%s]DeviceAddr-%.16s;Epoint-%d", operation, Macaddr ? Macaddr : "", Endpoint);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
}

void PublishDebug(const std::string &text) {
    bus_Debug(text);
    debuglog_TmpZbGwDebugZbGwDebugLog(text.c_str(), nullptr, 0);
}
}  // namespace

void Device_ModifyEpDeviceName(int clientfd, char *Macaddr, unsigned char Endpoint, unsigned char, cJSON *Data) {
    LogRequest(__func__, Macaddr, Endpoint);
    ZigbeeNode node = EndpointNode(Macaddr, Endpoint);
    if (!node) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    // A request without this string ends here with no change and no reply, while an unknown
    // endpoint has already been answered with an error.
    std::optional<std::string> name = RecordName(Data, "DeviceName");
    if (!name) return;
    std::unique_ptr<epInfo_t> record = Edit(node, [&](epInfo_t &e) { SetText(e.deviceName, *name); });
    debuglog_EtcQzkdatZbCoordinatorDebugLog(("[Device_ModifyEpDeviceName]DeviceName-" + *name).c_str(), 0);
    // Stored before anyone is told: an acknowledged name survives a power cut.
    Rewrite(*record);

    // This loop only writes debug text for each source that is still listed; no frame goes to the
    // sources on a rename.
    for (const EndpointKey &k : BindSourcesOf(record->MacAddr, record->endpoint)) {
        std::unique_ptr<epInfo_t> source = SourceRecord(k);
        if (!source) continue;
        char head[96];
        // The high byte is printed first: nwkAddr {0x34, 0x12} shows as 0x1234.
        std::snprintf(head, sizeof head, "[Device_ModifyEpDeviceName]:nwkAddr-0x%02x%02x;endpoint-%d;", source->nwkAddr[1],
                      source->nwkAddr[0], source->endpoint);
        PublishDebug(std::string(head) + "ZbDev->ZigbeeDev->deviceName-" + *name);
    }

    SendEqRenameResult(clientfd, static_cast<unsigned short>(DeviceId(*record)), record->MacAddr, record->endpoint,
                       name->c_str());
    DEVICES_UP(QuvixDevice_FunctionSidAttributeEdit, bus_MacText(record->MacAddr).c_str(), record->endpoint,
               name->c_str());
}

// Answers once for each renamed endpoint record: a device with three endpoints gives three
// rewrites and three results. When no MAC matches, nothing is sent.
void Device_ModifyMacName(int, char *Macaddr, cJSON *Data) {
    std::optional<std::string> name = RecordName(Data, "MacName");
    if (!name || Macaddr == nullptr) return;
    std::vector<std::unique_ptr<epInfo_t>> renamed;
    {
        ZigbeeListEdit edit;
        char text[17];
        for (ZigbeeNode n = edit.head(); n; n = n->next) {
            if (!n->ZigbeeDev) continue;
            devList_MacText(n->ZigbeeDev->MacAddr, text);
            // Exactly the 16 digits count. Letter case must match, and further characters in the
            // request are ignored.
            if (std::strncmp(text, Macaddr, 16) != 0) continue;
            SetText(n->ZigbeeDev->MacName, *name);
            renamed.push_back(std::make_unique<epInfo_t>(*n->ZigbeeDev));
        }
    }
    // Files, the bridge and the answers outside the hold: the record-engine lock comes after the list guard anyway.
    for (const std::unique_ptr<epInfo_t> &record : renamed) {
        Rewrite(*record);
        const std::string mac = bus_MacText(record->MacAddr);
        DEVICES_UP(QuvixDevice_DeviceOidAddModify, mac.c_str(), name->c_str());
        SendMacRenameResult(mac.c_str(), name->c_str());
    }
}

void Device_ModifyEPDeviceFunctionType(int clientfd, char *Macaddr, unsigned char Endpoint, unsigned char,
                                       cJSON *Data) {
    LogRequest(__func__, Macaddr, Endpoint);
    ZigbeeNode node = EndpointNode(Macaddr, Endpoint);
    if (!node) {
        SendErrorResult(clientfd, kErrorUnknownDevice);
        return;
    }
    cJSON *item = cJSON_GetObjectItem(Data, "FunctionType");
    // Without a number the record stays as it is, and the reply carries -1 in place of a type.
    if (!cJSON_IsNumber(item)) {
        std::unique_ptr<epInfo_t> record = Copy(node);
        SendFunctionTypeResult(DeviceId(*record), record->MacAddr, record->endpoint, -1);
        return;
    }
    const auto functionType = static_cast<uint16_t>(item->valueint);
    std::unique_ptr<epInfo_t> record = Edit(node, [&](epInfo_t &e) { e.FunctionType = functionType; });
    Rewrite(*record);
    // Answered before the writes below, so the client does not wait through their pauses. Two
    // sources mean four writes and four gaps.
    SendFunctionTypeResult(DeviceId(*record), record->MacAddr, record->endpoint, functionType);

    const auto gap = std::chrono::milliseconds(GWREBOOT_GETDEVSTATUS_INTERNAL_TIME);
    bool stopped = false;
    for (const EndpointKey &k : BindSourcesOf(record->MacAddr, record->endpoint)) {
        std::unique_ptr<epInfo_t> source = SourceRecord(k);
        if (!source) continue;
        // Sent twice: a sleeping switch may miss the first.
        for (int i = 0; i < 2 && !stopped; ++i) {
            Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(0, 0, source->nwkAddr, source->endpoint,
                                                                      kClusterBasic, kAttrFunctionType, kTypeEnum8,
                                                                      functionType, 2, kCmdWriteAttributes, nullptr,
                                                                      1, record.get());
            // A false result means the daemon is stopping; the flag then ends both loops, so no
            // further write goes out.
            stopped = !runtime_WaitFor(gap);
        }
        if (stopped) break;
    }
}

void Device_ModifyGWName(cJSON *Data) {
    // Cut to length but not cleaned as device names are, because this text fills a file of its own
    // instead of a field in a record line.
    std::optional<std::string> name = StringOf(Data, "GwName");
    if (!name) return;
    g_GwName.set(*name);
    runtime_ReplaceFile(platform_Path(kGwNameFile), *name);
    SendGwRenameResult(name->c_str());
}

void Device_GetTimeZone(int clinetFd) { SendGetTimeZoneResult(clinetFd, ""); }

void Device_SetTimeZone(int clinetFd, cJSON *JsonItem_Data) {
    std::optional<std::string> zone = StringOf(JsonItem_Data, "TimeZone");
    if (!zone) return;
    // The text echoed here is the one already cut to 63 bytes. A request without the string gets
    // no reply.
    SendSetTimeZoneResult(clinetFd, 1, zone->c_str());
}
