/*
 * Defines the process-wide gateway state with its start values and keeps the six-byte hardware
 * address behind a mutex of its own. The setter and getter copy all six bytes under that lock. The
 * text form calls the getter first, so it formats a private copy and never mixes the bytes of two
 * addresses.
 */
#include "runtime/gw_state.h"

#include <cstdio>
#include <cstring>
#include <mutex>

std::atomic<int> GwType_MiniGW{0};
std::atomic<int> GwType_GWOVARO{0};
std::atomic<int> GwType_GWZigbee{0};
std::atomic<int> ZBGwImageType{0};
std::atomic<uint8_t> g_GwRunMode{0};
std::atomic<int> canNotGetIPFlag{0};
std::atomic<int> MiniGwNightLightOnOffStatus{0};
std::atomic<uint8_t> g_IfMasterGw{1};
std::atomic<int> g_WifiStationKeySet{0};
SharedText<16> g_GwIp;
SharedText<64> g_GwName;
int GWREBOOT_GETDEVSTATUS_INTERNAL_TIME = 80;

SharedText<17> g_GWId;
SharedText<37> g_HomeIdChar;
SharedText<64> GwSN{"00000000000000000000"};
SharedText<128> AccountId;
std::atomic<uint8_t> qzkConnectMqttServerHttpsLogin_datVersion{0};
time_t g_StartTime = 0;

namespace {
std::mutex sHwAddrLock;
unsigned char g_HW_Addr[6];  // guarded by sHwAddrLock
}  // namespace

void main_SetHwAddr(const unsigned char mac[6]) {
    std::lock_guard<std::mutex> lock(sHwAddrLock);
    std::memcpy(g_HW_Addr, mac, sizeof g_HW_Addr);
}

void main_GetHwAddr(unsigned char mac[6]) {
    std::lock_guard<std::mutex> lock(sHwAddrLock);
    std::memcpy(mac, g_HW_Addr, sizeof g_HW_Addr);
}

std::string main_HwAddrText() {
    unsigned char m[6];
    main_GetHwAddr(m);
    // Twelve digits and the terminating null: 0a 1b 2c 3d 4e 5f gives 0a1b2c3d4e5f.
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}
