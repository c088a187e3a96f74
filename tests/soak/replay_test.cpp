// A replay scenario must bring a fresh engine to the very state the soak
// reached: the soak's buttons, bounces, end-screen answers, power-ons and
// arranged games are replayed through the scenario runner, and every
// variable checked and every pixel must agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/scenario.h"
#include "app/session.h"
#include "engine/arm/arm_engine.h"
#include "tests/soak/soak.h"

namespace ufo::soak {
namespace {

std::vector<std::string> expectations(engine::Engine& e) {
  const GameState s = GameView(e).read();
  std::vector<std::string> out = {
      "expect hrac+0:4 == " + std::to_string(s.tank_x),
      "expect raketa+0:4 == " + std::to_string(s.rocket_x),
      "expect raketa+8:1 == " + std::to_string(s.rocket_status),
      "expect score0 == " + std::to_string(s.score[0]),
      "expect score1 == " + std::to_string(s.score[1]),
      "expect score2 == " + std::to_string(s.score[2]),
      "expect GAME_ON == " + std::to_string(s.game_on),
      "expect animace == " + std::to_string(s.animace),
  };
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kCols; ++j)
      out.push_back("expect ufoni+" + std::to_string((i * kCols + j) * 12) + ":4 == " +
                    std::to_string(s.aliens[i][j].x));
  const auto image = e.board().image();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      out.push_back("expect pixel " + std::to_string(x) + " " + std::to_string(y) +
                    (image[static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)] ? " on" : " off"));
  return out;
}

void replay_matches(const std::string& kind, std::uint64_t frames, std::uint64_t seed) {
  std::string scenario;
  SoakSummary summary;
  {
    app::EngineChoice choice{kind, UFONI_FIRMWARE_ELF};
    auto engine = app::make_engine(choice);
    SoakOptions options;
    options.frames = frames;
    options.seed = seed;
    SoakRunner runner(*engine, options);
    ASSERT_FALSE(runner.run()) << "the soak itself failed";
    summary = runner.summary();
    scenario = runner.replay(expectations(*engine));
  }
  // What the replayed stretch holds, so that the test shows it covers them.
  EXPECT_NE(scenario.find(" us\n"), std::string::npos) << "no bounce in the replay";
  EXPECT_NE(scenario.find("set ufoni+"), std::string::npos) << "no arranged game in the replay";
  EXPECT_NE(scenario.find("wait 200000 us\n"), std::string::npos) << "no end screen in the replay";
  EXPECT_GT(summary.power_ons, 1u);

  app::Session session(app::make_engine({kind, UFONI_FIRMWARE_ELF}));
  const app::Scenario parsed = app::parse_scenario(scenario, "replay", ".");
  app::ScenarioRunner runner(session, {});
  runner.validate(parsed);
  const auto failures = runner.run(parsed);
  for (const auto& f : failures) ADD_FAILURE() << "line " << f.line << ": " << f.what;
  EXPECT_TRUE(failures.empty());
}

// A broken rule stops the soak at that frame with a report that names the
// seed and the frame and ends in the expectation that fails.
TEST(SoakStop, StopsAtTheBrokenFrameWithAReplay) {
  auto engine = engine::make_host_engine();
  SoakOptions options;
  options.frames = 1000;
  options.seed = 21;
  options.progress = [&](std::uint64_t frames) {
    if (frames != 256) return;
    const auto score0 = engine->find_symbol("score0");
    engine->write_memory(score0->address, {3});
  };
  SoakRunner runner(*engine, options);
  const auto failure = runner.run();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->frame, 257u);
  EXPECT_NE(failure->what.find("score0 is 3"), std::string::npos) << failure->what;
  EXPECT_EQ(runner.summary().frames, 257u);
  EXPECT_GE(runner.summary().violations, 1u);
  EXPECT_NE(failure->scenario.find("seed 21, soak frame 257"), std::string::npos) << failure->scenario;
  int destroyed = 0;
  const GameState state = GameView(*engine).read();
  for (const Alien& a : state.aliens[0]) destroyed += a.living() ? 0 : 1;
  const std::string& text = failure->scenario;
  EXPECT_EQ(text.substr(text.rfind("expect")), "expect score0 == " + std::to_string(destroyed) + "\n");
  EXPECT_NO_THROW(app::parse_scenario(failure->scenario, "failure", "."));
}

TEST(SoakReplay, HostReplayReachesTheSoaksState) { replay_matches("host", 500, 78); }
TEST(SoakReplay, ArmReplayReachesTheSoaksState) { replay_matches("arm", 900, 49); }

}  // namespace
}  // namespace ufo::soak
