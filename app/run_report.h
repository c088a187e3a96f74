// What a run leaves to report besides its expectations: a freeze of the
// firmware (why, where, the registers) and the board's faults by kind.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/types.h"
#include "engine/engine.h"

namespace ufo::app {

// "71.4 ms", "2.5 s", "450 ns": a virtual time for people.
std::string time_text(board::Time t);

// The lines below a freeze's reason: its time and PC, and the registers
// when the engine has them.
std::vector<std::string> freeze_details(const engine::FreezeInfo& info);

// The board's faults by kind over every power-on of a run: how many, and the
// first of each.
class FaultTally {
 public:
  // Adds what the board recorded since its power-on; `time_base` is the
  // run's time at that power-on.
  void add(const board::Board& board, board::Time time_base);
  FaultTally plus(const board::Board& board, board::Time time_base) const;

  std::uint64_t count(board::FaultKind kind) const { return counts_[index(kind)]; }
  std::uint64_t total() const;
  // The first fault of a kind, when one was kept (the board keeps the first
  // thousand of a power-on).
  const std::optional<board::Fault>& first(board::FaultKind kind) const { return firsts_[index(kind)]; }

  // One line a kind that occurred: "3 timing faults, the first at t=...,
  // PC ..., address ...: what (measured ..., minimum ...)".
  std::vector<std::string> lines() const;
  // "3 timing, 1 unmapped", for a status line; empty without faults.
  std::string counts_text() const;

 private:
  static std::size_t index(board::FaultKind kind) { return static_cast<std::size_t>(kind); }
  std::array<std::uint64_t, board::kFaultKindCount> counts_{};
  std::array<std::optional<board::Fault>, board::kFaultKindCount> firsts_{};
};

// The line of a fault of its own, as the tally shows the first of a kind.
std::string fault_text(const board::Fault& fault);

}  // namespace ufo::app
