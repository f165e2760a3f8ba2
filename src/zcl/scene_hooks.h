// The scene hooks of the floors below the scenes: the Default Response handler marks scene members, the report
// road runs the break check, a deleted device leaves every scene. daemon/ fills the port at start-up with the
// scene operations; tests fill what they need. An unset hook does nothing (no member marked).
#pragma once
#include <cstdint>

struct ZclScenePorts {
    int (*markDefaultRsp)(const uint8_t *mac, uint8_t endpoint, uint8_t frameId);
    void (*breakCheck)(const uint8_t *mac, uint8_t endpoint, uint8_t scenesNum, const uint16_t *scenes,
                       uint16_t cluster, uint16_t attribute, int32_t value);
    void (*removeDevice)(const uint8_t *mac);
};
void zcl_SetScenePorts(const ZclScenePorts &ports);

// Members of that device, endpoint and frame id marked as answered; how many.
int zcl_SceneDefaultRspMark(const uint8_t *mac, uint8_t endpoint, uint8_t frameId);
void zcl_SceneBreakCheck(const uint8_t *mac, uint8_t endpoint, uint8_t scenesNum, const uint16_t *scenes,
                         uint16_t cluster, uint16_t attribute, int32_t value);
void zcl_SceneRemoveDevice(const uint8_t *mac);
