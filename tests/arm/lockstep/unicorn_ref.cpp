/*
 * Runs one Thumb instruction at a time on a Unicorn engine and reports what it did as a RefStep.
 * The flash and RAM vectors back the emulated memory directly, so the two stay in step without
 * copying. During a step, static callbacks get the object through the user pointer, append to
 * accesses_ and note an exception number in last_intno_; step() clears both first and turns them
 * into an event afterwards. Exception entry and return are worked out here in plain arithmetic on
 * a CpuState, read with state() and put back with set_state().
 */
#include "tests/arm/lockstep/unicorn_ref.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ufo::lockstep {
namespace {

constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x00100000;
constexpr std::uint32_t kFgpioBase = 0xF80FF000, kFgpioSize = 0x1000;
constexpr std::uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;

// The index is the position in CpuState::r, so entries 13, 14 and 15 must stay SP, LR and PC.
constexpr int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,
                             UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
                             UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                             UC_ARM_REG_PC};

std::string hex(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

}  // namespace

std::string describe(const CpuState& s) {
  std::string out;
  for (int i = 0; i < 16; ++i) out += (i ? " r" : "r") + std::to_string(i) + "=" + hex(s.r[i]);
  out += " xpsr=" + hex(s.xpsr) + " msp=" + hex(s.msp) + " psp=" + hex(s.psp) +
         " primask=" + std::to_string(s.primask) + " control=" + std::to_string(s.control);
  return out;
}

// The size in bytes follows the direction directly: a word store of 42 at 0x20000000 gives "write4
// [20000000] 0000002a".
std::string describe(const MemAccess& a) {
  return std::string(a.write ? "write" : "read") + std::to_string(a.size) + " [" + hex(a.address) + "] " +
         hex(a.value);
}

const char* ref_event_name(RefEvent e) {
  switch (e) {
    case RefEvent::kStepped: return "stepped";
    case RefEvent::kSvc: return "SVC";
    case RefEvent::kBkpt: return "BKPT";
    case RefEvent::kUndefined: return "undefined";
    case RefEvent::kFault: return "fault";
    case RefEvent::kExceptionReturn: return "exception return";
  }
  return "?";
}

// Both vectors get their final size here. Their addresses are handed to the emulator in open(), so
// resizing either one later would leave it with dangling pointers.
UnicornRef::UnicornRef(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram, DeviceBus devices,
                       std::uint32_t flash_size)
    : flash_(flash_size, 0xFF), ram_(kRamSize, 0), devices_(std::move(devices)) {
  copy_in(flash, ram);
  open();
}

// A fresh emulator for each program: dropping translations from a reused one
// (its code-cache flush) now and then crashed inside the library or left a
// stale block behind, which the fuzz target reported as a disagreement.
void UnicornRef::open() {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  // The model and the buffer size have to be set before the first mapping, because Unicorn 2 fixes
  // them when it initialises the engine.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0), "CPU model");
  // A small translation buffer: a short stream needs little, and the default
  // (1 GB) costs each fresh emulator its mapping. Unicorn before 2.1 cannot set its size.
#ifdef uc_ctl_set_tcg_buffer_size
  check(uc_ctl_set_tcg_buffer_size(uc_, 32u << 20), "translation buffer");
#endif
  check(uc_mem_map_ptr(uc_, kFlashBase, flash_.size(), UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");
  if (devices_.read) {
    check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, &UnicornRef::device_read<kPeripheralBase>, this,
                      &UnicornRef::device_write<kPeripheralBase>, this), "map peripherals");
    check(uc_mmio_map(uc_, kFgpioBase, kFgpioSize, &UnicornRef::device_read<kFgpioBase>, this,
                      &UnicornRef::device_write<kFgpioBase>, this), "map fast GPIO");
    check(uc_mmio_map(uc_, kScsBase, kScsSize, &UnicornRef::device_read<kScsBase>, this,
                      &UnicornRef::device_write<kScsBase>, this), "map system space");
  }
  // The handle is overwritten by each registration and not kept, since the hooks live until
  // uc_close.
  uc_hook h;
  // The READ_AFTER kind is needed because a plain read hook runs before the load and has no value
  // to record. The range ends at 0x20002FFF, below the device regions, so a device access is not
  // recorded twice.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ_AFTER, reinterpret_cast<void*>(&UnicornRef::on_read), this,
                    kFlashBase, kRamBase + kRamSize - 1), "read hook");
  // A mapped device's accesses are recorded by its callbacks, not here.
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornRef::on_write), this,
                    kFlashBase, kRamBase + kRamSize - 1), "write hook");
  // A begin above the end (1, 0) makes the hook apply at every address.
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornRef::on_interrupt), this, 1, 0),
        "interrupt hook");
}

UnicornRef::~UnicornRef() {
  if (uc_) uc_close(uc_);
}

// Writes in place, keeping the mapped pointers valid. The fills come first so that nothing of a
// longer earlier image survives behind a shorter one; input beyond the vector's size is cut off.
void UnicornRef::copy_in(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram) {
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  std::copy_n(flash.begin(), std::min(flash.size(), flash_.size()), flash_.begin());
  std::fill(ram_.begin(), ram_.end(), 0);
  std::copy_n(ram.begin(), std::min(ram.size(), ram_.size()), ram_.begin());
}

