// Clock gating of the on-chip peripherals through CLKCON; CLKCON itself is the state.
#ifndef POWER_H
#define POWER_H

#include "common_types.h"

// Device numbers: the position of each device's clock-enable bit in CLKCON.
#define TIMER 3
#define ZDMA 4
#define SIO 5
#define LCD 6
#define BDMA 7 // also clocks the bridge to the peripheral bus
#define UART0 8
#define UART1 9
#define GPIO 10
#define RTC 11
#define ADC 12
#define IIC 13
#define IIS 14

#ifdef __cplusplus
extern "C" {
#endif
void power_on(uint8 device);
void power_off(uint8 device);
uint8 power_status(uint8 device);
#ifdef __cplusplus
}
#endif

#endif
