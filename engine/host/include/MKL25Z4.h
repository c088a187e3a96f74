// Register map of the MKL25Z4 for the host build of the firmware. Same type
// names, member names and offsets as the target's map, but every register is
// a proxy: reading or writing it becomes an 8/16/32-bit bus access on the
// board that the host engine runs the firmware against.
//
// The peripheral macros point into one static shadow object that is never
// read or written; a register's chip address is derived from its offset in
// that shadow, inline, so that the compiler folds it to a constant. The
// namespace is not the engine's: the firmware's own names (the formation is
// called ufoni) share the global scope with it.
#ifndef MKL25Z4_H
#define MKL25Z4_H

#include <stddef.h>
#include <stdint.h>

#include "board/short_path.h"

// Each proxy's access is inlined where the register is named, so that its
// chip address is a constant there.
#define MKL25Z4_HOST_INLINE inline __attribute__((always_inline))

namespace mkl25z4_host {

// Bus path of the host engine that is bound at the moment (register_binding.cpp).
uint32_t register_read(uint32_t address, unsigned size);
void register_write(uint32_t address, unsigned size, uint32_t value);
// The chip address of a register of the shadow, defined below.
MKL25Z4_HOST_INLINE uint32_t chip_address_of(const void* reg);

// The bound engine's short path: its board's state. With no engine bound,
// path's limit is 0.
struct Binding {
  ufo::board::ShortPath* path;
};
extern Binding binding;
// What a register access costs in virtual time (ps), as on the full path.
constexpr uint64_t kAccessCost = 278000;
// The engine's answer to a fault that a short-path write made.
void short_path_fault();

// A word write to a GPIO output register: the board's short path inline
// while nothing is due, the full path otherwise.
MKL25Z4_HOST_INLINE void gpio_output_write(uint32_t address, uint32_t value) {
  ufo::board::ShortPath& p = *binding.path;
  const uint64_t t = p.now + kAccessCost;
  if (__builtin_expect(t >= p.limit, 0)) {
    register_write(address, 4, value);
    return;
  }
  // With address and value known here, the step folds to the one pin's test.
  if (ufo::board::short_gpio_store(p, t, address, value, 0) && __builtin_expect(p.limit == 0, 0)) {
    short_path_fault();  // a fault, or time to look
  }
}

// A write to the register at address: a GPIO output register known at
// compile time takes the short path.
MKL25Z4_HOST_INLINE void write_register(uint32_t address, unsigned size, uint32_t value) {
  if (size == 4 && __builtin_constant_p(address) && ufo::board::short_gpio_register(address)) {
    gpio_output_write(address, value);
  } else {
    register_write(address, size, value);
  }
}

// One device register of width sizeof(T). Each conversion is one read, each
// assignment one write; a compound assignment is a read followed by a write,
// as the target's load-modify-store is.
template <typename T>
class Reg {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "8, 16 or 32-bit register");

 public:
  // The storage is never read or written: an access goes to the board.
  // cppcheck-suppress uninitMemberVar
  Reg() = default;
  Reg(const Reg&) = delete;

  MKL25Z4_HOST_INLINE operator T() const { return static_cast<T>(register_read(chip_address_of(this), sizeof(T))); }

  MKL25Z4_HOST_INLINE T operator=(T value) {
    write_register(chip_address_of(this), sizeof(T), value);
    return value;
  }
  // One register copied to another: a read, then a write, even of itself.
  MKL25Z4_HOST_INLINE T operator=(const Reg& other) { return *this = static_cast<T>(other); }  // NOLINT(bugprone-unhandled-self-assignment)
  MKL25Z4_HOST_INLINE T operator|=(T mask) { return *this = static_cast<T>(static_cast<T>(*this) | mask); }
  MKL25Z4_HOST_INLINE T operator&=(T mask) { return *this = static_cast<T>(static_cast<T>(*this) & mask); }
  MKL25Z4_HOST_INLINE T operator^=(T mask) { return *this = static_cast<T>(static_cast<T>(*this) ^ mask); }

 private:
  alignas(T) unsigned char unused_[sizeof(T)];  // gives the register its size; never touched
};

