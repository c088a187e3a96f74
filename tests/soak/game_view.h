// The game's state read from a running firmware by symbol name, through the
// engine interface only, so that both engines are read the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace ufo::soak {

inline constexpr int kRows = 3;
inline constexpr int kCols = 5;
inline constexpr std::uint8_t kActive = 0;
inline constexpr std::uint8_t kDestroyed = 2;
// Where every game places the formation's columns and rows.
inline constexpr std::array<int, kCols> kStartX = {4, 19, 34, 49, 64};
inline constexpr std::array<int, kRows> kStartY = {4, 12, 20};

struct Alien {
  int x = 0;
  int y = 0;
  std::uint8_t status = kActive;
  bool living() const { return status == kActive; }
};

struct GameState {
  std::array<std::array<Alien, kCols>, kRows> aliens{};
  int tank_x = 0;
  int tank_y = 0;
  int rocket_x = 0;
  int rocket_y = 0;
  std::uint8_t rocket_status = kDestroyed;
  std::array<std::uint8_t, kRows> score{};
  std::array<std::int8_t, kRows> y_f{};
  std::int8_t drop = 0;
  bool animace = false;
  bool game_on = false;
  bool konec = false;
  bool vyhra = false;

  int living_count() const;
  int score_sum() const { return score[0] + score[1] + score[2]; }
};

// The formation as every game starts it: all fifteen living at their start
// positions, first animation phase off.
GameState start_formation();

// Resolves the game's globals once; throws engine::EngineError when one is
// missing or its size is not the layout read here (12 bytes per alien).
class GameView {
 public:
  explicit GameView(engine::Engine& engine);
  GameState read() const;
  // Marks the aliens of `destroyed` (bit 5 * row + column) destroyed and sets
  // the counts to match; returns the scenario lines that do the same.
  std::vector<std::string> destroy(std::uint16_t destroyed);

 private:
  struct Var {
    std::uint64_t address = 0;
    std::uint32_t size = 0;
  };
  Var resolve(const char* name, std::uint32_t size) const;

  engine::Engine& engine_;
  Var ufoni_, hrac_, raketa_, score0_, score1_, score2_, y_f_, drop_, animace_, game_on_, konec_,
      vyhra_;
};

}  // namespace ufo::soak
