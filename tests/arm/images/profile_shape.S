/* A program of known shape for the profiler: main calls f once and g twice,
   fifty times, then halts at a BKPT; the interrupt 17 handler counts down a
   fixed loop. Cycles of each part by the Cortex-M0+ timing table:
     f: movs 1 + 10 x subs 1 + 9 x bne taken 2 + bne not taken 1 + bx 2 = 32
     g: the same with 20 rounds = 62
     handler: the same with 5 rounds = 17
     main: movs 1 + 50 x (3 x bl 3 + subs 1) + 49 x bne 2 + bne 1 = 600 */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text

  .thumb_func
  .global Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  movs r4, #50
1:
  bl f
  bl g
  bl g
  subs r4, #1
  bne 1b
  bkpt #0
done:
  b done
  .size Reset_Handler, . - Reset_Handler

  .thumb_func
  .type f, %function
f:
  movs r0, #10
1:
  subs r0, #1
  bne 1b
  bx lr
  .size f, . - f

  .thumb_func
  .type g, %function
g:
  movs r0, #20
1:
  subs r0, #1
  bne 1b
  bx lr
  .size g, . - g

  .thumb_func
  .global TPM0_IRQHandler
  .type TPM0_IRQHandler, %function
TPM0_IRQHandler:
  movs r0, #5
1:
  subs r0, #1
  bne 1b
  bx lr
  .size TPM0_IRQHandler, . - TPM0_IRQHandler
