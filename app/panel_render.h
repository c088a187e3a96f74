// Pictures of the panel for the front ends, as pure functions of the
// display: Unicode half-block rows for the terminal and an RGB raster with an
// LCD look (pixel grid, dark pixels on a lit background) for the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/image_io.h"

namespace ufo::app {

// 32 rows of 128 cells, UTF-8; each cell shows two pixel rows:
// " " neither lit, U+2580 upper, U+2584 lower, U+2588 both.
std::vector<std::string> half_block_rows(const Screen& screen);

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, row-major
};

// Where the panel lands in a window of the given size.
struct PanelPlacement {
  int x = 0, y = 0;  // top-left corner of LCD pixel (0, 0)
  int cell = 1;      // size of one LCD pixel in window pixels
};
PanelPlacement place_panel(int width, int height);

// The whole window: the panel, and below it the text lines (the key legend,
// the firmware's state), drawn in a small built-in font.
Canvas render_window(const Screen& screen, int width, int height,
                     const std::vector<std::string>& lines);

// Height of the text area below the panel for a given number of lines.
int text_area_height(int lines);

}  // namespace ufo::app
