// What the IAS zone-status handler asks of the alarm engine: its verdict on a zone status (whether the zone still
// holds the sensor). The status itself and a removed device are announced (zcl/zcl_events.h,
// devices/device_events.h). daemon/ fills the port at start-up; unset, the verdict keeps the sensor's zone.
#pragma once
#include <cstdint>

struct ZclSecurityPorts {
    // 0 when the zone does not hold the sensor, else 1.
    int (*zoneStatus)(unsigned char *MacAddr, unsigned char Epoint, unsigned short ZoneId, unsigned short ZoneStatus);
};

void zcl_SetSecurityPorts(const ZclSecurityPorts &ports);
const ZclSecurityPorts &zcl_SecurityPorts();
