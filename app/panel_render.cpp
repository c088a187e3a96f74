/*
 * Draws the LCD screen in two forms: as text rows for a terminal and as an RGB image for a window.
 * For the window, place_panel picks a whole-number scale and a position, then render_window paints
 * frame, background, pixels and text lines in that order, each over the last. All painting ends in
 * Painter::fill, which clips to the canvas, so callers may pass rectangles that reach past its
 * edges.
 */
#include "app/panel_render.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ufo::app {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kFrame{0x30, 0x34, 0x30};      // window around the panel
constexpr Rgb kBackground{0xA8, 0xC6, 0x8A};  // lit LCD background
constexpr Rgb kGrid{0x9A, 0xB7, 0x7E};       // gaps between LCD pixels
constexpr Rgb kDot{0x1C, 0x26, 0x1C};        // a lit (dark) LCD pixel
constexpr Rgb kText{0xD8, 0xDC, 0xD0};

constexpr int kMargin = 12;
constexpr int kGlyphScale = 2;
// Seven glyph rows plus two blank ones, scaled: 18 window pixels per line.
constexpr int kLineHeight = 9 * kGlyphScale;

// 5 x 7 glyphs, seven rows of five columns each, '#' lit.
struct Glyph {
  char c;
  // Row r, column col is at index r * 5 + col, so every string must hold 35 characters.
  const char* rows;
};
constexpr std::array<Glyph, 49> kGlyphs{{
    {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...##...#####.#...##...#####."},
    {'C', ".###.#...##....#....#....#...#.###."}, {'D', "####.#...##...##...##...##...#####."},
    {'E', "######....#....####.#....#....#####"}, {'F', "######....#....####.#....#....#...."},
    {'G', ".###.#...##....#.####...##...#.####"}, {'H', "#...##...##...#######...##...##...#"},
    {'I', ".###...#....#....#....#....#...###."}, {'J', "..###...#....#....#....#.#..#..##.."},
    {'K', "#...##..#.#.#..##...#.#..#..#.#...#"}, {'L', "#....#....#....#....#....#....#####"},
    {'M', "#...###.###.#.##.#.##...##...##...#"}, {'N', "#...##...###..##.#.##..###...##...#"},
    {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
    {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#.#..#..#.#...#"},
    {'S', ".#####....#.....###.....#....#####."}, {'T', "#####..#....#....#....#....#....#.."},
    {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...##...#.#.#...#.."},
    {'W', "#...##...##...##.#.##.#.##.#.#.#.#."}, {'X', "#...##...#.#.#...#...#.#.#...##...#"},
    {'Y', "#...##...#.#.#...#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
    {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
    {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "####.....#....#.###.....#....#####."},
    {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
    {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
    {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
    {' ', "..................................."}, {'/', "....#....#...#...#...#...#....#...."},
    {'-', "...............#####..............."}, {'.', "..........................##...##.."},
    {':', "......##...##........##...##......."}, {'(', "...#...#...#....#....#.....#.....#."},
    {')', ".#.....#.....#....#....#...#...#..."}, {',', ".....................##....#...#..."},
    {'=', "..........#####.....#####.........."}, {'?', ".###.#...#....#...#...#.........#.."},
    {'+', ".......#....#..#####..#....#......."}, {'\'', "..#....#..........................."},
    {'_', "..............................#####"},
}};

// Lower case is folded to upper case, and a character without a glyph is drawn as '?'. The table
// must keep its '?' entry, or the fallback would call itself without end.
const char* glyph_rows(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return g.rows;
  }
  return glyph_rows('?');
}

class Painter {
 public:
  explicit Painter(Canvas& canvas) : c_(canvas) {}
  void fill(int x0, int y0, int w, int h, Rgb colour) {
    // The far edges come from the unclipped origin, so a rectangle starting at -2 with width 5
    // paints columns 0 to 2. A zero or negative size paints nothing.
    const int x1 = std::min(c_.width, x0 + w);
    const int y1 = std::min(c_.height, y0 + h);
    for (int y = std::max(0, y0); y < y1; ++y) {
      for (int x = std::max(0, x0); x < x1; ++x) {
        // Rows are stored top to bottom, three bytes per pixel. The cast comes first so that the
        // product is computed in size_t rather than int.
        std::uint8_t* p = &c_.rgb[(static_cast<std::size_t>(y) * c_.width + x) * 3];
        p[0] = colour.r; p[1] = colour.g; p[2] = colour.b;
      }
    }
  }
  void text(int x, int y, const std::string& s, Rgb colour) {
    for (char ch : s) {
      const char* rows = glyph_rows(ch);
      for (int r = 0; r < 7; ++r) {
        for (int col = 0; col < 5; ++col) {
          if (rows[r * 5 + col] == '#') {
            fill(x + col * kGlyphScale, y + r * kGlyphScale, kGlyphScale, kGlyphScale, colour);
          }
        }
      }
      // Five columns plus one blank, so characters start 12 pixels apart.
      x += 6 * kGlyphScale;
    }
  }

 private:
  Canvas& c_;
};

}  // namespace

// Packs two LCD rows into each text row, so row 3 shows LCD rows 6 and 7. Block characters take
// several bytes in UTF-8, so a row's size() is not its width in columns.
std::vector<std::string> half_block_rows(const Screen& screen) {
  std::vector<std::string> rows;
  rows.reserve(kScreenHeight / 2);
  for (int r = 0; r < kScreenHeight / 2; ++r) {
    std::string line;
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool top = screen[(2 * r) * kScreenWidth + x] != 0;
      const bool bottom = screen[(2 * r + 1) * kScreenWidth + x] != 0;
      if (top && bottom) line += "\u2588";
      else if (top) line += "\u2580";
      else if (bottom) line += "\u2584";
      else line += ' ';
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// Three lines need 3 * 18 + 12 = 66 pixels; zero lines need no margin either.
int text_area_height(int lines) { return lines * kLineHeight + (lines > 0 ? kMargin : 0); }

// Finds the largest whole scale that fits both ways, after setting aside margins and room for
// three text lines. The panel is centred across but fixed to the top margin, leaving spare height
// below for text. In a window too small for scale 1, the panel keeps that scale and its overhang
// is clipped.
PanelPlacement place_panel(int width, int height) {
  PanelPlacement p;
  const int room_w = std::max(kScreenWidth, width - 2 * kMargin);
  const int room_h = std::max(kScreenHeight, height - 2 * kMargin - text_area_height(3));
  p.cell = std::max(1, std::min(room_w / kScreenWidth, room_h / kScreenHeight));
  p.x = std::max(0, (width - p.cell * kScreenWidth) / 2);
  p.y = kMargin;
  return p;
}

Canvas render_window(const Screen& screen, int width, int height,
                     const std::vector<std::string>& lines) {
  // At least one pixel each way, so a zero or negative window size still gives a valid canvas.
  Canvas canvas{std::max(1, width), std::max(1, height), {}};
  canvas.rgb.resize(static_cast<std::size_t>(canvas.width) * canvas.height * 3);
  Painter paint(canvas);
  paint.fill(0, 0, canvas.width, canvas.height, kFrame);
  const PanelPlacement p = place_panel(canvas.width, canvas.height);
  const int border = std::max(2, p.cell);
  paint.fill(p.x - border, p.y - border, p.cell * kScreenWidth + 2 * border,
             p.cell * kScreenHeight + 2 * border, kBackground);
  // From four window pixels per LCD pixel on, a one-pixel gap shows the grid.
  const int gap = p.cell >= 4 ? 1 : 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const int px = p.x + x * p.cell;
      const int py = p.y + y * p.cell;
      // The grid colour fills the whole cell first and the pixel then covers all but its right and
      // bottom edge: at cell 4, a 3 x 3 square remains inside.
      if (gap) paint.fill(px, py, p.cell, p.cell, kGrid);
      paint.fill(px, py, p.cell - gap, p.cell - gap,
                 screen[y * kScreenWidth + x] ? kDot : kBackground);
    }
  }
  // Text starts below the panel's border, so it moves down as the scale grows. Lines past the
  // bottom edge are clipped, not wrapped or scrolled.
  int ty = p.y + p.cell * kScreenHeight + border + kMargin;
  for (const std::string& line : lines) {
    paint.text(kMargin, ty, line, kText);
    ty += kLineHeight;
  }
  return canvas;
}

}  // namespace ufo::app
