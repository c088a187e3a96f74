#include "app/vcd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/errors.h"

namespace ufo::app {
namespace {

using board::Signal;

std::array<bool, board::kSignalCount> all_high() {
  std::array<bool, board::kSignalCount> a{};
  a.fill(true);
  return a;
}

TEST(Vcd, HeaderDeclaresEveryLineAndDumpsStartLevels) {
  std::ostringstream out;
  auto levels = all_high();
  levels[static_cast<int>(Signal::kE)] = false;
  VcdWriter vcd(out, 0, levels);
  vcd.finish(0);
  const std::string text = out.str();
  EXPECT_NE(text.find("$timescale 1ns $end"), std::string::npos);
  for (const char* name : {"RS", "E", "CS1", "CS2", "STR", "CLK", "DAT", "RST", "SW1", "SW2", "SW3", "SW4"}) {
    EXPECT_NE(text.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  // E is the second line: code '"'; it starts low, the others high.
  EXPECT_NE(text.find("$dumpvars\n1!\n0\"\n1#"), std::string::npos) << text;
}

TEST(Vcd, ChangesAreStampedInNanosecondsAndGroupedPerStamp) {
  std::ostringstream out;
  VcdWriter vcd(out, 0, all_high());
  const std::size_t header = out.str().size();
  vcd.change(1'500'000, Signal::kCLK, false);  // 1500 ns
  vcd.change(1'500'400, Signal::kDAT, false);  // same ns: no new stamp
  vcd.change(1'500'900, Signal::kDAT, false);  // no change: dropped
  vcd.change(2'000'000, Signal::kCLK, true);
  vcd.change(1'000'000, Signal::kSTR, false);  // backwards: written at the last stamp
  vcd.finish(5'000'000);
  EXPECT_EQ(out.str().substr(header), "#1500\n0&\n0'\n#2000\n1&\n0%\n#5000\n");
}

// A window of time and a choice of lines: levels before the window are
// dumped at its start, changes after it are left out, and only the chosen
// lines are declared and written.
TEST(Vcd, AWindowAndAChoiceOfLines) {
  std::ostringstream out;
  VcdOptions options;
  options.from = 2'000'000;  // 2 us
  options.to = 4'000'000;
  options.signals = parse_vcd_signals("clk,DAT");
  VcdWriter vcd(out, 0, all_high(), options);
  vcd.change(1'000'000, Signal::kCLK, false);  // before: only its level
  vcd.change(1'200'000, Signal::kRS, false);   // not chosen
  vcd.change(3'000'000, Signal::kDAT, false);
  vcd.change(3'100'000, Signal::kE, false);    // not chosen
  vcd.change(5'000'000, Signal::kCLK, true);   // after
  vcd.finish(9'000'000);
  const std::string text = out.str();
  EXPECT_NE(text.find(" CLK $end"), std::string::npos);
  EXPECT_EQ(text.find(" RS $end"), std::string::npos);
  const std::string body = text.substr(text.find("$enddefinitions $end\n") + 21);
  EXPECT_EQ(body, "#2000\n$dumpvars\n0&\n1'\n$end\n#3000\n0'\n#4000\n");
}

TEST(Vcd, SignalListsNameKnownLines) {
  EXPECT_TRUE(parse_vcd_signals("STR")[static_cast<int>(Signal::kSTR)]);
  EXPECT_FALSE(parse_vcd_signals("STR")[static_cast<int>(Signal::kCLK)]);
  for (const char* bad : {"CLK,XYZ", "", ","}) {
    try {
      parse_vcd_signals(bad);
      ADD_FAILURE() << bad;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("RS, E, CS1, CS2, STR, CLK, DAT, RST, SW1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ufo::app
