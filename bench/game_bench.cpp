/*
 * Plays the no-input game to its end on several engines and turns wall times and core counters
 * into figures. play_to_end() drives any engine through the common interface and throws if the
 * game takes another course. run_arm_bench() repeats it in rounds, taking the work figures from
 * the first fast-forward run and the best wall times from all rounds, and then times the store
 * loops. format_arm_bench() only renders the finished struct.
 */
#include "bench/game_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/arm/arm_engine.h"
#ifdef UFONI_BENCH_UNICORN
#include "engine/arm/unicorn/unicorn_engine.h"
#endif

namespace ufo::bench {

using namespace engine;       // the engine interface and the host engine
using namespace engine::arm;  // the ARM engine and its counters

namespace {

using Clock = std::chrono::steady_clock;
// play_to_end() steps up to this frame before it turns to SW4, so the value is tied to the course
// of the no-input game.
constexpr std::uint64_t kLostFrame = 784;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct GameRun {
  double wall = 0;
  std::uint64_t lcd_bytes = 0;
};

// Power-on to "ended": the lost game, the end screen, SW4. wall is the time
// spent inside the engine's run().
GameRun play_to_end(Engine& e, bool count_lcd) {
  GameRun r;
  // Switched on before the first frame, so that no transfer of the game is missed.
  if (count_lcd) e.board().set_lcd_logging(true);
  // Only run() lies between the two clock readings: summing the log and moving the button are not
  // charged to the engine.
  auto timed = [&](const RunLimit& limit) {
    const auto t0 = Clock::now();
    const StopReason why = e.run(limit);
    r.wall += seconds_since(t0);
    return why;
  };
  // The limit is an absolute frame number, so each pass advances the game by one frame. Any other
  // stop reason means the firmware froze or ended early.
  for (std::uint64_t f = 1; f <= kLostFrame; ++f) {
    if (timed({.frame = f}) != StopReason::kFrame)
      throw EngineError(std::string(e.name()) + " engine stopped before frame " + std::to_string(f) + ": " +
                        state_name(e.state()) + " " + e.frozen_reason());
    // Summed and then cleared every frame, which keeps the log short. Transfers after the last
    // stepped frame are not counted.
    if (count_lcd) {
      for (const auto& t : e.board().lcd_log()) r.lcd_bytes += t.data;
      e.board().clear_lcd_log();
    }
  }
  // `until` is absolute virtual time, hence now() plus the span. The stop reason is ignored from
  // here on, as the state check below decides.
  timed({.until = e.board().now() + 300 * board::kMillisecond});
  e.board().set_button(4, true);
  // SW4 stays held for up to two virtual seconds while the firmware reacts; the game has to reach
  // its end within them.
  timed({.until = e.board().now() + 2 * board::kSecond});
  e.board().set_button(4, false);
  if (e.state() != FirmwareState::kEnded)
    throw EngineError(std::string(e.name()) + " engine did not end the game with SW4: " + state_name(e.state()));
  return r;
}

// Wall nanoseconds per peripheral access (port loop) or per RAM store (RAM
// loop: a million iterations of two stores), the loop's own work included.
double loop_ns(const std::string& elf, bool ram) {
  ArmEngine loop(elf, {});
  const auto t0 = Clock::now();
  // Loading the image is outside the timing. The ten virtual seconds are a cap: a loop that has
  // not ended by then is an error, not a figure.
  loop.run({.until = 10 * board::kSecond});
  const double wall = seconds_since(t0);
  if (loop.state() != FirmwareState::kEnded) throw EngineError("store loop image " + elf + " did not end: " + loop.frozen_reason());
  // RAM stores are not peripheral accesses, so their number is fixed at 1e6 x 2 and the image must
  // match it. A wall time of 0.01 s then gives 0.01 * 1e9 / 2e6 = 5 ns.
  const double stores = ram ? 2e6 : double(loop.counters().peripheral_accesses);
  return wall * 1e9 / stores;
}

}  // namespace

ArmBenchFigures run_arm_bench(const std::string& game_elf, const std::string& store_loop_elf,
                              const std::string& ram_store_loop_elf,
                              const std::function<void(const std::string&)>& progress, int runs) {
  auto say = [&](const std::string& s) {
    // progress may be empty, and calling an empty std::function throws.
    if (progress) progress(s);
  };
  // The first run fills the work figures, and the ratios at the end divide by its wall time.
  if (runs < 1) throw EngineError("the benchmark needs at least one run");
  ArmBenchFigures f;
  f.runs = runs;
  // The first run sets best outright, since its initial 0 would win every min(). Walls of 0.52,
  // 0.48 and 0.60 s leave best 0.48 and worst 0.60.
  auto keep = [](double& best, double& worst, double wall, int run) {
    best = run == 0 ? wall : std::min(best, wall);
    worst = std::max(worst, wall);
  };
  // Takes the slowest times of the host and Unicorn engines, which are not reported.
  double unused = 0;
  // The configurations take turns, so that a slow stretch of the machine
  // does not fall on one of them only.
  for (int run = 0; run < runs; ++run) {
    {
      EngineOptions on;
      on.fast_forward = true;
      ArmEngine arm(game_elf, on);
      // The LCD log is kept in the first run only, so later runs are timed without its cost.
      const GameRun a = play_to_end(arm, run == 0);
      keep(f.wall_seconds_ff_on, f.worst_wall_ff_on, a.wall, run);
      if (run == 0) {
        f.lcd_data_bytes = a.lcd_bytes;
        f.frames = arm.board().frame_count();
        f.virtual_seconds = double(arm.board().now()) / board::kSecond;
        const ArmCounters c = arm.counters();
        f.cycles = c.cycles;
        f.instructions = c.instructions;
        if (c.frames_measured) {
          f.frame_work_cycles_avg = double(c.frame_work_cycles_total) / double(c.frames_measured);
          f.frame_work_cycles_max = double(c.frame_work_cycles_max);
          // 48 MHz is 48,000 cycles per millisecond: 96,000 cycles make 2 ms.
          f.frame_work_ms_avg = f.frame_work_cycles_avg / 48'000.0;
          f.frame_work_ms_max = f.frame_work_cycles_max / 48'000.0;
        }
        if (a.lcd_bytes) f.cycles_per_lcd_byte = double(c.frame_work_cycles_total) / double(a.lcd_bytes);
        // The stack's top is taken as 0x400 bytes above its limit. A lowest SP 0x300 above the
        // limit gives 0x100, or 256 bytes used; a limit of 0 gives 0.
        f.stack_bytes_used = c.stack_limit ? (c.stack_limit + 0x400 - c.lowest_sp) : 0;
        f.interrupts = c.exceptions;
        f.device_accesses = c.peripheral_accesses;
      }
    }
    {
      EngineOptions off;
      off.fast_forward = false;
      ArmEngine arm(game_elf, off);
      const GameRun a = play_to_end(arm, false);
      keep(f.wall_seconds_ff_off, f.worst_wall_ff_off, a.wall, run);
      // keep() has just updated the minimum, so this holds only when the present run is the
      // fastest so far; the order of the two lines matters. Fast-forward is off because the
      // counter includes skipped instructions.
      if (a.wall <= f.wall_seconds_ff_off) f.instructions_per_second = double(arm.counters().instructions) / a.wall;
    }
    {
      auto host = make_host_engine();
      keep(f.wall_seconds_host, unused, play_to_end(*host, false).wall, run);
    }
#ifdef UFONI_BENCH_UNICORN
    {
      auto reference = unicorn::make_unicorn_engine(game_elf, {});
      keep(f.wall_seconds_unicorn, unused, play_to_end(*reference, false).wall, run);
    }
#endif
    say("run " + std::to_string(run + 1) + " of " + std::to_string(runs) + " done");
  }
  f.speed_ff_on = f.virtual_seconds / f.wall_seconds_ff_on;
  f.speed_ff_off = f.virtual_seconds / f.wall_seconds_ff_off;
  // The wall time stays 0 when the Unicorn engine is not built in, and the speed is then 0 instead
  // of a division by zero.
  f.speed_unicorn = f.wall_seconds_unicorn > 0 ? f.virtual_seconds / f.wall_seconds_unicorn : 0;
  // Below 1 the ARM core with fast-forward was quicker than the host engine.
  f.arm_to_host_wall_ratio = f.wall_seconds_host > 0 ? f.wall_seconds_ff_on / f.wall_seconds_host : 0;
  // An empty path skips the loop and leaves its figure at 0.
  if (!store_loop_elf.empty()) {
    f.ns_per_peripheral_access = loop_ns(store_loop_elf, false);
    say("store loop done");
  }
  if (!ram_store_loop_elf.empty()) {
    f.ns_per_ram_store = loop_ns(ram_store_loop_elf, true);
    say("RAM store loop done");
  }
  return f;
}

ArmGameOnce play_arm_game_once(const std::string& game_elf, bool fast_forward) {
  EngineOptions options;
  options.fast_forward = fast_forward;
  ArmEngine arm(game_elf, options);
  ArmGameOnce g;
  // The game must be played before the clock and counters below are read; LCD logging stays off to
  // add no work.
  g.wall_seconds = play_to_end(arm, false).wall;
  g.virtual_seconds = double(arm.board().now()) / board::kSecond;
  const ArmCounters c = arm.counters();
  g.cycles = c.cycles;
  g.instructions = c.instructions;
  g.device_accesses = c.peripheral_accesses;
  return g;
}

std::string format_arm_bench(const ArmBenchFigures& f) {
  char buf[2048];
  // 200 million instructions per second give 5 ns each; the guard covers a struct that was never
  // filled.
  const double ns_per_insn = f.instructions_per_second > 0 ? 1e9 / f.instructions_per_second : 0;
  // The arguments must follow the order and types of the conversions. snprintf() cuts the text at
  // the buffer's size, so a longer report needs a larger one.
  std::snprintf(buf, sizeof buf,
                "ARM engine, no-input game to the end (%llu frames, %.3f virtual s, %llu cycles, %llu instructions,\n"
                "  %llu device accesses), best of %d runs taken in turns\n"
                "  own core, fast-forward on : %8.3f s wall, %7.2f x real time (slowest run %.3f s)\n"
                "  own core, fast-forward off: %8.3f s wall, %7.2f x real time (slowest run %.3f s),\n"
                "                              %.2f ns per instruction (%.1f M instructions/s)\n"
                "  host engine               : %8.3f s wall; own core (fast-forward on) / host = %.2f\n"
                "  Unicorn engine (reference): %8.3f s wall, %7.2f x real time (fast-forward on)\n"
                "  interrupts taken: %llu\n"
                "  device access (port store loop): %.1f ns; RAM store (store loop): %.1f ns, each with its loop's share\n"
                "  LCD data bytes: %llu, %.1f cycles per byte of frame work\n"
                "  frame work: %.0f cycles avg (%.3f ms at 48 MHz), %.0f max (%.3f ms)\n"
                "  stack used: %u bytes of 1024\n",
                static_cast<unsigned long long>(f.frames), f.virtual_seconds, static_cast<unsigned long long>(f.cycles),
                static_cast<unsigned long long>(f.instructions), static_cast<unsigned long long>(f.device_accesses),
                f.runs, f.wall_seconds_ff_on, f.speed_ff_on, f.worst_wall_ff_on, f.wall_seconds_ff_off, f.speed_ff_off,
                f.worst_wall_ff_off, ns_per_insn, f.instructions_per_second / 1e6, f.wall_seconds_host,
                f.arm_to_host_wall_ratio, f.wall_seconds_unicorn, f.speed_unicorn,
                static_cast<unsigned long long>(f.interrupts), f.ns_per_peripheral_access, f.ns_per_ram_store,
                static_cast<unsigned long long>(f.lcd_data_bytes), f.cycles_per_lcd_byte, f.frame_work_cycles_avg,
                f.frame_work_ms_avg, f.frame_work_cycles_max, f.frame_work_ms_max, f.stack_bytes_used);
  return buf;
}

}  // namespace ufo::bench
