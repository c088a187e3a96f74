// Interactive play: a front end shows the panel and reads the keys; the loop
// paces the firmware to the wall clock.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "app/keys.h"
#include "board/types.h"

namespace ufo::app {

class Session;

struct ButtonEvent {
  int button = 0;  // 1..4
  KeyEventKind kind = KeyEventKind::kPress;
};

// What the player did since the last poll.
struct Controls {
  std::vector<ButtonEvent> buttons;  // in the order they came
  bool toggle_pause = false;
  bool quit = false;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual Controls poll(std::chrono::steady_clock::time_point now) = 0;
  // Whether this front end sees key releases.
  virtual KeyMode key_mode() const = 0;
  // lines: the key legend and the status line.
  virtual void draw(const Screen& screen, const std::vector<std::string>& lines) = 0;
  // Saves what the front end shows (window pixels or terminal text).
  virtual void capture(const std::filesystem::path& path) = 0;
};

struct PlayOptions {
  double speed = 1.0;
  std::optional<board::Time> quit_after;          // virtual time, for scripted runs
  std::optional<std::filesystem::path> capture;   // front end's view when quitting
  // Where to write what the player pressed, as a scenario (on quitting).
  std::optional<std::filesystem::path> save_scenario;
  // A debugger's client holds the target stopped (play --gdb).
  std::function<bool()> debugger_halted;
};

// The status line: engine, the speed asked for and, when short of it, the
// speed reached, virtual time, the firmware's state ("ended", or "frozen"
// with the reason) or that play is paused or a debugger holds the target
// halted, and how keys are read.
std::string status_line(const Session& session, bool paused, double speed, double reached,
                        KeyMode keys, bool halted = false);

void play(Session& session, Frontend& frontend, const PlayOptions& options);

}  // namespace ufo::app
