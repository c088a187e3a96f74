/*
 * Checks how the board answers register accesses: which addresses it takes, which misuses it
 * records as faults, and when an access after a quiet stretch counts as a frame. Most tests go
 * through BoardDriver, where an access costs one step of virtual time, and many switch the
 * watchdog off first so that it adds no fault of its own. Faults are seen in two ways, through a
 * hook called as they happen and through the board's list, which is limited in length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/mcu/peripheral.h"
#include "board_driver.h"

namespace ufo::board::test {
namespace {

using namespace reg;

TEST(Bus, MisusedAccessesAreFaultsAndReadZero) {
  struct Case {
    std::uint32_t address;
    unsigned size;
    bool write;
    std::optional<FaultKind> kind;  // none: a sound access
  };
  // Some cases are near misses: 0x4004A000 lies between the mapped ports A and C, and kGpioA +
  // 0x18 is the word right after the last GPIO register, kPddr at 0x14.
  const Case cases[] = {
      {kGpioA + kPdir, 4, true, FaultKind::kReadOnly},
      {kGpioC + kPsor, 1, true, FaultKind::kAccessSize},
      {kIser, 2, false, FaultKind::kAccessSize},
      {kMcgC1, 4, false, FaultKind::kAccessSize},
      {kSimScgc5, 4, false, std::nullopt},  // a sound access for contrast
      {0x4004A000, 4, false, FaultKind::kUnmapped},  // port B
      {kGpioA + 0x18, 4, false, FaultKind::kUnmapped},
      {0x40047008, 4, false, FaultKind::kUnmapped},
      {0xE000ED08, 4, true, FaultKind::kUnmapped},
      {0x20000000, 4, false, FaultKind::kUnmapped},  // RAM is not the board's
      {kGpioA + 2, 4, false, FaultKind::kAccessSize},  // unaligned
      {kGpioA, 3, false, FaultKind::kAccessSize},
  };
  for (const Case& c : cases) {
    // A new board for each case, so that exactly one fault can be demanded.
    BoardDriver d;
    d.w32(kSimCopc, 0);
    std::vector<Fault> hooked;
    d.board.set_fault_hook([&](const Fault& f) { hooked.push_back(f); });
    // The time step is made here and the access below goes to the board directly, so the fault's
    // time must equal now().
    d.step();
    std::uint32_t v = 0;
    if (c.write) {
      d.board.write(c.address, c.size, 0xFFFFFFFF);
    } else {
      v = d.board.read(c.address, c.size);
    }
    const std::string label = hex32(c.address) + "/" + std::to_string(c.size);
    if (!c.kind) {
      EXPECT_TRUE(hooked.empty());
      continue;
    }
    ASSERT_EQ(hooked.size(), 1u) << label;
    EXPECT_EQ(hooked[0].kind, *c.kind) << label << ": " << hooked[0].what;
    EXPECT_EQ(hooked[0].address, c.address) << label;
    EXPECT_EQ(hooked[0].size, c.size) << label;
    // A fault carries the value that was to be written, and 0 for a read.
    EXPECT_EQ(hooked[0].value, c.write ? 0xFFFFFFFFu : 0u) << label;
    EXPECT_EQ(hooked[0].time, d.board.now());
    EXPECT_FALSE(hooked[0].what.empty());
    EXPECT_EQ(v, 0u) << label;
    EXPECT_EQ(d.board.faults().size(), 1u);
  }
}

// One small case per kind of fault: the kind is what callers match, and
// its name reads back to the same kind.
TEST(Faults, EachKindComesFromItsOwnSmallCase) {
  struct Case {
    FaultKind kind;
    std::function<void(BoardDriver&)> provoke;
  };
  // Each entry holds the least that brings about its fault; the set-up that differs between kinds
  // is in the loop below.
  const Case cases[] = {
      {FaultKind::kUnmapped, [](BoardDriver& d) { d.r32(0x4004A000); }},
      {FaultKind::kAccessSize, [](BoardDriver& d) { d.w8(kGpioC + kPdor, 1); }},
      {FaultKind::kReadOnly, [](BoardDriver& d) { d.w32(kGpioA + kPdir, 1); }},
      {FaultKind::kClockGate, [](BoardDriver& d) { d.r32(kTpm0Sc); }},
      {FaultKind::kUnsupported, [](BoardDriver& d) { d.w8(kMcgC1, 0xC0); }},  // CLKS=3
      {FaultKind::kTiming,
       [](BoardDriver& d) {
         d.step_time = 100 * kNanosecond;
         // With E high for just one step, lcd_byte waits 100 - 100 = 0 ns extra, so the pulse is
         // 100 ns long.
         d.lcd_byte(0x3F, false, 0x100, 100 * kNanosecond);  // E high for 100 ns
       }},
      {FaultKind::kWatchdog, [](BoardDriver& d) { d.board.advance_to(2 * kSecond); }},
      {FaultKind::kTime,
       [](BoardDriver& d) {
         d.wait(kMillisecond);
         // Time stands at 1 ms or later here, so going to 0 asks it to run backwards.
         d.board.advance_to(0);
       }},
  };
  for (const Case& c : cases) {
    const std::string name = fault_kind_name(c.kind);
    BoardDriver d(BoardOptions{.seed = 1, .timing_check = true});
    if (c.kind == FaultKind::kTiming) d.lcd_pins();  // also stops the watchdog
    else if (c.kind != FaultKind::kWatchdog) d.w32(kSimCopc, 0);
    // Shows that the set-up raised nothing, so the fault found afterwards comes from provoke().
    ASSERT_TRUE(d.board.faults().empty()) << name;
    c.provoke(d);
    ASSERT_FALSE(d.board.faults().empty()) << name;
    EXPECT_EQ(d.board.faults().front().kind, c.kind) << name << ": " << d.board.faults().front().what;
    EXPECT_EQ(parse_fault_kind(name), c.kind);
  }
  EXPECT_EQ(parse_fault_kind("no-such-kind"), std::nullopt);
  EXPECT_EQ(parse_fault_kind(""), std::nullopt);
}

// Tests addresses at the edges of the windows: 0x4007FFFC is taken and 0x40080000 is not. Being
// routed does not mean that a register is there; that shows when the address is accessed.
TEST(Bus, RoutesThePeripheralWindowsOnly) {
  Board board;
  for (std::uint32_t a : {0x40047000u, 0x4007FFFCu, 0x400FF000u, 0xF80FF0C0u, 0xE000E100u})
    EXPECT_TRUE(board.routes(a)) << std::hex << a;
  for (std::uint32_t a : {0x00000400u, 0x1FFFF000u, 0x20002FFCu, 0x40080000u, 0xE000F000u})
    EXPECT_FALSE(board.routes(a)) << std::hex << a;
}

// A frame is counted when a thread access comes after at least kFrameQuiet without one, and the
// hook runs before that access is carried out.
TEST(Frames, CountedWhenAThreadAccessEndsAQuietStretch) {
  BoardDriver d;
  std::vector<std::uint64_t> hooked;
  d.board.set_frame_hook([&](std::uint64_t f) {
    hooked.push_back(f);
    d.board.set_button(1, true);  // seen by the very access that ends the wait
  });
  d.w32(kSimCopc, 0);
  d.w32(kSimScgc5, 0x200);
  d.w32(kPortA + 4 * 4, 0x100);
  for (int i = 0; i < 30; ++i) {
    // The read adds its own 100 ns step, so the accesses are 900 ns short of the quiet stretch,
    // thirty times in a row.
    d.wait(kFrameQuiet - 1 * kMicrosecond);
    d.r32(kGpioA + kPdir);  // just under the quiet stretch apart: never a frame
  }
  EXPECT_EQ(d.board.frame_count(), 0u);

  // The two waits make up the stretch only together. If the handler's read in between restarted
  // it, 2/5 would be left and no frame would be counted.
  d.wait(kFrameQuiet * 3 / 5);
  d.r32(kTpm0Status, Context::kHandler);  // handler accesses do not end the stretch
  d.wait(kFrameQuiet * 2 / 5);
  // The button pressed by the hook pulls pin 4 of port A low, and bit 4 is 0x10, so reading 0
  // shows that the hook came first.
  EXPECT_EQ(d.r32(kGpioA + kPdir) & 0x10, 0u) << "the hook ran before this read";
  EXPECT_EQ(d.board.frame_count(), 1u);
  EXPECT_EQ(hooked, std::vector<std::uint64_t>{1});

  d.board.reset();
  EXPECT_EQ(d.board.frame_count(), 0u);
  EXPECT_TRUE(d.board.button(1)) << "buttons survive a reset";
  EXPECT_FALSE(d.board.signal(Signal::kSW1));
}

// Goes 250 faults over the number kept: the list stays at its limit while the counter and the hook
// go on to n. The reset then brings the counter back to 0.
TEST(Bus, FaultsPastTheKeptOnesAreCountedAndHooked) {
  BoardDriver d;
  std::uint64_t hooked = 0;
  d.board.set_fault_hook([&](const Fault&) { ++hooked; });
  const std::size_t n = Board::kKeptFaults + 250;
  for (std::size_t i = 0; i < n; ++i) d.w32(kGpioA + kPdir, 0);  // read-only register
  EXPECT_EQ(d.board.fault_count(), n);
  EXPECT_EQ(hooked, n);
  EXPECT_EQ(d.board.faults().size(), Board::kKeptFaults) << "the list stops growing";
  d.board.reset();
  EXPECT_EQ(d.board.fault_count(), 0u);
}

// Writes on one board must not show on the other. The first board's watchdog is stopped and the
// second's is not, so after the same 2 s only the second may have a watchdog fault.
TEST(Boards, TwoBoardsRunSideBySide) {
  BoardDriver a, b;
  a.w32(kSimCopc, 0);
  a.w32(kGpioC + kPdor, 0x1234);
  EXPECT_EQ(b.r32(kGpioC + kPdor), 0u);
  a.board.advance_to(2 * kSecond);
  b.board.advance_to(2 * kSecond);
  EXPECT_TRUE(a.board.faults().empty());
  EXPECT_TRUE(b.has_fault(FaultKind::kWatchdog));
}

}  // namespace
}  // namespace ufo::board::test
