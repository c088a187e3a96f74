/*
 * Models one display controller as registers plus RAM, driven a byte at a time. take() stores data
 * bytes at the current page and column, or decodes a command byte that moves those registers.
 * pixel() reads the same RAM back, shifted by the start line.
 */
#include "board/lcd/ks0108.h"

namespace ufo::board {
namespace {

// splitmix64: a fixed, portable sequence for the power-on garbage.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Ks0108::Ks0108(std::uint64_t seed) {
  std::uint64_t state = seed;
  for (auto& page : ram_) {
    for (int c = 0; c < kColumns; c += 8) {
      std::uint64_t bits = next_random(state);
      for (int i = 0; i < 8; ++i) page[c + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
  }
}

void Ks0108::reset() {
  on_ = false;
  start_line_ = 0;
}

bool Ks0108::take(bool data, std::uint8_t value) {
  if (data) {
    ram_[page_][column_] = value;
    column_ = (column_ + 1) % kColumns;
    return true;
  }
  if (value == 0x3E || value == 0x3F) {
    on_ = value == 0x3F;
  } else if ((value & 0xC0) == 0x40) {
    column_ = value & 0x3F;
  } else if ((value & 0xF8) == 0xB8) {
    page_ = value & 0x07;
  } else if ((value & 0xC0) == 0xC0) {
    start_line_ = value & 0x3F;
  } else {
    return false;
  }
  return true;
}

bool Ks0108::pixel(int x, int y) const {
  if (!on_) return false;
  const int row = (y + start_line_) % 64;
  return (ram_[row / 8][x] >> (row % 8)) & 1;
}

}  // namespace ufo::board
