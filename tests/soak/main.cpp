// ufoni_soak: plays the firmware with a seeded random player for N frames on
// the host or the ARM engine and checks every frame. Exit 0 when clean, 1 on
// a violation, fault or freeze (with a replay scenario), 2 on bad arguments.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "engine/arm/arm_engine.h"
#include "engine/engine.h"
#include "tests/soak/soak.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Args {
  std::string engine = "host";
  std::string firmware = UFONI_FIRMWARE_ELF;
  std::uint64_t frames = 10'000;
  std::uint64_t seed = 1;
  std::string replay_file;
  bool quiet = false;
};

// The ARM stack's deepest point over every power-on of the soak.
struct StackWatch {
  std::uint32_t top = 0;
  std::uint32_t limit = 0;
  // The maximum value means that no stack pointer has been sampled yet; the final report is left
  // out in that case.
  std::uint32_t lowest = UINT32_MAX;
  void sample(const ufo::engine::arm::ArmEngine& arm) {
    const auto c = arm.counters();
    limit = c.stack_limit;
    // A reading of 0 is not taken as a depth, since it would win over every real address.
    if (c.lowest_sp != 0 && c.lowest_sp < lowest) lowest = c.lowest_sp;
  }
};

// Builds the chosen engine, runs the soak and prints the summary. It returns 0 or 1; exceptions go
// to soak_main(), which turns them into 2.
int run(const Args& args) {
  using namespace ufo;
  engine::EngineOptions options;
  // The host engine's accesses cost a fixed time each, not the bus's real
  // widths, so the LCD timing table is checked on the ARM engine only.
  options.board.timing_check = args.engine == "arm";
  std::unique_ptr<engine::Engine> engine;
  engine::arm::ArmEngine* arm = nullptr;
  if (args.engine == "arm") {
    auto a = std::make_unique<engine::arm::ArmEngine>(args.firmware, options);
    // Keeps a plain pointer for the calls that only the ARM engine has. The engine variable owns
    // the object after the move, and arm stays null for the host engine, which is what the later
    // tests of arm rely on.
    arm = a.get();
    engine = std::move(a);
  } else {
    engine = engine::make_host_engine(options);
  }

  StackWatch stack;
  if (arm) {
    const auto sp = engine->read_memory(0, 4);  // the vector table's initial stack pointer
    // Joins four little-endian bytes. The stack grows down from this address, so it is the zero
    // point for the usage printed at the end.
    stack.top = static_cast<std::uint32_t>(sp[0] | sp[1] << 8 | sp[2] << 16 | sp[3] << 24);
  }

  const auto start = Clock::now();
  auto last_report = start;
  soak::SoakOptions so;
  so.frames = args.frames;
  so.seed = args.seed;
  so.engine_name = args.engine;
  so.timing_check = options.board.timing_check;
  // The callback captures local variables by reference, so it may only be called while run() is
  // active. It prints at most once every two seconds, however often the runner calls it.
  so.progress = [&](std::uint64_t frames) {
    const auto now = Clock::now();
    if (args.quiet || now - last_report < std::chrono::seconds(2)) return;
    last_report = now;
    const double s = std::chrono::duration<double>(now - start).count();
    std::fprintf(stderr, "soak %s seed %llu: %llu/%llu frames, %.0f frames/s\n", args.engine.c_str(),
                 static_cast<unsigned long long>(args.seed), static_cast<unsigned long long>(frames),
                 static_cast<unsigned long long>(args.frames), static_cast<double>(frames) / s);
  };
  // Takes the reading before each reset, so that the power-on about to end still counts towards
  // the lowest point.
  if (arm) so.before_reset = [&](engine::Engine&) { stack.sample(*arm); };

  soak::SoakRunner runner(*engine, so);
  const auto failure = runner.run();
  // The last power-on has no reset after it, so it needs a sample of its own.
  if (arm) stack.sample(*arm);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto& s = runner.summary();

  std::printf("engine %s seed %llu\n", args.engine.c_str(), static_cast<unsigned long long>(args.seed));
  std::printf("frames %llu games %llu wins %llu losses %llu power-ons %llu (SW1 held %llu) end-screens %llu play-ends %llu "
              "arranged %llu bounces %llu combinations %d/16\n",
              static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.games),
              static_cast<unsigned long long>(s.wins), static_cast<unsigned long long>(s.losses),
              static_cast<unsigned long long>(s.power_ons), static_cast<unsigned long long>(s.sw1_power_ons),
              static_cast<unsigned long long>(s.end_screens),
              static_cast<unsigned long long>(s.play_ends),
              static_cast<unsigned long long>(s.arranged_games), static_cast<unsigned long long>(s.bounces),
              s.combinations_seen());
  std::printf("faults %llu violations %llu\n", static_cast<unsigned long long>(s.faults),
              static_cast<unsigned long long>(s.violations));
  if (arm && stack.lowest != UINT32_MAX) {
    // Depth is measured downwards: a top of 0x20005000 and a lowest pointer of 0x20004F00 give 256
    // bytes. When the engine reports no limit, the size is printed as 0.
    const std::uint32_t used = stack.top - stack.lowest;
    const std::uint32_t size = stack.limit != 0 ? stack.top - stack.limit : 0;
    std::printf("stack high-water %u bytes of %u (lowest SP 0x%08x)\n", used, size, stack.lowest);
  }
  std::printf("time %.1f s, %.0f frames/s\n", seconds, static_cast<double>(s.frames) / seconds);

  if (failure) {
    std::printf("FAILED at soak frame %llu (frame %llu since the last power-on), seed %llu: %s\n",
                static_cast<unsigned long long>(failure->frame),
                static_cast<unsigned long long>(failure->engine_frame), static_cast<unsigned long long>(args.seed),
                failure->what.c_str());
    if (!args.replay_file.empty()) {
      std::ofstream out(args.replay_file);
      // The scenario already contains everything needed for a replay, so it is written out
      // unchanged.
      out << failure->scenario;
      if (!out) std::fprintf(stderr, "ufoni_soak: cannot write %s\n", args.replay_file.c_str());
      std::printf("replay scenario written to %s\n", args.replay_file.c_str());
    } else {
      std::printf("--- replay scenario ---\n%s--- end ---\n", failure->scenario.c_str());
    }
    return 1;
  }
  return 0;
}

