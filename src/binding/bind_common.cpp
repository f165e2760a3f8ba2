/*
 * Finds endpoints for the bind code and hands them out as copies, writes to the switches found,
 * replaces stored bind lines and starts job threads. The look-ups all end in Found, which copies
 * the record and its cluster lists during one look-up; this gateway's list comes before the other
 * gateways'. The writes take such a copy as address and route, so they need no list hold of their
 * own. A job works on its own copy of the request, and the busy flag its caller passes in stays 1
 * from acceptance until the job returns.
 */
#include "binding/bind_common.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "devices/online_state.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "runtime/gw_state.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "store/list_guard.h"
#include "zcl/zcl_foundation.h"

namespace {
constexpr char kLogTag[] = "Zbind";
constexpr uint8_t kCmdWriteAttributes = 0x02;

// A look-up's copy and, under the same hold, the cluster lists binding reads too (the group slots stay behind).
template <typename Find>
std::optional<BindDevice> Found(Find find) {
    std::vector<uint16_t> in, out;
    uint8_t inCount = 0, outCount = 0;
    std::optional<EndpointCopy> e = find([&](const epInfo_t &r) {
        in = r.InClusterList;
        out = r.OutClusterList;
        inCount = r.NumInCluster;
        outCount = r.NumOutCluster;
    });
    if (!e) return std::nullopt;
    BindDevice d;
    d.rec = std::move(e->record);
    // The lists and counts go in after this move, because it assigns the whole record and would
    // overwrite them.
    d.rec.InClusterList = std::move(in);
    d.rec.OutClusterList = std::move(out);
    d.rec.NumInCluster = inCount;
    d.rec.NumOutCluster = outCount;
    d.node = std::move(e->node);
    d.otherGateway = e->otherGateway;
    return d;
}

devList_Scope ScopeOf(bool alsoOther) { return alsoOther ? devList_Scope::OwnThenOther : devList_Scope::Own; }

std::optional<BindDevice> FromLocal(ZigbeeNode n) {
    return Found([&n](const devList_CopyMore &more) { return devList_CopyEndpoint(std::move(n), false, more); });
}

std::optional<BindDevice> FromOther(ZigbeeNode n) {
    return Found([&n](const devList_CopyMore &more) { return devList_CopyEndpoint(std::move(n), true, more); });
}

// The caller has already looked up local; the other gateways' list is searched by address and
// endpoint only when that node yields no copy.
std::optional<BindDevice> LocalElseOther(ZigbeeNode local, const uint8_t nwk[2], uint8_t endpoint, bool alsoOther) {
    if (auto d = FromLocal(std::move(local))) return d;
    if (!alsoOther) return std::nullopt;
    return FromOther(ElseGetZigbeeDevByNwkaddrEpoint(nwk, endpoint));
}

// Gives -1 for a character that is no hex digit, so a caller can test for a negative result; 'B'
// and 'b' both give 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Common road of the Basic cluster writes: a number travels in value with a null text, a string in
// text with value 0, and isInt tells which. The record is copied because the send takes a pointer
// it could write through, while source is const.
void Write(const BindDevice &source, uint16_t attr, uint8_t type, int32_t value, const char *text, bool isInt) {
    epInfo_t route = source.rec;
    unsigned char nwk[2] = {route.nwkAddr[0], route.nwkAddr[1]};
    Device_ZCLR7XFoundationWriteAttributesLocalGW_ArraySPSend(0, 0, nwk, route.endpoint, kClusterBasic, attr, type,
                                                              value, 2, kCmdWriteAttributes, text, isInt ? 1 : 0,
                                                              &route);
}
}  // namespace

// The length limit keeps the read inside the first 63 bytes even when the name has no terminator
// there.
std::string BindDevice::name() const { return std::string(rec.deviceName, strnlen(rec.deviceName, 63)); }

std::optional<BindDevice> bind_FindByMacEp(const uint8_t mac[8], uint8_t endpoint, bool alsoOther) {
    return Found([&](const devList_CopyMore &more) {
        return devList_FindEndpoint(mac, endpoint, ScopeOf(alsoOther), more);
    });
}

std::optional<BindDevice> bind_FindByMacTextEp(const char *macText, uint8_t endpoint, bool alsoOther) {
    return Found([&](const devList_CopyMore &more) {
        return devList_FindEndpoint(macText, endpoint, ScopeOf(alsoOther), more);
    });
}

// Works in two steps per list: the walk finds the node, then its block closes, ending the walk,
// before FromLocal or FromOther makes the copy through a look-up of its own. The other list is
// tried also when the node was found here but gave no copy.
std::optional<BindDevice> bind_FindByMacText(const char *macText, bool alsoOther) {
    if (macText == nullptr) return std::nullopt;
    ZigbeeNode found;
    {
        ZigbeeListWalk walk;
        found = devList_FindFrom(walk.head(), [macText](const epInfo_t &e) {
            return devList_MacTextEquals(e.MacAddr, macText);
        });
    }
    if (auto d = FromLocal(found)) return d;
    if (!alsoOther) return std::nullopt;
    {
        ElseDevListWalk walk;
        found = devList_FindFrom(walk.head(), [macText](const epInfo_t &e) {
            return devList_MacTextEquals(e.MacAddr, macText);
        });
    }
    return FromOther(found);
}

