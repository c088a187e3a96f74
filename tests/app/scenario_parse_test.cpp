#include <gtest/gtest.h>

#include "app/errors.h"
#include "app/scenario.h"

namespace ufoni::app {
namespace {

Step only_step(const std::string& line) {
  const Scenario s = parse_scenario(line, "t.scn", ".");
  EXPECT_EQ(s.steps.size(), 1u) << line;
  return s.steps.empty() ? Step{} : s.steps[0];
}

TEST(ScenarioParse, StepsAndTheirArguments) {
  Step s = only_step("press SW3");
  EXPECT_EQ(s.kind, StepKind::kPress);
  EXPECT_EQ(s.button, 3);
  s = only_step("release sw1");
  EXPECT_EQ(s.kind, StepKind::kRelease);
  EXPECT_EQ(s.button, 1);
  EXPECT_EQ(only_step("release all").kind, StepKind::kReleaseAll);
  s = only_step("wait 250 ms");
  EXPECT_EQ(s.kind, StepKind::kWaitTime);
  EXPECT_EQ(s.duration, 250 * board::kMillisecond);
  EXPECT_EQ(only_step("wait 2 s").duration, 2 * board::kSecond);
  EXPECT_EQ(only_step("wait 1.5s").duration, 1500 * board::kMillisecond);
  s = only_step("wait 12 frames");
  EXPECT_EQ(s.kind, StepKind::kWaitFrames);
  EXPECT_EQ(s.frames, 12u);
  EXPECT_EQ(only_step("wait 1 frame").frames, 1u);
  s = only_step("screenshot out/a.pbm");
  EXPECT_EQ(s.kind, StepKind::kScreenshot);
  EXPECT_EQ(s.path, "out/a.pbm");
  s = only_step("expect screen golden/end.png");
  EXPECT_EQ(s.kind, StepKind::kExpectScreen);
  EXPECT_EQ(s.path, "golden/end.png");
  s = only_step("expect pixel 127 63 on");
  EXPECT_EQ(s.kind, StepKind::kExpectPixel);
  EXPECT_EQ(s.x, 127);
  EXPECT_EQ(s.y, 63);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(only_step("expect state frozen").state, engine::FirmwareState::kFrozen);
  s = only_step("set my_time 0xFFFFFF00");
  EXPECT_EQ(s.kind, StepKind::kSet);
  EXPECT_EQ(s.var.name, "my_time");
  EXPECT_EQ(s.value.magnitude, 0xFFFFFF00u);
  s = only_step("expect hrac+4:4 >= 60");
  EXPECT_EQ(s.kind, StepKind::kExpectVar);
  EXPECT_EQ(s.var.offset, 4u);
  EXPECT_EQ(s.var.size, 4u);
  EXPECT_EQ(s.compare, Compare::kGe);
  s = only_step("expect y_f:1 -1");
  EXPECT_TRUE(s.value.negative);
  EXPECT_EQ(s.value.magnitude, 1u);
}

TEST(ScenarioParse, CommentsBlankLinesAndLineNumbers) {
  const Scenario s = parse_scenario("# a game\n\npress SW2   # hold right\r\n  \nwait 3 frames\n", "x.scn", ".");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].line, 3);
  EXPECT_EQ(s.steps[1].line, 5);
}

TEST(ScenarioParse, BadLinesNameFileLineAndProblem) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"jump", 1, "unknown step 'jump'"},
      {"press SW5", 1, "unknown button"},
      {"press", 1, "expected: press"},
      {"wait 10", 1, "expected: wait"},
      {"wait ten ms", 1, "bad number 'ten'"},
      {"wait 10 hours", 1, "unknown unit"},
      {"wait -3 frames", 1, "bad number"},
      {"wait 1.2.3 s", 1, "bad number"},
      {"\n\nexpect pixel 128 0 on", 3, "above 127"},
      {"expect pixel 0 0 dim", 1, "on or off"},
      {"expect state sleeping", 1, "unknown state"},
      {"expect", 1, "expected: expect"},
      {"screenshot a.jpg", 1, ".png or .pbm"},
      {"set 9lives 1", 1, "bad variable name"},
      {"set x 12abc", 1, "bad number '12abc'"},
      {"set x:3 1", 1, "1, 2, 4 or 8"},
      {"expect x ~ 1", 1, "unknown comparison"},
      {"wait 99999999999 s", 1, "longer than 30 days"},
  };
  for (const auto& c : cases) {
    try {
      parse_scenario(c.text, "bad.scn", ".");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("bad.scn:" + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(ScenarioParse, MissingScenarioFileIsAnInputError) {
  EXPECT_THROW(load_scenario("/nonexistent/dir/x.scn"), InputError);
}

TEST(ScenarioParse, Durations) {
  EXPECT_EQ(parse_duration("1500ms"), 1500 * board::kMillisecond);
  EXPECT_EQ(parse_duration("0.25s"), 250 * board::kMillisecond);
  EXPECT_EQ(parse_duration("20us"), 20 * board::kMicrosecond);
  for (const char* bad : {"", "ms", "5", "5m", "0x10ms", "1.0000000001s"}) {
    EXPECT_THROW(parse_duration(bad), InputError) << bad;
  }
}

}  // namespace
}  // namespace ufoni::app
