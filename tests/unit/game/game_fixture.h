// Shared ground for the game's tests: one host engine per process, reset per
// test, helpers that read the LCD model, decode its byte log and draw
// reference pictures independently of the firmware's drawing code.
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
#include "glcd.h"

#include "game.h"

namespace ufo::game_test {

inline constexpr int kWidth = 128;
inline constexpr int kHeight = 64;

// Sprite bytes as the game's pictures define them, column 0 first.
using Sprite11 = std::array<std::uint8_t, 11>;
inline constexpr Sprite11 kChobot = {0x70, 0x18, 0x7C, 0xB6, 0x3C, 0x3C, 0x3C, 0xB6, 0x7C, 0x18, 0x70};
inline constexpr Sprite11 kChobot1 = {0x0E, 0x90, 0x7C, 0x36, 0x3C, 0x3C, 0x3C, 0x36, 0x7C, 0x90, 0x0E};
inline constexpr Sprite11 kMeduza = {0x80, 0xB0, 0x48, 0xFE, 0x7E, 0xDE, 0x7E, 0xFE, 0x48, 0xB0, 0x80};
inline constexpr Sprite11 kMeduza1 = {0x40, 0x80, 0x78, 0xFE, 0x7E, 0xDE, 0x7E, 0xFE, 0x78, 0x80, 0x40};
inline constexpr Sprite11 kKrakatice = {0x80, 0x80, 0xDC, 0x34, 0xFE, 0x3A, 0xFE, 0x34, 0xDC, 0x80, 0x80};
inline constexpr Sprite11 kKrakatice1 = {0x80, 0x80, 0xDC, 0x34, 0xEE, 0x2A, 0xEE, 0x34, 0xDC, 0x80, 0x80};
inline constexpr std::array<std::uint8_t, 13> kTank = {0xE0, 0xE0, 0xE0, 0xE0, 0xF0, 0xF8, 0xFF,
                                                       0xF8, 0xF0, 0xE0, 0xE0, 0xE0, 0xE0};
inline constexpr std::uint8_t kRocket = 0xF0;

// One display data byte as the controllers stored it, and the log replayed.
using test_support::DataWrite;
using test_support::decode_data;

// Pages of consecutive 94-byte zero bands starting at column 0, in order.
// Fails the test when the writes are anything but such bands.
std::vector<int> erase_bands(const std::vector<DataWrite>& writes);

// A 128 x 64 picture drawn by the tests themselves.
class Picture {
 public:
  bool at(int x, int y) const { return px_[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)]; }
  void set(int x, int y, bool on);
  void vline(int x, int y0, int y1_excl);
  void rect(int x, int y, int w, int h);
  // Sprite bytes at column x of a page, bit 0 at the top.
  template <typename Bytes>
  void sprite(int x, int page, const Bytes& bytes) {
    int i = 0;
    for (std::uint8_t b : bytes) put_byte(x + i++, page, b);
  }
  void put_byte(int x, int page, std::uint8_t b);
  // Text in 6 x 8 cells from the font table: glyph in columns 0-4 rows 0-6,
  // background in row 7 and column 5; inverse swaps lit and dark.
  void text(int x, int y, const std::string& s, bool inverse = false);

 private:
  std::array<bool, kWidth * kHeight> px_{};
};

// The side panel with the three count digits given.
Picture panel_picture(const std::string& d0, const std::string& d1, const std::string& d2);
// The end screen on a blank display.
Picture end_screen_picture(bool won);

class GameTest : public ::testing::Test {
 public:
  static engine::host::HostEngine& host();
  static board::Board& board() { return host().board(); }

  // Buttons released, firmware halted at its start values, display on and
  // blank with colour 1 (what main does before the game), log cleared.
  void SetUp() override;
  // The game's register accesses must all be ones the board honours.
  void TearDown() override;


  static void fw(const std::function<void()>& fn) { host().call(fn); }
  static void boot_display();

  // Power-on: main runs from reset. The first game starts by itself.
  static void power_on();
  static void run_to_frame(std::uint64_t frame);
  static void run_for(board::Time duration);
  static std::uint64_t frame() { return board().frame_count(); }

  // The display byte at column x of a page, read from the panel's pixels.
  static std::uint8_t lcd_byte(int x, int page);
  static std::vector<std::uint8_t> lcd_run(int x, int page, int n);
  static bool region_blank(int x0, int x1_excl, int y0, int y1_excl);
  // Compares the display with a reference picture over a region; reports
  // the count and the first few differing pixels.
  static ::testing::AssertionResult matches(const Picture& ref, int x0, int x1_excl, int y0,
                                            int y1_excl);

  static std::vector<DataWrite> logged_writes();
  static std::uint32_t read_u32(const char* symbol);
  static void write_u32(const char* symbol, std::uint32_t value);
  static void start_log();

  // Game set-ups reached by writing the globals at a frame boundary.
  // The next formation move steps the whole formation down onto row 56.
  static void arrange_loss_next_move();
  // Only row 2 column 0 lives, at the left edge on row 52; the next move
  // steps it to the tank's level and the rocket meets it in that frame.
  static void arrange_last_alien_at_tank_level();

  static void hold(std::initializer_list<int> buttons);
  static void release_all();
};

}  // namespace ufo::game_test
