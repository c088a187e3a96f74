// Vector table and reset path: clocks, RAM initialisation, static
// constructors, main, exit. Every handler not defined elsewhere is a weak
// alias of DefaultISR. The flash configuration field is in flash_config.cpp.
#include <stdint.h>
#include <stdlib.h>

#include "MKL25Z4.h"
#include "system_MKL25Z4.h"

extern "C" {

// Symbols from the linker script.
extern uint32_t __StackTop;
extern uint32_t _sidata;  // start values of .data in flash
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;
typedef void (*InitFunction)(void);
extern InitFunction __preinit_array_start[];
extern InitFunction __preinit_array_end[];
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];

int main(void);

void Reset_Handler(void);

// An unexpected exception or interrupt stops here for good.
__attribute__((naked)) void DefaultISR(void) {
  __asm volatile("b DefaultISR");
}

// copy() gives each alias the attributes of its target, as an alias must have.
#define WEAK_DEFAULT __attribute__((weak, alias("DefaultISR"), copy(DefaultISR)))
void NMI_Handler(void) WEAK_DEFAULT;
void HardFault_Handler(void) WEAK_DEFAULT;
void SVC_Handler(void) WEAK_DEFAULT;
void PendSV_Handler(void) WEAK_DEFAULT;
void SysTick_Handler(void) WEAK_DEFAULT;
void DMA0_IRQHandler(void) WEAK_DEFAULT;
void DMA1_IRQHandler(void) WEAK_DEFAULT;
void DMA2_IRQHandler(void) WEAK_DEFAULT;
void DMA3_IRQHandler(void) WEAK_DEFAULT;
void Reserved20_IRQHandler(void) WEAK_DEFAULT;
void FTFA_IRQHandler(void) WEAK_DEFAULT;
void LVD_LVW_IRQHandler(void) WEAK_DEFAULT;
void LLW_IRQHandler(void) WEAK_DEFAULT;
void I2C0_IRQHandler(void) WEAK_DEFAULT;
void I2C1_IRQHandler(void) WEAK_DEFAULT;
void SPI0_IRQHandler(void) WEAK_DEFAULT;
void SPI1_IRQHandler(void) WEAK_DEFAULT;
void UART0_IRQHandler(void) WEAK_DEFAULT;
void UART1_IRQHandler(void) WEAK_DEFAULT;
void UART2_IRQHandler(void) WEAK_DEFAULT;
void ADC0_IRQHandler(void) WEAK_DEFAULT;
void CMP0_IRQHandler(void) WEAK_DEFAULT;
void TPM0_IRQHandler(void) WEAK_DEFAULT;
void TPM1_IRQHandler(void) WEAK_DEFAULT;
void TPM2_IRQHandler(void) WEAK_DEFAULT;
void RTC_IRQHandler(void) WEAK_DEFAULT;
void RTC_Seconds_IRQHandler(void) WEAK_DEFAULT;
void PIT_IRQHandler(void) WEAK_DEFAULT;
void Reserved39_IRQHandler(void) WEAK_DEFAULT;
void USB0_IRQHandler(void) WEAK_DEFAULT;
void DAC0_IRQHandler(void) WEAK_DEFAULT;
void TSI0_IRQHandler(void) WEAK_DEFAULT;
void MCG_IRQHandler(void) WEAK_DEFAULT;
void LPTMR0_IRQHandler(void) WEAK_DEFAULT;
void Reserved45_IRQHandler(void) WEAK_DEFAULT;
void PORTA_IRQHandler(void) WEAK_DEFAULT;
void PORTD_IRQHandler(void) WEAK_DEFAULT;

typedef void (*VectorEntry)(void);

// 16 core entries and 32 interrupts; entry 0 is the initial stack pointer.
__attribute__((section(".isr_vector"), used)) const VectorEntry g_vectors[48] = {
    reinterpret_cast<VectorEntry>(&__StackTop),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    nullptr,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    DMA0_IRQHandler,        // 0
    DMA1_IRQHandler,        // 1
    DMA2_IRQHandler,        // 2
    DMA3_IRQHandler,        // 3
    Reserved20_IRQHandler,  // 4
    FTFA_IRQHandler,        // 5
    LVD_LVW_IRQHandler,     // 6
    LLW_IRQHandler,         // 7
    I2C0_IRQHandler,        // 8
    I2C1_IRQHandler,        // 9
    SPI0_IRQHandler,        // 10
    SPI1_IRQHandler,        // 11
    UART0_IRQHandler,       // 12
    UART1_IRQHandler,       // 13
    UART2_IRQHandler,       // 14
    ADC0_IRQHandler,        // 15
    CMP0_IRQHandler,        // 16
    TPM0_IRQHandler,        // 17
    TPM1_IRQHandler,        // 18
    TPM2_IRQHandler,        // 19
    RTC_IRQHandler,         // 20
    RTC_Seconds_IRQHandler, // 21
    PIT_IRQHandler,         // 22
    Reserved39_IRQHandler,  // 23
    USB0_IRQHandler,        // 24
    DAC0_IRQHandler,        // 25
    TSI0_IRQHandler,        // 26
    MCG_IRQHandler,         // 27
    LPTMR0_IRQHandler,      // 28
    Reserved45_IRQHandler,  // 29
    PORTA_IRQHandler,       // 30
    PORTD_IRQHandler,       // 31
};

void StartRuntime(void) __attribute__((noreturn, used));

// Starts the runtime with the stack at the end of RAM again, whatever the
// reset path left on it.
__attribute__((naked, noreturn)) static void ResetStack(void) {
  __asm volatile(
      "ldr r0, =__StackTop\n"
      "mov sp, r0\n"
      "bl StartRuntime\n");
}

void Reset_Handler(void) {
  __disable_irq();
  SystemInit();
  __enable_irq();

  for (uint32_t *src = &_sidata, *dst = &_sdata; dst < &_edata;) {
    *dst++ = *src++;
  }
  ResetStack();
}

// The runtime start: zeroed data, the initialisation lists, main, exit.
void StartRuntime(void) {
  for (uint32_t* dst = &_sbss; dst < &_ebss;) {
    *dst++ = 0;
  }
  for (InitFunction* f = __preinit_array_start; f < __preinit_array_end; f++) {
    (*f)();
  }
  for (InitFunction* f = __init_array_start; f < __init_array_end; f++) {
    (*f)();
  }

  exit(main());
}

// The end of the runtime's exit: the core stays here until the next reset.
__attribute__((naked, noreturn)) void _exit(int) {
  __asm volatile("b _exit");
}

}  // extern "C"
