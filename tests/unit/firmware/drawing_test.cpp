// Frame buffer and drawing: clearing over power-on garbage, colour, pixels
// rewritten from the buffer, lines, rectangles and byte columns.
#include <cstring>
#include <vector>

#include "firmware_fixture.h"
#include "glcd.h"

namespace ufo::firmware_test {
namespace {

class DrawingTest : public FirmwareTest {};

// Counts what the panel shows, not what the frame buffer holds, so the two can be checked apart.
int lit_pixels() {
  int n = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) n += FirmwareTest::board().pixel(x, y) ? 1 : 0;
  }
  return n;
}

TEST_F(DrawingTest, ClearScreenBlanksPanelAndBufferOverGarbage) {
  fw([] { GlcdInit(); });
  // Without lit pixels at the start, the blank panel checked below would prove nothing about
  // ClearScreen.
  ASSERT_GT(lit_pixels(), 0) << "the controllers should start with garbage in their RAM";
  fw([] {
    std::memset(DDRAM, 0x5A, sizeof DDRAM);
    barva = 1;
    ClearScreen();
  });
  EXPECT_EQ(lit_pixels(), 0);
  for (auto b : frame_buffer()) ASSERT_EQ(b, 0);
  EXPECT_EQ(curX, 0);
  // The last of the 128 writes to page 7 wraps the column to 0 without changing the page. The text
  // cursor stands at that page's top row, 7 * 8 = 56.
  EXPECT_EQ(curY, 7);
  EXPECT_EQ(pomX, 0);
  EXPECT_EQ(pomY, 56);
  EXPECT_EQ(barva, 1);
  const auto writes = logged_writes();
  ASSERT_EQ(writes.size(), 8u * 128u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Pages go top to bottom and columns left to right: write 130 must land on column 2 of page 1.
    ASSERT_EQ(writes[i], (DataWrite{static_cast<int>(i % 128), static_cast<int>(i / 128), 0})) << i;
  }
}

TEST_F(DrawingTest, SetColorStoresZeroOrOne) {
  // The values 2 and 255 tell a test for non-zero from one that keeps the low bit or the whole
  // value.
  for (auto [col, expected] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {7, 1}, {255, 1}, {2, 1}}) {
    fw([c = col] { SetColor(static_cast<uint8_t>(c)); });
    EXPECT_EQ(barva, expected) << "SetColor(" << col << ")";
  }
}

TEST_F(DrawingTest, SetPixelRewritesTheWholeDisplayByteFromTheBuffer) {
  boot_display();
  fw([] {
    SetPosition(40, 16);
    Glcd_WriteData(0xFF);  // a sprite column written straight to the display
  });
  ASSERT_EQ(lcd_byte(40, 2), 0xFF);
  // The 0xFF above went to the display without entering DDRAM, where the byte is still 0. Row 19
  // is bit 3 of page 2, so the buffered byte becomes 0x08 and replaces all eight rows on the
  // panel.
  fw([] { SetPixel(40, 19); });
  EXPECT_EQ(lcd_byte(40, 2), 0x08) << "the sprite's column there disappears";
  EXPECT_EQ(DDRAM[2][40], 0x08);
  EXPECT_EQ(curX, 41);
  EXPECT_EQ(curY, 2);
  EXPECT_EQ(pomX, 40);
  EXPECT_EQ(pomY, 19);

  // Colour 0 clears one pixel and leaves the other seven as buffered.
  fw([] {
    // Lights rows 8-15, which make up the whole byte of page 1. Row 10 is bit 2 there, so clearing
    // it leaves 0xFF - 0x04 = 0xFB.
    Vline(5, 8, 16);
    SetColor(0);
    SetPixel(5, 10);
  });
  EXPECT_EQ(DDRAM[1][5], 0xFB);
  EXPECT_EQ(lcd_byte(5, 1), 0xFB);
}

TEST_F(DrawingTest, OffDisplayPixelRewritesTheClampedByteUnchanged) {
  struct Case {
    int x, y;
    // The byte that gets rewritten and curX afterwards. For (130, 10) the column clamps to 127 and
    // the page is 1; writing column 127 wraps curX to 0.
    int byte_x, page, end_x;
  };
  const std::vector<Case> cases = {
      {130, 10, 127, 1, 0},
      {10, 70, 10, 7, 11},
      {200, 200, 127, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetPixel(" << c.x << ", " << c.y << ")");
    SetUp();
    boot_display();
    fw([&c] {
      // Buffer and panel are made to differ on purpose. The panel changing from 0xFF to 0x5A shows
      // that the byte was sent, and the unchanged buffer shows that no pixel was drawn.
      DDRAM[c.page][c.byte_x] = 0x5A;  // buffered, not yet shown
      SetPosition(static_cast<uint8_t>(c.byte_x), static_cast<uint8_t>(c.page * 8));
      Glcd_WriteData(0xFF);
    });
    const auto before = frame_buffer();
    fw([&c] { SetPixel(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y)); });
    EXPECT_EQ(frame_buffer(), before);
    EXPECT_EQ(lcd_byte(c.byte_x, c.page), 0x5A);
    EXPECT_EQ(curX, c.end_x);
  }
}

