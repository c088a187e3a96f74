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

namespace {

// Steps keep the order of their lines, one step a line at most, and a
// block's steps come after its own line.
void check_order(const std::vector<ufo::app::Step>& steps, int& last_line) {
  for (const auto& step : steps) {
    if (step.line <= last_line) std::abort();
    last_line = step.line;
    if (const auto* r = std::get_if<ufo::app::steps::Repeat>(&step.action)) check_order(r->body, last_line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string file = "fuzz.scn";
  try {
    const auto scenario = ufo::app::parse_scenario(text, file, ".");
    int last_line = 0;
    check_order(scenario.steps, last_line);
  } catch (const ufo::app::InputError& e) {
    if (std::string_view(e.what()).substr(0, file.size() + 1) != file + ":") std::abort();
  }
  return 0;
}
