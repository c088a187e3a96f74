/*
 * Runs a Thumb firmware image on Unicorn against a simulated board and keeps the cycle count
 * itself. A hook at each block's start adds the decoded cost, and bus accesses are matched to
 * instructions so that the board sees them at their own cycle. run() resumes a CPU thread whose
 * body() enters the emulator; the hooks then decide at block boundaries whether to park, take an
 * interrupt or skip an idle loop. An interrupt due inside a block is reached on a second emulator
 * that counts instructions. Exception entry and return are carried out here, and a freeze lasts
 * until reset().
 */
#include "engine/arm/unicorn/unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>

#include "engine/arm/unicorn/cycle_model.h"
#include "engine/arm/cycle_clock.h"
#include "engine/arm/elf_image.h"
#include "engine/cpu_thread.h"

namespace ufo::engine::arm::unicorn {
namespace {

// Means "no such cycle": the event and time limits start out with it, and on_frame() reads it as
// no frame begun yet.
constexpr std::uint64_t kNever = UINT64_MAX;
// Block addresses are even, so this odd value matches none of them. A missing DefaultISR or _exit
// symbol therefore simply switches its check off.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;
constexpr std::uint32_t kExceptionEntryCycles = 15;
constexpr std::uint32_t kExceptionReturnCycles = 15;
// The NMI (exception 2) numbered as interrupts are (exception - 16), with
// its fixed priority above every programmable one.
constexpr int kNmiIrq = -14;
// A lower number is more urgent. takeable_irq() lets an interrupt in only if its priority is below
// the active one, so nothing numbered 0 or more gets into an NMI handler.
constexpr int kNmiPriority = -2;
constexpr std::size_t kFoptAddress = 0x40D;  // FOPT in the flash configuration field
// The idle fast-forward is only tried after this many cycles without a
// peripheral access, so short delay loops between bus accesses cost nothing.
constexpr std::uint64_t kQuietCyclesBeforeIdleCheck = 300;
constexpr int kIdleAnchorSpan = 32;  // blocks a loop may span to be recognised

constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x00100000;
constexpr std::uint32_t kFgpioBase = 0xF80FF000, kFgpioSize = 0x1000;
// The GPIO ports' page, the last of the peripheral window, is mapped on its
// own, so that its hook knows that an access is a port's without a test.
constexpr std::uint32_t kGpioBase = 0x400FF000, kGpioSize = 0x1000;
static_assert(kGpioBase + kGpioSize == kPeripheralBase + kPeripheralSize);
constexpr std::uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;

// Indexed by architectural register number, the same numbering that register_number() gives the
// cycle model's base and index fields.
const std::array<int, 16> kUcRegs = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// The core state carried between the two emulators; CONTROL first, so that
// SP lands in the stack pointer it selects.
const std::array<int, 19> kCoreStateRegs = {
    UC_ARM_REG_CONTROL, UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
    UC_ARM_REG_R4,      UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,
    UC_ARM_REG_R9,      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP,
    UC_ARM_REG_LR,      UC_ARM_REG_XPSR, UC_ARM_REG_IPSR, UC_ARM_REG_PRIMASK};

// Registers that a wait loop must leave unchanged between two visits.
constexpr int kIdleRegCount = 16;
// The PC is left out because idle_check() compares the block address separately.
const std::array<int, kIdleRegCount> kIdleRegs = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
  return buf;
}

std::string time_text(board::Time t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "t=%.6f ms", static_cast<double>(t) / board::kMillisecond);
  return buf;
}

// These are the emulator's own exception numbers, not the architecture's: SVC is 2 here, while its
// Cortex-M exception number is 11.
const char* exception_name(std::uint32_t intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "SVC";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 7: return "breakpoint (BKPT)";
    case 17: return "no coprocessor";
    case 18: return "invalid state (Thumb bit clear)";
    case 19: return "stack limit";
    case 22: return "unaligned access";
    default: return "processor exception";
  }
}

}  // namespace

// Work alternates between run() on the caller's side and body() on the CpuThread: resume() lets
// the firmware go on and park() hands control back, often from deep inside an emulator hook.
// Nothing here takes a lock, so the members are consistent only because the two sides take turns.
class UnicornEngine::Core {
  // What a hook wants from body() once the emulator has returned. kNone after a run on the main
  // emulator means that no hook asked for the stop, and report_emulator_stop() has to find the
  // reason.
  enum class Action { kNone, kCountRun, kStopped };
  // One entered exception, the innermost last in active_. return_pc serves the messages only; the
  // real return address is read back from the stacked frame.
  struct Active {
    int irq;
    int priority;
    std::uint32_t return_pc;
  };
  // The head of a block to run on the stepping emulator: how many instructions, and the counters
  // as they stood at the block's start. finish_count_run() computes the new totals from these.
  struct CountRun {
    std::uint32_t address = 0;
    std::uint32_t insns = 0;
    std::uint64_t start_cycle = 0;
    std::uint64_t start_instructions = 0;
    const BlockInfo* block = nullptr;
  };

 public:
  Core(ElfImage image, const EngineOptions& options, UnicornOptions arm)
      : image_(std::move(image)),
        options_(options),
        arm_options_(arm),
        board_(board_options(options)),
        path_(board_.short_path()),
        model_([this](std::uint32_t a, std::uint32_t n, std::uint8_t* out) { return read_code(a, n, out); }) {
    default_isr_ = symbol_address("DefaultISR");
    exit_address_ = symbol_address("_exit");
    // Without the symbol the limit stays 0, which turns the stack overflow checks off.
    if (auto s = image_.find("__StackLimit")) stack_limit_ = s->address;
    board_.set_frame_hook([this](std::uint64_t frame) { on_frame(frame); });
    board_.set_fault_hook([this](board::Fault& f) { on_board_fault(f); });
    reset();
  }

  ~Core() {
    cpu_.reset();  // abandons the CPU thread before the emulator goes away
    close_uc();
  }

  void reset() {
    // The thread may be parked inside a hook of the emulator that close_uc() is about to close, so
    // it has to go first.
    cpu_.reset();
    close_uc();
    board_.set_flash_options(options_.flash_options.value_or(image_.flash()[kFoptAddress]));
    board_.reset();
    std::memcpy(flash_, image_.flash().data(), kFlashSize);
    std::memcpy(ram_, image_.ram().data(), kRamSize);
    // Blocks decoded from RAM describe the code of the previous run, which the copy above has just
    // replaced.
    model_.clear();
    state_ = FirmwareState::kRunning;
    reason_.clear();
    cycles_ = instructions_ = skipped_ = accesses_ = exceptions_ = timing_faults_ = 0;
    split_runs_ = emulator_entries_ = 0;
    // A board that reports no clock gets 20'971'520 Hz, since cycles could not be turned into time
    // at a rate of zero.
    clock_.start(0, board_.core_clock_hz() ? board_.core_clock_hz() : 20'971'520);
    active_.clear();
    cur_ = nullptr;
    reg_valid_ = 0;
    irq_check_ = true;
    in_count_run_ = false;
    abandoning_ = false;
    idle_anchor_ = kNoAddress;
    idle_dirty_ = true;
    last_peripheral_cycle_ = 0;
    frame_start_cycle_ = kNever;
    last_thread_access_cycle_ = 0;
    frames_measured_ = work_total_ = work_max_ = 0;
    work_min_ = UINT64_MAX;
    mismatches_ = 0;
    limit_ = RunLimit{};
    open_uc();
    // The first two words of the vector table are the initial stack pointer and the reset address.
    const std::uint32_t sp = read32(flash_, 0), pc = read32(flash_, 4);
    lowest_sp_ = sp;
    set_reg(UC_ARM_REG_SP, sp);
    // Bit 0 of a vector is the Thumb flag and not part of the address: 0x411 starts at 0x410.
    // main_run() sets the bit again when it enters the emulator.
    pc_ = pc & ~1u;
    if ((pc & 1) == 0 || pc_ >= kFlashSize)
      freeze("reset vector " + hex32(pc) + " is not a Thumb address in flash", 4, pc);
    else if (sp < kRamBase || sp > kRamEnd || (sp & 3))
      freeze("initial stack pointer " + hex32(sp) + " is not a word address in RAM", 0, pc);
    refresh_limits();
    // Created last, when all the state that body() starts from is in place.
    cpu_ = std::make_unique<CpuThread>([this] { body(); });
  }

