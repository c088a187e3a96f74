// The terminal front end (ncurses): the panel in Unicode half blocks, 128 x 32
// cells, and the key legend and status below it. Keys are read as bytes and
// parsed here (TermKeyParser), so that the kitty keyboard protocol's release
// reports can be used where the terminal offers them.
#pragma once

#include <memory>

#include "app/keys.h"
#include "app/play.h"

struct screen;  // ncurses' SCREEN

namespace ufo::app {

class TermUi : public Frontend {
 public:
  // Throws InputError when standard input or output is not a terminal.
  TermUi();
  ~TermUi() override;
  TermUi(const TermUi&) = delete;
  TermUi& operator=(const TermUi&) = delete;

  Controls poll(std::chrono::steady_clock::time_point now) override;
  KeyMode key_mode() const override { return mode_; }
  void draw(const Screen& screen, const std::vector<std::string>& lines) override;
  // Writes the panel's half-block rows and the text lines as UTF-8 text.
  void capture(const std::filesystem::path& path) override;

 private:
  ::screen* screen_ = nullptr;  // ncurses' SCREEN
  // Asks the terminal whether it speaks the kitty keyboard protocol and, if
  // so, turns on its press/repeat/release reports.
  void detect_key_releases();

  TermKeyParser parser_;
  KeyMode mode_ = KeyMode::kRepeatsOnly;
  std::vector<std::string> last_rows_;
};

}  // namespace ufo::app
