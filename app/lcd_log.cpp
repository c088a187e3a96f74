/*
 * Writes the bytes the LCD controllers took as text, one line each with time, controller and
 * decoded command. The constructor opens the file and writes a heading, write() adds lines, and
 * finish() closes the file and is the only place where a failed write is reported.
 */
#include "app/lcd_log.h"

#include <cstdio>

#include "app/errors.h"

namespace ufo::app {

std::string decode_lcd_transfer(const board::LcdTransfer& t) {
  char text[40];
  // Controllers count from 0 in the transfer and from 1 in the text.
  const int cs = t.controller + 1;
  const unsigned v = t.value;
  if (t.data) {
    std::snprintf(text, sizeof text, "CS%d DATA 0x%02X", cs, v);
  } else if (v == 0x3E || v == 0x3F) {
    std::snprintf(text, sizeof text, "CS%d %s", cs, v == 0x3F ? "DISPLAY_ON" : "DISPLAY_OFF");
  } else if ((v & 0xC0) == 0x40) {
    // The top bits choose the command and the rest is its operand: 0x45 is SET_Y 5, 0xBB is
    // SET_PAGE 3, 0xC0 is START_LINE 0. The patterns do not overlap; what fits none, such as 0x12,
    // is UNKNOWN.
    std::snprintf(text, sizeof text, "CS%d SET_Y %u", cs, v & 0x3F);        // column
  } else if ((v & 0xF8) == 0xB8) {
    std::snprintf(text, sizeof text, "CS%d SET_PAGE %u", cs, v & 0x07);     // page (X address)
  } else if ((v & 0xC0) == 0xC0) {
    std::snprintf(text, sizeof text, "CS%d START_LINE %u", cs, v & 0x3F);
  } else {
    std::snprintf(text, sizeof text, "CS%d UNKNOWN 0x%02X", cs, v);
  }
  return text;
}

LcdLogWriter::LcdLogWriter(const std::filesystem::path& path) : path_(path) {
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) throw InputError(located(path.string(), 0, "cannot be written"));
  out_ << "# virtual time (s)  controller  what it took\n";
}

void LcdLogWriter::write(const std::vector<board::LcdTransfer>& transfers, board::Time time_base) {
  for (const board::LcdTransfer& t : transfers) {
    const board::Time at = time_base + t.time;
    char stamp[40];
    // The remainder is padded to twelve digits, or the fraction would lose its leading zeros.
    std::snprintf(stamp, sizeof stamp, "%llu.%012llu ",
                  static_cast<unsigned long long>(at / board::kSecond),
                  static_cast<unsigned long long>(at % board::kSecond));
    out_ << stamp << decode_lcd_transfer(t) << '\n';
  }
}

void LcdLogWriter::finish() {
  // A second call finds the file closed and does nothing.
  if (!out_.is_open()) return;
  out_.close();
  // Stream errors stick, so this also catches a write() that failed long before.
  if (out_.fail()) throw InputError(located(path_.string(), 0, "cannot be written; the LCD log is incomplete"));
}

}  // namespace ufo::app
