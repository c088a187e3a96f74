/*
 * Checks how a CpuThread body and the code that resumes it hand control to each other. resume()
 * returns false when the body parks and true when it has run to its end, and an exception thrown
 * in the body comes out of resume().
 */
#include "engine/cpu_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ufo::engine {
namespace {

TEST(CpuThread, AlternatesStrictlyWithTheEngine) {
  std::vector<int> trace;
  CpuThread* self = nullptr;
  CpuThread cpu([&] {
    for (int i = 0; i < 3; ++i) {
      trace.push_back(i);
      ASSERT_TRUE(self->park());
    }
  });
  self = &cpu;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cpu.resume());
    trace.push_back(100 + i);
  }
  EXPECT_TRUE(cpu.resume());
  EXPECT_TRUE(cpu.finished());
  EXPECT_EQ(trace, (std::vector<int>{0, 100, 1, 101, 2, 102}));
}

TEST(CpuThread, DestructionAbandonsAParkedBody) {
  bool unwound = false;
  {
    CpuThread* self = nullptr;
    CpuThread cpu([&] {
      // The second resume makes park() return true and the loop go round; destroying cpu makes it
      // return false.
      while (self->park()) {
      }
      unwound = true;
    });
    self = &cpu;
    cpu.resume();
    cpu.resume();
  }
  EXPECT_TRUE(unwound);
}

TEST(CpuThread, ExceptionFromTheBodyReachesTheEngine) {
  CpuThread cpu([] { throw std::runtime_error("fault in body"); });
  EXPECT_THROW(cpu.resume(), std::runtime_error);
  EXPECT_TRUE(cpu.finished());
}

TEST(CpuThread, NeverStartedBodyDoesNotRun) {
  bool ran = false;
  { CpuThread cpu([&] { ran = true; }); }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ufo::engine
