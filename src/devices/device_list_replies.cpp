/*
 * Answers the clients' device-list requests from this gateway's list and the list of other
 * gateways' devices. The long replies count the complete endpoints first, then step through the
 * list and publish one message per endpoint, with a pause between messages and a closing message
 * carrying the total. List guards are held only for a count, a step or a copy, not while
 * publishing or waiting. The two streams over whole lists run on worker threads, the local one
 * limited to a single run by an atomic flag. The MAC list is instead built in a shared table and
 * sent as one text, under its own lock.
 */
#include "devices/device_list_replies.h"

#include <cjson/cJSON.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bus/envelope.h"
#include "bus/fanout.h"
#include "bus/replies.h"
#include "devices/device_announce.h"
#include "devices/devices_ports.h"
#include "devices/registry_messages.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/else_device_table.h"
#include "store/endpoint_lookup.h"
#include "zcl/zcl_foundation.h"

// The first MACDeviceTotalNum entries are in use, chained through next in index order. In this
// file both are touched only while sMacTableLock is held.
ZbMacList_st g_ZbMacList[kZbMacListSize];
int MACDeviceTotalNum = 0;
// 1 from the moment a request claims the local stream until its worker gives it up; further
// requests are dropped meanwhile.
std::atomic<int> g_Device_RefleshLocalGWEPDeviceListThreadFlag{0};

namespace {
constexpr char kLogTag[] = "Zdevice";
using std::chrono::milliseconds;

// Spacing that keeps the fan-out's clients from being flooded.
constexpr milliseconds kGapBySNNum(5), kGapAllGw(5), kGapLocalGw(2), kBeforeClose(500), kAfterStart(50);

std::mutex sMacTableLock;  // one command-87 request at a time: the MAC table is shared

struct ListReply {
    int dataId;
    const char *openTopic;   // "TotalNum" 0 when the list is empty
    const char *closeTopic;  // "TotalNum" and "result" 0 at the end
};
constexpr ListReply kMacList{87, "DeviceMACDeviceListRespon", "DeviceMACDeviceListResponEnd"};
constexpr ListReply kBySNNum{88, "GetEPDeviceInfoBySNNum_Respon", "GetEPDeviceInfoBySNNum_ResponEnd"};
constexpr ListReply kAllGw{90, "AllDeviceInfoRespon", "AllDeviceInfoResponEnd"};
constexpr ListReply kLocalGw{93, "DeviceInfoRespon", "DeviceInfoResponEnd"};

void PublishClose(const ListReply &r, int clientfd, int total) {
    char text[96];
    std::snprintf(text, sizeof text, "{\"Data_ID\":%d,\"Data\":{\"TotalNum\":%d,\"result\":0}}", r.dataId, total);
    bus_PublishText(clientfd, text, r.closeTopic, 1);
}

// The closing message follows at once, so a client that waits for the end topic gets it for an
// empty list too.
void PublishEmpty(const ListReply &r, int clientfd) {
    char text[64];
    std::snprintf(text, sizeof text, "{\"Data_ID\":%d,\"Data\":{\"TotalNum\":0}}", r.dataId);
    bus_PublishText(clientfd, text, r.openTopic, 1);
    PublishClose(r, clientfd, 0);
}

// Counting and streaming share this test, so the announced total and the messages sent agree as
// long as the list does not change in between.
bool Complete(const ZigbeeNode &n) { return n->ZigbeeDev && n->OldEq == 1; }

// empty looks at every node, complete only at finished ones. A list holding nothing but unfinished
// nodes is therefore not empty: it gets no opening message, only the closing one with total 0.
struct Census {
    bool empty = true;
    int complete = 0;
};

Census LocalCensus() {
    Census c;
    ZigbeeListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        c.empty = false;
        c.complete += Complete(n);
    }
    return c;
}

Census ElseCensus() {
    Census c;
    ElseDevListWalk walk;
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        c.empty = false;
        c.complete += Complete(n);
    }
    return c;
}

// The next complete endpoint after `after` (null: from the head). The guard is held only for the step; a node
// unlinked meanwhile still leads on to the nodes that followed it.
ZigbeeNode NextLocal(const ZigbeeNode &after) {
    ZigbeeListWalk walk;
    // next is read under the guard because the list may be relinked between two steps.
    ZigbeeNode n = after ? after->next : walk.head();
    while (n && !Complete(n)) n = n->next;
    return n;
}

ZigbeeNode NextElse(const ZigbeeNode &after) {
    ElseDevListWalk walk;
    ZigbeeNode n = after ? after->next : walk.head();
    while (n && !Complete(n)) n = n->next;
    return n;
}

