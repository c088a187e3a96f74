#include "app/play.h"

#include <cstdio>
#include <thread>

#include "app/keys.h"
#include "app/pacer.h"
#include "app/session.h"
#include "app/stop_signal.h"

namespace ufoni::app {

std::string status_line(const Session& session, bool paused, double speed) {
  const engine::Engine& eng = session.engine();
  char head[96];
  std::snprintf(head, sizeof head, "%s ENGINE  X%g  T %.1f S  ", eng.name(), speed,
                static_cast<double>(eng.board().now()) / board::kSecond);
  std::string line = head;
  switch (eng.state()) {
    case engine::FirmwareState::kRunning: line += paused ? "PAUSED" : "RUNNING"; break;
    case engine::FirmwareState::kEnded: line += "ENDED"; break;
    case engine::FirmwareState::kFrozen: line += "FROZEN: " + eng.frozen_reason(); break;
  }
  if (paused && eng.state() != engine::FirmwareState::kRunning) line += " (PAUSED)";
  return line;
}

void play(Session& session, Frontend& frontend, const PlayOptions& options) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(15);
  Pacer pacer(options.speed, session.board().now(), Clock::now());
  std::array<bool, 4> held{};
  for (;;) {
    const auto now = Clock::now();
    const Controls c = frontend.poll(now);
    if (c.quit || stop_signal() != 0) break;
    if (c.toggle_pause) {
      if (pacer.paused()) pacer.resume(now); else pacer.pause();
    }
    for (int b = 0; b < 4; ++b) {
      if (c.buttons[b] != held[b]) {
        held[b] = c.buttons[b];
        session.set_button(b + 1, held[b]);
      }
    }
    board::Time target = pacer.target(now, session.board().now());
    if (options.quit_after) target = std::min(target, *options.quit_after);
    if (target > session.board().now()) {
      engine::RunLimit limit;
      limit.until = target;
      limit.stop_on_state_change = false;
      session.run(limit);
    }
    frontend.draw(session.screen(), {kKeyLegend[0], kKeyLegend[1],
                                    status_line(session, pacer.paused(), pacer.speed())});
    if (options.quit_after && session.board().now() >= *options.quit_after) break;
    std::this_thread::sleep_until(now + kTick);
  }
  if (options.capture) frontend.capture(*options.capture);
}

}  // namespace ufoni::app
