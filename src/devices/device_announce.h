// Device announce and join record: a joining or rejoining device's announce updates a known device or opens the
// join record of a new one and asks it for its active endpoints; the active-endpoint answer starts the interview.
// Runs on the thread that dispatched the frame. Join records are changed under the device list's guard; the
// interview task coordinates with these handlers only through the record's marks.
#pragma once
#include <atomic>
#include <cstdint>

#include "coord/frame.h"
#include "store/device_types.h"

// Order in which the interview takes the endpoints of the device it works on (filled by the interview).
constexpr int kEpointOrderSlots = 256;
extern int g_epointArray[kEpointOrderSlots];  // changed under the device list's exclusive guard
extern std::atomic<int> g_epointIndex;
extern std::atomic<int> g_epointMaxNum;
extern std::atomic<int> Device_ZDOActiveEPRspHandleThreadFlag;  // 1 while an interview holds the single slot

// Sets the timing globals for an announced ZigBee type (1 router, 2 end device; others change nothing).
void Device_SetJoinTimingByZigbeeType(uint8_t zigbeeType);

// rx as parsed where the frame was received.
void Device_ZDODeviceAnnounceHandle(const coord_RxFrame &rx);
void Device_ZDOActiveEPRspHandle(const coord_RxFrame &rx);
// Their raw-body forms (body from the frame id, already bounded): parse it and call the typed ones.
void Device_ZDODeviceAnnounceHandle(unsigned char *rpcBuff);
void Device_ZDOActiveEPRspHandle(unsigned char *rpcBuff);
// Command 102: restarts the active-endpoint step of a join record.
void Device_DeviceRetryJoinStep(char *MacAddr, int ClientFd);
// Moves the endpoint to the next place of the interview order (joining mode 1); the record, or none.
ZigbeeJoinRecord Device_ChangeEpoint(char *Macaddr, unsigned char m_epoint);
// Index of the endpoint in EpointDescArray, or -1.
int Device_ZigbeeInfoTempGetEpointInfoN(ZigbeeInfoTemp *ZbInfo, unsigned char Epoint);
// Resets the interview marks (endpoint entries, their count and IsDel stay); call under the exclusive guard.
void Device_ClearZigbeeInfoMark(ZigbeeInfoTemp *ZigbeeInfo);
// Resets the marks and removes the record with that network address from the join list.
void Device_ClearZigbeeInfoMarkAndDel(ZigbeeInfoTemp *ZigbeeInfo, unsigned char *NwkAddr);
