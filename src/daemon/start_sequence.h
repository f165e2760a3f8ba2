// The start sequence: gateway type, logs, serial link, servers, record tables, threads, address and identity.
// Runs once on the main thread and then becomes the supervision loop; the gateway-wide state it fills is in
// runtime/gw_state.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

constexpr int kBlueLedPin = 16;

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
int main_GetDHCPIP();
int main_SafeForkCheckDHCP();
int main_GetGwName();

// The address look-up of the start sequence; lookUp fills the address of the named interface (0 success).
// Returns the number of attempts made.
int main_AddressLookUp(int IsNotBroadcast, const std::function<int(const char *)> &lookUp);
