/* A tick of its own: the crystal oscillator started, TPM0 counting OSCERCLK
   / 2 to MOD 4000 (1.00025 ms, as the game's clock), its overflow interrupt
   counting ticks while the main program waits for the count; after 1000
   ticks it goes to _exit. Runs about a second of virtual time, then ends. */
  .syntax unified
  .cpu cortex-m0plus
  .thumb
  .bss
  .global ticks
  .type ticks, %object
  .size ticks, 4
ticks:
  .space 4

  .text
  .thumb_func
  .global TPM0_IRQHandler
TPM0_IRQHandler:
  ldr r0, =0x40038000     /* TPM0_SC */
  ldr r1, [r0]
  movs r2, #0x80          /* TOF: write 1 to clear */
  orrs r1, r2
  str r1, [r0]
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr

  .thumb_func
  .global Reset_Handler
Reset_Handler:
  ldr r0, =0x40048100     /* SIM_COPC: watchdog off */
  movs r1, #0
  str r1, [r0]
  ldr r0, =ticks
  str r1, [r0]
  ldr r0, =0x40048038     /* SIM_SCGC5: port A's clock gate for the crystal pins */
  ldr r1, [r0]
  ldr r2, =0x200
  orrs r1, r2
  str r1, [r0]
  ldr r0, =0x40049048     /* PORTA_PCR18, then PCR19: analog (MUX 0) */
  movs r1, #0
  str r1, [r0]
  str r1, [r0, #4]
  ldr r0, =0x40064001     /* MCG_C2: very high range, crystal */
  movs r1, #0x24
  strb r1, [r0]
  ldr r0, =0x40065000     /* OSC0_CR: ERCLKEN */
  movs r1, #0x80
  strb r1, [r0]
  ldr r0, =0x40064006     /* MCG_S */
1:
  ldrb r1, [r0]
  movs r2, #0x02          /* OSCINIT0 */
  tst r1, r2
  beq 1b

  ldr r0, =0x40048004     /* SIM_SOPT2: TPMSRC = 2, OSCERCLK */
  ldr r1, [r0]
  ldr r2, =0x03000000
  bics r1, r2
  ldr r2, =0x02000000
  orrs r1, r2
  str r1, [r0]
  ldr r0, =0x4004803C     /* SIM_SCGC6: TPM0's clock gate */
  ldr r1, [r0]
  ldr r2, =0x01000000
  orrs r1, r2
  str r1, [r0]
  ldr r0, =0xE000E100     /* NVIC_ISER: interrupt 17 */
  ldr r1, =0x00020000
  str r1, [r0]
  ldr r0, =0x40038000     /* TPM0 */
  movs r1, #0
  str r1, [r0, #0x04]     /* CNT */
  ldr r1, =4000
  str r1, [r0, #0x08]     /* MOD */
  movs r1, #0xC1          /* SC: clear TOF, TOIE, prescaler /2 */
  str r1, [r0]
  movs r1, #0xC9          /* ... and CMOD = 1: counting */
  str r1, [r0]

  ldr r4, =ticks
  ldr r5, =1000
2:
  ldr r1, [r4]
  cmp r1, r5
  blo 2b
  movs r0, #0
  b _exit
