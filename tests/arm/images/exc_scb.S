/* The core's system registers as a program reads them: CPUID, AIRCR's
   read key, SysTick's COUNTFLAG (cleared by the read), ICSR's pending and
   active vector fields and PENDSVCLR, then a read of a system address
   ARMv6-M does not have (a bus error). The values go to seen[]. Between the
   two a write of AIRCR.SYSRESETREQ resets the core: the second start reads
   PRIMASK (set before the reset) and SP. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .include "exc_handler.inc"

  .bss
  .align 2
  .global seen
seen:                     /* CPUID, AIRCR, CSR, CSR again, ICSR pended, ICSR cleared, ICSR in IRQ0,
                             starts, PRIMASK and SP after the reset */
  .space 40

  .text
  RECORDING_HANDLER HardFault_Handler
  b _exit

  RECORDING_HANDLER IRQ0_Handler
  ldr r0, =0xE000ED04
  ldr r0, [r0]
  ldr r1, =seen
  str r0, [r1, #24]
  pop {r4-r6, pc}

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r7, =seen
  ldr r1, [r7, #28]       /* starts: RAM keeps its contents across the reset */
  adds r1, #1
  str r1, [r7, #28]
  cmp r1, #1
  bne after_reset
  ldr r0, =0xE000ED00
  ldr r1, [r0]            /* CPUID */
  str r1, [r7]
  ldr r1, [r0, #12]       /* AIRCR */
  str r1, [r7, #4]
  ldr r0, =0xE000E010     /* SysTick without its interrupt: RVR 49 */
  movs r1, #49
  str r1, [r0, #4]
  str r1, [r0, #8]
  movs r1, #5             /* ENABLE | CLKSOURCE */
  str r1, [r0]
  movs r2, #40            /* 40 x 3 cycles: the counter wraps at least once */
1:
  subs r2, #1
  bne 1b
  ldr r1, [r0]            /* COUNTFLAG set... */
  str r1, [r7, #8]
  ldr r1, [r0]            /* ...and cleared by that read */
  str r1, [r7, #12]
  movs r1, #0
  str r1, [r0]
  cpsid i
  ldr r0, =0xE000ED04     /* ICSR */
  ldr r1, =0x10000000     /* PENDSVSET: pending, masked */
  str r1, [r0]
  ldr r1, [r0]
  str r1, [r7, #16]
  ldr r1, =0x08000000     /* PENDSVCLR */
  str r1, [r0]
  ldr r1, [r0]
  str r1, [r7, #20]
  cpsie i                 /* nothing pending: nothing taken */
  ldr r0, =0xE000E100     /* IRQ0: its handler reads ICSR */
  movs r1, #1
  str r1, [r0]
  ldr r0, =0xE000E200
  str r1, [r0]
  ldr r0, =0xE000ED0C     /* AIRCR: key and SYSRESETREQ, with PRIMASK set */
  ldr r1, =0x05FA0004
  cpsid i
  str r1, [r0]
  b .                     /* never reached */

after_reset:
  mrs r1, primask
  str r1, [r7, #32]
  mov r1, sp
  str r1, [r7, #36]
  ldr r0, =0xE000EF00     /* STIR: not in ARMv6-M */
  .global fault_scs
fault_scs:
  ldr r1, [r0]
  b _exit
