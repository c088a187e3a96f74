// The stub's target on the ARM engine: the core's registers and memory, its
// breakpoints and watchpoints (held by the core, never written into flash),
// runs and single steps through the engine so that the board follows every
// cycle, and the monitor commands of a session.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/arm/arm_engine.h"
#include "engine/arm/gdb/debug_target.h"

namespace ufo::engine::arm::gdb {

class ArmTarget final : public DebugTarget {
 public:
  explicit ArmTarget(ArmEngine& engine);

  // A monitor command of the front end's (e.g. one that writes a file):
  // called with the words after its name.
  using MonitorCommand = std::function<MonitorReply(std::string_view arguments)>;
  void add_monitor_command(const std::string& name, const std::string& help, MonitorCommand command);

  std::uint32_t read_register(int number) const override;
  void write_register(int number, std::uint32_t value) override;
  std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool add_breakpoint(std::uint32_t address) override;
  bool remove_breakpoint(std::uint32_t address) override;
  bool add_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) override;
  bool remove_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) override;
  void clear_debug_state() override;
  MonitorReply monitor(std::string_view command) override;
  std::vector<MemoryRegion> memory_map() const override;

  RunOutcome run(const RunLimit& limit) override;
  RunOutcome step(const RunLimit& limit) override;
  FirmwareState state() const override;
  board::Time now() const override;

 private:
  RunOutcome outcome(DebugStop stop);
  std::optional<DebugStop> leave_breakpoint(const RunLimit& limit);
  MonitorReply reset();
  MonitorReply button(std::string_view arguments, bool held);
  MonitorReply time() const;
  MonitorReply faults() const;
  MonitorReply help() const;

  ArmEngine& engine_;
  std::set<std::uint32_t> breakpoints_;
  std::set<std::tuple<WatchType, std::uint32_t, std::uint32_t>> watchpoints_;
  // The engine's own breakpoints (_exit, DefaultISR): never removed from the core.
  std::set<std::uint32_t> engine_breakpoints_;
  // A watch stop comes after its instruction completed, but GDB steps once
  // more over it before it compares the values: that step is already done.
  bool watch_step_done_ = false;
  std::uint32_t watch_stop_pc_ = 0;
  // The last stop was at a breakpoint, here, and nothing has run since.
  bool breakpoint_stop_ = false;
  std::uint32_t breakpoint_stop_pc_ = 0;
  struct Extra {
    std::string help;
    MonitorCommand command;
  };
  std::map<std::string, Extra, std::less<>> extra_commands_;
};

}  // namespace ufo::engine::arm::gdb
