/* A million pairs of RAM stores, then _exit: the cost of a store to RAM,
   which the emulator takes through its slow path like a port access. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x1FFFF100   /* a word in RAM below the stack */
  movs r1, #1
  ldr r3, =1000000
loop:
  str r1, [r0]
  str r1, [r0, #4]
  subs r3, #1
  bne loop
  b _exit
