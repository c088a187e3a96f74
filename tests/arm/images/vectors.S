/* Vector table shared by the test images: every exception but reset and
   IRQ 17 goes to DefaultISR, as in the game's start-up code. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .section .vectors, "a"
  .word __StackTop
  .word Reset_Handler
  .rept 31
  .word DefaultISR
  .endr
  .word TPM0_IRQHandler
  .rept 14
  .word DefaultISR
  .endr

  .text
  .thumb_func
  .weak DefaultISR
DefaultISR:
  b DefaultISR
  .thumb_func
  .weak TPM0_IRQHandler
  .set TPM0_IRQHandler, DefaultISR
  .thumb_func
  .global _exit
_exit:
  b _exit