  // Tests the stop conditions, lets the CPU thread run until it parks, and tests them again. The
  // state is tested before the frame and the time, so with stop_on_state_change a frozen or ended
  // firmware reports kState even if another limit has been reached too. A park for kState does not
  // return by itself; the tests at the top of the loop decide.
  StopReason run(const RunLimit& limit) {
    limit_ = limit;
    irq_check_ = true;  // a button set since the last run may request the NMI
    for (;;) {
      if (state_ != FirmwareState::kRunning && limit.stop_on_state_change) return StopReason::kState;
      if (board_.frame_count() >= limit.frame) return StopReason::kFrame;
      if (board_.now() >= limit.until) return StopReason::kTime;
      if (state_ == FirmwareState::kFrozen) {
        // The core loops where it froze; only time goes on.
        if (limit.until == UINT64_MAX) return StopReason::kState;
        board_.advance_to(limit.until);
        return StopReason::kTime;
      }
      if (state_ == FirmwareState::kEnded && limit.until == UINT64_MAX && limit.frame == UINT64_MAX)
        return StopReason::kState;  // nothing else could ever stop the run
      refresh_limits();
      parked_for_ = StopReason::kState;
      cpu_->resume();
      if (parked_for_ == StopReason::kFrame) return StopReason::kFrame;
      // A park for time counts only once the board's own clock has reached the limit. Until then
      // the loop goes round again.
      if (parked_for_ == StopReason::kTime && board_.now() >= limit.until) return StopReason::kTime;
    }
  }

  FirmwareState state() const { return state_; }
  const std::string& reason() const { return reason_; }
  FreezeInfo freeze_info() const {
    if (state_ != FirmwareState::kFrozen) return {};
    return {reason_, freeze_time_, freeze_pc_, uc_ != nullptr, freeze_regs_};
  }
  board::Board& board() { return board_; }

  std::optional<Symbol> find_symbol(std::string_view name) const {
    auto s = image_.find(name);
    if (!s) return std::nullopt;
    return Symbol{s->name, s->address, s->size};
  }

  std::vector<std::uint8_t> read_memory(std::uint64_t address, std::uint32_t size) const {
    if (const std::uint8_t* p = memory_at(address, size, false)) return {p, p + size};
    throw EngineError("cannot read " + std::to_string(size) + " bytes at " + hex32(static_cast<std::uint32_t>(address)) +
                      ": outside the firmware's flash and RAM");
  }

