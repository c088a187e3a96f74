// How an instruction executes: the run loop, one case per decoded
// operation, flags as ARMv6-M defines them, cycles per the Cortex-M0+
// timing table (loads and stores 2, 1 on the single-cycle port; LDM/STM/
// PUSH/POP 1 + N, POP with PC 3 + N; taken branches 2, BL 3; MSR, MRS and
// the barriers 3; a write to the PC 2).
#include <algorithm>
#include <bit>

#include "engine/arm/cpu/memory.h"

// The dispatch: a table of label addresses (a GNU extension that GCC and
// clang have), the jump repeated at the end of each operation, so that each
// has its own branch history; 20-25 % faster than one switch on the game.
// UFONI_THREADED=0 gives the switch (and cppcheck, which cannot parse the
// table, checks that form).
#ifndef UFONI_THREADED
#if defined(__GNUC__) && !defined(__CPPCHECK__)
#define UFONI_THREADED 1
#else
#define UFONI_THREADED 0
#endif
#endif
#if UFONI_THREADED && defined(__GNUC__) && !defined(__clang__)
// GCC would merge the repeated jumps back into one shared tail.
#pragma GCC optimize("no-crossjumping")
#endif

namespace ufo::engine::arm::cpu {
namespace {

// Arithmetic shift right by 1-31 in unsigned arithmetic (the sign copied in).
inline std::uint32_t asr(std::uint32_t x, std::uint32_t s) { return (x >> s) | ((0u - (x >> 31)) << (32 - s)); }

inline std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return (v ^ m) - m;
}

}  // namespace

void Cpu::Core::new_lowest_sp(std::uint32_t pc) {
  counters_.lowest_sp = r_[kSp];
  counters_.lowest_sp_pc = pc;
  if (r_[kSp] < options_.stack_limit) stop_now(Stop::kStackLimit);
}

// BX, BLX and POP {PC}: an EXC_RETURN value in Handler mode returns from the
// exception; otherwise the branch completes with EPSR.T = bit 0 of the
// target. With T clear the next instruction boundary raises the fault, so
// the frame holds the target as the return address and T = 0.
void Cpu::Core::branch_exchange(std::uint32_t target) {
  if (handler_mode() && (target >> 28) == 0xF) return exception_return(target);
  pc_ = target & ~1u;
  if ((target & 1) == 0) {
    t_ = false;
    stop_cycle_ = 0;
  }
}

Stop Cpu::Core::run(std::uint64_t limit) {
  stepping_ = false;
  idle_dirty_ = true;  // inputs may have changed since the last run: a loop must show itself again
  refresh_stop_cycle(limit);
  if (!observer_ && watches_.empty()) return loop<false>(limit);
  // An observer of transfers only, and no watchpoint: data accesses as in the plain loop.
  const Stop s = !watches_.empty() || observe_all_ ? loop<true>(limit)
                 : cycles_by_address_size_ != 0    ? loop<false, 2>(limit)
                                                   : loop<false, 1>(limit);
  if (observer_) observer_->stopped(pc_, cycles_);
  return s;
}

Stop Cpu::Core::step() {
  stepping_ = true;
  refresh_stop_cycle(kNever);
  stop_cycle_ = 0;  // the boundary first: an exception due now is the step
  const Stop s = loop<true>(kNever);
  stepping_ = false;
  if (observer_) observer_->stopped(pc_, cycles_);
  return s;
}

namespace {

// The decoded operations of 32-bit instructions: the rest are 16-bit.
constexpr bool is_32bit_op(OpKind k) {
  return k == OpKind::kBl || k == OpKind::kMsr || k == OpKind::kMrs || k == OpKind::kBarrier;
}

constexpr std::uint32_t kNoQuietEnd = 0xFFFFFFFF;  // no instruction's address (odd)

// B and B<cond>, and a compare with the B<cond> after it (as the branch).
constexpr bool is_branch_op(OpKind k) {
  return (k >= OpKind::kBeq && k <= OpKind::kB) || (k >= OpKind::kCmpImmBeq && k <= OpKind::kSubsImmBle);
}
static_assert(static_cast<int>(OpKind::kB) - static_cast<int>(OpKind::kBeq) == 14 &&
              static_cast<int>(OpKind::kSubsImmBle) - static_cast<int>(OpKind::kCmpImmBeq) == 4 * 14 - 1,
              "the branch kinds in a row");

}  // namespace

// An instruction's encoding for the observer, from flash directly where it
// can (the debugger's path costs more than the rest of the observer).
std::uint32_t Cpu::Core::opcode_at(std::uint32_t pc) {
  std::array<std::uint8_t, 4> bytes{};
  if (const std::uint32_t off = pc - layout_.flash_base; off < flash_.size() && flash_.size() - off >= 4) [[likely]] {
    std::memcpy(bytes.data(), flash_.data() + off, 4);
  } else if (!debug_read(pc, std::span<std::uint8_t>(bytes.data(), 4)) &&
             !debug_read(pc, std::span<std::uint8_t>(bytes.data(), 2))) {
    return 0;
  }
  const std::uint32_t first = bytes[0] | bytes[1] << 8, second = bytes[2] | bytes[3] << 8;
  return is_32bit(static_cast<std::uint16_t>(first)) ? (first << 16 | second) : first;
}

