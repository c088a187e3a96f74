// The soak: a seeded random player drives the firmware frame after frame and
// every frame boundary is checked (game model, play field), the end screen
// is answered with SW3 or SW4, and the firmware is powered on again after
// it has ended. The first broken rule, fault or freeze stops the soak with a
// replay scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/soak/game_view.h"
#include "tests/soak/player.h"
#include "tests/soak/replay.h"

namespace ufo::soak {

// Without a frame for this long the firmware is taken to be at the end screen.
inline constexpr std::uint64_t kNoFrameWindowUs = 200'000;

struct SoakOptions {
  std::uint64_t frames = 10'000;
  std::uint64_t seed = 1;
  std::string engine_name = "host";  // for the replay header
  bool timing_check = false;         // for the replay header
  // Called every 256 frames with the frames done so far.
  std::function<void(std::uint64_t frames)> progress;
  // Called before each power-on reset the soak makes (not the first).
  std::function<void(engine::Engine&)> before_reset;
};

struct SoakSummary {
  std::uint64_t frames = 0;
  std::uint64_t games = 0;  // games that ended: wins + losses
  std::uint64_t wins = 0;
  std::uint64_t losses = 0;
  std::uint64_t power_ons = 0;
  std::uint64_t sw1_power_ons = 0;  // power-ons with SW1 held (PTA4 is NMI_b until Tank_Init)
  std::uint64_t end_screens = 0;
  std::uint64_t play_ends = 0;  // SW4 read at an end screen: the firmware ended
  std::uint64_t bounces = 0;
  std::uint64_t arranged_games = 0;  // games started with aliens marked destroyed
  std::uint64_t faults = 0;
  std::uint64_t violations = 0;
  std::uint16_t combinations = 0;  // bit n: buttons mask n was held in some frame
  int combinations_seen() const;
};

struct SoakFailure {
  std::uint64_t frame = 0;         // frames of the whole soak
  std::uint64_t engine_frame = 0;  // frames since the last power-on
  std::string what;
  std::string scenario;  // replays the run from the last power-on to the failure
};

class SoakRunner {
 public:
  SoakRunner(engine::Engine& engine, SoakOptions options);
  // Plays until options.frames boundaries were checked or the first failure.
  std::optional<SoakFailure> run();
  const SoakSummary& summary() const { return summary_; }
  // The scenario that replays everything since the last power-on up to now,
  // followed by `tail`.
  std::string replay(const std::vector<std::string>& tail) const { return log_.scenario({}, tail); }

 private:
  void power_on(bool first);
  void apply(Buttons held);
  bool advance(std::uint64_t us);
  void check_health();
  void boundary();
  void no_frame();
  void end_play(bool with_sw3);
  void check_ended_clean();
  void fail(const std::string& what, const std::string& expect);

  engine::Engine& engine_;
  SoakOptions options_;
  GameView view_;
  Player player_;
  ReplayLog log_;
  SoakSummary summary_;
  Buttons held_ = 0;
  bool sw4_since_boundary_ = false;  // SW4 held at some time since the last boundary
  std::optional<GameState> prev_;
  bool new_game_ = true;
  std::optional<bool> last_won_;
  std::size_t faults_seen_ = 0;
  std::optional<SoakFailure> failure_;
};

}  // namespace ufo::soak
