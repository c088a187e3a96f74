// The registers whose layout the host register header must share with the
// target's: X(type, member) for offsets, P(peripheral, register) for the
// chip address that a peripheral macro gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define UFONI_REGISTER_MEMBERS(X)                                                              \
  X(SIM_Type, SOPT1) X(SIM_Type, SOPT1CFG) X(SIM_Type, SOPT2) X(SIM_Type, SCGC5)                 \
  X(SIM_Type, SCGC6) X(SIM_Type, SCGC7) X(SIM_Type, CLKDIV1) X(SIM_Type, COPC)                   \
  X(SIM_Type, SRVCOP) X(PORT_Type, PCR) X(PORT_Type, PCR[17]) X(PORT_Type, PCR[31])              \
  X(PORT_Type, GPCLR) X(PORT_Type, GPCHR) X(PORT_Type, ISFR) X(GPIO_Type, PDOR)                  \
  X(GPIO_Type, PSOR) X(GPIO_Type, PCOR) X(GPIO_Type, PTOR) X(GPIO_Type, PDIR) X(GPIO_Type, PDDR)  \
  X(OSC_Type, CR) X(MCG_Type, C1) X(MCG_Type, C2) X(MCG_Type, C3) X(MCG_Type, C4) X(MCG_Type, C5) \
  X(MCG_Type, C6) X(MCG_Type, S) X(TPM_Channel_Type, CnSC) X(TPM_Channel_Type, CnV)              \
  X(TPM_Type, SC) X(TPM_Type, CNT) X(TPM_Type, MOD) X(TPM_Type, CONTROLS)                        \
  X(TPM_Type, CONTROLS[5].CnV) X(TPM_Type, STATUS) X(TPM_Type, CONF) X(NVIC_Type, ISER)          \
  X(NVIC_Type, ICER) X(NVIC_Type, ISPR) X(NVIC_Type, ICPR) X(NVIC_Type, IP) X(NVIC_Type, IP[4])

#define UFONI_REGISTER_TYPES(X) \
  X(SIM_Type) X(PORT_Type) X(GPIO_Type) X(OSC_Type) X(MCG_Type) X(TPM_Channel_Type) X(TPM_Type) X(NVIC_Type)

#define UFONI_PERIPHERAL_REGISTERS(P)                                                          \
  P(SIM, SOPT2) P(SIM, SCGC5) P(SIM, COPC) P(PORTA, PCR[12]) P(PORTC, PCR[8]) P(PORTE, PCR[31]) \
  P(GPIOA, PDIR) P(GPIOC, PSOR) P(GPIOE, PCOR) P(FGPIOA, PDOR) P(FGPIOC, PDDR) P(FGPIOE, PTOR)  \
  P(MCG, C1) P(MCG, S) P(OSC0, CR) P(TPM0, SC) P(TPM0, CONTROLS[2].CnSC) P(TPM0, STATUS)        \
  P(TPM0, CONF) P(NVIC, ISER[0]) P(NVIC, ICPR[0]) P(NVIC, IP[4])

struct LayoutEntry {
  std::string name;
  std::uint64_t value;
  bool operator==(const LayoutEntry&) const = default;
};

// Offsets and sizes of the target's register map (compiled on its own).
std::vector<LayoutEntry> target_register_layout();
// Chip addresses that the target's peripheral macros give.
std::vector<LayoutEntry> target_register_addresses();
