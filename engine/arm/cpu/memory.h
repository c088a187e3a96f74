// Where a data access lands: RAM and flash are an array index after one
// range compare each; the core's own system space (0xE0000000-0xE00FFFFF)
// goes to system.cpp; everything else is a device, handed to the Bus with
// its exact cycle and PC. Alignment is checked first, as on the core.
#pragma once

#include <cstring>

#include "engine/arm/cpu/core.h"

namespace ufo::engine::arm::cpu {

inline constexpr unsigned kSingleAccess = 0xFFFF;  // index of a load or store of one item
inline constexpr std::uint32_t kSystemBase = 0xE0000000, kSystemSize = 0x00100000;

template <unsigned kSize>
inline std::uint32_t read_le(const std::uint8_t* p) {
  if constexpr (kSize == 1) {
    return *p;
  } else if constexpr (kSize == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <unsigned kSize>
inline void write_le(std::uint8_t* p, std::uint32_t v) {
  if constexpr (kSize == 1) {
    *p = static_cast<std::uint8_t>(v);
  } else if constexpr (kSize == 2) {
    const auto h = static_cast<std::uint16_t>(v);
    std::memcpy(p, &h, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// The bits of value that a store of kSize bytes writes.
template <unsigned kSize>
constexpr std::uint32_t stored_bits(std::uint32_t value) {
  return value & (0xFFFFFFFFu >> (32 - 8 * kSize));
}

// index: kSingleAccess, or the position of the word in a multiple transfer.
// pc and cycle are the run loop's: the slow paths hand them to the members
// and take them back (a device on the single-cycle port, a fault).
#define UFONI_OUT() \
  pc_ = pc;         \
  cycles_ = cycle
#define UFONI_IN() \
  pc = pc_;        \
  cycle = cycles_
template <unsigned kSize, bool kDebug>
inline bool Cpu::Core::load(std::uint32_t address, std::uint32_t& value, unsigned index, std::uint32_t& pc,
                            std::uint64_t& cycle) {
  if constexpr (kSize > 1) {
    if (address & (kSize - 1)) [[unlikely]] {
      UFONI_OUT();
      fault(FaultCause::kUnaligned, AccessKind::kRead, address);
      UFONI_IN();
      return false;
    }
  }
  if (const std::uint32_t off = address - layout_.ram_base; off < layout_.ram_size) [[likely]] {
    value = read_le<kSize>(ram_.data() + off);
  } else if (const std::uint32_t foff = address - layout_.flash_base; foff < layout_.flash_size) {
    value = read_le<kSize>(flash_.data() + foff);
  } else {
    UFONI_OUT();
    const bool done = device_load(address, kSize, value, index);
    UFONI_IN();
    if (!done) return false;
    if constexpr (kDebug) {
      if (watching_) {
        UFONI_OUT();
        watch(address, kSize, value, false, access_cycle_);  // the cycle the device got
      }
    }
    return true;
  }
  if constexpr (kDebug) {
    if (watching_) {
      UFONI_OUT();
      watch(address, kSize, value, false, cycles_);
    }
  }
  return true;
}

template <unsigned kSize, bool kDebug>
inline bool Cpu::Core::store(std::uint32_t address, std::uint32_t value, unsigned index, std::uint32_t& pc,
                             std::uint64_t& cycle) {
  if constexpr (kSize > 1) {
    if (address & (kSize - 1)) [[unlikely]] {
      UFONI_OUT();
      fault(FaultCause::kUnaligned, AccessKind::kWrite, address);
      UFONI_IN();
      return false;
    }
  }
  idle_dirty_ = true;
  if (const std::uint32_t off = address - layout_.ram_base; off < layout_.ram_size) [[likely]] {
    write_le<kSize>(ram_.data() + off, value);
    if (ram_code_) [[unlikely]] code_written(off, kSize);
  } else if (address - layout_.flash_base < layout_.flash_size) {
    UFONI_OUT();
    fault(FaultCause::kBusError, AccessKind::kWrite, address);
    UFONI_IN();
    return false;
  } else {
    UFONI_OUT();
    const bool done = device_store(address, kSize, value, index);
    UFONI_IN();
    if (!done) return false;
    if constexpr (kDebug) {
      if (watching_) {
        UFONI_OUT();
        watch(address, kSize, stored_bits<kSize>(value), true, access_cycle_);  // the cycle the device got
      }
    }
    return true;
  }
  if constexpr (kDebug) {
    if (watching_) {
      UFONI_OUT();
      watch(address, kSize, stored_bits<kSize>(value), true, cycles_);
    }
  }
  return true;
}
#undef UFONI_OUT
#undef UFONI_IN

}  // namespace ufo::engine::arm::cpu
