// MT76x8 (MT7628/MT7688) GPIO driver: the status LED of the mini gateway is three pins of the chip, driven through
// its register block. One 32-bit register per bank of 32 pins; the set and clear registers change one pin without
// touching the others. The start sequence maps the block once; only the main thread drives the pins after that.
#pragma once
#include <cstdint>

extern uint8_t *gpio_mmap_reg;  // the mapped register block, nullptr when unmapped

constexpr int kGpioRedLedPin = 14;
constexpr int kGpioGreenLedPin = 15;
constexpr int kGpioBlueLedPin = 16;

void mt76x8_init_gpio();
// 0, or -1 when "/dev/mem" cannot be opened or the block cannot be mapped.
int mt76x8_gpio_mmap();
// Pins of 96 and above (and every pin while unmapped) are ignored.
void mt76x8_gpio_set_pin_direction(int pin, int is_output);
void mt76x8_gpio_set_pin_value(int pin, int value);
// The pin's bit of its data register; 0 for pins of 96 and above or while unmapped.
int mt76x8_gpio_get_pin_value(int pin);
// Make the LED pin an output, then drive it high (non-zero) or low.
void mt76x8_gpio14_red_on_and_off(int on_off);
void mt76x8_gpio15_green_on_and_off(int on_off);
void mt76x8_gpio16_blue_on_and_off(int on_off);
