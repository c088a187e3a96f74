// A whole game won through the buttons by a small scripted player.
#include <cstdio>
#include <cstdlib>

#include "game_fixture.h"

namespace ufo::game_test {
namespace {

using WonGameTest = GameTest;

// The odd tank position whose barrel stands under column ax+5 or ax+6 of
// an alien at ax.
int tank_under(int ax) {
  const int x = (ax % 2 != 0) ? ax : ax - 1;
  return x < 1 ? 1 : (x > 81 ? 81 : x);
}

// Buttons for this frame: walk to the nearest living column, fire when
// under it and no rocket is in flight.
void play_one_frame() {
  GameTest::release_all();
  int target = -1;
  for (int j = 0; j < NUM_COLS; ++j) {
    for (int i = 0; i < NUM_ROWS; ++i) {
      if (ufoni[i][j].ord.status != ACTIVE) continue;
      const int t = tank_under(ufoni[i][j].ord.x);
      if (target < 0 || std::abs(t - hrac.ord.x) < std::abs(target - hrac.ord.x)) target = t;
    }
  }
  if (target < 0) return;
  if (hrac.ord.x < target) {
    GameTest::hold({2});
  } else if (hrac.ord.x > target) {
    GameTest::hold({1});
  } else if (raketa.status != ACTIVE) {
    GameTest::hold({3});
  }
}

TEST_F(WonGameTest, ScriptedPlayerWinsAndTheEndScreenSaysSo) {
  power_on();
  std::uint64_t f = 0;
  int hits_seen = 0;
  while (GAME_ON && f < 784) {
    run_to_frame(++f);
    const int hits = score0 + score1 + score2;
    if (hits != hits_seen) {
      ASSERT_EQ(hits, hits_seen + 1) << "one alien per hit, frame " << f;
      hits_seen = hits;
    }
    if (GAME_ON) play_one_frame();
  }
  ASSERT_FALSE(GAME_ON) << "no end after " << f << " frames";
  ASSERT_TRUE(vyhra) << "lost in frame " << f << " with " << hits_seen << " hits";
  EXPECT_EQ(score0, 5);
  EXPECT_EQ(score1, 5);
  EXPECT_EQ(score2, 5);
  EXPECT_TRUE(matches(panel_picture("5", "5", "5"), GAME_WIDTH, 128, 0, 64));

  release_all();
  run_for(200 * board::kMillisecond);
  EXPECT_TRUE(matches(end_screen_picture(true), 0, 128, 0, 64));
  EXPECT_EQ(score0 + score1 + score2, 0);
  EXPECT_FALSE(vyhra);
  std::printf("won in %llu frames\n", static_cast<unsigned long long>(f));
}

}  // namespace
}  // namespace ufo::game_test
