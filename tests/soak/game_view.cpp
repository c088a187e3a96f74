/*
 * Turns the firmware's raw memory into a GameState and can write destroyed aliens back into it.
 * The constructor looks up each global by name and checks its size, so read() and destroy() can
 * use fixed offsets afterwards. destroy() also returns its writes as scenario lines, so a replay
 * can repeat them.
 */
#include "tests/soak/game_view.h"

#include <cstring>
#include <string>
#include <vector>

namespace ufo::soak {

namespace {

constexpr std::uint32_t kObjectSize = 12;  // int x, int y, uint8_t status, padding

std::int32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  // Starts at the highest byte, as the data is little-endian: FC FF FF FF becomes 0xFFFFFFFC,
  // which is -4.
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

}  // namespace

int GameState::living_count() const {
  int n = 0;
  for (const auto& row : aliens)
    for (const Alien& a : row) n += a.living() ? 1 : 0;
  return n;
}

// Fills in the aliens only. The tank, y_f and the flags keep their zero defaults, and the rocket
// is not in flight.
GameState start_formation() {
  GameState s;
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kCols; ++j) s.aliens[i][j] = {kStartX[j], kStartY[i], kActive};
  return s;
}

GameView::GameView(engine::Engine& engine) : engine_(engine) {
  ufoni_ = resolve("ufoni", kRows * kCols * kObjectSize);
  hrac_ = resolve("hrac", kObjectSize);
  raketa_ = resolve("raketa", kObjectSize);
  score0_ = resolve("score0", 1);
  score1_ = resolve("score1", 1);
  score2_ = resolve("score2", 1);
  y_f_ = resolve("y_f", kRows);
  drop_ = resolve("drop", 1);
  animace_ = resolve("animace", 1);
  game_on_ = resolve("GAME_ON", 1);
  konec_ = resolve("konec", 1);
  vyhra_ = resolve("vyhra", 1);
}

GameView::Var GameView::resolve(const char* name, std::uint32_t size) const {
  const auto sym = engine_.find_symbol(name);
  if (!sym) throw engine::EngineError(std::string("firmware has no variable '") + name + "'");
  // A different size means a different layout, where the fixed offsets would read the wrong fields
  // without any error.
  if (sym->size != size)
    throw engine::EngineError(std::string("firmware variable '") + name + "' has " +
                              std::to_string(sym->size) + " bytes, expected " + std::to_string(size));
  return {sym->address, sym->size};
}

GameState GameView::read() const {
  GameState s;
  const auto f = engine_.read_memory(ufoni_.address, ufoni_.size);
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      // Aliens are stored row by row: row 2, column 3 is number 13 and starts at byte 156.
      const std::size_t at = static_cast<std::size_t>(i * kCols + j) * kObjectSize;
      s.aliens[i][j] = {le32(f, at), le32(f, at + 4), f[at + 8]};
    }
  }
  const auto h = engine_.read_memory(hrac_.address, hrac_.size);
  s.tank_x = le32(h, 0);
  s.tank_y = le32(h, 4);
  const auto r = engine_.read_memory(raketa_.address, raketa_.size);
  s.rocket_x = le32(r, 0);
  s.rocket_y = le32(r, 4);
  s.rocket_status = r[8];
  auto byte = [this](const Var& v) { return engine_.read_memory(v.address, 1)[0]; };
  s.score = {byte(score0_), byte(score1_), byte(score2_)};
  const auto y = engine_.read_memory(y_f_.address, y_f_.size);
  // The cast to a signed type matters: a wiped row's byte 0xFF must read as -1, not 255.
  for (int i = 0; i < kRows; ++i) s.y_f[i] = static_cast<std::int8_t>(y[static_cast<std::size_t>(i)]);
  s.drop = static_cast<std::int8_t>(byte(drop_));
  s.animace = byte(animace_) != 0;
  s.game_on = byte(game_on_) != 0;
  s.konec = byte(konec_) != 0;
  s.vyhra = byte(vyhra_) != 0;
  return s;
}

std::vector<std::string> GameView::destroy(std::uint16_t destroyed) {
  std::vector<std::string> lines;
  for (int i = 0; i < kRows; ++i) {
    int count = 0;
    for (int j = 0; j < kCols; ++j) {
      if (((destroyed >> (i * kCols + j)) & 1) == 0) continue;
      // The added 8 skips x and y to reach the status. Bit 7 is row 1, column 2, and gives offset
      // 92.
      const std::uint32_t at = static_cast<std::uint32_t>(i * kCols + j) * kObjectSize + 8;
      engine_.write_memory(ufoni_.address + at, {kDestroyed});
      lines.push_back("set ufoni+" + std::to_string(at) + ":1 2");
      ++count;
    }
    const Var& score = i == 0 ? score0_ : i == 1 ? score1_ : score2_;
    // Replaces the count instead of adding to it, so aliens destroyed before this call are not
    // included. A row with no bits set gets 0.
    engine_.write_memory(score.address, {static_cast<std::uint8_t>(count)});
    lines.push_back("set score" + std::to_string(i) + " " + std::to_string(count));
  }
  return lines;
}

}  // namespace ufo::soak
