// Register map of the MKL25Z4 as used by this firmware: the peripherals it
// touches, laid out at their reference-manual offsets. Written from the
// board's hardware notes; only the registers the code needs are named, the
// rest of each block is reserved padding so that the offsets stay exact.
#ifndef MKL25Z4_H
#define MKL25Z4_H

#include <stdint.h>

// System integration module, base 0x40047000.
typedef struct {
  volatile uint32_t SOPT1;          // 0x0000
  volatile uint32_t SOPT1CFG;       // 0x0004
  uint8_t RESERVED_0[0x1004 - 0x0008];
  volatile uint32_t SOPT2;          // 0x1004
  uint8_t RESERVED_1[0x1038 - 0x1008];
  volatile uint32_t SCGC5;          // 0x1038
  volatile uint32_t SCGC6;          // 0x103C
  volatile uint32_t SCGC7;          // 0x1040
  volatile uint32_t CLKDIV1;        // 0x1044
  uint8_t RESERVED_2[0x1100 - 0x1048];
  volatile uint32_t COPC;           // 0x1100
  volatile uint32_t SRVCOP;         // 0x1104
} SIM_Type;

// Port control: one pin control register per pin.
typedef struct {
  volatile uint32_t PCR[32];        // 0x00
  volatile uint32_t GPCLR;          // 0x80
  volatile uint32_t GPCHR;          // 0x84
  uint8_t RESERVED_0[0xA0 - 0x88];
  volatile uint32_t ISFR;           // 0xA0
} PORT_Type;

// General-purpose I/O (and its single-cycle FGPIO alias).
typedef struct {
  volatile uint32_t PDOR;           // 0x00
  volatile uint32_t PSOR;           // 0x04
  volatile uint32_t PCOR;           // 0x08
  volatile uint32_t PTOR;           // 0x0C
  volatile uint32_t PDIR;           // 0x10
  volatile uint32_t PDDR;           // 0x14
} GPIO_Type;

// Crystal oscillator.
typedef struct {
  volatile uint8_t CR;              // 0x00
} OSC_Type;

// Multipurpose clock generator (8-bit registers).
typedef struct {
  volatile uint8_t C1;              // 0x00
  volatile uint8_t C2;              // 0x01
  volatile uint8_t C3;              // 0x02
  volatile uint8_t C4;              // 0x03
  volatile uint8_t C5;              // 0x04
  volatile uint8_t C6;              // 0x05
  volatile uint8_t S;               // 0x06
} MCG_Type;

// Timer/PWM module.
typedef struct {
  volatile uint32_t CnSC;
  volatile uint32_t CnV;
} TPM_Channel_Type;

typedef struct {
  volatile uint32_t SC;             // 0x00
  volatile uint32_t CNT;            // 0x04
  volatile uint32_t MOD;            // 0x08
  TPM_Channel_Type CONTROLS[6];     // 0x0C
  uint8_t RESERVED_0[0x50 - 0x3C];
  volatile uint32_t STATUS;         // 0x50
  uint8_t RESERVED_1[0x84 - 0x54];
  volatile uint32_t CONF;           // 0x84
} TPM_Type;

// Nested vectored interrupt controller, from 0xE000E100.
typedef struct {
  volatile uint32_t ISER[1];        // 0x000
  uint8_t RESERVED_0[0x080 - 0x004];
  volatile uint32_t ICER[1];        // 0x080
  uint8_t RESERVED_1[0x100 - 0x084];
  volatile uint32_t ISPR[1];        // 0x100
  uint8_t RESERVED_2[0x180 - 0x104];
  volatile uint32_t ICPR[1];        // 0x180
  uint8_t RESERVED_3[0x300 - 0x184];
  volatile uint32_t IP[8];          // 0x300
} NVIC_Type;

#define SIM_BASE    0x40047000u
#define PORTA_BASE  0x40049000u
#define PORTC_BASE  0x4004B000u
#define PORTE_BASE  0x4004D000u
#define GPIOA_BASE  0x400FF000u
#define GPIOC_BASE  0x400FF080u
#define GPIOE_BASE  0x400FF100u
#define FGPIOA_BASE 0xF80FF000u
#define FGPIOC_BASE 0xF80FF080u
#define FGPIOE_BASE 0xF80FF100u
#define MCG_BASE    0x40064000u
#define OSC0_BASE   0x40065000u
#define TPM0_BASE   0x40038000u
#define NVIC_BASE   0xE000E100u

#define SIM    ((SIM_Type *)SIM_BASE)
#define PORTA  ((PORT_Type *)PORTA_BASE)
#define PORTC  ((PORT_Type *)PORTC_BASE)
#define PORTE  ((PORT_Type *)PORTE_BASE)
#define GPIOA  ((GPIO_Type *)GPIOA_BASE)
#define GPIOC  ((GPIO_Type *)GPIOC_BASE)
#define GPIOE  ((GPIO_Type *)GPIOE_BASE)
#define FGPIOA ((GPIO_Type *)FGPIOA_BASE)
#define FGPIOC ((GPIO_Type *)FGPIOC_BASE)
#define FGPIOE ((GPIO_Type *)FGPIOE_BASE)
#define MCG    ((MCG_Type *)MCG_BASE)
#define OSC0   ((OSC_Type *)OSC0_BASE)
#define TPM0   ((TPM_Type *)TPM0_BASE)
#define NVIC   ((NVIC_Type *)NVIC_BASE)

// Interrupt numbers used by the firmware.
#define TPM0_IRQn 17

// Interrupt mask: only the target has these instructions.
#define __disable_irq() __asm volatile("cpsid i" ::: "memory")
#define __enable_irq()  __asm volatile("cpsie i" ::: "memory")
#define __NOP()         __asm volatile("nop")

#endif  // MKL25Z4_H
