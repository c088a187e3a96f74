// The game's state and rules, routine by routine on the host engine: start
// values, the formation's march, the tank, the rocket and the hit test.
#include <ostream>
#include <vector>

#include "game_fixture.h"

namespace ufo::game_test {
namespace {

using RulesTest = GameTest;

// Each value changed here differs from its start value, so a reset that missed one of them would
// show. Enemy_Init() and Tank_Init() likewise move the aliens and the tank away from (0, 0) first.
TEST_F(RulesTest, ResetRestoresStartValuesAfterAGameChangedThem) {
  fw([] {
    Enemy_Init();
    Tank_Init();
    ufoni[1][2].ord.status = DESTROYED;
    score1 = 3;
    krokX = -2;
    EnemaciCounter = -1;
    animace = true;
    drop = 1;
    y_f[0] = -1;
    GAME_ON = false;
    vyhra = true;
    konec = true;
    in_loop_time = 1234;
  });
  // reset_halted() restores the globals without starting the game's main thread, so the values
  // read below are the start values and not ones a running game has already changed.
  host().reset_halted();

  // Before the first placement every alien reads ACTIVE at (0, 0).
  for (const auto& row : ufoni) {
    for (const auto& a : row) {
      EXPECT_EQ(a.ord.x, 0);
      EXPECT_EQ(a.ord.y, 0);
      EXPECT_EQ(a.ord.status, ACTIVE);
    }
  }
  EXPECT_EQ(hrac.ord.x, 0);
  EXPECT_EQ(hrac.ord.y, 0);
  EXPECT_EQ(raketa.status, 0);
  EXPECT_EQ(score0 + score1 + score2, 0);
  EXPECT_EQ(krokX, 2);
  EXPECT_EQ(EnemaciCounter, 6);
  EXPECT_FALSE(animace);
  EXPECT_EQ(drop, 0);
  EXPECT_EQ(y_f[0], 4);
  EXPECT_EQ(y_f[1], 12);
  EXPECT_EQ(y_f[2], 20);
  EXPECT_TRUE(GAME_ON);
  EXPECT_FALSE(vyhra);
  EXPECT_FALSE(konec);
  EXPECT_EQ(in_loop_time, 0u);
}

// Makes the next Enemy_Control a move, as in every eighth frame.
void move_formation() {
  // With the counter at -1 the call moves at once instead of counting down, so one call is one
  // move.
  EnemaciCounter = -1;
  GameTest::fw(Enemy_Control);
}

// Moves count from 1, and the edges are read right after a step down, which leaves x alone. Full
// formation: the last column starts at x 64, nine moves of 2 bring it to 82, where
// Right_Position() reads 93, and move 10 is the step.
struct SweepCase {
  int wiped_column;  // -1: full formation
  int first_step;    // move number of the first step down
  int right_at_first;
  int second_step;
  int left_at_second;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << "wiped column " << c.wiped_column; }

class SweepTest : public GameTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepTest, EdgesFollowTheOutermostLivingColumn) {
  const SweepCase c = GetParam();
  fw(Enemy_Init);
  if (c.wiped_column >= 0) {
    for (auto& row : ufoni) row[c.wiped_column].ord.status = DESTROYED;
  }
  std::vector<int> steps;
  int right_at_first = -1;
  int left_at_second = -1;
  for (int move = 1; move <= 40 && steps.size() < 2; ++move) {
    move_formation();
    // A step down sets drop and the next sideways move clears it, so each step is recorded once.
    if (drop != 0) {
      steps.push_back(move);
      int pos = 0;
      if (steps.size() == 1) {
        fw([&] { pos = Right_Position(); });
        right_at_first = pos;
      } else {
        fw([&] { pos = Left_Position(); });
        left_at_second = pos;
      }
    }
  }
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], c.first_step);
  EXPECT_EQ(right_at_first, c.right_at_first);
  EXPECT_EQ(steps[1], c.second_step);
  EXPECT_EQ(left_at_second, c.left_at_second);
  EXPECT_TRUE(GAME_ON);
}

// Losing an outer column lengthens the sweep. Without column 4 the last living one starts at 49,
// so 16 moves reach 81 and move 17 steps down. Without column 0 the way back is longer: column 1
// goes from 37 to 1 in the 18 moves after move 10, hence 29. Column 2 is an inner one, so its loss
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Columns, SweepTest,
                         ::testing::Values(SweepCase{-1, 10, 93, 21, 2},
                                           SweepCase{4, 17, 92, 35, 2},
                                           SweepCase{0, 10, 93, 29, 1},
                                           SweepCase{2, 10, 93, 21, 2}));

