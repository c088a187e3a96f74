// The host-compiled firmware's globals: the build moves them into sections
// of their own (ufoni_fw_data with start values, ufoni_fw_bss zeroed), so
// that a reset can give each of them its start value again, as the target's
// start-up code does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ufo::engine::host {

struct MemoryRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;  // one past the last byte
  bool contains(std::uintptr_t address, std::size_t size) const {
    return address >= begin && address <= end && size <= end - address;
  }
};

MemoryRange firmware_data_range();
MemoryRange firmware_bss_range();

// Takes the start values of the data section; only the first call in the
// process copies (later calls would see values the firmware changed).
void snapshot_firmware_data();
// Data back to the snapshot, bss to zero. Needs snapshot_firmware_data().
void restore_firmware_globals();

// Byte copies that sanitizers do not instrument: a range may span the
// padding that an address sanitizer puts between globals.
void copy_raw(void* dst, const void* src, std::size_t size);

}  // namespace ufo::engine::host
