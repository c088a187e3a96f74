/* One block with two word stores through r2 and r3; the block after it swaps
   the two registers, so the first store goes to RAM and the second to port
   C's PSOR on one pass, the other way round on the next. Which instruction
   made a bus access can then only be told from the registers as they stand
   on that pass. Ends in _exit. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
#include "port_c_gate.inc"
  .bss
  .global scratch
scratch:
  .space 4
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  open_port_c_gate
  ldr r1, =0x00020000   /* bit 17 */
  ldr r2, =scratch
  ldr r3, =0x400FF084   /* GPIOC PSOR */
  movs r5, #100
pass:
  str r1, [r2]
  nop
  str r1, [r3]
  b swap
swap:
  movs r4, r2
  movs r2, r3
  movs r3, r4
  subs r5, #1
  bne pass
  b _exit
