/* Reads from an address where nothing is mapped. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x60000000
  movs r1, #1
unmapped_load:
  .global unmapped_load
  ldr r2, [r0]
  b .
