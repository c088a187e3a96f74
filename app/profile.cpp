/*
 * Runs one scenario on the ARM engine with a CallProfiler observing the core, then writes the
 * reports. The frame hook switches counting on and off at the chosen frame boundaries and notes
 * the run's cycle count at both, which later serves as a check on the profile's own sum. The order
 * matters: the observer and hook are in place before the runner starts, and the profiler is
 * finished before the observer is taken off and the reports are written.
 */
#include "app/profile.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/errors.h"
#include "app/profile_report.h"
#include "app/scenario.h"
#include "engine/arm/arm_engine.h"

namespace ufo::app {
namespace {

using engine::arm::profile::CallProfiler;

// Opening and writing fail with separate messages. The flush comes before the second test because
// a full disk may only show once the buffer is written out.
void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& body) {
  std::ofstream file(path, std::ios::binary);
  if (!file) throw InputError(located(path.string(), 0, "cannot create the file"));
  body(file);
  file.flush();
  if (!file) throw InputError(located(path.string(), 0, "cannot write the file"));
}

}  // namespace

int profile_command(const ProfileOptions& o, std::ostream& out, std::ostream& progress) {
  if (o.engine.kind != "arm") {
    throw InputError("profile: the " + o.engine.kind +
                     " engine counts no core cycles; profiling needs --engine arm (the own core)");
  }
  // An empty or backward range is refused before anything runs; the frame hook relies on the end
  // lying after the start.
  if (o.to && *o.to <= o.from) {
    throw InputError("profile: --to " + std::to_string(*o.to) + " must come after --from " + std::to_string(o.from));
  }
  const Scenario scenario = load_scenario(o.scenario);
  check_firmware_file(o.engine.firmware);
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  // The directory itself is the test, not the error code, so one that already exists is accepted.
  if (!std::filesystem::is_directory(o.out_dir, ec)) throw InputError(located(o.out_dir, 0, "cannot create the output directory"));

  engine::EngineOptions options;
  options.board.seed = o.engine.seed;
  options.fast_forward = o.fast_forward;
  // The session takes over this pointer further down. The references arm and cpu stay valid, since
  // the move hands over ownership and leaves the engine where it is.
  auto owned = std::make_unique<engine::arm::ArmEngine>(o.engine.firmware, options);
  engine::arm::ArmEngine& arm = *owned;
  const engine::arm::ElfImage image = engine::arm::ElfImage::load(o.engine.firmware);
  const FunctionMap functions(image.symbols());
  std::optional<SourceLines> lines;
  if (o.lines) lines = SourceLines::load(o.engine.firmware);

  auto& cpu = arm.cpu();
  CallProfiler profiler(functions, cpu.cycles(), cpu.counters(), o.lines);
  // From frame 0, counting is on before the first instruction; otherwise it waits for the frame
  // hook.
  profiler.set_counting(o.from == 0, cpu.cycles());
  cpu.set_observer(&profiler);
  std::uint64_t first_frame = 0, last_frame = 0;
  // Cycles since the start, across power-on resets (which count the core's from 0 again).
  const auto run_cycles = [&] { return profiler.earlier_cycles() + cpu.cycles(); };
  std::uint64_t start_cycle = o.from == 0 ? run_cycles() : 0, end_cycle = 0;
  bool started = o.from == 0, ended = false;

  Session session(std::move(owned));
  // The hook holds references to locals, all declared before the session and so destroyed after
  // it. With --from 120 and --to 180 it counts between those two boundaries, 60 frames.
  session.set_frame_hook([&](std::uint64_t frame) {
    if (!started && frame == o.from) {
      started = true;
      first_frame = frame;
      start_cycle = run_cycles();
      profiler.set_counting(true, cpu.cycles());
    }
    if (started && !ended && o.to && frame == *o.to) {
      ended = true;
      last_frame = frame;
      end_cycle = run_cycles();
      profiler.set_counting(false, cpu.cycles());
    }
  });
  progress << "profile: " << scenario.file << " on the arm engine (fast-forward "
           << (o.fast_forward ? "on" : "off") << ")..." << std::endl;
  const auto wall_start = std::chrono::steady_clock::now();
  RunnerOptions runner_options;
  runner_options.out_dir = o.out_dir;
  ScenarioRunner runner(session, runner_options);
  const auto failures = runner.run(scenario);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // Without --to, or when that frame was not reached, the range closes where the scenario stopped.
  if (!ended) {
    last_frame = session.board().frame_count();
    end_cycle = run_cycles();
  }
  const auto& profile = profiler.finish(cpu.cycles());
  cpu.set_observer(nullptr);
  session.finish();
  // Raised before any report is written, so a range that never began leaves no empty profile files
  // behind.
  if (!started) {
    throw InputError("profile: frame " + std::to_string(o.from) + " never came (the scenario ended at frame " +
                     std::to_string(session.board().frame_count()) + ")");
  }
  if (o.to && !ended) {
    progress << "profile: frame " << *o.to << " never came; profiled to the scenario's end, frame " << last_frame
             << '\n';
  }

  ProfileSummary summary;
  // The comparison keeps the unsigned difference from wrapping; with 0 frames the table shows "-"
  // for the per-frame figures.
  summary.frames = last_frame > first_frame ? last_frame - first_frame : 0;
  summary.core_hz = arm.core_clock_hz();
  write_profile_table(out, profile, summary, o.rows);
  // Two separate counts of the same range should agree. A difference is printed beside the table
  // and does not change the exit status.
  if (profile.cycles != end_cycle - start_cycle) {
    out << "profile: the profile holds " << profile.cycles << " cycles, the run " << end_cycle - start_cycle << '\n';
  }
  if (lines) write_line_listing(out, profile, functions, *lines);

  const std::filesystem::path dir = o.out_dir;
  const std::string title = "ufoni profile " + scenario.file + ", frames " + std::to_string(first_frame) + "-" +
                            std::to_string(last_frame) + " (core cycles)";
  write_file(dir / "profile.speedscope.json",
             [&](std::ostream& f) { write_speedscope(f, profile, title, functions, lines ? &*lines : nullptr); });
  write_file(dir / "profile.folded", [&](std::ostream& f) { write_folded(f, profile); });
  write_file(dir / "flame.svg", [&](std::ostream& f) { write_flame_svg(f, profile, title); });
  progress << "profile: " << wall << " s; wrote " << (dir / "profile.speedscope.json").string() << ", "
           << (dir / "profile.folded").string() << ", " << (dir / "flame.svg").string() << std::endl;
  for (const Failure& f : failures) progress << located(scenario.file, f.line, "expectation failed: " + f.what) << '\n';
  return failures.empty() ? 0 : 1;
}

}  // namespace ufo::app
