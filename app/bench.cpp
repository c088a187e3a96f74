/*
 * Times one engine running the firmware and prints the figures of several such runs as a table.
 * bench_engine brackets engine->run() with a steady clock and a host instruction counter, then
 * copies the board's own totals into a BenchResult. print_bench_table derives the rates from those
 * raw totals, so a result itself holds no ratios.
 */
#include "app/bench.h"

#include <chrono>
#include <cstdio>

#include "app/host_counter.h"
#include "app/run_report.h"

namespace ufo::app {

BenchResult bench_engine(const EngineChoice& choice, board::Time virtual_time) {
  const HostInstructionCounter counter;  // before the engine starts its thread
  auto engine = make_engine(choice);
  BenchResult r;
  r.engine = engine->name();
  // Building the engine stays out of the figures: the counter has been running since its
  // construction, so only the difference of two readings belongs to the run.
  const auto before = counter.read();
  const auto start = std::chrono::steady_clock::now();
  engine::RunLimit limit;
  limit.until = virtual_time;
  limit.stop_on_state_change = false;
  engine->run(limit);
  r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = counter.read();
  // Left empty when either reading failed, which the table shows as n/a rather than 0.
  if (before && after) r.host_instructions = *after - *before;
  r.accesses = engine->board().access_count();
  // The time the board reached, not the time asked for, so the rates hold even if the two differ.
  r.virtual_seconds = static_cast<double>(engine->board().now()) / board::kSecond;
  r.work = engine->work_count();
  r.frames = engine->board().frame_count();
  FaultTally faults;
  faults.add(engine->board(), 0);
  r.faults = faults.lines();
  r.frozen = engine->frozen_reason();
  return r;
}

void print_bench_table(std::ostream& out, const std::vector<BenchResult>& results) {
  char line[160];
  std::snprintf(line, sizeof line, "%-7s %10s %9s %12s %14s %10s %12s %10s %13s\n", "engine",
                "virtual s", "wall s", "x real time", "work/s", "frames/s", "accesses", "ns/access",
                "host i/access");
  out << line;
  bool counted = true;
  for (const BenchResult& r : results) {
    // Keeps a zero wall time or access count from dividing by zero. For 10 virtual s in 0.5 wall s
    // with 1,000,000 accesses the table shows 20.0 x real time and 500.0 ns/access.
    const double wall = r.wall_seconds > 0 ? r.wall_seconds : 1e-9;
    const double accesses = r.accesses ? static_cast<double>(r.accesses) : 1;
    char per_access[32] = "n/a";
    if (r.host_instructions) {
      std::snprintf(per_access, sizeof per_access, "%.0f", static_cast<double>(*r.host_instructions) / accesses);
    } else {
      counted = false;
    }
    std::snprintf(line, sizeof line, "%-7s %10.2f %9.3f %12.1f %14.3e %10.1f %12llu %10.1f %13s\n",
                  r.engine.c_str(), r.virtual_seconds, r.wall_seconds, r.virtual_seconds / wall,
                  static_cast<double>(r.work) / wall, static_cast<double>(r.frames) / wall,
                  static_cast<unsigned long long>(r.accesses), r.wall_seconds * 1e9 / accesses,
                  per_access);
    out << line;
  }
  out << "work: instructions executed (arm, unicorn) or peripheral accesses (host)\n"
         "ns/access, host i/access: the whole run's wall time and user-space host instructions\n"
         "  (all of the engine's threads) divided by the device accesses the board answered\n";
  if (!counted) out << "host i/access: n/a, this system gives the process no instruction counter\n";
  for (const BenchResult& r : results) {
    out << r.engine << " engine: " << (r.faults.empty() ? "no faults" : "faults:") << '\n';
    for (const std::string& f : r.faults) out << "  " << f << '\n';
    if (!r.frozen.empty()) out << "  the firmware froze: " << r.frozen << '\n';
  }
}

}  // namespace ufo::app
