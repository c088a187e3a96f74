/* Polls SW4 (PTA17) until it is held, then _exit: a loop whose only device
   access is a read of the port's input register. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x40048038   /* SIM_SCGC5: port A's clock gate */
  ldr r1, [r0]
  ldr r2, =0x200
  orrs r1, r2
  str r1, [r0]
  ldr r0, =0x40049044   /* PORTA_PCR17: GPIO */
  ldr r1, =0x100
  str r1, [r0]
  ldr r0, =0x400FF010   /* GPIOA_PDIR */
  ldr r1, =0x00020000
poll:
  .global poll
  ldr r2, [r0]
  tst r2, r1
  bne poll
  b _exit
