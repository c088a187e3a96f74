/* WFI with PRIMASK set sleeps until SysTick pends and wakes without taking
   it; the tick is taken once PRIMASK clears. WFE after SEV does not sleep. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .include "exc_handler.inc"

  .text
  RECORDING_HANDLER SysTick_Handler
  ldr r0, =0xE000E010
  movs r1, #0
  str r1, [r0]
  pop {r4-r6, pc}

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  cpsid i
  ldr r0, =0xE000E010     /* SysTick: 1000 core cycles */
  ldr r1, =999
  str r1, [r0, #4]
  str r1, [r0, #8]
  movs r1, #7
  .global sleep_enable
sleep_enable:
  str r1, [r0]
  wfi
  .global woke
woke:
  ldr r0, =0xE000ED04     /* ICSR after the wake: PENDSTSET */
  ldr r1, [r0]
  ldr r2, =icsr_at_wake
  str r1, [r2]
  ldr r2, =exc_log_n      /* the tick not taken yet */
  ldr r1, [r2]
  ldr r2, =log_at_wake
  str r1, [r2]
  cpsie i
  .global after_cpsie
after_cpsie:
  sev
  wfe                     /* the event is set: no sleep */
  .global after_wfe
after_wfe:
  b _exit

  .bss
  .align 2
  .global icsr_at_wake, log_at_wake
icsr_at_wake:
  .space 4
log_at_wake:
  .space 4
