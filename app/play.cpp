/*
 * Plays a session in step with the wall clock while a front end supplies the keys. Each round
 * polls the front end, passes its key events to the ButtonHold, asks the Pacer for a target in
 * virtual time and runs the session up to it, setting buttons between runs. It then draws the
 * screen with the legend and status line and sleeps out the tick. Button changes go to the session
 * and the recorder together, so the saved scenario holds what the firmware was given.
 */
#include "app/play.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/errors.h"
#include "app/keys.h"
#include "app/pacer.h"
#include "app/scenario_recorder.h"
#include "app/session.h"
#include "app/stop_signal.h"

namespace ufo::app {

std::string status_line(const Session& session, bool paused, double speed, double reached,
                        KeyMode keys, bool halted) {
  const engine::Engine& eng = session.engine();
  char head[128];
  // The speed reached is shown when it falls short of the one asked for.
  char speed_text[48];
  // The 5% margin keeps small timing jitter off the line: at speed 2 the reached figure appears
  // only below 1.9. play() passes the asked speed as reached while paused, so a pause never looks
  // like a shortfall.
  if (reached < speed * 0.95) {
    std::snprintf(speed_text, sizeof speed_text, "X%g (REACHED X%.1f)", speed, reached);
  } else {
    std::snprintf(speed_text, sizeof speed_text, "X%g", speed);
  }
  std::snprintf(head, sizeof head, "%s ENGINE  %s  T %.1f S  ", eng.name(), speed_text,
                static_cast<double>(eng.board().now()) / board::kSecond);
  std::string line = head;
  switch (eng.state()) {
    // A debugger's halt outranks a pause here. Both matter only while the firmware runs; a pause
    // after it ended or froze is appended below.
    case engine::FirmwareState::kRunning: line += halted ? "HALTED" : paused ? "PAUSED" : "RUNNING"; break;
    case engine::FirmwareState::kEnded: line += "ENDED"; break;
    case engine::FirmwareState::kFrozen: line += "FROZEN: " + eng.frozen_reason(); break;
  }
  if (paused && eng.state() != engine::FirmwareState::kRunning) line += " (PAUSED)";
  line += "  ";
  line += key_mode_text(keys);
  const std::string faults = session.faults().counts_text();
  if (!faults.empty()) {
    std::string upper = "  FAULTS: " + faults;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    line += upper;
  }
  return line;
}

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Tested after close(), so a failure to open, to write or to flush the last buffer ends up here.
  if (!out) throw InputError(located(path.string(), 0, "cannot be written"));
}

}  // namespace

void play(Session& session, Frontend& frontend, const PlayOptions& options) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(15);
  Pacer pacer(options.speed, session.board().now(), Clock::now());
  SpeedMeter meter(session.board().now(), Clock::now());
  ButtonHold hold(frontend.key_mode());
  ScenarioRecorder recorder;
  // Calling an empty std::function throws, so the hook is tested first; without one the target
  // counts as not halted.
  const auto halted = [&options] { return options.debugger_halted && options.debugger_halted(); };
  std::array<bool, 4> held{};
  bool at_boundary = false;
  board::Time boundary_time = session.board().now();  // of the last frame boundary
  const auto apply_buttons = [&](Clock::time_point now) {
    const board::Board& board = session.board();
    const auto want = hold.buttons(now, board.frame_count(), board.now(), at_boundary);
    for (int b = 0; b < 4; ++b) {
      // Only differences from held pass, so the session and the recorder see each press or release
      // once.
      if (want[b] == held[b]) continue;
      held[b] = want[b];
      session.set_button(b + 1, held[b]);
      recorder.change(b + 1, held[b], board.frame_count(), board.now(), boundary_time);
    }
  };
  const auto save = [&] {
    if (!options.save_scenario) return;
    write_text(*options.save_scenario, recorder.text(session.board().frame_count(), session.board().now(),
                                                     boundary_time, session.engine().name()));
  };
  try {
    for (;;) {
      const auto now = Clock::now();
      const Controls c = frontend.poll(now);
      if (c.quit || stop_signal() != 0) break;
      if (c.toggle_pause) {
        if (pacer.paused()) {
          pacer.resume(now);
        } else {
          pacer.pause();
        }
      }
      for (const ButtonEvent& e : c.buttons) hold.key(e.button, e.kind, now);
      board::Time target = pacer.target(now, session.board().now());
      // Capped so that the run is not asked to go past the quitting time.
      if (options.quit_after) target = std::min(target, *options.quit_after);
      // Up to the target from frame boundary to frame boundary, where the
      // buttons change; also where a still screen's tap ends.
      for (;;) {
        // Comes before the target test, so keys from this poll take effect even when there is no
        // time to run.
        apply_buttons(now);
        if (session.board().now() >= target) break;
        engine::RunLimit limit;
        limit.until = std::min(target, hold.next_release_time());
        // One frame ahead at most: from frame 41 the run stops at 42, and the buttons are looked
        // at again there.
        limit.frame = session.board().frame_count() + 1;
        limit.stop_on_state_change = false;
        at_boundary = session.run(limit) == engine::StopReason::kFrame;
        // A run that stops inside a frame leaves the older time in place, so the recorder can
        // relate a change to the boundary before it.
        if (at_boundary) boundary_time = session.board().now();
        // Held by a debugger, time does not move: draw and ask again next tick.
        if (halted()) break;
      }
      const double reached = meter.sample(Clock::now(), session.board().now());
      frontend.draw(session.screen(), {kKeyLegend[0], kKeyLegend[1],
                                      status_line(session, pacer.paused(), pacer.speed(),
                                                  pacer.paused() ? pacer.speed() : reached,
                                                  frontend.key_mode(), halted())});
      // Tested after drawing, so the front end has shown the last state before a capture.
      if (options.quit_after && session.board().now() >= *options.quit_after) break;
      // Counted from the start of the round, so the work done is part of the 15 ms; a round that
      // took longer does not sleep.
      std::this_thread::sleep_until(now + kTick);
    }
  } catch (const Interrupted&) {
    save();  // what was played up to the signal
    throw;
  }
  save();
  if (options.capture) frontend.capture(*options.capture);
}

}  // namespace ufo::app
