/* Drives the LCD's E line (PTC10) as a GPIO output and pulses it far
   shorter than its minimum high width: one set and one clear of the pin
   through port C's PSOR and PCOR, back to back. The timing fault of the
   falling edge names the clear at e_fall. Ends in _exit. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
#include "port_c_gate.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  open_port_c_gate
  ldr r0, =0x4004B028   /* PORTC_PCR10 */
  ldr r1, =0x100        /* MUX 1: GPIO */
  str r1, [r0]
  ldr r1, =0x400        /* bit 10 */
  ldr r0, =0x400FF094   /* GPIOC_PDDR */
  str r1, [r0]
  ldr r2, =0x400FF084   /* GPIOC_PSOR */
  ldr r3, =0x400FF088   /* GPIOC_PCOR */
  .global e_rise
e_rise:
  str r1, [r2]
  .global e_fall
e_fall:
  str r1, [r3]
  b _exit
