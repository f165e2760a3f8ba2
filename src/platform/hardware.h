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
// Maps the MT76x8 GPIO block; returns 0, or -1.
int platform_GpioOpen();
// Sets a GPIO pin's output level (0 or 1).
void platform_GpioSet(int pin, int level);
// The last level given to a pin, -1 when none.
int platform_GpioGet(int pin);
// The shared switch block of the console switches (two 32-bit integers).
int32_t *platform_SwitchBlock();
