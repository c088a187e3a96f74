#include "app/term_ui.h"

#include <langinfo.h>
#include <ncurses.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/errors.h"
#include "app/panel_render.h"

namespace ufo::app {

TermUi::TermUi() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    throw InputError("no display and no terminal: run ufoni play in a terminal or with a display, "
                     "or use ufoni run for scripted play");
  }
  std::setlocale(LC_ALL, "");
  // Half blocks need a UTF-8 locale; fall back to the C one that every
  // system has.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  set_escdelay(25);
  // newterm, unlike initscr, returns instead of exiting for an unknown terminal.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') throw InputError("cannot start the terminal: TERM is not set");
  screen_ = newterm(term, stdout, stdin);
  if (screen_ == nullptr) {
    throw InputError(std::string("cannot start the terminal: TERM '") + term +
                     "' is not in the terminal database");
  }
  set_term(screen_);
  cbreak();
  noecho();
  // Raw bytes: the key sequences are parsed by TermKeyParser.
  keypad(stdscr, FALSE);
  detect_key_releases();
  nodelay(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_BLACK, COLOR_WHITE);
  }
}

TermUi::~TermUi() {
  if (mode_ == KeyMode::kPressRelease) {
    std::fputs("\x1b[<u", stdout);  // back to the terminal's earlier key reports
    std::fflush(stdout);
  }
  endwin();
  delscreen(screen_);
}

void TermUi::detect_key_releases() {
  // The protocol's query, then the device attributes request that every
  // terminal answers: a protocol answer before it means support.
  std::fputs("\x1b[?u\x1b[c", stdout);
  std::fflush(stdout);
  timeout(50);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!parser_.device_attributes_seen() && std::chrono::steady_clock::now() < give_up) {
    const int ch = getch();
    if (ch == ERR) continue;
    const char byte = static_cast<char>(ch);
    parser_.feed(std::string_view(&byte, 1), false);  // keys pressed this early are dropped
  }
  if (parser_.protocol_flags()) {
    // Disambiguated keys (1), event types (2), every key as an escape code (8).
    std::fputs("\x1b[>11u", stdout);
    std::fflush(stdout);
    mode_ = KeyMode::kPressRelease;
  }
  parser_ = TermKeyParser{};
}

Controls TermUi::poll(std::chrono::steady_clock::time_point) {
  Controls c;
  std::string bytes;
  for (int ch = getch(); ch != ERR; ch = getch()) bytes += static_cast<char>(ch);
  for (const KeyEvent& e : parser_.feed(bytes)) {
    if (e.action == KeyAction::kQuit) c.quit = true;
    if (e.action == KeyAction::kPause) c.toggle_pause = true;
    // Ctrl-C reported as a key (the protocol's reports carry no signal).
    if (e.action == KeyAction::kInterrupt) std::raise(SIGINT);
    if (const int b = button_of(e.action)) c.buttons.push_back({b, e.kind});
  }
  return c;
}

void TermUi::draw(const Screen& screen, const std::vector<std::string>& lines) {
  last_rows_ = half_block_rows(screen);
  erase();
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  if (cols < kScreenWidth || rows < kScreenHeight / 2 + 2) {
    mvprintw(0, 0, "ufoni needs a terminal of at least 128 x 34; this one is %d x %d", cols, rows);
  }
  if (has_colors()) attron(COLOR_PAIR(1));
  for (int r = 0; r < static_cast<int>(last_rows_.size()) && r < rows; ++r) {
    mvaddstr(r + (cols < kScreenWidth ? 1 : 0), 0, last_rows_[r].c_str());
  }
  if (has_colors()) attroff(COLOR_PAIR(1));
  int y = kScreenHeight / 2;
  for (const std::string& line : lines) {
    if (y < rows) mvaddnstr(y, 0, line.c_str(), cols);
    ++y;
  }
  for (const std::string& line : lines) last_rows_.push_back(line);
  refresh();
}

void TermUi::capture(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& row : last_rows_) out << row << '\n';
  if (!out) throw InputError(located(path.string(), 0, "cannot be written"));
}

}  // namespace ufo::app
