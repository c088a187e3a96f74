// The reference core for lockstep tests: Unicorn's Armv6-M model stepped one
// instruction at a time, every data access recorded. Exceptions are not left
// to the library: a step that raises one reports it, and the caller enters
// or leaves the exception with enter_exception / return_from_exception.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ufo::lockstep {

struct MemAccess {
  std::uint32_t address = 0;
  std::uint8_t size = 0;  // bytes
  bool write = false;
  std::uint32_t value = 0;
  bool operator==(const MemAccess&) const = default;
};

// The architectural state both cores are compared on.
struct CpuState {
  std::array<std::uint32_t, 16> r{};  // r13 is the SP in use
  std::uint32_t xpsr = 0;             // N Z C V in 31:28, T in 24, IPSR in 8:0
  std::uint32_t msp = 0;
  std::uint32_t psp = 0;
  std::uint32_t primask = 0;
  std::uint32_t control = 0;
  bool operator==(const CpuState&) const = default;
};

std::string describe(const CpuState& s);
std::string describe(const MemAccess& a);

// How one reference step ended.
enum class RefEvent : std::uint8_t {
  kStepped,        // one instruction executed
  kSvc,            // SVC: the exception is the caller's to take
  kBkpt,           // BKPT
  kUndefined,      // an encoding the model does not execute
  kFault,          // a memory fault, a bad branch target or any other stop with an error
  kExceptionReturn,  // a branch to an EXC_RETURN value in Handler mode
};
const char* ref_event_name(RefEvent e);

struct RefStep {
  RefEvent event = RefEvent::kStepped;
  std::vector<MemAccess> accesses;  // in program order
  std::string detail;               // the library's error or exception number
};

// Device space (peripherals, fast GPIO, the system space): reads are
// answered by the caller, writes handed to it. Without it the space is unmapped.
struct DeviceBus {
  std::function<std::uint32_t(std::uint32_t address, unsigned size)> read;
  std::function<void(std::uint32_t address, unsigned size, std::uint32_t value)> write;
};

class UnicornRef {
 public:
  static constexpr std::uint32_t kFlashBase = 0x00000000;
  static constexpr std::uint32_t kFlashSize = 128 * 1024;
  static constexpr std::uint32_t kRamBase = 0x1FFFF000;
  static constexpr std::uint32_t kRamSize = 16 * 1024;

  // flash and ram are copied (at most flash_size and the chip's RAM); flash
  // is mapped read-only with flash_size bytes (a multiple of 4 KB), erased
  // bytes reading 0xFF.
  UnicornRef(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram, DeviceBus devices = {},
             std::uint32_t flash_size = kFlashSize);
  ~UnicornRef();
  UnicornRef(const UnicornRef&) = delete;
  UnicornRef& operator=(const UnicornRef&) = delete;

  // New memory contents for the next run (no new emulator: opening one costs
  // far more than a short stream).
  void load(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram);
  CpuState state() const;
  void set_state(const CpuState& s);
  RefStep step();

  // Exception entry as ARMv6-M does it: the eight-word frame (with the
  // alignment word and xPSR bit 9), LR = EXC_RETURN, IPSR, PC from the vector
  // table at vtor. Returns the words stored, lowest address first.
  std::vector<MemAccess> enter_exception(unsigned number, std::uint32_t vtor = 0);
  // Tail-chain: from a return into another handler without unstacking.
  void tail_chain(unsigned number, std::uint32_t exc_return, std::uint32_t vtor = 0);
  // Return to the context stacked under exc_return: the frame's reads.
  std::vector<MemAccess> return_from_exception(std::uint32_t exc_return);

  std::uint32_t read32(std::uint32_t address) const;
  void write32(std::uint32_t address, std::uint32_t value);
  std::vector<std::uint8_t> ram() const;

 private:
  static void on_read(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* self);
  static void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* self);
  static void on_interrupt(uc_engine*, std::uint32_t intno, void* self);
  template <std::uint32_t Base>
  static std::uint64_t device_read(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  template <std::uint32_t Base>
  static void device_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  void copy_in(std::span<const std::uint8_t> flash, std::span<const std::uint8_t> ram);
  void reg_write(int id, std::uint32_t v);
  std::uint32_t reg_read(int id) const;
  void open();
  void check(uc_err e, const char* what) const;

  uc_engine* uc_ = nullptr;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> ram_;
  DeviceBus devices_;
  std::vector<MemAccess> accesses_;
  int last_intno_ = -1;
};

}  // namespace ufo::lockstep
