// The profiler on the game image: profiling changes nothing the run shows
// (screens, cycles, the LCD lines' edges), the profile holds exactly the
// run's cycles, and the display's bus driver is where they go.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/arm/arm_engine.h"
#include "engine/arm/profile/call_profiler.h"
#include "engine/arm/profile/source_lines.h"

namespace ufo::engine::arm::profile {
namespace {

const std::string kElf = UFONI_FIRMWARE_ELF;

// Every level change of a traced line, folded into one number.
struct EdgeHash {
  std::uint64_t value = 1469598103934665603ull;
  void add(board::Time t, board::Signal s, bool level) {
    for (std::uint64_t part : {t, static_cast<std::uint64_t>(s), static_cast<std::uint64_t>(level)})
      value = (value ^ part) * 1099511628211ull;
  }
};

TEST(GameProfile, ProfilingChangesNothingAndTheCyclesAddUp) {
  ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
  ArmEngine plain(kElf, {}), profiled(kElf, {});
  EdgeHash plain_edges, profiled_edges;
  plain.board().set_signal_hook([&](board::Time t, board::Signal s, bool l) { plain_edges.add(t, s, l); });
  profiled.board().set_signal_hook([&](board::Time t, board::Signal s, bool l) { profiled_edges.add(t, s, l); });
  const ElfImage image = ElfImage::load(kElf);
  const FunctionMap functions(image.symbols());
  const std::uint64_t start = profiled.cpu().cycles();
  CallProfiler profiler(functions, start, profiled.cpu().counters());
  profiled.cpu().set_observer(&profiler);

  for (std::uint64_t f = 1; f <= 60; ++f) {
    for (ArmEngine* e : {&plain, &profiled}) ASSERT_EQ(e->run({.frame = f}), StopReason::kFrame) << e->frozen_reason();
    ASSERT_EQ(plain.board().image(), profiled.board().image()) << "frame " << f;
    ASSERT_EQ(plain.cpu().cycles(), profiled.cpu().cycles()) << "frame " << f;
  }
  EXPECT_EQ(plain_edges.value, profiled_edges.value) << "the LCD lines moved differently";
  EXPECT_EQ(plain.counters().instructions, profiled.counters().instructions);

  const Profile& p = profiler.finish(profiled.cpu().cycles());
  EXPECT_EQ(p.cycles, profiled.cpu().cycles() - start);
  std::uint64_t sum = 0;
  for (const auto& n : p.nodes) sum += n.self;
  EXPECT_EQ(sum, p.cycles);

  // The hottest function that is code (not idle time) is the display's bus driver.
  const SourceLines lines = SourceLines::load(kElf);
  for (const FunctionStats& s : function_stats(p)) {
    if (s.function >= functions.size()) continue;
    const auto where = lines.find(functions.function(s.function).address);
    ASSERT_TRUE(where) << functions.function(s.function).name;
    EXPECT_NE(where->file.find("glcd.cpp"), std::string::npos)
        << functions.function(s.function).name << " in " << where->file << " is the hottest";
    break;
  }
}

}  // namespace
}  // namespace ufo::engine::arm::profile
