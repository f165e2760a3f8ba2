#include "zcl/scene_hooks.h"

#include <atomic>

namespace {
// Set before the readers start; an atomic so that a test may swap it between runs.
std::atomic<int (*)(const uint8_t *, uint8_t, uint8_t)> sMark{nullptr};
}  // namespace

void zcl_SetScenePorts(const ZclScenePorts &ports) { sMark.store(ports.markDefaultRsp); }

int zcl_SceneDefaultRspMark(const uint8_t *mac, uint8_t endpoint, uint8_t frameId) {
    auto mark = sMark.load();
    return mark ? mark(mac, endpoint, frameId) : 0;
}
