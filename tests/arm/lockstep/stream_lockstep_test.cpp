// Seeded random streams on the own core against Unicorn and the
// architecture; every encoding class and every edge case listed in the
// stream statistics must have been met. UFONI_LOCKSTEP_STREAMS sets the count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/arm/lockstep/stream_lockstep.h"

namespace ufo::lockstep {
namespace {

unsigned stream_count() {
  const char* env = std::getenv("UFONI_LOCKSTEP_STREAMS");
  return env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 3000;
}

StreamStats run_streams(StreamOptions options) {
  StreamChecker checker;
  StreamStats stats;
  unsigned failures = 0;
  const unsigned n = stream_count();
  for (unsigned seed = 1; seed <= n && failures < 5; ++seed) {
    const std::string diff = checker.run(generate_stream(seed, options), stats);
    if (!diff.empty()) {
      ++failures;
      ADD_FAILURE() << "stream seed " << seed << ": " << diff;
    }
  }
  return stats;
}

// Branches here go to Thumb addresses only; a branch to an even address has
// a test of its own.
TEST(StreamLockstep, RandomStreamsAgreeWithTheReferenceAndTheArchitecture) {
  StreamOptions options;
  options.even_branch_targets = false;
  const StreamStats stats = run_streams(options);
  EXPECT_EQ(stats.classes.missing(), "");
  EXPECT_EQ(stats.missing_edges(), "fault: even branch target");
  std::printf("%s", stats.report().c_str());
}

TEST(StreamLockstep, StreamsWithBranchesToEvenAddresses) {
  const StreamStats stats = run_streams(StreamOptions{});
  EXPECT_EQ(stats.missing_edges(), "");
}

}  // namespace
}  // namespace ufo::lockstep
