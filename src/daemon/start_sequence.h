// The start sequence: gateway type, logs, serial link, servers, record tables, threads, address and identity.
// Runs once on the main thread and then becomes the supervision loop. The type flags and run mode are atomics
// read everywhere; the texts are SharedText because later threads read them while they change.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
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
extern int GWREBOOT_GETDEVSTATUS_INTERNAL_TIME;  // ms per device before the heartbeat settings

constexpr int kBlueLedPin = 16;

// The gateway's MAC address (g_HW_Addr), copied whole under a lock.
void main_SetHwAddr(const unsigned char mac[6]);
void main_GetHwAddr(unsigned char mac[6]);
// g_HW_Addr as 12 lower-case hex digits.
std::string main_HwAddrText();

struct GwTypeFlags {
    int mini;
    int ovaro;
    int zigbee;
    int imageType;
};
// The flags of a board type number.
GwTypeFlags main_GwTypeFlagsOf(int typeNumber);
// Line 1 of the board file as a number: leading blanks skipped, non-digits end it; 0 when absent.
int main_ParseBoardTypeLine(const char *line);

int main_GetGwTypeIsMiniGw();
int main_GetGwTypeIsGwOVARO();
int main_GetGwTypeIsZigbeeGw();
int main_GetGwImageType();

// Never returns while the daemon runs; returns once a stop was requested.
void main_SafeFork(const char *commdev, int IsNotBroadcast);
void main_GWLoadDBList();
int main_GetDHCPIP();
int main_SafeForkCheckDHCP();
int main_GetGwName();

// The address look-up of the start sequence; lookUp fills the address of the named interface (0 success).
// Returns the number of attempts made.
int main_AddressLookUp(int IsNotBroadcast, const std::function<int(const char *)> &lookUp);
