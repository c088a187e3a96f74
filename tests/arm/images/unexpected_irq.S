/* Enables IRQ 5, which has no handler, and makes it pending: the core
   takes it through DefaultISR right after the store that pends it
   (PRIMASK is clear out of reset), before the cpsie. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0xE000E100   /* NVIC ISER */
  movs r1, #32
  str r1, [r0]
  ldr r0, =0xE000E200   /* NVIC ISPR */
  str r1, [r0]
pended:
  .global pended
  cpsie i
spin:
  .global spin
  b spin
