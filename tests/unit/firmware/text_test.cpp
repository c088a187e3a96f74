// Text output: the glyph table against hand-drawn art, opaque and inverse
// cells, the right edge, ignored codes, and what Flush copies.
#include <cstring>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "glcd.h"

namespace ufo::firmware_test {
namespace {

class TextTest : public FirmwareTest {};

// A run of data bytes on one page over consecutive columns.
struct PageRun {
  // The end column is exclusive, so {2, 120, 126} stands for six bytes in columns 120-125.
  int page, x0, x1_excl;
  bool operator==(const PageRun&) const = default;
};

void PrintTo(const PageRun& r, std::ostream* os) {
  *os << "{page " << r.page << ", columns " << r.x0 << "-" << r.x1_excl - 1 << "}";
}

// Joins a write to the last run if it continues on the same page at the next column. A page
// change, a gap or a wrap from column 127 to 0 starts a new run, so the order of the writes is
// checked too.
std::vector<PageRun> runs(const std::vector<DataWrite>& writes) {
  std::vector<PageRun> out;
  for (const auto& w : writes) {
    if (!out.empty() && out.back().page == w.page && out.back().x1_excl == w.x) {
      ++out.back().x1_excl;
    } else {
      out.push_back({w.page, w.x, w.x + 1});
    }
  }
  return out;
}

TEST_F(TextTest, GlyphTableMatchesHandDrawnArt) {
  // The two arrow codes have table entries that are checked here, although WriteChar ignores them.
  for (char c : std::string("Abody07/ \x7e\x7f")) {
    SCOPED_TRACE(testing::Message() << "code " << int(static_cast<unsigned char>(c)));
    const auto& art = glyph_art(c);
    // The table starts at code 32 with five column bytes per glyph: '0' is code 48, so its bytes
    // start at 16 * 5 = 80.
    const unsigned char* glyph = &font[(c - 32) * 5];
    for (int col = 0; col < 5; ++col) {
      std::uint8_t expected = 0;
      for (int row = 0; row < 7; ++row) {
        // The top row is bit 0. Column 0 of 'A' is lit in rows 1-6, which gives 0x7E; bit 7 stays
        // clear in every glyph.
        if (art[static_cast<std::size_t>(row)][col] == '#') expected |= static_cast<std::uint8_t>(1u << row);
      }
      EXPECT_EQ(glyph[col], expected) << "column " << col;
    }
  }
}

TEST_F(TextTest, NormalAndInverseCellsAreOpaque) {
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse ? "inverse" : "normal");
    SetUp();
    boot_display();
    fw([inverse] {
      // Mixed set and cleared pixels under the cells: every one must be written.
      std::memset(DDRAM, 0x5A, sizeof DDRAM);
      SetColor(inverse ? 0 : 1);
      SetPosition(10, 20);
      WriteString("A0");
      Flush();
    });
    Picture ref;
    ref.text(10, 20, "A0", inverse);
    // Only the cells are compared. Flush sends whole page bytes, so the rows above and below them
    // still show the 0x5A pattern.
    EXPECT_TRUE(matches(ref, 10, 22, 20, 28)) << "the two cells, row 7 and blank columns included";
    EXPECT_EQ(barva, inverse ? 0 : 1);
  }
}

