/*
 * Holds the zero-initialised report table and the one lock for it.
 */
#include "zcl/sensor_delay_report.h"

SensorDelayReportSt g_SensorDelayReportStVar[kSensorDelayReports] = {};

std::mutex &sensor_DelayReportLock() {
    static std::mutex lock;
    return lock;
}
