// Basic types shared by every board model: virtual time, faults, signals.
#pragma once

#include <cstdint>
#include <string>

namespace ufoni::board {

// Virtual time in picoseconds since power-on. 2^64 ps is about 213 days.
using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1'000;
inline constexpr Time kMicrosecond = 1'000'000;
inline constexpr Time kMillisecond = 1'000'000'000;
inline constexpr Time kSecond = 1'000'000'000'000;

// Who performs a bus access: the main thread (thread mode) or an exception
// handler. Only thread-mode accesses end a quiet stretch (see frames).
enum class Context : std::uint8_t { kThread, kHandler };

// Something a model could not honour: an access to an unmodelled address, a
// write to a read-only register, a register reached through a closed clock
// gate, a line driven against the data sheet's timing.
struct Fault {
  Time time = 0;
  std::uint32_t address = 0;  // the register or memory address involved, 0 if none
  std::uint32_t pc = 0;       // filled in by the engine when it knows it, else 0
  std::string what;           // one line, e.g. "write to read-only register GPIOA_PDIR"
};

// The named lines of the board that traces can follow.
enum class Signal : std::uint8_t {
  kRS, kE, kCS1, kCS2, kSTR, kCLK, kDAT, kRST,  // LCD module inputs
  kSW1, kSW2, kSW3, kSW4,                       // button levels (true = released, pin high)
};
inline constexpr int kSignalCount = 12;
const char* signal_name(Signal s);

}  // namespace ufoni::board
