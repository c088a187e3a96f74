/*
 * Checks game states, and pictures of a 128 by 64 display, against the rules of an alien-shooting
 * game and returns the broken rules as a list, empty when none is found. One function judges a
 * single state, another the change between two states one frame apart, a third the first state of
 * a new game; two more compare a picture with what the state says should be on it. They keep
 * nothing between calls and do not call each other, so the rules on single states are not repeated
 * when a step is checked. The formation's common offset and the rocket overlap test are what the
 * state and step checks share.
 */
#include "tests/soak/checks.h"

#include <algorithm>
#include <optional>
#include <sstream>

namespace ufo::soak {

namespace {

constexpr int kPlayWidth = 94;   // columns 0-93
constexpr int kPlayPages = 7;    // pages 0-6, rows 0-55; the tank has page 7
constexpr int kTankRow = 60;
constexpr int kTankMin = 1;
constexpr int kTankMax = 81;
// Odd like the rest of the tank's columns: it moves by 2, so its column stays odd from here on.
constexpr int kTankStart = 63;
constexpr int kLoseRow = 55;

using Sprite = std::array<std::uint8_t, 11>;
// [row][phase]: phase 0 while animace is true, 1 while it is false.
constexpr std::array<std::array<Sprite, 2>, kRows> kSprites = {{
    {{{0x70, 0x18, 0x7C, 0xB6, 0x3C, 0x3C, 0x3C, 0xB6, 0x7C, 0x18, 0x70},
      {0x0E, 0x90, 0x7C, 0x36, 0x3C, 0x3C, 0x3C, 0x36, 0x7C, 0x90, 0x0E}}},
    {{{0x80, 0xB0, 0x48, 0xFE, 0x7E, 0xDE, 0x7E, 0xFE, 0x48, 0xB0, 0x80},
      {0x40, 0x80, 0x78, 0xFE, 0x7E, 0xDE, 0x7E, 0xFE, 0x78, 0x80, 0x40}}},
    {{{0x80, 0x80, 0xDC, 0x34, 0xFE, 0x3A, 0xFE, 0x34, 0xDC, 0x80, 0x80},
      {0x80, 0x80, 0xDC, 0x34, 0xEE, 0x2A, 0xEE, 0x34, 0xDC, 0x80, 0x80}}},
}};

// Callers widen small fields with int{} first, because a stream prints a char-sized integer as a
// character and not as a number.
template <typename... Args>
std::string str(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  return out.str();
}

std::string alien_name(int i, int j) { return str("alien [", i, "][", j, "]"); }

// The formation's common offset from its start, taken from the first living
// alien; none when no alien lives.
std::optional<std::pair<int, int>> offset(const GameState& s) {
  // Destroyed aliens are skipped because they stay where they were hit while the rest move on. Any
  // living alien would give the same answer as long as the formation is in step, which check_state
  // tests against this result.
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kCols; ++j)
      if (s.aliens[i][j].living())
        return std::pair{s.aliens[i][j].x - kStartX[j], s.aliens[i][j].y - kStartY[i]};
  return std::nullopt;
}

int destroyed_in_row(const GameState& s, int i) {
  int n = 0;
  for (const Alien& a : s.aliens[i]) n += a.status == kDestroyed ? 1 : 0;
  return n;
}

}  // namespace

// The alien's box is 11 columns by 7 rows, its coordinates cut to 8 bits, so x = -2 counts as 254;
// the rocket's are not cut. The rocket is 4 rows high, and the comparisons are strict. An alien at
// (10, 8) is overlapped by rocket columns 11 to 20 and rocket rows 5 to 14.
bool rocket_overlaps(int rocket_x, int rocket_y, int alien_x, int alien_y) {
  const int ax = alien_x & 0xFF;
  const int ay = alien_y & 0xFF;
  return rocket_x > ax && rocket_x < ax + 11 && rocket_y + 4 > ay && rocket_y < ay + 7;
}

