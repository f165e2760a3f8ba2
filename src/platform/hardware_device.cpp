// The board's own hardware: PWM driver ioctls, the MT76x8 GPIO block through /dev/mem, the SysV switch block.
#include "platform/hardware.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>

int platform_PwmOpen() { return open("/dev/dravol_pwm", O_RDWR | O_CLOEXEC); }

void platform_PwmClose(int fd) {
    if (fd >= 0) close(fd);
}

// The driver takes just the pointer, so the size is unused and config must match what the request
// expects.
int platform_PwmIoctl(int fd, unsigned long request, void *config, size_t) {
    if (fd < 0) return -1;
    return ioctl(fd, request, config);
}

// O_SYNC asks for an uncached mapping, so that register accesses reach the chip instead of the
// cache.
int platform_GpioMemOpen() { return open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC); }

void platform_GpioMemClose(int fd) {
    if (fd >= 0) close(fd);
}

// mmap needs base to be a multiple of the page size. The mapping outlives the descriptor, which
// may be closed afterwards.
uint8_t *platform_GpioMemMap(int fd, size_t size, long long base) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

uint32_t platform_GpioRead32(const uint8_t *block, size_t offset) {
    // volatile forces a real load on each call, as the hardware can change the word by itself. The
    // offset must be a multiple of 4.
    return *reinterpret_cast<const volatile uint32_t *>(block + offset);
}

void platform_GpioWrite32(uint8_t *block, size_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t *>(block + offset) = value;
}

int32_t *platform_SwitchBlock() {
    // Set up once, on the first call, and attached until the process ends.
    static int32_t *block = [] () -> int32_t * {
        // Used when the shared segment cannot be had: callers still get two valid integers, but
        // other processes do not see them.
        static int32_t fallback[2];
        // Another process reaches the same segment by building its key from this path and number.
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
