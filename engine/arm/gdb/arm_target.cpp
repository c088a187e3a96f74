/*
 * Carries out a debugger's requests on the engine's core: registers, memory, breakpoints,
 * watchpoints, runs, steps and text commands. The client's breakpoints and watchpoints are kept in
 * sets here as well as in the core, so that duplicates are filtered and they can be set again
 * after an engine reset. run() and step() first pass a breakpoint they stopped at through
 * leave_breakpoint(), then call the engine's run_debug(), and outcome() turns the result into a
 * reply. outcome() also records where a stop fell, which the next run() or step() relies on;
 * register and memory writes cancel part of that record.
 */
#include "engine/arm/gdb/arm_target.h"

#include <algorithm>
#include <cstdio>

#include "board/types.h"

namespace ufo::engine::arm::gdb {
namespace {

// The chip's address space as the client may use it: flash read-only (so
// GDB sets hardware breakpoints there), RAM, the peripherals, the core's
// system registers and the single-cycle I/O port.
constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x00100000;
constexpr std::uint32_t kSystemBase = 0xE0000000, kSystemSize = 0x00100000;
constexpr std::uint32_t kIoPortBase = 0xF8000000, kIoPortSize = 0x00100000;

// The sum is made in 64 bits, so a range near the top of the 32-bit space does not wrap to a low
// address and pass.
bool inside(std::uint64_t address, std::uint64_t length, std::uint32_t base, std::uint32_t size) {
  return address >= base && address + length <= std::uint64_t{base} + size;
}

bool in_flash(std::uint64_t address, std::uint64_t length) { return inside(address, length, kFlashBase, kFlashSize); }
bool in_ram(std::uint64_t address, std::uint64_t length) { return inside(address, length, kRamBase, kRamSize); }
bool in_devices(std::uint64_t address, std::uint64_t length) {
  return inside(address, length, kPeripheralBase, kPeripheralSize) || inside(address, length, kSystemBase, kSystemSize) ||
         inside(address, length, kIoPortBase, kIoPortSize);
}

cpu::WatchKind watch_kind(WatchType t) {
  switch (t) {
    case WatchType::kRead: return cpu::WatchKind::kRead;
    case WatchType::kWrite: return cpu::WatchKind::kWrite;
    case WatchType::kAccess: return cpu::WatchKind::kAccess;
  }
  return cpu::WatchKind::kAccess;
}

// "SW1".."SW4" (any case) as 1..4; 0 otherwise.
int switch_number(std::string_view word) {
  if (word.size() != 3 || (word[0] != 'S' && word[0] != 's') || (word[1] != 'W' && word[1] != 'w')) return 0;
  // The digit's character code gives the number: '3' - '0' is 3. "SW0" and "SW5" fall to 0, which
  // button() reports as an error.
  return word[2] >= '1' && word[2] <= '4' ? word[2] - '0' : 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string seconds(board::Time t) {
  char text[32];
  // Time counts picoseconds, so nine decimals show whole nanoseconds: 1500000000000 prints as
  // 1.500000000 s.
  std::snprintf(text, sizeof text, "%.9f s", static_cast<double>(t) / board::kSecond);
  return text;
}

}  // namespace

ArmTarget::ArmTarget(ArmEngine& engine) : engine_(engine) {
  for (const char* name : {"_exit", "DefaultISR"}) {
    // Bit 0 is the Thumb mark, not part of the instruction's address, and client breakpoints are
    // looked up here by the plain address. A name the image lacks is skipped, so a stripped image
    // leaves the set empty.
    if (const auto s = engine_.find_symbol(name)) engine_breakpoints_.insert(static_cast<std::uint32_t>(s->address) & ~1u);
  }
}

void ArmTarget::add_monitor_command(const std::string& name, const std::string& help, MonitorCommand command) {
  extra_commands_[name] = Extra{help, std::move(command)};
}

std::uint32_t ArmTarget::read_register(int number) const {
  const cpu::Registers r = engine_.cpu().registers();
  if (number >= 0 && number < 16) return r.r[static_cast<std::size_t>(number)];
  switch (number) {
    case kRegisterXpsr: return r.xpsr;
    case kRegisterMsp: return r.msp;
    case kRegisterPsp: return r.psp;
    case kRegisterPrimask: return r.primask ? 1 : 0;
    case kRegisterControl: return r.control;
    default: return 0;
  }
}

void ArmTarget::write_register(int number, std::uint32_t value) {
  cpu::Registers r = engine_.cpu().registers();
  // SP is the active one of MSP and PSP: writing one writes the other too.
  const bool on_psp = (r.control & 2) != 0 && (r.xpsr & 0x3F) == 0;
  // on_psp above holds when CONTROL bit 1 selects PSP and the exception number in xPSR is 0
  // (thread mode); handlers run on MSP. It is taken from the registers as they were before this
  // write.
  if (number >= 0 && number < 16) {
    r.r[static_cast<std::size_t>(number)] = value;
    if (number == cpu::kSp) (on_psp ? r.psp : r.msp) = value;
  } else if (number == kRegisterXpsr) {
    r.xpsr = value;
  } else if (number == kRegisterMsp) {
    r.msp = value;
    if (!on_psp) r.r[cpu::kSp] = value;
  } else if (number == kRegisterPsp) {
    r.psp = value;
    if (on_psp) r.r[cpu::kSp] = value;
  } else if (number == kRegisterPrimask) {
    r.primask = (value & 1) != 0;
  } else if (number == kRegisterControl) {
    r.control = value & 3;
  } else {
    return;
  }
  engine_.cpu().set_registers(r);
  // The client changed the state, so the next step must execute an instruction instead of being
  // answered as already done.
  watch_step_done_ = false;
}

std::size_t ArmTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  cpu::Cpu& core = engine_.cpu();
  // Flash and RAM only: a device register read goes to the board as an
  // access of the firmware's would, and one the board cannot honour (a
  // closed clock gate, a register that is not there) is recorded as its
  // fault and freezes the firmware. A look must not change the run.
  const auto mapped = [](std::uint64_t a, std::uint64_t n) { return in_flash(a, n) || in_ram(a, n); };
  if (mapped(address, out.size()) && core.debug_read(address, out)) return out.size();
  // Part of it is outside the map or does not answer: the readable start,
  // a register (at most a word, aligned) at a time.
  std::size_t n = 0;
  // Example: 8 bytes from 0x20002FFE. The first chunk is 2 bytes, up to the word boundary; the
  // next starts at 0x20003000, the end of RAM, so the loop stops and the count is 2.
  while (n < out.size()) {
    const std::uint64_t a = std::uint64_t{address} + n;
    const std::size_t chunk = std::min<std::size_t>(out.size() - n, 4 - (a % 4));
    if (!mapped(a, chunk) || !core.debug_read(static_cast<std::uint32_t>(a), out.subspan(n, chunk))) break;
    n += chunk;
  }
  return n;
}

bool ArmTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Flash is read-only to the client, as the memory map says.
  if (!in_ram(address, bytes.size()) && !in_devices(address, bytes.size())) return false;
  // Writes may reach device registers, which read_memory() leaves alone: here the client asks for
  // the change.
  const bool ok = engine_.cpu().debug_write(address, bytes);
  watch_step_done_ = false;
  return ok;
}