std::optional<BindDevice> bind_FindByNwk(const uint8_t nwk[2], bool alsoOther) {
    if (nwk == nullptr) return std::nullopt;
    if (auto d = FromLocal(GetZigbeeDevByNwkaddr(nwk))) return d;
    if (!alsoOther) return std::nullopt;
    return FromOther(ElseGetZigbeeDevByNwkaddr(nwk));
}

std::optional<BindDevice> bind_FindByNwkEp(const uint8_t nwk[2], uint8_t endpoint, bool alsoOther) {
    if (nwk == nullptr) return std::nullopt;
    return LocalElseOther(GetZigbeeDevByNwkaddrEpoint(nwk, endpoint), nwk, endpoint, alsoOther);
}

// The node fixed at reception is used as it is; the frame's address and endpoint serve only for
// the search of the other gateways' list.
std::optional<BindDevice> bind_SenderOf(const coord_RxFrame &rx, ZigbeeNode node, bool alsoOther) {
    return LocalElseOther(std::move(node), rx.nwk, rx.endpoint, alsoOther);
}

void bind_MarkOnline(const BindDevice &d) {
    if (!d.otherGateway) {
        unsigned char nwk[2] = {d.rec.nwkAddr[0], d.rec.nwkAddr[1]};
        Device_UpdateDeviceOnlineStatus(nwk, 1);
        return;
    }
    // d.rec is a copy, so the flag has to be set on the list's own node, under the edit guard.
    // Without a node nothing happens.
    ElseDevListEdit edit;
    if (d.node) d.node->Isonline = 1;
}