int soak_main(int argc, char** argv) {
  Args args;
  CLI::App app{"ufoni_soak: play the firmware with a seeded random player and check every frame"};
  app.add_option("--engine", args.engine, "host or arm")->check(CLI::IsMember({"host", "arm"}))->capture_default_str();
  app.add_option("--firmware", args.firmware, "firmware image (ELF) for the arm engine")->capture_default_str();
  // At least one frame is required; 0 is refused as a bad argument.
  app.add_option("--frames", args.frames, "frame boundaries to check")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}))
      ->capture_default_str();
  app.add_option("--seed", args.seed, "seed of the random player")->capture_default_str();
  app.add_option("--replay", args.replay_file, "write the replay scenario of a failure to this file");
  app.add_flag("--quiet", args.quiet, "no progress lines");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // A request for help also arrives as an exception, but it is no error, so the library's own
    // exit code is kept.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called only to print the message. Its return value is dropped because the library has its
    // own error codes, while this program promises 2.
    app.exit(e);
    return 2;
  }
  try {
    return run(args);
  } catch (const std::exception& e) {
    // Failures to set up the engine end here too, for instance a firmware variable that GameView
    // cannot find.
    std::fprintf(stderr, "ufoni_soak: %s\n", e.what());
    return 2;
  }
}

}  // namespace

// The outer handlers catch what soak_main() does not, such as an exception while the options are
// being declared. Both fall through to the return of 2.
int main(int argc, char** argv) {
  try {
    return soak_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ufoni_soak: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ufoni_soak: internal error\n");
  }
  return 2;
}
