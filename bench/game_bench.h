// Figures of the ARM engine on the whole no-input game, run headless: speed
// with and without the idle fast-forward, cost per instruction and per
// device access, the firmware's work per frame, and the wall time against
// the host engine and the reference engine on Unicorn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ufo::bench {

struct ArmBenchFigures {
  int runs = 0;                       // each configuration; the wall times are the best run's
  std::uint64_t frames = 0;
  double virtual_seconds = 0;         // the game from power-on to "ended"
  std::uint64_t cycles = 0;           // core cycles of that game
  std::uint64_t instructions = 0;     // instructions of that game (skipped idle ones included)
  double wall_seconds_ff_on = 0;
  double wall_seconds_ff_off = 0;
  double wall_seconds_host = 0;       // the host engine, same game, same process
  double wall_seconds_unicorn = 0;    // the reference engine on Unicorn, fast-forward on (0: not built)
  double speed_unicorn = 0;
  std::uint64_t device_accesses = 0;
  double worst_wall_ff_on = 0;        // the slowest of the runs, to show the machine's spread
  double worst_wall_ff_off = 0;
  std::uint64_t interrupts = 0;
  double speed_ff_on = 0;             // virtual seconds per wall second
  double speed_ff_off = 0;
  double instructions_per_second = 0; // executed (not skipped) per wall second, fast-forward off
  double cycles_per_lcd_byte = 0;     // frame work cycles / data bytes the LCD took
  std::uint64_t lcd_data_bytes = 0;
  double frame_work_cycles_avg = 0;   // frame start to the start of its wait
  double frame_work_cycles_max = 0;
  double frame_work_ms_avg = 0;       // at 48 MHz
  double frame_work_ms_max = 0;
  double ns_per_peripheral_access = 0;  // store loop image; 0 when none given
  double ns_per_ram_store = 0;          // RAM store loop image; 0 when none given
  double arm_to_host_wall_ratio = 0;    // fast-forward on
  std::uint32_t stack_bytes_used = 0;
};

// Runs the game runs times in each configuration (fast-forward on, off, host
// engine) and keeps the fastest run of each, as the machine's load only ever
// slows a run down; then the store loops: store_loop_elf stores to a port,
// ram_store_loop_elf to RAM (either may be empty). progress gets a line per
// finished stage. Throws EngineError on a bad image or a game that does not
// reach its end.
ArmBenchFigures run_arm_bench(const std::string& game_elf, const std::string& store_loop_elf,
                              const std::string& ram_store_loop_elf,
                              const std::function<void(const std::string&)>& progress = {}, int runs = 3);

std::string format_arm_bench(const ArmBenchFigures& f);

// One game on the own core, nothing else, for counting a game's host
// instructions from outside (perf stat): the wall time and the core's work.
struct ArmGameOnce {
  double wall_seconds = 0;
  double virtual_seconds = 0;
  std::uint64_t cycles = 0, instructions = 0, device_accesses = 0;
};
ArmGameOnce play_arm_game_once(const std::string& game_elf, bool fast_forward);

}  // namespace ufo::bench
