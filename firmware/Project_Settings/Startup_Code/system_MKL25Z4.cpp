// Clock set-up: from the internal FLL at reset (FEI) through the crystal
// (FBE) and the locked PLL (PBE) to the PLL driving the core (PEE).
// Register accesses only, so that it also runs against simulated registers.
#include "system_MKL25Z4.h"

#include "MKL25Z4.h"

uint32_t SystemCoreClock = 48000000;

void SystemInit(void) {
  SIM->COPC = 0;  // watchdog off before anything else: nothing services it

  SIM->CLKDIV1 = 0x10010000;  // core = MCGOUTCLK / 2, bus = core / 2
  SIM->SOPT2 |= 0x00010000;   // PLLFLLSEL: peripherals see the PLL

  // Crystal pins PTA18 and PTA19 to their analog function.
  SIM->SCGC5 |= 0x200;
  PORTA->PCR[18] &= ~0x700u;
  PORTA->PCR[19] &= ~0x700u;

  MCG->C2 = 0x24;  // very high range, crystal oscillator
  OSC0->CR = 0x80;  // ERCLKEN

  // FBE: core from the crystal, FLL reference from the crystal too.
  MCG->C1 = 0x9A;
  while (!(MCG->S & 0x02)) {  // OSCINIT0: oscillator running
  }
  while (MCG->S & 0x10) {  // IREFST: FLL reference is external
  }
  while ((MCG->S & 0x0C) != 0x08) {  // CLKST: external reference clocks the core
  }

  // PBE: PLL from 8 MHz / 2 = 4 MHz, times 24 = 96 MHz.
  MCG->C5 = 0x01;
  MCG->C6 = 0x40;
  while (!(MCG->S & 0x20)) {  // PLLST: PLL selected
  }
  while (!(MCG->S & 0x40)) {  // LOCK0: PLL locked
  }

  // PEE: the PLL clocks the core.
  MCG->C1 = 0x1A;
  while ((MCG->S & 0x0C) != 0x0C) {  // CLKST: PLL output
  }

  SystemCoreClock = 48000000;
}
