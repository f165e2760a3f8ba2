/*
 * Reads a device's neighbour table page by page and publishes it as one JSON message. A client
 * request resolves the MAC to a stored device and asks for the first page; the page handler itself
 * asks for each following page, so no loop or thread drives the read-out. Entries gather in one
 * static buffer under sTableLock until a page reaches the announced total, when the short address
 * is mapped back to a MAC. The NeighborTable functions share this path, but their page handler
 * publishes only once their flag is set.
 */
#include "coord/lqi_table.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_passthrough.h"
#include "coord/frame.h"
#include "coord/route.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/endpoint_lookup.h"

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr uint8_t kCmdNeighbourTable = 0x56;
constexpr size_t kEntryLen = 22;
constexpr size_t kPageHeaderLen = 4;  // status, total, start index, count
constexpr size_t kBufferLen = 1024;
constexpr size_t kMaxEntries = kBufferLen / kEntryLen;  // 46
constexpr auto kNextPagePause = std::chrono::milliseconds(20);

// Entries of the pages received so far, for whichever device answers; pages of two read-outs at once mix.
std::mutex sTableLock;
unsigned char TableLisTmp[kBufferLen];  // guarded by sTableLock
int TableListNum = 0;                   // entries in TableLisTmp; guarded by sTableLock

// The 8 stored bytes (least significant first) of a 16-digit MAC text.
std::optional<std::array<uint8_t, 8>> MacBytes(const char *text) {
    // Exactly 16 characters are accepted, so a MAC text with separators counts as an unknown
    // device.
    if (text == nullptr || std::strlen(text) != 16) return std::nullopt;
    std::array<uint8_t, 8> mac{};
    for (int i = 0; i < 8; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return std::nullopt;
        // The first text pair is the most significant byte and lands last: "00124B0001020304" is
        // stored as 04 03 02 01 00 4B 12 00.
        mac[7 - i] = static_cast<uint8_t>(Device_Htoi(pair));
    }
    return mac;
}

// Reads the shared buffer without locking, so the caller must hold sTableLock. start and count
// describe the last page only, while TableList carries the entries of all collected pages.
void PublishTable(const uint8_t mac[8], int status, int total, int start, int count) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "DeviceAddr", bus_MacText(mac).c_str());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 183);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", status);
    // The device's own total, which can exceed the length of TableList: of 60 announced entries at
    // most 46 fit the buffer.
    cJSON_AddNumberToObject(data, "MaxNumItems", total);
    cJSON_AddNumberToObject(data, "StartIndex", start);
    cJSON_AddNumberToObject(data, "ReturnNum", count);
    cJSON *list = cJSON_AddArrayToObject(data, "TableList");
    // Only the entries that arrived: a lost page or a table above the buffer leaves the rest out.
    const int entries = status == 0 ? std::min(total, TableListNum) : 0;
    for (int i = 0; i < entries; ++i) {
        const unsigned char *e = TableLisTmp + static_cast<size_t>(i) * kEntryLen;
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ExtendedPan", bus_MacText(e).c_str());
        cJSON_AddStringToObject(item, "MacAddress", bus_MacText(e + 8).c_str());
        // Low byte first: 0x34 0x12 gives 0x1234, published as the number 4660.
        cJSON_AddNumberToObject(item, "nwkAddr", e[16] | e[17] << 8);
        cJSON_AddNumberToObject(item, "Description", e[18]);
        cJSON_AddNumberToObject(item, "Perimit", e[19]);
        cJSON_AddNumberToObject(item, "Depth", e[20]);
        cJSON_AddNumberToObject(item, "LQI", e[21]);
        // The array takes ownership of item, which is then freed together with root.
        cJSON_AddItemToArray(list, item);
    }
    bus_PublishText(0, bus_PrintJson(root.get(), true), "Lqi/GetDeviceLqi_Respon", 1);
}
}  // namespace

void Device_ZDOMsSendGetLqiCommand(unsigned char, unsigned char, unsigned char *NwkAddr, unsigned char StartIndex,
                                   epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr) return;
    coord_SentFrameFields f;
    f.address = static_cast<uint16_t>(NwkAddr[0] | NwkAddr[1] << 8);
    f.endpoint = 0;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = kClusterCoord;
    f.command = kCmdNeighbourTable;
    auto frame = coord_BuildFrame(f, &StartIndex, 1);
    // Without a frame nothing is sent, and the caller is not told.
    if (!frame) return;
    Myprintf("%s\n", bytes_Hex(frame->data(), frame->size(), HexCase::Upper, ' ').c_str());
    mscomm_ZbDataSendNew(frame->data(), static_cast<int>(frame->size()), ZbInfo);
}