// Collects violations instead of stopping at the first, so one fault may be reported several
// times. The second string of an entry is an expect line stating the rule for that state, or empty
// where none is given.
std::vector<Violation> check_state(const GameState& s) {
  std::vector<Violation> v;
  if (s.tank_y != kTankRow) v.push_back({str("tank on row ", s.tank_y, ", not ", kTankRow), ""});
  if (s.tank_x < kTankMin || s.tank_x > kTankMax || s.tank_x % 2 == 0)
    v.push_back({str("tank at x = ", s.tank_x, ", outside the odd columns 1 to 81"), ""});

  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kCols; ++j)
      if (s.aliens[i][j].status != kActive && s.aliens[i][j].status != kDestroyed)
        v.push_back({str(alien_name(i, j), " has status ", int{s.aliens[i][j].status}), ""});

  // The count kept for a row must equal its destroyed aliens, so three destroyed in row 0 need
  // score0 == 3.
  for (int i = 0; i < kRows; ++i) {
    const int dead = destroyed_in_row(s, i);
    if (s.score[i] != dead)
      v.push_back({str("score", i, " is ", int{s.score[i]}, " but row ", i, " has ", dead, " destroyed aliens"),
                   str("expect score", i, " == ", dead)});
  }

  const auto off = offset(s);
  if (off) {
    const auto [dx, dy] = *off;
    // The formation moves 2 columns sideways or 4 rows down, and never up. An offset of (-6, 8) is
    // therefore reachable, while (3, 0) or (0, -4) is not.
    if (dx % 2 != 0 || dy % 4 != 0 || dy < 0)
      v.push_back({str("formation offset (", dx, ", ", dy, ") is no sum of its steps"), ""});
    // The sentinels are always replaced, since an offset exists only when some alien lives. right
    // is one past the last column, so the widest allowed span is columns 1 to 92.
    int left = 1000, right = -1000;
    for (int i = 0; i < kRows; ++i) {
      for (int j = 0; j < kCols; ++j) {
        const Alien& a = s.aliens[i][j];
        if (!a.living()) continue;
        if (a.x != kStartX[j] + dx || a.y != kStartY[i] + dy)
          v.push_back({str("living ", alien_name(i, j), " at (", a.x, ", ", a.y,
                           ") is out of step with the formation's offset (", dx, ", ", dy, ")"),
                       ""});
        left = std::min(left, a.x);
        right = std::max(right, a.x + 11);
        if (s.game_on && a.y >= kLoseRow)
          v.push_back({str("living ", alien_name(i, j), " on row ", a.y, " while a game is on"), ""});
      }
    }
    if (left < 1 || right > 93)
      v.push_back({str("formation spans columns ", left, " to ", right - 1, ", outside the play field"), ""});
    // A row with a living alien must have its y_f at the row's current height. A wiped-out row may
    // hold either that height or -1. The height comes from the common offset, so it is known even
    // for a row with nobody left.
    for (int i = 0; i < kRows; ++i) {
      const bool row_alive = destroyed_in_row(s, i) < kCols;
      const int row_y = kStartY[i] + dy;
      if (row_alive && s.y_f[i] != row_y)
        v.push_back({str("y_f[", i, "] is ", int{s.y_f[i]}, " but row ", i, " stands at y = ", row_y), ""});
      if (!row_alive && s.y_f[i] != -1 && s.y_f[i] != row_y)
        v.push_back({str("y_f[", i, "] of wiped-out row ", i, " is ", int{s.y_f[i]}, ", neither -1 nor ", row_y),
                     ""});
    }
  }
  if (s.drop != 0 && s.drop != 1) v.push_back({str("drop is ", int{s.drop}), ""});

  if (s.rocket_status != kActive && s.rocket_status != kDestroyed)
    v.push_back({str("rocket status ", int{s.rocket_status}), ""});
  // A rocket starts on row 60, 6 columns right of the tank, and rises 4 rows a frame, so its rows
  // are 60, 56 and so on to 0 and then -4. With the tank on odd columns 1 to 81, the rocket's
  // column is odd and between 7 and 87.
  if (s.rocket_status == kActive) {
    if (s.rocket_y < -4 || s.rocket_y > kTankRow || (kTankRow - s.rocket_y) % 4 != 0 || s.rocket_x < kTankMin + 6 ||
        s.rocket_x > kTankMax + 6 || s.rocket_x % 2 == 0)
      v.push_back({str("rocket in flight at (", s.rocket_x, ", ", s.rocket_y, "), off its flight path"),
                   "expect raketa+8:1 == 2"});
    // A hit ends both the alien and the flight, so a rocket still active must not overlap a living
    // alien.
    for (int i = 0; i < kRows; ++i)
      for (int j = 0; j < kCols; ++j) {
        const Alien& a = s.aliens[i][j];
        if (a.living() && rocket_overlaps(s.rocket_x, s.rocket_y, a.x, a.y))
          v.push_back({str("rocket at (", s.rocket_x, ", ", s.rocket_y, ") overlaps living ", alien_name(i, j),
                           " at (", a.x, ", ", a.y, ") without a hit"),
                       "expect raketa+8:1 == 2"});
      }
  }

  const int living = s.living_count();
  if (s.game_on) {
    if (s.konec) v.push_back({"konec is set while a game is on", "expect konec == 0"});
    if (living == 0) v.push_back({"a game is on with no living alien", "expect GAME_ON == 0"});
  } else {
    if (!s.konec) v.push_back({"the game ended without konec", "expect konec == 1"});
    // A win means exactly that no alien lives. A game lost with none living breaks this rule and
    // the low-alien rule below, and gives two entries.
    if (s.vyhra != (living == 0))
      v.push_back({str("game ended with vyhra = ", s.vyhra, " and ", living, " living aliens"), ""});
    if (!s.vyhra) {
      bool low = false;
      for (const auto& row : s.aliens)
        for (const Alien& a : row) low = low || (a.living() && a.y >= kLoseRow);
      if (!low) v.push_back({"game lost with no living alien on row 55 or below", ""});
    }
  }
  return v;
}

