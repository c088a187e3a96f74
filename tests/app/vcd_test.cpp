#include "app/vcd.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ufoni::app {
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

}  // namespace
}  // namespace ufoni::app