// The instruction at pc (of `kind`, the next one at `next`) ended at
// cycles_ with the PC at pc_; `skipped` of its cycles were skipped idle time.
// Reported unless it went on to the next one inside the quiet range (a 32-bit
// one) and requested no reset; the observer's answer goes to quiet and its end.
void Cpu::Core::report_transfer(std::uint32_t pc, std::uint32_t next, OpKind kind, std::uint64_t cycle,
                                std::uint64_t skipped, QuietRange& quiet, std::uint32_t& quiet_end) {
  const bool onward = pc_ == next;
  if ((onward && !reset_requested_ && pc_ != quiet_end) || !observer_) return;
  TransferKind k = is_branch_op(kind) ? TransferKind::kBranch : TransferKind::kOther;
  switch (kind) {
    case OpKind::kBl: case OpKind::kBlx: k = TransferKind::kCall; break;
    case OpKind::kBx: case OpKind::kPop: case OpKind::kMovHi: k = TransferKind::kReturn; break;
    default: break;
  }
  if (onward) k = TransferKind::kOnward;
  const Transfer t{.pc = pc,
                   .next = next,
                   .target = pc_,
                   .kind = k,
                   .cycles = static_cast<std::uint32_t>(cycles_ - cycle),
                   .cycle = cycle,
                   .skipped = skipped};
  quiet = observer_->transfer(t);
  quiet_end = quiet.size != 0 ? quiet.begin + quiet.size : kNoQuietEnd;
}

// Work at an instruction boundary once cycles_ reached stop_cycle_: stops,
// the run limit, SysTick, device events, exceptions, sleep. Returns true
// when the run ends (with stop set).
bool Cpu::Core::boundary(std::uint64_t limit, Stop& stop) {
  for (;;) {
    if (reset_requested_) {
      // A stop the storing instruction set (a step's end) outlives the reset.
      const bool had_stop = has_pending_stop_;
      const Stop pending = pending_stop_;
      reset();
      bus_.system_reset();
      if (had_stop) stop_now(pending);
      continue;
    }
    if (has_pending_stop_) {
      has_pending_stop_ = false;
      stop = pending_stop_;
      refresh_stop_cycle(limit);
      return true;
    }
    if (locked_up_) {
      stop = Stop::kLockup;
      return true;
    }
    if (cycles_ >= limit) {
      stop = Stop::kLimit;
      refresh_stop_cycle(limit);
      return true;
    }
    if (cycles_ >= systick_stop()) systick_catch_up(cycles_);
    if (cycles_ >= event_cycle_) {
      event_cycle_ = kNever;
      bus_.event(cycles_);
      continue;
    }
    if (check_exceptions_) {
      check_exceptions_ = false;
      if (take_pending_exception()) {
        if (stepping_) {
          stop = Stop::kStep;
          refresh_stop_cycle(limit);
          return true;
        }
        continue;
      }
    }
    if (sleeping_) {
      const std::uint64_t wake = std::min({limit, event_cycle_, systick_stop()});
      if (wake == kNever || stepping_) {
        stop = stepping_ ? Stop::kStep : Stop::kLimit;
        return true;
      }
      skip_to(wake);
      continue;
    }
    if (!t_) {
      // The instruction to execute would run outside Thumb state.
      fault(FaultCause::kInvalidState, AccessKind::kNone, pc_);
      if (stepping_) {
        stop = Stop::kStep;
        refresh_stop_cycle(limit);
        return true;
      }
      continue;
    }
    refresh_stop_cycle(limit);
    if (stop_cycle_ <= cycles_) continue;
    return false;
  }
}

// A taken backward branch to target. A loop that comes back here with the
// same registers, having stored nothing and read only memory and stable
// device values, repeats exactly: its whole iterations up to the next stop
// are skipped. Returns true when it skipped.
bool Cpu::Core::idle_visit(std::uint32_t target) {
  if (target != idle_anchor_ || idle_dirty_) {
    // A new loop, or an iteration that wrote: the next visit takes the state.
    idle_anchor_ = target;
    idle_dirty_ = false;
    idle_snapshot_ = false;
    idle_read_device_ = false;
    return false;
  }
  std::array<std::uint32_t, 16> now = r_;
  now[15] = xpsr() | (primask_ ? 1u << 8 : 0) | (spsel_ ? 1u << 9 : 0);
  bool skipped = false;
  if (idle_snapshot_ && now == idle_regs_ && stop_cycle_ != kNever && stop_cycle_ > cycles_) {
    const std::uint64_t period = cycles_ - idle_cycle_;
    std::uint64_t room = stop_cycle_ - cycles_;
    if (idle_read_device_) room = std::min(room, options_.idle_skip_device_cycles);
    const std::uint64_t n = period ? room / period : 0;
    cycles_ += n * period;
    counters_.skipped_cycles += n * period;
    counters_.instructions += n * (counters_.instructions - idle_instructions_);
    counters_.device_accesses += n * (counters_.device_accesses - idle_accesses_);
    skipped = n > 0;
  } else {
    idle_regs_ = now;
    idle_snapshot_ = true;
  }
  idle_read_device_ = false;
  idle_cycle_ = cycles_;
  idle_instructions_ = counters_.instructions;
  idle_accesses_ = counters_.device_accesses;
  return skipped;
}

