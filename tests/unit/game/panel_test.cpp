// The side panel: its full picture after Game_Stats and the digit refresh
// after a hit.
#include "game_fixture.h"

namespace ufo::game_test {
namespace {

using PanelTest = GameTest;

TEST_F(PanelTest, StatsDrawTheWholePanel) {
  fw(Game_Stats);
  EXPECT_TRUE(matches(panel_picture("0", "0", "0"), GAME_WIDTH, 128, 0, 64));
  EXPECT_TRUE(region_blank(0, GAME_WIDTH, 0, 64));
  EXPECT_EQ(barva, 1);
  // The title's letters are dark inside the lit box; the box rows above
  // the word and its side columns stay lit.
  EXPECT_FALSE(board().pixel(99, 3));  // the stem of the b
  EXPECT_TRUE(board().pixel(110, 2));
  EXPECT_TRUE(board().pixel(97, 5));
  EXPECT_TRUE(board().pixel(124, 5));
  EXPECT_TRUE(board().pixel(110, 10));
}

TEST_F(PanelTest, HitInRowOneRewritesAllThreeDigits) {
  fw([] {
    Enemy_Init();
    Tank_Init();
    Game_Stats();
  });
  raketa = {ufoni[1][2].ord.x + 5, ufoni[1][2].ord.y, ACTIVE};
  start_log();
  fw(Collision_Control);
  ASSERT_EQ(score1, 1);
  EXPECT_TRUE(matches(panel_picture("0", "1", "0"), GAME_WIDTH, 128, 0, 64));
  EXPECT_EQ(barva, 1);

  // Columns 120-124 of pages 2 to 7 are blanked, then each digit cell,
  // columns 120-125, is copied from the frame buffer.
  const auto writes = logged_writes();
  ASSERT_EQ(writes.size(), 6u * 5 + 3u * 6);
  for (int p = 2; p <= 7; ++p) {
    for (int c = 0; c < 5; ++c) {
      const int index = (p - 2) * 5 + c;
      const auto& w = writes[static_cast<std::size_t>(index)];
      EXPECT_EQ(w.x, 120 + c);
      EXPECT_EQ(w.page, p);
      EXPECT_EQ(w.value, 0);
    }
  }
  for (int d = 0; d < 3; ++d) {
    for (int c = 0; c < 6; ++c) {
      const int index = 30 + d * 6 + c;
      const auto& w = writes[static_cast<std::size_t>(index)];
      EXPECT_EQ(w.x, 120 + c);
      EXPECT_EQ(w.page, 2 + 2 * d);
    }
  }
}

}  // namespace
}  // namespace ufo::game_test
