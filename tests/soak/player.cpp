/*
 * Makes the random player's decisions, from the buttons of each frame to the choice at the end
 * screen. new_game() picks a style that frame() follows until the next game. All draws come from
 * one generator, so adding, removing or reordering a draw changes everything a seed does
 * afterwards.
 */
#include "tests/soak/player.h"

#include <cstdlib>

namespace ufo::soak {

Buttons Player::power_on() { return chance(0.5) ? random_mask() : Buttons{0}; }

void Player::new_game() {
  // Out of 20 values, 8 give a hunter, 6 a random player and 6 a lazy one.
  const auto r = rng_() % 20;
  style_ = r < 8 ? Style::kHunter : r < 14 ? Style::kRandom : Style::kLazy;
}

std::uint16_t Player::arrangement() {
  if (!chance(0.25)) return 0;
  std::uint16_t mask = 0;
  for (int i = 0; i < kRows; ++i) {
    if (chance(0.35)) {
      mask |= static_cast<std::uint16_t>(0x1F << (i * kCols));  // the whole row
      continue;
    }
    for (int j = 0; j < kCols; ++j)
      if (chance(0.3)) mask |= static_cast<std::uint16_t>(1 << (i * kCols + j));
  }
  // With all fifteen destroyed there would be nothing left to play, so one random alien is spared.
  if (mask == 0x7FFF) mask &= static_cast<std::uint16_t>(~(1 << (rng_() % 15)));
  return mask;
}

Buttons Player::frame(const GameState& s, Buttons current) {
  // One frame in ten a hunter falls through to the random presses below. While hunting, SW4 stays
  // as it was.
  if (style_ == Style::kHunter && chance(0.9)) return static_cast<Buttons>(hunt(s) | (current & kSw4));
  Buttons b = current;
  if (chance(0.25)) {
    b = random_mask();  // any of the sixteen combinations
  } else {
    for (int i = 0; i < 4; ++i)
      if (chance(0.1)) b ^= static_cast<Buttons>(1 << i);
  }
  if (style_ == Style::kLazy && !chance(0.03)) b &= static_cast<Buttons>(~kSw3);
  return b;
}

Buttons Player::hunt(const GameState& s) {
  // The lowest living alien, nearest to the tank's barrel.
  const Alien* target = nullptr;
  const int barrel = s.tank_x + 6;
  for (const auto& row : s.aliens) {
    for (const Alien& a : row) {
      if (!a.living()) continue;
      if (!target || a.y > target->y ||
          (a.y == target->y && std::abs(a.x + 5 - barrel) < std::abs(target->x + 5 - barrel)))
        target = &a;
    }
  }
  if (!target) return 0;
  // Drawn anew each frame from x + 1 to x + 10, so the shots spread over the alien's width.
  const int aim = target->x + 1 + static_cast<int>(rng_() % 10);  // a column of its hit area
  Buttons b = 0;
  if (aim > barrel + 1) b |= kSw2;
  if (aim < barrel - 1) b |= kSw1;
  if (std::abs(aim - barrel) <= 4 && s.rocket_status != kActive) b |= kSw3;
  return b;
}

bool Player::bounce(Buttons current, Bounce& out) {
  if (!chance(0.08)) return false;
  // Half of them right after the boundary, where the frame reads the buttons.
  out.delay_us = chance(0.5) ? rng_() % 2000 : rng_() % 45000;
  out.levels.clear();
  const int changes = 2 + static_cast<int>(rng_() % 6);
  Buttons b = current;
  for (int i = 0; i < changes; ++i) {
    // Flips exactly one button, so each entry is a real change of level.
    b ^= static_cast<Buttons>(1 << (rng_() % 4));
    out.levels.emplace_back(b, 1 + rng_() % 300);
  }
  return true;
}

EndChoice Player::end_choice() {
  const auto r = rng_() % 20;
  if (r < 16) return EndChoice::kNewGame;
  if (r < 19) return EndChoice::kEnd;
  return EndChoice::kBoth;
}

Buttons Player::end_extras() { return static_cast<Buttons>(rng_() % 4); }

std::uint64_t Player::end_delay_us() { return rng_() % 50000; }

}  // namespace ufo::soak
