// Basic types shared by every board model: virtual time, faults, signals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ufo::board {

// Virtual time in picoseconds since power-on. 2^64 ps is about 213 days.
using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1'000;
inline constexpr Time kMicrosecond = 1'000'000;
inline constexpr Time kMillisecond = 1'000'000'000;
inline constexpr Time kSecond = 1'000'000'000'000;

// Who performs a bus access: the main thread (thread mode) or an exception
// handler. Only thread-mode accesses end a quiet stretch (see frames).
enum class Context : std::uint8_t { kThread, kHandler };

// What kind of rule a fault broke. Tests and engines match the kind; the
// text of a fault is for people.
enum class FaultKind : std::uint8_t {
  kUnmapped,     // "unmapped"     an address no model implements
  kAccessSize,   // "access-size"  a width or alignment the register does not take
  kReadOnly,     // "read-only"    a write to a read-only register
  kClockGate,    // "clock-gate"   a peripheral reached with its clock gate closed
  kUnsupported,  // "unsupported"  a value, mode or clock the model or chip cannot honour
  kTiming,       // "timing"       an LCD bus / shift-register timing rule broken
  kWatchdog,     // "watchdog"     the watchdog ran out
  kTime,         // "time"         time moved backwards (an engine's fault)
};
inline constexpr int kFaultKindCount = 8;
const char* fault_kind_name(FaultKind kind);
std::optional<FaultKind> parse_fault_kind(std::string_view name);

// Something a model could not honour, with the bus access it happened in.
struct Fault {
  FaultKind kind = FaultKind::kUnmapped;
  Time time = 0;
  std::uint32_t address = 0;  // the register or memory address involved, 0 if none
  std::uint8_t size = 0;      // bytes of the access in progress, 0 outside one
  std::uint32_t value = 0;    // the value written by that access, 0 for a read
  std::uint32_t pc = 0;       // filled in by the engine when it knows it, else 0
  Time measured = 0;          // timing faults: the width or setup measured (ps)
  Time minimum = 0;           // timing faults: the rule's minimum (ps)
  std::string what;           // one line, e.g. "write to read-only register GPIOA_PDIR"
};

// The named lines of the board that traces can follow.
enum class Signal : std::uint8_t {
  kRS, kE, kCS1, kCS2, kSTR, kCLK, kDAT, kRST,  // LCD module inputs
  kSW1, kSW2, kSW3, kSW4,                       // button levels (true = released, pin high)
};
inline constexpr int kSignalCount = 12;
const char* signal_name(Signal s);

}  // namespace ufo::board
