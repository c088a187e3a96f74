// The host CPU's own count of the instructions this process executes in
// user space (the kernel's performance counters), for the benchmarks.
#pragma once

#include <cstdint>
#include <optional>

namespace ufo::app {

// Counts the calling thread and every thread it starts from now on (the
// host engine runs the firmware on a thread of its own).
class HostInstructionCounter {
 public:
  HostInstructionCounter();
  ~HostInstructionCounter();
  HostInstructionCounter(const HostInstructionCounter&) = delete;
  HostInstructionCounter& operator=(const HostInstructionCounter&) = delete;

  // Instructions so far; nothing when the system gives no counter (no
  // hardware counter, or perf_event_paranoid forbids it).
  std::optional<std::uint64_t> read() const;

 private:
  int fd_ = -1;
};

}  // namespace ufo::app
