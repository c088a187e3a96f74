/*
 * Checks the LCD module's bus timing rules by driving its lines with chosen gaps in virtual time.
 * A case shortens an interval by passing LcdDriver its own delay or by calling at() directly, and
 * the module reports what it finds to the driver's fault list. The rule table supplies each
 * expected minimum, and the same drives run again on a module with checking off.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lcd_driver.h"

namespace ufo::board::test {
namespace {

TEST(LcdTiming, ACorrectSequencePasses) {
  LcdDriver d;
  d.command(3, 0x3F);
  d.command(1, 0xB8);
  // Each byte needs 1300 ns of shifting and latching before its strobe, so E stays low long enough
  // between pulses. Seventy bytes run past column 63 and so take in the wrap.
  for (int i = 0; i < 70; ++i) d.data(1, static_cast<std::uint8_t>(i));
  EXPECT_TRUE(d.faults.empty()) << d.faults.front().what;
}

// Each case drives one interval shorter than the table allows.
struct Violation {
  TimingRule rule;
  // Called twice, with checking on and then off, so it must take its state from the driver it is
  // given.
  std::function<void(LcdDriver&)> drive;
};

TEST(LcdTiming, EachTooShortIntervalIsReportedWithItsRule) {
  const Violation cases[] = {
      {TimingRule::kEHigh, [](LcdDriver& d) { d.shift(0x3F); d.strobe(false, 1, 300 * kNs); }},
      {TimingRule::kELow,
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         d.at(800 * kNs, Signal::kE, false);
         d.at(300 * kNs, Signal::kE, true);  // cycle 1100 ns: only the low width is short
       }},
      {TimingRule::kECycle,
       [](LcdDriver& d) {
         // 500 ns high and 460 ns low each pass alone; only their sum, a cycle of 960 ns, is too
         // short.
         d.at(200 * kNs, Signal::kE, true);
         d.at(500 * kNs, Signal::kE, false);
         d.at(460 * kNs, Signal::kE, true);
       }},
      {TimingRule::kAddressSetup,
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(100 * kNs, Signal::kE, true);
         d.at(500 * kNs, Signal::kE, false);
       }},
      {TimingRule::kAddressSetup,  // chip select raised while E is already high
       [](LcdDriver& d) {
         d.shift(0x3F);
         // E is high for 600 ns in all, so its width is not what fails.
         d.at(200 * kNs, Signal::kE, true);
         d.at(100 * kNs, Signal::kCS1, true);
         d.at(500 * kNs, Signal::kE, false);
       }},
      {TimingRule::kDataSetup,
       [](LcdDriver& d) {
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         d.shift(0x3F, 20 * kNs);  // STR rises 40 ns before E falls
         d.at(300 * kNs, Signal::kE, false);
       }},
      {TimingRule::kDataHold,
       [](LcdDriver& d) {
         d.shift(0x3F);
         d.at(0, Signal::kCS1, true);
         d.at(200 * kNs, Signal::kE, true);
         // The outputs hold 0x3F until STR rises, so shifting 0xB8 in meanwhile does not disturb
         // the byte taken when E falls.
         for (int i = 7; i >= 0; --i) {  // next byte into the stages while E is high
           d.at(50 * kNs, Signal::kDAT, (0xB8 >> i) & 1);
           d.at(50 * kNs, Signal::kCLK, true);
           d.at(50 * kNs, Signal::kCLK, false);
         }
         d.at(50 * kNs, Signal::kE, false);
         d.at(5 * kNs, Signal::kSTR, true);  // new data 5 ns after the byte was taken
       }},
      {TimingRule::kClkHigh,
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kCLK, true); d.at(10 * kNs, Signal::kCLK, false); }},
      {TimingRule::kClkLow,
       [](LcdDriver& d) {
         d.at(20 * kNs, Signal::kCLK, true);
         d.at(20 * kNs, Signal::kCLK, false);
         d.at(10 * kNs, Signal::kCLK, true);
       }},
      {TimingRule::kStrHigh,
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kSTR, true); d.at(10 * kNs, Signal::kSTR, false); }},
      {TimingRule::kDatSetup,
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kDAT, true); d.at(5 * kNs, Signal::kCLK, true); }},
      {TimingRule::kDatHold,
       [](LcdDriver& d) { d.at(20 * kNs, Signal::kCLK, true); d.at(2 * kNs, Signal::kDAT, true); }},
  };
  for (const Violation& c : cases) {
    LcdDriver d;
    // Starts well after the reset release at 10 ns, so an interval counted from the start cannot
    // come out short.
    d.t = 10 * kMicrosecond;
    c.drive(d);
    const TimingLimit& limit = timing_limit(c.rule);
    ASSERT_EQ(d.faults.size(), 1u) << limit.name;
    EXPECT_EQ(d.faults[0].kind, FaultKind::kTiming) << limit.name;
    EXPECT_EQ(d.faults[0].minimum, limit.minimum) << limit.name << ": " << d.faults[0].what;
    EXPECT_LT(d.faults[0].measured, limit.minimum) << limit.name;

    LcdDriver off(1, false);
    off.t = 10 * kMicrosecond;
    c.drive(off);
    // Only timing faults are ruled out here; other kinds may still appear.
    for (const Fault& f : off.faults) {
      EXPECT_NE(f.kind, FaultKind::kTiming) << "check switched off: " << f.what;
    }
  }
}

TEST(LcdTiming, TheFaultGivesTheMeasuredAndTheMinimumTime) {
  LcdDriver d;
  d.shift(0x3F);
  d.strobe(false, 1, 312 * kNs);
  ASSERT_EQ(d.faults.size(), 1u);
  EXPECT_EQ(d.faults[0].measured, 312 * kNs);
  EXPECT_EQ(d.faults[0].minimum, 450 * kNs);
  // The line for people names both.
  EXPECT_NE(d.faults[0].what.find("312 ns"), std::string::npos) << d.faults[0].what;
  EXPECT_NE(d.faults[0].what.find("450 ns"), std::string::npos) << d.faults[0].what;
}

}  // namespace
}  // namespace ufo::board::test
