/*
 * Checks the engine that runs the game's firmware inside the test process, on a simulated board
 * and in virtual time. A test either halts the engine with reset_halted() and runs pieces of
 * firmware through call(), or lets the main thread go with run() until a time, a frame boundary or
 * a change of state. It then reads firmware variables by symbol name and asks the board for its
 * clock, screen, signals and faults. The firmware's globals belong to the process, so one engine
 * at a time may exist, and comparisons between engine settings play one game after the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "MKL25Z4.h"
#include "board/lcd/lcd_module.h"
#include "engine/host/firmware_memory.h"
#include "engine/host/host_engine.h"
#include "glcd.h"
#include "system_MKL25Z4.h"
#include "tests/unit/host/host_test_support.h"
#include "timer.h"

namespace ufo::engine::host {
namespace {

using board::kMillisecond;
using board::Time;
using testing::read_var;
using testing::write_var;

TEST(HostEngine, OnlyOneCanExistPerProcess) {
  auto first = make_host_engine_concrete();
  EXPECT_THROW(make_host_engine(), EngineError);
  // This is the smart pointer's reset(), which destroys the engine, and not the engine's own
  // reset(), which restarts the firmware.
  first.reset();
  EXPECT_NO_THROW(make_host_engine()) << "the binding is free again once the first engine is gone";
}

// The address found is that of the variable in this process, as &curX confirms. my_time is
// file-local and can't be named from here, so tests reach it through the lookup.
TEST(HostEngineMemory, FindsFirmwareVariablesByTheirSourceNames) {
  auto engine = make_host_engine_concrete();
  const auto my_time = engine->find_symbol("my_time");  // file-local in the timer module
  ASSERT_TRUE(my_time);
  EXPECT_EQ(my_time->size, 4u);
  const auto cur_x = engine->find_symbol("curX");
  ASSERT_TRUE(cur_x);
  EXPECT_EQ(cur_x->size, 1u);
  EXPECT_EQ(cur_x->address, reinterpret_cast<std::uintptr_t>(&curX));
  ASSERT_TRUE(engine->find_symbol("DDRAM"));
  EXPECT_EQ(engine->find_symbol("DDRAM")->size, sizeof(DDRAM));
  EXPECT_FALSE(engine->find_symbol("no_such_variable"));
  EXPECT_FALSE(engine->find_symbol("font")) << "constants are not firmware variables";
}

TEST(HostEngineMemory, WrittenValuesAreWhatTheFirmwareReads) {
  auto engine = make_host_engine_concrete();
  engine->reset_halted();
  // The value is 296 below 2^32, so it comes back right only if all four bytes are written and
  // read in their places.
  write_var<std::uint32_t>(*engine, "my_time", 4294967000u);
  std::uint32_t seen = 0;
  engine->call([&] { seen = Get_Time(); });
  EXPECT_EQ(seen, 4294967000u);

  engine->call([] {
    GlcdInit();
    SetPosition(200, 100);
  });
  EXPECT_EQ(read_var<std::uint8_t>(*engine, "curX"), 127) << "SetPosition limits the column";
  EXPECT_EQ(read_var<std::uint8_t>(*engine, "pomY"), 63) << "and the row";
}

TEST(HostEngineMemory, RefusesRangesOutsideTheFirmwareVariables) {
  auto engine = make_host_engine_concrete();
  const MemoryRange bss = firmware_bss_range();
  const MemoryRange data = firmware_data_range();
  int elsewhere = 0;
  struct Case {
    std::uint64_t address;
    std::uint32_t size;
  };
  // UINT64_MAX - 1 plus 4 wraps round to 2, which lies below the end of either range, so a check
  // of the computed end alone would let that case through.
  const Case refused[] = {
      {reinterpret_cast<std::uintptr_t>(&elsewhere), 4},
      {0, 1},
      {bss.end - 2, 4},       // runs past the end
      {data.begin - 1, 2},    // starts before the start
      {UINT64_MAX - 1, 4},    // would wrap around
  };
  for (const Case& c : refused) {
    EXPECT_THROW(engine->read_memory(c.address, c.size), EngineError) << std::hex << c.address;
    EXPECT_THROW(engine->write_memory(c.address, std::vector<std::uint8_t>(c.size)), EngineError)
        << std::hex << c.address;
  }
  // This size is tried with a read alone, since a write would need a buffer of 4 GB to hand over.
  EXPECT_THROW(engine->read_memory(data.begin, 0xFFFFFFFFu), EngineError) << "far too long";
  // The last four bytes and the first one are still inside, so the limits themselves must not be
  // refused.
  EXPECT_NO_THROW(engine->read_memory(bss.end - 4, 4));
  EXPECT_NO_THROW(engine->read_memory(data.begin, 1));
}

TEST(HostEngineReset, GivesEveryGlobalItsStartValueAgain) {
  auto engine = make_host_engine_concrete();
  // Start values as the program was loaded, before any firmware code ran.
  const auto krok_x = read_var<std::int8_t>(*engine, "krokX");
  const auto counter = read_var<std::int8_t>(*engine, "EnemaciCounter");
  // Clearing memory would be enough to restore a start value of zero; a nonzero one has to be put
  // back.
  ASSERT_NE(krok_x, 0) << "a variable with a start value of its own";
  ASSERT_TRUE(read_var<bool>(*engine, "GAME_ON"));

  // Let the game change its state for a while, and change some more by hand.
  engine->run({.until = 300 * kMillisecond});
  ASSERT_EQ(engine->state(), FirmwareState::kRunning);
  ASSERT_GT(read_var<std::uint32_t>(*engine, "my_time"), 200u);
  write_var<std::int8_t>(*engine, "krokX", -5);
  write_var<bool>(*engine, "GAME_ON", false);
  write_var<std::uint8_t>(*engine, "barva", 0x5A);

  // reset() provides a main thread but lets no virtual time pass, so the variables, the clock and
  // the work count can be read before the game touches them. The halted reset comes last because
  // the state check after the loop depends on it.
  for (bool halted : {false, true}) {
    if (halted) {
      engine->reset_halted();
    } else {
      engine->reset();
    }
    EXPECT_EQ(read_var<std::int8_t>(*engine, "krokX"), krok_x);
    EXPECT_EQ(read_var<std::int8_t>(*engine, "EnemaciCounter"), counter);
    EXPECT_TRUE(read_var<bool>(*engine, "GAME_ON"));
    EXPECT_EQ(read_var<std::uint32_t>(*engine, "my_time"), 0u);
    EXPECT_EQ(read_var<std::uint8_t>(*engine, "barva"), 0);
    EXPECT_EQ(read_var<std::uint8_t>(*engine, "curX"), 0);
    const auto ddram = engine->read_memory(testing::symbol(*engine, "DDRAM").address, sizeof(DDRAM));
    EXPECT_EQ(std::count(ddram.begin(), ddram.end(), 0), static_cast<long>(sizeof(DDRAM)));
    EXPECT_EQ(engine->board().now(), 0u);
    EXPECT_EQ(engine->work_count(), 0u);
  }
  EXPECT_EQ(engine->state(), FirmwareState::kEnded) << "a halted engine has no main thread";
}

// What a run leaves behind and must be repeatable: the clock, the count of register accesses, the
// frame count, the LCD bytes in order with their times, and the screen.
struct RunRecord {
  Time now;
  std::uint64_t work;
  std::uint64_t frames;
  std::vector<board::LcdTransfer> log;
  std::array<std::uint8_t, 128 * 64> image;
};

void expect_same(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(a.now, b.now);
  EXPECT_EQ(a.work, b.work);
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_TRUE(a.image == b.image);
  // The sizes must match before the loop indexes both logs. A failed ASSERT leaves only this
  // function, so the calling test goes on.
  ASSERT_EQ(a.log.size(), b.log.size());
  for (std::size_t i = 0; i < a.log.size(); ++i) {
    const auto& x = a.log[i];
    const auto& y = b.log[i];
    ASSERT_TRUE(x.time == y.time && x.controller == y.controller && x.data == y.data && x.value == y.value)
        << "LCD transfer " << i << " differs";
  }
}

TEST(HostEngineRun, VirtualTimeIsDeterministic) {
  auto engine = make_host_engine_concrete();
  // The records share one engine, so equal results also show that reset() carries nothing over
  // from the run before. The stops are points in virtual time since the reset, not durations: 77
  // after 1 runs about 76 ms more.
  auto record = [&](const std::vector<Time>& stops) {
    engine->reset();
    engine->board().set_lcd_logging(true);
    for (Time t : stops) EXPECT_EQ(engine->run({.until = t}), StopReason::kTime);
    RunRecord r{engine->board().now(), engine->work_count(), engine->board().frame_count(),
                engine->board().lcd_log(), engine->board().image()};
    // The log has been copied into the record by now; emptying it keeps these transfers out of the
    // next record.
    engine->board().clear_lcd_log();
    return r;
  };
  const RunRecord first = record({260 * kMillisecond});
  // Two empty logs would be equal as well, so the run has to be long enough to draw.
  ASSERT_GT(first.log.size(), 1000u) << "the game drew its screen";
  ASSERT_GE(first.frames, 3u);
  expect_same(first, record({260 * kMillisecond}));
  // Stopping and resuming on the way changes nothing.
  expect_same(first, record({1 * kMillisecond, 77 * kMillisecond, 150 * kMillisecond, 260 * kMillisecond}));
}

TEST(HostEngineRun, TheShortPathsQuietEdgesLeaveTheSameScreensAsATracedRun) {
  // Without a trace hook the register proxies move the LCD lines whose
  // edges do nothing themselves; with one, every edge reaches the board.
  // Both give the same bytes, screens and line levels at every boundary.
  struct Boundary {
    RunRecord record;
    std::array<bool, board::kSignalCount> lines;
    std::uint8_t stages;  // the shift register's, which a quiet CLK rise shifts in the proxy
  };
  // kFromFrame20 puts the hook in between two runs of a game in progress, so the change from the
  // short path to the traced one must lose no line level and no shift register bit.
  enum class Trace { kNone, kFromStart, kFromFrame20 };
  auto play = [](Trace trace) {
    auto engine = make_host_engine_concrete();
    engine->board().set_lcd_logging(true);
    std::uint64_t edges = 0;
    auto hook = [&edges](Time, board::Signal, bool) { ++edges; };
    if (trace == Trace::kFromStart) engine->board().set_signal_hook(hook);
    std::vector<Boundary> seen;
    for (std::uint64_t frame = 1; frame <= 40; ++frame) {
      if (trace == Trace::kFromFrame20 && frame == 20) engine->board().set_signal_hook(hook);
      // Held for frames 1, 5, 6, 10, 11 and so on, so the game gets both held and released frames.
      engine->board().set_button(2, frame % 5 < 2);
      EXPECT_EQ(engine->run({.until = 10 * board::kSecond, .frame = frame}), StopReason::kFrame);
      Boundary b{{engine->board().now(), engine->work_count(), engine->board().frame_count(),
                  engine->board().lcd_log(), engine->board().image()},
                 {},
                 engine->board().lcd().shift_register().stages()};
      for (int i = 0; i < board::kSignalCount; ++i) b.lines[i] = engine->board().signal(static_cast<board::Signal>(i));
      // Emptied at each boundary, so a record holds the transfers of one frame and a difference
      // can be pinned to it.
      engine->board().clear_lcd_log();
      seen.push_back(std::move(b));
    }
    // The hook refers to edges, which was declared after the engine and is therefore destroyed
    // before it, so the hook has to go first.
    engine->board().set_signal_hook(nullptr);
    if (trace != Trace::kNone) {
      EXPECT_GT(edges, 100'000u) << "the hook saw the shift register's clock";
    }
    return seen;
  };
  const auto quiet = play(Trace::kNone);
  for (Trace trace : {Trace::kFromStart, Trace::kFromFrame20}) {
    const auto traced = play(trace);
    ASSERT_EQ(quiet.size(), traced.size());
    for (std::size_t i = 0; i < quiet.size(); ++i) {
      SCOPED_TRACE("boundary " + std::to_string(i + 1));
      expect_same(quiet[i].record, traced[i].record);
      EXPECT_EQ(quiet[i].lines, traced[i].lines);
      EXPECT_EQ(quiet[i].stages, traced[i].stages);
    }
  }
}

TEST(HostEngineFaults, AShortPathFaultFreezesAtItsOwnWrite) {
  // E falls with CS1 high and RST low: the LCD refuses the byte. The write
  // that made E fall is the fault's, and nothing after it runs.
  auto engine = make_host_engine_concrete();
  engine->reset_halted();
  EXPECT_THROW(engine->call([] {
    Pin_Init();
    GPIOA->PCOR = RST;
    GPIOC->PSOR = CS1;
    GPIOC->PSOR = E;
    GPIOC->PCOR = E;
    GPIOC->PSOR = RS;
  }),
               EngineError);
  EXPECT_EQ(engine->state(), FirmwareState::kFrozen);
  ASSERT_EQ(engine->board().fault_count(), 1u);
  const board::Fault& f = engine->board().faults()[0];
  EXPECT_EQ(f.kind, board::FaultKind::kUnsupported);
  // The fault names the PCOR write itself: GPIOC starts at 0x400FF080 and PCOR lies 8 bytes in.
  // Its time equals now() because the clock has not moved since.
  EXPECT_EQ(f.address, 0x400FF088u) << "GPIOC_PCOR";
  EXPECT_EQ(f.value, E);
  EXPECT_EQ(f.size, 4u);
  EXPECT_EQ(f.time, engine->board().now());
  EXPECT_FALSE(engine->board().signal(board::Signal::kRS)) << "the write after the fault never ran";
  EXPECT_TRUE(engine->board().signal(board::Signal::kCS1));
}

TEST(HostEngineRun, IdleSkipChangesNeitherFramesNorScreensNorTicks) {
  // Frame boundaries with a button pattern, with the wait-loop skip on and off.
  struct Boundary {
    std::array<std::uint8_t, 128 * 64> image;
    std::uint32_t ticks;
    // Filled from the first int of hrac, which is the tank's x.
    int tank_x;
  };
  auto play = [](bool fast_forward) {
    EngineOptions options;
    options.fast_forward = fast_forward;
    auto engine = make_host_engine_concrete(options);
    std::vector<Boundary> seen;
    for (std::uint64_t frame = 1; frame <= 40; ++frame) {
      engine->board().set_button(2, frame % 7 < 3);
      engine->board().set_button(3, frame % 11 == 0);
      EXPECT_EQ(engine->run({.until = 10 * board::kSecond, .frame = frame}), StopReason::kFrame);
      seen.push_back({engine->board().image(), read_var<std::uint32_t>(*engine, "my_time"),
                      read_var<int>(*engine, "hrac")});
    }
    return std::make_pair(seen, engine->clock_reads());
  };
  // Each call destroys its engine on return, before the next call makes one; two at once would
  // throw.
  const auto [fast, fast_reads] = play(true);
  const auto [slow, slow_reads] = play(false);
  ASSERT_EQ(fast.size(), slow.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(fast[i].image, slow[i].image) << "screen at boundary " << i + 1;
    EXPECT_EQ(fast[i].ticks, slow[i].ticks) << "tick count at boundary " << i + 1;
    EXPECT_EQ(fast[i].tank_x, slow[i].tank_x) << "tank at boundary " << i + 1;
  }
  // Equal screens alone would also come from a skip that never happened. Fewer than one read in a
  // hundred may remain, which shows that the option took effect.
  EXPECT_LT(fast_reads * 100, slow_reads) << "the skip saved most clock reads of the waits";
}

TEST(HostEngineRun, EndScreenPollingSkipsTimeWithTheSameScreensAndFrames) {
  // The end screen polls the buttons without end; with the skip on, those
  // reads jump to the next event. Restarting with SW3 gives the same game.
  struct Seen {
    std::array<std::uint8_t, 128 * 64> end_screen;
    std::uint64_t frames_at_end;
    std::vector<std::array<std::uint8_t, 128 * 64>> restarted;
    std::uint64_t end_screen_accesses;
    FirmwareState state;
  };
  auto play = [](bool fast_forward) {
    EngineOptions options;
    options.fast_forward = fast_forward;
    auto engine = make_host_engine_concrete(options);
    Seen seen;
    // No button is pressed, so the full formation steps down at moves 10, 21, 32 and so on, every
    // eleventh move. The ninth step is move 98 and puts row 2 on y 56, which loses the game; at
    // one move every eighth frame that is frame 98 * 8 = 784.
    EXPECT_EQ(engine->run({.frame = 784}), StopReason::kFrame);
    // Half a second lets the end screen be drawn, so the two seconds measured after it hold the
    // polling.
    engine->run({.until = engine->board().now() + 500 * kMillisecond});
    const std::uint64_t before = engine->work_count();
    engine->run({.until = engine->board().now() + 2 * board::kSecond});
    seen.end_screen_accesses = engine->work_count() - before;
    seen.end_screen = engine->board().image();
    seen.frames_at_end = engine->board().frame_count();
    // Held up to the first new frame boundary and released in the loop, because the same button
    // fires during play.
    engine->board().set_button(3, true);
    for (std::uint64_t f = seen.frames_at_end + 1; f <= seen.frames_at_end + 15; ++f) {
      EXPECT_EQ(engine->run({.until = engine->board().now() + board::kSecond, .frame = f}), StopReason::kFrame);
      engine->board().set_button(3, false);
      seen.restarted.push_back(engine->board().image());
    }
    seen.state = engine->state();
    return seen;
  };
  const Seen skip = play(true);
  const Seen poll = play(false);
  EXPECT_EQ(skip.end_screen, poll.end_screen);
  EXPECT_EQ(skip.frames_at_end, poll.frames_at_end) << "the end screen counts no frames either way";
  EXPECT_EQ(skip.restarted, poll.restarted) << "the restarted game's first frames";
  EXPECT_EQ(skip.state, FirmwareState::kRunning);
  EXPECT_EQ(poll.state, FirmwareState::kRunning);
  EXPECT_LT(skip.end_screen_accesses * 100, poll.end_screen_accesses) << "the skip saved most polls";
}

TEST(HostEngineRun, StopsAtTheTimeLimitWithTheClocksSetUp) {
  auto engine = make_host_engine_concrete();
  EXPECT_EQ(engine->run({.until = 5 * kMillisecond}), StopReason::kTime);
  EXPECT_EQ(engine->state(), FirmwareState::kRunning);
  EXPECT_GE(engine->board().now(), 5 * kMillisecond);
  // Virtual time moves in steps, so a run can pass its limit, here by no more than the cost of one
  // clock read.
  EXPECT_LE(engine->board().now(), 5 * kMillisecond + kClockReadCost);
  EXPECT_STREQ(engine->board().mcg_mode(), "PEE");
  EXPECT_EQ(engine->board().core_clock_hz(), 48'000'000u);
  // A limit in the past still reports kTime, and the clock is not turned back to it.
  EXPECT_EQ(engine->run({.until = 1 * kMillisecond}), StopReason::kTime) << "a limit already passed";
  EXPECT_GE(engine->board().now(), 5 * kMillisecond);
}

TEST(HostEngineRun, StopsAtFrameBoundariesWithButtonsTakingEffectThere) {
  auto engine = make_host_engine_concrete();
  ASSERT_EQ(engine->run({.until = 2 * board::kSecond, .frame = 3}), StopReason::kFrame);
  EXPECT_EQ(engine->board().frame_count(), 3u);
  const Time third = engine->board().now();
  const int x0 = read_var<int>(*engine, "hrac");

  // SW2 (right) held for exactly the frame that starts at boundary 3.
  engine->board().set_button(2, true);
  ASSERT_EQ(engine->run({.until = 2 * board::kSecond, .frame = 4}), StopReason::kFrame);
  EXPECT_EQ(engine->board().frame_count(), 4u);
  // The product is 50.0125 ms, the least time that may lie between the two boundaries.
  EXPECT_GE(engine->board().now() - third, 50 * 1000250 * board::kNanosecond);
  const int x1 = read_var<int>(*engine, "hrac");
  EXPECT_GT(x1, x0) << "the tank moved right in that frame";
  engine->board().set_button(2, false);
  ASSERT_EQ(engine->run({.until = 2 * board::kSecond, .frame = 6}), StopReason::kFrame);
  EXPECT_EQ(read_var<int>(*engine, "hrac"), x1) << "released at boundary 4: no further move";
}

TEST(HostEngineRun, AfterMainReturnsTheTickKeepsCountingAndNothingElseRuns) {
  auto engine = make_host_engine_concrete();
  ASSERT_EQ(engine->run({.until = 2 * board::kSecond, .frame = 2}), StopReason::kFrame);
  // End the game as lost and hold SW4 at the end screen: GameStart returns.
  write_var<bool>(*engine, "GAME_ON", false);
  write_var<bool>(*engine, "konec", true);
  engine->board().set_button(4, true);
  ASSERT_EQ(engine->run({.until = 2 * board::kSecond}), StopReason::kState);
  EXPECT_EQ(engine->state(), FirmwareState::kEnded);
  EXPECT_EQ(engine->run({.until = 3 * board::kSecond}), StopReason::kState) << "stops at once by default";

  const auto ticks = read_var<std::uint32_t>(*engine, "my_time");
  const auto work = engine->work_count();
  const auto frames = engine->board().frame_count();
  const Time t0 = engine->board().now();
  // On the end screen this button would restart the game. With main gone nothing reads it, so the
  // frame count must stand still.
  engine->board().set_button(3, true);
  EXPECT_EQ(engine->run({.until = t0 + 100 * kMillisecond, .stop_on_state_change = false}), StopReason::kTime);
  EXPECT_EQ(engine->board().now(), t0 + 100 * kMillisecond);
  EXPECT_NEAR(read_var<std::uint32_t>(*engine, "my_time") - ticks, 100, 1) << "about one tick per millisecond";
  // Three accesses a tick make 300 for 100 ticks; any more would mean that something besides the
  // handler ran.
  EXPECT_EQ(engine->work_count() - work, 3 * (read_var<std::uint32_t>(*engine, "my_time") - ticks))
      << "only the handler's accesses: the flag test and the read-modify-write that clears it";
  EXPECT_EQ(engine->board().frame_count(), frames);
  const auto image = engine->board().image();
  EXPECT_EQ(std::count(image.begin(), image.end(), 0), static_cast<long>(image.size())) << "the display is blank";
  EXPECT_THROW(engine->run({.stop_on_state_change = false}), EngineError) << "no limit could end that run";
}

TEST(HostEngineFaults, ABoardFaultFreezesTheFirmwareWithItsReason) {
  auto engine = make_host_engine_concrete();
  engine->reset_halted();
  // Port C's clock gate is still closed: the chip bus-faults on its PCR.
  EXPECT_THROW(engine->call([] { PORTC->PCR[8] = 0x100; }), EngineError);
  EXPECT_EQ(engine->state(), FirmwareState::kFrozen);
  // PORTC starts at 0x4004B000 and PCR[8] lies 8 * 4 = 0x20 bytes in, so the reason has to name
  // the exact register.
  EXPECT_NE(engine->frozen_reason().find("0x4004B020"), std::string::npos) << engine->frozen_reason();
  EXPECT_THROW(engine->call([] {}), EngineError) << "nothing runs in the frozen state";
  EXPECT_EQ(engine->run({.until = 10 * kMillisecond}), StopReason::kState);
  // Being frozen ends a default run; with stop_on_state_change off the board's clock runs on to
  // the limit without the firmware.
  EXPECT_EQ(engine->run({.until = 10 * kMillisecond, .stop_on_state_change = false}), StopReason::kTime);
  EXPECT_EQ(engine->board().now(), 10 * kMillisecond) << "time still passes";

  engine->reset();
  EXPECT_EQ(engine->state(), FirmwareState::kRunning);
  EXPECT_EQ(engine->frozen_reason(), "");
  EXPECT_EQ(engine->run({.until = 2 * kMillisecond}), StopReason::kTime);
}

TEST(HostEngineFaults, AnInterruptWithoutItsOwnHandlerFreezes) {
  auto engine = make_host_engine_concrete();
  engine->reset_halted();
  EXPECT_THROW(engine->call([] {
    NVIC->ISER[0] = 1u;  // interrupt 0 enabled and made pending
    NVIC->ISPR[0] = 1u;
    (void)static_cast<uint32_t>(GPIOA->PDIR);
  }),
               EngineError);
  EXPECT_EQ(engine->state(), FirmwareState::kFrozen);
  // The reason must give both the interrupt's number and the default handler it ended up in.
  EXPECT_NE(engine->frozen_reason().find("interrupt 0"), std::string::npos) << engine->frozen_reason();
  EXPECT_NE(engine->frozen_reason().find("DefaultISR"), std::string::npos);
}

TEST(HostEngineFaults, AFreezeWhileMainRunsEndsTheRun) {
  auto engine = make_host_engine_concrete();
  ASSERT_EQ(engine->run({.until = 20 * kMillisecond}), StopReason::kTime);
  // An interrupt that nothing handles arrives during the next tick.
  engine->set_interrupt_hook([&](int, Time) {
    // These addresses are the NVIC's set-enable and set-pending registers, and bit 3 in each
    // stands for interrupt 3. It has to be enabled as well as pending to be taken.
    engine->board().write(0xE000E100u, 4, 1u << 3);
    engine->board().write(0xE000E200u, 4, 1u << 3);
  });
  EXPECT_EQ(engine->run({.until = 100 * kMillisecond}), StopReason::kState);
  EXPECT_EQ(engine->state(), FirmwareState::kFrozen);
  // The run resumes at 20 ms and a tick comes about every millisecond, so the freeze has to fall
  // before 22 ms.
  EXPECT_LT(engine->board().now(), 22 * kMillisecond);
  EXPECT_NE(engine->frozen_reason().find("interrupt 3"), std::string::npos) << engine->frozen_reason();
  const auto work = engine->work_count();
  EXPECT_EQ(engine->run({.until = 100 * kMillisecond, .stop_on_state_change = false}), StopReason::kTime);
  EXPECT_EQ(engine->work_count(), work) << "nothing runs once frozen";
  // The hook has to go before the firmware restarts; left in place, it would raise interrupt 3
  // again and freeze the new run too.
  engine->set_interrupt_hook(nullptr);
  engine->reset();
  EXPECT_EQ(engine->run({.until = 30 * kMillisecond}), StopReason::kTime);
  EXPECT_EQ(engine->state(), FirmwareState::kRunning);
}

TEST(HostEngineCall, IsRefusedWhileAMainThreadExistsAndBoundedInTime) {
  auto engine = make_host_engine_concrete();
  // A new engine already has its main thread, so call() is refused until reset_halted() takes that
  // thread away.
  EXPECT_THROW(engine->call([] {}), EngineError);
  EXPECT_THROW(GlcdInit(), EngineError) << "firmware code outside call() and run()";
  engine->reset_halted();
  // The loop has no exit of its own. Reading the clock costs virtual time, which uses up the
  // budget of 20 ms, and the engine then ends the call by throwing.
  EXPECT_THROW(engine->call(
                   [] {
                     SystemInit();
                     TimerInit();
                     for (;;) (void)Get_Time();
                   },
                   20 * kMillisecond),
               EngineError);
  EXPECT_EQ(engine->state(), FirmwareState::kEnded) << "running out of budget is not a firmware fault";
  EXPECT_LT(engine->board().now(), 21 * kMillisecond);
  // Running out of budget leaves the engine usable, unlike a freeze, after which call() throws.
  EXPECT_NO_THROW(engine->call([] { SetColor(1); }));
}

}  // namespace
}  // namespace ufo::engine::host