// Registers start afresh with the new engine, so a caller that needs a given state has to call
// set_state() again.
void UnicornRef::load(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram) {
  if (uc_) uc_close(uc_);
  // Cleared before anything below can throw, so the destructor cannot close the same engine twice.
  uc_ = nullptr;
  copy_in(flash, ram);
  open();
}

void UnicornRef::check(uc_err e, const char* what) const {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

void UnicornRef::reg_write(int id, std::uint32_t v) { check(uc_reg_write(uc_, id, &v), "register write"); }

std::uint32_t UnicornRef::reg_read(int id) const {
  std::uint32_t v = 0;
  check(uc_reg_read(uc_, id, &v), "register read");
  return v;
}

CpuState UnicornRef::state() const {
  CpuState s;
  for (int i = 0; i < 16; ++i) s.r[i] = reg_read(kRegIds[i]);
  s.xpsr = reg_read(UC_ARM_REG_XPSR);
  s.msp = reg_read(UC_ARM_REG_MSP);
  s.psp = reg_read(UC_ARM_REG_PSP);
  s.primask = reg_read(UC_ARM_REG_PRIMASK);
  s.control = reg_read(UC_ARM_REG_CONTROL);
  return s;
}

void UnicornRef::set_state(const CpuState& s) {
  // CONTROL first: it selects which stack pointer r13 names.
  reg_write(UC_ARM_REG_CONTROL, s.control);
  reg_write(UC_ARM_REG_MSP, s.msp);
  reg_write(UC_ARM_REG_PSP, s.psp);
  // r13 is written after MSP and PSP and so decides the value of the active one. A caller that
  // changes the active stack pointer must change r[13] to match, as the exception methods do.
  for (int i = 0; i < 16; ++i) reg_write(kRegIds[i], s.r[i]);
  // Writing the xPSR leaves the Q and GE flags (which ARMv6-M lacks) as they were.
  reg_write(UC_ARM_REG_XPSR_NZCVQG, s.xpsr & 0xF0000000u);
  reg_write(UC_ARM_REG_XPSR, s.xpsr);
  reg_write(UC_ARM_REG_PRIMASK, s.primask);
}

void UnicornRef::on_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* self) {
  static_cast<UnicornRef*>(self)->accesses_.push_back(
      {static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(size), false, static_cast<std::uint32_t>(value)});
}

void UnicornRef::on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* self) {
  static_cast<UnicornRef*>(self)->accesses_.push_back(
      {static_cast<std::uint32_t>(address), static_cast<std::uint8_t>(size), true, static_cast<std::uint32_t>(value)});
}

// Stopping here makes uc_emu_start return without an error, which leaves step() to tell the cases
// apart by the number.
void UnicornRef::on_interrupt(uc_engine* uc, std::uint32_t intno, void* self) {
  static_cast<UnicornRef*>(self)->last_intno_ = static_cast<int>(intno);
  uc_emu_stop(uc);
}

// Unicorn passes an offset within the region, and the user pointer is already taken by the object,
// so the region's base comes in as a template argument: offset 0x48004 in the peripherals becomes
// 0x40048004.
template <std::uint32_t Base>
std::uint64_t UnicornRef::device_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  auto* me = static_cast<UnicornRef*>(self);
  const auto address = static_cast<std::uint32_t>(Base + offset);
  const std::uint32_t v = me->devices_.read(address, size);
  me->accesses_.push_back({address, static_cast<std::uint8_t>(size), false, v});
  return v;
}

template <std::uint32_t Base>
void UnicornRef::device_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  auto* me = static_cast<UnicornRef*>(self);
  const auto address = static_cast<std::uint32_t>(Base + offset);
  me->accesses_.push_back({address, static_cast<std::uint8_t>(size), true, static_cast<std::uint32_t>(value)});
  me->devices_.write(address, size, static_cast<std::uint32_t>(value));
}

RefStep UnicornRef::step() {
  accesses_.clear();
  // The marker for "no exception" is -1 because exception numbers are not negative.
  last_intno_ = -1;
  const std::uint32_t pc = reg_read(UC_ARM_REG_PC);
  // Bit 0 selects Thumb state, which the PC as read does not carry; the last argument limits the
  // run to one instruction.
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 1);
  RefStep out;
  // Copied before the error check, so a step that faults still reports the accesses recorded up to
  // then.
  out.accesses = accesses_;
  if (err != UC_ERR_OK) {
    out.event = err == UC_ERR_INSN_INVALID ? RefEvent::kUndefined : RefEvent::kFault;
    out.detail = uc_strerror(err);
    return out;
  }
  switch (last_intno_) {
    case -1: out.event = RefEvent::kStepped; break;
    case 1: out.event = RefEvent::kUndefined; break;   // EXCP_UDEF
    case 2: out.event = RefEvent::kSvc; break;         // EXCP_SWI
    case 7: out.event = RefEvent::kBkpt; break;        // EXCP_BKPT
    case 8: out.event = RefEvent::kExceptionReturn; break;  // EXCP_EXCEPTION_EXIT
    default: out.event = RefEvent::kFault; break;
  }
  if (last_intno_ >= 0) out.detail = "exception " + std::to_string(last_intno_);
  return out;
}

