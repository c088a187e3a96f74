/*
 * Parses short scenario texts held in memory and compares the resulting steps, or the InputError
 * message, with what is expected. Good one-line texts go through only(), which unpacks the single
 * step; blocks, byte order marks and line numbers are checked on the whole Scenario. Bad texts sit
 * in a table with the line and a part of the message they must give. No engine or session is made,
 * so the limits tested here are those applied while parsing. Durations are also tried through
 * parse_duration(), without a scenario around them.
 */
#include <gtest/gtest.h>

#include "app/errors.h"
#include "app/scenario.h"

namespace ufo::app {
namespace {

// The one step of a one-line scenario, as the type it must have.
template <typename T>
T only(const std::string& line) {
  const Scenario s = parse_scenario(line, "t.scn", ".");
  EXPECT_EQ(s.steps.size(), 1u) << line;
  // EXPECT_EQ does not stop the function, so an empty list must be caught before steps[0] is
  // touched. The default T lets the caller go on; the test has already failed by then.
  if (s.steps.empty()) return T{};
  // get_if gives null when the step holds another type, which turns a wrong parse into a readable
  // failure instead of an exception.
  const T* step = std::get_if<T>(&s.steps[0].action);
  EXPECT_NE(step, nullptr) << line << ": parsed as another step";
  return step ? *step : T{};
}

TEST(ScenarioParse, StepsAndTheirArguments) {
  EXPECT_EQ(only<steps::Press>("press SW3").button, 3);
  EXPECT_EQ(only<steps::Release>("release sw1").button, 1);
  // Button 0 stands for "all"; the single buttons keep their own numbers.
  EXPECT_EQ(only<steps::Release>("release all").button, 0);
  EXPECT_EQ(only<steps::WaitTime>("wait 250 ms").duration, 250 * board::kMillisecond);
  EXPECT_EQ(only<steps::WaitTime>("wait 2 s").duration, 2 * board::kSecond);
  EXPECT_EQ(only<steps::WaitTime>("wait 1.5s").duration, 1500 * board::kMillisecond);
  EXPECT_EQ(only<steps::WaitTime>("wait 20 us").duration, 20 * board::kMicrosecond);
  // Numbers may be hexadecimal, with or without a space before the unit: 0x10 is 16.
  EXPECT_EQ(only<steps::WaitTime>("wait 0x10 ms").duration, 16 * board::kMillisecond);
  EXPECT_EQ(only<steps::WaitTime>("wait 0x10ms").duration, 16 * board::kMillisecond);
  EXPECT_EQ(only<steps::WaitFrames>("wait 12 frames").frames, 12u);
  EXPECT_EQ(only<steps::WaitFrames>("wait 1 frame").frames, 1u);
  EXPECT_EQ(only<steps::WaitFrames>("wait 0x10frames").frames, 16u);
  // The largest count accepted. It equals 200 frames for each second of 30 days: 200 * 2592000 =
  // 518400000.
  EXPECT_EQ(only<steps::WaitFrames>("wait 518400000 frames").frames, kMostFrames);
  EXPECT_EQ(only<steps::Screenshot>("screenshot out/a.pbm").path, "out/a.pbm");
  EXPECT_EQ(only<steps::ExpectScreen>("expect screen golden/end.png").path, "golden/end.png");
  const auto pixel = only<steps::ExpectPixel>("expect pixel 127 63 on");
  EXPECT_EQ(pixel.x, 127);
  EXPECT_EQ(pixel.y, 63);
  EXPECT_TRUE(pixel.on);
  EXPECT_EQ(only<steps::ExpectState>("expect state frozen").state, engine::FirmwareState::kFrozen);
  const auto set = only<steps::Set>("set my_time 0xFFFFFF00");
  EXPECT_EQ(set.var.name, "my_time");
  EXPECT_EQ(set.value.magnitude, 0xFFFFFF00u);
  const auto var = only<steps::ExpectVar>("expect hrac+4:4 >= 60").condition;
  EXPECT_EQ(var.var.offset, 4u);
  EXPECT_EQ(var.var.size, 4u);
  // The variable is kept as it was written too, beside the parsed name, offset and size.
  EXPECT_EQ(var.var.text, "hrac+4:4");
  EXPECT_EQ(var.compare, Compare::kGe);
  const auto negative = only<steps::ExpectVar>("expect y_f:1 -1").condition;
  // The sign is held apart from the magnitude, so -1 is magnitude 1 with negative set, and
  // 0xFFFFFF00 above stays a large positive number.
  EXPECT_TRUE(negative.value.negative);
  EXPECT_EQ(negative.value.magnitude, 1u);
  const auto until = only<steps::WaitUntilVar>("wait until konec == 1 within 2s");
  EXPECT_EQ(until.condition.var.name, "konec");
  EXPECT_EQ(until.within, 2 * board::kSecond);
  // Without "within", the wait gets the default limit.
  EXPECT_EQ(only<steps::WaitUntilVar>("wait until konec 1").within, kWaitUntilLimit);
  const auto state = only<steps::WaitUntilState>("wait until state ended within 500 ms");
  EXPECT_EQ(state.state, engine::FirmwareState::kEnded);
  EXPECT_EQ(state.within, 500 * board::kMillisecond);
  // The last four bytes of RAM: 0x20002FFC + 4 = 0x20003000, the first address that the table of
  // bad lines expects to be refused.
  const auto peek = only<steps::Peek>("peek 0x20002FFC 4");
  EXPECT_EQ(peek.address, 0x20002FFCu);
  EXPECT_EQ(peek.size, 4u);
  const auto poke = only<steps::Poke>("poke 0x1FFFF000 -1 2");
  EXPECT_EQ(poke.address, 0x1FFFF000u);
  EXPECT_EQ(poke.size, 2u);
  EXPECT_TRUE(poke.value.negative);
  // The size may be left out of a poke and is then one byte.
  EXPECT_EQ(only<steps::Poke>("poke 0x1FFFF000 255").size, 1u);
  // Has no fields to compare; the call itself checks that one step of this type came out.
  only<steps::Reset>("reset");
  const auto faults = only<steps::ExpectFaults>("expect faults timing >= 1");
  EXPECT_EQ(faults.kind, board::FaultKind::kTiming);
  EXPECT_EQ(faults.compare, Compare::kGe);
  EXPECT_EQ(faults.count, 1u);
  // An empty kind means faults of every kind.
  EXPECT_FALSE(only<steps::ExpectFaults>("expect faults all 0").kind);
  const auto allow = only<steps::AllowFaults>("allow faults timing unmapped");
  ASSERT_EQ(allow.kinds.size(), 2u);
  EXPECT_EQ(allow.kinds[1], board::FaultKind::kUnmapped);
}

TEST(ScenarioParse, RepeatBlocksHoldTheirSteps) {
  const Scenario s = parse_scenario("repeat 3 {\n press SW3\n repeat 2 {\n  wait 1 frames\n }\n}\nreset\n", "t.scn", ".");
  ASSERT_EQ(s.steps.size(), 2u);
  const auto& outer = std::get<steps::Repeat>(s.steps[0].action);
  EXPECT_EQ(outer.count, 3u);
  ASSERT_EQ(outer.body.size(), 2u);
  EXPECT_EQ(outer.body[0].line, 2);
  const auto& inner = std::get<steps::Repeat>(outer.body[1].action);
  EXPECT_EQ(inner.count, 2u);
  ASSERT_EQ(inner.body.size(), 1u);
  EXPECT_EQ(inner.body[0].line, 4);
  EXPECT_EQ(s.steps[1].line, 7);
}

// One mark at the very start is dropped. A second one is taken as part of the first word, as the
// doubled mark in the table of bad lines shows.
TEST(ScenarioParse, AByteOrderMarkIsSkipped) {
  const Scenario s = parse_scenario("\xEF\xBB\xBFwait 1 frames\n", "t.scn", ".");
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<steps::WaitFrames>(s.steps[0].action));
}

TEST(ScenarioParse, CommentsBlankLinesAndLineNumbers) {
  // Comment and blank lines give no steps but still count as lines, so the steps are on 3 and 5.
  // The carriage return and the line of two spaces must not become words.
  const Scenario s = parse_scenario("# a game\n\npress SW2   # hold right\r\n  \nwait 3 frames\n", "x.scn", ".");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].line, 3);
  EXPECT_EQ(s.steps[1].line, 5);
}

