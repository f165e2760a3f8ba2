// What the Default Response handler asks of the scenes: whether a scene member sent that frame id. The report
// road's break check and a deleted device's removal are announced (zcl/zcl_events.h, devices/device_events.h).
// daemon/ fills the port at start-up with the scene operation; tests fill what they need. Unset, no member is
// marked.
#pragma once
#include <cstdint>

struct ZclScenePorts {
    int (*markDefaultRsp)(const uint8_t *mac, uint8_t endpoint, uint8_t frameId);
};
void zcl_SetScenePorts(const ZclScenePorts &ports);

// Members of that device, endpoint and frame id marked as answered; how many.
int zcl_SceneDefaultRspMark(const uint8_t *mac, uint8_t endpoint, uint8_t frameId);