using Reg8 = Reg<uint8_t>;
using Reg32 = Reg<uint32_t>;

}  // namespace mkl25z4_host

// System integration module, base 0x40047000.
typedef struct {
  ::mkl25z4_host::Reg32 SOPT1;     // 0x0000
  ::mkl25z4_host::Reg32 SOPT1CFG;  // 0x0004
  uint8_t RESERVED_0[0x1004 - 0x0008];
  ::mkl25z4_host::Reg32 SOPT2;     // 0x1004
  uint8_t RESERVED_1[0x1038 - 0x1008];
  ::mkl25z4_host::Reg32 SCGC5;     // 0x1038
  ::mkl25z4_host::Reg32 SCGC6;     // 0x103C
  ::mkl25z4_host::Reg32 SCGC7;     // 0x1040
  ::mkl25z4_host::Reg32 CLKDIV1;   // 0x1044
  uint8_t RESERVED_2[0x1100 - 0x1048];
  ::mkl25z4_host::Reg32 COPC;      // 0x1100
  ::mkl25z4_host::Reg32 SRVCOP;    // 0x1104
} SIM_Type;

// Port control: one pin control register per pin.
typedef struct {
  ::mkl25z4_host::Reg32 PCR[32];   // 0x00
  ::mkl25z4_host::Reg32 GPCLR;     // 0x80
  ::mkl25z4_host::Reg32 GPCHR;     // 0x84
  uint8_t RESERVED_0[0xA0 - 0x88];
  ::mkl25z4_host::Reg32 ISFR;      // 0xA0
} PORT_Type;

// General-purpose I/O (and its single-cycle FGPIO alias).
typedef struct {
  ::mkl25z4_host::Reg32 PDOR;      // 0x00
  ::mkl25z4_host::Reg32 PSOR;      // 0x04
  ::mkl25z4_host::Reg32 PCOR;      // 0x08
  ::mkl25z4_host::Reg32 PTOR;      // 0x0C
  ::mkl25z4_host::Reg32 PDIR;      // 0x10
  ::mkl25z4_host::Reg32 PDDR;      // 0x14
} GPIO_Type;

// Crystal oscillator.
typedef struct {
  ::mkl25z4_host::Reg8 CR;         // 0x00
} OSC_Type;

// Multipurpose clock generator (8-bit registers).
typedef struct {
  ::mkl25z4_host::Reg8 C1;         // 0x00
  ::mkl25z4_host::Reg8 C2;         // 0x01
  ::mkl25z4_host::Reg8 C3;         // 0x02
  ::mkl25z4_host::Reg8 C4;         // 0x03
  ::mkl25z4_host::Reg8 C5;         // 0x04
  ::mkl25z4_host::Reg8 C6;         // 0x05
  ::mkl25z4_host::Reg8 S;          // 0x06
} MCG_Type;

// Timer/PWM module.
typedef struct {
  ::mkl25z4_host::Reg32 CnSC;
  ::mkl25z4_host::Reg32 CnV;
} TPM_Channel_Type;

typedef struct {
  ::mkl25z4_host::Reg32 SC;        // 0x00
  ::mkl25z4_host::Reg32 CNT;       // 0x04
  ::mkl25z4_host::Reg32 MOD;       // 0x08
  TPM_Channel_Type CONTROLS[6];           // 0x0C
  uint8_t RESERVED_0[0x50 - 0x3C];
  ::mkl25z4_host::Reg32 STATUS;    // 0x50
  uint8_t RESERVED_1[0x84 - 0x54];
  ::mkl25z4_host::Reg32 CONF;      // 0x84
} TPM_Type;

