// An ARMv6-M (Cortex-M0+) core: registers, flash and RAM, the core's own
// system registers (SysTick, SCB), exceptions, and cycles per the M0+ timing
// table. It knows the rest of the system only through a Bus: every access
// outside flash, RAM and its own registers goes there with its exact cycle
// and PC. No threads, no UI, no host libraries beyond the standard one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ufo::engine::arm::cpu {

inline constexpr int kSp = 13, kLr = 14, kPc = 15;

// Exception numbers of ARMv6-M; 16 + n is external interrupt n.
inline constexpr int kResetException = 1, kNmiException = 2, kHardFaultException = 3;
inline constexpr int kSvcException = 11, kPendSvException = 14, kSysTickException = 15;
inline constexpr int kFirstIrqException = 16;

inline constexpr std::uint32_t kExceptionEntryCycles = 15;
// The timing table gives no figure for a return; the same as an entry.
inline constexpr std::uint32_t kExceptionReturnCycles = 15;

// Where the core's memories are and what it treats as a single-cycle port.
struct MemoryLayout {
  std::uint32_t flash_base = 0x00000000, flash_size = 128 * 1024;
  std::uint32_t ram_base = 0x1FFFF000, ram_size = 16 * 1024;
  // The single-cycle I/O port: device accesses here take one cycle, not two.
  std::uint32_t io_port_base = 0xF8000000, io_port_size = 0x00100000;
};

// The core's registers as a debugger sees them.
struct Registers {
  std::array<std::uint32_t, 16> r{};  // r13 = the active stack pointer; r15 = the next instruction
  std::uint32_t xpsr = 1u << 24;      // N Z C V in 31:28, T in 24, the exception number in 5:0
  std::uint32_t msp = 0, psp = 0;     // both stack pointers; the active one equals r[13]
  bool primask = false;
  std::uint32_t control = 0;          // SPSEL in bit 1
};

// What went wrong when the core took a HardFault (or locked up).
enum class FaultCause : std::uint8_t {
  kNone,
  kUndefined,       // an UNDEFINED or unallocated encoding
  kUnaligned,       // a halfword or word access at an address it does not divide
  kInvalidState,    // BX, BLX or POP to an address with bit 0 clear (Thumb bit)
  kBreakpoint,      // BKPT with no debugger attached
  kSvcNotTaken,     // SVC with PRIMASK set or from a handler of equal or higher priority
  kBusError,        // no device answers, a write to flash, a fetch outside memory
  kExceptionReturn, // an EXC_RETURN value that is not valid here
  kVectorRead,      // a vector or a stack frame that cannot be read or written
};
const char* fault_cause_name(FaultCause c);  // "undefined instruction", "unaligned access", ...

enum class AccessKind : std::uint8_t { kNone, kRead, kWrite, kFetch };

struct FaultRecord {
  FaultCause cause = FaultCause::kNone;
  AccessKind access = AccessKind::kNone;  // for kBusError and kUnaligned
  std::uint32_t pc = 0;       // the instruction that faulted
  std::uint32_t address = 0;  // the data address involved (the target PC for kInvalidState)
  std::uint64_t cycle = 0;
};

// --- the bus ----------------------------------------------------------------

// A device access as the core makes it.
struct DeviceAccess {
  std::uint32_t address = 0;
  std::uint8_t size = 4;      // 1, 2 or 4 bytes, aligned
  bool handler = false;       // made in Handler mode (an exception handler)
  bool debug = false;         // a debugger's access, not the program's
  std::uint32_t pc = 0;       // the instruction making it
  std::uint64_t cycle = 0;    // the exact core cycle of the access
};

enum class BusStatus : std::uint8_t {
  kOk,
  kOkStable,  // done (a read), and the value cannot change before the next event or run limit
  kError,  // nothing answers: a bus error (the core takes a HardFault)
  kRetry,  // not performed: the core stops before this instruction and runs it again next time
};

// The rest of the system: devices, external interrupts, events in time.
// Called only from inside Cpu::run/step; a callback may call Cpu's
// set_event_cycle, recheck_interrupts, raise_nmi and request_stop.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual BusStatus read(const DeviceAccess& access, std::uint32_t& value) = 0;
  virtual BusStatus write(const DeviceAccess& access, std::uint32_t value) = 0;
  // The core reached the cycle given to set_event_cycle: bring the devices
  // up to that cycle (and give the next event cycle).
  virtual void event(std::uint64_t cycle) = 0;
  // External interrupts 0-31: the pending and enabled one of highest
  // priority (lowest priority value, then lowest number), or -1.
  virtual int pending_irq() = 0;
  virtual int irq_priority(int irq) = 0;  // 0-3 (priority bits 7:6)
  // The core has entered irq's handler / returned from it.
  virtual void acknowledge_irq(int irq) = 0;
  virtual void complete_irq(int irq) = 0;
  // An exception's handler is about to start (after its entry's cycles).
  virtual void exception_entered(int /*exception*/) {}
  // AIRCR.SYSRESETREQ was written: the core has reset itself; the rest of
  // the system may follow.
  virtual void system_reset() {}
};

