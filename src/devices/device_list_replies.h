// The device-list replies of gateway commands 80, 87, 88, 90, 93 and 900: which endpoints are streamed, in which
// order and numbering, with which opening and closing messages. Commands 90 and 93 stream from a worker thread
// of their own; the others run on the requester's reader thread. Walks hold the device list's guard only while
// they step from node to node, never across the pauses between messages. Command 87 runs one request at a time.
#pragma once
#include <atomic>
#include <cstdint>

struct cJSON;

// One entry of the command-87 MAC table: the MAC in stored byte order.
struct ZbMacList_st {
    uint8_t MacAddr[8] = {};
    uint8_t IsUsed = 0;
    ZbMacList_st *next = nullptr;  // the next used entry, in table order
};
constexpr int kZbMacListSize = 500;
extern ZbMacList_st g_ZbMacList[kZbMacListSize];  // guarded by the command-87 request lock
extern int MACDeviceTotalNum;                      // guarded by the command-87 request lock

// 1 while a command-93 worker streams.
extern std::atomic<int> g_Device_RefleshLocalGWEPDeviceListThreadFlag;

// Command 80: the endpoint's records (Epoint 255: every endpoint of the MAC) to the client; error 3 when one is
// missing. A MAC of any length other than 16 characters is dropped.
void Device_RefleshMACDeviceList(int Clinet, char *Macaddr, unsigned char Endpoint);
// Command 87: the distinct MACs of the complete endpoints with their endpoint counts.
void Device_RefleshLocalGwMACDeviceList(int clientfd, cJSON *data);
// Command 88: the complete endpoint at position "EPDeviceSNNum" (1-based).
void Device_RefleshLocalGwEPDeviceListBySNNum(int clientfd, cJSON *data);
// Command 90: every complete endpoint of this gateway, then of the other gateways, from a worker.
void Device_RefleshAllGWEPDeviceList(int clientfd);
void Device_RefleshAllGWEPDeviceListThread(int clientfd);
// Command 93: every complete endpoint of this gateway, from a worker; dropped while a worker streams.
void Device_RefleshLocalGWEPDeviceList(int clientfd, cJSON *data);
void Device_RefleshLocalGWEPDeviceListThread(int clientfd);
// Command 900: a broadcast Identify read that every live device answers.
void Device_RefreshOnlineList();
void Device_RefreshOnlineList_SPSend();
