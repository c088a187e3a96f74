#include "board/types.h"

namespace ufoni::board {

const char* signal_name(Signal s) {
  switch (s) {
    case Signal::kRS: return "RS";
    case Signal::kE: return "E";
    case Signal::kCS1: return "CS1";
    case Signal::kCS2: return "CS2";
    case Signal::kSTR: return "STR";
    case Signal::kCLK: return "CLK";
    case Signal::kDAT: return "DAT";
    case Signal::kRST: return "RST";
    case Signal::kSW1: return "SW1";
    case Signal::kSW2: return "SW2";
    case Signal::kSW3: return "SW3";
    case Signal::kSW4: return "SW4";
  }
  return "?";
}

}  // namespace ufoni::board
