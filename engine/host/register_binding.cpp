#include "engine/host/register_binding.h"

#include <cstddef>
#include <stdexcept>

#include "MKL25Z4.h"
#include "engine/engine.h"

namespace mkl25z4_host {
RegisterShadow register_shadow;
namespace {
// What the proxies' short path sees with no engine bound: a limit of 0, so
// that every access takes the full path, which refuses it.
ufo::board::ShortPath unbound_path;
}  // namespace
Binding binding{&unbound_path};
}  // namespace mkl25z4_host

namespace ufo::engine::host {

using mkl25z4_host::register_shadow;
using mkl25z4_host::RegisterShadow;

static_assert(mkl25z4_host::kAccessCost == kBusAccessCost, "the proxies' short path costs what firmware_write() does");

namespace {

// The binding itself: the process-wide exception to "no state in statics".
HostEngine* bound_engine = nullptr;

[[noreturn, gnu::noinline]] void no_engine() {
  throw std::logic_error("firmware ran with no host engine to reach the board");
}

inline HostEngine& engine() {
  if (bound_engine == nullptr) [[unlikely]] no_engine();
  return *bound_engine;
}

}  // namespace

void bind_firmware_bus(HostEngine& engine) {
  if (bound_engine != nullptr) {
    throw EngineError("only one host engine can exist per process (the firmware's globals are one set)");
  }
  bound_engine = &engine;
  mkl25z4_host::binding.path = &engine.board().short_path();
}

void unbind_firmware_bus(const HostEngine& engine) {
  if (bound_engine != &engine) return;
  bound_engine = nullptr;
  mkl25z4_host::binding.path = &mkl25z4_host::unbound_path;
}

std::uint32_t chip_address(const void* reg) {
  const auto base = reinterpret_cast<std::uintptr_t>(&register_shadow);
  const auto at = reinterpret_cast<std::uintptr_t>(reg);
  if (at < base || at >= base + sizeof(RegisterShadow)) {
    throw std::logic_error("register proxy outside the register shadow");
  }
  return mkl25z4_host::chip_address_of(reg);
}

}  // namespace ufo::engine::host

// The engine class is final: these calls are direct, and inline.
std::uint32_t mkl25z4_host::register_read(std::uint32_t address, unsigned size) {
  return ufo::engine::host::engine().firmware_read(address, size);
}

void mkl25z4_host::register_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  ufo::engine::host::engine().firmware_write(address, size, value);
}

void mkl25z4_host::short_path_fault() { ufo::engine::host::engine().firmware_short_path_fault(); }

// Every call of the firmware's clock reader from another file of the
// firmware comes here (the link wraps the symbol): the clock read costs
// virtual time and is a point where a due interrupt is taken.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the linker's names
extern "C" std::uint32_t __real__Z8Get_Timev();
extern "C" std::uint32_t __wrap__Z8Get_Timev() {
  ufo::engine::host::engine().firmware_clock_read();
  return __real__Z8Get_Timev();
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
