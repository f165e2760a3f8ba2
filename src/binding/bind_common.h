// Steps the bind jobs, queries and handlers share: finding an endpoint in the device list or the other gateways'
// list (as a copy of the fields binding uses), the switch name writes, the 80 ms pacing, the coordinator-MAC test,
// the strict MAC text and the rewrite of a bind record's line. No state of its own; callable from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/replies.h"
#include "coord/frame.h"
#include "store/device_types.h"
#include "store/standbind_table.h"

struct cJSON;

constexpr uint16_t kClusterBasic = 0x0000;
constexpr uint16_t kAttrDeviceName = 0x0010;   // character string the switch shows for its key
constexpr uint16_t kAttrFunctionType = 0x1986;  // 8-bit enumeration of the target's kind
constexpr uint8_t kZclTypeCharString = 0x42;
constexpr uint8_t kZclTypeEnum8 = 0x30;
constexpr char kPanel4InchModel[] = "KWRD6P/E-QX.31";

// An endpoint of this gateway's device list or of another gateway's, with a copy of what binding reads.
struct BindDevice {
    ZigbeeNode node;
    bool otherGateway = false;
    epInfo_t rec;  // MAC, NWK, endpoint, device id, names, model, gateway, driver code, function type, type
    uint16_t deviceId() const { return static_cast<uint16_t>(rec.deviceID[0] | rec.deviceID[1] << 8); }
    std::string name() const;  // at most 63 characters
};

// The device list first, then (alsoOther) the other gateways' list; first match.
std::optional<BindDevice> bind_FindByMacEp(const uint8_t mac[8], uint8_t endpoint, bool alsoOther = true);
std::optional<BindDevice> bind_FindByMacTextEp(const char *macText, uint8_t endpoint, bool alsoOther = true);
// First endpoint of the MAC in list order (the device list, then the other list).
std::optional<BindDevice> bind_FindByMacText(const char *macText, bool alsoOther = true);
std::optional<BindDevice> bind_FindByNwk(const uint8_t nwk[2], bool alsoOther = true);
std::optional<BindDevice> bind_FindByNwkEp(const uint8_t nwk[2], uint8_t endpoint, bool alsoOther = true);
// The sender of a received frame: node, its endpoint as looked up in the device list where the frame was received,
// else (alsoOther) the other gateways' endpoint of the frame's address and endpoint.
std::optional<BindDevice> bind_SenderOf(const coord_RxFrame &rx, ZigbeeNode node, bool alsoOther = true);
// Marks the found endpoint online (the device list's online road, or the other node's flag).
void bind_MarkOnline(const BindDevice &d);

// 16 hex digits (either case) to 8 stored bytes, the first pair the most significant; false for any other text.
bool bind_ParseMacText(const char *text, uint8_t mac[8]);

// 80 ms between the frames of one job; false when the daemon is stopping.
bool bind_Pace();
// A long wait the system mandates (scaled); false when the daemon is stopping.
bool bind_Wait(int mandatedMs);

// Whether the MAC is the coordinator's; asks the coordinator for its MAC first (and waits 80 ms) while unknown,
// and then answers false.
bool bind_IsCoordinatorMac(const uint8_t mac[8]);

// Writes to the switch endpoint (Basic cluster, frame id 0, no default response, routed with its record).
void bind_WriteName(const BindDevice &source, const std::string &name);
void bind_WriteClearedName(const BindDevice &source);
void bind_WriteFunctionType(const BindDevice &source, uint16_t functionType);
// The target-state read of a bound cluster (to the local coordinator); nothing for clusters it does not know.
void Bind_SetBindThread_ReadBindDestClusterAttr(const BindDevice *ZbDev, unsigned short Cluster);

// Replaces the record's stored line (delete, then append); a line that cannot be composed keeps the old one.
bool bind_RewriteRecord(const StandBindRecord_t &record);
// A copy of the record's member list, in order, taken under the list guard (the nodes stay shared).
std::vector<StandBindMember> bind_Members(const StandBindRecord_t &record);

// {"Device_ID","DeviceAddr" (the MAC text),"Epoint","Data_ID"}: the head of most bind replies.
cJSON *bind_DeviceHead(int deviceId, const uint8_t mac[8], int epoint, int dataId);
// Publishes an object to all clients (or to the requester with isAll 0).
void bind_Publish(int client, const cJSON *object, const char *topic, unsigned char isAll);

// What a bind job's thread is given: a copy of the request.
struct Bind_SetBind_st {
    int clientFd = 0;
    char MacAddr[17] = {};
    unsigned char Endpoint = 0;
    JsonPtr Data;
};
// Logs the request and runs job on a thread of its own (named name) with a copy of it, unless a job of its kind
// still runs (busy is 1): then only "<request line>,<dropped>" is logged. busy is 1 until the job has run.
void bind_StartJob(std::atomic<uint8_t> &busy, const char *name, const char *dropped, int clientFd,
                   const char *Macaddr, unsigned char Endpoint, const cJSON *Data,
                   std::function<void(std::unique_ptr<Bind_SetBind_st>)> job);
