#include "app/bench.h"

#include <chrono>
#include <cstdio>

#include "app/run_report.h"

namespace ufoni::app {

BenchResult bench_engine(const EngineChoice& choice, board::Time virtual_time) {
  auto engine = make_engine(choice);
  BenchResult r;
  r.engine = engine->name();
  const auto start = std::chrono::steady_clock::now();
  engine::RunLimit limit;
  limit.until = virtual_time;
  limit.stop_on_state_change = false;
  engine->run(limit);
  r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  std::snprintf(line, sizeof line, "%-6s %10s %9s %12s %14s %10s\n", "engine", "virtual s",
                "wall s", "x real time", "work/s", "frames/s");
  out << line;
  for (const BenchResult& r : results) {
    const double wall = r.wall_seconds > 0 ? r.wall_seconds : 1e-9;
    std::snprintf(line, sizeof line, "%-6s %10.2f %9.3f %12.1f %14.3e %10.1f\n", r.engine.c_str(),
                  r.virtual_seconds, r.wall_seconds, r.virtual_seconds / wall,
                  static_cast<double>(r.work) / wall, static_cast<double>(r.frames) / wall);
    out << line;
  }
  out << "work: instructions executed (arm) or peripheral accesses (host)\n";
  for (const BenchResult& r : results) {
    out << r.engine << " engine: " << (r.faults.empty() ? "no faults" : "faults:") << '\n';
    for (const std::string& f : r.faults) out << "  " << f << '\n';
    if (!r.frozen.empty()) out << "  the firmware froze: " << r.frozen << '\n';
  }
}

}  // namespace ufoni::app
