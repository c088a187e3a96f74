// How fast the host engine runs the game: virtual seconds per wall second
// and register accesses per second. Run: host_engine_bench
#include <benchmark/benchmark.h>

#include "MKL25Z4.h"
#include "engine/host/host_engine.h"
#include "system_MKL25Z4.h"

namespace ufo::engine::host {
namespace {

// Each iteration starts from reset, so the same first virtual second is played every time. reset()
// also puts the clock and the work count back to zero, which is why both are summed inside the
// loop; the rates divide the sums by wall time.
void BM_GameSecond(benchmark::State& state) {
  auto engine = make_host_engine_concrete();
  std::uint64_t accesses = 0;
  double virtual_seconds = 0;
  for ([[maybe_unused]] auto _ : state) {
    engine->reset();
    engine->run({.until = board::kSecond});
    accesses += engine->work_count();
    virtual_seconds += static_cast<double>(engine->board().now()) / board::kSecond;
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["accesses_per_s"] = benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RegisterAccess(benchmark::State& state) {
  auto engine = make_host_engine_concrete();
  engine->reset_halted();
  engine->call([] { SystemInit(); });
  for ([[maybe_unused]] auto _ : state) {
    engine->call([] {
      // Bit 8 is already set after the first write, so the loop times register accesses rather
      // than pin changes, and a thousand of them spread the cost of one call().
      for (int i = 0; i < 1000; ++i) GPIOC->PSOR = 1u << 8;
    });
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegisterAccess);

}  // namespace
}  // namespace ufo::engine::host

BENCHMARK_MAIN();
