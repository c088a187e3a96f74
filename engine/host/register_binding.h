// The one process-wide link between the host-compiled firmware and the host
// engine that runs it: the firmware's registers and clock reads reach the
// engine bound here. The firmware is global, so this binding is too.
#pragma once

#include <cstdint>

#include "engine/host/host_engine.h"

namespace ufo::engine::host {

// Binds bus; throws EngineError when another one is bound.
void bind_firmware_bus(HostEngine& engine);
void unbind_firmware_bus(const HostEngine& engine);

// The chip address of a register of the shadow (&SIM->SCGC5 -> 0x40048038).
// Throws std::logic_error for a pointer outside the shadow.
std::uint32_t chip_address(const void* reg);

}  // namespace ufo::engine::host
