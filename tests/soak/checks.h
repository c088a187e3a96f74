// What must hold at every frame boundary: the game model's invariants, the
// step from one boundary to the next, and the play field as the display
// shows it against the formation that was drawn.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/soak/game_view.h"

namespace ufo::soak {

// One broken rule. expect, when not empty, is a scenario line that fails
// where the rule broke ("expect pixel 10 20 off", "expect score0 == 2").
struct Violation {
  std::string what;
  std::string expect;
};

// Rules within one boundary of a game.
std::vector<Violation> check_state(const GameState& s);
// Rules between two consecutive boundaries of one game.
std::vector<Violation> check_step(const GameState& prev, const GameState& cur);
// Rules at the first boundary of a game.
std::vector<Violation> check_game_start(const GameState& s);

// The display, 128 x 64, row-major, 1 = lit (Board::image()).
using Image = std::array<std::uint8_t, 128 * 64>;

// Play field pages 0-6 of columns 0-93 must show exactly the alien pictures
// that the living aliens of `drawn` give, drawn in the firmware's order, one
// byte per column on page y / 8. The rocket's column on its page (from
// `now`) is not looked at: the rocket is drawn where it stood after last
// frame's move.
std::vector<Violation> check_playfield(const Image& image, const GameState& drawn, const GameState& now);

// The end screen: nothing lit outside its three lines, and the outcome line
// long enough for "PROHRAL JSI" exactly when the game was lost.
std::vector<Violation> check_end_screen(const Image& image, bool won);

// The firmware's rocket/alien overlap rule, on 8-bit alien coordinates.
bool rocket_overlaps(int rocket_x, int rocket_y, int alien_x, int alien_y);

}  // namespace ufo::soak
