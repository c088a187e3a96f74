// Interactive play: a front end shows the panel and reads the keys; the loop
// paces the firmware to the wall clock.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/image_io.h"
#include "board/types.h"

namespace ufoni::app {

class Session;

// What the player asked for since the last poll.
struct Controls {
  std::array<bool, 4> buttons{};  // SW1..SW4 held now
  bool toggle_pause = false;
  bool quit = false;
};

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual Controls poll(std::chrono::steady_clock::time_point now) = 0;
  // lines: the key legend and the status line.
  virtual void draw(const Screen& screen, const std::vector<std::string>& lines) = 0;
  // Saves what the front end shows (window pixels or terminal text).
  virtual void capture(const std::filesystem::path& path) = 0;
};

struct PlayOptions {
  double speed = 1.0;
  std::optional<board::Time> quit_after;          // virtual time, for scripted runs
  std::optional<std::filesystem::path> capture;   // front end's view when quitting
};

// The status line: engine, virtual time, and the firmware's state
// ("ended", or "frozen" with the reason), or that play is paused.
std::string status_line(const Session& session, bool paused, double speed);

void play(Session& session, Frontend& frontend, const PlayOptions& options);

}  // namespace ufoni::app
