// What a run leaves to report besides its expectations: a freeze of the
// firmware (why, where, the registers) and the board's faults by kind.
#pragma once

#include <string>
#include <vector>

#include "board/types.h"
#include "engine/engine.h"

namespace ufoni::app {

// "71.4 ms", "2.5 s", "450 ns": a virtual time for people.
std::string time_text(board::Time t);

// The lines below a freeze's reason: its time and PC, and the registers
// when the engine has them.
std::vector<std::string> freeze_details(const engine::FreezeInfo& info);

}  // namespace ufoni::app