// Digits are collected in out first, so a bad text leaves the caller's mac untouched.
// "0123456789ABCDEF" gives mac[7] = 0x01 down to mac[0] = 0xEF, the reversed order in which MACs
// are stored.
bool bind_ParseMacText(const char *text, uint8_t mac[8]) {
    if (text == nullptr || std::strlen(text) != 16) return false;
    uint8_t out[8];
    for (int i = 0; i < 8; ++i) {
        int hi = HexDigit(text[2 * i]);
        int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[7 - i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(mac, out, 8);
    return true;
}

bool bind_Pace() { return runtime_WaitFor(std::chrono::milliseconds(GWREBOOT_GETDEVSTATUS_INTERNAL_TIME)); }

bool bind_Wait(int mandatedMs) { return runtime_Pause(std::chrono::milliseconds(mandatedMs)); }

bool bind_IsCoordinatorMac(const uint8_t mac[8]) {
    // Works on a copy of the text, which stays unchanged during the comparison. While it is empty
    // the answer is false even if the MAC arrives during the wait; a later call can then see it.
    const std::string coordinator = ZbGwMac.get();
    if (coordinator.empty()) {
        Device_GWZBCoordRebootReadImageTypeInfo_MAC_SPsend(0, 0, 2);
        bind_Pace();
        return false;
    }
    return devList_MacTextEquals(mac, coordinator.c_str());
}

void bind_WriteName(const BindDevice &source, const std::string &name) {
    // A ZCL character string: the length byte, then the text (a name is at most 63 characters).
    std::string value(1, static_cast<char>(name.size() & 0xFF));
    // "Hall" becomes the bytes 04 48 61 6C 6C.
    value += name.substr(0, 63);
    Write(source, kAttrDeviceName, kZclTypeCharString, 0, value.c_str(), false);
}

void bind_WriteClearedName(const BindDevice &source) {
    // The literal holds 0x01 and its terminating zero, which reads as a ZCL string of length one
    // whose single character is zero.
    Write(source, kAttrDeviceName, kZclTypeCharString, 0, "\x01", false);
}

void bind_WriteFunctionType(const BindDevice &source, uint16_t functionType) {
    Write(source, kAttrFunctionType, kZclTypeEnum8, functionType, nullptr, true);
}

void Bind_SetBindThread_ReadBindDestClusterAttr(const BindDevice *ZbDev, unsigned short Cluster) {
    if (ZbDev == nullptr) return;
    struct Reads {
        uint16_t cluster;
        uint8_t count;
        uint16_t attrs[5];
    };
    // Attributes to read per cluster. A row holds at most five, and ids below has room for exactly
    // those ten bytes, so a longer row needs both arrays enlarged.
    static const Reads kReads[] = {
        {0x0000, 3, {0x0004, 0x0005, 0x000A}}, {0x0003, 1, {0x0000}}, {0x0006, 1, {0x0000}}, {0x0008, 1, {0x0000}},
        {0x0019, 3, {0x0002, 0x0008, 0xFE00}}, {0x0101, 1, {0x0000}}, {0x0102, 2, {0x0009, 0x0008}},
        {0x0201, 5, {0x001B, 0x001C, 0x0000, 0x0011, 0x0012}}, {0x0202, 2, {0x0000, 0x0003}},
        {0x0300, 3, {0x0000, 0x0001, 0x0007}}, {0x0402, 1, {0x0000}}, {0x0405, 1, {0x0000}},
    };
    for (const Reads &r : kReads) {
        if (r.cluster != Cluster) continue;
        unsigned char ids[10];
        unsigned char n = r.count;
        for (unsigned char i = 0; i < n; ++i) {
            // Identifiers go out low byte first: 0x001B becomes 1B 00. The count passed to the
            // send is the number of attributes, not of bytes.
            ids[2 * i] = static_cast<unsigned char>(r.attrs[i] & 0xFF);
            ids[2 * i + 1] = static_cast<unsigned char>(r.attrs[i] >> 8);
        }
        unsigned char cluster[2] = {static_cast<unsigned char>(Cluster & 0xFF), static_cast<unsigned char>(Cluster >> 8)};
        unsigned char nwk[2] = {ZbDev->rec.nwkAddr[0], ZbDev->rec.nwkAddr[1]};
        Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, nwk, ZbDev->rec.endpoint, 2, cluster, ids, n, nullptr);
        return;
    }
}

// Composes the line once as a trial and discards it, so that the old line is deleted only when a
// new one can be made. The guard is released before the delete and taken again for the append,
// whose result is returned.
bool bind_RewriteRecord(const StandBindRecord_t &record) {
    std::string line;
    {
        ListWalkHold hold(standBindList_Guard());
        if (StandBindListComposeRecord(&record, &line) == nullptr) {
            MYPRINTF("bind source %s/%d not rewritten: its line would not fit\n", bus_MacText(record.MacAddr).c_str(),
                     record.Epoint);
            return false;
        }
    }
    StandBindListRemoveBindDBROMUint8MAC(record.MacAddr, record.Epoint);
    ListWalkHold hold(standBindList_Guard());
    return StandBindDbAddBind(&record);
}

// Lets a caller go through the members without holding the guard: later unlinking does not disturb
// the vector. Changes to a member's fields still show, and a record without members gives an empty
// vector.
std::vector<StandBindMember> bind_Members(const StandBindRecord_t &record) {
    std::vector<StandBindMember> out;
    ListWalkHold hold(standBindList_Guard());
    for (StandBindMember m = record.Headmembers; m; m = m->next) out.push_back(m);
    return out;
}

// The caller owns the returned object; it can add its own fields and has to free it.
cJSON *bind_DeviceHead(int deviceId, const uint8_t mac[8], int epoint, int dataId) {
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddNumberToObject(obj, "Device_ID", deviceId);
    cJSON_AddStringToObject(obj, "DeviceAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(obj, "Epoint", epoint);
    cJSON_AddNumberToObject(obj, "Data_ID", dataId);
    return obj;
}

void bind_Publish(int client, const cJSON *object, const char *topic, unsigned char isAll) {
    bus_PublishText(client, bus_PrintJson(object, false), topic, isAll);
}

void bind_StartJob(std::atomic<uint8_t> &busy, const char *name, const char *dropped, int clientFd,
                   const char *Macaddr, unsigned char Endpoint, const cJSON *Data,
                   std::function<void(std::unique_ptr<Bind_SetBind_st>)> job) {
    char line[128];
    std::snprintf(line, sizeof line, "[(%s)%s]MacAddr=%.16s,Endpoint=%d", kLogTag, name, Macaddr ? Macaddr : "",
                  Endpoint);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
    // Checked before busy is touched, so a request without a MAC is logged but cannot block later
    // jobs.
    if (Macaddr == nullptr) return;
    // Test and set are one atomic step; with a separate load and store, two requests arriving
    // together could both start a job.
    if (busy.exchange(1) == 1) {
        debuglog_EtcQzkdatZbCoordinatorDebugLog((std::string(line) + "," + dropped).c_str(), 0);
        return;
    }
    auto p = std::make_unique<Bind_SetBind_st>();
    p->clientFd = clientFd;
    std::snprintf(p->MacAddr, sizeof p->MacAddr, "%s", Macaddr);
    p->Endpoint = Endpoint;
    // A deep copy, since the caller may free its Data before the thread reads it. A request
    // without Data gets an empty object instead of null.
    p->Data.reset(Data ? cJSON_Duplicate(Data, 1) : cJSON_CreateObject());
    // A lambda holding the unique_ptr itself could not be copied; the shared holder makes it
    // copyable, and the job moves the request out once.
    auto shared = std::make_shared<std::unique_ptr<Bind_SetBind_st>>(std::move(p));
    // busy is captured by reference and must outlive the thread. It is also cleared when the
    // thread cannot start, as otherwise every later request of this kind would be dropped.
    if (!runtime_StartThread(name, 0, [shared, &busy, job = std::move(job)] {
            job(std::move(*shared));
            busy.store(0);
        }))
        busy.store(0);
}
