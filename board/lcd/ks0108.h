// One 64-column graphic LCD controller: display on/off, page register,
// column counter (wrapping 63 -> 0), start line and 8 pages x 64 bytes.
#pragma once

#include <array>
#include <cstdint>

namespace ufo::board {

class Ks0108 {
 public:
  static constexpr int kPages = 8;
  static constexpr int kColumns = 64;

  // Power-on state: display off, page, column and start line 0, and RAM
  // filled with garbage that depends only on seed.
  explicit Ks0108(std::uint64_t seed);

  // What RST low does: display off, start line 0. Page, column and RAM keep
  // their contents.
  void reset();

  // One byte taken on a falling E. Returns false for a command byte that is
  // no command of this controller (nothing changes then).
  bool take(bool data, std::uint8_t value);

  bool on() const { return on_; }
  int page() const { return page_; }
  int column() const { return column_; }
  int start_line() const { return start_line_; }
  std::uint8_t ram(int page, int column) const { return ram_[page][column]; }
  // Lit pixel at the controller's column x (0-63), display row y (0-63).
  bool pixel(int x, int y) const;

 private:
  bool on_ = false;
  int page_ = 0;
  int column_ = 0;
  int start_line_ = 0;
  std::array<std::array<std::uint8_t, kColumns>, kPages> ram_{};
};

}  // namespace ufo::board
