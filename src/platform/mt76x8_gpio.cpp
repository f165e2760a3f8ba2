/*
 * Drives GPIO pins through 32-bit registers in a memory-mapped block. mt76x8_gpio_mmap has to
 * succeed first: it sets gpio_mmap_reg, which the pin functions check, so that before then writes
 * are dropped. A pin's register is a base offset plus its bank's offset, and its bit is the
 * position within that bank. The LED functions and platform_GpioSet go through Led, which sets the
 * direction before the level.
 */
#include "platform/mt76x8_gpio.h"

#include <cstddef>
#include <cstdio>

#include "platform/hardware.h"

uint8_t *gpio_mmap_reg = nullptr;

namespace {
constexpr long long kGpioBase = 0x10000000;
// The registers sit at 0x600..0x64F of the block: map the whole page that holds them.
constexpr size_t kGpioMapSize = 0x1000;
// Offsets of bank 0; the other two banks follow at 4-byte steps, so direction is at 0x600, 0x604
// and 0x608.
constexpr size_t kDirectionReg = 0x600;
constexpr size_t kDataReg = 0x620;
constexpr size_t kSetReg = 0x630;
constexpr size_t kClearReg = 0x640;
constexpr int kPinCount = 96;

int sMemFd = -1;  // stays open while the block is mapped

bool Usable(int pin) { return pin >= 0 && pin < kPinCount && gpio_mmap_reg != nullptr; }
// Pin 40 lies in bank 1, byte offset 4, and Bit gives it bit 8.
size_t Bank(int pin) { return static_cast<size_t>(pin / 32) * 4; }
uint32_t Bit(int pin) { return 1u << (pin % 32); }

void Led(int pin, int on_off) {
    mt76x8_gpio_set_pin_direction(pin, 1);
    mt76x8_gpio_set_pin_value(pin, on_off);
}
}  // namespace

void mt76x8_init_gpio() { mt76x8_gpio_mmap(); }

int mt76x8_gpio_mmap() {
    int fd = platform_GpioMemOpen();
    if (fd < 0) {
        std::fprintf(stderr, "unable to open mmap file");
        return -1;
    }
    uint8_t *block = platform_GpioMemMap(fd, kGpioMapSize, kGpioBase);
    if (block == nullptr) {
        std::fprintf(stderr, "failed to mmap");
        platform_GpioMemClose(fd);
        gpio_mmap_reg = nullptr;
        return -1;
    }
    sMemFd = fd;
    gpio_mmap_reg = block;
    return 0;
}

void mt76x8_gpio_set_pin_direction(int pin, int is_output) {
    if (!Usable(pin)) return;
    const size_t reg = kDirectionReg + Bank(pin);
    // Read, change, write back: the other 31 pins of the bank keep their direction, but two
    // threads doing this at once could lose a change.
    uint32_t v = platform_GpioRead32(gpio_mmap_reg, reg);
    v = is_output ? (v | Bit(pin)) : (v & ~Bit(pin));
    platform_GpioWrite32(gpio_mmap_reg, reg, v);
}

void mt76x8_gpio_set_pin_value(int pin, int value) {
    if (!Usable(pin)) return;
    platform_GpioWrite32(gpio_mmap_reg, (value ? kSetReg : kClearReg) + Bank(pin), Bit(pin));
}

int mt76x8_gpio_get_pin_value(int pin) {
    if (!Usable(pin)) return 0;
    return (platform_GpioRead32(gpio_mmap_reg, kDataReg + Bank(pin)) & Bit(pin)) ? 1 : 0;
}

void mt76x8_gpio14_red_on_and_off(int on_off) { Led(kGpioRedLedPin, on_off); }
void mt76x8_gpio15_green_on_and_off(int on_off) { Led(kGpioGreenLedPin, on_off); }
void mt76x8_gpio16_blue_on_and_off(int on_off) { Led(kGpioBlueLedPin, on_off); }

int platform_GpioOpen() { return mt76x8_gpio_mmap(); }

void platform_GpioSet(int pin, int level) { Led(pin, level); }

// -1 sets an unmapped block apart from a low pin; a pin out of range still reads 0.
int platform_GpioGet(int pin) { return gpio_mmap_reg ? mt76x8_gpio_get_pin_value(pin) : -1; }
