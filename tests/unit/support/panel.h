// Reading the LCD model's panel back, as the firmware and game tests compare it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "board/board.h"

namespace ufo::test_support {

// The display byte at column x of a page, bit 0 at the top, from the panel's pixels.
inline std::uint8_t lcd_byte(const board::Board& board, int x, int page) {
  std::uint8_t b = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (board.pixel(x, page * 8 + bit)) b = static_cast<std::uint8_t>(b | (1u << bit));
  }
  return b;
}

// The panel against a reference picture (anything with at(x, y)) inside a
// rectangle; a failure counts the pixels that differ and names the first few.
template <typename Picture>
::testing::AssertionResult panel_matches(const board::Board& board, const Picture& ref, int x0, int x1_excl,
                                         int y0, int y1_excl) {
  int misses = 0;
  std::ostringstream first;
  for (int y = y0; y < y1_excl; ++y) {
    for (int x = x0; x < x1_excl; ++x) {
      if (board.pixel(x, y) != ref.at(x, y) && misses++ < 8) first << " (" << x << "," << y << ")=" << board.pixel(x, y);
    }
  }
  if (misses == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << misses << " pixels differ, first:" << first.str();
}

}  // namespace ufo::test_support
