/* A million pairs of port C set/clear stores, then _exit: the cost of the
   path from a store instruction to the board model. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
#include "port_c_gate.inc"
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  open_port_c_gate
  ldr r0, =0x400FF080   /* GPIOC */
  ldr r1, =0x00020000   /* bit 17 */
  ldr r3, =1000000
loop:
  str r1, [r0, #4]      /* PSOR */
  str r1, [r0, #8]      /* PCOR */
  subs r3, #1
  bne loop
  b _exit
