// The game run from power-on by frames: frame pacing, the formation's
// timetable, how games end, the end screen and the buttons around it.
#include <vector>

#include "game_fixture.h"

namespace ufo::game_test {
namespace {

using GameLoopTest = GameTest;
using board::kMillisecond;
using engine::FirmwareState;

TEST_F(GameLoopTest, FirstGameStartsAtPowerOnAndMovesInFrameEight) {
  power_on();
  std::vector<int> counter;
  std::vector<int> x;
  for (std::uint64_t f = 1; f <= 12; ++f) {
    run_to_frame(f);
    if (f == 1) {
      // Frame 1 on the display: panel, tank, the formation in its second phase.
      EXPECT_TRUE(matches(panel_picture("0", "0", "0"), GAME_WIDTH, 128, 0, 64));
      Picture field;
      field.sprite(TANK_STARTXPOS, 7, kTank);
      for (int j = 0; j < NUM_COLS; ++j) {
        field.sprite(pozice_ufonuX[j], 0, kChobot1);
        field.sprite(pozice_ufonuX[j], 1, kMeduza1);
        field.sprite(pozice_ufonuX[j], 2, kKrakatice1);
      }
      EXPECT_TRUE(matches(field, 0, GAME_WIDTH, 0, 64));
    }
    // At a frame's boundary the counter holds the next frame's start value.
    counter.push_back(EnemaciCounter);
    x.push_back(ufoni[0][0].ord.x);
  }
  EXPECT_EQ(counter, (std::vector<int>{5, 4, 3, 2, 1, 0, -1, 6, 5, 4, 3, 2}));
  EXPECT_EQ(x, (std::vector<int>{4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6}));
  EXPECT_TRUE(animace);
  EXPECT_EQ(lcd_run(pozice_ufonuX[0] + 2, 0, 11), (std::vector<std::uint8_t>(kChobot.begin(), kChobot.end())));
}

TEST_F(GameLoopTest, UntouchedGameIsLostAtTheNinthStepDown) {
  power_on();
  run_to_frame(79);
  EXPECT_EQ(ufoni[0][0].ord.y, 4);
  EXPECT_EQ(drop, 0);
  run_to_frame(80);  // move 10: the first step down
  EXPECT_EQ(ufoni[0][0].ord.y, 8);
  EXPECT_EQ(drop, 1);
  run_to_frame(783);
  EXPECT_TRUE(GAME_ON);
  run_to_frame(784);  // move 98, the ninth step down
  EXPECT_FALSE(GAME_ON);
  EXPECT_TRUE(konec);
  EXPECT_FALSE(vyhra);
  EXPECT_EQ(ufoni[2][0].ord.y, 56);

  run_for(200 * kMillisecond);
  EXPECT_TRUE(matches(end_screen_picture(false), 0, 128, 0, 64));
  EXPECT_EQ(score0 + score1 + score2, 0);
  EXPECT_FALSE(vyhra);
  EXPECT_FALSE(konec);
  EXPECT_EQ(frame(), 784u);  // waiting for a button: no more frames
  EXPECT_EQ(host().state(), FirmwareState::kRunning);
}

TEST_F(GameLoopTest, LastHitInTheLosingFrameWins) {
  power_on();
  run_to_frame(1);
  arrange_last_alien_at_tank_level();
  run_to_frame(2);
  EXPECT_FALSE(GAME_ON);
  EXPECT_TRUE(vyhra);
  EXPECT_EQ(ufoni[2][0].ord.y, 56);
  EXPECT_TRUE(matches(panel_picture("5", "5", "5"), GAME_WIDTH, 128, 0, 64));
  run_for(200 * kMillisecond);
  EXPECT_TRUE(matches(end_screen_picture(true), 0, 128, 0, 64));
}

TEST_F(GameLoopTest, HeldFireHitsTheLowestAlienOfItsColumnInTheTenthFrame) {
  power_on();
  hold({3});  // fires in frame 1 from the barrel, column 69, under column 4
  run_to_frame(2);
  ASSERT_EQ(raketa.status, ACTIVE);
  ASSERT_EQ(raketa.x, 69);
  run_to_frame(10);
  EXPECT_EQ(ufoni[2][4].ord.status, ACTIVE);
  run_to_frame(11);  // the rocket stands at row 24 against the alien at row 20
  EXPECT_EQ(ufoni[2][4].ord.status, DESTROYED);
  EXPECT_EQ(ufoni[1][4].ord.status, ACTIVE);
  EXPECT_EQ(score2, 1);
  EXPECT_EQ(raketa.y, 24);
  EXPECT_TRUE(matches(panel_picture("0", "0", "1"), GAME_WIDTH, 128, 0, 64));
  // Drawn in the frame of the hit, gone from the next frame on.
  const int ax = ufoni[2][4].ord.x;
  EXPECT_EQ(lcd_run(ax, 2, 11), (std::vector<std::uint8_t>(kKrakatice.begin(), kKrakatice.end())));
  run_to_frame(12);
  EXPECT_TRUE(region_blank(ax, ax + 11, 16, 24));
  // The next shot left in the frame of the hit.
  EXPECT_EQ(raketa.status, ACTIVE);
  EXPECT_EQ(raketa.y, 60);
}

TEST_F(GameLoopTest, SwitchFourDuringAGameDoesNothing) {
  power_on();
  hold({4});
  run_to_frame(20);
  EXPECT_EQ(host().state(), FirmwareState::kRunning);
  EXPECT_TRUE(GAME_ON);
  EXPECT_EQ(ufoni[0][0].ord.x, 8);
}

TEST_F(GameLoopTest, SwitchFourHeldAtTheEndEndsPlayOnABlankDisplay) {
  power_on();
  run_to_frame(1);
  arrange_loss_next_move();
  hold({4});
  run_to_frame(2);
  ASSERT_FALSE(GAME_ON);
  start_log();
  host().run({.until = board().now() + 1000 * kMillisecond});
  EXPECT_EQ(host().state(), FirmwareState::kEnded);
  EXPECT_FALSE(konec);
  EXPECT_TRUE(region_blank(0, 128, 0, 64));
  // The end screen was drawn before the display was cleared again.
  const auto writes = logged_writes();
  bool text = false;
  for (const auto& w : writes) text = text || w.value != 0;
  EXPECT_TRUE(text);
  ASSERT_GE(writes.size(), 1024u);
  for (std::size_t i = writes.size() - 1024; i < writes.size(); ++i) {
    ASSERT_EQ(writes[i].value, 0) << i;
  }
}

TEST_F(GameLoopTest, SwitchThreeHeldAtTheEndStartsTheNextGameAndFires) {
  power_on();
  run_to_frame(1);
  arrange_loss_next_move();
  hold({3});
  run_to_frame(2);
  ASSERT_FALSE(GAME_ON);
  run_to_frame(3);  // the new game's first frame
  EXPECT_TRUE(GAME_ON);
  EXPECT_FALSE(konec);
  EXPECT_EQ(score0 + score1 + score2, 0);
  EXPECT_EQ(ufoni[0][0].ord.x, 4);
  EXPECT_EQ(ufoni[2][4].ord.y, 20);
  EXPECT_EQ(krokX, 2);
  EXPECT_EQ(y_f[0], 4);
  EXPECT_EQ(raketa.status, DESTROYED);
  // The end screen is gone: the new panel and field stand on a cleared display.
  EXPECT_TRUE(matches(panel_picture("0", "0", "0"), GAME_WIDTH, 128, 0, 64));
  EXPECT_TRUE(region_blank(0, GAME_WIDTH, 24, 56));
  run_to_frame(4);  // fired in the first frame, drawn from the second
  EXPECT_EQ(raketa.status, ACTIVE);
  EXPECT_EQ(raketa.x, TANK_STARTXPOS + 6);
  EXPECT_EQ(raketa.y, 60);
  EXPECT_EQ(lcd_byte(TANK_STARTXPOS + 6, 7), kRocket);
}

TEST_F(GameLoopTest, BothSwitchesWhileWaitingEndPlayWithGameOnSet) {
  power_on();
  run_to_frame(1);
  arrange_loss_next_move();
  run_to_frame(2);
  run_for(200 * kMillisecond);
  ASSERT_TRUE(matches(end_screen_picture(false), 0, 128, 0, 64));
  hold({3, 4});
  host().run({.until = board().now() + 1000 * kMillisecond});
  EXPECT_EQ(host().state(), FirmwareState::kEnded);
  EXPECT_TRUE(GAME_ON);
  EXPECT_TRUE(region_blank(0, 128, 0, 64));
}

TEST_F(GameLoopTest, LaterGameWithCounterAtMinusOneMovesInItsFirstFrame) {
  power_on();
  run_to_frame(1);
  arrange_loss_next_move();
  run_to_frame(2);
  ASSERT_FALSE(GAME_ON);
  EnemaciCounter = -1;  // not set again at a new game
  run_for(100 * kMillisecond);
  hold({3});
  run_to_frame(3);
  EXPECT_TRUE(GAME_ON);
  EXPECT_EQ(ufoni[0][0].ord.x, 6);
  EXPECT_TRUE(animace);
  EXPECT_EQ(EnemaciCounter, RYCHLOST);
}

// A frame that starts within the last 50 ticks before the tick count wraps
// waits its 50 ticks like any other.
TEST_F(GameLoopTest, FrameStartingJustBeforeTheTickWrapStillWaits) {
  power_on();
  run_to_frame(2);
  const std::uint32_t at_boundary = read_u32("my_time");
  run_to_frame(3);
  // Ticks from a boundary to the next frame's start: the end of the frame.
  const std::uint32_t tail = in_loop_time - at_boundary;
  write_u32("my_time", 0xFFFFFFFFu - 24 - tail);
  run_to_frame(4);
  const std::uint32_t start = in_loop_time;
  EXPECT_GT(start, 0xFFFFFFFFu - 50) << "frame 4 should start close before the wrap";
  EXPECT_GE(static_cast<std::uint32_t>(read_u32("my_time") - start), 50u);
  run_to_frame(6);
  EXPECT_TRUE(GAME_ON);
}

}  // namespace
}  // namespace ufo::game_test
