/* One fault per run, chosen by fault_kind (set by the test before it runs):
   the HardFault handler records the entry and ends at _exit, or for kind
   11 faults again inside HardFault (lock-up). Kind 12 returns from PendSV
   with an EXC_RETURN value that is none of the three. Each faulting instruction, or
   the even branch target, carries a global label fault_<kind>. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .include "exc_handler.inc"

  .bss
  .align 2
  .global fault_kind
fault_kind:
  .space 4

  .text
  RECORDING_HANDLER HardFault_Handler
  ldr r0, =fault_kind
  ldr r0, [r0]
  cmp r0, #11
  bne 1f
  .global fault_11
fault_11:
  udf #11                 /* a fault in HardFault: lock-up */
1:
  b _exit

  RECORDING_HANDLER SVC_Handler
  pop {r4-r6, pc}

  /* PendSV at the SVC's priority issues an SVC it cannot take (kind 10), or
     returns to 0xFFFFFFF5 (kind 12). */
  RECORDING_HANDLER PendSV_Handler
  ldr r0, =fault_kind
  ldr r0, [r0]
  cmp r0, #12
  beq 1f
  .global fault_10
fault_10:
  svc #10
  pop {r4-r6, pc}
1:
  pop {r4-r6}
  pop {r0}
  ldr r0, =0xFFFFFFF5
  .global fault_12
fault_12:
  bx r0

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =fault_kind
  ldr r0, [r0]
  lsls r0, r0, #2
  ldr r1, =kinds
  ldr r1, [r1, r0]
  bx r1

  .align 2
kinds:
  .word kind0, kind1, kind2, kind3, kind4, kind5, kind6, kind7, kind8, kind9, kind10, kind11, kind10

  .thumb_func
kind0:                    /* an unaligned word load */
  ldr r0, =0x20000001
  .global fault_0
fault_0:
  ldr r1, [r0]
  b _exit

  .thumb_func
kind1:                    /* BX to an even address */
  ldr r0, =fault_1
  movs r1, #1
  bics r0, r1
  bx r0

  .thumb_func
kind2:                    /* BLX to an even address */
  ldr r0, =fault_2
  movs r1, #1
  bics r0, r1
  .global blx_2
blx_2:
  blx r0

  .thumb_func
kind3:                    /* POP {pc} of an even address */
  ldr r0, =fault_3
  movs r1, #1
  bics r0, r1
  push {r0}
  pop {pc}

  .thumb_func
kind4:                    /* a permanently undefined 16-bit encoding */
  .global fault_4
fault_4:
  udf #4
  b _exit

  .thumb_func
kind5:                    /* a 32-bit encoding ARMv6-M does not have (LDR.W) */
  ldr r0, =0x20000000
  .global fault_5
fault_5:
  .hword 0xf8d0, 0x1000
  b _exit

  .thumb_func
kind6:                    /* BKPT with no debugger */
  .global fault_6
fault_6:
  bkpt #6
  b _exit

  .thumb_func
kind7:                    /* a load where nothing is mapped */
  ldr r0, =0x60000000
  .global fault_7
fault_7:
  ldr r1, [r0]
  b _exit

  .thumb_func
kind8:                    /* a store to flash */
  ldr r0, =0x00000100
  .global fault_8
fault_8:
  str r1, [r0]
  b _exit

  .thumb_func
kind9:                    /* SVC with PRIMASK set */
  cpsid i
  .global fault_9
fault_9:
  svc #9
  b _exit

  .thumb_func
kind10:                   /* SVC from a handler of the SVC's priority */
  ldr r0, =0xE000ED04     /* ICSR */
  ldr r1, =0x10000000     /* PENDSVSET */
  str r1, [r0]
  b _exit

  .thumb_func
kind11:                   /* a fault, then another in HardFault */
  udf #0
  b _exit

  /* Even targets: never reached with the Thumb bit set. */
  .global fault_1, fault_2, fault_3
fault_1:
  b _exit
fault_2:
  b _exit
fault_3:
  b _exit
