/* An image whose first instruction is undefined: the core freezes at once. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  movs r0, #0x2A
  movs r7, #7
  udf #0
  b _exit
