/* Stores a word into flash: a write to read-only memory. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x00000800
  movs r1, #1
  nop
flash_store:
  .global flash_store
  str r1, [r0]
  b .
