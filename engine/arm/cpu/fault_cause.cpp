/*
 * Turns a fault cause into a short English phrase; the text is a string literal, so it stays valid
 * for the whole run and the caller must not free it.
 */
#include "engine/arm/cpu/cpu.h"

namespace ufo::engine::arm::cpu {

const char* fault_cause_name(FaultCause c) {
  switch (c) {
    case FaultCause::kNone: return "no fault";
    case FaultCause::kUndefined: return "undefined instruction";
    case FaultCause::kUnaligned: return "unaligned access";
    case FaultCause::kInvalidState: return "invalid state (Thumb bit clear)";
    case FaultCause::kBreakpoint: return "breakpoint (BKPT) with no debugger";
    case FaultCause::kSvcNotTaken: return "SVC that cannot be taken";
    case FaultCause::kBusError: return "bus error";
    case FaultCause::kExceptionReturn: return "invalid exception return";
    case FaultCause::kVectorRead: return "vector or stack frame not accessible";
  }
  // Reached only by a value that has no case above.
  return "fault";
}

}  // namespace ufo::engine::arm::cpu
