// The LCD controllers' log as text: every byte a controller took, with its
// virtual time, which controller, and the command decoded ("CS1 SET_Y 5",
// "CS2 DATA 0x3F").
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"

namespace ufo::app {

// "CS1 SET_PAGE 3", "CS2 DISPLAY_ON", "CS1 DATA 0x3F", "CS2 UNKNOWN 0x12".
std::string decode_lcd_transfer(const board::LcdTransfer& transfer);

class LcdLogWriter {
 public:
  // Throws InputError when the file cannot be written.
  explicit LcdLogWriter(const std::filesystem::path& path);
  // One line per transfer, at time_base + its time.
  void write(const std::vector<board::LcdTransfer>& transfers, board::Time time_base);
  // Closes the file; throws InputError naming it when a write failed.
  void finish();

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

}  // namespace ufo::app
