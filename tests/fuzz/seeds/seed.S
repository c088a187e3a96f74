/* A tiny image for the loader's seed corpus: a vector table, a loop, an
   initialised variable copied to RAM, a zeroed one, and symbols of every
   kind the loader reads (functions with C++ names, objects, a bare label). */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .section .vectors, "a"
  .word __StackTop
  .word Reset_Handler
  .word DefaultISR
  .word DefaultISR

  .data
  .global my_time
  .type my_time, %object
  .size my_time, 4
my_time:
  .word 0x12345678

  .bss
  .global _Z5stavy
  .type _Z5stavy, %object
  .size _Z5stavy, 8
_Z5stavy:
  .space 8

  .text
  .thumb_func
  .global _Z8Get_Timev
  .type _Z8Get_Timev, %function
  .size _Z8Get_Timev, 4
_Z8Get_Timev:
  ldr r0, =my_time
  bx lr
  .thumb_func
  .global Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  bl _Z8Get_Timev
label:
  b label
  .thumb_func
  .weak DefaultISR
DefaultISR:
  b DefaultISR
