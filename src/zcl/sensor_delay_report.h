// Delayed sensor reports: one entry per reporting IAS zone endpoint. The zone-status handler fills an entry on every
// notification; the thing-model bridge's tick works the entries. Both take sensor_DelayReportLock() while they
// touch an entry, and neither calls out while holding it.
#pragma once
#include <cstdint>
#include <mutex>

struct SensorDelayReportSt {
    char MacStr[17];  // 16 hex digits
    uint8_t Ep;
    uint16_t ClusterId;
    uint16_t AttrId;
    int32_t AttrValue;
    int32_t TimeCheck;
    uint8_t Alarm1Value;
    uint8_t IsUsed;
};
constexpr int kSensorDelayReports = 50;
extern SensorDelayReportSt g_SensorDelayReportStVar[kSensorDelayReports];  // guarded by sensor_DelayReportLock()
std::mutex &sensor_DelayReportLock();
