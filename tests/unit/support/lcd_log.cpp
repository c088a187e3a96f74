/*
 * Turns an LCD transfer log into a list of data writes, keeping a separate column and page for
 * each controller, all starting at 0.
 */
#include "tests/unit/support/lcd_log.h"

#include <array>

namespace ufo::test_support {

std::vector<DataWrite> decode_data(const std::vector<board::LcdTransfer>& log) {
  std::array<int, 2> column{0, 0};
  std::array<int, 2> page{0, 0};
  std::vector<DataWrite> out;
  for (const auto& t : log) {
    const int c = t.controller & 1;
    if (!t.data) {
      // 0x45 sets column 5.
      if ((t.value & 0xC0) == 0x40) column[c] = t.value & 63;
      if ((t.value & 0xF8) == 0xB8) page[c] = t.value & 7;
      continue;
    }
    // Controller 1 at column 5 gives x = 69.
    out.push_back({c * 64 + column[c], page[c], t.value});
    column[c] = (column[c] + 1) & 63;
  }
  return out;
}

}  // namespace ufo::test_support
