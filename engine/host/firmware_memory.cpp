#include "engine/host/firmware_memory.h"

#include <stdexcept>
#include <vector>

// Provided by the linker for the firmware's renamed sections; weak so that
// an empty section does not break the link.
// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the linker's names
extern "C" {
extern char __start_ufoni_fw_data[] __attribute__((weak));
extern char __stop_ufoni_fw_data[] __attribute__((weak));
extern char __start_ufoni_fw_bss[] __attribute__((weak));
extern char __stop_ufoni_fw_bss[] __attribute__((weak));
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)

namespace ufo::engine::host {

namespace {

// Part of the firmware binding: the data section as the program loaded it.
std::vector<unsigned char>& data_snapshot() {
  static std::vector<unsigned char> snapshot;
  return snapshot;
}
bool snapshot_taken = false;

MemoryRange range_of(const char* begin, const char* end) {
  if (begin == nullptr || end == nullptr) return {};
  return {reinterpret_cast<std::uintptr_t>(begin), reinterpret_cast<std::uintptr_t>(end)};
}

}  // namespace

MemoryRange firmware_data_range() { return range_of(__start_ufoni_fw_data, __stop_ufoni_fw_data); }
MemoryRange firmware_bss_range() { return range_of(__start_ufoni_fw_bss, __stop_ufoni_fw_bss); }

__attribute__((no_sanitize("address", "undefined"))) void copy_raw(void* dst, const void* src,
                                                                   std::size_t size) {
  // volatile keeps the loop a loop: a library copy would be instrumented.
  auto* d = static_cast<volatile unsigned char*>(dst);
  const auto* s = static_cast<const volatile unsigned char*>(src);
  for (std::size_t i = 0; i < size; ++i) d[i] = s[i];
}

namespace {
__attribute__((no_sanitize("address", "undefined"))) void zero_raw(void* dst, std::size_t size) {
  auto* d = static_cast<volatile unsigned char*>(dst);
  for (std::size_t i = 0; i < size; ++i) d[i] = 0;
}
}  // namespace

void snapshot_firmware_data() {
  if (snapshot_taken) return;
  const MemoryRange data = firmware_data_range();
  auto& snapshot = data_snapshot();
  snapshot.resize(data.end - data.begin);
  copy_raw(snapshot.data(), reinterpret_cast<const void*>(data.begin), snapshot.size());
  snapshot_taken = true;
}

void restore_firmware_globals() {
  if (!snapshot_taken) throw std::logic_error("firmware globals restored before their snapshot");
  const MemoryRange data = firmware_data_range();
  const MemoryRange bss = firmware_bss_range();
  const auto& snapshot = data_snapshot();
  copy_raw(reinterpret_cast<void*>(data.begin), snapshot.data(), snapshot.size());
  zero_raw(reinterpret_cast<void*>(bss.begin), bss.end - bss.begin);
}

}  // namespace ufo::engine::host
