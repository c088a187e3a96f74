#include "engine/host/register_binding.h"

#include <cstddef>
#include <stdexcept>

#include "MKL25Z4.h"
#include "engine/engine.h"

namespace mkl25z4_host {
RegisterShadow register_shadow;
}  // namespace mkl25z4_host

namespace ufoni::engine::host {

using mkl25z4_host::register_shadow;
using mkl25z4_host::RegisterShadow;

namespace {

struct Block {
  std::size_t shadow_offset;
  std::uint32_t chip_base;
};

// In the order of the members of RegisterShadow.
constexpr Block kBlocks[] = {
    {offsetof(RegisterShadow, sim), SIM_BASE},       {offsetof(RegisterShadow, porta), PORTA_BASE},
    {offsetof(RegisterShadow, portc), PORTC_BASE},   {offsetof(RegisterShadow, porte), PORTE_BASE},
    {offsetof(RegisterShadow, gpioa), GPIOA_BASE},   {offsetof(RegisterShadow, gpioc), GPIOC_BASE},
    {offsetof(RegisterShadow, gpioe), GPIOE_BASE},   {offsetof(RegisterShadow, fgpioa), FGPIOA_BASE},
    {offsetof(RegisterShadow, fgpioc), FGPIOC_BASE}, {offsetof(RegisterShadow, fgpioe), FGPIOE_BASE},
    {offsetof(RegisterShadow, mcg), MCG_BASE},       {offsetof(RegisterShadow, osc0), OSC0_BASE},
    {offsetof(RegisterShadow, tpm0), TPM0_BASE},     {offsetof(RegisterShadow, nvic), NVIC_BASE},
};

// The binding itself: the process-wide exception to "no state in statics".
FirmwareBus* bound_bus = nullptr;

FirmwareBus& bus() {
  if (bound_bus == nullptr) {
    throw std::logic_error("firmware ran with no host engine to reach the board");
  }
  return *bound_bus;
}

}  // namespace

void bind_firmware_bus(FirmwareBus& bus) {
  if (bound_bus != nullptr) {
    throw EngineError("only one host engine can exist per process (the firmware's globals are one set)");
  }
  bound_bus = &bus;
}

void unbind_firmware_bus(const FirmwareBus& bus) {
  if (bound_bus == &bus) bound_bus = nullptr;
}

std::uint32_t chip_address(const void* reg) {
  const auto base = reinterpret_cast<std::uintptr_t>(&register_shadow);
  const auto at = reinterpret_cast<std::uintptr_t>(reg);
  if (at < base || at >= base + sizeof(RegisterShadow)) {
    throw std::logic_error("register proxy outside the register shadow");
  }
  const std::size_t offset = at - base;
  const Block* block = &kBlocks[0];
  for (const Block& b : kBlocks) {
    if (b.shadow_offset <= offset) block = &b;
  }
  return block->chip_base + static_cast<std::uint32_t>(offset - block->shadow_offset);
}

}  // namespace ufoni::engine::host

std::uint32_t mkl25z4_host::register_read(const void* reg, unsigned size) {
  using namespace ufoni::engine::host;
  return bus().firmware_read(chip_address(reg), size);
}

void mkl25z4_host::register_write(const void* reg, unsigned size, std::uint32_t value) {
  using namespace ufoni::engine::host;
  bus().firmware_write(chip_address(reg), size, value);
}

// Every call of the firmware's clock reader from another file of the
// firmware comes here (the link wraps the symbol): the clock read costs
// virtual time and is a point where a due interrupt is taken.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the linker's names
extern "C" std::uint32_t __real__Z8Get_Timev();
extern "C" std::uint32_t __wrap__Z8Get_Timev() {
  ufoni::engine::host::bus().firmware_clock_read();
  return __real__Z8Get_Timev();
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
