/*
 * Runs firmware routines on a simulated board and gives the tests a reference to compare the panel
 * with. SetUp restarts the shared engine and empties the LCD log, a test then calls routines
 * through fw, and TearDown turns board faults into failures. Expected images are drawn in a
 * Picture, while SignalRecorder collects line changes through the board's signal hook.
 */
#include "firmware_fixture.h"

#include <cstring>
#include <map>
#include <memory>

#include "glcd.h"
#include "tests/unit/support/panel.h"

namespace ufo::firmware_test {

SignalRecorder::SignalRecorder(board::Board& board) : board_(board) {
  // The hook holds this, so the recorder must stay at one address and be the only one alive on its
  // board.
  board_.set_signal_hook(
      [this](board::Time, board::Signal s, bool level) { edges_.push_back({s, level}); });
}

// Empties the hook instead of restoring an earlier one, so recorders must not be nested.
SignalRecorder::~SignalRecorder() { board_.set_signal_hook({}); }

std::vector<bool> SignalRecorder::levels(board::Signal line) const {
  std::vector<bool> out;
  for (const auto& e : edges_) {
    if (e.line == line) out.push_back(e.level);
  }
  return out;
}

void Picture::set(int x, int y, bool on) {
  // Pixels outside the picture are dropped, so expected shapes may run over an edge.
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) px_[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = on;
}

void Picture::fill(int x, int y, int w, int h, bool on) {
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) set(x + i, y + j, on);
  }
}

void Picture::text(int x, int y, const std::string& s, bool inverse) {
  for (char c : s) {
    const auto& art = glyph_art(c);
    for (int col = 0; col < 6; ++col) {
      for (int row = 0; row < 8; ++row) {
        // The range tests come first because the art has no row 7 and no column 5; those stay
        // background.
        const bool ink = col < 5 && row < 7 && art[static_cast<std::size_t>(row)][col] == '#';
        set(x + col, y + row, ink != inverse);
      }
    }
    x += 6;
  }
}

const std::array<const char*, 7>& glyph_art(char c) {
  static const std::map<char, std::array<const char*, 7>> kArt = {
      {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
      {'A', {".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#"}},
      {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
      {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
      {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
      {'y', {".....", ".....", "#...#", "#...#", ".####", "....#", ".###."}},
      {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
      {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
      {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
      // 126 and 127 are arrows, right and left.
      {'\x7e', {".....", "..#..", "...#.", "#####", "...#.", "..#..", "....."}},
      {'\x7f', {".....", "..#..", ".#...", "#####", ".#...", "..#..", "....."}},
  };
  // A character without art throws std::out_of_range, so add its art before using it in a test.
  return kArt.at(c);
}

engine::host::HostEngine& FirmwareTest::host() {
  static std::unique_ptr<engine::host::HostEngine> engine = engine::host::make_host_engine_concrete();
  return *engine;
}

void FirmwareTest::SetUp() {
  for (int b = 1; b <= 4; ++b) board().set_button(b, false);
  host().reset_halted();
  board().set_lcd_logging(true);
  board().clear_lcd_log();
}

void FirmwareTest::TearDown() {
  for (const auto& f : board().faults()) ADD_FAILURE() << "board fault: " << f.what;
  board().set_lcd_logging(false);
}

void FirmwareTest::boot_display() {
  fw([] {
    GlcdInit();
    ClearScreen();
    SetColor(1);
  });
  board().clear_lcd_log();
}

std::uint8_t FirmwareTest::lcd_byte(int x, int page) { return test_support::lcd_byte(board(), x, page); }

::testing::AssertionResult FirmwareTest::matches(const Picture& ref, int x0, int x1_excl, int y0,
                                                 int y1_excl) {
  return test_support::panel_matches(board(), ref, x0, x1_excl, y0, y1_excl);
}

std::array<std::uint8_t, 8 * 128> FirmwareTest::frame_buffer() {
  std::array<std::uint8_t, 8 * 128> copy{};
  // The size is taken from DDRAM, which must not outgrow the 8 * 128 bytes of the copy.
  std::memcpy(copy.data(), DDRAM, sizeof DDRAM);
  return copy;
}

}  // namespace ufo::firmware_test
