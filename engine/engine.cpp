/*
 * Maps each firmware state to fixed text; a value outside the enum yields "?".
 */
#include "engine/engine.h"

namespace ufo::engine {

const char* state_name(FirmwareState s) {
  switch (s) {
    case FirmwareState::kRunning: return "running";
    case FirmwareState::kEnded: return "ended";
    case FirmwareState::kFrozen: return "frozen";
  }
  return "?";
}

}  // namespace ufo::engine
