// The display bus: shift register bit order, command and data strobes, the
// controller sequences of initialisation and positioning, the placement of
// runs of data bytes.
#include <vector>

#include "board/lcd/lcd_module.h"
#include "firmware_fixture.h"
#include "glcd.h"

namespace ufo::firmware_test {
namespace {

using board::Signal;

class BusTest : public FirmwareTest {};

// Expected log entry: controller, data or command, value.
struct Transfer {
  int controller;
  bool data;
  std::uint8_t value;
  bool operator==(const Transfer&) const = default;
};

// Keeps just the three compared fields of each log entry, so that a whole command sequence can be
// checked with one == and a mismatch printed through PrintTo.
std::vector<Transfer> transfers() {
  std::vector<Transfer> out;
  for (const auto& t : FirmwareTest::board().lcd_log()) out.push_back({t.controller, t.data, t.value});
  return out;
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The value is cast to
// int because a uint8_t would be printed as a character.
void PrintTo(const Transfer& t, std::ostream* os) {
  *os << "{c" << t.controller << (t.data ? " data " : " cmd ") << std::hex << "0x" << int(t.value) << "}";
}

TEST_F(BusTest, ShiftRegisterTakesMostSignificantBitFirstAndLatchesTheByte) {
  boot_display();
  for (std::uint8_t value : {0x00, 0xFF, 0xA5, 0x81, 0x3C, 0x01}) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(value));
    // The recorder reports changes only, so the walk starts from the level DAT already has. If the
    // first bits of the byte equal that level, no DAT edge comes before their clock pulses.
    bool dat = board().signal(Signal::kDAT);
    std::vector<bool> sampled;
    int strobes = 0;
    {
      SignalRecorder rec(board());
      fw([value] { SR_WriteData(value); });
      for (const auto& e : rec.edges()) {
        if (e.line == Signal::kDAT) dat = e.level;
        // A bit counts as the level DAT has when CLK rises, so a DAT edge must come before its
        // clock edge. 0xA5 is sampled as 1, 0, 1, 0, 0, 1, 0, 1.
        if (e.line == Signal::kCLK && e.level) sampled.push_back(dat);
        if (e.line == Signal::kSTR && e.level) ++strobes;
      }
    }
    // Must be fatal: the loop below indexes eight samples.
    ASSERT_EQ(sampled.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sampled[i], ((value >> (7 - i)) & 1) != 0) << "bit " << 7 - i;
    EXPECT_EQ(strobes, 1);
    EXPECT_EQ(board().lcd().data_lines(), value);
    EXPECT_FALSE(board().signal(Signal::kCLK));
    EXPECT_FALSE(board().signal(Signal::kSTR));
    // Bit 0 goes out last, so DAT keeps its level after the shift.
    EXPECT_EQ(board().signal(Signal::kDAT), (value & 1) != 0);
    EXPECT_TRUE(board().lcd_log().empty()) << "no controller is strobed by the shift alone";
  }
}

TEST_F(BusTest, WritesReachOnlyTheSelectedControllerAndLeaveTheLinesIdle) {
  boot_display();
  struct Case {
    int control;
    bool data;
    std::vector<Transfer> expected;
  };
  // A data write's controller comes from curX, set here to its column.
  const std::vector<Case> cases = {
      {0, false, {{0, false, 0xB9}}},
      {1, false, {{1, false, 0xB9}}},
      {2, false, {}},
      {0, true, {{0, true, 0x5A}}},
      {1, true, {{1, true, 0x5A}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "controller " << c.control << (c.data ? " data" : " command"));
    board().clear_lcd_log();
    // Both pages are noted before the write, because 0xB9 would set page 1 on a controller that
    // took it. For control 2 they must come out unchanged.
    const int page0 = board().lcd().controller(0).page();
    const int page1 = board().lcd().controller(1).page();
    std::vector<bool> cs1, cs2;
    {
      SignalRecorder rec(board());
      fw([&c] {
        if (c.data) {
          // Glcd_WriteData has no controller argument. Column 10 belongs to controller 0, which
          // holds columns 0-63, and column 70 to controller 1.
          curX = c.control == 0 ? 10 : 70;
          Glcd_WriteData(0x5A);
        } else {
          Glcd_WriteCommand(0xB9, static_cast<uint8_t>(c.control));
        }
      });
      // The levels are copied out while the recorder still exists; its edges are gone after this
      // block.
      cs1 = rec.levels(Signal::kCS1);
      cs2 = rec.levels(Signal::kCS2);
    }
    EXPECT_EQ(transfers(), c.expected);
    EXPECT_FALSE(board().signal(Signal::kE));
    EXPECT_FALSE(board().signal(Signal::kCS1));
    EXPECT_FALSE(board().signal(Signal::kCS2));
    EXPECT_EQ(board().signal(Signal::kRS), c.data);
    // Only the selected chip select pulses; controller 2 selects none.
    const std::vector<bool> pulse = {true, false};
    const std::vector<bool> none;
    EXPECT_EQ(cs1, c.control == 0 ? pulse : none);
    EXPECT_EQ(cs2, c.control == 1 ? pulse : none);
    if (c.control == 2) {
      EXPECT_EQ(board().lcd().controller(0).page(), page0);
      EXPECT_EQ(board().lcd().controller(1).page(), page1);
    }
  }
}

TEST_F(BusTest, GlcdInitSwitchesBothControllersOnAtTheOrigin) {
  // All four cursors start at non-zero values, so a zero afterwards shows that GlcdInit wrote it
  // and an old value shows that it did not.
  fw([] {
    pomX = 5;
    pomY = 9;
    curX = 100;
    curY = 6;
    GlcdInit();
  });
  const std::vector<Transfer> expected = {
      {0, false, 0x3F}, {0, false, 0x40}, {0, false, 0xB8}, {0, false, 0xC0},
      {1, false, 0x3F}, {1, false, 0x40}, {1, false, 0xB8}, {1, false, 0xC0},
  };
  EXPECT_EQ(transfers(), expected);
  for (int c = 0; c < 2; ++c) {
    const auto& ctl = board().lcd().controller(c);
    EXPECT_TRUE(ctl.on());
    EXPECT_EQ(ctl.page(), 0);
    EXPECT_EQ(ctl.column(), 0);
    EXPECT_EQ(ctl.start_line(), 0);
  }
  EXPECT_EQ(curX, 0);
  EXPECT_EQ(curY, 0);
  EXPECT_EQ(pomX, 5) << "the text cursor is not GlcdInit's";
  EXPECT_EQ(pomY, 9);
}

TEST_F(BusTest, SetPositionClampsAndSendsItsEightCommands) {
  boot_display();
  struct Case {
    int col, row;            // as passed, low eight bits
    // Column and row are clamped separately. For (200, 100) the column becomes 127 and the row 63,
    // which gives page 63 / 8 = 7 while the text cursor keeps the full row 63.
    int x, page, text_row;   // clamped column, page, text cursor row
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, 0},      {10, 13, 10, 1, 13}, {63, 8, 63, 1, 8},   {64, 63, 64, 7, 63},
      {127, 0, 127, 0, 0},  {200, 100, 127, 7, 63}, {255, 20, 127, 2, 20}, {10, 64, 10, 7, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "SetPosition(" << c.col << ", " << c.row << ")");
    board().clear_lcd_log();
    fw([&c] { SetPosition(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row)); });
    EXPECT_EQ(curX, c.x);
    EXPECT_EQ(pomX, c.x);
    EXPECT_EQ(curY, c.page);
    EXPECT_EQ(pomY, c.text_row);
    const auto page = static_cast<std::uint8_t>(0xB8 | c.page);
    // Each controller holds 64 columns, so bit 6 of the column picks it: 63 gives controller 0 and
    // 64 gives controller 1.
    const int owner = c.x >> 6;
    // Both controllers are first put at column 0 of the page, then the owner alone gets its own
    // column. For column 127 that is 0x40 | 63 = 0x7F, sent to controller 1. The order matters,
    // since the general column 0 command would otherwise undo the owner's column. The other
    // controller stays at column 0, where a run crossing from column 63 to 64 goes on.
    const std::vector<Transfer> expected = {
        {0, false, 0x40}, {0, false, page}, {0, false, 0xC0},
        {1, false, 0x40}, {1, false, page}, {1, false, 0xC0},
        {owner, false, static_cast<std::uint8_t>(0x40 | (c.x & 63))}, {owner, false, page},
    };
    EXPECT_EQ(transfers(), expected);
    EXPECT_EQ(board().lcd().controller(owner).column(), c.x & 63);
    EXPECT_EQ(board().lcd().controller(1 - owner).column(), 0);
    EXPECT_EQ(board().lcd().controller(0).page(), c.page);
    EXPECT_EQ(board().lcd().controller(1).page(), c.page);
  }
}

