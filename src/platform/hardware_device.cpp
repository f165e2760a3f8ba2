// The board's own hardware: PWM driver ioctls, MT76x8 GPIO registers through /dev/mem, the SysV switch block.
#include "platform/hardware.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace {
// MT76x8 GPIO block: data registers at 0x10000620, direction at 0x10000600, one bit per pin in 32-pin banks.
constexpr off_t kGpioBase = 0x10000000;
constexpr size_t kGpioMapSize = 0x1000;
constexpr size_t kGpioDirOffset = 0x600;
constexpr size_t kGpioDataOffset = 0x620;

std::mutex sLock;
volatile uint32_t *sGpioRegs = nullptr;  // guarded by sLock
std::array<int, 96> sLevels = [] {
    std::array<int, 96> a{};
    a.fill(-1);
    return a;
}();
}  // namespace

int platform_PwmOpen() { return open("/dev/dravol_pwm", O_RDWR | O_CLOEXEC); }

void platform_PwmClose(int fd) {
    if (fd >= 0) close(fd);
}

int platform_PwmIoctl(int fd, unsigned long request, void *config, size_t) {
    if (fd < 0) return -1;
    return ioctl(fd, request, config);
}

int platform_GpioOpen() {
    std::lock_guard<std::mutex> lock(sLock);
    if (sGpioRegs) return 0;
    int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) return -1;
    void *p = mmap(nullptr, kGpioMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kGpioBase);
    close(fd);
    if (p == MAP_FAILED) return -1;
    sGpioRegs = static_cast<volatile uint32_t *>(p);
    return 0;
}

void platform_GpioSet(int pin, int level) {
    if (pin < 0 || pin >= static_cast<int>(sLevels.size())) return;
    std::lock_guard<std::mutex> lock(sLock);
    sLevels[pin] = level;
    if (!sGpioRegs) return;
    size_t bank = static_cast<size_t>(pin) / 32;
    uint32_t bit = 1u << (pin % 32);
    volatile uint32_t *dir = sGpioRegs + (kGpioDirOffset / 4) + bank;
    volatile uint32_t *data = sGpioRegs + (kGpioDataOffset / 4) + bank;
    *dir = *dir | bit;
    *data = level ? (*data | bit) : (*data & ~bit);
}

int platform_GpioGet(int pin) {
    if (pin < 0 || pin >= static_cast<int>(sLevels.size())) return -1;
    std::lock_guard<std::mutex> lock(sLock);
    return sLevels[pin];
}

int32_t *platform_SwitchBlock() {
    static int32_t *block = [] () -> int32_t * {
        static int32_t fallback[2];
        key_t key = ftok("/tmp/", 100);
        if (key == -1) return fallback;
        // Two integers: the segment holds both switches.
        int id = shmget(key, 2 * sizeof(int32_t), IPC_CREAT | 0664);
        if (id < 0) return fallback;
        void *p = shmat(id, nullptr, 0);
        return p == reinterpret_cast<void *>(-1) ? fallback : static_cast<int32_t *>(p);
    }();
    return block;
}