  void write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
    auto size = static_cast<std::uint32_t>(bytes.size());
    std::uint8_t* p = const_cast<std::uint8_t*>(memory_at(address, size, true));
    if (!p)
      throw EngineError("cannot write " + std::to_string(size) + " bytes at " + hex32(static_cast<std::uint32_t>(address)) +
                        ": outside the firmware's RAM");
    std::memcpy(p, bytes.data(), size);
    // A wait loop may be polling the bytes just written, so having seen it repeat before proves
    // nothing about its next pass.
    idle_dirty_ = true;
  }

  std::uint64_t instructions() const { return instructions_; }

  UnicornCounters counters() const {
    UnicornCounters c;
    c.cycles = cycles_;
    c.instructions = instructions_;
    c.skipped_cycles = skipped_;
    c.peripheral_accesses = accesses_;
    c.exceptions = exceptions_;
    c.split_runs = split_runs_;
    c.emulator_entries = emulator_entries_;
    c.timing_faults = timing_faults_;
    c.lowest_sp = lowest_sp_;
    c.stack_limit = stack_limit_;
    c.frames_measured = frames_measured_;
    c.frame_work_cycles_total = work_total_;
    c.frame_work_cycles_max = work_max_;
    c.frame_work_cycles_min = work_min_;
    return c;
  }
  std::uint64_t mismatches() const { return mismatches_; }
  std::uint32_t reg(int n) const {
    if (n < 0 || n > 15) throw EngineError("register number out of range");
    if (n == 15) return pc_;
    std::uint32_t v = 0;
    uc_reg_read(uc_, kUcRegs[n], &v);
    return v;
  }
  std::uint32_t core_hz() const { return clock_.hz(); }

 private:
  static board::BoardOptions board_options(const EngineOptions& o) {
    board::BoardOptions b = o.board;
    b.timing_check = true;  // the real image's pulse widths are checked
    return b;
  }

  std::uint32_t symbol_address(std::string_view name) const {
    auto s = image_.find(name);
    return s ? s->address : kNoAddress;
  }

  // --- memory ---------------------------------------------------------------
  static std::uint32_t read32(const std::uint8_t* p, std::uint32_t off) {
    std::uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }

  // Returns null for a range that is not wholly inside one memory, and for any write to flash. The
  // tests subtract instead of adding address and size, so a very large address cannot wrap round
  // and appear to fit. Flash begins at 0, which is why the address serves directly as its offset.
  const std::uint8_t* memory_at(std::uint64_t address, std::uint64_t size, bool write) const {
    if (address >= kRamBase && size <= kRamSize && address - kRamBase <= kRamSize - size)
      return ram_ + (address - kRamBase);
    if (!write && size <= kFlashSize && address <= kFlashSize - size) return flash_ + address;
    return nullptr;
  }

  bool read_code(std::uint32_t address, std::uint32_t size, std::uint8_t* out) const {
    const std::uint8_t* p = memory_at(address, size, false);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
  }

  // --- emulator set-up --------------------------------------------------------
  void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw EngineError(std::string("emulator: ") + what + ": " + uc_strerror(e));
  }

  // Two emulators share the memory, the bus and the hooks. The main one runs
  // whole blocks with a block hook; the stepping one counts instructions, so
  // a run can stop inside a block (an interrupt due there) without dropping
  // and translating the main one's blocks again.
  void open_uc() {
    main_uc_ = open_one(true);
    step_uc_ = open_one(false);
    uc_ = main_uc_;
  }

  uc_engine* open_one(bool main) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
    (main ? main_uc_ : step_uc_) = uc;  // closed by close_uc whatever fails below
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "CPU model");
    // Both emulators map the same arrays, so a store by one is seen by the other and by the
    // exception code, which copies frames straight into ram_. Flash has no write permission, so a
    // store to it ends up in on_invalid().
    check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_), "map flash");
    check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram_), "map RAM");
    // This window stops where the GPIO page begins. The callbacks receive an offset into their own
    // mapping, and the template argument supplies the base to add to it.
    check(uc_mmio_map(uc, kPeripheralBase, kGpioBase - kPeripheralBase, &Core::mmio_read<kPeripheralBase>, this,
                      &Core::mmio_write<kPeripheralBase>, this), "map peripherals");
    check(uc_mmio_map(uc, kGpioBase, kGpioSize, &Core::mmio_read<kGpioBase>, this, &Core::mmio_write<kGpioBase>,
                      this), "map GPIO");
    check(uc_mmio_map(uc, kFgpioBase, kFgpioSize, &Core::mmio_read<kFgpioBase>, this,
                      &Core::mmio_write<kFgpioBase>, this), "map FGPIO");
    check(uc_mmio_map(uc, kScsBase, kScsSize, &Core::mmio_read<kScsBase>, this,
                      &Core::mmio_write<kScsBase>, this), "map system control space");
    // Only the main emulator has the block hook. On the stepping one split_run() sets the current
    // block itself, and a block hook would count it a second time.
    uc_hook h;
    if (main)
      check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Core::on_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Core::on_interrupt), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Core::on_invalid), this, 1, 0),
          "invalid access hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&Core::on_invalid_insn), this, 1, 0),
          "invalid instruction hook");
    if (arm_options_.trace_every_instruction)
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::on_code), this, 1, 0), "code hook");
    return uc;
  }

  void close_uc() {
    // Empty entries are skipped and closed ones set to null, so this may be called repeatedly, or
    // after open_one() failed half way.
    for (uc_engine** uc : {&main_uc_, &step_uc_}) {
      if (*uc) uc_close(*uc);
      *uc = nullptr;
    }
    uc_ = nullptr;
  }

  // The core's state as the firmware sees it, carried from one emulator to the other.
  static void copy_core_state(uc_engine* from, uc_engine* to) {
    std::array<std::uint32_t, kCoreStateRegs.size()> values{};
    std::array<void*, kCoreStateRegs.size()> ptrs{};
    // The same buffers take the values from one emulator and supply them to the other. The PC is
    // not in the list; body() carries it in pc_.
    for (std::size_t i = 0; i < kCoreStateRegs.size(); ++i) ptrs[i] = &values[i];
    auto* regs = const_cast<int*>(kCoreStateRegs.data());
    uc_reg_read_batch(from, regs, ptrs.data(), static_cast<int>(kCoreStateRegs.size()));
    uc_reg_write_batch(to, regs, ptrs.data(), static_cast<int>(kCoreStateRegs.size()));
  }

  std::uint32_t get_reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void set_reg(int id, std::uint32_t v) {
    reg_valid_ = 0;
    uc_reg_write(uc_, id, &v);
  }

  // A register as a bus access's address needs it. Values stay cached while
  // only blocks that cannot write the register run: a block's start drops
  // what the block before it may have written, and any write from here, an
  // exception or a change of emulator drops them all.
  std::uint32_t address_reg(int r) {
    const auto bit = static_cast<std::uint16_t>(1u << r);
    // A register that the current block may write is read afresh at each access, because the
    // block's start cannot tell which value holds at this point. If a block loads through r0 and
    // never writes it, r0 is read once and then served from the cache.
    const bool stable = cur_ && !(cur_->written_regs & bit);
    if (stable && (reg_valid_ & bit)) return reg_cache_[static_cast<std::size_t>(r)];
    const std::uint32_t v = get_reg(kUcRegs[static_cast<std::size_t>(r)]);
    if (stable) {
      reg_cache_[static_cast<std::size_t>(r)] = v;
      reg_valid_ |= bit;
    }
    return v;
  }

  // --- time -------------------------------------------------------------------
  board::Time time_of(std::uint64_t cycle) const { return clock_.time_of(cycle); }
  std::uint64_t cycle_at(board::Time t) const { return clock_.cycle_at(t); }
  // check_cycle_ folds the next board event and the time limit into one number, so the block hook
  // needs a single comparison to know that nothing is due.
  void refresh_event() {
    event_cycle_ = cycle_at(board_.next_event());
    check_cycle_ = std::min(event_cycle_, until_cycle_);
  }
  // Both limits are times converted to cycles, so they have to be recomputed when the limit
  // changes and also when the clock rate does.
  void refresh_limits() {
    until_cycle_ = cycle_at(limit_.until);
    refresh_event();
  }
  void follow_clock(std::uint64_t cycle) {
    // Limits computed at the old rate would be wrong after a change: an event 1 ms away is about
    // 20,972 cycles at 20'971'520 Hz but 48,000 at 48 MHz.
    if (clock_.change(cycle, board_.core_clock_hz())) refresh_limits();
  }

  // --- states -------------------------------------------------------------------
  void freeze(const std::string& why, std::uint32_t address, std::uint32_t pc) {
    // The first cause is kept. Later faults are often a consequence of it and would overwrite the
    // reason and the registers.
    if (state_ == FirmwareState::kFrozen) return;
    state_ = FirmwareState::kFrozen;
    reason_ = why + " (address " + hex32(address) + ", PC " + hex32(pc) + ", " + time_text(time_of(cycles_)) + ")";
    freeze_time_ = time_of(cycles_);
    freeze_pc_ = pc;
    // Slots 0 to 14 hold R0 to LR and slot 16 the xPSR. Slot 15 takes the PC passed in, which
    // names the instruction at fault more closely than the emulator can from inside a hook.
    if (uc_) {
      for (std::size_t i = 0; i < 15; ++i) freeze_regs_[i] = get_reg(kUcRegs[i]);
      freeze_regs_[16] = get_reg(UC_ARM_REG_XPSR);
    }
    freeze_regs_[15] = pc;
    if (uc_ && running_uc_) uc_emu_stop(uc_);
  }

  // Gives control back to run() and waits here until the next resume. It may be called from a
  // hook, in which case the emulator stays suspended in the middle of its run. If CpuThread's
  // park() returns false, the core is being torn down: abandoning_ makes the hooks return early
  // and body() leave its loop.
  void park(StopReason why) {
    parked_for_ = why;
    if (!cpu_->park()) {
      abandoning_ = true;
      if (running_uc_) uc_emu_stop(uc_);
      return;
    }
    // The next run may have brought a different limit.
    refresh_limits();
  }

  // --- the CPU thread --------------------------------------------------------------
  void body() {
    // Each pass enters one of the emulators once. Exceptions and their returns are mostly handled
    // inside a run, so a pass ends for a count run, a freeze, an emulator error or the teardown.
    while (!abandoning_) {
      if (state_ == FirmwareState::kFrozen) {
        park(StopReason::kState);
        continue;
      }
      action_ = Action::kNone;
      fault_type_ = -1;
      const uc_err err = in_count_run_ ? split_run() : main_run();
      // The PC must be read before uc_ goes back to the main emulator: after a count run only the
      // stepping one has it, since copy_core_state() does not carry it over.
      pc_ = get_reg(UC_ARM_REG_PC);
      uc_ = main_uc_;
      if (abandoning_) break;
      // The counted instructions ran to their end with no hook stepping in, so the counters can be
      // set for that exact point.
      if (in_count_run_ && action_ == Action::kNone && err == UC_ERR_OK) {
        finish_count_run();
        continue;
      }
      in_count_run_ = false;
      switch (action_) {
        case Action::kCountRun:
          in_count_run_ = true;
          // The block hook stopped the emulator before the block's first instruction, so the
          // stepping emulator starts from the block's beginning.
          pc_ = count_run_.address;
          break;
        case Action::kStopped:
          break;  // a state change already recorded
        case Action::kNone:
          report_emulator_stop(err);
          break;
      }
    }
  }

  uc_err main_run() {
    ++emulator_entries_;
    reg_valid_ = 0;
    running_uc_ = true;
    // The end address lies beyond the 32-bit space and is never reached. The two zeros mean no
    // timeout and no instruction limit, so only a stop or an error ends the run.
    const uc_err err = uc_emu_start(main_uc_, pc_ | 1u, 1ull << 32, 0, 0);
    running_uc_ = false;
    return err;
  }

  // The first instructions of a block, up to the one where an event is due,
  // on the stepping emulator; the core state goes there and comes back.
  uc_err split_run() {
    ++split_runs_;
    ++emulator_entries_;
    reg_valid_ = 0;
    copy_core_state(main_uc_, step_uc_);
    uc_ = step_uc_;
    // access_cycle() needs these to place bus accesses, and without a block hook on this emulator
    // nothing else would set them.
    cur_ = count_run_.block;
    cur_start_ = count_run_.start_cycle;
    last_mem_ = 0;
    running_uc_ = true;
    const uc_err err = uc_emu_start(step_uc_, count_run_.address | 1u, 1ull << 32, 0, count_run_.insns);
    running_uc_ = false;
    copy_core_state(step_uc_, main_uc_);
    return err;
  }

  void report_emulator_stop(uc_err err) {
    // A freeze from within a hook stops the emulator without setting an action and arrives here
    // with its reason already recorded.
    if (state_ == FirmwareState::kFrozen) return;
    if (fault_type_ >= 0) {
      const char* what = "invalid access";
      switch (fault_type_) {
        case UC_MEM_WRITE_PROT: what = "write to flash"; break;
        case UC_MEM_READ_UNMAPPED: what = "read of an unmapped address"; break;
        case UC_MEM_WRITE_UNMAPPED: what = "write to an unmapped address"; break;
        case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from an unmapped address"; break;
        case UC_MEM_FETCH_PROT: what = "instruction fetch from a non-executable address"; break;
        case UC_MEM_READ_PROT: what = "read of a protected address"; break;
      }
      // fault_pc_ is 0 when the access could not be matched to an instruction; pc_ then stands in
      // for it.
      freeze(what, fault_address_, fault_pc_ ? fault_pc_ : pc_);
      return;
    }
    if (err == UC_ERR_INSN_INVALID) {
      freeze("undefined instruction", pc_, pc_);
      return;
    }
    freeze(std::string("emulation stopped: ") + uc_strerror(err), pc_, pc_);
  }

  // --- blocks ------------------------------------------------------------------
  // Runs before every translated block. The common case (a known flash block,
  // nothing due, no flags to settle) is a leaf; everything else goes to block().
  static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    Core& c = *static_cast<Core*>(self);
    const auto a = static_cast<std::uint32_t>(address);
    // Only flash blocks have slots, so code running from RAM takes the longer way through block().
    const BlockInfo* b = c.model_.cached_flash_block(a, size);
    const BlockInfo* prev = c.cur_;
    if (!b || c.abandoning_ || c.irq_check_ || c.state_ == FirmwareState::kFrozen || a == c.default_isr_ ||
        a == c.exit_address_ || (prev && (prev->has_system || prev->lowers_sp))) [[unlikely]]
      return c.block(a, size);
    // The sum stays in a local until the fast path is certain, because block() settles the same
    // previous block again from cycles_. Masking reg_valid_ twice does no harm.
    std::uint64_t cycles = c.cycles_;
    // The previous block ended in a taken branch if this one does not start where it ended. After
    // a conditional branch ending at 0x410, a block at 0x400 adds one cycle and a block at 0x410
    // adds none.
    if (prev && a != prev->end) cycles += prev->taken_extra;
    if (prev) c.reg_valid_ &= static_cast<std::uint16_t>(~prev->written_regs);
    if (cycles + b->cycles > c.check_cycle_ ||
        (c.fast_forward_enabled() && cycles - c.last_peripheral_cycle_ >= kQuietCyclesBeforeIdleCheck)) [[unlikely]]
      return c.block(a, size);
    c.cur_ = b;
    c.cur_start_ = cycles;
    // The whole block is charged before it runs, so during the block cycles_ already stands at its
    // end. Anything that needs the current moment counts from cur_start_ instead.
    c.cycles_ = cycles + b->cycles;
    c.instructions_ += b->insn_count;
    c.last_mem_ = 0;
  }
  static void on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Core*>(self)->trace_pc_ = static_cast<std::uint32_t>(address);
  }

  // For an exception return, where the branch leads to a magic value and no further block start
  // would settle the block that made it.
  void settle_previous(std::uint32_t next) {
    const BlockInfo* prev = cur_;
    if (!prev) return;
    cur_ = nullptr;
    reg_valid_ = 0;
    if (next != prev->end) cycles_ += prev->taken_extra;
    if (prev->has_system) irq_check_ = true;
    if (prev->lowers_sp) check_stack(prev->address);
  }

  void check_stack(std::uint32_t pc) {
    const std::uint32_t sp = get_reg(UC_ARM_REG_SP);
    // The low-water mark is updated before the limit is tested, so it also includes the value that
    // overflowed.
    if (sp < lowest_sp_) lowest_sp_ = sp;
    // Only running firmware is frozen for this; after _exit the low-water mark alone is kept. The
    // pc passed in is the start of the block that moved SP.
    if (stack_limit_ != 0 && sp < stack_limit_ && state_ == FirmwareState::kRunning)
      freeze("stack overflow: SP " + hex32(sp) + " below __StackLimit " + hex32(stack_limit_), sp, pc);
  }

  // The general case of a block's start: the previous block settled, entry
  // checks, the idle check and what is due at the boundary.
  [[gnu::noinline]] void block(std::uint32_t address, std::uint32_t size) {
    if (abandoning_) [[unlikely]] return;
    if (const BlockInfo* prev = cur_) {
      // Cleared at once, so that leaving early below cannot settle the same block twice.
      cur_ = nullptr;
      reg_valid_ &= static_cast<std::uint16_t>(~prev->written_regs);
      if (address != prev->end) cycles_ += prev->taken_extra;
      if (prev->has_system || prev->lowers_sp) [[unlikely]] settle_flags(*prev);
    }
    if (state_ == FirmwareState::kFrozen || address == default_isr_ || address == exit_address_) [[unlikely]] {
      if (!entry_checks(address)) return;
    }
    const BlockInfo& b = model_.block(address, size);
    // Has to come before the boundary checks: it may move cycles_ right up to an event, which they
    // must then see.
    if (fast_forward_enabled() && cycles_ - last_peripheral_cycle_ >= kQuietCyclesBeforeIdleCheck)
      idle_check(b);
    // An event due exactly at the end of the block does not count as inside it. At cycle 100 with
    // a block of 6 and an event at 106, the block runs and the event is handled at the next
    // boundary.
    if (irq_check_ || cycles_ + b.cycles > check_cycle_) [[unlikely]] {
      if (!boundary_checks(b)) return;
    }
    cur_ = &b;
    cur_start_ = cycles_;
    cycles_ += b.cycles;
    instructions_ += b.insn_count;
    last_mem_ = 0;
  }

  [[gnu::noinline]] void settle_flags(const BlockInfo& prev) {
    if (prev.has_system) irq_check_ = true;
    if (prev.lowers_sp) check_stack(prev.address);
  }

  // A frozen core, DefaultISR or _exit reached. Returns false when the block must not run.
  [[gnu::noinline]] bool entry_checks(std::uint32_t address) {
    if (state_ == FirmwareState::kFrozen) {
      stop(Action::kStopped);
      return false;
    }
    if (address == default_isr_) {
      // Vectors without a handler of their own share DefaultISR, so IPSR is what tells which
      // exception came in. The NMI is number 2, that is 16 + kNmiIrq.
      const std::uint32_t ipsr = get_reg(UC_ARM_REG_IPSR) & 0x3F;
      const std::uint32_t from = active_.empty() ? 0 : active_.back().return_pc;
      if (ipsr == 16 + kNmiIrq) {
        freeze("NMI", 8, from);  // PC: where the NMI was taken
        stop(Action::kStopped);
        return false;
      }
      // The reported address is the vector's slot in the table: IRQ 12 is exception 28, at address
      // 112.
      freeze("unexpected exception " + std::to_string(ipsr) +
                 (ipsr >= 16 ? " (IRQ " + std::to_string(ipsr - 16) + ")" : std::string()) +
                 " entered DefaultISR, interrupted PC " + hex32(from),
             ipsr * 4, address);
      stop(Action::kStopped);
      return false;
    }
    if (address == exit_address_ && state_ == FirmwareState::kRunning) {
      // Reaching _exit is not a freeze: the firmware's code goes on executing there and time
      // passes. The state changes once, so later visits to this block do nothing more.
      state_ = FirmwareState::kEnded;
      if (limit_.stop_on_state_change) {
        park(StopReason::kState);
        if (abandoning_) return false;
      }
    }
    return true;
  }

  bool fast_forward_enabled() const { return options_.fast_forward; }

  // Continues at pc_ from inside a hook: writing the PC makes the emulator
  // leave the current block and go on there, still inside the same run.
  void jump_in_place() {
    // enter_exception() and exception_return() leave pc_ unset when they freeze the core, so there
    // is no address to go on at.
    if (state_ == FirmwareState::kFrozen) return stop(Action::kStopped);
    set_reg(UC_ARM_REG_PC, pc_ | 1u);
  }

  void stop(Action a) {
    // body() reads the action after the emulator has returned. A caller must leave its hook
    // straight away, as the block it was called for is not to run.
    action_ = a;
    uc_emu_stop(uc_);
  }

  // At the boundary before block b: time limit, due interrupt, or an
  // interrupt due at an instruction inside b. Returns false when b must not run now.
  [[gnu::noinline]] bool boundary_checks(const BlockInfo& b) {
    // Each pass parks once. After the resume, limit_ and until_cycle_ are new, and the loop parks
    // again if the new limit has been reached as well.
    while (cycles_ >= until_cycle_) {
      board_.advance_to(time_of(cycles_));
      park(StopReason::kTime);
      if (abandoning_) return false;
    }
    if (irq_check_ || cycles_ >= event_cycle_) {
      irq_check_ = false;
      // Advancing the board lets its due events happen, and these may raise the interrupt looked
      // for below. The next event is then a different one, hence the refresh.
      board_.advance_to(time_of(cycles_));
      refresh_event();
      if (const auto irq = takeable_irq()) {
        // Entered in place: the emulator goes on at the vector without
        // leaving its run loop.
        enter_exception(*irq, b.address);
        jump_in_place();
        // Block b has not been charged yet. Its address is the return address, so it gets its own
        // block start when the handler returns.
        return false;
      }
    }
    // Finds the first instruction starting at or after the event. With cycles_ at 1000, starts of
    // 0, 1, 3 and 4 and an event at 1003, k is 2: two instructions run and the interrupt comes
    // before the third. If the event falls within the last instruction, no k fits and the block
    // runs whole. k begins at 1 because a count of 0 would mean no limit to the emulator.
    if (event_cycle_ > cycles_ && event_cycle_ < cycles_ + b.cycles) {
      for (std::uint32_t k = 1; k < b.insn_count; ++k) {
        if (cycles_ + b.insns[k].start_cycle >= event_cycle_) {
          count_run_ = {b.address, k, cycles_, instructions_, &b};
          stop(Action::kCountRun);
          return false;
        }
      }
    }
    return true;
  }

  void finish_count_run() {
    in_count_run_ = false;
    const CountRun& r = count_run_;
    // The count stopped before instruction number insns, so its start_cycle is exactly the cost of
    // those that ran.
    cycles_ = r.start_cycle + r.block->insns[r.insns].start_cycle;
    instructions_ = r.start_instructions + r.insns;
    cur_ = nullptr;
    reg_valid_ = 0;
    board_.advance_to(time_of(cycles_));
    refresh_event();
    irq_check_ = false;
    // With no interrupt to take, the main emulator goes on at pc_ in the middle of the old block,
    // and the remainder is decoded and charged as a block of its own.
    if (const auto irq = takeable_irq()) enter_exception(*irq, pc_);
  }

  // The NMI whatever PRIMASK holds (unless it is active already), else an
  // interrupt that PRIMASK and the active handler's priority let through.
  std::optional<int> takeable_irq() {
    if (board_.nmi_pending() && (active_.empty() || active_.back().irq != kNmiIrq)) return kNmiIrq;
    const int irq = board_.pending_irq();
    if (irq < 0) return std::nullopt;
    if (get_reg(UC_ARM_REG_PRIMASK) & 1) return std::nullopt;
    const int priority = board_.irq_priority(irq);
    // Equal priority does not preempt: with a handler of priority 2 active, a pending 2 waits and
    // a pending 1 goes in.
    if (!active_.empty() && priority >= active_.back().priority) return std::nullopt;
    return irq;
  }

  // --- idle fast-forward ---------------------------------------------------------
  void read_idle_regs(std::array<std::uint32_t, kIdleRegCount>& out) {
    std::array<void*, kIdleRegCount> ptrs;
    for (int i = 0; i < kIdleRegCount; ++i) ptrs[i] = &out[i];
    uc_reg_read_batch(uc_, const_cast<int*>(kIdleRegs.data()), ptrs.data(), kIdleRegCount);
  }

  // Records the block, the counters and the registers to compare with at the next visit. The
  // record holds until something sets idle_dirty_.
  void set_anchor(std::uint32_t address) {
    idle_anchor_ = address;
    idle_anchor_cycle_ = cycles_;
    idle_anchor_instructions_ = instructions_;
    idle_span_ = 0;
    idle_dirty_ = false;
    read_idle_regs(idle_regs_);
  }

  // A loop that only reads memory and comes back to the same block with the
  // same registers repeats identically until an interrupt changes memory:
  // jump over its whole iterations up to the next event or the time limit.
  [[gnu::noinline]] void idle_check(const BlockInfo& b) {
    // A block that stores or acts on the system may change what the loop waits for, so no loop
    // through it can be skipped. An undecodable block might do either.
    if (b.has_store || b.has_system || b.undecodable) {
      idle_anchor_ = kNoAddress;
      return;
    }
    if (b.address == idle_anchor_ && !idle_dirty_) {
      std::array<std::uint32_t, kIdleRegCount> now;
      read_idle_regs(now);
      if (now == idle_regs_) {
        // One full turn of the loop. With the anchor at 1000, a return at 1006 and the limit at
        // 1100, the period is 6 and n is 94 / 6 = 15, so cycles_ moves to 1096. The last partial
        // turn is executed normally, which keeps the event at its exact instruction.
        const std::uint64_t period = cycles_ - idle_anchor_cycle_;
        const std::uint64_t insns = instructions_ - idle_anchor_instructions_;
        const std::uint64_t limit = std::min(event_cycle_, until_cycle_);
        // Without an event or a time limit there is no cycle to skip to.
        if (period > 0 && limit != kNever && limit > cycles_) {
          const std::uint64_t n = (limit - cycles_) / period;
          cycles_ += n * period;
          instructions_ += n * insns;
          skipped_ += n * period;
        }
        idle_anchor_cycle_ = cycles_;
        idle_anchor_instructions_ = instructions_;
        idle_span_ = 0;
        return;
      }
      // Back at the anchor with different registers, as in a counting delay loop. The block stays
      // the anchor, and the next visit is compared with these values.
      idle_regs_ = now;
      idle_anchor_cycle_ = cycles_;
      idle_anchor_instructions_ = instructions_;
      idle_span_ = 0;
      return;
    }
    // The anchor may sit in code that is never visited again. After more than kIdleAnchorSpan
    // other blocks it moves to the present one, so that the loop now running can be recognised.
    if (idle_anchor_ == kNoAddress || idle_dirty_ || ++idle_span_ > kIdleAnchorSpan) set_anchor(b.address);
  }

  // --- exceptions -------------------------------------------------------------
  void enter_exception(int irq, std::uint32_t return_pc) {
    const int exception = 16 + irq;
    // The order the architecture stacks them in, lowest address first. exception_return() reads
    // the same layout back.
    std::uint32_t frame[8] = {get_reg(UC_ARM_REG_R0), get_reg(UC_ARM_REG_R1), get_reg(UC_ARM_REG_R2),
                              get_reg(UC_ARM_REG_R3), get_reg(UC_ARM_REG_R12), get_reg(UC_ARM_REG_LR),
                              return_pc, get_reg(UC_ARM_REG_XPSR)};
    std::uint32_t sp = get_reg(UC_ARM_REG_SP);
    const bool realign = (sp & 4) != 0;  // the frame is always 8-byte aligned
    if (realign) frame[7] |= 1u << 9;
    // An SP of 0x20001004 is not a multiple of 8, so 4 bytes of padding go in and the frame starts
    // at 0x20000FE0. Bit 9 of the stacked xPSR records the padding for the way back.
    const std::uint32_t frame_sp = sp - (realign ? 4 : 0) - 32;
    // Must precede the copy, which writes to ram_ directly and is not covered by the emulator's
    // own memory checks.
    if (frame_sp < kRamBase || frame_sp + 32 > kRamEnd) {
      freeze("exception stack frame outside RAM: SP " + hex32(sp), frame_sp, return_pc);
      return;
    }
    std::memcpy(ram_ + (frame_sp - kRamBase), frame, sizeof frame);
    if (frame_sp < lowest_sp_) lowest_sp_ = frame_sp;
    if (exception_hook_) exception_hook_(irq, time_of(cycles_));
    const bool nvic = irq >= 0;  // the NMI has no NVIC bits and a fixed priority
    if (nvic) board_.acknowledge_irq(irq);
    active_.push_back({irq, nvic ? board_.irq_priority(irq) : kNmiPriority, return_pc});
    ++exceptions_;
    cycles_ += kExceptionEntryCycles;
    // The handler can change the memory that a wait loop polls.
    idle_dirty_ = true;
    cur_ = nullptr;
    reg_valid_ = 0;
    if (stack_limit_ != 0 && frame_sp < stack_limit_) {
      freeze("stack overflow: exception frame at " + hex32(frame_sp) + " below __StackLimit " + hex32(stack_limit_),
             frame_sp, return_pc);
      return;
    }
    // The vector table is read from address 0. IRQ 0 is exception 16, so its vector is at offset
    // 64.
    const std::uint32_t vector = read32(flash_, static_cast<std::uint32_t>(exception) * 4);
    if ((vector & 1) == 0 || (vector & ~1u) >= kFlashSize) {
      freeze("vector of exception " + std::to_string(exception) + " (" + hex32(vector) +
                 ") is not a Thumb address in flash",
             static_cast<std::uint32_t>(exception) * 4, return_pc);
      return;
    }
    set_reg(UC_ARM_REG_SP, frame_sp);
    // active_ already contains this exception, so more than one entry means that it interrupted
    // another handler. LR then asks for a return to handler mode, otherwise to thread mode on the
    // main stack.
    set_reg(UC_ARM_REG_LR, active_.size() > 1 ? 0xFFFFFFF1u : 0xFFFFFFF9u);
    set_reg(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(exception));
    pc_ = vector & ~1u;
  }

  static void on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
    static_cast<Core*>(self)->interrupt(intno);
  }

  void interrupt(std::uint32_t intno) {
    const std::uint32_t pc = get_reg(UC_ARM_REG_PC);
    // The emulator raises 8 when code branches to an EXC_RETURN value, and the PC then holds that
    // value.
    if (intno == 8 && !active_.empty()) {  // exception return through EXC_RETURN
      settle_previous(pc);
      exc_return_ = pc;
      exception_return();
      jump_in_place();
      return;
    }
    freeze(std::string("unexpected exception: ") + exception_name(intno), pc, pc);
    stop(Action::kStopped);
  }

  void exception_return() {
    if (state_ == FirmwareState::kFrozen) return;
    // Bit 0 is set again before comparing, so a PC of 0xFFFFFFF8 matches 0xFFFFFFF9. The expected
    // value follows the same rule as on entry, which works because the finished exception is still
    // in active_.
    const std::uint32_t exc = exc_return_ | 1u;
    const std::uint32_t expected = active_.size() > 1 ? 0xFFFFFFF1u : 0xFFFFFFF9u;
    if (exc != expected) {
      freeze("unsupported exception return value " + hex32(exc), exc, exc);
      return;
    }
    const std::uint32_t sp = get_reg(UC_ARM_REG_SP);
    if (sp < kRamBase || sp + 32 > kRamEnd) {
      freeze("exception return with SP outside RAM", sp, exc);
      return;
    }
    std::uint32_t frame[8];
    std::memcpy(frame, ram_ + (sp - kRamBase), sizeof frame);
    const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i) set_reg(regs[i], frame[i]);
    // Undoes the entry: 32 bytes of frame, plus the padding if bit 9 says so. From 0x20000FE0 with
    // padding, SP returns to 0x20001004.
    set_reg(UC_ARM_REG_SP, sp + 32 + ((frame[7] & (1u << 9)) ? 4 : 0));
    set_reg(UC_ARM_REG_XPSR, frame[7] & ~(1u << 9));
    set_reg(UC_ARM_REG_IPSR, frame[7] & 0x3F);
    const Active done = active_.back();
    active_.pop_back();
    cycles_ += kExceptionReturnCycles;
    board_.advance_to(time_of(cycles_));
    if (done.irq >= 0) board_.complete_irq(done.irq);
    refresh_event();
    // Another interrupt may have been held back by the priority of the handler that has just
    // ended, so the next boundary has to look again.
    irq_check_ = true;
    idle_dirty_ = true;
    cur_ = nullptr;
    reg_valid_ = 0;
    pc_ = frame[6] & ~1u;
  }

  // --- bus ----------------------------------------------------------------------
  // GPIO ports drive pins only: they change no clock, no timer and no
  // interrupt, so the path from a port access back to the core stays short.
  static constexpr bool gpio_page(std::uint32_t base) { return base == kGpioBase || base == kFgpioBase; }

  template <std::uint32_t Base>
  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    return static_cast<Core*>(self)->bus_read<gpio_page(Base)>(Base + static_cast<std::uint32_t>(offset), size);
  }
  template <std::uint32_t Base>
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    static_cast<Core*>(self)->bus_write<gpio_page(Base)>(Base + static_cast<std::uint32_t>(offset), size,
                                                         static_cast<std::uint32_t>(value));
  }

  board::Context context() const { return active_.empty() ? board::Context::kThread : board::Context::kHandler; }

  template <bool Gpio>
  std::uint32_t bus_read(std::uint32_t address, unsigned size) {
    // After a freeze the emulator may still execute something before it stops, and the board must
    // not see those accesses.
    if (abandoning_ || state_ == FirmwareState::kFrozen) return 0;
    access_cycle_ = access_cycle(address, size, false);
    // Set before the board is called, because a fault raised inside the call reaches
    // on_board_fault(), which takes the PC from here.
    fault_pc_ = access_pc_;
    const std::uint32_t value = board_.read_at(time_of(access_cycle_), address, size, context(), access_pc_);
    after_access<Gpio>();
    return value;
  }

  template <bool Gpio>
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (abandoning_ || state_ == FirmwareState::kFrozen) return;
    access_cycle_ = access_cycle(address, size, true);
    fault_pc_ = access_pc_;
    const board::Time t = time_of(access_cycle_);
    // Gpio is a compile-time constant, so the other mappings carry no trace of this test. The
    // short path is limited to word writes from thread mode; the rest goes through write_at().
    if (Gpio && size == 4 && context() == board::Context::kThread &&
        board::short_path_takes_in_gpio(path_, t, address)) {
      // A GPIO output write on the board's short path, as write_at() would make it.
      board::short_gpio_store(path_, t, address, value, access_pc_);
    } else {
      board_.write_at(t, address, size, value, context(), access_pc_);
    }
    if (!Gpio) irq_check_ = true;  // NVIC or timer state may have changed
    after_access<Gpio>();
  }

  template <bool Gpio>
  void after_access() {
    ++accesses_;
    // Restarts the quiet period, so idle_check() stays out of the way of code that keeps using the
    // peripherals.
    last_peripheral_cycle_ = access_cycle_;
    if (active_.empty()) last_thread_access_cycle_ = access_cycle_;
    idle_dirty_ = true;
    if (!Gpio) {
      // The access may have changed the clock or started a timer, so the limits are recomputed.
      // The current block is already under way, and an event that now falls inside it is handled
      // at the next boundary.
      follow_clock(access_cycle_);
      refresh_event();
    }
    if (state_ == FirmwareState::kFrozen && running_uc_) uc_emu_stop(uc_);
  }

  // An instruction has either an index register or an immediate. For PUSH {r4, r5, lr} with SP at
  // 0x20001000, the displacement of -12 gives 0x20000FF4, the lowest word written.
  std::uint32_t effective_address(const InsnInfo& in) {
    std::uint32_t a = in.base >= 0 ? address_reg(in.base) : 0;
    if (in.index >= 0) a += address_reg(in.index);
    else a += static_cast<std::uint32_t>(in.disp);
    return a;
  }

  // Which instruction of the current block performs this access. The core
  // does not report the PC here, so the access is matched against the
  // block's memory instructions in program order, using the registers as
  // they stand; the first candidate after the last matched one that fits.
  std::size_t match_instruction(std::uint32_t address, unsigned size, bool write) {
    const BlockInfo& b = *cur_;
    const std::uint8_t key = mem_key(write, size);
    const std::size_t n = b.mem_keys.size();
    std::size_t first_fit = last_mem_;
    while (first_fit < n && b.mem_keys[first_fit] != key) ++first_fit;
    if (first_fit >= n) return SIZE_MAX;
    // With one candidate left there is nothing to decide, which saves reading registers from the
    // emulator.
    if (b.next_same_key[first_fit] < 0) return first_fit;  // the only candidate
    for (std::size_t j = first_fit; j < n; j = b.next_same_key[j] < 0 ? n : static_cast<std::size_t>(b.next_same_key[j])) {
      const InsnInfo& in = b.insns[b.mem_insns[j]];
      const bool multi = in.mem == MemKind::kLoadMulti || in.mem == MemKind::kStoreMulti;
      const std::uint32_t ea = effective_address(in);
      // For three words and a computed base of 0x100, addresses from 0xF4 up to but not including
      // 0x10C are accepted. That covers the list whether or not the base register has moved by its
      // 12 bytes.
      const std::uint32_t span = 4u * in.transfers;
      // A multiple transfer's base may already be written back: accept either side.
      if (multi ? (address + span >= ea && address < ea + span) : address == ea) return j;
    }
    // No address fits the registers as they now stand, so the first instruction of the right
    // direction and size is taken.
    return first_fit;
  }

  std::uint64_t access_cycle(std::uint32_t address, unsigned size, bool write) {
    access_pc_ = pc_;
    // Outside a block there is nothing to match against, and the time is simply the current cycle.
    if (!cur_) return cycles_;
    const BlockInfo& b = *cur_;
    std::size_t j = match_instruction(address, size, write);
    // The code hook has recorded the PC of the instruction being executed, so the matching can be
    // compared with it. The recorded instruction wins, and each disagreement is counted.
    if (arm_options_.trace_every_instruction) {
      std::size_t exact = SIZE_MAX;
      for (std::size_t m = 0; m < b.mem_insns.size(); ++m)
        if (b.insns[b.mem_insns[m]].address == trace_pc_) exact = m;
      if (exact != j) ++mismatches_;
      if (exact != SIZE_MAX) j = exact;
    }
    if (j == SIZE_MAX) return cur_start_;
    const InsnInfo& in = b.insns[b.mem_insns[j]];
    const bool multi = in.mem == MemKind::kLoadMulti || in.mem == MemKind::kStoreMulti;
    // Counts the words of one multiple transfer, each a cycle after the one before. An LDM with
    // start_cycle 3 in a block that began at 100 reads its words at 104, 105 and 106.
    std::uint32_t sub = 0;
    if (multi && j == last_matched_ && cur_ == last_block_) sub = ++multi_sub_;
    else multi_sub_ = 0;
    last_matched_ = j;
    last_block_ = cur_;
    // A multiple transfer stays a candidate for its remaining words. A single one is finished, and
    // the search goes on behind it.
    last_mem_ = multi ? j : j + 1;
    access_pc_ = in.address;
    std::uint64_t cycle = cur_start_ + in.start_cycle + 1 + sub;
    if (address >= kFgpioBase && address < kFgpioBase + kFgpioSize && !multi) {
      // The single-cycle I/O port: the access takes one cycle, not two.
      cycle -= 1;
      // Moving the block's start back shifts all its later accesses too, and cycles_ shortens its
      // total. With stores at start cycles 0 and 2 in a block begun at 100, the first lands on 100
      // and the second on 99 + 2 + 1 - 1 = 101.
      cur_start_ -= 1;
      cycles_ -= 1;
    }
    return cycle;
  }

  // --- invalid accesses ------------------------------------------------------------
  static bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    // Returning false makes the emulator stop with an error. body() then builds the freeze message
    // from the fault recorded here.
    static_cast<Core*>(self)->invalid_access(type, static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
    return false;
  }

  // The core reports a block's start as PC here; find the instruction.
  void invalid_access(int type, std::uint32_t address, unsigned size) {
    fault_type_ = type;
    fault_address_ = address;
    fault_pc_ = 0;
    if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
      // For a failed fetch the address itself is where the PC went.
      fault_pc_ = address;
    } else if (cur_) {
      const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
      const std::size_t j = match_instruction(address, size, write);
      if (j != SIZE_MAX) fault_pc_ = cur_->insns[cur_->mem_insns[j]].address;
    }
  }
  // Declining to handle it ends the run with UC_ERR_INSN_INVALID, which report_emulator_stop()
  // turns into a freeze.
  static bool on_invalid_insn(uc_engine*, void*) { return false; }

  // --- board hooks ----------------------------------------------------------------
  void on_frame(std::uint64_t frame) {
    if (frame_start_cycle_ != kNever) {
      // Work is the span from the access that began the frame to the last thread-mode access
      // before this one: during a bus access last_thread_access_cycle_ still holds the previous
      // value, as after_access() updates it only later. The first call has no earlier frame to
      // measure and just sets the start.
      const std::uint64_t work = last_thread_access_cycle_ - frame_start_cycle_;
      ++frames_measured_;
      work_total_ += work;
      work_max_ = std::max(work_max_, work);
      work_min_ = std::min(work_min_, work);
    }
    frame_start_cycle_ = access_cycle_;
    if (frame >= limit_.frame && !abandoning_) park(StopReason::kFrame);
  }

  void on_board_fault(board::Fault& f) {
    if (f.pc == 0) f.pc = fault_pc_;
    // A line driven against the data sheet's timing is the LCD's problem,
    // not the core's: it stays in the board's fault list and the core runs on.
    if (f.kind == board::FaultKind::kTiming) {
      ++timing_faults_;
      return;
    }
    // A frozen core keeps its first reason; firmware that has ended can still be frozen by a
    // fault.
    if (state_ != FirmwareState::kRunning && state_ != FirmwareState::kEnded) return;
    freeze("board fault: " + f.what, f.address, f.pc ? f.pc : fault_pc_);
  }

  // --- data -----------------------------------------------------------------------

  alignas(4096) std::uint8_t flash_[kFlashSize];
  // The emulators hold raw pointers to both arrays for as long as they are open, so a Core must
  // stay where it was built.
  alignas(4096) std::uint8_t ram_[kRamSize];
  ElfImage image_;
  EngineOptions options_;
  UnicornOptions arm_options_;
  board::Board board_;
  board::ShortPath& path_;  // the board's short path state, held for the lifetime of board_
  CycleModel model_;
  std::uint32_t default_isr_ = kNoAddress, exit_address_ = kNoAddress, stack_limit_ = 0;

  uc_engine* uc_ = nullptr;  // the emulator running now (or last): main_uc_ or step_uc_
  uc_engine* main_uc_ = nullptr;
  uc_engine* step_uc_ = nullptr;
  // Guards uc_emu_stop(), which is called only while one of the emulators is inside
  // uc_emu_start().
  bool running_uc_ = false;
  // Where the next run or jump in place continues, without the Thumb bit. It does not follow the
  // firmware while the emulator runs.
  std::uint32_t pc_ = 0;

  FirmwareState state_ = FirmwareState::kRunning;
  std::string reason_;
  board::Time freeze_time_ = 0;
  std::uint32_t freeze_pc_ = 0;
  std::array<std::uint32_t, 17> freeze_regs_{};
  RunLimit limit_;
  StopReason parked_for_ = StopReason::kState;
  bool abandoning_ = false;

  std::uint64_t cycles_ = 0, instructions_ = 0, skipped_ = 0, accesses_ = 0, exceptions_ = 0;
  std::uint64_t split_runs_ = 0, emulator_entries_ = 0;
  CycleClock clock_;
  std::uint64_t event_cycle_ = kNever, until_cycle_ = kNever, check_cycle_ = kNever;

  // The block being executed, owned by model_, or null between a settled block and the next.
  // Clearing the model without resetting this would leave it dangling.
  const BlockInfo* cur_ = nullptr;
  std::uint16_t reg_valid_ = 0;  // registers in reg_cache_ that are still current
  std::array<std::uint32_t, 16> reg_cache_{};
  std::uint64_t cur_start_ = 0;
  // Index into the block's mem_insns from which the next access is matched, so that accesses are
  // assigned in program order.
  std::size_t last_mem_ = 0;
  std::size_t last_matched_ = SIZE_MAX;
  const BlockInfo* last_block_ = nullptr;
  std::uint32_t multi_sub_ = 0;
  std::uint64_t access_cycle_ = 0;
  std::uint32_t access_pc_ = 0, fault_pc_ = 0, trace_pc_ = 0;
  std::uint64_t mismatches_ = 0;

  std::vector<Active> active_;
  bool irq_check_ = true;
  Action action_ = Action::kNone;
  std::uint32_t exc_return_ = 0;
  bool in_count_run_ = false;
  CountRun count_run_;
  int fault_type_ = -1;
  std::uint32_t fault_address_ = 0;
  std::uint32_t lowest_sp_ = 0;

  std::uint32_t idle_anchor_ = kNoAddress;
  std::uint64_t idle_anchor_cycle_ = 0, idle_anchor_instructions_ = 0;
  int idle_span_ = 0;
  // Set by whatever might alter what a wait loop sees: a peripheral access, an exception, its
  // return or a write from outside. Only set_anchor() clears it.
  bool idle_dirty_ = true;
  std::array<std::uint32_t, kIdleRegCount> idle_regs_{};
  std::uint64_t last_peripheral_cycle_ = 0;

  std::uint64_t frame_start_cycle_ = kNever, last_thread_access_cycle_ = 0;
  // The minimum starts at the largest value so that the first frame replaces it; until then
  // counters() reports that start value.
  std::uint64_t frames_measured_ = 0, work_total_ = 0, work_max_ = 0, work_min_ = UINT64_MAX;

  std::uint64_t timing_faults_ = 0;
 public:
  // Called on the CPU thread for each exception entered, with the time before the entry cycles are
  // added. The NMI arrives as kNmiIrq, a negative number.
  std::function<void(int, board::Time)> exception_hook_;
 private:
  std::unique_ptr<CpuThread> cpu_;  // last: destroyed first
};

