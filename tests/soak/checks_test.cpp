// The frame checks against hand-made states (each rule broken once, and the
// states the game really reaches that must pass), and the play-field and
// end-screen checks against the displays the firmware draws.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/host/host_engine.h"
#include "tests/soak/checks.h"

namespace ufo::soak {
namespace {

// A game in play: the formation 6 columns right and two steps down.
GameState midgame() {
  // Every alien shifts by the same amount, so the columns stand at x = 10, 25, 40, 55 and 70 and
  // the rows at y = 12, 20 and 28. The cases below are worked out from these positions.
  GameState s = start_formation();
  for (auto& row : s.aliens)
    for (Alien& a : row) a.x += 6, a.y += 8;
  s.tank_x = 41;
  s.tank_y = 60;
  // The barrel is 6 columns right of tank_x, so a tank at 41 has its rocket in column 47.
  s.rocket_x = 47;
  s.rocket_y = 36;
  s.rocket_status = kDestroyed;
  // These must equal the three row positions set above. If the offset changes without them, the
  // unbroken state reports violations of its own.
  s.y_f = {12, 20, 28};
  s.game_on = true;
  return s;
}

// Raises the row's count together with the status, because check_state compares the two. The
// position stays as it was. Calling it twice for one alien would count that alien twice.
void destroy(GameState& s, int i, int j) {
  s.aliens[i][j].status = kDestroyed;
  ++s.score[i];
}

// Destroyed aliens stay where they were hit. y_f is not updated either, so a case that moves the
// formation down has to set it as well.
void move_living(GameState& s, int dx, int dy) {
  for (auto& row : s.aliens)
    for (Alien& a : row)
      if (a.living()) a.x += dx, a.y += dy;
}

// Each violation adds at least a newline, so the result is empty exactly when no rule broke. The
// tests rely on this when they compare with "".
std::string joined(const std::vector<Violation>& v) {
  std::string out;
  for (const auto& x : v) out += x.what + "\n";
  return out;
}

// One row of a test table. The test copies a sound state, lets change edit the copy, and searches
// the joined messages for expect.
struct Case {
  const char* name;
  std::function<void(GameState&)> change;
  const char* expect;  // part of the violation; nullptr: the state is fine
};

TEST(SoakCheckState, MidgameStatePasses) { EXPECT_EQ(joined(check_state(midgame())), ""); }

TEST(SoakCheckState, EachRuleCatchesItsBreakAndLetsRealStatesPass) {
  // A wiped row may have y_f at -1 or at its own y, which is 20 for row 1, so 16 is refused.
  // Adding 28 to y puts the rows at 40, 48 and 56, low enough for a lost game; y_f moves along so
  // that its own rule stays unbroken.
  const Case cases[] = {
      {"count above destroyed", [](GameState& s) { s.score[1] = 1; }, "score1 is 1"},
      {"count below destroyed", [](GameState& s) { s.aliens[2][4].status = kDestroyed; }, "score2 is 0"},
      {"alien out of step", [](GameState& s) { s.aliens[1][3].x += 2; }, "out of step"},
      {"row out of step", [](GameState& s) { s.aliens[2][0].y += 4; }, "out of step"},
      {"odd offset", [](GameState& s) { for (auto& r : s.aliens) for (Alien& a : r) a.x += 1; }, "no sum"},
      {"y_f behind its row", [](GameState& s) { s.y_f[1] = 16; }, "y_f[1] is 16"},
      {"y_f -1 for a living row", [](GameState& s) { s.y_f[0] = -1; }, "y_f[0] is -1"},
      {"wiped row keeps -1",
       [](GameState& s) { for (int j = 0; j < kCols; ++j) destroy(s, 0, j); s.y_f[0] = -1; }, nullptr},
      {"wiped row keeps its y until a step",
       [](GameState& s) { for (int j = 0; j < kCols; ++j) destroy(s, 1, j); }, nullptr},
      {"wiped row with a stale y",
       [](GameState& s) { for (int j = 0; j < kCols; ++j) destroy(s, 1, j); s.y_f[1] = 16; }, "neither -1"},
      {"destroyed alien left behind",
       [](GameState& s) { destroy(s, 2, 2); s.aliens[2][2].x -= 10; s.aliens[2][2].y -= 4; }, nullptr},
      {"tank past the right limit", [](GameState& s) { s.tank_x = 83; }, "tank at x = 83"},
      {"tank on an even column", [](GameState& s) { s.tank_x = 40; }, "tank at x = 40"},
      {"tank off its row", [](GameState& s) { s.tank_y = 56; }, "tank on row 56"},
      {"rocket in flight below the tank's row", [](GameState& s) { s.rocket_status = kActive; s.rocket_y = 64; },
       "off its flight path"},
      {"rocket status neither value", [](GameState& s) { s.rocket_status = 1; }, "rocket status 1"},
      // Row 2 column 1 stands at x = 25, y = 28: its hit columns are 26-35.
      {"rocket in a living alien", [](GameState& s) { s.rocket_status = kActive; s.rocket_x = 27; s.rocket_y = 32; },
       "without a hit"},
      {"rocket beside a living alien", [](GameState& s) { s.rocket_status = kActive; s.rocket_x = 25; s.rocket_y = 32; },
       nullptr},
      {"rocket just above the display", [](GameState& s) { s.rocket_status = kActive; s.rocket_x = 25; s.rocket_y = -4; },
       nullptr},
      {"alien at the tank's level in play",
       [](GameState& s) { for (auto& r : s.aliens) for (Alien& a : r) a.y += 28; s.y_f = {40, 48, 56}; },
       "while a game is on"},
      {"konec during play", [](GameState& s) { s.konec = true; }, "konec is set"},
      {"won with aliens living", [](GameState& s) { s.game_on = false; s.konec = true; s.vyhra = true; },
       "vyhra = 1"},
      {"lost with the formation high", [](GameState& s) { s.game_on = false; s.konec = true; },
       "no living alien on row 55"},
      {"ended without konec",
       [](GameState& s) { for (auto& r : s.aliens) for (Alien& a : r) a.y += 28; s.y_f = {40, 48, 56};
                          s.game_on = false; }, "without konec"},
  };
  for (const Case& c : cases) {
    // A fresh state per case keeps one break from leaking into the next.
    GameState s = midgame();
    c.change(s);
    const std::string v = joined(check_state(s));
    if (c.expect) {
      // Matching a part of the text allows for further violations caused by the same break. A
      // state that should pass must give none at all.
      EXPECT_NE(v.find(c.expect), std::string::npos) << c.name << ": got\n" << v;
    } else {
      EXPECT_EQ(v, "") << c.name;
    }
  }
}

TEST(SoakCheckStep, FrameToFrameChanges) {
  // Accepted steps are 2 columns sideways or 4 rows down, the latter with y_f going from 12, 20,
  // 28 to 16, 24, 32. A shot must start at the barrel: a tank at 43 fires in column 49, while
  // column 50 is wrong for a tank still at 41.
  const Case cases[] = {
      {"nothing moved", [](GameState&) {}, nullptr},
      {"formation steps sideways", [](GameState& s) { move_living(s, -2, 0); }, nullptr},
      {"formation steps down", [](GameState& s) { move_living(s, 0, 4); s.y_f = {16, 24, 32}; }, nullptr},
      {"formation jumps", [](GameState& s) { move_living(s, 4, 0); }, "moved by (4, 0)"},
      {"destroyed alien carried along", [](GameState& s) { for (auto& r : s.aliens) for (Alien& a : r) a.x -= 2; },
       "destroyed alien [1][1] moved"},
      {"tank jumps", [](GameState& s) { s.tank_x += 4; }, "tank moved by 4"},
      {"shot fired", [](GameState& s) { s.tank_x = 43; s.rocket_x = 49; s.rocket_y = 60; s.rocket_status = kActive; },
       nullptr},
      {"shot away from the barrel", [](GameState& s) { s.rocket_x = 50; s.rocket_y = 60; s.rocket_status = kActive; },
       "out of flight"},
      {"alien destroyed without a rocket", [](GameState& s) { destroy(s, 0, 0); }, "does not overlap"},
      {"two aliens in one frame", [](GameState& s) { destroy(s, 0, 0); destroy(s, 0, 1); }, "2 aliens destroyed"},
      {"alien revived",
       [](GameState& s) { s.aliens[1][1].status = kActive; }, "came back to life"},
  };
  GameState prev = midgame();
  // The starting state needs one destroyed alien, so that the cases can drag it along with the
  // formation or bring it back to life.
  destroy(prev, 1, 1);
  for (const Case& c : cases) {
    GameState cur = prev;
    c.change(cur);
    const std::string v = joined(check_step(prev, cur));
    if (c.expect) {
      EXPECT_NE(v.find(c.expect), std::string::npos) << c.name << ": got\n" << v;
    } else {
      EXPECT_EQ(v, "") << c.name;
    }
  }
}

TEST(SoakCheckStep, RocketFlight) {
  GameState prev = midgame();
  prev.rocket_status = kActive;
  prev.rocket_x = 47;
  // A rocket climbs 4 rows per frame, so from 40 only 36 is a valid next position and 32 is one
  // step too many.
  prev.rocket_y = 40;

  GameState cur = prev;
  cur.rocket_y = 36;
  EXPECT_EQ(joined(check_step(prev, cur)), "") << "one step up";
  cur.rocket_y = 32;
  EXPECT_NE(joined(check_step(prev, cur)), "") << "two steps in one frame";
  cur.rocket_y = 36;
  cur.rocket_status = kDestroyed;
  EXPECT_NE(joined(check_step(prev, cur)), "") << "ended in the air without a hit";

  // Row 2 column 3 (x = 55, y = 28) meets a rocket in column 58 at y = 32.
  prev.rocket_x = 58;
  // The next step up, to 32, is the one that hits. Column 58 lies within that alien's hit columns,
  // 56 to 65.
  prev.rocket_y = 36;
  cur = prev;
  cur.rocket_y = 32;
  cur.rocket_status = kDestroyed;
  destroy(cur, 2, 3);
  EXPECT_EQ(joined(check_step(prev, cur)), "") << "a hit";
  // Undoes only the count that destroy() raised. The alien is still destroyed, so the score no
  // longer matches the hit.
  cur.score[2] = 0;
  EXPECT_NE(joined(check_step(prev, cur)).find("counts rose by 0"), std::string::npos);

  // Above the display no erase comes first: the boundary comes after the
  // move that ends the flight, so the rocket is seen ended at y = -4.
  prev.rocket_x = 7;
  // Column 7 is left of the first alien's hit columns, which begin at 11, so no hit can explain
  // the end of this flight.
  prev.rocket_y = 0;
  cur = prev;
  cur.rocket_y = -4;
  cur.rocket_status = kDestroyed;
  EXPECT_EQ(joined(check_step(prev, cur)), "") << "flight ended above the display";
  cur.rocket_y = -8;
  EXPECT_NE(joined(check_step(prev, cur)), "") << "rose past -4";
}

TEST(SoakCheckGameStart, NewGameSettings) {
  GameState s = start_formation();
  s.tank_x = 63;
  s.tank_y = 60;
  // start_formation() leaves y_f at zero, so the start rows have to be filled in by hand.
  s.y_f = {4, 12, 20};
  s.game_on = true;
  EXPECT_EQ(joined(check_game_start(s)), "");
  s.rocket_status = kActive;
  EXPECT_NE(joined(check_game_start(s)).find("rocket in flight"), std::string::npos);
  // Put back so that the tank is the only thing wrong in the next check.
  s.rocket_status = kDestroyed;
  s.tank_x = 65;
  EXPECT_NE(joined(check_game_start(s)).find("tank at x = 65"), std::string::npos);
}

// The firmware draws; the checks must accept what it draws and catch what
// is changed in it.
class SoakDisplayChecks : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = engine::make_host_engine(); }
  // Stops at frame boundary f. The limit of ten seconds of board time, counted from now, turns a
  // firmware that never reaches the frame into a failed assertion. The function returns void
  // because ASSERT macros require it.
  void run_to_frame(std::uint64_t f) {
    ASSERT_EQ(engine_->run({.until = engine_->board().now() + 10 * board::kSecond, .frame = f}),
              engine::StopReason::kFrame);
  }
  // Writes a single byte, so it suits only one-byte variables such as the three flags the
  // end-screen test sets.
  void poke(const char* name, std::uint8_t value) {
    const auto sym = engine_->find_symbol(name);
    ASSERT_TRUE(sym) << name;
    engine_->write_memory(sym->address, {value});
  }
  static void set(Image& image, int x, int y, bool on) { image[static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)] = on; }

  std::unique_ptr<engine::Engine> engine_;
};