// kDebug: watchpoints, steps and an observer of every instruction and access.
// kTransfers: an observer of transfers only (see Observer::transfer), which
// straight-line code pays a compare for.
template <bool kDebug, int kTransfers>
Stop Cpu::Core::loop(std::uint64_t limit) {
  constexpr bool kObserved = kDebug || kTransfers != 0;
  Stop stop = Stop::kLimit;
  std::uint32_t insn_pc = 0;
  std::uint64_t insn_cycle = kNever;
  // The skipped-cycle count after the last boundary or report: an idle skip
  // inside a reported branch is the difference.
  std::uint64_t skipped_mark = counters_.skipped_cycles;
  QuietRange quiet;  // the observer's: branches here go unreported
  std::uint32_t quiet_end = kNoQuietEnd;  // running on to here is reported
  const bool idle_skip = options_.idle_skip;
  // Kept in a local: stores to the registers could alias it otherwise. The
  // flash's base and size are read where they are (an operand of the compare),
  // which leaves a register for the PC.
  const Op* const flash_ops = flash_ops_.data();
  // Instructions are counted here and added to the counters before anything
  // that reads them (the boundary, an idle skip) and on the way out.
  std::uint64_t executed = 0;
  // The PC and the cycle count live in registers here; the members get them
  // before anything that reads or changes them (a call out of the loop).
  std::uint32_t pc = pc_;
  std::uint64_t cyc = cycles_;
#define UFONI_SYNC_OUT() \
  pc_ = pc;              \
  cycles_ = cyc
#define UFONI_SYNC_IN() \
  pc = pc_;             \
  cyc = cycles_
#define UFONI_FLUSH_COUNT()               \
  counters_.instructions += executed; \
  executed = 0
  // ip: the operation at pc in its memory's array (or a breakpoint's hidden one). An instruction that
  // goes on to the next one in memory steps ip along (the plain loop only);
  // anything else comes back to the top, which finds it from pc. Each
  // array ends in a kDecode, which sends a run off its end to the top too.
  const Op* ip = nullptr;
  auto& r = r_;
// For an observer of transfers: the instruction done went on to the next in
// memory; nothing to report but running on past the quiet range's end.
#define UFONI_ONWARD()                                                                                     \
  if constexpr (kTransfers == 2) {                                                                        \
    if (const std::uint32_t half = (insn_pc - layout_.flash_base) >> 1; half < cycles_by_address_size_)  \
      cycles_by_address_[half] += cyc - insn_cycle;                                                       \
  }                                                                                                       \
  if constexpr (kTransfers != 0) {                                                                        \
    if (pc == quiet_end) [[unlikely]] {                                                                   \
      UFONI_FLUSH_COUNT();                                                                                \
      UFONI_SYNC_OUT();                                                                                   \
      report_transfer(insn_pc, pc, OpKind::kNop, insn_cycle, counters_.skipped_cycles - skipped_mark, quiet, \
                      quiet_end);                                                                         \
      skipped_mark = counters_.skipped_cycles;                                                            \
      UFONI_SYNC_IN();                                                                                    \
      continue; /* the observer may have changed the registers */                                        \
    }                                                                                                     \
  }
// An instruction starts (for the observers).
#define UFONI_STARTS()      \
  if constexpr (kObserved) { \
    insn_pc = pc;            \
    insn_cycle = cyc;        \
  }
#if UFONI_THREADED
  static constexpr const void* kLabels[] = {
#define UFONI_OP_LABEL(k) &&op_##k,
      UFONI_OP_KINDS(UFONI_OP_LABEL)
#undef UFONI_OP_LABEL
  };
#define UFONI_CASE(k) op_##k:
#define UFONI_NEXT_OP()                              \
  UFONI_ONWARD();                                    \
  if (cyc >= stop_cycle_) [[unlikely]] continue;     \
  UFONI_STARTS();                                    \
  ++executed;                                        \
  goto* kLabels[static_cast<unsigned>(ip->kind)]
#else
#define UFONI_CASE(k) case OpKind::k:
#define UFONI_NEXT_OP() goto sequential
#endif
// The instruction completed and the next one follows it in memory.
#define UFONI_STEP(bytes, c) \
  pc = pc + (bytes);         \
  cyc += (c);                \
  if constexpr (!kDebug) {   \
    ip += (bytes) / 2;       \
    UFONI_NEXT_OP();         \
  }                          \
  goto done
// A branch to pc taken (by an operation that knows no stop can have come
// with it): straight on to the target's operation when it is in flash.
#define UFONI_BRANCH()                                                                        \
  if constexpr (!kObserved) {                                                                 \
    if (const std::uint32_t off = pc - layout_.flash_base; off < layout_.flash_size) [[likely]] { \
      ip = &flash_ops[off >> 1];                                                              \
      UFONI_NEXT_OP();                                                                        \
    }                                                                                         \
  }                                                                                           \
  goto done
  for (;;) {
    if (cyc >= stop_cycle_) [[unlikely]] {
      UFONI_FLUSH_COUNT();
      UFONI_SYNC_OUT();
      if constexpr (kObserved) {
        // The store that requested a system reset, before the reset moves the PC.
        if (reset_requested_ && insn_cycle != kNever && observer_ && !observe_all_)
          report_transfer(insn_pc, insn_pc + 2, OpKind::kStrImm, insn_cycle, counters_.skipped_cycles - skipped_mark,
                          quiet, quiet_end);
      }
      const bool end = boundary(limit, stop);
      UFONI_SYNC_IN();
      if constexpr (kObserved) skipped_mark = counters_.skipped_cycles;
      if (end) return stop;
    }
    if (const std::uint32_t off = pc - layout_.flash_base; off < layout_.flash_size) [[likely]] {
      ip = &flash_ops[off >> 1];
    } else {
      UFONI_SYNC_OUT();
      ip = &fetch_slow();
      UFONI_SYNC_IN();
      if (ip->kind == OpKind::kDecode) continue;  // the fetch faulted: the handler is next
    }
    goto execute;
  [[maybe_unused]] sequential:
    UFONI_ONWARD();
    if (cyc >= stop_cycle_) [[unlikely]] continue;
  execute:
    UFONI_STARTS();
    ++executed;
  dispatch:
#if UFONI_THREADED
    goto* kLabels[static_cast<unsigned>(ip->kind)];
#else
    switch (ip->kind) {
#endif
      // --- shifts, moves and arithmetic ------------------------------------------
      UFONI_CASE(kMovsReg) {
        const std::uint32_t v = r[ip->m];
        r[ip->d] = v;
        set_nz(v);
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kLslImm) {
        const std::uint32_t m = r[ip->m];
        c_ = (m >> (32 - ip->imm)) & 1;
        const std::uint32_t v = m << ip->imm;
        r[ip->d] = v;
        set_nz(v);
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kLsrImm) {
        const std::uint32_t m = r[ip->m];
        c_ = (m >> (ip->imm - 1)) & 1;
        const std::uint32_t v = ip->imm == 32 ? 0 : m >> ip->imm;
        r[ip->d] = v;
        set_nz(v);
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kAsrImm) {  // imm 1-32
        const std::uint32_t m = r[ip->m];
        c_ = (m >> (ip->imm - 1)) & 1;
        const std::uint32_t v = ip->imm == 32 ? 0u - (m >> 31) : asr(m, ip->imm);
        r[ip->d] = v;
        set_nz(v);
        UFONI_STEP(2, 1);
      }
#define UFONI_NEXT(c) UFONI_STEP(2, c)
#define UFONI_NZ(v) set_nz(v)
// x + y + carry_in with the flags of the sum: C the carry out, V the signed overflow.
#define UFONI_ADD(kind, x_expr, y_expr, carry_in, write)                    \
  UFONI_CASE(kind) {                                                      \
    const std::uint32_t x = (x_expr), y = (y_expr);                         \
    const std::uint64_t wide = std::uint64_t{x} + y + ((carry_in) ? 1 : 0); \
    const auto v = static_cast<std::uint32_t>(wide);                        \
    if (write) r[ip->d] = v;                                                  \
    UFONI_NZ(v);                                                            \
    c_ = static_cast<std::uint32_t>(wide >> 32);                                                 \
    v_ = ((x ^ v) & (y ^ v)) >> 31;                                  \
    UFONI_NEXT(1);                                                          \
  }
#define UFONI_LOGIC(kind, expr, write) \
  UFONI_CASE(kind) {                 \
    const std::uint32_t v = (expr);    \
    if (write) r[ip->d] = v;             \
    UFONI_NZ(v);                       \
    UFONI_NEXT(1);                     \
  }
      UFONI_ADD(kAddsReg, r[ip->n], r[ip->m], false, true)
      UFONI_ADD(kAddsImm, r[ip->n], ip->imm, false, true)
      UFONI_ADD(kSubsReg, r[ip->n], ~r[ip->m], true, true)
      UFONI_ADD(kSubsImm, r[ip->n], ~ip->imm, true, true)
      UFONI_ADD(kCmpImm, r[ip->n], ~ip->imm, true, false)
      UFONI_ADD(kCmpReg, r[ip->n], ~r[ip->m], true, false)
      UFONI_ADD(kCmpHi, ip->n == 15 ? pc + 4 : r[ip->n], ~(ip->m == 15 ? pc + 4 : r[ip->m]), true, false)
      UFONI_ADD(kAdcs, r[ip->n], r[ip->m], c_, true)
      UFONI_ADD(kSbcs, r[ip->n], ~r[ip->m], c_, true)
      UFONI_ADD(kCmn, r[ip->n], r[ip->m], false, false)
      UFONI_ADD(kRsbs, ~r[ip->m], 0, true, true)  // RSBS Rd, Rm, #0
      UFONI_CASE(kMovsImm) {
        r[ip->d] = ip->imm;
        set_nz(ip->imm);
        UFONI_NEXT(1);
      }
      // --- the data-processing group ----------------------------------------------
      UFONI_LOGIC(kAnds, r[ip->n] & r[ip->m], true)
      UFONI_LOGIC(kTst, r[ip->n] & r[ip->m], false)
      UFONI_LOGIC(kEors, r[ip->n] ^ r[ip->m], true)
      UFONI_LOGIC(kOrrs, r[ip->n] | r[ip->m], true)
      UFONI_LOGIC(kBics, r[ip->n] & ~r[ip->m], true)
      UFONI_LOGIC(kMvns, ~r[ip->m], true)
      UFONI_LOGIC(kMuls, r[ip->n] * r[ip->m], true)  // C and V unchanged
      // Shifts by register use Rm[7:0]; 0 leaves the value and C.
      UFONI_CASE(kLslsReg) {
        const std::uint32_t x = r[ip->n], s = r[ip->m] & 0xFF;
        std::uint32_t v = x;
        if (s >= 32) {
          c_ = s == 32 && (x & 1);
          v = 0;
        } else if (s != 0) {
          c_ = (x >> (32 - s)) & 1;
          v = x << s;
        }
        r[ip->d] = v;
        UFONI_NZ(v);
        UFONI_NEXT(1);
      }
      UFONI_CASE(kLsrsReg) {
        const std::uint32_t x = r[ip->n], s = r[ip->m] & 0xFF;
        std::uint32_t v = x;
        if (s >= 32) {
          c_ = s == 32 && (x >> 31);
          v = 0;
        } else if (s != 0) {
          c_ = (x >> (s - 1)) & 1;
          v = x >> s;
        }
        r[ip->d] = v;
        UFONI_NZ(v);
        UFONI_NEXT(1);
      }
      UFONI_CASE(kAsrsReg) {
        const std::uint32_t x = r[ip->n], s = r[ip->m] & 0xFF;
        std::uint32_t v = x;
        if (s >= 32) {
          c_ = x >> 31;
          v = 0u - (x >> 31);  // all sign bits
        } else if (s != 0) {
          c_ = (x >> (s - 1)) & 1;
          v = asr(x, s);
        }
        r[ip->d] = v;
        UFONI_NZ(v);
        UFONI_NEXT(1);
      }
      UFONI_CASE(kRors) {  // by Rm[4:0]; a multiple of 32 keeps the value and sets C from bit 31
        const std::uint32_t x = r[ip->n], s = r[ip->m] & 0xFF;
        std::uint32_t v = x;
        if (s != 0) {
          v = std::rotr(x, static_cast<int>(s & 31));
          c_ = v >> 31;
        }
        r[ip->d] = v;
        UFONI_NZ(v);
        UFONI_NEXT(1);
      }
      // --- high registers ---------------------------------------------------------------
      UFONI_CASE(kAddHi) UFONI_CASE(kMovHi) {
        const std::uint32_t y = ip->m == 15 ? pc + 4 : r[ip->m];
        std::uint32_t v = y;
        if (ip->kind == OpKind::kAddHi) v += ip->n == 15 ? pc + 4 : r[ip->n];
        if (ip->d == 15) {
          pc = v & ~1u;
          cyc += 2;
        } else {
          if (ip->d == kSp) write_sp(v, pc);
          else r[ip->d] = v;
          UFONI_STEP(2, 1);
        }
        goto done;
      }
      UFONI_CASE(kBx) UFONI_CASE(kBlx) {
        const std::uint32_t target = ip->m == 15 ? pc + 4 : r[ip->m];
        if (ip->kind == OpKind::kBlx) r[kLr] = (pc + 2) | 1u;
        cyc += 2;
        UFONI_SYNC_OUT();
        branch_exchange(target);
        UFONI_SYNC_IN();
        goto done;
      }
      // --- loads and stores ---------------------------------------------------------------
      UFONI_CASE(kLdrConst) {
        if constexpr (kDebug) {
          // An observer sees the literal's load.
          std::uint32_t v;
          if (!load<4, kDebug>(((pc + 4) & ~3u) + ip->m * 4u, v, kSingleAccess, pc, cyc)) goto abort;
          r[ip->d] = v;
        } else {
          r[ip->d] = ip->imm;
        }
        UFONI_STEP(2, 2);
      }
      UFONI_CASE(kLdrLit) {
        std::uint32_t v;
        if (!load<4, kDebug>(ip->imm, v, kSingleAccess, pc, cyc)) goto abort;
        r[ip->d] = v;
        UFONI_STEP(2, 2);
      }
#define UFONI_LOAD(kind, size, address, extend)                   \
  UFONI_CASE(kind) {                                            \
    std::uint32_t v;                                              \
    if (!load<size, kDebug>(address, v, kSingleAccess, pc, cyc)) goto abort; \
    r[ip->d] = extend;                                              \
    UFONI_STEP(2, 2);                                             \
  }
#define UFONI_STORE(kind, size, address)                                  \
  UFONI_CASE(kind) {                                                    \
    if (!store<size, kDebug>(address, r[ip->d], kSingleAccess, pc, cyc)) goto abort; \
    UFONI_STEP(2, 2);                                                     \
  }
      UFONI_LOAD(kLdrReg, 4, r[ip->n] + r[ip->m], v)
      UFONI_LOAD(kLdrhReg, 2, r[ip->n] + r[ip->m], v)
      UFONI_LOAD(kLdrbReg, 1, r[ip->n] + r[ip->m], v)
      UFONI_LOAD(kLdrshReg, 2, r[ip->n] + r[ip->m], sign_extend(v, 16))
      UFONI_LOAD(kLdrsbReg, 1, r[ip->n] + r[ip->m], sign_extend(v, 8))
      UFONI_LOAD(kLdrImm, 4, r[ip->n] + ip->imm, v)
      UFONI_LOAD(kLdrhImm, 2, r[ip->n] + ip->imm, v)
      UFONI_LOAD(kLdrbImm, 1, r[ip->n] + ip->imm, v)
      UFONI_STORE(kStrReg, 4, r[ip->n] + r[ip->m])
      UFONI_STORE(kStrhReg, 2, r[ip->n] + r[ip->m])
      UFONI_STORE(kStrbReg, 1, r[ip->n] + r[ip->m])
      UFONI_STORE(kStrImm, 4, r[ip->n] + ip->imm)
      UFONI_STORE(kStrhImm, 2, r[ip->n] + ip->imm)
      UFONI_STORE(kStrbImm, 1, r[ip->n] + ip->imm)
#undef UFONI_LOAD
#undef UFONI_STORE
      UFONI_CASE(kAdr) {
        r[ip->d] = ip->imm;
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kAddSpImm) {
        r[ip->d] = r[kSp] + ip->imm;
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kAddSp) {
        write_sp(r[kSp] + ip->imm, pc);
        UFONI_STEP(2, 1);
      }
#define UFONI_UNARY(kind, expr)    \
  UFONI_CASE(kind) {             \
    const std::uint32_t m = r[ip->m]; \
    r[ip->d] = (expr);               \
    UFONI_NEXT(1);                 \
  }
      UFONI_UNARY(kSxth, sign_extend(m & 0xFFFF, 16))
      UFONI_UNARY(kSxtb, sign_extend(m & 0xFF, 8))
      UFONI_UNARY(kUxth, m & 0xFFFF)
      UFONI_UNARY(kUxtb, m & 0xFF)
      UFONI_UNARY(kRev, __builtin_bswap32(m))
      UFONI_UNARY(kRev16, ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu))
      UFONI_UNARY(kRevsh, sign_extend(((m & 0xFF) << 8) | ((m >> 8) & 0xFF), 16))
#undef UFONI_UNARY
#undef UFONI_ADD
#undef UFONI_LOGIC
      // --- multiple transfers -------------------------------------------------------------
// The registers of ip->imm stored at ascending addresses from address, the
// lowest register first. All in RAM (and no watchpoint, no RAM code to
// drop): one range check for the lot.
#define UFONI_STORE_LIST(address, done_label)                                   \
  if constexpr (!kDebug) {                                                      \
    if (std::uint8_t* p = ram_words(address, ip->m); p && !ram_code_) {         \
      idle_dirty_ = true;                                                       \
      for (std::uint32_t list = ip->imm; list != 0; list &= list - 1, p += 4)   \
        write_le<4>(p, r[static_cast<unsigned>(std::countr_zero(list))]);       \
      goto done_label;                                                          \
    }                                                                           \
  }                                                                             \
  {                                                                             \
    std::uint32_t a = address;                                                  \
    unsigned k = 0;                                                             \
    for (std::uint32_t list = ip->imm; list != 0; list &= list - 1, a += 4) {   \
      if (!store<4, kDebug>(a, r[static_cast<unsigned>(std::countr_zero(list))], k++, pc, cyc)) goto abort; \
    }                                                                           \
  }
      UFONI_CASE(kPush) {
        const unsigned count = ip->m;
        const std::uint32_t base = r[kSp] - 4 * count;
        UFONI_STORE_LIST(base, push_stored)
      [[maybe_unused]] push_stored:
        write_sp(base, pc);
        UFONI_STEP(2, 1 + count);
      }
      UFONI_CASE(kStm) {
        const unsigned count = ip->m;
        const std::uint32_t base = r[ip->n];
        UFONI_STORE_LIST(base, stm_stored)
      [[maybe_unused]] stm_stored:
        r[ip->n] = base + 4 * count;
        UFONI_STEP(2, 1 + count);
      }
#undef UFONI_STORE_LIST
      UFONI_CASE(kPop) UFONI_CASE(kLdm) {
        const bool pop = ip->kind == OpKind::kPop;
        const unsigned base_reg = pop ? kSp : ip->n;
        const unsigned count = ip->m;
        std::array<std::uint32_t, 16> loaded;
        std::uint32_t a = r[base_reg];
        if constexpr (!kDebug) {
          if (const std::uint8_t* p = ram_words(a, count)) {
            // All in RAM: no fault can come, the registers take the words at once.
            for (std::uint32_t list = ip->imm & 0xFFu; list != 0; list &= list - 1, p += 4)
              r[static_cast<unsigned>(std::countr_zero(list))] = read_le<4>(p);
            if (ip->imm & (1u << 15)) loaded[15] = read_le<4>(p);
            a += 4 * count;
            goto loaded_all;
          }
        }
        {
          unsigned k = 0;
          for (unsigned reg = 0; reg < 16; ++reg) {
            if (!(ip->imm & (1u << reg))) continue;
            if (!load<4, kDebug>(a, loaded[reg], k++, pc, cyc)) goto abort;
            a += 4;
          }
          for (unsigned reg = 0; reg < 8; ++reg)
            if (ip->imm & (1u << reg)) r[reg] = loaded[reg];
        }
      [[maybe_unused]] loaded_all:
        if (pop) {
          write_sp(a, pc);
        } else if (!(ip->imm & (1u << base_reg))) {
          r[base_reg] = a;  // no write-back when the base is in the list
        }
        cyc += 1 + count;
        if (ip->imm & (1u << 15)) {
          cyc += 2;
          UFONI_SYNC_OUT();
          branch_exchange(loaded[15]);
          UFONI_SYNC_IN();
          goto done;
        }
        UFONI_STEP(2, 0);
      }
      // --- branches -------------------------------------------------------------------------
      // One case per condition, so that testing it is a compare or two.
      // A taken branch to ip->imm: a backward one may be an idle loop's,
      // which the idle skip looks at.
#define UFONI_TAKE_BRANCH()                   \
  {                                           \
    const bool backward = ip->imm <= pc;      \
    pc = ip->imm;                             \
    cyc += 2;                                 \
    if (idle_skip && backward) [[unlikely]] { \
      UFONI_FLUSH_COUNT();                    \
      UFONI_SYNC_OUT();                       \
      idle_visit(ip->imm);                    \
      UFONI_SYNC_IN();                        \
      goto done;                              \
    }                                         \
    UFONI_BRANCH();                           \
  }
#define UFONI_BCOND(kind, holds)                \
  UFONI_CASE(kind) {                            \
    if (holds) UFONI_TAKE_BRANCH()              \
    UFONI_STEP(2, 1);                           \
  }
      UFONI_BCOND(kBeq, flag_z())
      UFONI_BCOND(kBne, !flag_z())
      UFONI_BCOND(kBcs, c_ != 0)
      UFONI_BCOND(kBcc, c_ == 0)
      UFONI_BCOND(kBmi, flag_n())
      UFONI_BCOND(kBpl, !flag_n())
      UFONI_BCOND(kBvs, v_ != 0)
      UFONI_BCOND(kBvc, v_ == 0)
      UFONI_BCOND(kBhi, c_ != 0 && !flag_z())
      UFONI_BCOND(kBls, c_ == 0 || flag_z())
      UFONI_BCOND(kBge, flag_n() == (v_ != 0))
      UFONI_BCOND(kBlt, flag_n() != (v_ != 0))
      UFONI_BCOND(kBgt, !flag_z() && flag_n() == (v_ != 0))
      UFONI_BCOND(kBle, flag_z() || flag_n() != (v_ != 0))
#undef UFONI_BCOND
      // A compare and the B<cond> after it: the compare, then (unless a stop
      // falls between the two) the branch without a dispatch of its own. An
      // observed run executes the compare alone and the branch after it (an
      // observer of transfers only, without cycles by address, as one: its
      // report names the branch by its own address and cycles).
#define UFONI_FUSED(kind, holds, ...)                            \
  UFONI_CASE(kind) {                                             \
    __VA_ARGS__;                                                 \
    pc = pc + 2;                                                 \
    cyc += 1;                                                    \
    if constexpr (!kDebug && kTransfers == 2) {                  \
      /* each instruction's cycles by address: the two apart */  \
      ip += 1;                                                   \
      UFONI_NEXT_OP();                                           \
    }                                                            \
    if constexpr (!kDebug && kTransfers != 2) {                  \
      if (cyc >= stop_cycle_) [[unlikely]] continue;             \
      ++executed;                                                \
      UFONI_STARTS();                                            \
      if (holds) UFONI_TAKE_BRANCH()                             \
      pc = pc + 2;                                               \
      cyc += 1;                                                  \
      ip += 2;                                                   \
      UFONI_NEXT_OP();                                           \
    }                                                            \
    goto done;                                                   \
  }
#define UFONI_FUSED_CONDITIONS(prefix, ...)                                         \
  UFONI_FUSED(prefix##eq, flag_z(), __VA_ARGS__)                                        \
  UFONI_FUSED(prefix##ne, !flag_z(), __VA_ARGS__)                                       \
  UFONI_FUSED(prefix##cs, c_ != 0, __VA_ARGS__)                                         \
  UFONI_FUSED(prefix##cc, c_ == 0, __VA_ARGS__)                                         \
  UFONI_FUSED(prefix##mi, flag_n(), __VA_ARGS__)                                        \
  UFONI_FUSED(prefix##pl, !flag_n(), __VA_ARGS__)                                       \
  UFONI_FUSED(prefix##vs, v_ != 0, __VA_ARGS__)                                         \
  UFONI_FUSED(prefix##vc, v_ == 0, __VA_ARGS__)                                         \
  UFONI_FUSED(prefix##hi, c_ != 0 && !flag_z(), __VA_ARGS__)                            \
  UFONI_FUSED(prefix##ls, c_ == 0 || flag_z(), __VA_ARGS__)                             \
  UFONI_FUSED(prefix##ge, flag_n() == (v_ != 0), __VA_ARGS__)                           \
  UFONI_FUSED(prefix##lt, flag_n() != (v_ != 0), __VA_ARGS__)                           \
  UFONI_FUSED(prefix##gt, !flag_z() && flag_n() == (v_ != 0), __VA_ARGS__)              \
  UFONI_FUSED(prefix##le, flag_z() || flag_n() != (v_ != 0), __VA_ARGS__)
// x + y + carry_in: the flags of the sum, and the sum in result.
#define UFONI_SUM_FLAGS(x_expr, y_expr, carry_in)                       \
  const std::uint32_t x = (x_expr), y = (y_expr);                      \
  const std::uint64_t wide = std::uint64_t{x} + y + (carry_in);        \
  const auto result = static_cast<std::uint32_t>(wide);                \
  set_nz(result);                                                      \
  c_ = static_cast<std::uint32_t>(wide >> 32);                         \
  v_ = ((x ^ result) & (y ^ result)) >> 31
      UFONI_FUSED_CONDITIONS(kCmpImmB, UFONI_SUM_FLAGS(r[ip->n], ~std::uint32_t{ip->m}, 1))
      UFONI_FUSED_CONDITIONS(kCmpRegB, UFONI_SUM_FLAGS(r[ip->n], ~r[ip->m], 1))
      UFONI_FUSED_CONDITIONS(kSubsImmB, UFONI_SUM_FLAGS(r[ip->n], ~std::uint32_t{ip->m}, 1); r[ip->d] = result)
      UFONI_FUSED_CONDITIONS(kTstB, set_nz(r[ip->n] & r[ip->m]))
#undef UFONI_SUM_FLAGS
#undef UFONI_FUSED_CONDITIONS
#undef UFONI_FUSED
      UFONI_CASE(kB) UFONI_TAKE_BRANCH()
#undef UFONI_TAKE_BRANCH
      UFONI_CASE(kBl) {
        r[kLr] = (pc + 4) | 1u;
        pc = ip->imm;
        cyc += 3;
        UFONI_BRANCH();
      }
      // --- system -----------------------------------------------------------------------------
      UFONI_CASE(kCpsie) UFONI_CASE(kCpsid) {
        primask_ = ip->kind == OpKind::kCpsid;
        if (!primask_) recheck_interrupts();
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kMrs) {
        std::uint32_t v = 0;
        switch (ip->m) {
          case 0: case 1: case 2: case 3: case 5: case 6: case 7: {
            const std::uint32_t x = xpsr();
            if (ip->m & 1) v |= x & 0x3F;                 // IPSR
            if (!(ip->m & 4)) v |= x & 0xF0000000u;       // APSR
            break;
          }
          case 8: v = spsel_ && !handler_mode() ? other_sp_ : r[kSp]; break;
          case 9: v = spsel_ && !handler_mode() ? r[kSp] : other_sp_; break;
          case 16: v = primask_ ? 1 : 0; break;
          case 20: v = spsel_ ? 2 : 0; break;
          default: break;
        }
        if (ip->d != 15 && ip->d != 13) r[ip->d] = v;
        UFONI_STEP(4, 3);
      }
      UFONI_CASE(kMsr) {
        const std::uint32_t v = r[ip->n];
        switch (ip->m) {
          case 0: case 1: case 2: case 3:
            set_nz_flags(v >> 31, (v >> 30) & 1);
            c_ = (v >> 29) & 1;
            v_ = (v >> 28) & 1;
            break;
          case 8:
            if (spsel_ && !handler_mode()) other_sp_ = v & ~3u;
            else write_sp(v, pc);
            break;
          case 9:
            if (spsel_ && !handler_mode()) write_sp(v, pc);
            else other_sp_ = v & ~3u;
            break;
          case 16:
            primask_ = v & 1;
            recheck_interrupts();
            break;
          case 20:
            if (!handler_mode() && spsel_ != ((v & 2) != 0)) {
              std::swap(r[kSp], other_sp_);
              spsel_ = (v & 2) != 0;
            }
            break;
          default: break;
        }
        UFONI_STEP(4, 3);
      }
      UFONI_CASE(kBarrier) {
        UFONI_STEP(4, 3);
      }
      UFONI_CASE(kNop) {
        if constexpr (!kDebug) {
          // The NOPs in a row up to the next stop, at once: a boundary
          // between them would have nothing to do (one cycle each).
          const std::uint64_t room = stop_cycle_ - cyc;  // at least 1: the dispatch found cyc short of it
          std::uint32_t n = room < ip->imm ? static_cast<std::uint32_t>(room) : ip->imm;
          if constexpr (kTransfers != 0) {
            // An observer of transfers sees a run stop at the quiet range's end, the
            // last NOP as the instruction done, and (by address) every NOP's cycle.
            if (const std::uint32_t left = (quiet_end - pc) / 2; left != 0 && left < n) n = left;
            if constexpr (kTransfers == 2) {
              for (std::uint32_t k = 0, half = (pc - layout_.flash_base) >> 1; k + 1 < n; ++k)
                if (half + k < cycles_by_address_size_) ++cycles_by_address_[half + k];
            }
          }
          executed += n - 1;
          pc = pc + 2 * n;
          cyc += n;
          ip += n;
          if constexpr (kTransfers != 0) {
            insn_pc = pc - 2;
            insn_cycle = cyc - 1;
          }
          UFONI_NEXT_OP();
        }
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kSev) {
        event_register_ = true;
        UFONI_STEP(2, 1);
      }
      UFONI_CASE(kWfi) UFONI_CASE(kWfe) {
        if (ip->kind == OpKind::kWfe && event_register_) {
          event_register_ = false;
        } else {
          sleeping_ = true;
          recheck_interrupts();  // a pending interrupt wakes the core at once
        }
        UFONI_STEP(2, 2);
      }
      UFONI_CASE(kSvc) {
        cyc += 1;
        UFONI_SYNC_OUT();
        if (primask_ || exception_priority(kSvcException) >= execution_priority(true)) {
          fault(FaultCause::kSvcNotTaken, AccessKind::kNone, 0);
        } else {
          enter_exception(kSvcException, pc + 2);
        }
        UFONI_SYNC_IN();
        goto done;
      }
      UFONI_CASE(kBkpt) {
        if (options_.debugger_attached) {
          --executed;
          stop_now(Stop::kBkpt);
          goto abort;
        }
        UFONI_SYNC_OUT();
        fault(FaultCause::kBreakpoint, AccessKind::kNone, 0);
        UFONI_SYNC_IN();
        goto done;
      }
      UFONI_CASE(kBreakpoint) {
        if (pc == resume_breakpoint_) {
          resume_breakpoint_ = 0xFFFFFFFF;
          // The hidden operation runs from a copy; the kDecode after it
          // sends the next instruction to the top, fetched by PC.
          resume_ops_[0] = breakpoints_.at(pc);
          if (resume_ops_[0].kind == OpKind::kNop) resume_ops_[0].imm = 1;  // this one only
          ip = resume_ops_.data();
          goto dispatch;
        }
        counters_.instructions += executed - 1;  // the instruction did not run
        UFONI_SYNC_OUT();
        resume_breakpoint_ = pc;
        return Stop::kBreakpoint;
      }
      UFONI_CASE(kDecode) {  // code in RAM not decoded yet, or past the end of its memory
        --executed;
        continue;
      }
      UFONI_CASE(kUndefined) {
        UFONI_SYNC_OUT();
        fault(FaultCause::kUndefined, AccessKind::kNone, pc);
        UFONI_SYNC_IN();
        goto done;
      }
#if !UFONI_THREADED
      // Every OpKind has its case above and decode makes no other value:
      // the dispatch needs no range check.
      default: __builtin_unreachable();
    }
#endif
  done:
    // Straight-line code costs a compare (and an add with cycles by address);
    // only a change of flow is reported (a 32-bit instruction falling through
    // is sorted out on the way), and a branch inside the quiet range only
    // when it skipped idle time.
#define UFONI_REPORT_TRANSFERS(by_address)                                                               \
  if (by_address) {                                                                                      \
    if (const std::uint32_t half = (insn_pc - layout_.flash_base) >> 1; half < cycles_by_address_size_) \
      cycles_by_address_[half] += cyc - insn_cycle;                                                      \
  }                                                                                                      \
  if ((pc != insn_pc + 2 &&                                                                              \
       (!is_branch_op(ip->kind) || pc - quiet.begin >= quiet.size || insn_pc - quiet.begin >= quiet.size || \
        counters_.skipped_cycles != skipped_mark)) ||                                                     \
      pc == quiet_end) [[unlikely]] {                                                                     \
    UFONI_FLUSH_COUNT();                                                                                 \
    UFONI_SYNC_OUT();                                                                                    \
    report_transfer(insn_pc, insn_pc + (is_32bit_op(ip->kind) ? 4 : 2), ip->kind, insn_cycle,            \
                    counters_.skipped_cycles - skipped_mark, quiet, quiet_end);                          \
    skipped_mark = counters_.skipped_cycles;                                                             \
    UFONI_SYNC_IN();                                                                                     \
  }
    if constexpr (kDebug) {
      if (observer_) {
        if (observe_all_) {
          UFONI_FLUSH_COUNT();
          UFONI_SYNC_OUT();
          observer_->instruction(insn_pc, opcode_at(insn_pc), insn_cycle, static_cast<std::uint32_t>(cyc - insn_cycle));
          UFONI_SYNC_IN();  // an observer may change registers
        } else {
          UFONI_REPORT_TRANSFERS(true)
        }
      }
      if (stepping_) stop_now(Stop::kStep);
    } else if constexpr (kTransfers != 0) {
      UFONI_REPORT_TRANSFERS(kTransfers == 2)
    }
#undef UFONI_REPORT_TRANSFERS
    continue;
  abort:
    // The instruction did not complete: a fault entered its handler, or a
    // device asked for it to run again (nothing it did is kept but RAM stores).
    if (retry_) {
      retry_ = false;
      counters_.instructions += executed - 1;  // it runs again next time
      UFONI_SYNC_OUT();
      return Stop::kBusRetry;
    }
  }
}

#undef UFONI_FLUSH_COUNT
#undef UFONI_SYNC_OUT
#undef UFONI_SYNC_IN
#undef UFONI_CASE
#undef UFONI_STEP
#undef UFONI_BRANCH
#undef UFONI_NEXT_OP
#undef UFONI_ONWARD
#undef UFONI_STARTS

template Stop Cpu::Core::loop<false>(std::uint64_t);
template Stop Cpu::Core::loop<false, 1>(std::uint64_t);
template Stop Cpu::Core::loop<false, 2>(std::uint64_t);
template Stop Cpu::Core::loop<true>(std::uint64_t);

}  // namespace ufo::engine::arm::cpu
