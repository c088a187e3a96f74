// Serial-in shift register with an output latch: DAT shifts in on a rising
// CLK (the first bit ends in Q7 after eight clocks); a rising STR copies the
// stages to the outputs Q7..Q0, which drive the LCD data lines D7..D0.
#pragma once

#include <cstdint>

namespace ufo::board {

class ShiftRegister {
 public:
  void set_dat(bool level) { dat_ = level; }
  void set_clk(bool level) {
    if (level && !clk_) stages_ = static_cast<std::uint8_t>((stages_ << 1) | (dat_ ? 1 : 0));
    clk_ = level;
  }
  // Returns true when the rising edge changed the outputs.
  bool set_str(bool level) {
    bool changed = false;
    if (level && !str_) {
      changed = outputs_ != stages_;
      outputs_ = stages_;
    }
    str_ = level;
    return changed;
  }

  // A rising CLK with DAT at dat, and a rising STR (true when the outputs
  // changed): for a caller that tells edges itself.
  void shift_in(bool dat) { stages_ = static_cast<std::uint8_t>((stages_ << 1) | (dat ? 1 : 0)); }
  bool latch() {
    const bool changed = outputs_ != stages_;
    outputs_ = stages_;
    return changed;
  }

  std::uint8_t stages() const { return stages_; }
  // The stages as plain data, for a caller that shifts in itself.
  std::uint8_t* stages_data() { return &stages_; }
  std::uint8_t outputs() const { return outputs_; }

 private:
  bool dat_ = false;
  bool clk_ = false;
  bool str_ = false;
  std::uint8_t stages_ = 0;
  std::uint8_t outputs_ = 0;
};

}  // namespace ufo::board
