/* Vector table and recorder of the exception test images: every handler
   the image does not define goes to DefaultISR; exc_record appends one
   entry per handler run to exc_log: IPSR, EXC_RETURN, the frame's address,
   the stacked return address and the stacked xPSR. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .section .vectors, "a"
  .word __StackTop
  .word Reset_Handler
  .word NMI_Handler
  .word HardFault_Handler
  .rept 7
  .word DefaultISR
  .endr
  .word SVC_Handler
  .word DefaultISR
  .word DefaultISR
  .word PendSV_Handler
  .word SysTick_Handler
  .word IRQ0_Handler
  .word IRQ1_Handler
  .word IRQ2_Handler
  .word IRQ3_Handler
  .rept 28
  .word DefaultISR
  .endr

  .text
  .thumb_func
  .global DefaultISR
DefaultISR:
  b DefaultISR
  .thumb_func
  .global _exit
_exit:
  b _exit

  .weak NMI_Handler, HardFault_Handler, SVC_Handler, PendSV_Handler, SysTick_Handler
  .weak IRQ0_Handler, IRQ1_Handler, IRQ2_Handler, IRQ3_Handler
  .set NMI_Handler, DefaultISR
  .set HardFault_Handler, DefaultISR
  .set SVC_Handler, DefaultISR
  .set PendSV_Handler, DefaultISR
  .set SysTick_Handler, DefaultISR
  .set IRQ0_Handler, DefaultISR
  .set IRQ1_Handler, DefaultISR
  .set IRQ2_Handler, DefaultISR
  .set IRQ3_Handler, DefaultISR

/* r1 = EXC_RETURN, r2 = the frame; uses r0, r3-r6 (the caller saved r4-r6). */
  .thumb_func
  .global exc_record
exc_record:
  mrs r0, ipsr
  ldr r3, =exc_log_n
  ldr r4, [r3]
  cmp r4, #60
  bhs 1f
  ldr r5, =exc_log
  lsls r6, r4, #2
  adds r5, r5, r6
  str r0, [r5]
  str r1, [r5, #4]
  str r2, [r5, #8]
  ldr r6, [r2, #24]
  str r6, [r5, #12]
  ldr r6, [r2, #28]
  str r6, [r5, #16]
  adds r4, #5
  str r4, [r3]
1:
  bx lr

  .bss
  .align 2
  .global exc_log_n, exc_log
exc_log_n:
  .space 4
exc_log:
  .space 240
