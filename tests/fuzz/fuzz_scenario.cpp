// Feeds arbitrary text to the scenario parser. A bad line must come back as
// InputError "FILE:LINE: what"; anything else escaping, a crash, a leak or a
// hang is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/errors.h"
#include "app/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string file = "fuzz.scn";
  try {
    const auto scenario = ufoni::app::parse_scenario(text, file, ".");
    int last_line = 0;
    for (const auto& step : scenario.steps) {
      // Steps keep the order of their lines, one step a line at most.
      if (step.line <= last_line) std::abort();
      last_line = step.line;
    }
  } catch (const ufoni::app::InputError& e) {
    if (std::string_view(e.what()).substr(0, file.size() + 1) != file + ":") std::abort();
  }
  return 0;
}
