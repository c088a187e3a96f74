// Millisecond clock: TPM0 overflows every 1.00025 ms and its interrupt
// counts the ticks that Get_Time returns.
#ifndef TIMER_H
#define TIMER_H

#include <stdint.h>

void TimerInit(void);
uint32_t Get_Time(void);

extern "C" void TPM0_IRQHandler(void);

#endif  // TIMER_H
