// Gateway-wide state that every floor reads: the board type flags, the run mode, the master flag, the address and
// the identity. The start sequence writes the type, address and name; the run mode is set by the coordinator
// update and reset paths; the master flag by the election; the identity by its file and its commands.
// Every field is an atomic or SharedText (or copied whole under its own lock), so any thread may read it.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/shared_text.h"

extern std::atomic<int> GwType_MiniGW;
extern std::atomic<int> GwType_GWOVARO;
extern std::atomic<int> GwType_GWZigbee;
extern std::atomic<int> ZBGwImageType;        // gateway board type number; 0 when unknown
extern std::atomic<uint8_t> g_GwRunMode;      // 0 normal, 1 NV read, 2 NV write, 3 coordinator update, 4 reset
extern std::atomic<int> canNotGetIPFlag;      // 1 once the address look-up gave up
extern std::atomic<int> MiniGwNightLightOnOffStatus;
extern std::atomic<uint8_t> g_IfMasterGw;     // 1 while this gateway is the master of its home
extern std::atomic<int> g_WifiStationKeySet;  // the station key was non-empty at start (the key itself is not kept)
extern SharedText<16> g_GwIp;
extern SharedText<64> g_GwName;
extern int GWREBOOT_GETDEVSTATUS_INTERNAL_TIME;  // ms per device before the heartbeat settings; set before threads

extern SharedText<17> g_GWId;          // gateway id: the MAC as 12 hex digits once known
extern SharedText<37> g_HomeIdChar;    // home id; empty: the gateway belongs to no home
extern SharedText<64> GwSN;            // serial number
extern SharedText<128> AccountId;
extern std::atomic<uint8_t> qzkConnectMqttServerHttpsLogin_datVersion;  // cloud kind: 0 old, 1 new
extern time_t g_StartTime;  // wall time of the start, set once by the start-up

// The gateway's MAC address (g_HW_Addr), copied whole under a lock.
void main_SetHwAddr(const unsigned char mac[6]);
void main_GetHwAddr(unsigned char mac[6]);
// g_HW_Addr as 12 lower-case hex digits.
std::string main_HwAddrText();
