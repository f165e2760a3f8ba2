/*
 * Drives the PWM channel through one stored descriptor and one shared configuration, both used
 * under a single mutex. Setting a level uses the descriptor that the open call stored, so opening
 * comes first.
 */
#include "runtime/pwm_led.h"

#include <mutex>

#include "platform/hardware.h"

int pwm_fd = -1;

namespace {
constexpr unsigned long kPwmConfigure = 2;
constexpr unsigned long kPwmEnable = 0;
std::mutex sPwmLock;  // one configure + enable pair at a time
pwm_cfg cfg0{};       // guarded by sPwmLock
}  // namespace

int qzkOpenPWMDriver() {
    std::lock_guard<std::mutex> lock(sPwmLock);
    int fd = platform_PwmOpen();
    pwm_fd = fd > 1 ? fd : -1;
    return pwm_fd;
}

void qzkEnablePWMCH0(uint16_t threshold) {
    std::lock_guard<std::mutex> lock(sPwmLock);
    // Zeroes the fields not set below, so the driver gets nothing left from an earlier call.
    cfg0 = pwm_cfg{};
    cfg0.idelval = 1;
    cfg0.guardval = 1;
    cfg0.datawidth = 255;
    cfg0.threshold = threshold;
    platform_PwmIoctl(pwm_fd, kPwmConfigure, &cfg0, sizeof cfg0);
    platform_PwmIoctl(pwm_fd, kPwmEnable, &cfg0, sizeof cfg0);
}

void qzkClosePWMDriver() {
    std::lock_guard<std::mutex> lock(sPwmLock);
    platform_PwmClose(pwm_fd);
    pwm_fd = -1;
}
