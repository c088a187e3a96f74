/* Every kind of call and return for the profiler: main calls h ten times, h
   calls leaf through BLX and returns by POP {PC}; main calls g, which runs on
   into tail through NOPs (a tail call without a branch), and tail returns to
   main; then an SVC whose handler returns at once, and a BKPT. Cycles of
   each part by the Cortex-M0+ timing table:
     leaf: movs 1 + 3 x nop 1 + bx 2 = 6
     h: push {r4, lr} 3 + ldr (literal) 2 + blx 2 + pop {r4, pc} 5 = 12
     g: movs 1 + 2 x nop 1 = 3
     tail: nop 1 + 3 x subs 1 + 2 x bne taken 2 + bne not taken 1 + bx 2 = 11
     main: movs 1 + 10 x (bl 3 + subs 1) + 9 x bne 2 + bne 1 + bl 3 + svc 1 = 64
     SVCall: entry 15 + return 15, its handler's bx 2 */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .text

  .thumb_func
  .global Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  movs r4, #10
1:
  bl h
  subs r4, #1
  bne 1b
  bl g
  svc #0
  bkpt #0
  .size Reset_Handler, . - Reset_Handler

  .thumb_func
  .type h, %function
h:
  push {r4, lr}
  ldr r1, =leaf
  blx r1
  pop {r4, pc}
  .ltorg
  .size h, . - h

  .thumb_func
  .type leaf, %function
leaf:
  movs r0, #1
  nop
  nop
  nop
  bx lr
  .size leaf, . - leaf

  .thumb_func
  .type g, %function
g:
  movs r0, #3
  nop
  nop
  .size g, . - g

  .thumb_func
  .type tail, %function
tail:
  nop
1:
  subs r0, #1
  bne 1b
  bx lr
  .size tail, . - tail

  /* The SVC's handler (every exception but reset and IRQ 17 comes here). */
  .thumb_func
  .global DefaultISR
  .type DefaultISR, %function
DefaultISR:
  bx lr
  .size DefaultISR, . - DefaultISR
