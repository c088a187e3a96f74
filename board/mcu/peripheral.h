// What every register-level model shares: the bus access it is handed, the
// way it reports misuse, and the interface the address map routes to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "board/types.h"

namespace ufo::board {

// A time that never comes: nothing scheduled.
inline constexpr Time kNever = UINT64_MAX;

// Reports a model's faults to the board, which adds the time, the bus access
// in progress and what the engine knows. address 0 stands for the address of
// the access in progress.
class FaultReporter {
 public:
  FaultReporter() = default;
  explicit FaultReporter(std::function<void(Fault)> report) : report_(std::move(report)) {}
  void operator()(FaultKind kind, std::uint32_t address, std::string what) const {
    report_(Fault{.kind = kind, .address = address, .what = std::move(what)});
  }
  // A timing rule broken: measured against the rule's minimum, both in ps.
  void timing(Time measured, Time minimum, std::string what) const {
    report_(Fault{.kind = FaultKind::kTiming, .measured = measured, .minimum = minimum,
                  .what = std::move(what)});
  }

 private:
  std::function<void(Fault)> report_;
};

struct BusAccess {
  std::uint32_t address = 0;  // physical address
  std::uint32_t offset = 0;   // from the base of the model's block
  unsigned size = 4;          // 1, 2 or 4 bytes
  Time time = 0;
};

// A register block. Reads that fault return 0; writes that fault change
// nothing unless the model says otherwise.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::uint32_t read(const BusAccess& access) = 0;
  virtual void write(const BusAccess& access, std::uint32_t value) = 0;
};

std::string hex32(std::uint32_t value);
std::string format_time(Time t);  // "1.00025 ms", "312.5 ns"

// True when the access has the register's width; otherwise reports
// "<n>-bit access to <w>-bit register <reg>" and returns false.
bool check_size(const BusAccess& access, unsigned size, std::string_view reg,
                const FaultReporter& fault);
// Reports an access to an address inside a block that no register answers.
void report_unmodelled(const BusAccess& access, std::string_view block, const FaultReporter& fault);

}  // namespace ufo::board
