/*
 * Puts the game into a known state, runs it, and supplies the display contents a test expects.
 * SetUp leaves the shared engine halted with no button held; a test then calls single game
 * functions through fw, or calls power_on and steps by frames. Output is checked in two ways: a
 * Picture is compared with the panel's pixels, or start_log records the bytes sent, which
 * logged_writes and erase_bands turn into columns and pages. TearDown turns recorded board faults
 * into test failures.
 */
#include "game_fixture.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "tests/unit/support/panel.h"

namespace ufo::game_test {

std::vector<int> erase_bands(const std::vector<DataWrite>& writes) {
  std::vector<int> pages;
  // An empty log passes and gives an empty list, which is right when nothing was erased. A partial
  // band fails here, so the loop below never reads past the end.
  if (writes.size() % GAME_WIDTH != 0) {
    ADD_FAILURE() << writes.size() << " data bytes are no whole number of 94-byte bands";
    return pages;
  }
  for (std::size_t band = 0; band < writes.size() / GAME_WIDTH; ++band) {
    // The band's first byte sets the page its other 93 must share. 188 good writes give two
    // entries, and a page erased twice is listed twice.
    const int p = writes[band * GAME_WIDTH].page;
    for (int i = 0; i < GAME_WIDTH; ++i) {
      const DataWrite& w = writes[band * GAME_WIDTH + static_cast<std::size_t>(i)];
      if (w.x != i || w.page != p || w.value != 0) {
        ADD_FAILURE() << "band " << band << " byte " << i << ": column " << w.x << " page "
                      << w.page << " value " << int{w.value};
        return pages;
      }
    }
    pages.push_back(p);
  }
  return pages;
}

void Picture::set(int x, int y, bool on) {
  // Pixels off the picture are dropped, so shapes may overhang its edges.
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return;
  px_[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = on;
}

void Picture::vline(int x, int y0, int y1_excl) {
  for (int y = y0; y < y1_excl; ++y) set(x, y, true);
}

void Picture::rect(int x, int y, int w, int h) {
  for (int i = 0; i < w; ++i) vline(x + i, y, y + h);
}

void Picture::put_byte(int x, int page, std::uint8_t b) {
  for (int bit = 0; bit < 8; ++bit) set(x, page * 8 + bit, ((b >> bit) & 1) != 0);
}

void Picture::text(int x, int y, const std::string& s, bool inverse) {
  for (char ch : s) {
    const int code = static_cast<unsigned char>(ch);
    for (int col = 0; col < 6; ++col) {
      // The table starts at the space with five bytes a glyph: 'A' is 65, so its columns are
      // entries 165 to 169. Characters below 32 would index before the table.
      const std::uint8_t glyph =
          col < 5 ? font[static_cast<std::size_t>((code - 32) * 5 + col)] : std::uint8_t{0};
      for (int row = 0; row < 8; ++row) {
        const bool lit = row < 7 && ((glyph >> row) & 1) != 0;
        set(x + col, y + row, lit != inverse);
      }
    }
    x += 6;
  }
}

Picture panel_picture(const std::string& d0, const std::string& d1, const std::string& d2) {
  Picture p;
  p.vline(95, 1, 62);
  p.rect(96, 1, 30, 10);
  // Drawn after the box because each cell overwrites its background: the inverse text lights
  // columns 99 to 122 except for the letters.
  p.text(99, 3, "body", /*inverse=*/true);
  p.vline(126, 1, 62);
  p.sprite(102, 2, kChobot);
  p.sprite(102, 4, kMeduza);
  p.sprite(102, 6, kKrakatice);
  const std::string digits[] = {d0, d1, d2};
  for (int k = 0; k < 3; ++k) {
    p.text(114, 16 + 16 * k, " ");
    p.text(120, 16 + 16 * k, digits[k]);
  }
  return p;
}

Picture end_screen_picture(bool won) {
  Picture p;
  p.text(30, 10, won ? "VYHRAL JSI" : "PROHRAL JSI");
  p.text(0, 32, "Pro restart/konec");
  p.text(0, 40, "Stiskni SW3/SW4");
  return p;
}

engine::host::HostEngine& GameTest::host() {
  // Built on the first call and kept until the process ends, so state outlives a test unless SetUp
  // resets it.
  static std::unique_ptr<engine::host::HostEngine> engine =
      engine::host::make_host_engine_concrete();
  return *engine;
}

void GameTest::SetUp() {
  release_all();
  host().reset_halted();
  board().set_lcd_logging(false);
  board().clear_lcd_log();
  boot_display();
}

void GameTest::TearDown() {
  for (const auto& f : board().faults()) {
    ADD_FAILURE() << "board fault at " << f.time << " ps, address 0x" << std::hex << f.address
                  << std::dec << ": " << f.what;
  }
  release_all();
}

void GameTest::boot_display() {
  fw([] {
    GlcdInit();
    ClearScreen();
    SetColor(1);
  });
}

void GameTest::power_on() {
  host().reset();
  ASSERT_EQ(host().state(), engine::FirmwareState::kRunning);
}

void GameTest::run_to_frame(std::uint64_t n) {
  const auto why = host().run({.frame = n});
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_EQ(why, engine::StopReason::kFrame) << "stopped before frame " << n << ", at "
                                             << frame() << ", state "
                                             << engine::state_name(host().state()) << " "
                                             << host().frozen_reason();
  ASSERT_EQ(frame(), n);
}

void GameTest::run_for(board::Time duration) {
  host().run({.until = board().now() + duration});
}

std::uint8_t GameTest::lcd_byte(int x, int page) { return test_support::lcd_byte(board(), x, page); }

std::vector<std::uint8_t> GameTest::lcd_run(int x, int page, int n) {
  std::vector<std::uint8_t> out;
  // A negative n would turn into a huge size, so it is raised to 0 and the result is empty.
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out.push_back(lcd_byte(x + i, page));
  return out;
}

bool GameTest::region_blank(int x0, int x1_excl, int y0, int y1_excl) {
  for (int y = y0; y < y1_excl; ++y) {
    for (int x = x0; x < x1_excl; ++x) {
      if (board().pixel(x, y)) return false;
    }
  }
  return true;
}

::testing::AssertionResult GameTest::matches(const Picture& ref, int x0, int x1_excl, int y0,
                                             int y1_excl) {
  return test_support::panel_matches(board(), ref, x0, x1_excl, y0, y1_excl);
}

std::vector<DataWrite> GameTest::logged_writes() { return decode_data(board().lcd_log()); }

std::uint32_t GameTest::read_u32(const char* symbol) {
  const auto sym = host().find_symbol(symbol);
  if (!sym) throw std::runtime_error(std::string("no symbol ") + symbol);
  const auto b = host().read_memory(sym->address, 4);
  // Lowest byte first, matching write_u32. The top byte is widened before its shift because 0xFF
  // << 24 does not fit in a signed int.
  return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) |
         (static_cast<std::uint32_t>(b[3]) << 24);
}

void GameTest::write_u32(const char* symbol, std::uint32_t value) {
  const auto sym = host().find_symbol(symbol);
  if (!sym) throw std::runtime_error(std::string("no symbol ") + symbol);
  host().write_memory(sym->address,
                      {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                       static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 24)});
}

