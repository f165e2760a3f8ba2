// Devices leaving the network and changing address: a leave reported by the coordinator (0xFC00 command 6)
// aborts the device's interview and purges it from every table, and the clients learn which endpoints went;
// the master purges another gateway's device from its other-gateway table the same way, silently. Network-address
// answers (command 0x2A) move a device to its current address; an address conflict (command 0x40) asks a known
// device for its address. Handlers run on the thread that dispatched the frame; bodies start at the frame id.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/frame.h"

// Network address (low byte first read as a number) whose leave is being handled; 0 when none is.
extern std::atomic<uint16_t> LeaveDeviceNwkaddr;

// rx as parsed where the frame was received.
void Device_NWKLeaveHandle(const coord_RxFrame &rx);
void Device_ZDPNWKAddressResponse(const coord_RxFrame &rx, unsigned char commandid);
void Device_NWKNetworkStatusAddressConflict(const coord_RxFrame &rx, unsigned char commandid);
// Their raw-body forms (body already bounded where it was received): parse it and call the typed ones.
void Device_NWKLeaveHandle(unsigned char *rpcBuff);
void Device_ZDPNWKAddressResponse(unsigned char *rpcBuff, unsigned char commandid);
void Device_NWKNetworkStatusAddressConflict(unsigned char *rpcBuff, unsigned char commandid);
// A leave frame a slave gateway forwarded (on the master).
void Device_NWKLeaveHandleElseGW(unsigned char *rpcBuff);
