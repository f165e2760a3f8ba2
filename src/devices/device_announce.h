// Device announce and join record: a joining or rejoining device's announce updates a known device or opens the
// join record of a new one and asks it for its active endpoints; the active-endpoint answer starts the interview.
// Runs on the thread that dispatched the frame. Join records are changed under the device list's guard; the
// interview task coordinates with these handlers only through the record's marks.
#pragma once
#include <atomic>
#include <cstdint>

#include "store/device_types.h"

// Interview timing, rewritten by every announce from the announced ZigBee type; the last announce wins.
extern std::atomic<int> DEVICE_JOIN_INTERNAL_TIME;  // ms between interview steps
extern std::atomic<int> DEVICE_JOIN_WAIT_TIME;      // s before the first descriptor request
extern std::atomic<int> DEVICE_JOIN_DELAY_TIME;     // ms after each device-kind step
extern std::atomic<int> DEVICE_JOIN_TRY_COUNT;      // resend limit

// Order in which the interview takes the endpoints of the device it works on (filled by the interview).
constexpr int kEpointOrderSlots = 256;
extern int g_epointArray[kEpointOrderSlots];  // changed under the device list's exclusive guard
extern std::atomic<int> g_epointIndex;
extern std::atomic<int> g_epointMaxNum;
extern std::atomic<int> Device_ZDOActiveEPRspHandleThreadFlag;  // 1 while an interview holds the single slot

// Sets the timing globals for an announced ZigBee type (1 router, 2 end device; others change nothing).
void Device_SetJoinTimingByZigbeeType(uint8_t zigbeeType);

void Device_ZDODeviceAnnounceHandle(unsigned char *rpcBuff);
// Active-endpoint and simple-descriptor requests; nwkAddr as stored (low byte first).
void Device_ZDOActiveEPRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                               unsigned char endpoint);
void Device_ZDOSimpleDescRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                 unsigned char endpoint);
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
