// What the IAS zone-status handler and the device removal paths tell the floors above: the logic triggers, the
// alarm engine's verdict on a zone status, the thing-model property report, the alarm clean-up of a removed device,
// and the ZCL command table's claim for a Start Warning that no client waits for. daemon/ fills the port at
// start-up; an unset hook does nothing (the zone-status verdict then keeps the sensor's zone).
#pragma once
#include <cstdint>

struct Zigbee_InfoList;

struct ZclSecurityPorts {
    void (*logic)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                  int32_t AttriButeData);
    void (*logicCounter)(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint16_t ClusterId, uint16_t AttriButeId,
                         int32_t AttriButeData);
    // 0 when the zone does not hold the sensor, else 1.
    int (*zoneStatus)(unsigned char *MacAddr, unsigned char Epoint, unsigned short ZoneId, unsigned short ZoneStatus);
    // The property report of a zone status (the filler takes the thing-model lock).
    void (*propertyUp)(const char *macText, int endpoint, int cluster, int attrId, int value);
    void (*removeDevice)(const uint8_t *MacAddr);
    void (*claimUnowned)(uint8_t frameId);
};

void zcl_SetSecurityPorts(const ZclSecurityPorts &ports);
const ZclSecurityPorts &zcl_SecurityPorts();