TEST_F(SoakDisplayChecks, PlayfieldAgainstTheFirmwaresDrawing) {
  GameView view(*engine_);
  run_to_frame(1);
  // Only the rocket position is needed from this state. The aliens to expect on the display come
  // from start_formation().
  const GameState now = view.read();
  Image image = engine_->board().image();
  EXPECT_EQ(joined(check_playfield(image, start_formation(), now)), "");

  GameState fewer = start_formation();
  // The image still shows this alien, so its picture now belongs to nobody.
  fewer.aliens[1][2].status = kDestroyed;
  EXPECT_NE(joined(check_playfield(image, fewer, now)).find("alien picture where no living alien is drawn"),
            std::string::npos);

  // Shifting the expected formation by 2 columns breaks the match both ways: lit columns with no
  // alien, and aliens whose picture is missing.
  GameState moved = start_formation();
  for (auto& r : moved.aliens)
    for (Alien& a : r) a.x += 2;
  const std::string both = joined(check_playfield(image, moved, now));
  EXPECT_NE(both.find("no living alien is drawn"), std::string::npos) << both;
  EXPECT_NE(both.find("living alien not drawn"), std::string::npos) << both;

  // Row 0 column 0 (x = 4, page 0) in the second phase lights (5, 4).
  Image dark = image;
  // Makes sure the pixel is lit beforehand, as clearing a dark one would change nothing and prove
  // nothing.
  ASSERT_TRUE(dark[4 * 128 + 5]);
  set(dark, 5, 4, false);
  EXPECT_NE(joined(check_playfield(dark, start_formation(), now)).find("first at (5, 4)"), std::string::npos);

  // Row 50 is on page 6 (50 / 8), the last page of the play field.
  Image stray = image;
  set(stray, 0, 50, true);
  EXPECT_NE(joined(check_playfield(stray, start_formation(), now)).find("first at (0, 50)"), std::string::npos);
  GameState rocket_there = now;
  rocket_there.rocket_x = 0;
  // Row 48 is also on page 6, so the rocket's column there covers the stray pixel.
  rocket_there.rocket_y = 48;
  EXPECT_EQ(joined(check_playfield(stray, start_formation(), rocket_there)), "") << "the rocket's column is skipped";
}

TEST_F(SoakDisplayChecks, EndScreenOutcomes) {
  for (const bool won : {false, true}) {
    // Destroys the old engine before the new one is built. Assignment alone would have both alive
    // for a moment.
    engine_.reset();
    engine_ = engine::make_host_engine();
    run_to_frame(1);
    // Sets the flags of a finished game by hand, so that neither outcome has to be played.
    poke("GAME_ON", 0);
    poke("konec", 1);
    poke("vyhra", won ? 1 : 0);
    engine_->run({.until = engine_->board().now() + 300 * board::kMillisecond});
    ASSERT_EQ(engine_->board().frame_count(), 1u) << "no frame at the end screen";
    Image image = engine_->board().image();
    EXPECT_EQ(joined(check_end_screen(image, won)), "") << won;
    // The same image must fail for the opposite outcome, which shows that the check really tells
    // the two texts apart.
    EXPECT_NE(joined(check_end_screen(image, !won)).find("outcome text"), std::string::npos) << won;
    set(image, 120, 60, true);
    EXPECT_NE(joined(check_end_screen(image, won)).find("(120, 60)"), std::string::npos) << won;
  }
}

}  // namespace
}  // namespace ufo::soak
