/* Interrupts among themselves (priorities in the NVIC: IRQ0 3, IRQ1 0,
   IRQ2 and IRQ3 1, SysTick 0):
   - nested: IRQ0's handler pends IRQ1, which preempts it at once;
   - tail-chained: IRQ2's handler pends IRQ3 (same priority), which follows
     IRQ2's return without unstacking;
   - late arrival: IRQ0 is pended from Thread mode while SysTick is about to
     fire during IRQ0's stacking: SysTick's handler comes first on IRQ0's
     frame, IRQ0's is tail-chained after it. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .include "exc_handler.inc"

  .text
  RECORDING_HANDLER IRQ0_Handler
  ldr r0, =phase
  ldr r0, [r0]
  cmp r0, #0
  bne 1f
  ldr r0, =0xE000E200     /* ISPR: IRQ1 */
  movs r1, #2
  str r1, [r0]
  .global in_irq0
in_irq0:
  nop
1:
  pop {r4-r6, pc}

  RECORDING_HANDLER IRQ1_Handler
  pop {r4-r6, pc}

  RECORDING_HANDLER IRQ2_Handler
  ldr r0, =0xE000E200     /* ISPR: IRQ3, the same priority: it waits */
  movs r1, #8
  str r1, [r0]
  nop
  pop {r4-r6, pc}

  RECORDING_HANDLER IRQ3_Handler
  pop {r4-r6, pc}

  RECORDING_HANDLER SysTick_Handler
  ldr r0, =0xE000E010     /* stop the counter, and drop a tick that came meanwhile */
  movs r1, #0
  str r1, [r0]
  ldr r0, =0xE000ED04     /* ICSR: PENDSTCLR */
  ldr r1, =0x02000000
  str r1, [r0]
  pop {r4-r6, pc}

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =phase
  movs r1, #0
  str r1, [r0]
  ldr r0, =0xE000E400     /* IPR0: IRQ0 3, IRQ1 0, IRQ2 1, IRQ3 1 */
  ldr r1, =0x404000C0
  str r1, [r0]
  ldr r0, =0xE000E100     /* ISER: IRQ0-3 */
  movs r1, #15
  str r1, [r0]
  ldr r5, =0xE000E200     /* ISPR */
  movs r1, #1
  str r1, [r5]            /* IRQ0: nests IRQ1 */
  .global after_nested
after_nested:
  movs r1, #4
  str r1, [r5]            /* IRQ2: tail-chains IRQ3 */
  .global after_chained
after_chained:
  ldr r0, =phase
  movs r1, #1
  str r1, [r0]
  ldr r0, =0xE000E010     /* SysTick: fires 10 cycles after its enable */
  movs r1, #9
  str r1, [r0, #4]
  str r1, [r0, #8]
  movs r6, #1
  movs r1, #7
  .global late_enable
late_enable:
  str r1, [r0]
  str r6, [r5]            /* IRQ0, with SysTick due during its stacking */
  .global after_late
after_late:
  nop
  nop
  b _exit

  .bss
  .align 2
phase:
  .space 4
