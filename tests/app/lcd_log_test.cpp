/*
 * Checks the text decode_lcd_transfer() gives for single LCD transfers, from a table of
 * controller, data flag and byte.
 */
#include "app/lcd_log.h"

#include <gtest/gtest.h>

namespace ufo::app {
namespace {

TEST(LcdLog, CommandsAndDataAreDecoded) {
  const struct {
    std::uint8_t controller;
    bool data;
    // Command and argument share a byte: 0x45 is 0x40 plus 5, hence SET_Y 5, while as data it
    // stays 0x45.
    std::uint8_t value;
    const char* text;
  } cases[] = {
      {0, false, 0x3F, "CS1 DISPLAY_ON"},  {1, false, 0x3E, "CS2 DISPLAY_OFF"},
      {0, false, 0x45, "CS1 SET_Y 5"},     {1, false, 0x7F, "CS2 SET_Y 63"},
      {0, false, 0xBB, "CS1 SET_PAGE 3"},  {1, false, 0xC8, "CS2 START_LINE 8"},
      {1, true, 0x3F, "CS2 DATA 0x3F"},    {0, true, 0x45, "CS1 DATA 0x45"},
      {0, false, 0x12, "CS1 UNKNOWN 0x12"}, {0, false, 0xB0, "CS1 UNKNOWN 0xB0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lcd_transfer({0, c.controller, c.data, c.value}), c.text);
  }
}

}  // namespace
}  // namespace ufo::app
