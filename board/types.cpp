/*
 * Holds the fixed text names of fault kinds and signals, and turns a fault name back into its kind
 * by searching the same names.
 */
#include "board/types.h"

namespace ufo::board {

const char* fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kUnmapped: return "unmapped";
    case FaultKind::kAccessSize: return "access-size";
    case FaultKind::kReadOnly: return "read-only";
    case FaultKind::kClockGate: return "clock-gate";
    case FaultKind::kUnsupported: return "unsupported";
    case FaultKind::kTiming: return "timing";
    case FaultKind::kWatchdog: return "watchdog";
    case FaultKind::kTime: return "time";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "?";
}

// Tries the values 0 to kFaultKindCount - 1, so the enumerators must stay contiguous from 0 and
// the count must grow with them. The match is exact and case-sensitive: "timing" gives kTiming,
// "Timing" gives nullopt.
std::optional<FaultKind> parse_fault_kind(std::string_view name) {
  for (int k = 0; k < kFaultKindCount; ++k) {
    const auto kind = static_cast<FaultKind>(k);
    if (name == fault_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

const char* signal_name(Signal s) {
  switch (s) {
    case Signal::kRS: return "RS";
    case Signal::kE: return "E";
    case Signal::kCS1: return "CS1";
    case Signal::kCS2: return "CS2";
    case Signal::kSTR: return "STR";
    case Signal::kCLK: return "CLK";
    case Signal::kDAT: return "DAT";
    case Signal::kRST: return "RST";
    case Signal::kSW1: return "SW1";
    case Signal::kSW2: return "SW2";
    case Signal::kSW3: return "SW3";
    case Signal::kSW4: return "SW4";
  }
  return "?";
}

}  // namespace ufo::board
