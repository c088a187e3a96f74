#include "engine/symbol_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ufo::engine {
namespace {

TEST(SymbolName, DemanglesToTheNameCallersLookUp) {
  struct Case {
    const char* raw;
    const char* name;
  };
  const Case cases[] = {
      {"_ZL7my_time", "my_time"},           // file-scope static
      {"_Z8Get_Timev", "Get_Time"},         // function: no parameter list
      {"_ZZ8Wait_NopmE1i", "Wait_Nop(unsigned long)::i"},  // static inside a function
      {"GAME_ON", "GAME_ON"},               // not mangled
      {"_Zgarbage", "_Zgarbage"},           // does not demangle
  };
  for (const Case& c : cases) EXPECT_EQ(demangle_symbol(c.raw), c.name) << c.raw;
}

TEST(SymbolName, NameThatWouldExpandWithoutBoundIsKept) {
  // Each level refers to the one before twice: this demangles to megabytes.
  std::string raw = "_Z1vI1aIiiE";
  const char* digits = "0123456789ABCDEFGHIJ";
  for (int k = 1; k <= 19; ++k) raw += std::string("S0_IS") + digits[k] + "_S" + digits[k] + "_E";
  raw += "E";
  EXPECT_EQ(demangle_symbol(raw), raw);
  EXPECT_EQ(demangle_symbol(std::string(2000, 'a')), std::string(2000, 'a'));
}

}  // namespace
}  // namespace ufo::engine