// Goes past the hooks, so neither this nor write32 adds to accesses_. An address that is not
// mapped throws through check().
std::uint32_t UnicornRef::read32(std::uint32_t address) const {
  std::uint32_t v = 0;
  check(uc_mem_read(uc_, address, &v, 4), "memory read");
  return v;
}

void UnicornRef::write32(std::uint32_t address, std::uint32_t value) {
  check(uc_mem_write(uc_, address, &value, 4), "memory write");
}

std::vector<std::uint8_t> UnicornRef::ram() const { return ram_; }

std::vector<MemAccess> UnicornRef::enter_exception(unsigned number, std::uint32_t vtor) {
  CpuState s = state();
  // CONTROL bit 1 counts only in Thread mode (IPSR 0); a handler that is interrupted stacks on
  // MSP.
  const bool psp = (s.control & 2) && (s.xpsr & 0x1FF) == 0;
  std::uint32_t sp = s.r[13];
  const bool align = (sp & 4) != 0;
  // The frame must start on a multiple of 8. With SP 0x20000104, align is true and 0x200000E4
  // rounds down to 0x200000E0; bit 9 of the stacked xPSR remembers the 4 skipped bytes.
  sp = (sp - 32) & ~7u;
  const std::uint32_t frame[8] = {s.r[0], s.r[1], s.r[2], s.r[3], s.r[12], s.r[14], s.r[15] & ~1u,
                                  (s.xpsr & ~(1u << 9)) | (align ? 1u << 9 : 0)};
  std::vector<MemAccess> out;
  for (int i = 0; i < 8; ++i) {
    write32(sp + 4 * i, frame[i]);
    out.push_back({sp + 4u * i, 4, true, frame[i]});
  }
  // Handler mode is tested first: F1 returns to a handler, FD to Thread mode on PSP, F9 to Thread
  // mode on MSP.
  const std::uint32_t exc_return = (s.xpsr & 0x1FF) != 0 ? 0xFFFFFFF1u : psp ? 0xFFFFFFFDu : 0xFFFFFFF9u;
  if (psp) s.psp = sp; else s.msp = sp;
  s.control &= ~2u;  // Handler mode runs on the main stack
  s.r[13] = s.msp;
  s.r[14] = exc_return;
  s.xpsr = (s.xpsr & 0xF0000000u) | (1u << 24) | (number & 0x1FF);
  // Vector entries are words, so exception 11 is read from vtor + 0x2C. Bit 0 of the entry is the
  // Thumb marker, not part of the address. This read is not in the returned list.
  s.r[15] = read32(vtor + 4 * number) & ~1u;
  set_state(s);
  return out;
}

// The stack pointers and the frame are left alone, so a later return_from_exception still finds
// the first context.
void UnicornRef::tail_chain(unsigned number, std::uint32_t exc_return, std::uint32_t vtor) {
  CpuState s = state();
  s.r[14] = exc_return;
  s.xpsr = (s.xpsr & 0xF0000000u) | (1u << 24) | (number & 0x1FF);
  s.r[15] = read32(vtor + 4 * number) & ~1u;
  set_state(s);
}

std::vector<MemAccess> UnicornRef::return_from_exception(std::uint32_t exc_return) {
  CpuState s = state();
  const bool to_psp = (exc_return & 0xF) == 0xD;
  std::uint32_t sp = to_psp ? s.psp : s.msp;
  std::vector<MemAccess> out;
  std::uint32_t frame[8];
  for (int i = 0; i < 8; ++i) {
    frame[i] = read32(sp + 4 * i);
    out.push_back({sp + 4u * i, 4, false, frame[i]});
  }
  // Undoes the entry's rounding: 0x200000E0 + 32 + 4 gives back 0x20000104 when bit 9 is set.
  sp += 32 + ((frame[7] & (1u << 9)) ? 4 : 0);
  if (to_psp) s.psp = sp; else s.msp = sp;
  s.control = (s.control & ~2u) | (to_psp ? 2u : 0u);
  s.r[13] = sp;
  const int regs[6] = {0, 1, 2, 3, 12, 14};
  for (int i = 0; i < 6; ++i) s.r[regs[i]] = frame[i];
  s.r[15] = frame[6] & ~1u;
  // Keeps the condition flags, T and IPSR; bit 9 described only the frame and is dropped.
  s.xpsr = (frame[7] & ~(1u << 9) & 0xF10001FFu) | (1u << 24);
  // Only a return to a handler (low digit 1) keeps the stacked exception number; Thread mode needs
  // IPSR 0.
  if ((exc_return & 0xF) != 0x1) s.xpsr &= ~0x1FFu;
  set_state(s);
  return out;
}

}  // namespace ufo::lockstep
