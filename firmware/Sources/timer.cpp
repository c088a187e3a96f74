// Millisecond clock: TPM0 counts the 8 MHz oscillator clock divided by 2 up
// to MOD 4000, so it overflows every 4001 counts, 1.00025 ms.
#include "timer.h"

#include "MKL25Z4.h"

// Ticks since reset; written only by the interrupt handler.
static volatile uint32_t my_time;

void TimerInit(void) {
  OSC0->CR |= 0x80;                 // ERCLKEN: OSCERCLK for the peripherals
  SIM->SOPT2 &= 0xFCFFFFFF;         // TPMSRC cleared
  SIM->SOPT2 |= 0x02000000;         // TPMSRC = 2: OSCERCLK
  SIM->SCGC6 |= 0x01000000;         // TPM0 clock gate
  NVIC->IP[4] |= 0xC000;            // interrupt 17 at priority 3, the lowest
  NVIC->ISER[0] |= 0x20000;         // interrupt 17 enabled
  TPM0->SC = 0;                     // counter off
  while (TPM0->SC & 0x18) {         // until CMOD reads back 0
  }
  TPM0->CNT = 0;
  TPM0->MOD = 4000;
  TPM0->SC = 0xC0;                  // clear TOF, enable its interrupt
  TPM0->SC |= 1;                    // prescaler /2, set while stopped
  TPM0->SC |= 8;                    // CMOD = 1: count from here on
}

// Out of line on purpose: every call reads the counter anew.
uint32_t Get_Time(void) { return my_time; }

extern "C" void TPM0_IRQHandler(void) {
  if (TPM0->STATUS & 0x100) {
    TPM0->STATUS |= 0x100;          // write 1 to clear the overflow flag
    my_time++;
  }
}
