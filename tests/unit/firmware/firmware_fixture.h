// Shared ground for the firmware driver tests: one host engine per process,
// halted at the firmware's start values before each test; firmware routines
// are called on the engine's board; the LCD's byte log is decoded here.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "tests/unit/support/lcd_log.h"
#include "engine/host/host_engine.h"

namespace ufo::firmware_test {

inline constexpr int kWidth = 128;
inline constexpr int kHeight = 64;

// One display data byte where the controllers stored it.
using test_support::DataWrite;
using test_support::decode_data;


// One level change of a board line.
struct Edge {
  board::Signal line;
  bool level;
};

// Records every level change of the board's lines while it lives.
class SignalRecorder {
 public:
  explicit SignalRecorder(board::Board& board);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;
  const std::vector<Edge>& edges() const { return edges_; }
  // Edges of one line only.
  std::vector<bool> levels(board::Signal line) const;

 private:
  board::Board& board_;
  std::vector<Edge> edges_;
};

// A 128 x 64 picture drawn by the tests themselves.
class Picture {
 public:
  bool at(int x, int y) const { return px_[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)]; }
  void set(int x, int y, bool on);
  void fill(int x, int y, int w, int h, bool on);
  // Text art of the glyphs known to the tests (see glyph_art), in 6 x 8
  // cells: glyph in columns 0-4 rows 0-6, background in row 7 and column 5.
  void text(int x, int y, const std::string& s, bool inverse = false);

 private:
  std::array<bool, kWidth * kHeight> px_{};
};

// Seven rows of five columns, '#' lit, drawn by hand for a few characters.
const std::array<const char*, 7>& glyph_art(char c);

class FirmwareTest : public ::testing::Test {
 public:
  static engine::host::HostEngine& host();
  static board::Board& board() { return host().board(); }

  // Buttons released, firmware halted at its start values, LCD log on and empty.
  void SetUp() override;
  // Every register access of the test must be one the board honours.
  void TearDown() override;

  static void fw(const std::function<void()>& fn) { host().call(fn); }
  // What main does before the timer: GlcdInit, ClearScreen, SetColor(1); log cleared.
  static void boot_display();

  static std::vector<DataWrite> logged_writes() { return decode_data(board().lcd_log()); }
  // The display byte at column x of a page, read from the panel's pixels.
  static std::uint8_t lcd_byte(int x, int page);
  // Compares the panel with a reference over a region; names the first misses.
  static ::testing::AssertionResult matches(const Picture& ref, int x0, int x1_excl, int y0,
                                            int y1_excl);
  // A copy of the frame buffer as it stands.
  static std::array<std::uint8_t, 8 * 128> frame_buffer();
};

}  // namespace ufo::firmware_test
