// Time of the gateway, its RTC and its devices: the system clock and "hwclock" go through the board layer, devices
// get the Unix time in their Time cluster, the coordinator its own clock frame; storage presence read-outs.
// Commands run on the requester's reader thread; IsWriteTime is the one shared latch.
#pragma once
#include <atomic>
#include <cstdint>

struct cJSON;

extern std::atomic<uint8_t> IsWriteTime;  // 1 once the RTC was written; further writes are skipped until cleared

// Commands 306 to 310 of cluster 0.
void Device_CheckSdDev(int clinetFd);
void Device_GetSysTime(int clinetFd);
void Device_SetRTCTime(int clinetFd, cJSON *JsonItem_Data);
void Device_CheckRTCDev(int clinetFd);
void Device_GetRTCTime(int clinetFd);

// Sets the system clock, then the RTC; 1 when the RTC was written, 0 otherwise.
int Device_SetSystemTime(int UtcTime);
// "hwclock -w" unless IsWriteTime is set; 1 when it ran.
int Device_WriteTimeToRTC();
// The current time into one endpoint of this gateway; 0 when it is not in the device list, else 1.
int Device_SyncUTCTimeToEPDevice(const uint8_t *mac, uint8_t epoint);
// The time as a broadcast to every device, then the coordinator's own clock.
void Device_SyncUTCTimeToAllDevice(int CurrentTime);
// The same with the current time (the start sequence).
void Device_SyncUTCTimeToAllDevice();
// The coordinator's clock frame with the current time (run mode 0).
void Device_GWZBCoordSETTime();
