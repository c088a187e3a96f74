/* Drives the LCD's E line (PTC10) high for one store and low again, far
   shorter than the controller's 450 ns minimum, then ends. The timing fault
   of the falling edge names the clear at e_fall. */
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
  ldr r0, =0x400FF080   /* GPIOC */
  ldr r1, =0x400        /* bit 10: E */
  str r1, [r0, #20]     /* PDDR: an output */
  str r1, [r0, #4]      /* PSOR: E high */
  .global e_fall
e_fall:
  str r1, [r0, #8]      /* PCOR: E low at once */
  b _exit