bool ArmTarget::add_breakpoint(std::uint32_t address) {
  if (!in_flash(address, 2) && !in_ram(address, 2)) return false;
  // insert().second is false for an address already set, so the core is told of a breakpoint once;
  // a repeat still returns true. One of the engine's own is in the core already and is only noted
  // in the set.
  if (breakpoints_.insert(address).second && !engine_breakpoints_.contains(address)) {
    engine_.cpu().add_breakpoint(address);
  }
  return true;
}

bool ArmTarget::remove_breakpoint(std::uint32_t address) {
  if (breakpoints_.erase(address) == 0) return false;
  if (!engine_breakpoints_.contains(address)) engine_.cpu().remove_breakpoint(address);
  return true;
}

bool ArmTarget::add_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) {
  if (length == 0 || (!in_ram(address, length) && !in_devices(address, length) && !in_flash(address, length))) {
    return false;
  }
  // The key is type, address and length together, so a read and a write watchpoint on one word are
  // separate entries, and a removal has to name all three as they were given.
  if (watchpoints_.insert({type, address, length}).second) {
    engine_.cpu().add_watchpoint(address, length, watch_kind(type));
  }
  return true;
}

bool ArmTarget::remove_watchpoint(WatchType type, std::uint32_t address, std::uint32_t length) {
  if (watchpoints_.erase({type, address, length}) == 0) return false;
  engine_.cpu().remove_watchpoint(address, length, watch_kind(type));
  return true;
}

