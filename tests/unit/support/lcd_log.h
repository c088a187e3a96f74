// Where the display data of an LCD log landed, as tests read it back.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"

namespace ufo::test_support {

struct DataWrite {
  int x = 0;     // display column 0-127
  int page = 0;  // 0-7
  std::uint8_t value = 0;
  bool operator==(const DataWrite&) const = default;
};

// Replays the controllers' command/data log: SET_X and SET_Y commands move a
// controller's column and page, each data byte lands there and advances the
// column (wrapping 63 -> 0 within the controller).
std::vector<DataWrite> decode_data(const std::vector<board::LcdTransfer>& log);

}  // namespace ufo::test_support