// Nested vectored interrupt controller, from 0xE000E100.
typedef struct {
  ::mkl25z4_host::Reg32 ISER[1];   // 0x000
  uint8_t RESERVED_0[0x080 - 0x004];
  ::mkl25z4_host::Reg32 ICER[1];   // 0x080
  uint8_t RESERVED_1[0x100 - 0x084];
  ::mkl25z4_host::Reg32 ISPR[1];   // 0x100
  uint8_t RESERVED_2[0x180 - 0x104];
  ::mkl25z4_host::Reg32 ICPR[1];   // 0x180
  uint8_t RESERVED_3[0x300 - 0x184];
  ::mkl25z4_host::Reg32 IP[8];     // 0x300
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

namespace mkl25z4_host {

// One instance of every peripheral block; only the addresses of its members
// are used. register_binding.cpp pairs each block with its chip base.
struct RegisterShadow {
  SIM_Type sim;
  PORT_Type porta;
  PORT_Type portc;
  PORT_Type porte;
  GPIO_Type gpioa;
  GPIO_Type gpioc;
  GPIO_Type gpioe;
  GPIO_Type fgpioa;
  GPIO_Type fgpioc;
  GPIO_Type fgpioe;
  MCG_Type mcg;
  OSC_Type osc0;
  TPM_Type tpm0;
  NVIC_Type nvic;
};
extern RegisterShadow register_shadow;

// Each block of the shadow with its chip base, last member first. For a
// register of the shadow, the offset from the shadow's start is a link-time
// constant, so that the comparisons fold away where the proxy is used.
MKL25Z4_HOST_INLINE uint32_t chip_address_of(const void* reg) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(reg) - reinterpret_cast<uintptr_t>(&register_shadow);
  if (offset >= offsetof(RegisterShadow, nvic)) return NVIC_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, nvic));
  if (offset >= offsetof(RegisterShadow, tpm0)) return TPM0_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, tpm0));
  if (offset >= offsetof(RegisterShadow, osc0)) return OSC0_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, osc0));
  if (offset >= offsetof(RegisterShadow, mcg)) return MCG_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, mcg));
  if (offset >= offsetof(RegisterShadow, fgpioe)) return FGPIOE_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, fgpioe));
  if (offset >= offsetof(RegisterShadow, fgpioc)) return FGPIOC_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, fgpioc));
  if (offset >= offsetof(RegisterShadow, fgpioa)) return FGPIOA_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, fgpioa));
  if (offset >= offsetof(RegisterShadow, gpioe)) return GPIOE_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, gpioe));
  if (offset >= offsetof(RegisterShadow, gpioc)) return GPIOC_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, gpioc));
  if (offset >= offsetof(RegisterShadow, gpioa)) return GPIOA_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, gpioa));
  if (offset >= offsetof(RegisterShadow, porte)) return PORTE_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, porte));
  if (offset >= offsetof(RegisterShadow, portc)) return PORTC_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, portc));
  if (offset >= offsetof(RegisterShadow, porta)) return PORTA_BASE + static_cast<uint32_t>(offset - offsetof(RegisterShadow, porta));
  return SIM_BASE + static_cast<uint32_t>(offset);
}

}  // namespace mkl25z4_host

#define SIM    (&::mkl25z4_host::register_shadow.sim)
#define PORTA  (&::mkl25z4_host::register_shadow.porta)
#define PORTC  (&::mkl25z4_host::register_shadow.portc)
#define PORTE  (&::mkl25z4_host::register_shadow.porte)
#define GPIOA  (&::mkl25z4_host::register_shadow.gpioa)
#define GPIOC  (&::mkl25z4_host::register_shadow.gpioc)
#define GPIOE  (&::mkl25z4_host::register_shadow.gpioe)
#define FGPIOA (&::mkl25z4_host::register_shadow.fgpioa)
#define FGPIOC (&::mkl25z4_host::register_shadow.fgpioc)
#define FGPIOE (&::mkl25z4_host::register_shadow.fgpioe)
#define MCG    (&::mkl25z4_host::register_shadow.mcg)
#define OSC0   (&::mkl25z4_host::register_shadow.osc0)
#define TPM0   (&::mkl25z4_host::register_shadow.tpm0)
#define NVIC   (&::mkl25z4_host::register_shadow.nvic)

// Interrupt numbers used by the firmware.
#define TPM0_IRQn 17

// No instruction to wait on: a no-op costs no virtual time on the host.
#define __NOP() ((void)0)

#endif  // MKL25Z4_H
