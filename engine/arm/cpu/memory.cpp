// The slow paths of memory.h: devices through the Bus, code in RAM decoded
// as it runs, a debugger's accesses and watchpoints.
#include "engine/arm/cpu/memory.h"

#include <algorithm>

namespace ufo::engine::arm::cpu {

// An image shorter than its memory leaves the rest at 0xFF in flash and 0 in RAM; a longer one is
// cut off. Breakpoints survive a load: decode_flash() plants those in flash again, fetch_slow()
// those in RAM.
void Cpu::Core::load_image(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram) {
  flash_.assign(layout_.flash_size, 0xFF);
  std::copy_n(flash.begin(), std::min<std::size_t>(flash.size(), flash_.size()), flash_.begin());
  ram_.assign(layout_.ram_size, 0);
  std::copy_n(ram.begin(), std::min<std::size_t>(ram.size(), ram_.size()), ram_.begin());
  ram_ops_.assign(layout_.ram_size / 2 + 1, Op{});  // the last: a run off RAM's end fetches by PC
  ram_code_ = false;
  cycles_ = 0;
  counters_ = CpuCounters{};
  event_cycle_ = kNever;
  decode_flash();
}

// Rebuilds the whole table from the bytes in flash_, one entry per halfword, so a branch can land
// on any even address. The steps are ordered: decode, plant breakpoints, then fuse and count
// around them.
void Cpu::Core::decode_flash() {
  flash_ops_.assign(layout_.flash_size / 2 + 1, Op{});  // the last: a run off flash's end fetches by PC
  for (std::uint32_t off = 0; off + 1 < layout_.flash_size; off += 2) {
    const auto first = static_cast<std::uint16_t>(read_le<2>(flash_.data() + off));
    const auto second = off + 3 < layout_.flash_size ? static_cast<std::uint16_t>(read_le<2>(flash_.data() + off + 2))
                                                     : std::uint16_t{0};
    flash_ops_[off / 2] = decode(layout_.flash_base + off, first, second);
    // A 32-bit instruction whose second half lies past flash's end cannot run. With 8 bytes of
    // flash, one at offset 6 becomes undefined.
    if (off + 3 >= layout_.flash_size && is_32bit(first)) flash_ops_[off / 2] = Op{OpKind::kUndefined};
    // A literal in flash cannot change but by a debugger's write, which decodes again.
    if (Op& op = flash_ops_[off / 2]; op.kind == OpKind::kLdrLit && layout_.flash_size >= 4 &&
                                      op.imm - layout_.flash_base <= layout_.flash_size - 4) {
      // imm changes meaning here, from the literal's address to its value. The unsigned compare
      // above also rejects addresses below flash, which wrap to large offsets.
      op.kind = OpKind::kLdrConst;
      op.imm = read_le<4>(flash_.data() + (op.imm - layout_.flash_base));
    }
  }
  for (auto& [address, hidden] : breakpoints_) {
    // A breakpoint below flash wraps to a large offset, so one test rejects both sides.
    const std::uint32_t off = address - layout_.flash_base;
    if (off < layout_.flash_size) {
      // The saved operation is the plain one, taken before any fusing.
      hidden = flash_ops_[off / 2];
      flash_ops_[off / 2].kind = OpKind::kBreakpoint;
    }
  }
  // Must follow the breakpoints: fused first, a compare would carry its branch along and run past
  // a breakpoint set on that branch.
  fuse_compare_branches();
  count_nop_runs();
}

// A compare right before a B<cond> becomes one operation of both (neither
// of them a breakpoint), so that the run loop dispatches once for the two.
void Cpu::Core::fuse_compare_branches() {
  auto condition = [](const Op& op) {
    const auto k = static_cast<unsigned>(op.kind), first = static_cast<unsigned>(OpKind::kBeq);
    // Kinds before kBeq wrap to large numbers and fail the test too. This needs the 14 conditional
    // branches to be consecutive in OpKind.
    return k - first < 14 ? static_cast<int>(k - first) : -1;
  };
  // Each fused family must list its conditions in the same order as the plain branches: kBeq + 1
  // after a kCmpImm gives kCmpImmBeq + 1.
  auto kind = [](OpKind first, int cond) { return static_cast<OpKind>(static_cast<unsigned>(first) + static_cast<unsigned>(cond)); };
  // Only the compare's entry changes. The branch keeps its own, so a jump straight to it still
  // works.
  for (std::size_t i = 0; i + 1 < flash_ops_.size(); ++i) {
    Op& op = flash_ops_[i];
    const int cond = condition(flash_ops_[i + 1]);
    if (cond < 0) continue;
    const std::uint32_t target = flash_ops_[i + 1].imm;
    switch (op.kind) {
      // imm is needed for the branch target, so the compare's 8-bit immediate moves to the m
      // field.
      case OpKind::kCmpImm: op = Op{kind(OpKind::kCmpImmBeq, cond), 0, op.n, static_cast<std::uint8_t>(op.imm), target}; break;
      case OpKind::kCmpReg: op = Op{kind(OpKind::kCmpRegBeq, cond), 0, op.n, op.m, target}; break;
      case OpKind::kTst: op = Op{kind(OpKind::kTstBeq, cond), 0, op.n, op.m, target}; break;
      // Unlike the compares, SUBS also writes a result, so d is kept.
      case OpKind::kSubsImm: op = Op{kind(OpKind::kSubsImmBeq, cond), op.d, op.n, static_cast<std::uint8_t>(op.imm), target}; break;
      default: break;
    }
  }
}

// Each NOP in flash learns how many NOPs follow it without a break (a
// breakpoint ends a run), so that the run loop executes them at once.
void Cpu::Core::count_nop_runs() {
  std::uint32_t run = 0;
  // Walks backwards so that each count builds on the next entry's. The count includes the NOP
  // itself: three in a row get 3, 2, 1.
  for (std::size_t i = flash_ops_.size(); i-- > 0;) {
    Op& op = flash_ops_[i];
    run = op.kind == OpKind::kNop ? run + 1 : 0;
    if (run) op.imm = run;
  }
}

// Code outside flash: RAM decoded on first use; anywhere else a bus error.
// Returns an operation of kind kDecode when the fetch faulted.
const Op& Cpu::Core::fetch_slow() {
  static const Op kFaulted{};
  const std::uint32_t off = pc_ - layout_.ram_base;
  if (off + 1 >= layout_.ram_size) {
    fault(FaultCause::kBusError, AccessKind::kFetch, pc_);
    return kFaulted;
  }
  Op& op = ram_ops_[off / 2];
  // kDecode marks an entry not decoded yet, or dropped by code_written().
  if (op.kind == OpKind::kDecode) {
    const auto first = static_cast<std::uint16_t>(read_le<2>(ram_.data() + off));
    if (is_32bit(first) && off + 3 >= layout_.ram_size) {
      // The first halfword was readable, so the fault address is that of the second.
      fault(FaultCause::kBusError, AccessKind::kFetch, pc_ + 2);
      return kFaulted;
    }
    const auto second = is_32bit(first) ? static_cast<std::uint16_t>(read_le<2>(ram_.data() + off + 2)) : std::uint16_t{0};
    op = decode(pc_, first, second);
    // From now on stores to RAM must call code_written(); until the first decode they skip that
    // cost.
    ram_code_ = true;
    if (auto bp = breakpoints_.find(pc_); bp != breakpoints_.end()) {
      // The breakpoint keeps the real operation. After a store drops the entry, the next fetch
      // comes back here, renews the saved operation and plants the breakpoint again.
      bp->second = op;
      op.kind = OpKind::kBreakpoint;
    }
  }
  return op;
}

// A store to RAM drops the decoded operations it overlaps, and the one
// before (a 32-bit instruction's second halfword may have changed).
void Cpu::Core::code_written(std::uint32_t off, unsigned size) {
  // A 4-byte store at offset 8 drops entries 3, 4 and 5; at offset 0 there is no entry before.
  const std::uint32_t first = off / 2 > 0 ? off / 2 - 1 : 0;
  const std::uint32_t last = (off + size - 1) / 2;
  for (std::uint32_t i = first; i <= last && i < ram_ops_.size(); ++i) ram_ops_[i].kind = OpKind::kDecode;
}

// False means no value was delivered: either a fault was raised or retry_ is set.
bool Cpu::Core::device_load(std::uint32_t address, unsigned size, std::uint32_t& value, unsigned index) {
  if (in_range(address, kSystemBase, kSystemSize)) {
    // Even a read can change state here: reading SysTick's control register clears COUNTFLAG.
    idle_dirty_ = true;
    access_cycle_ = cycles_ + 1 + (index == kSingleAccess ? 0 : index);
    if (system_load(address, size, value, index)) return true;
    fault(FaultCause::kBusError, AccessKind::kRead, address);
    return false;
  }
  DeviceAccess access{address, static_cast<std::uint8_t>(size), handler_mode(), false, pc_,
                      cycles_ + 1 + (index == kSingleAccess ? 0 : index)};
  const bool fast = index == kSingleAccess && in_range(address, layout_.io_port_base, layout_.io_port_size);
  // With cycles_ at 100, the port sees cycle 100, another single access 101, and the third word of
  // a multiple transfer (index 2) 103.
  if (fast) access.cycle = cycles_;
  access_cycle_ = access.cycle;
  switch (bus_.read(access, value)) {
    case BusStatus::kOk: idle_dirty_ = true; break;
    // A stable read leaves idle_dirty_ alone and only notes that a device was read.
    case BusStatus::kOkStable: idle_read_device_ = true; break;
    case BusStatus::kError:
      fault(FaultCause::kBusError, AccessKind::kRead, address);
      return false;
    case BusStatus::kRetry:
      // No fault, and neither the access count nor the cycles change.
      retry_ = true;
      return false;
  }
  ++counters_.device_accesses;
  if (fast) --cycles_;  // the single-cycle port: the instruction takes one cycle
  return true;
}

// Mirrors device_load(), but leaves idle_dirty_ to store(), which sets it before calling.
bool Cpu::Core::device_store(std::uint32_t address, unsigned size, std::uint32_t value, unsigned index) {
  if (in_range(address, kSystemBase, kSystemSize)) {
    access_cycle_ = cycles_ + 1 + (index == kSingleAccess ? 0 : index);
    if (system_store(address, size, value, index)) return true;
    fault(FaultCause::kBusError, AccessKind::kWrite, address);
    return false;
  }
  DeviceAccess access{address, static_cast<std::uint8_t>(size), handler_mode(), false, pc_,
                      cycles_ + 1 + (index == kSingleAccess ? 0 : index)};
  const bool fast = index == kSingleAccess && in_range(address, layout_.io_port_base, layout_.io_port_size);
  if (fast) access.cycle = cycles_;
  access_cycle_ = access.cycle;
  switch (bus_.write(access, value)) {
    case BusStatus::kOk: case BusStatus::kOkStable: break;
    case BusStatus::kError:
      fault(FaultCause::kBusError, AccessKind::kWrite, address);
      return false;
    case BusStatus::kRetry:
      retry_ = true;
      return false;
  }
  ++counters_.device_accesses;
  // store() copies cycles_ back to the run loop, so the saved cycle reaches it.
  if (fast) --cycles_;
  return true;
}

// Runs after the access has been done, so a watched write is already in memory when the core
// stops.
void Cpu::Core::watch(std::uint32_t address, unsigned size, std::uint32_t value, bool write, std::uint64_t cycle) {
  if (observe_accesses_) observer_->access(address, size, value, write, cycle);
  for (const Watch& w : watches_) {
    // Bit 0 of the kind selects reads, bit 1 writes.
    const bool kind = write ? (static_cast<unsigned>(w.kind) & 2) : (static_cast<unsigned>(w.kind) & 1);
    // Overlap is enough: a word access at 0x20000000 hits a one-byte watch at 0x20000002.
    if (kind && address < w.address + w.size && w.address < address + size) {
      watch_hit_ = WatchHit{address, pc_, write ? WatchKind::kWrite : WatchKind::kRead, value};
      stop_now(Stop::kWatchpoint);
      return;
    }
  }
}

// Raises no fault, costs no cycles and triggers no watchpoint. On failure value is untouched;
// reset() relies on this, as its zeros then stand.
bool Cpu::Core::read_word_direct(std::uint32_t address, std::uint32_t& value) const {
  if (address & 3) return false;
  if (const std::uint32_t off = address - layout_.ram_base; off < layout_.ram_size) {
    value = read_le<4>(ram_.data() + off);
    return true;
  }
  if (const std::uint32_t off = address - layout_.flash_base; off < layout_.flash_size) {
    value = read_le<4>(flash_.data() + off);
    return true;
  }
  return false;
}

// Flash is refused, so enter_exception() sees a stack pointer leading there as a frame it cannot
// write.
bool Cpu::Core::write_word_direct(std::uint32_t address, std::uint32_t value) {
  const std::uint32_t off = address - layout_.ram_base;
  if ((address & 3) || off >= layout_.ram_size) return false;
  write_le<4>(ram_.data() + off, value);
  // An exception frame can land on decoded code just as a store can.
  if (ram_code_) code_written(off, 4);
  return true;
}

// The region is chosen anew at each step, so one request may cross from memory into devices. On
// failure the bytes read so far stay in out.
bool Cpu::Core::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size();) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (const std::uint32_t off = a - layout_.ram_base; off < layout_.ram_size) {
      out[i++] = ram_[off];
    } else if (const std::uint32_t off2 = a - layout_.flash_base; off2 < layout_.flash_size) {
      out[i++] = flash_[off2];
    } else {
      // A device register: the widest aligned access that fits.
      const unsigned size = (a % 4 == 0 && out.size() - i >= 4) ? 4 : (a % 2 == 0 && out.size() - i >= 2) ? 2 : 1;
      std::uint32_t v = 0;
      if (in_range(a, kSystemBase, kSystemSize)) {
        if (!system_load(a, size, v, kSingleAccess)) return false;
      } else if (bus_.read(DeviceAccess{a, static_cast<std::uint8_t>(size), handler_mode(), true, pc_, cycles_}, v) ==
                 BusStatus::kError) {
        return false;
      }
      // Lowest byte first: 0x11223344 comes out as 44 33 22 11.
      for (unsigned k = 0; k < size; ++k) out[i++] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  }
  return true;
}

