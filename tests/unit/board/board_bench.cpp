// Throughput of the board models as the engines use them: one access per
// step of virtual time. Prints figures; asserts nothing.
#include <benchmark/benchmark.h>

#include "board_driver.h"

namespace ufo::board::test {
namespace {

using namespace reg;

// The argument switches the timing check off (0) or on (1), so the two figures show what the check
// costs.
void BM_GpioWrite(benchmark::State& state) {
  BoardDriver d(BoardOptions{.seed = 1, .timing_check = state.range(0) != 0});
  d.lcd_pins();
  bool high = false;
  for ([[maybe_unused]] auto _ : state) {
    // Set and clear take turns, so that each write changes the pin's level.
    d.w32(kGpioE + (high ? kPsor : kPcor), 0x80000000);  // DAT toggles
    high = !high;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpioWrite)->Arg(0)->Arg(1);

void BM_LcdByteThroughPins(benchmark::State& state) {
  BoardDriver d(BoardOptions{.seed = 1, .timing_check = true});
  d.lcd_pins();
  d.step_time = 200 * kNanosecond;
  std::uint8_t v = 0;
  for ([[maybe_unused]] auto _ : state) d.lcd_byte(v++, true, 0x100, 600 * kNanosecond);
  state.SetItemsProcessed(state.iterations());
  // A fault would mean that something other than the clean byte path was measured, so the run is
  // marked as an error.
  if (!d.board.faults().empty()) state.SkipWithError(d.board.faults()[0].what.c_str());
}
BENCHMARK(BM_LcdByteThroughPins);

void BM_TimerTickFastForward(benchmark::State& state) {
  BoardDriver d;
  d.start_crystal();
  d.w32(kSimSopt2, 0x02000000);
  d.w32(kSimScgc6, 0x01000000);
  // 0x20000 is bit 17, the interrupt number the loop below waits for.
  d.w32(kIser, 0x20000);
  d.w32(kTpm0Mod, 4000);
  d.w32(kTpm0Sc, 0x49);
  for ([[maybe_unused]] auto _ : state) {
    // Jumps straight to the next event instead of stepping, then plays the handler's part:
    // acknowledge, clear the timer status, complete.
    d.board.advance_to(d.board.next_event());
    if (d.board.pending_irq() == 17) {
      d.board.acknowledge_irq(17);
      d.board.write(kTpm0Status, 4, 0x100, Context::kHandler);
      d.board.complete_irq(17);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerTickFastForward);

}  // namespace
}  // namespace ufo::board::test

BENCHMARK_MAIN();