void ArmTarget::clear_debug_state() {
  // Only the client's breakpoints go; breakpoint_stop_ stays set, since the core may still stand
  // at one and leave_breakpoint() has to deal with it on the next run.
  for (const std::uint32_t a : breakpoints_) {
    if (!engine_breakpoints_.contains(a)) engine_.cpu().remove_breakpoint(a);
  }
  breakpoints_.clear();
  for (const auto& [type, address, length] : watchpoints_) {
    engine_.cpu().remove_watchpoint(address, length, watch_kind(type));
  }
  watchpoints_.clear();
  watch_step_done_ = false;
}

std::vector<MemoryRegion> ArmTarget::memory_map() const {
  using K = MemoryRegion::Kind;
  return {{K::kReadOnly, kFlashBase, kFlashSize},
          {K::kReadWrite, kRamBase, kRamSize},
          {K::kReadWrite, kPeripheralBase, kPeripheralSize},
          {K::kReadWrite, kSystemBase, kSystemSize},
          {K::kReadWrite, kIoPortBase, kIoPortSize}};
}

RunOutcome ArmTarget::outcome(DebugStop stop) {
  RunOutcome o;
  switch (stop) {
    case DebugStop::kTime: o.reason = StopReason::kTime; break;
    case DebugStop::kFrame: o.reason = StopReason::kFrame; break;
    case DebugStop::kState: o.reason = StopReason::kState; break;
    case DebugStop::kBreakpoint:
      o.stop = StopEvent{StopKind::kBreakpoint};
      breakpoint_stop_ = true;
      // leave_breakpoint() compares this PC on the next resume to learn whether the core still
      // stands here.
      breakpoint_stop_pc_ = engine_.cpu().pc();
      break;
    case DebugStop::kStep: o.stop = StopEvent{StopKind::kStep}; break;
    case DebugStop::kHalted: o.stop = StopEvent{StopKind::kBreakpoint}; break;  // a BKPT instruction
    case DebugStop::kWatchpoint: {
      const cpu::WatchHit& hit = engine_.cpu().watch_hit();
      // Named by the kind of watchpoint that caught it.
      WatchType type = hit.kind == cpu::WatchKind::kWrite ? WatchType::kWrite : WatchType::kRead;
      for (const auto& [t, address, length] : watchpoints_) {
        if (hit.address >= address && hit.address < std::uint64_t{address} + length &&
            (t == WatchType::kAccess || t == type)) {
          type = t;
          break;
        }
      }
      o.stop = StopEvent{StopKind::kWatchpoint, hit.address, type};
      watch_step_done_ = true;
      watch_stop_pc_ = engine_.cpu().pc();
      break;
    }
  }
  // Firmware that is no longer running outranks a time or frame limit reached in the same run, but
  // not a debugger's stop.
  if (state() != FirmwareState::kRunning && !o.stop) o.reason = StopReason::kState;
  return o;
}

std::optional<DebugStop> ArmTarget::leave_breakpoint(const RunLimit& limit) {
  const std::uint32_t pc = engine_.cpu().pc();
  if (!breakpoint_stop_ || pc != breakpoint_stop_pc_) return std::nullopt;
  // The core runs the instruction under a breakpoint it stopped at when it
  // next meets that breakpoint. The client took the breakpoint away to step
  // over it: step through it here, so that the next hit is not the one run.
  const bool in_core = breakpoints_.contains(pc) || engine_breakpoints_.contains(pc);
  // Setting the breakpoint again for this one step lets the core use up its pending pass; left
  // over, it would swallow the first hit if the client set the breakpoint there once more.
  if (!in_core) engine_.cpu().add_breakpoint(pc);
  const DebugStop first = engine_.run_debug(limit, true);
  if (!in_core) engine_.cpu().remove_breakpoint(pc);
  // A limit that fell before the instruction leaves the flag set, so the next resume tries again.
  if (first == DebugStop::kStep) breakpoint_stop_ = false;
  return first;
}

RunOutcome ArmTarget::run(const RunLimit& limit) {
  watch_step_done_ = false;
  // Only a finished step lets the run go on; a limit, a watchpoint or another stop met on the way
  // is the result.
  if (const auto first = leave_breakpoint(limit); first && *first != DebugStop::kStep) return outcome(*first);
  return outcome(engine_.run_debug(limit, false));
}

