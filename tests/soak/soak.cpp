/*
 * Plays a seeded random game on an engine and checks it frame by frame until the frame budget is
 * used up or something fails. Each pass of run() plays a bounce if the player wants one, advances
 * to the next frame, and hands over to boundary() when a frame came or to no_frame() when the
 * window ran out. Button changes and waits go to the engine and to the replay log side by side, so
 * that the log retells the run since the last power-on. The first call of fail() fixes the failure
 * and its replay, which ends the loop.
 */
#include "tests/soak/soak.h"

#include <bit>
#include <sstream>

#include "tests/soak/checks.h"

namespace ufo::soak {

// Bit n stands for button mask n, so the set bits are the distinct masks: masks 0, 1, 1 and 5 give
// 0b100011, which counts 3.
int SoakSummary::combinations_seen() const { return std::popcount(combinations); }

// The player must be seeded from options_, since the parameter has been moved from by then; this
// relies on options_ being declared before player_.
SoakRunner::SoakRunner(engine::Engine& engine, SoakOptions options)
    : engine_(engine), options_(std::move(options)), view_(engine), player_(options_.seed) {}

std::optional<SoakFailure> SoakRunner::run() {
  power_on(true);
  while (!failure_ && summary_.frames < options_.frames) {
    bool reached = false;
    Bounce b;
    if (player_.bounce(held_, b)) {
      ++summary_.bounces;
      reached = advance(b.delay_us);
      for (const auto& [mask, us] : b.levels) {
        // A frame that arrives during the bounce drops the remaining levels. Its boundary has to
        // be checked before time goes on, and boundary() then sets the buttons anew.
        if (reached || failure_) break;
        apply(mask);
        reached = advance(us);
      }
    }
    // Skipped when the bounce already ended in a frame: a second advance would run past that
    // boundary unchecked.
    if (!reached && !failure_) reached = advance(kNoFrameWindowUs);
    if (failure_) break;
    if (reached) {
      boundary();
    } else {
      no_frame();
    }
  }
  return failure_;
}

// Sets the buttons before the reset, so that the firmware starts with them held. held_ is assigned
// here and not through apply(), which would log a button change besides the power-on. Clearing
// prev_ together with setting new_game_ keeps boundary() from comparing states across the reset.
void SoakRunner::power_on(bool first) {
  if (!first && options_.before_reset) options_.before_reset(engine_);
  // The first power-on of every soak holds SW1: PTA4 is the NMI_b pin out
  // of reset, and a held SW1 there must not stop the board.
  const Buttons held = first ? static_cast<Buttons>(player_.power_on() | kSw1) : player_.power_on();
  for (int b = 0; b < 4; ++b) engine_.board().set_button(b + 1, ((held >> b) & 1) != 0);
  engine_.reset();
  held_ = held;
  log_.power_on(held);
  prev_.reset();
  new_game_ = true;
  last_won_.reset();
  faults_seen_ = 0;
  player_.new_game();
  ++summary_.power_ons;
  if (held & kSw1) ++summary_.sw1_power_ons;
}

// Writes just the buttons that differ: from 0b0001 to 0b1001 only button 4 is touched. The SW4
// flag is sticky, so a press that is released again within a bounce still counts for no_frame().
void SoakRunner::apply(Buttons held) {
  for (int b = 0; b < 4; ++b) {
    const bool on = ((held >> b) & 1) != 0;
    if (on != (((held_ >> b) & 1) != 0)) engine_.board().set_button(b + 1, on);
  }
  held_ = held;
  sw4_since_boundary_ = sw4_since_boundary_ || (held & kSw4) != 0;
  log_.set_buttons(held);
}

// Runs for `us` microseconds or to the next frame boundary, whichever comes
// first, the way `wait N us` and `wait 1 frames` replay it.
bool SoakRunner::advance(std::uint64_t us) {
  engine::RunLimit limit;
  limit.until = engine_.board().now() + us * board::kMicrosecond;
  limit.frame = engine_.board().frame_count() + 1;
  limit.stop_on_state_change = false;
  const bool reached = engine_.run(limit) == engine::StopReason::kFrame;
  if (reached) {
    log_.wait_frame();
  } else {
    log_.wait_us(us);
  }
  // Comes after the log entry, because fail() takes the replay from the log at once and the wait
  // that led to the fault must be in it.
  check_health();
  return reached;
}

// Counts all faults added since the last look but reports the first of them, as later ones may be
// its consequences. faults_seen_ is the index of that first new fault, so it is read before it is
// moved on.
void SoakRunner::check_health() {
  if (failure_) return;
  const auto& faults = engine_.board().faults();
  if (faults.size() > faults_seen_) {
    summary_.faults += faults.size() - faults_seen_;
    const board::Fault& f = faults[faults_seen_];
    faults_seen_ = faults.size();
    std::ostringstream what;
    // The time is printed before std::hex takes effect and stays decimal; the address and pc after
    // it are hexadecimal.
    what << board::fault_kind_name(f.kind) << " fault at " << f.time / board::kMicrosecond << " us: " << f.what << std::hex << " (address 0x"
         << f.address << ", pc 0x" << f.pc << ")";
    fail(what.str(), "expect state running");
    return;
  }
  if (engine_.state() == engine::FirmwareState::kFrozen) {
    ++summary_.faults;
    fail("frozen: " + engine_.frozen_reason(), "expect state running");
  }
}

// Checks the new state by itself, then against the one before it, then the picture against both.
// prev_ holds a value whenever new_game_ is false, since that flag is cleared below after prev_
// was set.
void SoakRunner::boundary() {
  const GameState s = view_.read();
  std::vector<Violation> v = check_state(s);
  GameState drawn;
  if (new_game_) {
    for (auto& x : check_game_start(s)) v.push_back(std::move(x));
    drawn = start_formation();
  } else {
    for (auto& x : check_step(*prev_, s)) v.push_back(std::move(x));
    drawn = *prev_;
  }
  for (auto& x : check_playfield(engine_.board().image(), drawn, s)) v.push_back(std::move(x));
  ++summary_.frames;
  // The frame is already counted here, so a rule broken at the 257th boundary is reported as soak
  // frame 257. All messages are joined, but the replay ends in the first one's expectation.
  if (!v.empty()) {
    summary_.violations += v.size();
    std::string what = v.front().what;
    for (std::size_t i = 1; i < v.size(); ++i) what += "; " + v[i].what;
    fail(what, v.front().expect);
    return;
  }
  prev_ = s;
  if (new_game_) {
    player_.new_game();
    if (const std::uint16_t mask = player_.arrangement(); mask != 0 && s.game_on) {
      for (const auto& line : view_.destroy(mask)) log_.line(line);
      // Read again after the aliens were marked, or the next check_step() would take the
      // arrangement for something the firmware did in one frame.
      prev_ = view_.read();
      ++summary_.arranged_games;
    }
  }
  // Changed only now, as the tests above ask whether this frame began a game. A frame with the
  // game over makes the next boundary a game start.
  new_game_ = !s.game_on;
  if (!s.game_on) {
    ++summary_.games;
    ++(s.vyhra ? summary_.wins : summary_.losses);
    last_won_ = s.vyhra;
  }
  // The callback may change the firmware's memory: what it writes at frame 256 is met by the
  // checks at frame 257.
  if (options_.progress && summary_.frames % 256 == 0) options_.progress(summary_.frames);
  // Cleared before apply(), which sets it again if the new mask holds SW4; the other way round
  // that press would be forgotten.
  sw4_since_boundary_ = false;
  apply(player_.frame(s, held_));
  summary_.combinations |= static_cast<std::uint16_t>(1u << held_);
}

// Finds out why the window passed without a frame. Play that ended through SW4, a halted firmware,
// a running game and a missing earlier game are sorted out first, so that what remains must be an
// end screen waiting for an answer.
void SoakRunner::no_frame() {
  // SW4 held when a game ends: the end screen is drawn, read and cleared at once.
  if (engine_.state() == engine::FirmwareState::kEnded && sw4_since_boundary_ && last_won_) {
    check_ended_clean();
    return;
  }
  if (engine_.state() != engine::FirmwareState::kRunning) {
    fail(std::string("the firmware is ") + engine::state_name(engine_.state()) + " without SW4 at an end screen",
         "expect state running");
    return;
  }
  const GameState s = view_.read();
  if (s.game_on) {
    fail("no frame for 200 ms while a game is on", "");
    return;
  }
  if (!last_won_) {
    fail("no frame for 200 ms before any game ended", "");
    return;
  }
  ++summary_.end_screens;
  if (s.konec) {
    fail("the end screen was not drawn (konec still set)", "expect konec == 0");
    return;
  }
  if (s.score_sum() != 0 || s.vyhra) {
    fail("the end screen left the counts or vyhra set", "expect vyhra == 0");
    return;
  }
  const auto v = check_end_screen(engine_.board().image(), *last_won_);
  if (!v.empty()) {
    ++summary_.violations;
    fail(v.front().what, v.front().expect);
    return;
  }
  // The player looks at the end screen for a while before answering.
  if (advance(player_.end_delay_us())) {
    fail("a frame at the end screen without SW3", "");
    return;
  }
  // advance() also returns false when it found a fault, so the failure has to be looked at
  // separately.
  if (failure_) return;
  switch (player_.end_choice()) {
    case EndChoice::kNewGame:
      // No advance here: the next pass of run() waits for the frame, and boundary() checks it as a
      // game start because new_game_ is still set from the lost or won game.
      apply(static_cast<Buttons>(player_.end_extras() | kSw3));
      break;
    case EndChoice::kEnd:
      end_play(false);
      break;
    case EndChoice::kBoth:
      end_play(true);
      break;
  }
}

// Holds SW4, with SW3 or with the player's extra buttons, and demands that a whole window passes
// without a frame and leaves the firmware ended.
void SoakRunner::end_play(bool with_sw3) {
  apply(static_cast<Buttons>(kSw4 | (with_sw3 ? kSw3 : player_.end_extras())));
  if (advance(kNoFrameWindowUs)) {
    fail("a frame after SW4 at the end screen", "expect state ended");
    return;
  }
  if (failure_) return;
  if (engine_.state() != engine::FirmwareState::kEnded) {
    fail(std::string("SW4 at the end screen left the firmware ") + engine::state_name(engine_.state()),
         "expect state ended");
    return;
  }
  check_ended_clean();
}

// Play has ended: the display must be blank. Whether SW3 held with SW4 also
// set GAME_ON depends on which of the two reads the press came before.
void SoakRunner::check_ended_clean() {
  ++summary_.play_ends;
  const auto image = engine_.board().image();
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (image[i] != 0) {
      // The image is stored row by row, 128 pixels each: index 300 is x = 44, y = 2.
      const auto x = i % 128, y = i / 128;
      fail("display not cleared after SW4: lit pixel at (" + std::to_string(x) + ", " + std::to_string(y) + ")",
           "expect pixel " + std::to_string(x) + " " + std::to_string(y) + " off");
      return;
    }
  }
  // Reached only with a blank display; a lit pixel returns above and leaves the engine as it was
  // found.
  power_on(false);
}

// Keeps the first failure and ignores later calls. An empty `expect` gives a replay without a
// closing expectation.
void SoakRunner::fail(const std::string& what, const std::string& expect) {
  if (failure_) return;
  SoakFailure f;
  f.frame = summary_.frames;
  f.engine_frame = engine_.board().frame_count();
  f.what = what;
  std::vector<std::string> header = {
      "Soak failure: " + what,
      "engine " + options_.engine_name + ", seed " + std::to_string(options_.seed) + ", soak frame " +
          std::to_string(f.frame) + ", frame " + std::to_string(f.engine_frame) + " since the last power-on",
      "replay: ufoni run FILE --engine " + options_.engine_name};
  if (options_.timing_check) header.push_back("the soak ran with the LCD bus timing check on");
  std::vector<std::string> tail;
  if (!expect.empty()) tail.push_back(expect);
  f.scenario = log_.scenario(header, tail);
  failure_ = std::move(f);
}

}  // namespace ufo::soak
