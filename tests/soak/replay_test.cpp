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

namespace ufoni::soak {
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
                    (image[static_cast<std::size_t>(y * 128 + x)] ? " on" : " off"));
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

TEST(Replay, HostReplayReachesTheSoaksState) { replay_matches("host", 500, 38); }
TEST(Replay, ArmReplayReachesTheSoaksState) { replay_matches("arm", 900, 49); }

}  // namespace
}  // namespace ufoni::soak
