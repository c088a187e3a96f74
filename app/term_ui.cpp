#include "app/term_ui.h"

#include <langinfo.h>
#include <ncurses.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/errors.h"
#include "app/panel_render.h"

namespace ufoni::app {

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
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    init_pair(1, COLOR_BLACK, COLOR_WHITE);
  }
}

TermUi::~TermUi() {
  endwin();
  delscreen(screen_);
}

Controls TermUi::poll(std::chrono::steady_clock::time_point now) {
  Controls c;
  for (int ch = getch(); ch != ERR; ch = getch()) {
    KeyAction a = KeyAction::kNone;
    switch (ch) {
      case KEY_LEFT: a = action_for_key(NamedKey::kLeft); break;
      case KEY_RIGHT: a = action_for_key(NamedKey::kRight); break;
      case KEY_UP: a = action_for_key(NamedKey::kUp); break;
      case KEY_ENTER: a = action_for_key(NamedKey::kEnter); break;
      default:
        if (ch >= 0 && ch < 128) a = action_for_char(static_cast<char32_t>(ch));
    }
    if (a == KeyAction::kQuit) c.quit = true;
    if (a == KeyAction::kPause) c.toggle_pause = true;
    if (const int b = button_of(a)) hold_.key_event(b, now);
  }
  for (int b = 1; b <= 4; ++b) c.buttons[b - 1] = hold_.held(b, now);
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

}  // namespace ufoni::app