RunOutcome ArmTarget::step(const RunLimit& limit) {
  if (watch_step_done_ && engine_.cpu().pc() == watch_stop_pc_) {
    watch_step_done_ = false;
    return RunOutcome{StopEvent{StopKind::kStep}, StopReason::kTime};
  }
  watch_step_done_ = false;
  // Whatever it returned is the whole step; running on would execute a second instruction.
  if (const auto first = leave_breakpoint(limit)) return outcome(*first);
  return outcome(engine_.run_debug(limit, true));
}

FirmwareState ArmTarget::state() const { return engine_.state(); }

board::Time ArmTarget::now() const { return engine_.board().now(); }

MonitorReply ArmTarget::monitor(std::string_view command) {
  command = trim(command);
  // Without a space find() gives npos and substr() takes the whole command. "press SW2" splits
  // into "press" and "SW2".
  const std::string_view name = command.substr(0, command.find(' '));
  const std::string_view arguments = trim(command.substr(name.size()));
  if (name == "reset" && (arguments.empty() || arguments == "halt")) return reset();
  if (name == "press") return button(arguments, true);
  if (name == "release") return button(arguments, false);
  if (name == "time" && arguments.empty()) return time();
  if (name == "faults" && arguments.empty()) return faults();
  if (name == "help" || name.empty()) return help();
  if (const auto e = extra_commands_.find(name); e != extra_commands_.end()) return e->second.command(arguments);
  return {false, "unknown monitor command '" + std::string(command) + "'; 'monitor help' lists them", false};
}

MonitorReply ArmTarget::reset() {
  engine_.reset();
  breakpoint_stop_ = false;
  // The engine's reset forgets the core's breakpoints: the client's stay.
  for (const std::uint32_t a : breakpoints_) {
    if (!engine_breakpoints_.contains(a)) engine_.cpu().add_breakpoint(a);
  }
  // Cleared before setting them again, so that none is in the core twice whatever the reset kept.
  engine_.cpu().clear_watchpoints();
  for (const auto& [type, address, length] : watchpoints_) {
    engine_.cpu().add_watchpoint(address, length, watch_kind(type));
  }
  watch_step_done_ = false;
  return {true, "reset: halted at the reset vector, PC " + hex32(engine_.cpu().pc()), true};
}

MonitorReply ArmTarget::button(std::string_view arguments, bool held) {
  const int n = switch_number(arguments);
  if (n == 0) return {false, "which switch? SW1, SW2, SW3 or SW4", false};
  engine_.board().set_button(n, held);
  return {true, "SW" + std::to_string(n) + (held ? " pressed" : " released"), false};
}

MonitorReply ArmTarget::time() const {
  const board::Board& b = engine_.board();
  return {true, "virtual time " + seconds(b.now()) + ", frame " + std::to_string(b.frame_count()), false};
}

MonitorReply ArmTarget::faults() const {
  std::string text;
  if (engine_.state() == FirmwareState::kFrozen) text += "frozen: " + engine_.frozen_reason() + "\n";
  const board::Board& b = engine_.board();
  for (const board::Fault& f : b.faults()) {
    text += seconds(f.time) + "  " + board::fault_kind_name(f.kind) + "  " + hex32(f.address) + "  " + f.what;
    if (f.pc != 0) text += "  (pc " + hex32(f.pc) + ")";
    text += "\n";
  }
  // The board can count more faults than it keeps: 40 counted with 32 kept adds "8 more not kept".
  if (b.fault_count() > b.faults().size()) {
    text += std::to_string(b.fault_count() - b.faults().size()) + " more not kept\n";
  }
  if (text.empty()) text = "no faults";
  return {true, text, false};
}

MonitorReply ArmTarget::help() const {
  std::string text =
      "reset, reset halt    reset the board and the firmware; the target stays halted at the reset vector\n"
      "time                 virtual time and frame\n"
      "press SWn            hold switch n (1-4)\n"
      "release SWn          let switch n go\n"
      "faults               why the firmware froze, and the board's faults\n";
  for (const auto& [name, extra] : extra_commands_) text += extra.help + "\n";
  return {true, text, false};
}

}  // namespace ufo::engine::arm::gdb
