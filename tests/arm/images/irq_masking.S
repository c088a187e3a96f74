/* Interrupt 17 made pending by software, against PRIMASK and the NVIC's
   enable: the handler counts its entries, and the main program notes the
   count after each step and checks that its registers survived. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .bss
  .global entries, seen
entries:
  .space 4
seen:                     /* masked, unmasked, disabled, enabled, registers kept */
  .space 20

  .text
  .thumb_func
  .global TPM0_IRQHandler
TPM0_IRQHandler:
  ldr r0, =entries
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  movs r2, #0             /* scratch registers the frame must restore */
  movs r3, #0
  bx lr

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  cpsid i
  movs r1, #0             /* RAM holds no start values here */
  ldr r0, =entries
  str r1, [r0]
  ldr r0, =slot
  str r1, [r0]
  ldr r4, =0xE000E100     /* ISER */
  ldr r5, =0xE000E200     /* ISPR */
  ldr r6, =0x00020000     /* bit 17 */
  ldr r7, =seen
  str r6, [r4]            /* enabled */
  str r6, [r5]            /* pending, but masked */
  nop
  nop
  bl note                 /* seen[0] */
  movs r2, #0x5A
  movs r3, #0xA5
  cpsie i                 /* taken right here */
  .global unmasked
unmasked:
  nop
  movs r0, #0
  cmp r2, #0x5A
  bne 1f
  cmp r3, #0xA5
  bne 1f
  movs r0, #1
1:
  str r0, [r7, #16]       /* seen[4]: r2 and r3 kept across the handler */
  bl note                 /* seen[1] */
  ldr r0, =0xE000E180     /* ICER */
  str r6, [r0]            /* disabled */
  str r6, [r5]            /* pending while disabled */
  nop
  nop
  bl note                 /* seen[2] */
  str r6, [r4]            /* enabled again: taken now */
  nop
  bl note                 /* seen[3] */
  movs r0, #0
  b _exit

/* seen[slot] = entries, then the next slot. */
  .thumb_func
note:
  ldr r0, =entries
  ldr r0, [r0]
  ldr r1, =slot
  ldr r2, [r1]
  lsls r3, r2, #2
  str r0, [r7, r3]
  adds r2, #1
  str r2, [r1]
  bx lr

  .bss
slot:
  .space 4
