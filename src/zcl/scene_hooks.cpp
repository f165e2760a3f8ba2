#include "zcl/scene_hooks.h"

#include <atomic>

namespace {
// Set before the readers start; atomics so that a test may swap them between runs.
std::atomic<int (*)(const uint8_t *, uint8_t, uint8_t)> sMark{nullptr};
std::atomic<void (*)(const uint8_t *, uint8_t, uint8_t, const uint16_t *, uint16_t, uint16_t, int32_t)> sBreak{
    nullptr};
std::atomic<void (*)(const uint8_t *)> sRemove{nullptr};
}  // namespace

void zcl_SetScenePorts(const ZclScenePorts &ports) {
    sMark.store(ports.markDefaultRsp);
    sBreak.store(ports.breakCheck);
    sRemove.store(ports.removeDevice);
}

int zcl_SceneDefaultRspMark(const uint8_t *mac, uint8_t endpoint, uint8_t frameId) {
    auto mark = sMark.load();
    return mark ? mark(mac, endpoint, frameId) : 0;
}

void zcl_SceneBreakCheck(const uint8_t *mac, uint8_t endpoint, uint8_t scenesNum, const uint16_t *scenes,
                         uint16_t cluster, uint16_t attribute, int32_t value) {
    if (auto check = sBreak.load()) check(mac, endpoint, scenesNum, scenes, cluster, attribute, value);
}

void zcl_SceneRemoveDevice(const uint8_t *mac) {
    if (auto remove = sRemove.load()) remove(mac);
}
