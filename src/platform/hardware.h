// Board hardware the daemon drives: the PWM status LED, MT76x8 GPIO pins, storage presence.
// The host build keeps what it was given in files under "<root>/board/" (pwm_level, gpio_<pin>) for tests to
// read; the device build drives the real devices. Thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

// Opens the PWM LED driver "/dev/dravol_pwm"; returns its descriptor, or -1.
int platform_PwmOpen();
// Closes what platform_PwmOpen opened.
void platform_PwmClose(int fd);
// Hands one driver request with its configuration block to the PWM driver; returns the driver's result.
int platform_PwmIoctl(int fd, unsigned long request, void *config, size_t configSize);
// Pin helpers over the MT76x8 GPIO driver (mt76x8_gpio.h), the same on every board.
// Maps the GPIO block; returns 0, or -1.
int platform_GpioOpen();
// Makes the pin an output and drives it to the level (0 low, else high).
void platform_GpioSet(int pin, int level);
// The pin's level from the data register; -1 while the block is not mapped.
int platform_GpioGet(int pin);

// The MT76x8 GPIO register block. The device layer opens "/dev/mem" and maps the block at its physical address;
// the host layer hands out an in-memory block that acts like the chip's: a word written to a bank's set or clear
// register drives those pins of its data register, and each pin level that changes is kept in
// "<root>/board/gpio_<pin>". Registers are 32-bit words at byte offsets of the block.
// "/dev/mem" opened read-write; the descriptor, or -1.
int platform_GpioMemOpen();
void platform_GpioMemClose(int fd);
// size bytes at the physical address base, read-write and shared; nullptr when the mapping fails.
uint8_t *platform_GpioMemMap(int fd, size_t size, long long base);
uint32_t platform_GpioRead32(const uint8_t *block, size_t offset);
void platform_GpioWrite32(uint8_t *block, size_t offset, uint32_t value);
// The shared switch block of the console switches (two 32-bit integers).
int32_t *platform_SwitchBlock();