UnicornEngine::UnicornEngine(const std::string& elf_path, const EngineOptions& options, UnicornOptions arm)
    : core_(std::make_unique<Core>(ElfImage::load(elf_path), options, arm)) {}
UnicornEngine::~UnicornEngine() = default;
void UnicornEngine::reset() { core_->reset(); }
StopReason UnicornEngine::run(const RunLimit& limit) { return core_->run(limit); }
FirmwareState UnicornEngine::state() const { return core_->state(); }
FreezeInfo UnicornEngine::freeze_info() const { return core_->freeze_info(); }
board::Board& UnicornEngine::board() { return core_->board(); }
const board::Board& UnicornEngine::board() const { return core_->board(); }
std::optional<Symbol> UnicornEngine::find_symbol(std::string_view name) const { return core_->find_symbol(name); }
std::vector<std::uint8_t> UnicornEngine::read_memory(std::uint64_t address, std::uint32_t size) const {
  return core_->read_memory(address, size);
}
void UnicornEngine::write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
  core_->write_memory(address, bytes);
}
std::uint64_t UnicornEngine::work_count() const { return core_->instructions(); }
UnicornCounters UnicornEngine::counters() const { return core_->counters(); }
std::uint64_t UnicornEngine::attribution_mismatches() const { return core_->mismatches(); }
std::uint32_t UnicornEngine::reg(int n) const { return core_->reg(n); }
std::uint32_t UnicornEngine::core_clock_hz() const { return core_->core_hz(); }
void UnicornEngine::set_exception_hook(std::function<void(int, board::Time)> hook) {
  core_->exception_hook_ = std::move(hook);
}

std::unique_ptr<Engine> make_unicorn_engine(const std::string& elf_path, const EngineOptions& options) {
  return std::make_unique<UnicornEngine>(elf_path, options);
}

}  // namespace ufo::engine::arm::unicorn