TEST_F(DrawingTest, VlineDrawsFromTheLowerEndUpToNotIncludingTheUpper) {
  struct Case {
    int x, y1, v;
    // The ends may come in either order: 20 and 10 light rows 10-19, and equal ends light nothing.
    int from, to_excl;  // rows lit
  };
  const std::vector<Case> cases = {
      {5, 20, 10, 10, 20}, {5, 10, 10, 0, 0}, {7, 1, 62, 1, 62}, {127, 0, 64, 0, 64},
      {9, 255, 60, 60, 64},  // rows past 63 are dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Vline(" << c.x << ", " << c.y1 << ", " << c.v << ")");
    SetUp();
    boot_display();
    fw([&c] { Vline(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y1), static_cast<uint8_t>(c.v)); });
    Picture ref;
    ref.fill(c.x, c.from, 1, c.to_excl - c.from, true);
    EXPECT_TRUE(matches(ref, 0, kWidth, 0, kHeight));
    // The buffer is checked as well as the panel, because a later SetPixel or Flush sends its
    // bytes out again.
    for (int y = 0; y < kHeight; ++y) {
      EXPECT_EQ((DDRAM[y / 8][c.x] >> (y % 8)) & 1, ref.at(c.x, y) ? 1 : 0) << "row " << y;
    }
  }
}

TEST_F(DrawingTest, FullRectangleCoversExactlyItsColumnsAndRows) {
  struct Case {
    int x, y, a, b;
  };
  // The second case ends exactly on the bottom row, 60 + 4 = 64. A width or height of 0 must draw
  // nothing.
  for (const auto& c : std::vector<Case>{{96, 1, 30, 10}, {0, 60, 3, 4}, {20, 20, 0, 5}, {20, 20, 5, 0}}) {
    SCOPED_TRACE(testing::Message() << "FullRectangle(" << c.x << ", " << c.y << ", " << c.a << ", " << c.b << ")");
    SetUp();
    boot_display();
    fw([&c] {
      FullRectangle(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.a),
                    static_cast<uint8_t>(c.b));
    });
    Picture ref;
    ref.fill(c.x, c.y, c.a, c.b, true);
    EXPECT_TRUE(matches(ref, 0, kWidth, 0, kHeight));
  }
}

TEST_F(DrawingTest, DdramWriteByteWritesAllEightRowsAndLeavesBitSevenInBarva) {
  struct Case {
    int x, y;
    std::uint8_t byte, fill, colour;
    // Bit 7 of the byte left in place, so 0x80 and not the 1 that SetColor would store. A caller
    // has to set the colour again before drawing.
    std::uint8_t barva_after;
  };
  const std::vector<Case> cases = {
      {0, 60, 0xFF, 0x00, 1, 0x80},  // rows 60-63 set, four bits dropped
      {3, 4, 0x00, 0xFF, 1, 0x00},   // clears eight pixels whatever the colour
      {3, 4, 0xA5, 0x00, 0, 0x80},   // straddles pages 0 and 1
      {130, 4, 0xFF, 0x00, 1, 0x80}, // off the display: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Ddram_WriteByte(" << c.x << ", " << c.y << ", 0x" << std::hex << int(c.byte) << ")");
    SetUp();
    // The display is not booted here, so the log that SetUp emptied must still be empty at the
    // end.
    fw([&c] {
      std::memset(DDRAM, c.fill, sizeof DDRAM);
      barva = c.colour;
      Ddram_WriteByte(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y), c.byte);
    });
    EXPECT_EQ(barva, c.barva_after);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool in_column = x == c.x && y >= c.y && y < c.y + 8;
        // Bit n belongs to row y + n: at y = 4, bits 0-3 go to rows 4-7 of page 0 and bits 4-7 to
        // rows 8-11 of page 1. Other pixels must keep the fill, which has to be 0x00 or 0xFF for
        // this test to work.
        const bool expected = in_column ? ((c.byte >> (y - c.y)) & 1) != 0 : c.fill != 0;
        ASSERT_EQ(((DDRAM[y / 8][x] >> (y % 8)) & 1) != 0, expected) << "pixel " << x << "," << y;
      }
    }
    EXPECT_TRUE(board().lcd_log().empty()) << "the display is not touched";
  }
}

}  // namespace
}  // namespace ufo::firmware_test