// A copy of one other-gateway node, taken under that list's lock, so that its message is built without it.
std::unique_ptr<Zigbee_InfoList> ElseSnapshot(const ZigbeeNode &n) {
    // Allocated before the lock is taken to keep the locked part short. next is not copied, so the
    // snapshot leads to no other node; a node field that a message starts to read has to be added
    // to this list.
    auto c = std::make_unique<Zigbee_InfoList>();
    ElseDevListWalk walk;
    if (!n->ZigbeeDev) return nullptr;
    c->ZigbeeDev = std::make_unique<epInfo_t>(*n->ZigbeeDev);
    c->Time = n->Time;
    c->OldEq = n->OldEq;
    c->Isonline = n->Isonline;
    c->OTAStatus = n->OTAStatus;
    c->State = n->State;
    c->AttriButeStatusNum = n->AttriButeStatusNum;
    c->AttriStatus = n->AttriStatus;
    c->OtaPercent = n->OtaPercent;
    c->OtaTime = n->OtaTime;
    c->ScenesNum = n->ScenesNum;
    std::memcpy(c->Scenes, n->Scenes, sizeof c->Scenes);
    c->LogicActionsNum = n->LogicActionsNum;
    std::memcpy(c->LogicActions, n->LogicActions, sizeof c->LogicActions);
    c->SecurityZoneId = n->SecurityZoneId;
    c->IASStatus = n->IASStatus;
    c->Mark = n->Mark;
    c->IsRefresh = n->IsRefresh;
    c->OnlineTime = n->OnlineTime;
    return c;
}

// Command 80's look-up: this gateway's endpoint, else another gateway's (as a copy).
struct FoundEndpoint {
    // local holds the listed node itself, other a detached copy owned by this result. When both
    // are null the endpoint was not found.
    ZigbeeNode local;
    std::unique_ptr<Zigbee_InfoList> other;
    Zigbee_InfoList *get() const { return local ? local.get() : other.get(); }
};
FoundEndpoint FindEndpoint(const char *macText, uint8_t endpoint) {
    FoundEndpoint f;
    std::optional<EndpointCopy> e = devList_FindEndpoint(macText, endpoint, devList_Scope::OwnThenOther);
    if (!e) return f;
    // The snapshot is null if the node has no record by now, which callers then treat as not
    // found.
    if (e->otherGateway) f.other = ElseSnapshot(e->node);
    else f.local = std::move(e->node);
    return f;
}

// Fills the MAC table from one walk: every MAC with a complete endpoint, in list order, and per MAC the count
// of all its endpoints. False when the list is empty.
bool FillMacTable(std::array<int, kZbMacListSize> &epCounts) {
    // Old entries are wiped first, otherwise next pointers of a longer earlier list would chain
    // stale MACs behind the new ones.
    for (ZbMacList_st &e : g_ZbMacList) e = ZbMacList_st{};
    MACDeviceTotalNum = 0;
    epCounts.fill(0);
    // Searches only the filled part of the table, which grows during the first pass.
    auto indexOf = [](const uint8_t *mac) {
        for (int i = 0; i < MACDeviceTotalNum; ++i)
            if (std::memcmp(g_ZbMacList[i].MacAddr, mac, 8) == 0) return i;
        return -1;
    };
    // One guard spans both passes, so the counts belong to the same list state as the MACs.
    ZigbeeListWalk walk;
    if (!walk.head()) return false;
    // The pass stops when the table is full. MACs beyond kZbMacListSize are left out, and their
    // endpoints find no index in the second pass.
    for (ZigbeeNode n = walk.head(); n && MACDeviceTotalNum < kZbMacListSize; n = n->next) {
        if (!Complete(n) || indexOf(n->ZigbeeDev->MacAddr) >= 0) continue;
        ZbMacList_st &e = g_ZbMacList[MACDeviceTotalNum];
        std::memcpy(e.MacAddr, n->ZigbeeDev->MacAddr, 8);
        e.IsUsed = 1;
        if (MACDeviceTotalNum > 0) g_ZbMacList[MACDeviceTotalNum - 1].next = &e;
        ++MACDeviceTotalNum;
    }
    // This pass also counts unfinished endpoints: a MAC with endpoint 1 complete and endpoint 2
    // not is listed once, with a count of 2. A MAC with no complete endpoint is not in the table
    // and is passed over.
    for (ZigbeeNode n = walk.head(); n; n = n->next) {
        if (!n->ZigbeeDev) continue;
        const int i = indexOf(n->ZigbeeDev->MacAddr);
        if (i >= 0) ++epCounts[i];
    }
    return true;
}

