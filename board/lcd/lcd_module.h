// The LCD module: the shift register and latch that feed the data lines,
// two controllers (CS1: columns 0-63, CS2: 64-127), the RST input, the
// panel image derived from both, the transfer log and the timing checks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board/board.h"
#include "board/lcd/ks0108.h"
#include "board/lcd/shift_register.h"
#include "board/lcd/timing.h"
#include "board/mcu/peripheral.h"

namespace ufo::board {

class Lcd {
 public:
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;

  // Every input line starts low: RST low holds both controllers in reset.
  Lcd(std::uint64_t seed, bool timing_check, FaultReporter fault);
  // The inputs point into the module itself (or into its wiring).
  Lcd(const Lcd&) = delete;
  Lcd& operator=(const Lcd&) = delete;

  // The LCD samples its input lines where they are: on its own, in a word
  // of its own that set_line() drives; on a board, in the words of the pins
  // that drive them (bit mask of word), which the board changes before it
  // tells the LCD of the edge (edge()). Between edges a line may move and
  // come back unseen where no edge of it matters (see Board).
  void wire(Signal line, const std::uint32_t* word, std::uint32_t mask);

  // An input line (kRS .. kRST) at level from time t on, for an LCD on its
  // own. Same level: no edge.
  void set_line(Signal line, bool level, Time t);
  // The line's edge to level at time t; its input already reads level. Each
  // case ends in its one call, if any, so that the common edge needs no
  // stack frame.
  void edge(Signal line, bool level, Time t);
  bool line(Signal line) const {
    const Input& in = inputs_[static_cast<std::size_t>(line)];
    return (*in.word & in.mask) != 0;
  }

  const Ks0108& controller(int index) const { return controllers_[index]; }
  const ShiftRegister& shift_register() const { return shift_; }
  // Where a rising CLK with the timing check off shifts in: a board's short
  // path makes that edge itself (ShortPath::shift_stages).
  std::uint8_t* shift_stages() { return shift_.stages_data(); }
  std::uint8_t data_lines() const { return shift_.outputs(); }
  bool in_reset() const { return !line(Signal::kRST); }

  bool pixel(int x, int y) const;

  void set_logging(bool on) { logging_ = on; }
  const std::vector<LcdTransfer>& log() const { return log_; }
  void clear_log() { log_.clear(); }

 private:
  void e_rises(Time t);
  void e_falls(Time t);
  void check(TimingRule rule, Time since, Time t);
  [[gnu::noinline]] void check_closely(TimingRule rule, Time since, Time t);
  [[gnu::noinline]] void check_clk_rise(Time fall, Time dat_change, Time t);
  [[gnu::noinline]] void reset_controllers();
  [[gnu::noinline]] void report_timing(TimingRule rule, Time measured);

  FaultReporter fault_;
  bool timing_check_;
  // Each rule's minimum, or 0 for every rule with the check off.
  std::array<Time, kLcdTiming.size()> minimum_{};
  ShiftRegister shift_;
  std::array<Ks0108, 2> controllers_;
  struct Input {
    const std::uint32_t* word;
    std::uint32_t mask;
  };
  std::uint32_t own_ = 0;  // the lines' levels on its own, bit n for Signal n
  std::array<Input, 8> inputs_{};
  bool logging_ = false;
  std::vector<LcdTransfer> log_;

  // Times of the last edges, kNever before the first one.
  Time e_rise_ = kNever, e_fall_ = kNever;
  Time rs_change_ = kNever;
  std::array<Time, 2> cs_change_{kNever, kNever};
  Time data_change_ = kNever;  // latch outputs last changed (STR rise)
  Time take_ = kNever;         // a controller last took a byte
  Time clk_rise_ = kNever, clk_fall_ = kNever, str_rise_ = kNever, dat_change_ = kNever;
};

// Runs on every clock and data edge: one comparison inline. Board time never
// moves backwards, so t >= since; before the first edge since is kNever and
// t - since wraps to t + 1, which check_closely() tells from a short width.
inline void Lcd::check(TimingRule rule, Time since, Time t) {
  if (t - since < minimum_[static_cast<std::size_t>(rule)]) [[unlikely]] check_closely(rule, since, t);
}

inline void Lcd::edge(Signal s, bool level, Time t) {
  switch (s) {
    case Signal::kRS:
      rs_change_ = t;
      return;
    case Signal::kCS1:
    case Signal::kCS2:
      cs_change_[s == Signal::kCS1 ? 0 : 1] = t;
      return;
    case Signal::kE:
      if (level) e_rises(t); else e_falls(t);
      return;
    case Signal::kRST:
      if (!level) reset_controllers();
      return;
    case Signal::kSTR:
      if (level) {
        str_rise_ = t;
        if (shift_.latch()) {
          const Time take = take_;
          data_change_ = t;
          check(TimingRule::kDataHold, take, t);
        }
      } else {
        check(TimingRule::kStrHigh, str_rise_, t);
      }
      return;
    case Signal::kCLK:
      if (level) {
        shift_.shift_in(line(Signal::kDAT));
        const Time fall = clk_fall_, dat = dat_change_;
        clk_rise_ = t;
        if (t - fall < minimum_[static_cast<std::size_t>(TimingRule::kClkLow)] ||
            t - dat < minimum_[static_cast<std::size_t>(TimingRule::kDatSetup)]) [[unlikely]] {
          check_clk_rise(fall, dat, t);
        }
      } else {
        const Time rise = clk_rise_;
        clk_fall_ = t;
        check(TimingRule::kClkHigh, rise, t);
      }
      return;
    case Signal::kDAT:
      dat_change_ = t;
      check(TimingRule::kDatHold, clk_rise_, t);
      return;
    default:
      return;
  }
}

}  // namespace ufo::board
