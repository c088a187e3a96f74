// Clock set-up run by the reset handler before RAM is initialised.
#ifndef SYSTEM_MKL25Z4_H
#define SYSTEM_MKL25Z4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Core clock after SystemInit, in Hz.
extern uint32_t SystemCoreClock;

// Watchdog off, then 8 MHz crystal -> PLL 96 MHz -> core 48 MHz, bus 24 MHz.
void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif  // SYSTEM_MKL25Z4_H