// Unlike a program's store, this can change flash.
bool Cpu::Core::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  bool flash_changed = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (const std::uint32_t off = a - layout_.ram_base; off < layout_.ram_size) {
      ram_[off] = bytes[i++];
      if (ram_code_) code_written(off, 1);
    } else if (const std::uint32_t off2 = a - layout_.flash_base; off2 < layout_.flash_size) {
      flash_[off2] = bytes[i++];
      flash_changed = true;
    } else {
      const unsigned size = (a % 4 == 0 && bytes.size() - i >= 4) ? 4 : (a % 2 == 0 && bytes.size() - i >= 2) ? 2 : 1;
      std::uint32_t v = 0;
      for (unsigned k = 0; k < size; ++k) v |= std::uint32_t{bytes[i + k]} << (8 * k);
      i += size;
      if (in_range(a, kSystemBase, kSystemSize)) {
        if (!system_store(a, size, v, kSingleAccess)) return false;
      } else if (bus_.write(DeviceAccess{a, static_cast<std::uint8_t>(size), handler_mode(), true, pc_, cycles_}, v) ==
                 BusStatus::kError) {
        return false;
      }
    }
  }
  idle_dirty_ = true;
  // One changed byte can affect folded literals, fused pairs and NOP runs elsewhere, so the whole
  // table is rebuilt, once after the loop.
  if (flash_changed) decode_flash();
  return true;
}

}  // namespace ufo::engine::arm::cpu