// --- observing and debugging ------------------------------------------------

// What a reported instruction was.
enum class TransferKind : std::uint8_t {
  kBranch,  // B, B<cond>
  kCall,    // BL, BLX
  kReturn,  // BX, POP {..., PC}, MOV PC, Rm: a return, or a jump through a register
  kOther,   // any other write of the PC, SVC
  kOnward,  // went on to the next instruction: past the quiet range's end, or a store requesting a system reset
};

// An instruction after which the PC is not the next instruction's: a taken
// branch, a call, a return, any write of the PC, SVC, an exception return;
// or one that went on to the next past the quiet range (see QuietRange).
struct Transfer {
  std::uint32_t pc = 0;      // the instruction
  std::uint32_t next = 0;    // the address after it (a call's return address)
  std::uint32_t target = 0;  // where the PC went (an exception's handler, the place returned to)
  TransferKind kind = TransferKind::kOther;
  std::uint32_t cycles = 0;  // the cycles it took, exception entries and returns inside it included
  std::uint64_t cycle = 0;   // the cycle it started at
  std::uint64_t skipped = 0;  // of its cycles, those an idle skip jumped over (a wait loop's branch)
};

// Addresses [begin, begin + size) (a function's) within which a branch (B,
// B<cond>) from and to them need not be reported, unless an idle skip took
// place in it; an instruction that runs on to begin + size is reported.
struct QuietRange {
  std::uint32_t begin = 0, size = 0;
};

// Sees every instruction and exception; only called when set (the core runs
// a separate loop then, so an unobserved run pays nothing).
class Observer {
 public:
  virtual ~Observer() = default;
  // One instruction done: where, its encoding (a 32-bit one as first << 16 |
  // second halfword), the cycle it started at and the cycles it took. The
  // core's registers already show its results.
  virtual void instruction(std::uint32_t /*pc*/, std::uint32_t /*opcode*/, std::uint64_t /*cycle*/,
                           std::uint32_t /*cycles*/) {}
  // False: instruction() is never called; transfer() tells only the
  // instructions that change the flow (and the store that requests a system
  // reset), so that straight-line code runs without a call per instruction.
  // What ran between two reports is the code falling through to the second,
  // and the branches inside the range the last report returned. Asked by
  // set_observer.
  virtual bool wants_every_instruction() const { return true; }
  virtual QuietRange transfer(const Transfer& /*t*/) { return {}; }
  // With every instruction not wanted: the core adds each completed
  // instruction's cycles (as transfer() counts them) at (pc - flash base) / 2
  // here, if the span reaches that far. Empty: none. Asked by set_observer.
  virtual std::span<std::uint64_t> cycles_by_address() { return {}; }
  // Cpu::run or Cpu::step returns: pc is the next instruction, cycle the core's count.
  virtual void stopped(std::uint32_t /*pc*/, std::uint64_t /*cycle*/) {}
  // Cpu::load replaced the memories: cycles and counters start again from 0.
  virtual void reloaded() {}
  // False: access() is never called, and the core's data accesses skip it
  // (a profiler needs instructions and exceptions only). Asked by set_observer.
  virtual bool wants_accesses() const { return true; }
  // Every data access an instruction makes, memory and device alike, in
  // program order: the value as stored or loaded (of the access's size), the
  // cycle a device access reaches the Bus at (a memory access: the
  // instruction's start cycle). The exception entry's stacking, the return's
  // unstacking and the vector reads are not reported.
  virtual void access(std::uint32_t /*address*/, unsigned /*size*/, std::uint32_t /*value*/, bool /*write*/,
                      std::uint64_t /*cycle*/) {}
  virtual void exception_entry(int /*exception*/, std::uint32_t /*return_pc*/, std::uint64_t /*cycle*/) {}
  virtual void exception_return(int /*exception*/, std::uint32_t /*to_pc*/, std::uint64_t /*cycle*/) {}
};

enum class WatchKind : std::uint8_t { kRead = 1, kWrite = 2, kAccess = 3 };

