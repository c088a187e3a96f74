/* Counts to a thousand in RAM, then ends in _exit: the state "ended". */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .bss
  .global counter
counter:
  .space 4
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =counter
  ldr r2, =1000
  movs r1, #0
count:
  adds r1, #1
  str r1, [r0]
  cmp r1, r2
  bne count
  b _exit