// prev and cur must be one frame apart; the limits on movement below hold for a single frame only.
std::vector<Violation> check_step(const GameState& prev, const GameState& cur) {
  std::vector<Violation> v;
  int hits = 0;
  // These hold the last hit found, so they are used only when there was exactly one.
  int hit_i = -1, hit_j = -1;
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const Alien& p = prev.aliens[i][j];
      const Alien& c = cur.aliens[i][j];
      if (!p.living() && c.living()) v.push_back({str(alien_name(i, j), " came back to life"), ""});
      if (p.living() && !c.living()) {
        ++hits;
        hit_i = i;
        hit_j = j;
      }
      // Only aliens already destroyed in prev must stay put; one hit in this frame may have moved
      // before the hit.
      if (!p.living() && !c.living() && (p.x != c.x || p.y != c.y))
        v.push_back({str("destroyed ", alien_name(i, j), " moved"), ""});
    }
  }
  if (hits > 1) v.push_back({str(hits, " aliens destroyed in one frame"), ""});
  if (cur.score_sum() - prev.score_sum() != hits)
    v.push_back({str("the counts rose by ", cur.score_sum() - prev.score_sum(), " for ", hits, " hits"), ""});
  if (hits == 1) {
    // The positions in cur are the ones to compare, because formation and rocket may both have
    // moved in the frame of the hit.
    const Alien& a = cur.aliens[hit_i][hit_j];
    if (!rocket_overlaps(cur.rocket_x, cur.rocket_y, a.x, a.y))
      v.push_back({str(alien_name(hit_i, hit_j), " at (", a.x, ", ", a.y, ") destroyed by a rocket at (",
                       cur.rocket_x, ", ", cur.rocket_y, ") that does not overlap it"),
                   ""});
  }

  const auto p_off = offset(prev);
  const auto c_off = offset(cur);
  // Offsets are compared, not positions, so the result holds even when the alien that gave prev's
  // offset has just been destroyed. When the last alien dies, cur has no offset and the check is
  // skipped.
  if (p_off && c_off) {
    const int ddx = c_off->first - p_off->first;
    const int ddy = c_off->second - p_off->second;
    // One frame allows a sideways step or a step down, not both: (2, 0) and (0, 4) pass, (2, 4)
    // does not.
    const bool ok = (ddy == 0 && (ddx == 0 || ddx == 2 || ddx == -2)) || (ddy == 4 && ddx == 0);
    if (!ok) v.push_back({str("formation moved by (", ddx, ", ", ddy, ") in one frame"), ""});
  }

  const int tank_step = cur.tank_x - prev.tank_x;
  if (tank_step != 0 && tank_step != 2 && tank_step != -2)
    v.push_back({str("tank moved by ", tank_step, " in one frame"), ""});

  // The status a rocket that flew or was fired in this frame must end with: a hit finishes its
  // flight at once.
  const std::uint8_t after_hit = hits == 1 ? kDestroyed : kActive;
  // From above row -4 an active rocket must rise by exactly 4 in the same column, for example from
  // 56 to 52. One already at -4 has no further move, so it is judged as out of flight below.
  if (prev.rocket_status == kActive && prev.rocket_y > -4) {
    // A rocket that rose above the display is not cleared, so the frame's
    // first access, and with it the boundary, comes after the move that ends
    // its flight.
    const bool ended_above = cur.rocket_y < 0 && cur.rocket_status == kDestroyed;
    if (cur.rocket_x != prev.rocket_x || cur.rocket_y != prev.rocket_y - 4 ||
        (cur.rocket_status != after_hit && !ended_above))
      v.push_back({str("rocket went from (", prev.rocket_x, ", ", prev.rocket_y, ") in flight to (", cur.rocket_x,
                       ", ", cur.rocket_y, ") status ", int{cur.rocket_status}),
                   ""});
  } else {
    // A new rocket is placed from the tank's column in cur, not in prev: a tank now at 63 gives a
    // rocket at (69, 60). It may hit in the very frame it is fired, hence after_hit.
    const bool fired = cur.rocket_y == kTankRow && cur.rocket_x == cur.tank_x + 6 && cur.rocket_status == after_hit;
    // Without a shot the finished rocket keeps its last position, and nothing can be destroyed.
    const bool idle = cur.rocket_status == kDestroyed && hits == 0 && cur.rocket_x == prev.rocket_x &&
                      cur.rocket_y == prev.rocket_y;
    if (!fired && !idle)
      v.push_back({str("rocket went from (", prev.rocket_x, ", ", prev.rocket_y, ") out of flight to (",
                       cur.rocket_x, ", ", cur.rocket_y, ") status ", int{cur.rocket_status}, " with the tank at ",
                       cur.tank_x),
                   ""});
  }
  return v;
}