// Column 0 starts at x 4, so nine moves of 2 give 22. The step down replaces the sideways move and
// turns krokX round in the same call, so move 11 is the first to use the new direction.
TEST_F(RulesTest, MovesAlternateSidewaysAndDownAndFlipThePhase) {
  fw(Enemy_Init);
  for (int move = 1; move <= 9; ++move) move_formation();
  EXPECT_EQ(ufoni[0][0].ord.x, 22);
  EXPECT_EQ(ufoni[2][4].ord.x, 82);
  EXPECT_EQ(drop, 0);
  EXPECT_TRUE(animace);  // nine flips from false

  move_formation();  // the tenth: a step down instead of crossing the edge
  EXPECT_EQ(drop, 1);
  EXPECT_EQ(krokX, -2);
  EXPECT_EQ(ufoni[0][0].ord.x, 22);
  EXPECT_EQ(ufoni[0][0].ord.y, 8);
  EXPECT_EQ(ufoni[2][4].ord.y, 24);
  EXPECT_EQ(EnemaciCounter, RYCHLOST);
  EXPECT_FALSE(animace);

  move_formation();  // then sideways in the new direction
  EXPECT_EQ(drop, 0);
  EXPECT_EQ(ufoni[0][0].ord.x, 20);
  EXPECT_EQ(ufoni[0][0].ord.y, 8);
}

// The rows start at y 4, 12 and 20 and a step adds 4, so y_f becomes 16 and 24 for the rows with
// living aliens, while the wiped row gets -1 instead of a position.
TEST_F(RulesTest, StepDownMarksWipedRowAndFollowsPartlyLivingRow) {
  fw(Enemy_Init);
  for (auto& row : ufoni) {
    for (auto& a : row) a.ord.x += 18;  // at the right edge
  }
  for (auto& a : ufoni[0]) a.ord.status = DESTROYED;
  // The scores are kept equal to the number of destroyed aliens in their rows, as real hits would
  // leave them.
  score0 = 5;
  ufoni[1][0].ord.status = DESTROYED;
  ufoni[1][3].ord.status = DESTROYED;
  score1 = 2;

  move_formation();
  ASSERT_EQ(drop, 1);
  EXPECT_LT(y_f[0], 0);
  const auto sym = host().find_symbol("y_f");
  ASSERT_TRUE(sym.has_value());
  const auto bytes = host().read_memory(sym->address, 3);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(y_f[1], 16);
  EXPECT_EQ(y_f[2], 24);
  // Destroyed aliens keep their place.
  EXPECT_EQ(ufoni[0][2].ord.y, 4);
  EXPECT_EQ(ufoni[1][0].ord.y, 12);
  EXPECT_EQ(ufoni[1][1].ord.y, 16);

  move_formation();  // sideways: drop cleared, erase rows kept
  EXPECT_EQ(drop, 0);
  EXPECT_EQ(y_f[0], -1);
  EXPECT_EQ(y_f[1], 16);
}

struct LoseCase {
  int row2_y;         // y of row 2 before the move
  bool at_edge;       // a step down rather than a sideways move
  bool lost;
};

void PrintTo(const LoseCase& c, std::ostream* os) { *os << "row 2 at " << c.row2_y << (c.at_edge ? " at the edge" : " inside"); }

class LoseTest : public GameTest, public ::testing::WithParamInterface<LoseCase> {};

// Rows lie 8 apart, so row2_y fixes all three: row 2 at 51 puts row 0 at 35. At the edge the step
// adds 4 and the result decides: 50 gives 54 and the game goes on, 51 gives 55 and it is lost.
TEST_P(LoseTest, OnlyAStepDownToRow55OrBelowLoses) {
  const LoseCase c = GetParam();
  fw([] {
    Enemy_Init();
    Tank_Init();
  });
  for (int i = 0; i < NUM_ROWS; ++i) {
    for (auto& a : ufoni[i]) {
      a.ord.y = c.row2_y - 8 * (2 - i);
      if (c.at_edge) a.ord.x += 18;
    }
  }
  move_formation();
  EXPECT_EQ(drop, c.at_edge ? 1 : 0);
  EXPECT_EQ(GAME_ON, !c.lost);
  EXPECT_EQ(konec, c.lost);
  EXPECT_FALSE(vyhra);
  // The pass never stops early: every living alien has made the move.
  for (int i = 0; i < NUM_ROWS; ++i) {
    for (const auto& a : ufoni[i]) {
      EXPECT_EQ(a.ord.y, c.row2_y - 8 * (2 - i) + (c.at_edge ? DROP : 0));
    }
  }
}

// In play row 2 starts at 20 and goes down by 4, so it lands on 56 at the ninth step and skips 55,
// which is reached here only by placing the row by hand.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoseTest,
    ::testing::Values(LoseCase{50, true, false},   // to 54
                      LoseCase{51, true, true},    // to 55: the tank's row minus 5
                      LoseCase{52, true, true},    // to 56, as in play
                      LoseCase{56, false, false},  // sideways never loses
                      LoseCase{-8, true, true}));  // to -4: compared as the byte 252

