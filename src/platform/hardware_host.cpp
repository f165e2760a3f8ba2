// Host stand-in of the board hardware: remembers levels, drives nothing.
#include "platform/hardware.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"

namespace {
constexpr int kHostPwmFd = 1000;  // not a real descriptor: nothing is opened on the host
constexpr int kPins = 64;
constexpr size_t kPwmLevelOffset = 20;  // threshold field of the driver's configuration block

std::mutex sLock;
std::array<int, kPins> sGpio = [] {
    std::array<int, kPins> a{};
    a.fill(-1);
    return a;
}();
int sPwmLevel = -1;
int32_t sSwitchBlock[2];

void WriteState(const std::string &name, int value) {
    std::FILE *f = std::fopen(platform_Path("/board/" + name).c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%d\n", value);
    std::fclose(f);
}
}  // namespace

int platform_PwmOpen() { return kHostPwmFd; }

void platform_PwmClose(int) {}

int platform_PwmIoctl(int fd, unsigned long request, void *config, size_t configSize) {
    if (fd != kHostPwmFd || config == nullptr) return -1;
    // Request 0 enables channel 0 with the configured threshold: that is the level the LED shows.
    if (request != 0 || configSize < kPwmLevelOffset + 2) return 0;
    uint16_t level;
    std::memcpy(&level, static_cast<const char *>(config) + kPwmLevelOffset, sizeof level);
    std::lock_guard<std::mutex> lock(sLock);
    if (sPwmLevel != level) {
        sPwmLevel = level;
        WriteState("pwm_level", level);
    }
    return 0;
}

int platform_GpioOpen() { return 0; }

void platform_GpioSet(int pin, int level) {
    if (pin < 0 || pin >= kPins) return;
    std::lock_guard<std::mutex> lock(sLock);
    if (sGpio[pin] == level) return;
    sGpio[pin] = level;
    WriteState("gpio_" + std::to_string(pin), level);
}

int platform_GpioGet(int pin) {
    if (pin < 0 || pin >= kPins) return -1;
    std::lock_guard<std::mutex> lock(sLock);
    return sGpio[pin];
}

int32_t *platform_SwitchBlock() { return sSwitchBlock; }