std::vector<Violation> check_game_start(const GameState& s) {
  std::vector<Violation> v;
  if (s.tank_x != kTankStart) v.push_back({str("a new game's tank at x = ", s.tank_x), "expect hrac+0:4 == 63"});
  if (s.rocket_status != kDestroyed)
    v.push_back({"a rocket in flight at a new game's first boundary", "expect raketa+8:1 == 2"});
  if (s.living_count() != kRows * kCols)
    v.push_back({str("a new game's first boundary with ", s.living_count(), " living aliens"), ""});
  // By the first boundary the formation may already have made one step to the right, but none to
  // the left or down.
  const auto off = offset(s);
  if (off && !(off->second == 0 && (off->first == 0 || off->first == 2)))
    v.push_back({str("a new game's formation at offset (", off->first, ", ", off->second, ")"), ""});
  return v;
}

// Aliens are expected where drawn has them, while the rocket is taken from now. The image is read
// row by row, 128 entries to a row, nonzero meaning lit.
std::vector<Violation> check_playfield(const Image& image, const GameState& drawn, const GameState& now) {
  std::array<std::array<std::uint8_t, kPlayWidth>, kPlayPages> expected{};
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      const Alien& a = drawn.aliens[i][j];
      if (!a.living()) continue;
      // The display cursor takes 8-bit coordinates, limited to 127 and 63.
      const int col = std::min(a.x & 0xFF, 127);
      // Sprites land on whole pages, so y = 20 and y = 16 both draw on page 2 with the same bytes.
      // A y of -4 becomes 252, is limited to 63 and falls on page 7, outside the field compared
      // here.
      const int page = std::min(a.y & 0xFF, 63) / 8;
      const Sprite& sprite = kSprites[i][drawn.animace ? 0 : 1];
      for (int k = 0; k < 11; ++k)
        if (page < kPlayPages && col + k < kPlayWidth) expected[page][col + k] = sprite[k];
    }
  }
  const bool rocket_on_display = now.rocket_y >= 0 && now.rocket_y <= 63;
  // On its multiples of 4 the 4-row rocket fits within one page, so a single page number covers
  // it.
  const int rocket_page = rocket_on_display ? now.rocket_y / 8 : -1;

  int stray = 0, missing = 0;
  int stray_x = 0, stray_y = 0, missing_x = 0, missing_y = 0;
  for (int page = 0; page < kPlayPages; ++page) {
    for (int x = 0; x < kPlayWidth; ++x) {
      // The whole 8-pixel column at the rocket's place is left out, lit or dark, since rocket and
      // alien pixels may mix there.
      if (page == rocket_page && x == now.rocket_x) continue;
      for (int bit = 0; bit < 8; ++bit) {
        // Bit 0 is the top row of a page: y = 13 is bit 5 of page 1.
        const int y = page * 8 + bit;
        const bool lit = image[static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)] != 0;
        const bool want = ((expected[page][x] >> bit) & 1) != 0;
        // The post-increment keeps only the first position while the count goes on. The scan runs
        // by page, then column, then bit, so the first pixel is not necessarily the topmost one.
        if (lit && !want && stray++ == 0) stray_x = x, stray_y = y;
        if (!lit && want && missing++ == 0) missing_x = x, missing_y = y;
      }
    }
  }
  std::vector<Violation> v;
  if (stray > 0)
    v.push_back({str("alien picture where no living alien is drawn: ", stray, " lit pixels, first at (", stray_x,
                     ", ", stray_y, ")"),
                 str("expect pixel ", stray_x, " ", stray_y, " off")});
  if (missing > 0)
    v.push_back({str("living alien not drawn: ", missing, " dark pixels, first at (", missing_x, ", ", missing_y,
                     ")"),
                 str("expect pixel ", missing_x, " ", missing_y, " on")});
  return v;
}

