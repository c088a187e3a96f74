/*
 * Checks the two ways a Screen is shown: as text rows of half blocks, and as an RGB canvas for a
 * window. The canvas is sampled at places computed from place_panel(), so the test holds no fixed
 * window coordinates.
 */
#include "app/panel_render.h"

#include <gtest/gtest.h>

namespace ufo::app {
namespace {

TEST(PanelRender, HalfBlocksShowBothPixelRowsOfACell) {
  Screen s{};
  s[0 * kScreenWidth + 1] = 1;  // upper only
  s[1 * kScreenWidth + 2] = 1;  // lower only
  s[0 * kScreenWidth + 3] = s[1 * kScreenWidth + 3] = 1;
  s[63 * kScreenWidth + 127] = 1;
  const auto rows = half_block_rows(s);
  ASSERT_EQ(rows.size(), 32u);
  // Sizes are in UTF-8 bytes: the space takes one and each block glyph three, so four columns are
  // 1 + 3 * 3 = 10 bytes.
  EXPECT_EQ(rows[0].substr(0, 1 + 3 * 3), " \u2580\u2584\u2588");
  EXPECT_EQ(rows[31].substr(rows[31].size() - 3), "\u2584");
  EXPECT_EQ(rows[5], std::string(128, ' '));
}

std::array<std::uint8_t, 3> pixel_at(const Canvas& c, int x, int y) {
  const std::uint8_t* p = &c.rgb[(static_cast<std::size_t>(y) * c.width + x) * 3];
  return {p[0], p[1], p[2]};
}

TEST(PanelRender, WindowScalesThePanelAndDrawsLitPixelsDark) {
  Screen s{};
  s[10 * kScreenWidth + 20] = 1;
  for (auto [w, h] : {std::pair{800, 500}, std::pair{1600, 1000}}) {
    const Canvas c = render_window(s, w, h, {"KEYS", "RUNNING"});
    ASSERT_EQ(c.rgb.size(), static_cast<std::size_t>(w) * h * 3);
    const PanelPlacement p = place_panel(w, h);
    EXPECT_GE(p.cell * kScreenWidth, w / 2) << "panel uses the window";
    // The extra 1 samples inside the cell instead of on its corner.
    const auto lit = pixel_at(c, p.x + 20 * p.cell + 1, p.y + 10 * p.cell + 1);
    const auto dark = pixel_at(c, p.x + 21 * p.cell + 1, p.y + 10 * p.cell + 1);
    EXPECT_LT(lit[0] + lit[1] + lit[2], 200) << "lit pixel is dark";
    EXPECT_GT(dark[0] + dark[1] + dark[2], 400) << "background is lit";
  }
  EXPECT_GT(place_panel(1600, 1000).cell, place_panel(800, 500).cell);
}

}  // namespace
}  // namespace ufo::app
