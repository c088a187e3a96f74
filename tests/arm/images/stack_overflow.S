/* Recurses without end: the stack grows past its 1 KB into the data below. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .bss
  .global guard
guard:
  .space 16
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  bl recurse
  b .
  .thumb_func
  .global recurse
recurse:
  push {r4, r5, r6, r7, lr}
  bl recurse
  pop {r4, r5, r6, r7, pc}
