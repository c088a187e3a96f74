// The core's state and its parts, private to engine/arm/cpu/: the run loop
// and the instructions are in execute.cpp, where an access lands in
// memory.h, exceptions and the system registers in system.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/arm/cpu/cpu.h"
#include "engine/arm/cpu/decode.h"

namespace ufo::engine::arm::cpu {

inline constexpr std::uint64_t kNever = UINT64_MAX;

class Cpu::Core {
 public:
  Core(Bus& bus, CpuOptions options);

  // --- memory (memory.h) ---------------------------------------------------
  void load_image(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram);
  bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // --- running (execute.cpp) -----------------------------------------------
  Stop run(std::uint64_t limit);
  Stop step();

  // --- exceptions and system registers (system.cpp) -------------------------
  void reset();
  Registers registers() const;
  void set_registers(const Registers& r);

  void request_stop() { stop_now(Stop::kRequested); }
  void set_event_cycle(std::uint64_t c) {
    event_cycle_ = c;
    if (c < stop_cycle_) stop_cycle_ = c;
  }
  void recheck_interrupts() {
    check_exceptions_ = true;
    stop_cycle_ = 0;
  }
  void raise_nmi() {
    nmi_pending_ = true;
    recheck_interrupts();
  }
  void skip_to(std::uint64_t c) {
    if (c > cycles_) {
      counters_.skipped_cycles += c - cycles_;
      cycles_ = c;
    }
  }

  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void clear_breakpoints();

  // --- state, public to the facade ------------------------------------------
  Bus& bus_;
  CpuOptions options_;
  MemoryLayout layout_;
  Observer* observer_ = nullptr;
  bool observe_accesses_ = false;  // observer_ wants access()
  bool watching_ = false;          // observe_accesses_ or a watchpoint: data accesses go to watch()
  bool observe_all_ = false;       // observer_ wants every instruction, not only transfers
  std::uint64_t* cycles_by_address_ = nullptr;  // observer_'s cycles per halfword of flash
  std::uint32_t cycles_by_address_size_ = 0;
  void refresh_watching() {
    observe_accesses_ = observer_ && observer_->wants_accesses();
    watching_ = observe_accesses_ || !watches_.empty();
    observe_all_ = observer_ && observer_->wants_every_instruction();
    const std::span<std::uint64_t> by_address =
        observer_ && !observe_all_ ? observer_->cycles_by_address() : std::span<std::uint64_t>{};
    cycles_by_address_ = by_address.data();
    cycles_by_address_size_ = static_cast<std::uint32_t>(by_address.size());
  }
  struct Watch {
    std::uint32_t address, size;
    WatchKind kind;
  };
  std::vector<Watch> watches_;
  WatchHit watch_hit_;

  std::array<std::uint32_t, 16> r_{};  // r_[15] unused: pc_ is the instruction's address
  std::uint32_t pc_ = 0;
  // N and Z as one value: negative is N, a zero low word is Z (a result is
  // stored sign-extended; N and Z both set is 0xFFFFFFFF00000000). C and V
  // are 0 or 1. One store each, no merging of flag bytes.
  std::int64_t nz_ = 1;
  std::uint32_t c_ = 0, v_ = 0;
  bool flag_n() const { return nz_ < 0; }
  bool flag_z() const { return static_cast<std::uint32_t>(nz_) == 0; }
  void set_nz(std::uint32_t result) { nz_ = static_cast<std::int32_t>(result); }
  void set_nz_flags(bool n, bool z) { nz_ = n ? (z ? static_cast<std::int64_t>(0xFFFFFFFF00000000ull) : -1) : (z ? 0 : 1); }
  bool t_ = true;
  bool reset_requested_ = false;  // AIRCR.SYSRESETREQ: the reset comes at the next instruction boundary
  std::uint32_t ipsr_ = 0;
  std::uint32_t other_sp_ = 0;  // the stack pointer not selected now
  bool primask_ = false;
  bool spsel_ = false;  // CONTROL.SPSEL: Thread mode runs on PSP

  std::uint64_t cycles_ = 0;
  CpuCounters counters_;
  FaultRecord fault_;
  bool sleeping_ = false;
  bool locked_up_ = false;

 private:
  friend class Cpu;
  // --- memory.h --------------------------------------------------------------
  template <unsigned kSize, bool kDebug>
  bool load(std::uint32_t address, std::uint32_t& value, unsigned index, std::uint32_t& pc, std::uint64_t& cycle);
  template <unsigned kSize, bool kDebug>
  bool store(std::uint32_t address, std::uint32_t value, unsigned index, std::uint32_t& pc, std::uint64_t& cycle);
  bool device_load(std::uint32_t address, unsigned size, std::uint32_t& value, unsigned index);
  bool device_store(std::uint32_t address, unsigned size, std::uint32_t value, unsigned index);
  void watch(std::uint32_t address, unsigned size, std::uint32_t value, bool write, std::uint64_t cycle);
  std::uint64_t access_cycle_ = 0;  // the cycle the Bus got the last device access at
  void code_written(std::uint32_t ram_offset, unsigned size);
  bool read_word_direct(std::uint32_t address, std::uint32_t& value) const;
  // The host address of count words at address when they are all in RAM
  // and aligned (a multiple transfer's fast path), else nullptr.
  std::uint8_t* ram_words(std::uint32_t address, unsigned count) {
    const std::uint32_t off = address - layout_.ram_base;
    if ((address & 3) || off > layout_.ram_size || layout_.ram_size - off < 4 * count) return nullptr;
    return ram_.data() + off;
  }
  bool write_word_direct(std::uint32_t address, std::uint32_t value);
  const Op& fetch_slow();
  void decode_flash();
  void count_nop_runs();
  void fuse_compare_branches();

