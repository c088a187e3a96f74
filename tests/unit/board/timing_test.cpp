#include <gtest/gtest.h>

#include <functional>

#include "lcd_driver.h"

namespace ufoni::board::test {
namespace {

TEST(LcdTiming, ACorrectSequencePasses) {
  LcdDriver d;
  d.command(3, 0x3F);
  d.command(1, 0xB8);
  for (int i = 0; i < 70; ++i) d.data(1, static_cast<std::uint8_t>(i));
  EXPECT_TRUE(d.faults.empty()) << d.faults.front();
}

// Each case drives one interval shorter than the table allows.
struct Violation {
  const char* rule;
  std::function<void(LcdDriver&)> drive;
};

TEST(LcdTiming, EachTooShortIntervalIsReportedWithItsRule) {
  const Violation cases[] = {
      {"E high width", [](LcdDriver& d) { d.shift(0x3F); d.strobe(false, 1, 300 * kNs); }},
      {"E low width",
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         d.at(800 * kNs, Signal::kE, false);
         d.at(300 * kNs, Signal::kE, true);  // cycle 1100 ns: only the low width is short
       }},
      {"E cycle",
       [](LcdDriver& d) {
         d.at(200 * kNs, Signal::kE, true);
         d.at(500 * kNs, Signal::kE, false);
         d.at(460 * kNs, Signal::kE, true);
       }},
      {"address setup",
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(100 * kNs, Signal::kE, true);
         d.at(500 * kNs, Signal::kE, false);
       }},
      {"address setup",  // chip select raised while E is already high
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(200 * kNs, Signal::kE, true);
         d.at(100 * kNs, Signal::kCS1, true);
         d.at(500 * kNs, Signal::kE, false);
       }},
      {"data setup",
       [](LcdDriver& d) {
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         d.shift(0x3F, 20 * kNs);  // STR rises 40 ns before E falls
         d.at(300 * kNs, Signal::kE, false);
       }},
      {"data hold",
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         for (int i = 7; i >= 0; --i) {  // next byte into the stages while E is high
           d.at(50 * kNs, Signal::kDAT, (0xB8 >> i) & 1);
           d.at(50 * kNs, Signal::kCLK, true);
           d.at(50 * kNs, Signal::kCLK, false);
         }
         d.at(50 * kNs, Signal::kE, false);
         d.at(5 * kNs, Signal::kSTR, true);  // new data 5 ns after the byte was taken
       }},
      {"shift clock high width",
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kCLK, true); d.at(10 * kNs, Signal::kCLK, false); }},
      {"shift clock low width",
       [](LcdDriver& d) {
         d.at(20 * kNs, Signal::kCLK, true);
         d.at(20 * kNs, Signal::kCLK, false);
         d.at(10 * kNs, Signal::kCLK, true);
       }},
      {"latch pulse width",
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kSTR, true); d.at(10 * kNs, Signal::kSTR, false); }},
      {"DAT setup",
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kDAT, true); d.at(5 * kNs, Signal::kCLK, true); }},
      {"DAT hold",
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kCLK, true); d.at(2 * kNs, Signal::kDAT, true); }},
  };
  for (const Violation& c : cases) {
    LcdDriver d;
    d.t = 10 * kMicrosecond;
    c.drive(d);
    ASSERT_EQ(d.faults.size(), 1u) << c.rule;
    EXPECT_NE(d.faults[0].find(c.rule), std::string::npos) << c.rule << ": " << d.faults[0];
    EXPECT_NE(d.faults[0].find("minimum"), std::string::npos) << d.faults[0];

    LcdDriver off(1, false);
    off.t = 10 * kMicrosecond;
    c.drive(off);
    for (const std::string& f : off.faults) {
      EXPECT_EQ(f.find("timing"), std::string::npos) << "check switched off: " << f;
    }
  }
}

TEST(LcdTiming, TheFaultGivesTheMeasuredAndTheMinimumTime) {
  LcdDriver d;
  d.shift(0x3F);
  d.strobe(false, 1, 312 * kNs);
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_NE(d.faults[0].find("312 ns"), std::string::npos) << d.faults[0];
  EXPECT_NE(d.faults[0].find("450 ns"), std::string::npos) << d.faults[0];
}

}  // namespace
}  // namespace ufoni::board::test
