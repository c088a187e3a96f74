/*
 * Turns what a run leaves behind into text: the state of a frozen firmware and the board's faults
 * by kind. FaultTally gathers counts and first faults from one power-on after another, and its
 * text methods only read what add stored. Fault times are moved to the run's clock when stored, so
 * the text needs no further correction. Freezes and faults both write their times through
 * time_text.
 */
#include "app/run_report.h"

#include <cstdio>

namespace ufo::app {

// Picks the largest unit that is not above t, so 1500 ms reads "1.5 s" and 999 ms stays "999 ms".
// The nanosecond entry takes whatever is left, so 0 reads "0 ns".
std::string time_text(board::Time t) {
  struct Unit {
    board::Time scale;
    const char* name;
  };
  constexpr Unit kUnits[] = {{board::kSecond, "s"}, {board::kMillisecond, "ms"}, {board::kMicrosecond, "us"},
                             {board::kNanosecond, "ns"}};
  for (const Unit& u : kUnits) {
    if (t >= u.scale || u.scale == board::kNanosecond) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.9g %s", static_cast<double>(t) / static_cast<double>(u.scale), u.name);
      return buf;
    }
  }
  return "0 s";
}

std::vector<std::string> freeze_details(const engine::FreezeInfo& info) {
  char buf[160];
  if (!info.has_registers && info.pc == 0) {
    return {"frozen at t=" + time_text(info.time) + " (this engine knows no PC or registers)"};
  }
  std::snprintf(buf, sizeof buf, "frozen at t=%s, PC 0x%08X", time_text(info.time).c_str(), info.pc);
  std::vector<std::string> lines{buf};
  if (!info.has_registers) return lines;
  const auto& r = info.registers;
  std::snprintf(buf, sizeof buf, "r0 %08X  r1 %08X  r2 %08X  r3 %08X  r4 %08X  r5 %08X  r6 %08X  r7 %08X", r[0],
                r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  lines.emplace_back(buf);
  std::snprintf(buf, sizeof buf, "r8 %08X  r9 %08X  r10 %08X r11 %08X r12 %08X sp %08X  lr %08X  pc %08X  xpsr %08X",
                r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15], r[16]);
  lines.emplace_back(buf);
  return lines;
}

// Call once for each power-on, since the board's counts are added whole and a second call would
// count them twice.
void FaultTally::add(const board::Board& board, board::Time time_base) {
  for (int k = 0; k < board::kFaultKindCount; ++k) counts_[k] += board.fault_count(static_cast<board::FaultKind>(k));
  for (const board::Fault& f : board.faults()) {
    auto& first = firsts_[index(f.kind)];
    // A first fault from an earlier power-on or earlier in this list stays.
    if (first) continue;
    first = f;
    first->time += time_base;
  }
}

// Works on a copy, so a board still running can be shown in the sums without being counted for
// good.
FaultTally FaultTally::plus(const board::Board& board, board::Time time_base) const {
  FaultTally t = *this;
  t.add(board, time_base);
  return t;
}

std::uint64_t FaultTally::total() const {
  std::uint64_t n = 0;
  for (const std::uint64_t c : counts_) n += c;
  return n;
}

std::string fault_text(const board::Fault& f) {
  char pc[16] = "unknown";
  if (f.pc != 0) std::snprintf(pc, sizeof pc, "0x%08X", f.pc);
  char where[96];
  std::snprintf(where, sizeof where, "at t=%s, PC %s, address 0x%08X", time_text(f.time).c_str(), pc, f.address);
  std::string text = std::string(where) + ": " + f.what;
  // The measured times are added only if the fault's own text does not already speak of a minimum.
  if (f.kind == board::FaultKind::kTiming && f.minimum != 0 && f.what.find("minimum") == std::string::npos) {
    text += " (measured " + time_text(f.measured) + ", minimum " + time_text(f.minimum) + ")";
  }
  return text;
}

std::vector<std::string> FaultTally::lines() const {
  std::vector<std::string> out;
  for (int k = 0; k < board::kFaultKindCount; ++k) {
    if (counts_[k] == 0) continue;
    const auto kind = static_cast<board::FaultKind>(k);
    std::string line = std::to_string(counts_[k]) + " " + board::fault_kind_name(kind) +
                       (counts_[k] == 1 ? " fault" : " faults");
    // A kind can have a count but no kept fault, and its line then ends after the count.
    if (firsts_[k]) line += ", the first " + fault_text(*firsts_[k]);
    out.push_back(std::move(line));
  }
  return out;
}

std::string FaultTally::counts_text() const {
  std::string out;
  for (int k = 0; k < board::kFaultKindCount; ++k) {
    if (counts_[k] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(counts_[k]) + " " + board::fault_kind_name(static_cast<board::FaultKind>(k));
  }
  return out;
}

}  // namespace ufo::app