namespace {
// The request of a client; false when the device is unknown.
bool RequestTable(char *MacAddr, cJSON *Data) {
    const std::optional<std::array<uint8_t, 8>> mac = MacBytes(MacAddr);
    std::optional<EndpointCopy> found;
    if (mac) found = devList_FindDevice(mac->data(), devList_Scope::OwnThenOther);
    if (!found) {
        MYPRINTF("no device %s\n", MacAddr ? MacAddr : "");
        return false;
    }
    // The record lives in the local result, so pointers into it hold only until this function
    // returns.
    epInfo_t &record = found->record;
    unsigned char start = 0;
    const cJSON *item = cJSON_GetObjectItem(Data, "StartIndex");
    // Only the low byte is kept, so 300 asks from entry 44.
    if (cJSON_IsNumber(item)) start = static_cast<unsigned char>(item->valueint);
    Device_ZDOMsSendGetLqiCommand(0, 0, record.nwkAddr, start, &record);
    // True means the device was found, not that a frame went out or an answer came.
    return true;
}

// One answer page; the finished table is published only when publish is set, and forgotten either way.
void HandlePage(const coord_RxFrame &rx, bool publish) {
    const size_t dataLen = rx.dataLen;
    if (dataLen < kPageHeaderLen) return;
    const unsigned char *d = rx.data;
    const int status = d[0], total = d[1], start = d[2], count = d[3];
    // With a total of 10 and pages of 3, the answers starting at 0, 3 and 6 ask for 3, 6 and 9;
    // the last page (9 + 1 = 10) asks for nothing.
    if (status == 0 && start + count < total) {
        unsigned char nwk[2] = {rx.nwk[0], rx.nwk[1]};
        Device_ZDOMsSendGetLqiCommand(0, 0, nwk, static_cast<unsigned char>(start + count), nullptr);
        // Request and pause come before the lock is taken, so the buffer is not held meanwhile.
        // This page is stored whatever the wait returns.
        runtime_WaitFor(kNextPagePause);
    }
    std::lock_guard<std::mutex> lock(sTableLock);
    // Only a page starting at 0 resets the count; later pages append in order of arrival.
    if (start == 0) TableListNum = 0;
    if (status == 0) {
        // Entries beyond the page's data or the buffer are not kept.
        size_t arrived = std::min(static_cast<size_t>(count), (dataLen - kPageHeaderLen) / kEntryLen);
        // 58 data bytes claiming 3 entries yield (58 - 4) / 22 = 2, and with 45 already stored
        // only 1 is kept. TableListNum never passes kMaxEntries, so the subtraction cannot wrap.
        arrived = std::min(arrived, kMaxEntries - static_cast<size_t>(TableListNum));
        std::memcpy(TableLisTmp + static_cast<size_t>(TableListNum) * kEntryLen, d + kPageHeaderLen,
                    arrived * kEntryLen);
        TableListNum += static_cast<int>(arrived);
    }
    // Completion is judged by the page's header, not by the entries stored. A failed answer whose
    // numbers add up also passes and is published with its status and an empty list.
    if (start + count != total) return;
    ZigbeeNode node = GetZigbeeDevByNwkaddr(rx.nwk);
    if (!node) return;
    uint8_t mac[8];
    {
        ZigbeeListWalk walk;
        if (!node->ZigbeeDev) return;
        // Copied inside the walk's scope, so that publishing happens after the walk has ended.
        std::memcpy(mac, node->ZigbeeDev->MacAddr, 8);
    }
    if (publish) PublishTable(mac, status, total, start, count);
    TableListNum = 0;
}
}  // namespace

void Device_GetDeviceLqiCmdHandle1(int, char *MacAddr, cJSON *Data) { RequestTable(MacAddr, Data); }

void Device_GetTableRspHandle(const coord_RxFrame &rx) { HandlePage(rx, true); }

void Device_GetTableRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) HandlePage(coord_RxHeaderOf(rpcBuff), true);
}

std::atomic<int> g_GetLqiHandleThreadFlag{0};

void NeighborTable_GetDeviceLqiCmdHandle1(int, char *MacAddr, cJSON *Data) {
    // An unknown device leaves the flag as it was; nothing in this file sets it back to 0.
    if (RequestTable(MacAddr, Data)) g_GetLqiHandleThreadFlag = 1;
}

void NeighborTable_MsSendGetLqiCommand(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                       unsigned char StartIndex, epInfo_t *ZbInfo) {
    Device_ZDOMsSendGetLqiCommand(FrameId, EnRsp, NwkAddr, StartIndex, ZbInfo);
}

void NeighborTable_GetTableRspHandle(unsigned char *rpcBuff) {
    if (rpcBuff) HandlePage(coord_RxHeaderOf(rpcBuff), g_GetLqiHandleThreadFlag.load() == 1);
}