TEST_F(RulesTest, WithoutLivingAliensBothEdgesReadZero) {
  fw(Enemy_Init);
  for (auto& row : ufoni) {
    for (auto& a : row) a.ord.status = DESTROYED;
  }
  // Both start at -1, so the zeros expected below must come from the calls.
  int left = -1;
  int right = -1;
  fw([&] {
    left = Left_Position();
    right = Right_Position();
  });
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  // When moving left, an edge of 0 counts as reached, so the empty formation steps down at once.
  krokX = -2;
  move_formation();
  EXPECT_EQ(drop, 1);
}

struct TankCase {
  std::vector<int> buttons;
  int start_x;
  int frames;
  int end_x;
};

void PrintTo(const TankCase& c, std::ostream* os) { *os << "x " << c.start_x << ", " << c.buttons.size() << " buttons, " << c.frames << " frames"; }

class TankTest : public GameTest, public ::testing::WithParamInterface<TankCase> {};

TEST_P(TankTest, HeldButtonsMoveTheTankWithinItsLimits) {
  const TankCase c = GetParam();
  fw(Tank_Init);
  hrac.ord.x = c.start_x;
  for (int b : c.buttons) board().set_button(b, true);
  for (int i = 0; i < c.frames; ++i) fw(Tank_Control);
  EXPECT_EQ(hrac.ord.x, c.end_x);
  EXPECT_EQ(hrac.ord.y, TANK_STARTYPOS);
}

// A held button moves the tank by 2 a frame: eight frames from 63 give 79, nine give 81, and more
// stay there; to the left the limit is 1. With both held the moves cancel, except at 81, where the
// right move is refused and the left one leaves 79. From there they cancel again.
INSTANTIATE_TEST_SUITE_P(Buttons, TankTest,
                         ::testing::Values(TankCase{{2}, 63, 8, 79}, TankCase{{2}, 63, 9, 81},
                                           TankCase{{2}, 63, 12, 81}, TankCase{{1}, 63, 30, 3},
                                           TankCase{{1}, 63, 31, 1}, TankCase{{1}, 63, 35, 1},
                                           TankCase{{1, 2}, 63, 5, 63},
                                           TankCase{{1, 2}, 81, 1, 79},
                                           TankCase{{1, 2}, 81, 4, 79}));

struct FireCase {
  std::vector<int> buttons;
  int tank_x;
  int rocket_x;
};

void PrintTo(const FireCase& c, std::ostream* os) { *os << "tank at " << c.tank_x << ", " << c.buttons.size() << " buttons"; }

class FireTest : public GameTest, public ::testing::WithParamInterface<FireCase> {};

TEST_P(FireTest, RocketLeavesTheBarrelAfterTheTanksMove) {
  const FireCase c = GetParam();
  fw(Tank_Init);
  hrac.ord.x = c.tank_x;
  // Coordinates that no shot here produces show that firing writes both of them.
  raketa.x = 99;
  raketa.y = 99;
  for (int b : c.buttons) board().set_button(b, true);
  fw(Tank_Control);
  EXPECT_EQ(raketa.status, ACTIVE);
  EXPECT_EQ(raketa.x, c.rocket_x);
  EXPECT_EQ(raketa.y, 60);
}

// The rocket starts 6 columns right of the tank's x as it is after the move: with right held 63
// becomes 65 and the rocket gets 71, with left held 61 and 67.
INSTANTIATE_TEST_SUITE_P(Barrel, FireTest,
                         ::testing::Values(FireCase{{3}, 1, 7}, FireCase{{3}, 81, 87},
                                           FireCase{{3, 2}, 63, 71},
                                           FireCase{{3, 1}, 63, 67}));

TEST_F(RulesTest, RocketInFlightKeepsItsColumnAndIgnoresFire) {
  fw(Tank_Init);
  hold({3});
  fw(Tank_Control);
  ASSERT_EQ(raketa.x, 69);
  release_all();
  // Fire stays held during the flight, so a second shot would put the rocket back at y 60. Five
  // frames take the tank from 63 to 53 and the rocket from 60 to 40.
  hold({1, 3});
  for (int i = 0; i < 5; ++i) {
    fw([] {
      Rocket_Control();
      Tank_Control();
    });
  }
  EXPECT_EQ(hrac.ord.x, 53);
  EXPECT_EQ(raketa.x, 69);
  EXPECT_EQ(raketa.y, 40);
  EXPECT_EQ(raketa.status, ACTIVE);
}