TEST_F(TextTest, StringsLandOnTheirColumnsAndFlushCopiesTheirPages) {
  struct Case {
    std::string text;
    int x, y;
    bool inverse;
    // Each character moves the text cursor by six columns: "body" from column 99 ends at 99 + 4 *
    // 6 = 123.
    int end_x;                 // pomX before Flush
    // A cell is eight rows high, so one starting at row 3 covers rows 3-10 and needs pages 0 and
    // 1, while row 32 lies on a page boundary and needs page 4 alone.
    std::vector<PageRun> flushed;  // what Flush sends
    // Flush leaves both cursors on the last page the cell touches, with pomY at its top row. From
    // row 13 that is page 2 and row 16, even with nothing to send.
    int cur_y, pom_y;          // cursors after Flush
  };
  const std::vector<Case> cases = {
      {"body", 99, 3, true, 123, {{0, 99, 123}, {1, 99, 123}}, 1, 8},
      {"Pro restart/konec", 0, 32, false, 102, {{4, 0, 102}}, 4, 32},
      {"7", 120, 16, false, 126, {{2, 120, 126}}, 2, 16},
      {"", 20, 13, false, 20, {}, 2, 16},  // repositions, sends nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at (" << c.x << ", " << c.y << ")");
    SetUp();
    boot_display();
    fw([&c] {
      SetColor(c.inverse ? 0 : 1);
      SetPosition(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
      WriteString(c.text.c_str());
    });
    EXPECT_EQ(pomX, c.end_x);
    EXPECT_EQ(pomY, c.y);
    EXPECT_EQ(curX, c.x) << "text does not move the display cursor";
    EXPECT_TRUE(logged_writes().empty()) << "text alone does not reach the display";
    // The commands of SetPosition are dropped here so that the log holds Flush alone.
    board().clear_lcd_log();
    fw([] { Flush(); });
    EXPECT_EQ(runs(logged_writes()), c.flushed);
    EXPECT_EQ(curX, c.x);
    EXPECT_EQ(pomX, c.x);
    EXPECT_EQ(curY, c.cur_y);
    EXPECT_EQ(pomY, c.pom_y);
    // The panel now shows the buffer over every copied run.
    for (const auto& r : c.flushed) {
      for (int x = r.x0; x < r.x1_excl; ++x) ASSERT_EQ(lcd_byte(x, r.page), DDRAM[r.page][x]) << x;
    }
  }
}

TEST_F(TextTest, InverseBodyShowsCellsAsClearedLettersAmongSetPixels) {
  boot_display();
  fw([] {
    SetColor(0);
    SetPosition(99, 3);
    WriteString("body");
    Flush();
    SetColor(1);
  });
  Picture ref;
  ref.text(99, 3, "body", true);
  // The region is wider than the word: columns 90-98 and 123-127 and the rows around the cells
  // must still be blank.
  EXPECT_TRUE(matches(ref, 90, kWidth, 0, 16));
  for (int x = 99; x < 123; ++x) EXPECT_TRUE(board().pixel(x, 10)) << "row 10 is background, column " << x;
}

TEST_F(TextTest, CharacterAtTheRightEdgeIsCutAndEndsTheString) {
  // From column 122 the whole cell fits and its blank column is column 127. From 123 the blank
  // column is cut off and glyph column 4 comes last, ~0x7E = 0x81. Row 8 lines the cell up with
  // page 1, so one buffer byte is one glyph column.
  struct Case {
    int x;
    std::uint8_t last_column;  // DDRAM byte at column 127, inverse 'A'
  };
  // Inverse 'A': glyph column 4 is ~0x7E, the blank column is 0xFF.
  for (const auto& c : std::vector<Case>{{122, 0xFF}, {123, 0x81}}) {
    SCOPED_TRACE(testing::Message() << "pomX " << c.x);
    SetUp();
    boot_display();
    fw([&c] {
      SetColor(0);
      SetPosition(static_cast<uint8_t>(c.x), 8);
      WriteString("AAA");
    });
    // The text cursor stops just past the edge in both cases, so the other two letters are not
    // drawn.
    EXPECT_EQ(pomX, 128);
    EXPECT_EQ(barva, 0) << "colour restored on the early return too";
    EXPECT_EQ(DDRAM[1][127], c.last_column);
    EXPECT_EQ(DDRAM[1][c.x], 0x81) << "glyph column 0";
    for (int x = 0; x < 122; ++x) ASSERT_EQ(DDRAM[1][x], 0) << "nothing wrapped to column " << x;
  }
}

TEST_F(TextTest, CodesWithoutADrawnGlyphChangeNothing) {
  boot_display();
  // Codes 126 and 127 are ignored despite their glyphs in the table. The negative ones are what
  // codes from 128 up become where char is signed.
  for (int code : {126, 127, 0, 1, 31, -1, -128}) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    fw([] {
      SetPosition(30, 20);
      barva = 1;
    });
    const auto before = frame_buffer();
    fw([code] { WriteChar(static_cast<char>(code)); });
    EXPECT_EQ(frame_buffer(), before);
    EXPECT_EQ(pomX, 30);
    EXPECT_EQ(pomY, 20);
    EXPECT_EQ(curX, 30);
    EXPECT_EQ(barva, 1);
  }
  // An ignored code does not end a string.
  fw([] {
    SetPosition(0, 40);
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // last A would become part of it.
    WriteString("A\x7e\x01" "A");
  });
  // Only the two letters advance the cursor, 2 * 6 = 12.
  EXPECT_EQ(pomX, 12);
}

TEST_F(TextTest, FlushCopiesOnlyPagesAndColumnsThatExist) {
  struct Case {
    int x, text_row, end_x;  // display cursor column, pomY, pomX as left by text
    std::vector<PageRun> flushed;
  };
  const std::vector<Case> cases = {
      {0, 60, 12, {{7, 0, 12}}},      // a ninth page would follow page 7
      {10, 63, 16, {{7, 10, 16}}},
      {120, 8, 200, {{1, 120, 128}}},  // columns past 127 do not exist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text row " << c.text_row << ", end column " << c.end_x);
    SetUp();
    boot_display();
    fw([&c] {
      std::memset(DDRAM, 0x3C, sizeof DDRAM);
      SetPosition(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.text_row));
      // CursorMove sets the text cursor and leaves the display cursor at the start column, the
      // state Flush finds after text. Calling it directly allows an end column of 200, which is
      // past the edge where WriteString stops.
      CursorMove(static_cast<uint8_t>(c.end_x), static_cast<uint8_t>(c.text_row));
    });
    board().clear_lcd_log();
    fw([] { Flush(); });
    const auto writes = logged_writes();
    EXPECT_EQ(runs(writes), c.flushed);
    for (const auto& w : writes) EXPECT_EQ(w.value, 0x3C);
    // Relies on each case listing at least one run, since back() on an empty vector is undefined.
    EXPECT_EQ(curY, c.flushed.back().page);
    EXPECT_EQ(curX, c.x);
  }
}

}  // namespace
}  // namespace ufo::firmware_test
