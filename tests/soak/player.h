// A seeded random player: which buttons it holds in each frame, when the
// buttons bounce within a frame, what it holds at power-on and what it does
// at the end screen. Each game it plays one way: at random, lazily (rarely
// firing, so that the formation comes down), or hunting (it walks the tank
// under an alien and fires). Some games start with aliens already destroyed,
// whole rows among them, to reach formations that play seldom gives.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tests/soak/game_view.h"
#include "tests/soak/replay.h"

namespace ufo::soak {

inline constexpr Buttons kSw1 = 1, kSw2 = 2, kSw3 = 4, kSw4 = 8;

// Level changes within one frame: first after `delay_us`, then one per gap.
struct Bounce {
  std::uint64_t delay_us = 0;
  std::vector<std::pair<Buttons, std::uint64_t>> levels;  // buttons, microseconds held
};

enum class EndChoice : std::uint8_t { kNewGame, kEnd, kBoth };

class Player {
 public:
  explicit Player(std::uint64_t seed) : rng_(seed) {}

  Buttons power_on();
  void new_game();
  // Aliens to mark destroyed at a game's first boundary (bit 5 * row +
  // column), 0 for none; never all fifteen.
  std::uint16_t arrangement();
  // The buttons for the frame that follows a boundary showing `s`.
  Buttons frame(const GameState& s, Buttons current);
  // A bounce in this frame, or none (most frames).
  bool bounce(Buttons current, Bounce& out);
  EndChoice end_choice();
  // Buttons held at the end screen besides SW3/SW4 (SW1, SW2 only).
  Buttons end_extras();
  // Microseconds of end screen before the player reacts.
  std::uint64_t end_delay_us();

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  Buttons random_mask() { return static_cast<Buttons>(std::uniform_int_distribution<int>(0, 15)(rng_)); }
  Buttons hunt(const GameState& s);

  std::mt19937_64 rng_;
  enum class Style : std::uint8_t { kRandom, kLazy, kHunter };
  Style style_ = Style::kRandom;
};

}  // namespace ufo::soak
