/*
 * Turns edges on the LCD's input lines into bytes for the controllers and into timing reports.
 * edge() notes when a line moved; the falling E then hands the byte on the latch outputs to the
 * selected controllers. The checks measure from those noted times, so an old time must be used
 * before the same edge overwrites it.
 */
#include "board/lcd/lcd_module.h"

#include <cstdio>
#include <string>

namespace ufo::board {
namespace {

// Later of two edge times, where kNever means "no edge yet".
Time latest(Time a, Time b) {
  if (a == kNever) return b;
  if (b == kNever) return a;
  return a > b ? a : b;
}

std::string controller_name(int i) {
  return i == 0 ? "controller 0 (CS1)" : "controller 1 (CS2)";
}

std::string hex8(std::uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

}  // namespace

Lcd::Lcd(std::uint64_t seed, bool timing_check, FaultReporter fault)
    : fault_(std::move(fault)),
      timing_check_(timing_check),
      controllers_{Ks0108(seed), Ks0108(seed ^ 0xD1B54A32D192ED03ull)} {
  // With the check off the minimums stay 0, and no unsigned width is below 0, so check() never
  // reports.
  if (timing_check) {
    for (const TimingLimit& limit : kLcdTiming) minimum_[static_cast<std::size_t>(limit.rule)] = limit.minimum;
  }
  for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i] = Input{&own_, 1u << i};
}

void Lcd::wire(Signal s, const std::uint32_t* word, std::uint32_t mask) {
  inputs_[static_cast<std::size_t>(s)] = Input{word, mask};
}

void Lcd::set_line(Signal s, bool level, Time t) {
  if (s > Signal::kRST || line(s) == level) return;
  // The bit flips before edge() runs because the edge handlers read levels back through line().
  own_ ^= 1u << static_cast<unsigned>(s);
  edge(s, level, t);
}

void Lcd::check_closely(TimingRule rule, Time since, Time t) {
  // Without this test a first edge at time 5 would count as a width of 6, because subtracting
  // kNever wraps.
  if (since != kNever) report_timing(rule, t - since);
}

void Lcd::check_clk_rise(Time fall, Time dat_change, Time t) {
  check(TimingRule::kClkLow, fall, t);
  check(TimingRule::kDatSetup, dat_change, t);
}

void Lcd::reset_controllers() {
  for (Ks0108& c : controllers_) c.reset();
}

void Lcd::report_timing(TimingRule rule, Time measured) {
  const TimingLimit& limit = timing_limit(rule);
  fault_.timing(measured, limit.minimum, std::string("LCD timing: ") + limit.name + " " +
                format_time(measured) + ", minimum " + format_time(limit.minimum));
}

void Lcd::e_rises(Time t) {
  check(TimingRule::kELow, e_fall_, t);
  check(TimingRule::kECycle, e_rise_, t);
  e_rise_ = t;
  for (int i = 0; i < 2; ++i) {
    if (line(i == 0 ? Signal::kCS1 : Signal::kCS2)) {
      check(TimingRule::kAddressSetup, latest(rs_change_, cs_change_[i]), t);
    }
  }
}

void Lcd::e_falls(Time t) {
  check(TimingRule::kEHigh, e_rise_, t);
  e_fall_ = t;
  const bool rs = line(Signal::kRS);
  // With both chip selects high, both controllers take the same byte.
  for (int i = 0; i < 2; ++i) {
    if (!line(i == 0 ? Signal::kCS1 : Signal::kCS2)) continue;
    if (in_reset()) {
      fault_(FaultKind::kUnsupported, 0, "LCD " + controller_name(i) + ": byte " + hex8(data_lines()) +
                    " strobed while RST is low; a controller in reset takes nothing");
      continue;
    }
    if (timing_check_) {
      const Time address = latest(rs_change_, cs_change_[i]);
      // A change after E rose comes too late for the check in e_rises(), so it is reported here,
      // with a measured setup of 0.
      if (address != kNever && e_rise_ != kNever && address > e_rise_) {
        fault_.timing(0, timing_limit(TimingRule::kAddressSetup).minimum,
                      "LCD timing: " + std::string(timing_limit(TimingRule::kAddressSetup).name) +
                      ": RS or CS changed while E was high, minimum " +
                      format_time(timing_limit(TimingRule::kAddressSetup).minimum) +
                      " before E rises");
      }
      if (data_change_ != kNever) {
        const Time settled = data_change_ + kLatchSettle;
        const TimingLimit& limit = timing_limit(TimingRule::kDataSetup);
        // If STR rose at 1000 ns, the outputs settle at 1200 ns; E falling at 1300 ns measures 100
        // ns, under the 200 ns minimum. A fall before settling measures 0, as the unsigned
        // difference would wrap.
        const Time measured = t > settled ? t - settled : 0;
        if (measured < limit.minimum) {
          fault_.timing(measured, limit.minimum,
                        std::string("LCD timing: ") + limit.name + " " + format_time(measured) +
                        " after the latch outputs settled (" + format_time(kLatchSettle) +
                        " after STR rose), minimum " + format_time(limit.minimum));
        }
      }
    }
    const std::uint8_t value = data_lines();
    // Logged before take() decides, so the log also holds bytes that turn out to be unknown
    // commands.
    if (logging_) log_.push_back(LcdTransfer{t, static_cast<std::uint8_t>(i), rs, value});
    if (!controllers_[i].take(rs, value)) {
      fault_(FaultKind::kUnsupported, 0, "LCD " + controller_name(i) + ": unknown command " + hex8(value));
    }
    take_ = t;
  }
}

bool Lcd::pixel(int x, int y) const {
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) return false;
  // x = 70 is controller 1 (70 >> 6), column 6 (70 & 63).
  return controllers_[x >> 6].pixel(x & 63, y);
}

}  // namespace ufo::board
