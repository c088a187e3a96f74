// The public face of the core: forwards to Cpu::Core.
#include "engine/arm/cpu/cpu.h"

#include "engine/arm/cpu/core.h"

namespace ufo::engine::arm::cpu {

// Each call passes to the one Core object owned here, which holds the registers, memories, decoded
// code and run state. Two kinds of calls do more than forward. A change of the observer or the
// watch list is followed by refresh_watching(), because the run loop relies on flags cached there.
// A change of a breakpoint alters the decoded operations, so the code around it is decoded again.
Cpu::Cpu(Bus& bus, CpuOptions options) : core_(std::make_unique<Core>(bus, options)) {}
// Defined here because unique_ptr needs the complete Core type to delete it, and cpu.h only
// declares it.
Cpu::~Cpu() = default;

void Cpu::load(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram) {
  core_->load_image(flash, ram);
  // Told last, so that the observer already finds the new memories in place.
  if (core_->observer_) core_->observer_->reloaded();
}
std::span<const std::uint8_t> Cpu::flash() const { return core_->flash_; }
std::span<const std::uint8_t> Cpu::ram() const { return core_->ram_; }
bool Cpu::debug_read(std::uint32_t address, std::span<std::uint8_t> out) { return core_->debug_read(address, out); }
bool Cpu::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return core_->debug_write(address, bytes);
}

void Cpu::reset() { core_->reset(); }
Registers Cpu::registers() const { return core_->registers(); }
void Cpu::set_registers(const Registers& r) { core_->set_registers(r); }
// r_[15] is not kept up to date, so the PC comes from pc_. Any other n outside 0-15 makes at()
// throw.
std::uint32_t Cpu::reg(int n) const { return n == kPc ? core_->pc_ : core_->r_.at(static_cast<std::size_t>(n)); }
// Goes through a full register snapshot, so that writing r15 reaches pc_ and not the unused
// r_[15].
void Cpu::set_reg(int n, std::uint32_t value) {
  Registers r = core_->registers();
  r.r.at(static_cast<std::size_t>(n)) = value;
  core_->set_registers(r);
}
std::uint32_t Cpu::pc() const { return core_->pc_; }
std::uint64_t Cpu::cycles() const { return core_->cycles_; }
const CpuCounters& Cpu::counters() const { return core_->counters_; }
bool Cpu::sleeping() const { return core_->sleeping_; }
bool Cpu::locked_up() const { return core_->locked_up_; }
const FaultRecord& Cpu::last_fault() const { return core_->fault_; }
int Cpu::current_exception() const { return static_cast<int>(core_->ipsr_); }

Stop Cpu::run(std::uint64_t cycle_limit) { return core_->run(cycle_limit); }
Stop Cpu::step() { return core_->step(); }
void Cpu::request_stop() { core_->request_stop(); }
void Cpu::set_event_cycle(std::uint64_t cycle) { core_->set_event_cycle(cycle); }
void Cpu::recheck_interrupts() { core_->recheck_interrupts(); }
void Cpu::raise_nmi() { core_->raise_nmi(); }
void Cpu::skip_to(std::uint64_t cycle) { core_->skip_to(cycle); }

void Cpu::set_observer(Observer* observer) {
  core_->observer_ = observer;
  core_->refresh_watching();
}
void Cpu::add_breakpoint(std::uint32_t address) { core_->add_breakpoint(address); }
void Cpu::remove_breakpoint(std::uint32_t address) { core_->remove_breakpoint(address); }
void Cpu::clear_breakpoints() { core_->clear_breakpoints(); }
void Cpu::add_watchpoint(std::uint32_t address, std::uint32_t size, WatchKind kind) {
  // Duplicates are kept as separate entries.
  core_->watches_.push_back({address, size, kind});
  core_->refresh_watching();
}
void Cpu::remove_watchpoint(std::uint32_t address, std::uint32_t size, WatchKind kind) {
  // Only an exact match of address, size and kind goes, with all its duplicates; a 4-byte watch
  // stays when 2 bytes at its address are named.
  std::erase_if(core_->watches_, [&](const Cpu::Core::Watch& w) {
    return w.address == address && w.size == size && w.kind == kind;
  });
  core_->refresh_watching();
}
void Cpu::clear_watchpoints() {
  core_->watches_.clear();
  core_->refresh_watching();
}
const WatchHit& Cpu::watch_hit() const { return core_->watch_hit_; }
CpuOptions& Cpu::options() { return core_->options_; }

// Breakpoints live in the decoded code: the operation at the address is
// kept aside and replaced by one that stops, so that none costs nothing.
void Cpu::Core::add_breakpoint(std::uint32_t address) {
  address &= ~1u;
  if (breakpoints_.contains(address)) return;
  // The entry must exist before decoding, which looks up breakpoints by address.
  breakpoints_[address] = Op{};
  // The unsigned subtraction wraps for an address below the base, so one compare checks both ends.
  if (const std::uint32_t off = address - layout_.flash_base; off < layout_.flash_size) {
    decode_flash();  // keeps the operation aside; no NOP run or fused pair goes past the breakpoint
  } else if (const std::uint32_t roff = address - layout_.ram_base; roff < layout_.ram_size) {
    // One entry per halfword: RAM offset 0x10 is entry 8.
    ram_ops_[roff / 2] = Op{};  // decoded again on its next fetch, with the breakpoint
  }
}

void Cpu::Core::remove_breakpoint(std::uint32_t address) {
  address &= ~1u;
  auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return;
  // Erased first, or decoding would put the breakpoint back.
  breakpoints_.erase(it);
  if (const std::uint32_t off = address - layout_.flash_base; off < layout_.flash_size) {
    decode_flash();
  } else if (const std::uint32_t roff = address - layout_.ram_base; roff < layout_.ram_size) {
    ram_ops_[roff / 2] = Op{};
  }
}

// Ends because stored addresses have bit 0 clear, so each call finds and erases its entry.
void Cpu::Core::clear_breakpoints() {
  while (!breakpoints_.empty()) remove_breakpoint(breakpoints_.begin()->first);
}

}  // namespace ufo::engine::arm::cpu