std::vector<Violation> check_end_screen(const Image& image, bool won) {
  auto lit = [&](int x, int y) { return image[static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)] != 0; };
  auto any_lit = [&](int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (lit(x, y)) return true;
    return false;
  };
  std::vector<Violation> v;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Eleven character cells of 6 columns starting at column 30 end at column 95. The prompt's
      // two lines take rows 32 to 39 and 40 to 47.
      const bool in_outcome = y >= 10 && y < 18 && x >= 30 && x < 96;
      const bool in_prompt = y >= 32 && y < 48 && x < 102;
      if (lit(x, y) && !in_outcome && !in_prompt) {
        v.push_back({str("end screen: lit pixel outside its texts at (", x, ", ", y, ")"),
                     str("expect pixel ", x, " ", y, " off")});
        // One stray pixel is enough: the text checks below are skipped once the picture has
        // something else on it.
        return v;
      }
    }
  }
  // "PROHRAL JSI" has an eleventh character cell (columns 90-95), "VYHRAL JSI" has not.
  if (any_lit(90, 96, 10, 18) == won)
    v.push_back({str("end screen: outcome text does not read as a ", won ? "won" : "lost", " game"), ""});
  // Looks for at least one lit pixel per text line, not for the letters. Columns 90 to 95 of the
  // outcome are left out, as only a lost game uses them.
  if (!any_lit(30, 90, 10, 18) || !any_lit(0, 102, 32, 40) || !any_lit(0, 90, 40, 48))
    v.push_back({"end screen: a text line is missing", ""});
  return v;
}

}  // namespace ufo::soak