TEST_F(BusTest, RunsOfDataBytesStayOnTheirPageAndWrapAtTheRightEdge) {
  struct Case {
    int col, row, count;
    int end_x;  // curX after the run
  };
  const std::vector<Case> cases = {
      {63, 8, 2, 65},   // crosses into controller 1 at its column 0
      {127, 0, 2, 1},   // wraps to column 0 of the same page
      {0, 16, 128, 0},  // the whole page, then column 0 again
      {120, 47, 20, 12},
      {64, 63, 64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " bytes after SetPosition(" << c.col << ", " << c.row << ")");
    // GoogleTest calls SetUp once per test, not per case, so it is called again here to give each
    // run a restarted firmware and a cleared display.
    SetUp();
    boot_display();
    fw([&c] {
      SetPosition(static_cast<uint8_t>(c.col), static_cast<uint8_t>(c.row));
      // Values start at 1 so that a written byte differs from the cleared background. The longest
      // run, 128 bytes, still fits a byte without repeating a value.
      for (int n = 0; n < c.count; ++n) Glcd_WriteData(static_cast<uint8_t>(n + 1));
    });
    EXPECT_EQ(curX, c.end_x);
    const int page = c.row >> 3;
    for (int n = 0; n < c.count; ++n) {
      // The run from column 120 with 20 bytes puts bytes 0-7 in columns 120-127 and byte 8 in
      // column 0, ending with curX at 140 - 128 = 12.
      const int x = (c.col + n) % 128;
      EXPECT_EQ(lcd_byte(x, page), n + 1) << "byte " << n << " at column " << x;
    }
    // Nothing reached another page.
    for (int p = 0; p < 8; ++p) {
      if (p == page) continue;
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(lcd_byte(x, p), 0) << "column " << x << " page " << p;
    }
  }
}

}  // namespace
}  // namespace ufo::firmware_test
