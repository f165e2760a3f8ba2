// Status LED on channel 0 of the board's PWM driver. Calls from any thread are serialised.
#pragma once
#include <cstdint>

extern int pwm_fd;  // driver descriptor, -1 when not open

// Opens the driver; returns the descriptor when it is greater than 1, else -1.
int qzkOpenPWMDriver();
// Sets channel 0 to a level (0 brightest .. 255 off): configure, then enable.
void qzkEnablePWMCH0(uint16_t threshold);
void qzkClosePWMDriver();

// The driver's channel configuration, as its control calls expect it.
struct pwm_cfg {
    uint32_t no;
    uint32_t clksrc;
    uint32_t clkdiv;
    uint8_t idelval;
    uint8_t guardval;
    uint16_t guarddur;
    uint16_t wavenum;
    uint16_t datawidth;
    uint16_t threshold;
    uint16_t padding;
};
static_assert(sizeof(pwm_cfg) == 24, "driver layout");
static_assert(__builtin_offsetof(pwm_cfg, idelval) == 12 && __builtin_offsetof(pwm_cfg, guarddur) == 14 &&
                  __builtin_offsetof(pwm_cfg, datawidth) == 18 && __builtin_offsetof(pwm_cfg, threshold) == 20,
              "driver layout");