std::string MacListText(const std::array<int, kZbMacListSize> &epCounts) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", kMacList.dataId);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "MACDeviceTotalNum", MACDeviceTotalNum);
    cJSON *list = cJSON_AddArrayToObject(data, "MACDeviceList");
    int i = 0;
    // The chain runs in index order, so i stays in step with e and picks its count. With no MACs
    // the walk must not start, as the cleared first entry would be listed as a device.
    for (const ZbMacList_st *e = MACDeviceTotalNum ? &g_ZbMacList[0] : nullptr; e; e = e->next, ++i) {
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "MacAddr", bus_MacText(e->MacAddr).c_str());
        cJSON_AddNumberToObject(o, "EPTotalNum", epCounts[i]);
        cJSON_AddItemToArray(list, o);
    }
    return bus_PrintJson(root.get(), true);
}

void LogTime(const char *what) {
    const auto ms = std::chrono::duration_cast<milliseconds>(platform_Now().time_since_epoch()).count();
    char line[128];
    // Seconds and a three-digit remainder: 61007 ms prints as 61.007, where the padding keeps the
    // zeros.
    std::snprintf(line, sizeof line, "Device_RefleshLocalGWEPDeviceListThread %s:%lld.%03lld", what,
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    debuglog_EtcQzkdatZbCoordinatorDebugLog(line, 0);
}
}  // namespace

void Device_RefleshMACDeviceList(int Clinet, char *Macaddr, unsigned char Endpoint) {
    // Text that is not exactly 16 characters long is ignored without an answer.
    if (Macaddr == nullptr || std::strlen(Macaddr) != 16) return;
    // Comes before the look-up, so a device still being interviewed has its order changed even if
    // the endpoint is not stored yet and the client gets an error.
    Device_ChangeEpoint(Macaddr, Endpoint);
    // 255 asks for all endpoints of the device. Positions in these messages count from 0, unlike
    // the streams below, which count from 1.
    if (Endpoint == 255) {
        std::array<uint8_t, 256> eps{};
        const int count = GetEPDevNumByMac(Macaddr, eps.data(), eps.size());
        // The count may exceed what the array holds, so reading stops at 256 entries while the
        // messages still give the full count.
        const int listed = count < static_cast<int>(eps.size()) ? count : static_cast<int>(eps.size());
        for (int p = 0; p < listed; ++p) {
            FoundEndpoint f = FindEndpoint(Macaddr, eps[p]);
            // An endpoint can vanish between the listing and this look-up; one error then ends the
            // reply instead of one for each remaining endpoint.
            if (!f.get()) {
                SendErrorResult(Clinet, kErrorUnknownDevice);
                break;
            }
            Device_SendAllDevMessage(Clinet, p, count, f.get(), 80);
        }
    } else if (FoundEndpoint f = FindEndpoint(Macaddr, Endpoint); f.get()) {
        Device_SendAllDevMessage(Clinet, 0, 1, f.get(), 80);
    } else {
        SendErrorResult(Clinet, kErrorUnknownDevice);
    }
    // Reached after an error reply as well as after a normal one.
    DEVICES_UP(QuvixDevice_DeviceGroupControlListUpload);
}

void Device_RefleshLocalGwMACDeviceList(int clientfd, cJSON *) {
    // Held until the closing message is out, because that message reads the shared total again
    // after the wait. A second request therefore waits at least the 500 ms pause.
    std::lock_guard<std::mutex> request(sMacTableLock);
    std::array<int, kZbMacListSize> epCounts{};
    if (!FillMacTable(epCounts)) {
        PublishEmpty(kMacList, clientfd);
        return;
    }
    // The opening topic carries the whole table here, not just the notice of an empty list.
    bus_PublishText(clientfd, MacListText(epCounts), kMacList.openTopic, 1);
    if (!runtime_WaitFor(kBeforeClose)) return;
    PublishClose(kMacList, clientfd, MACDeviceTotalNum);
}

void Device_RefleshLocalGwEPDeviceListBySNNum(int clientfd, cJSON *data) {
    cJSON *item = cJSON_GetObjectItem(data, "EPDeviceSNNum");
    // Numbers start at 1, so a missing or non-numeric value becomes 0 and selects nothing; the
    // client then gets only the closing message.
    const int wanted = cJSON_IsNumber(item) ? item->valueint : 0;
    ZigbeeNode target;
    int total = 0;
    bool empty;
    {
        ZigbeeListWalk walk;
        empty = !walk.head();
        for (ZigbeeNode n = walk.head(); n; n = n->next) {
            if (!Complete(n)) continue;
            // The walk goes on after the match to finish the total. With nodes complete,
            // unfinished, complete, number 2 picks the third node and the total is 2. target keeps
            // that node alive once the guard is gone.
            if (++total == wanted) target = n;
        }
    }
    if (empty) {
        PublishEmpty(kBySNNum, clientfd);
        return;
    }
    if (target) {
        Device_SendOldDevMessage(clientfd, wanted, total, target.get(), 1);
        if (!runtime_WaitFor(kGapBySNNum)) return;
    }
    if (!runtime_WaitFor(kBeforeClose)) return;
    PublishClose(kBySNNum, clientfd, total);
}

