// What the GDB stub needs of the machine it debugs: registers, memory,
// breakpoints and watchpoints held by the target (never written into its
// memory), and monitor commands. Running is not here: the stub's owner runs
// the target and reports each stop to the stub.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ufo::engine::arm::gdb {

// Register numbers as the target description gives them to GDB.
inline constexpr int kRegisterPc = 15;
inline constexpr int kRegisterXpsr = 16;
inline constexpr int kRegisterMsp = 17;
inline constexpr int kRegisterPsp = 18;
inline constexpr int kRegisterPrimask = 19;
inline constexpr int kRegisterControl = 20;
inline constexpr int kRegisterCount = 21;  // r0-r12, sp, lr, pc, xpsr, msp, psp, primask, control

enum class WatchType : std::uint8_t { kWrite, kRead, kAccess };

struct MemoryRegion {
  enum class Kind : std::uint8_t { kReadOnly, kReadWrite };
  Kind kind;
  std::uint32_t start;
  std::uint32_t length;
};

enum class StopKind : std::uint8_t {
  kHalted,       // halted for a new client or by a reset (SIGTRAP)
  kBreakpoint,   // SIGTRAP
  kStep,         // SIGTRAP
  kWatchpoint,   // SIGTRAP, the reply names the watched address
  kInterrupted,  // the client's Ctrl-C (SIGINT)
  kFrozen,       // a fault, an unexpected exception, NMI (SIGSEGV)
  kEnded,        // main returned: the program exited
};

struct StopEvent {
  StopKind kind = StopKind::kHalted;
  std::uint32_t watch_address = 0;  // kWatchpoint: the address accessed
  WatchType watch_type = WatchType::kWrite;
};

struct MonitorReply {
  bool ok = true;
  std::string output;   // text for the client's console
  bool reset = false;   // the target was reset: it now stands at its reset vector
};

class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint32_t read_register(int number) const = 0;  // 0 <= number < kRegisterCount
  virtual void write_register(int number, std::uint32_t value) = 0;
  // Reads as many bytes from `address` on as are mapped (at most out.size())
  // and returns how many; 0 when the first is not mapped.
  virtual std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  // All or nothing: false when some byte is not writable.
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  virtual bool add_breakpoint(std::uint32_t address) = 0;
  virtual bool remove_breakpoint(std::uint32_t address) = 0;
  virtual bool add_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) = 0;
  virtual bool remove_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) = 0;
  // Every breakpoint and watchpoint removed (a client detached or left).
  virtual void clear_debug_state() = 0;
  virtual MonitorReply monitor(std::string_view command) = 0;
  virtual std::vector<MemoryRegion> memory_map() const = 0;
};

}  // namespace ufo::engine::arm::gdb
