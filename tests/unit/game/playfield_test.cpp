// Drawing and erasing of the play field: sprites straight into the LCD at
// the page of their row, and the erase bands of Screen_Clear.
#include <ostream>
#include <vector>

#include "game_fixture.h"

namespace ufo::game_test {
namespace {

using PlayfieldTest = GameTest;

// Only ufoni[row][col] lives; the tank stands at its start, no rocket flies.
void only_alien(int row, int col, int x, int y) {
  for (auto& r : ufoni) {
    for (auto& a : r) a.ord.status = DESTROYED;
  }
  ufoni[row][col].ord = {x, y, ACTIVE};
  hrac.ord = {TANK_STARTXPOS, TANK_STARTYPOS, 0};
  raketa.status = DESTROYED;
}

template <typename Bytes>
std::vector<std::uint8_t> bytes(const Bytes& b) {
  return {b.begin(), b.end()};
}

struct SpriteCase {
  int row;
  bool phase;
  Sprite11 sprite;
};

void PrintTo(const SpriteCase& c, std::ostream* os) { *os << "row " << c.row << (c.phase ? ", first phase" : ", second phase"); }

class SpriteTest : public GameTest, public ::testing::WithParamInterface<SpriteCase> {};

TEST_P(SpriteTest, EachRowIsDrawnWithTheTableOfItsPhase) {
  const SpriteCase c = GetParam();
  only_alien(c.row, 2, 30, 8 * c.row + 4);
  animace = c.phase;
  fw(Screen_Update);
  EXPECT_EQ(lcd_run(30, c.row, 11), bytes(c.sprite));
  EXPECT_EQ(lcd_byte(29, c.row), 0);
  EXPECT_EQ(lcd_byte(41, c.row), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpriteTest,
                         ::testing::Values(SpriteCase{0, false, kChobot1},
                                           SpriteCase{0, true, kChobot},
                                           SpriteCase{1, false, kMeduza1},
                                           SpriteCase{1, true, kMeduza},
                                           SpriteCase{2, false, kKrakatice1},
                                           SpriteCase{2, true, kKrakatice}));

struct PageCase {
  int y;
  int page;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << "y " << c.y; }

class PageTest : public GameTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTest, AlienLandsOnThePageHoldingItsRow) {
  const PageCase c = GetParam();
  only_alien(0, 0, 10, c.y);
  fw(Screen_Update);
  for (int p = 0; p < 7; ++p) {
    if (p == c.page) {
      EXPECT_EQ(lcd_run(10, p, 11), bytes(kChobot1)) << "page " << p;
    } else {
      EXPECT_TRUE(region_blank(0, GAME_WIDTH, 8 * p, 8 * p + 8)) << "page " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PageTest,
                         ::testing::Values(PageCase{0, 0}, PageCase{4, 0}, PageCase{8, 1},
                                           PageCase{12, 1}, PageCase{20, 2}, PageCase{52, 6}));

TEST_F(PlayfieldTest, AlienAcrossTheControllersIsDrawnInOnePiece) {
  only_alien(1, 4, 62, 12);
  start_log();
  fw(Screen_Update);
  EXPECT_EQ(lcd_run(62, 1, 11), bytes(kMeduza1));
  int on_first = 0;
  int on_second = 0;
  // The alien's bytes are the last eleven data bytes: two to controller 0,
  // nine to controller 1.
  const auto& log = board().lcd_log();
  int seen = 0;
  for (auto it = log.rbegin(); it != log.rend() && seen < 11; ++it) {
    if (!it->data) continue;
    ++seen;
    (it->controller == 0 ? on_first : on_second)++;
  }
  EXPECT_EQ(on_first, 2);
  EXPECT_EQ(on_second, 9);
}

TEST_F(PlayfieldTest, TankAndRocketOnTheBottomPage) {
  only_alien(0, 0, 10, 4);
  hrac.ord.x = 81;
  fw(Screen_Update);
  EXPECT_EQ(lcd_run(81, 7, 13), bytes(kTank));
  EXPECT_EQ(lcd_byte(80, 7), 0);
  EXPECT_EQ(lcd_byte(94, 7), 0);

  fw(Tank_Clear);
  hrac.ord.x = 1;
  raketa = {7, 56, ACTIVE};  // over the barrel, on the tank's page
  fw(Screen_Update);
  std::vector<std::uint8_t> expected = bytes(kTank);
  expected[6] = kRocket;  // drawn after the tank, it replaces the barrel byte
  EXPECT_EQ(lcd_run(1, 7, 13), expected);
  EXPECT_TRUE(region_blank(14, GAME_WIDTH, 56, 64));
  EXPECT_EQ(lcd_byte(0, 7), 0);
}

TEST_F(PlayfieldTest, TankAndRocketAreErasedWhereTheyStand) {
  only_alien(0, 0, 10, 4);
  raketa = {40, 30, ACTIVE};
  fw(Screen_Update);
  ASSERT_EQ(lcd_byte(40, 3), kRocket);
  fw([] {
    Rocket_Clear();
    Tank_Clear();
  });
  EXPECT_EQ(lcd_byte(40, 3), 0);
  EXPECT_TRUE(region_blank(0, 128, 56, 64));

  // With no rocket in flight nothing is drawn, yet the erase still writes
  // its byte at the stored position.
  raketa.status = DESTROYED;
  start_log();
  fw(Screen_Update);
  EXPECT_EQ(lcd_byte(40, 3), 0);
  start_log();
  fw(Rocket_Clear);
  const auto writes = logged_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].x, 40);
  EXPECT_EQ(writes[0].page, 3);
  EXPECT_EQ(writes[0].value, 0);
}

struct BandCase {
  std::int8_t drop;
  std::array<std::int8_t, 3> rows;
  std::vector<int> pages;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << "drop " << int{c.drop} << ", rows " << int{c.rows[0]} << " " << int{c.rows[1]} << " " << int{c.rows[2]}; }

class BandTest : public GameTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandTest, ScreenClearErasesTheFormationsPages) {
  const BandCase c = GetParam();
  drop = c.drop;
  for (int i = 0; i < 3; ++i) y_f[i] = c.rows[i];
  start_log();
  fw(Screen_Clear);
  EXPECT_EQ(erase_bands(logged_writes()), c.pages);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BandTest,
    ::testing::Values(BandCase{0, {4, 12, 20}, {0, 1, 2}},
                      BandCase{1, {8, 16, 24}, {0, 1, 2, 3}},
                      BandCase{1, {12, 20, 28}, {1, 1, 2, 3}},  // page 1 twice
                      BandCase{0, {-1, 16, 24}, {2, 3}},
                      BandCase{0, {4, -1, 20}, {0, 2}},
                      BandCase{0, {-1, -1, -1}, {}},
                      // Below a wiped-out row: the old page of the living row
                      // after it stepped onto the next page.
                      BandCase{1, {-1, 16, 24}, {2, 3, 1}},
                      BandCase{1, {8, -1, 24}, {0, 1, 3, 2}},
                      BandCase{1, {-1, -1, 24}, {3, 2}},
                      // Still on their pages after the step: nothing extra.
                      BandCase{1, {-1, 20, 28}, {2, 3}}));

struct WipedCase {
  std::vector<int> wiped_rows;
};

void PrintTo(const WipedCase& c, std::ostream* os) { *os << c.wiped_rows.size() << " wiped rows, first " << c.wiped_rows.front(); }

class WipedRowTest : public GameTest, public ::testing::WithParamInterface<WipedCase> {};

// A frame with a step down that carries the living rows onto the next page,
// while a row above one of them has been wiped out.
TEST_P(WipedRowTest, StepDownLeavesNoPictureBehind) {
  fw([] {
    Enemy_Init();
    Tank_Init();
  });
  for (auto& row : ufoni) {
    for (auto& a : row) a.ord.x += 18;  // at the right edge
  }
  std::uint8_t* scores[] = {&score0, &score1, &score2};
  for (int r : GetParam().wiped_rows) {
    for (auto& a : ufoni[r]) a.ord.status = DESTROYED;
    *scores[r] = 5;
  }
  EnemaciCounter = -1;
  fw(Screen_Update);
  ASSERT_FALSE(region_blank(0, GAME_WIDTH, 0, 24));
  fw([] {
    Enemy_Control();
    Collision_Control();
  });
  ASSERT_EQ(drop, 1);
  fw([] {
    Rocket_Clear();
    Rocket_Control();
    Tank_Clear();
    Tank_Control();
    Screen_Clear();
  });
  EXPECT_TRUE(region_blank(0, GAME_WIDTH, 0, 64));

  // The next frame draws the rows on their new pages and erases them again.
  fw(Screen_Update);
  EXPECT_FALSE(region_blank(0, GAME_WIDTH, 8, 32));
  fw([] {
    Enemy_Control();
    Collision_Control();
    Rocket_Clear();
    Rocket_Control();
    Tank_Clear();
    Tank_Control();
    Screen_Clear();
  });
  EXPECT_TRUE(region_blank(0, GAME_WIDTH, 0, 64));
}

INSTANTIATE_TEST_SUITE_P(Rows, WipedRowTest,
                         ::testing::Values(WipedCase{{0}}, WipedCase{{1}}, WipedCase{{0, 1}}));

struct AboveCase {
  int rocket_x;
  int rocket_y;
};

void PrintTo(const AboveCase& c, std::ostream* os) { *os << "rocket at (" << c.rocket_x << ", " << c.rocket_y << ")"; }

class RocketAboveTest : public GameTest, public ::testing::WithParamInterface<AboveCase> {};

// Whatever the rocket's drawing puts on the display in a frame, its erase
// takes off again; above the top row it shows nowhere, least of all on the
// tank's page where its clamped position would land.
TEST_P(RocketAboveTest, RocketIsErasedWhereItWasDrawnAndUnseenAboveTheTop) {
  const AboveCase c = GetParam();
  only_alien(0, 0, 10, 20);
  raketa = {c.rocket_x, c.rocket_y, ACTIVE};
  fw(Screen_Update);
  Picture ref;
  ref.sprite(TANK_STARTXPOS, 7, kTank);
  ref.sprite(10, 2, kChobot1);
  if (c.rocket_y >= 0) ref.put_byte(c.rocket_x, c.rocket_y / 8, kRocket);
  EXPECT_TRUE(matches(ref, 0, GAME_WIDTH, 0, 64)) << "after drawing";

  fw(Rocket_Clear);
  if (c.rocket_y >= 0) ref.put_byte(c.rocket_x, c.rocket_y / 8, 0);
  EXPECT_TRUE(matches(ref, 0, GAME_WIDTH, 0, 64)) << "after erasing";
}

INSTANTIATE_TEST_SUITE_P(Positions, RocketAboveTest,
                         ::testing::Values(AboveCase{20, 0}, AboveCase{20, 4},
                                           AboveCase{20, -4}, AboveCase{69, -4}));

}  // namespace
}  // namespace ufo::game_test
