// A Target the stub's owner can also run: toward an engine run's limits,
// stopping first at a breakpoint or a watchpoint, or for one instruction.
#pragma once

#include <optional>

#include "engine/arm/gdb/target.h"
#include "engine/engine.h"

namespace ufo::engine::arm::gdb {

struct RunOutcome {
  std::optional<StopEvent> stop;          // a debugger's stop: breakpoint, watchpoint, the step done
  StopReason reason = StopReason::kTime;  // without one: why the run returned (a limit or the state)
};

class DebugTarget : public Target {
 public:
  // Runs toward the limit. A run resumed from a breakpoint's stop runs that
  // instruction first.
  virtual RunOutcome run(const RunLimit& limit) = 0;
  // One instruction (or one exception entry), unless the limit falls first.
  virtual RunOutcome step(const RunLimit& limit) = 0;
  virtual FirmwareState state() const = 0;
  virtual board::Time now() const = 0;
};

}  // namespace ufo::engine::arm::gdb