void GameTest::start_log() {
  board().clear_lcd_log();
  board().set_lcd_logging(true);
}

void GameTest::arrange_loss_next_move() {
  for (int i = 0; i < NUM_ROWS; ++i) {
    for (int j = 0; j < NUM_COLS; ++j) {
      ufoni[i][j].ord.x = pozice_ufonuX[j] + 18;  // column 4 at 82: right edge
      // Rows 36, 44 and 52: the step down of 4 takes the lowest to 56, where the game is lost.
      ufoni[i][j].ord.y = 36 + 8 * i;
      ufoni[i][j].ord.status = ACTIVE;
    }
    y_f[i] = static_cast<std::int8_t>(36 + 8 * i);
  }
  krokX = 2;
  drop = 0;
  // At -1 the move comes in the next frame instead of after a countdown.
  EnemaciCounter = -1;
}

void GameTest::arrange_last_alien_at_tank_level() {
  for (auto& row : ufoni) {
    for (auto& a : row) a.ord.status = DESTROYED;
  }
  ufoni[2][0].ord = {2, 52, ACTIVE};
  // Fourteen hits counted and one alien left: the hit on it makes 5, 5, 5 and wins.
  score0 = 5;
  score1 = 5;
  score2 = 4;
  // -1 marks a row with no living alien.
  y_f[0] = -1;
  y_f[1] = -1;
  y_f[2] = 52;
  krokX = -2;
  drop = 0;
  EnemaciCounter = -1;
  // This frame's flight step lifts it to row 60, where the next frame's hit
  // test finds the alien after it stepped down to row 56.
  raketa = {5, 64, ACTIVE};
}

void GameTest::hold(std::initializer_list<int> buttons) {
  for (int b : buttons) board().set_button(b, true);
}

void GameTest::release_all() {
  for (int b = 1; b <= 4; ++b) board().set_button(b, false);
}

}  // namespace ufo::game_test
