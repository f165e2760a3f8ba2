// Host stand-in of the board hardware: remembers levels, drives nothing.
#include "platform/hardware.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"

namespace {
constexpr int kHostPwmFd = 1000;  // not a real descriptor: nothing is opened on the host
constexpr size_t kPwmLevelOffset = 20;  // threshold field of the driver's configuration block

// The MT76x8 GPIO block: the data and set/clear registers of the three 32-pin banks.
constexpr int kHostMemFd = 1001;
constexpr size_t kGpioDataReg = 0x620;
constexpr size_t kGpioSetReg = 0x630;
constexpr size_t kGpioClearReg = 0x640;
constexpr int kGpioBanks = 3;
constexpr int kPins = 32 * kGpioBanks;

std::mutex sLock;
alignas(4) std::array<uint8_t, 0x1000> sGpioBlock{};  // guarded by sLock
std::array<int, kPins> sGpioKept = [] {             // level last written to gpio_<pin>, -1 none
    std::array<int, kPins> a{};
    a.fill(-1);
    return a;
}();
int sPwmLevel = -1;
int32_t sSwitchBlock[2];

// Rewritten in place, not truncated to nothing first: ext4 writes a file emptied and refilled out to the disk at
// once, and the LED's level changes with every blink.
void WriteState(const std::string &name, int value) {
    const int fd = ::open(platform_Path("/board/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", value);
    if (::pwrite(fd, text, static_cast<size_t>(n), 0) == n) (void)!::ftruncate(fd, n);
    ::close(fd);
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

int platform_GpioMemOpen() { return kHostMemFd; }

void platform_GpioMemClose(int) {}

uint8_t *platform_GpioMemMap(int fd, size_t size, long long) {
    if (fd != kHostMemFd || size > sGpioBlock.size()) return nullptr;
    std::lock_guard<std::mutex> lock(sLock);
    // A fresh mapping starts from a chip after reset: every register 0.
    sGpioBlock.fill(0);
    sGpioKept.fill(-1);
    return sGpioBlock.data();
}

uint32_t platform_GpioRead32(const uint8_t *block, size_t offset) {
    std::lock_guard<std::mutex> lock(sLock);
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

void platform_GpioWrite32(uint8_t *block, size_t offset, uint32_t value) {
    std::lock_guard<std::mutex> lock(sLock);
    std::memcpy(block + offset, &value, sizeof value);
    if (block != sGpioBlock.data()) return;
    bool set = offset >= kGpioSetReg && offset < kGpioSetReg + 4 * kGpioBanks;
    bool clear = offset >= kGpioClearReg && offset < kGpioClearReg + 4 * kGpioBanks;
    if (!set && !clear) return;
    size_t bank = (offset - (set ? kGpioSetReg : kGpioClearReg)) / 4;
    uint8_t *dataReg = block + kGpioDataReg + 4 * bank;
    uint32_t data;
    std::memcpy(&data, dataReg, sizeof data);
    data = set ? (data | value) : (data & ~value);
    std::memcpy(dataReg, &data, sizeof data);
    for (int bit = 0; bit < 32; ++bit) {
        if (!(value & (1u << bit))) continue;
        int pin = static_cast<int>(bank) * 32 + bit;
        int level = set ? 1 : 0;
        if (sGpioKept[pin] == level) continue;
        sGpioKept[pin] = level;
        WriteState("gpio_" + std::to_string(pin), level);
    }
}

int32_t *platform_SwitchBlock() { return sSwitchBlock; }