void Device_RefleshAllGWEPDeviceListThread(int clientfd) {
    const Census local = LocalCensus(), other = ElseCensus();
    if (local.empty && other.empty) {
        PublishEmpty(kAllGw, clientfd);
        return;
    }
    // Numbering runs on across both lists: 3 local and 2 other endpoints are sent as 1 to 3 and 4
    // to 5, each with total 5. The total is fixed here, so endpoints added or removed during the
    // stream do not change it.
    const int total = local.complete + other.complete;
    int num = 0;
    for (ZigbeeNode n = NextLocal(nullptr); n; n = NextLocal(n)) {
        Device_SendAllDevMessage(clientfd, ++num, total, n.get(), kAllGw.dataId);
        if (!runtime_WaitFor(kGapAllGw)) return;
    }
    for (ZigbeeNode n = NextElse(nullptr); n; n = NextElse(n)) {
        // A node that lost its record is skipped without using up a number.
        if (auto copy = ElseSnapshot(n)) Device_SendAllDevMessage(clientfd, ++num, total, copy.get(), kAllGw.dataId);
        if (!runtime_WaitFor(kGapAllGw)) return;
    }
    if (!runtime_WaitFor(kBeforeClose)) return;
    PublishClose(kAllGw, clientfd, total);
}

void Device_RefleshAllGWEPDeviceList(int clientfd) {
    // The stream waits after every message, so it runs on its own thread and the requester is held
    // only for the short pause after the start.
    if (!runtime_StartThread("Device_RefleshAllGWEPDeviceListThread", 0,
                             [clientfd] { Device_RefleshAllGWEPDeviceListThread(clientfd); })) {
        MYPRINTF("worker not started\n");
        return;
    }
    runtime_WaitFor(kAfterStart);
}

void Device_RefleshLocalGWEPDeviceListThread(int clientfd) {
    // Already 1 when the request below claimed it; setting it again covers a direct call.
    g_Device_RefleshLocalGWEPDeviceListThreadFlag = 1;
    LogTime("start");
    const Census local = LocalCensus();
    if (local.empty) {
        PublishEmpty(kLocalGw, clientfd);
        // Each way out has to reset the flag, or later requests would be turned away for good.
        g_Device_RefleshLocalGWEPDeviceListThreadFlag = 0;
        return;
    }
    int num = 0;
    bool stopped = false;
    for (ZigbeeNode n = NextLocal(nullptr); n && !stopped; n = NextLocal(n)) {
        Device_SendOldDevMessage(clientfd, ++num, local.complete, n.get(), 1);
        stopped = !runtime_WaitFor(kGapLocalGw);
    }
    // After a stop in the loop the long wait is skipped.
    stopped = stopped || !runtime_WaitFor(kBeforeClose);
    // Cleared before the closing message, so a client that asks again as soon as it sees the end
    // is not turned away.
    g_Device_RefleshLocalGWEPDeviceListThreadFlag = 0;
    if (stopped) return;
    LogTime("end");
    PublishClose(kLocalGw, clientfd, local.complete);
}

void Device_RefleshLocalGWEPDeviceList(int clientfd, cJSON *) {
    // Claimed here, not only in the worker: two requests from two transports must not both start a stream.
    int idle = 0;
    // Only the change from 0 to 1 wins. A request that finds 1 returns without any answer, since a
    // stream is already under way.
    if (!g_Device_RefleshLocalGWEPDeviceListThreadFlag.compare_exchange_strong(idle, 1)) return;
    if (!runtime_StartThread("Device_RefleshLocalGWEPDeviceListThread", 0,
                             [clientfd] { Device_RefleshLocalGWEPDeviceListThread(clientfd); })) {
        // The worker never ran, so the claim must be given back here.
        g_Device_RefleshLocalGWEPDeviceListThreadFlag = 0;
        MYPRINTF("worker not started\n");
        return;
    }
    runtime_WaitFor(kAfterStart);
}

void Device_RefreshOnlineList() { Device_RefreshOnlineList_SPSend(); }

void Device_RefreshOnlineList_SPSend() {
    // A single broadcast replaces one request per device: address 0xFFFF reaches the whole
    // network. The cluster bytes are low first, giving 0x0003 (Identify), and attribute 0x0000 is
    // its identify time. Nothing here waits for the answers.
    unsigned char everyone[2] = {0xFF, 0xFF};
    unsigned char identify[2] = {0x03, 0x00};
    unsigned char identifyTime[2] = {0x00, 0x00};
    Device_ZCLR7XFoundationReadAttributesLocalGW_SPSend(0, 0, everyone, 255, 15, identify, identifyTime, 1, nullptr);
}
