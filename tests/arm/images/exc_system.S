/* The core's own exceptions, one after another from Thread mode: SVC,
   PendSV set through ICSR, NMI set through ICSR with PRIMASK set, SysTick
   counting the core clock. Each handler records its entry; the labels
   after_* are the return addresses the frames must hold. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .include "exc_handler.inc"

  .text
  RECORDING_HANDLER SVC_Handler
  pop {r4-r6, pc}
  RECORDING_HANDLER PendSV_Handler
  pop {r4-r6, pc}
  RECORDING_HANDLER NMI_Handler
  pop {r4-r6, pc}
  RECORDING_HANDLER SysTick_Handler
  ldr r0, =0xE000E010     /* one tick: stop the counter */
  movs r1, #0
  str r1, [r0]
  ldr r0, =ticks
  movs r1, #1
  str r1, [r0]
  pop {r4-r6, pc}

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  svc #5
  .global after_svc
after_svc:
  ldr r0, =0xE000ED04     /* ICSR */
  ldr r1, =0x10000000     /* PENDSVSET */
  str r1, [r0]
  .global after_pendsv
after_pendsv:
  cpsid i
  ldr r1, =0x80000000     /* NMIPENDSET: taken with PRIMASK set */
  str r1, [r0]
  .global after_nmi
after_nmi:
  cpsie i
  ldr r0, =0xE000E010     /* SysTick: 100 core cycles a period */
  movs r1, #99
  str r1, [r0, #4]        /* RVR */
  str r1, [r0, #8]        /* CVR: any write clears it */
  ldr r3, =ticks
  movs r1, #7             /* ENABLE | TICKINT | CLKSOURCE (core clock) */
  .global systick_enable
systick_enable:
  str r1, [r0]
1:
  ldr r2, [r3]
  cmp r2, #0
  beq 1b
  b _exit

  .bss
  .align 2
ticks:
  .space 4
