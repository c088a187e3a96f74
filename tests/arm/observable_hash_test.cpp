// Everything an engine and the board show from outside, reduced to hashes and
// compared with values recorded earlier: the display at every frame
// boundary, every level change of the traced lines (what a VCD is written
// from, at picosecond resolution), and the counts of frames, accesses or
// instructions, interrupts and faults. A change to the board's or an
// engine's internals that is meant to be invisible must leave them all as
// they are. UFONI_PRINT_HASHES=1 prints the values of this build instead of
// comparing, for when a change is meant to be visible.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/arm/arm_engine.h"
#include "engine/arm/unicorn/unicorn_engine.h"
#include "engine/host/host_engine.h"

namespace ufo::engine {
namespace {

const std::string kElf = UFONI_FIRMWARE_ELF;

class Fnv {
 public:
  void add(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ull;
  }
  template <typename T>
  void add(const T& v) { add(&v, sizeof v); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

struct Observed {
  std::uint64_t frames = 0;
  std::uint64_t display = 0;  // every frame's panel image
  std::uint64_t trace = 0;    // every level change: time, line, level
  std::uint64_t work = 0;     // accesses (host) or instructions (arm)
  std::uint64_t interrupts = 0;
  std::uint64_t faults = 0;
  board::Time end = 0;        // virtual time at the last frame boundary
};

struct Buttons {
  bool sw[5] = {};
};
using Pattern = std::function<Buttons(std::uint64_t frame)>;

Observed observe(Engine& e, std::uint64_t frames, const Pattern& pattern,
                 const std::function<std::uint64_t()>& interrupts) {
  Fnv trace;
  e.board().set_signal_hook([&](board::Time t, board::Signal s, bool level) {
    trace.add(t);
    trace.add(s);
    trace.add(level);
  });
  e.reset();
  Fnv display;
  for (std::uint64_t f = 1; f <= frames; ++f) {
    const Buttons b = pattern(f);
    for (int k = 1; k <= 4; ++k) e.board().set_button(k, b.sw[k]);
    const StopReason why = e.run({.frame = f});
    if (why != StopReason::kFrame) {
      ADD_FAILURE() << e.name() << " stopped before frame " << f << ": " << state_name(e.state()) << " "
                    << e.frozen_reason();
      break;
    }
    display.add(e.board().image());
  }
  e.board().set_signal_hook({});
  return {e.board().frame_count(), display.value(), trace.value(), e.work_count(), interrupts(),
          e.board().fault_count(), e.board().now()};
}

Buttons no_input(std::uint64_t) { return {}; }

// Left, then right, firing on and off: moves, shots, hits and the panel.
Buttons held_pattern(std::uint64_t f) {
  Buttons b;
  b.sw[1] = f % 60 < 25;
  b.sw[2] = f % 60 >= 30 && f % 60 < 55;
  b.sw[3] = f % 5 < 2;
  return b;
}

struct Case {
  const char* name;
  std::uint64_t frames;
  Pattern pattern;
  Observed host, arm, unicorn;
};

void check(const char* engine, const char* scenario, const Observed& got, const Observed& want) {
  if (std::getenv("UFONI_PRINT_HASHES")) {
    std::printf("%s %s: {%llu, 0x%016llXull, 0x%016llXull, %llu, %llu, %llu, %llu}\n", engine, scenario,
                static_cast<unsigned long long>(got.frames), static_cast<unsigned long long>(got.display),
                static_cast<unsigned long long>(got.trace), static_cast<unsigned long long>(got.work),
                static_cast<unsigned long long>(got.interrupts), static_cast<unsigned long long>(got.faults),
                static_cast<unsigned long long>(got.end));
    return;
  }
  SCOPED_TRACE(std::string(engine) + " " + scenario);
  EXPECT_EQ(got.frames, want.frames);
  EXPECT_EQ(got.display, want.display) << "a frame's display differs";
  EXPECT_EQ(got.trace, want.trace) << "the lines' level changes differ";
  EXPECT_EQ(got.work, want.work);
  EXPECT_EQ(got.interrupts, want.interrupts);
  EXPECT_EQ(got.faults, want.faults);
  EXPECT_EQ(got.end, want.end);
}

// Recorded values: frames, display, trace, work, interrupts, faults, end (ps).
// The engine on Unicorn's are those recorded before the board's rework.
// The host engine's were recorded again when its costs per access and per
// clock read were set to match the ARM engine's frame work and period: its
// displays are the same, its times, polls and ticks follow the new costs.
// The ARM engine's are the own core's: its clock follows the MCG from the
// cycle at which the new clock takes over, where the engine on Unicorn
// noticed it only at the next register read (3 cycles later at 10.5 MHz).
const Case kCases[] = {
    {"no input", 784, no_input,
     {784, 0xE115526856D447E5ull, 0x6ABD09D66CCA481Dull, 20717830, 41658, 0, 41681574714000},
     {784, 0xE115526856D447E5ull, 0x866898D4A7F24F66ull, 1094077121, 41658, 0, 41681756589532},
     {784, 0xE115526856D447E5ull, 0xB84212F2E90B8321ull, 1094077123, 41658, 0, 41681756125634}},
    {"held buttons", 400, held_pattern,
     {400, 0x1463595853ED85ACull, 0x202B670E7BE157D9ull, 7863494, 21130, 0, 21148442714000},
     {400, 0x1463595853ED85ACull, 0xD686822F9E89201Bull, 551563711, 21130, 0, 21148624610366},
     {400, 0x1463595853ED85ACull, 0x84E6B8AA397C23CDull, 551563713, 21130, 0, 21148624146468}},
};

TEST(ObservableHashes, HostEngineShowsWhatWasRecorded) {
  auto host = host::make_host_engine_concrete();
  for (const Case& c : kCases) {
    check("host", c.name, observe(*host, c.frames, c.pattern, [&] { return host->interrupts_taken(); }), c.host);
  }
}

TEST(ObservableHashes, ArmEngineShowsWhatWasRecorded) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  arm::ArmEngine arm(kElf, {});
  for (const Case& c : kCases) {
    check("arm", c.name, observe(arm, c.frames, c.pattern, [&] { return arm.counters().exceptions; }), c.arm);
  }
}

TEST(ObservableHashes, UnicornEngineShowsWhatWasRecorded) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  arm::unicorn::UnicornEngine engine(kElf, {});
  for (const Case& c : kCases) {
    check("unicorn", c.name, observe(engine, c.frames, c.pattern, [&] { return engine.counters().exceptions; }),
          c.unicorn);
  }
}

}  // namespace
}  // namespace ufo::engine