struct WatchHit {
  std::uint32_t address = 0;  // the accessed address
  std::uint32_t pc = 0;       // the instruction that made the access
  WatchKind kind = WatchKind::kRead;
  std::uint32_t value = 0;
};

enum class Stop : std::uint8_t {
  kLimit,       // cycles() reached the run's limit
  kRequested,   // request_stop()
  kStep,        // step(): one instruction or one exception entry done
  kBreakpoint,  // at a breakpoint: the instruction at the PC has not run
  kWatchpoint,  // an access hit a watchpoint (see watch_hit()); its instruction completed
  kBusRetry,    // a device asked for the instruction to be run again later
  kBkpt,        // BKPT with a debugger attached: the core halted at it
  kFault,       // a fault entered HardFault (with stop_on_fault); see last_fault()
  kLockup,      // a fault in HardFault or NMI: the core is locked up (see last_fault())
  kStackLimit,  // SP went below the stack limit
};

struct CpuOptions {
  MemoryLayout layout;
  bool debugger_attached = false;  // BKPT halts (Stop::kBkpt) instead of faulting
  bool stop_on_fault = false;      // a HardFault's entry ends the run with Stop::kFault
  std::uint32_t stack_limit = 0;   // SP below this ends the run with Stop::kStackLimit; 0 = none
  // A loop that comes back to the same instruction with the same registers,
  // having written nothing and read only memory and kOkStable device values,
  // repeats identically: jump over its iterations to the next event or limit.
  bool idle_skip = false;
  // The most cycles skipped at once over a loop that reads devices, so that
  // they still see it poll now and then (the board counts quiet stretches).
  std::uint64_t idle_skip_device_cycles = 50'000;
};

struct CpuCounters {
  std::uint64_t instructions = 0;  // executed (and skipped over by an idle skip)
  std::uint64_t exceptions = 0;    // exception entries (tail-chains included)
  std::uint64_t device_accesses = 0;
  std::uint64_t skipped_cycles = 0;  // jumped over by sleep or an idle skip
  std::uint32_t lowest_sp = 0xFFFFFFFF;
  std::uint32_t lowest_sp_pc = 0;  // the instruction that moved SP there
};

class Cpu {
 public:
  Cpu(Bus& bus, CpuOptions options);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // --- memory ----------------------------------------------------------------
  // Replaces flash (padded with 0xFF) and RAM's contents, then decodes flash;
  // cycles and counters start again from 0.
  void load(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram);
  std::span<const std::uint8_t> flash() const;
  std::span<const std::uint8_t> ram() const;
  // A debugger's access to memory and devices (devices through the Bus with
  // DeviceAccess::debug set). Flash is writable this way. False when some
  // byte is not mapped.
  bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // --- state -----------------------------------------------------------------
  // Reset: SP and PC from the vector table, the core's registers at their
  // reset values. Cycles go on counting from where they were.
  void reset();
  Registers registers() const;
  void set_registers(const Registers& r);
  std::uint32_t reg(int n) const;
  void set_reg(int n, std::uint32_t value);
  std::uint32_t pc() const;
  std::uint64_t cycles() const;
  const CpuCounters& counters() const;
  bool sleeping() const;   // in WFI/WFE, waiting for an event
  bool locked_up() const;
  const FaultRecord& last_fault() const;
  int current_exception() const;  // IPSR: 0 in Thread mode

  // --- running ---------------------------------------------------------------
  // Runs until cycles() >= cycle_limit or a stop. Events (set_event_cycle)
  // and interrupts are handled inside; sleep skips to the next of them.
  Stop run(std::uint64_t cycle_limit);
  // One instruction, or one exception entry when one is due.
  Stop step();
  // From a Bus callback or an observer: end the run after this instruction.
  void request_stop();
  // From a Bus callback or between runs.
  void set_event_cycle(std::uint64_t cycle);  // the next cycle at which Bus::event is due
  void recheck_interrupts();                  // the devices' interrupt state may have changed
  void raise_nmi();                           // sets the NMI pending
  // The cycle count moves to `cycle` while nothing runs (an idle skip
  // decided outside the core). Never backwards.
  void skip_to(std::uint64_t cycle);

  // --- debugging -------------------------------------------------------------
  void set_observer(Observer* observer);  // nullptr: none; between runs
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void clear_breakpoints();
  void add_watchpoint(std::uint32_t address, std::uint32_t size, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t size, WatchKind kind);
  void clear_watchpoints();
  const WatchHit& watch_hit() const;  // valid after Stop::kWatchpoint
  CpuOptions& options();

 private:
  class Core;
  std::unique_ptr<Core> core_;
};

}  // namespace ufo::engine::arm::cpu