  // --- execute.cpp -----------------------------------------------------------
  // kTransfers: an observer of transfers only, without (1) or with (2) cycles by address.
  template <bool kDebug, int kTransfers = 0> Stop loop(std::uint64_t limit);
  std::uint32_t opcode_at(std::uint32_t pc);  // for the observer
  void report_transfer(std::uint32_t pc, std::uint32_t next, OpKind kind, std::uint64_t cycle, std::uint64_t skipped,
                       QuietRange& quiet, std::uint32_t& quiet_end);
  bool boundary(std::uint64_t limit, Stop& stop);
  void branch_exchange(std::uint32_t target);
  // pc: the instruction moving SP (for the high-water mark).
  void write_sp(std::uint32_t value, std::uint32_t pc) {
    r_[kSp] = value & ~3u;
    if (r_[kSp] < counters_.lowest_sp) [[unlikely]] new_lowest_sp(pc);
  }
  void new_lowest_sp(std::uint32_t pc);
  void stop_now(Stop s) {
    pending_stop_ = s;
    has_pending_stop_ = true;
    stop_cycle_ = 0;
  }
  bool idle_visit(std::uint32_t target);

  // --- system.cpp ------------------------------------------------------------
  int exception_priority(int exception);
  int execution_priority(bool with_primask);
  int pending_exception(int& priority);
  bool take_pending_exception();
  void enter_exception(int exception, std::uint32_t return_address);
  void finish_entry(int exception, std::uint32_t exc_return, std::uint32_t return_address);
  void exception_return(std::uint32_t exc_return);
  void fault(FaultCause cause, AccessKind access, std::uint32_t address);
  bool system_load(std::uint32_t address, unsigned size, std::uint32_t& value, unsigned index);
  bool system_store(std::uint32_t address, unsigned size, std::uint32_t value, unsigned index);
  void systick_catch_up(std::uint64_t cycle);
  std::uint64_t systick_stop() const;
  void refresh_stop_cycle(std::uint64_t limit);
  std::uint32_t xpsr() const;
  void set_xpsr(std::uint32_t v);
  bool handler_mode() const { return ipsr_ != 0; }

  // memory and decoded code
  std::vector<std::uint8_t> flash_, ram_;
  std::vector<Op> flash_ops_, ram_ops_;
  bool ram_code_ = false;  // some RAM code has been decoded: stores must drop it
  std::unordered_map<std::uint32_t, Op> breakpoints_;  // address -> the operation it hides
  std::uint32_t resume_breakpoint_ = 0xFFFFFFFF;        // run the hidden operation here once
  std::array<Op, 3> resume_ops_{};  // the hidden operation, then kDecode (a 32-bit one steps by 2)

  // run control
  std::uint64_t stop_cycle_ = 0;  // the one compare per instruction: cycles_ >= stop_cycle_
  std::uint64_t event_cycle_ = kNever;
  bool check_exceptions_ = true;
  bool has_pending_stop_ = false;
  Stop pending_stop_ = Stop::kRequested;
  bool stepping_ = false;
  bool retry_ = false;           // a device asked for the instruction to run again
  bool event_register_ = false;  // WFE/SEV

  // exceptions
  std::uint64_t active_ = 0;  // bit per exception number
  bool nmi_pending_ = false, pendsv_pending_ = false, systick_pending_ = false;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint8_t svc_priority_ = 0, pendsv_priority_ = 0, systick_priority_ = 0;  // 0-3

  // SysTick
  std::uint32_t systick_csr_ = 0, systick_rvr_ = 0, systick_cvr_ = 0;  // cvr_: while stopped
  std::uint64_t systick_zero_ = kNever;  // the cycle of the next count from 1 to 0 (running)
  bool systick_countflag_ = false;

  // idle skip: a loop's anchor and the state seen there
  std::uint32_t idle_anchor_ = 0xFFFFFFFF;
  bool idle_dirty_ = true;
  bool idle_snapshot_ = false;  // idle_regs_ holds the state of the last clean visit
  std::array<std::uint32_t, 16> idle_regs_{};
  std::uint64_t idle_cycle_ = 0, idle_instructions_ = 0, idle_accesses_ = 0;
  bool idle_read_device_ = false;
};

// Cycles of the single-cycle port are one less than a normal access.
inline bool in_range(std::uint32_t a, std::uint32_t base, std::uint32_t size) { return a - base < size; }

}  // namespace ufo::engine::arm::cpu
