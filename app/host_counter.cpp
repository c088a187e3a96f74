/*
 * Counts the user-space instructions of the calling thread and the threads it starts later,
 * through Linux perf events; elsewhere, or when the system refuses the counter, read() gives
 * nullopt.
 */
#include "app/host_counter.h"

#ifdef __linux__
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#endif

namespace ufo::app {

#ifdef __linux__
HostInstructionCounter::HostInstructionCounter() {
  perf_event_attr attr;
  // The zeroed disabled flag makes the counter run from the moment it is opened.
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.inherit = 1;  // threads started later count too
  // Process 0 and CPU -1 mean this thread on whichever CPU it runs. A refusal leaves fd_ negative,
  // which read() and the destructor check.
  fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

HostInstructionCounter::~HostInstructionCounter() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::uint64_t> HostInstructionCounter::read() const {
  std::uint64_t value = 0;
  // The :: picks the system call over this member of the same name.
  if (fd_ < 0 || ::read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
  return value;
}
#else
HostInstructionCounter::HostInstructionCounter() = default;
HostInstructionCounter::~HostInstructionCounter() = default;
std::optional<std::uint64_t> HostInstructionCounter::read() const { return std::nullopt; }
#endif

}  // namespace ufo::app