TEST(ScenarioParse, BadLinesNameFileLineAndProblem) {
  const struct {
    const char* text;
    // The line blamed: an unclosed repeat is reported where it opens, a stray closing brace where
    // it stands.
    int line;
    // Part of the message. Bytes that cannot be printed are expected in escaped form, so an input
    // byte 0x1b is quoted as \x1B and never reaches the terminal raw.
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
      {"wait 2592000.5 s", 1, "longer than 30 days"},
      {"wait 1000000000 frames", 1, "more than 30 days of frames"},
      {"wait 10 hours", 1, "(us, ms, s or frames)"},
      {"wait 0x1.5 s", 1, "bad number"},
      {"wait until", 1, "expected: wait until"},
      {"wait until state gone", 1, "unknown state 'gone'"},
      {"wait until x == 1 within 3 frames", 1, "unknown unit 'frames' (us, ms or s)"},
      {"wait until x == 1 inside 3 s", 1, "expected: wait until"},
      {"wait until x ~ 1", 1, "unknown comparison"},
      {"peek 0x20003000 1", 1, "outside RAM"},
      {"peek 0x20002FFE 4", 1, "outside RAM"},
      {"peek 0x1FFFEFFF 1", 1, "outside RAM"},
      {"peek 0x20000000 3", 1, "1, 2, 4 or 8"},
      {"peek 0x20000000", 1, "expected: peek ADDR SIZE"},
      {"poke 0x20000000 256", 1, "does not fit in 1 byte"},
      {"poke 0x20000000 1 2 3", 1, "expected: poke"},
      {"reset now", 1, "expected: reset"},
      {"repeat 2", 1, "expected: repeat N {"},
      {"repeat 2000000 {\n}", 1, "above 1000000"},
      {"repeat 2 {\nwait 1 frames\n", 1, "not closed"},
      {"wait 1 frames\n}", 2, "closes no block"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFwait 1 s", 1, "unknown step '\\xEF\\xBB\\xBF"},
      {"press \x1b[2J", 1, "unknown button '\\x1B[2J'"},
      {"expect faults bus 1", 1, "unknown fault kind 'bus' (unmapped, access-size"},
      {"expect faults timing", 1, "expected: expect faults"},
      {"expect faults timing ~ 1", 1, "unknown comparison"},
      {"allow faults", 1, "expected: allow faults"},
      {"allow timing", 1, "expected: allow faults"},
  };
  for (const auto& c : cases) {
    try {
      parse_scenario(c.text, "bad.scn", ".");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputError& e) {
      const std::string what = e.what();
      // rfind with position 0 can match at the start only, so this demands that the message begins
      // with the file and line.
      EXPECT_EQ(what.rfind("bad.scn:" + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

// A huge word must not be copied whole into the message: the quote is cut, and the full length is
// given in bytes instead.
TEST(ScenarioParse, ALongBadLineIsQuotedShort) {
  std::string token;
  token.resize(20'000'000, 'z');
  try {
    parse_scenario("press " + token + "\n", "t.scn", ".");
    ADD_FAILURE() << "accepted";
  } catch (const InputError& e) {
    const std::string what = e.what();
    EXPECT_LT(what.size(), 200u);
    EXPECT_NE(what.find("'zzzz"), std::string::npos) << what;
    EXPECT_NE(what.find("(20000000 bytes)"), std::string::npos) << what;
  }
}

TEST(ScenarioParse, BlocksThatRunTooManyStepsAreRefused) {
  // Each count is within the limit of 1000000 for one block, but nested they multiply to 1000000 *
  // 1000 = 1000000000 steps.
  EXPECT_THROW(parse_scenario("repeat 1000000 {\nrepeat 1000 {\npress SW1\n}\n}\n", "t.scn", "."), InputError);
  std::string deep;
  // The <= makes this one level deeper than kDeepestBlock.
  for (int i = 0; i <= kDeepestBlock; ++i) deep += "repeat 1 {\n";
  EXPECT_THROW(parse_scenario(deep, "t.scn", "."), InputError);
}

TEST(ScenarioParse, MissingScenarioFileIsAnInputError) {
  EXPECT_THROW(load_scenario("/nonexistent/dir/x.scn"), InputError);
}

TEST(ScenarioParse, Durations) {
  EXPECT_EQ(parse_duration("1500ms"), 1500 * board::kMillisecond);
  EXPECT_EQ(parse_duration("0.25s"), 250 * board::kMillisecond);
  EXPECT_EQ(parse_duration("20us"), 20 * board::kMicrosecond);
  EXPECT_EQ(parse_duration("0x10ms"), 16 * board::kMillisecond);
  // A unit is required, and frames are not a duration here although a wait step takes them. A
  // value with ten decimals is refused rather than rounded, and a hexadecimal number may have no
  // fraction.
  for (const char* bad : {"", "ms", "5", "5m", "1.0000000001s", "3frames", "0x1.8s"}) {
    EXPECT_THROW(parse_duration(bad), InputError) << bad;
  }
}

}  // namespace
}  // namespace ufo::app