TEST_F(RulesTest, HeldFireShootsEvery17FramesWithoutHits) {
  fw([] {
    Enemy_Init();
    Tank_Init();
  });
  for (auto& row : ufoni) {
    for (auto& a : row) a.ord.status = DESTROYED;
  }
  hold({3});
  std::vector<int> seen;  // rocket y at each frame start, -100 for none
  for (int f = 1; f <= 40; ++f) {
    seen.push_back(raketa.status == ACTIVE ? raketa.y : -100);
    fw([] {
      Collision_Control();
      Rocket_Control();
      Tank_Control();
    });
  }
  std::vector<int> expected{-100};
  // The shot fired in frame 1 is first seen in frame 2 at 60 and rises by 4 a frame to -4 in frame
  // 18. It ends in that frame before Tank_Control() runs, so the next shot leaves at once and
  // shows 60 in frame 19.
  for (int f = 2; f <= 40; ++f) expected.push_back(60 - 4 * ((f - 2) % 17));
  EXPECT_EQ(seen, expected);
}

struct HitCase {
  int rocket_x;
  int rocket_y;
  bool hit;
};

void PrintTo(const HitCase& c, std::ostream* os) { *os << "rocket at (" << c.rocket_x << ", " << c.rocket_y << ")"; }

class HitTest : public GameTest, public ::testing::WithParamInterface<HitCase> {};

// An alien at (30, 20): its columns 31 to 40 and rows 20 to 26 are hit.
TEST_P(HitTest, BoundsOfTheHitArea) {
  const HitCase c = GetParam();
  raketa = {c.rocket_x, c.rocket_y, ACTIVE};
  // Starts as the wrong answer, so the check fails if the call leaves it untouched.
  bool hit = !c.hit;
  fw([&] { hit = Kolize(30, 20); });
  EXPECT_EQ(hit, c.hit);
}

// In the rocket's own coordinates, an alien at (ax, ay) is hit from ax+1 to ax+10 and from ay-3 to
// ay+6: here 31 to 40 and 17 to 26.
INSTANTIATE_TEST_SUITE_P(Edges, HitTest,
                         ::testing::Values(HitCase{30, 20, false},  // first column is outside
                                           HitCase{31, 20, true}, HitCase{40, 20, true},
                                           HitCase{41, 20, false}, HitCase{35, 26, true},
                                           HitCase{35, 27, false}, HitCase{35, 17, true},
                                           HitCase{35, 16, false}, HitCase{29, 20, false}));

TEST_F(RulesTest, HitDestroysTheFirstOverlappingAlienOnly) {
  fw([] {
    Enemy_Init();
    Tank_Init();
  });
  // Two aliens stacked on one spot: the scan from the top row finds row 1's.
  ufoni[2][1].ord.x = ufoni[1][3].ord.x;
  ufoni[2][1].ord.y = ufoni[1][3].ord.y;
  raketa = {ufoni[1][3].ord.x + 4, ufoni[1][3].ord.y + 4, ACTIVE};
  fw(Collision_Control);
  EXPECT_EQ(ufoni[1][3].ord.status, DESTROYED);
  EXPECT_EQ(ufoni[2][1].ord.status, ACTIVE);
  EXPECT_EQ(score0, 0);
  EXPECT_EQ(score1, 1);
  EXPECT_EQ(score2, 0);
  EXPECT_EQ(raketa.status, DESTROYED);
  EXPECT_EQ(raketa.y, ufoni[1][3].ord.y + 4);  // the rocket stays where it was
  EXPECT_TRUE(GAME_ON);

  // No rocket in flight: nothing is tested, even on top of an alien.
  fw(Collision_Control);
  EXPECT_EQ(ufoni[2][1].ord.status, ACTIVE);
  EXPECT_EQ(score2, 0);
}

TEST_F(RulesTest, LastHitAfterTheLosingStepWinsTheGame) {
  fw([] {
    Enemy_Init();
    Tank_Init();
  });
  arrange_last_alien_at_tank_level();
  // At y 60 the rocket misses the alien before the step, when it is at 52 and hits end at 58, but
  // hits it at 56, where they end at 62. Enemy_Control() therefore loses the game first, and the
  // later hit still sets vyhra while konec stays true.
  raketa.y = 60;
  fw(Enemy_Control);
  EXPECT_FALSE(GAME_ON);
  EXPECT_TRUE(konec);
  EXPECT_FALSE(vyhra);
  EXPECT_EQ(ufoni[2][0].ord.y, 56);
  fw(Collision_Control);
  EXPECT_EQ(score2, 5);
  EXPECT_TRUE(vyhra);
  EXPECT_TRUE(konec);
  EXPECT_FALSE(GAME_ON);
}

}  // namespace
}  // namespace ufo::game_test
