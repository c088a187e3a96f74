// What a front end drives: one CPU executing the firmware against a board.
// Two implementations: the host engine (firmware compiled natively) and the
// ARM engine (the real image in an emulated Cortex-M0+). Front ends never
// know which one runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace ufo::engine {

enum class FirmwareState : std::uint8_t {
  kRunning,  // main has been entered and has not returned
  kEnded,    // main returned; the core loops in _exit (time still runs)
  kFrozen,   // a fault, an unexpected exception or DefaultISR; see frozen_reason()
};
const char* state_name(FirmwareState s);  // "running", "ended", "frozen"

// What a frozen firmware left behind: why, when and where.
struct FreezeInfo {            // valid when state() == kFrozen
  std::string reason;          // e.g. "NMI", "HardFault: undefined instruction", "DefaultISR", "lock-up"
  board::Time time = 0;
  std::uint32_t pc = 0;
  bool has_registers = false;  // false on the host engine
  std::array<std::uint32_t, 17> registers{};  // r0-r15, xPSR
};

// Why run() returned.
enum class StopReason : std::uint8_t {
  kTime,   // virtual time reached RunLimit::until
  kFrame,  // the frame count reached RunLimit::frame (stopped at the boundary)
  kState,  // the firmware ended or froze (and RunLimit::stop_on_state_change)
};

struct RunLimit {
  board::Time until = UINT64_MAX;     // stop when board().now() >= until
  std::uint64_t frame = UINT64_MAX;   // stop at the boundary where frame_count() == frame
  bool stop_on_state_change = true;   // return as soon as the state leaves kRunning
};

// A firmware variable found by name in the image's (or the host program's)
// symbol table. The address is the engine's own: target RAM address on ARM,
// host address on the host engine; use it only with read/write_memory.
struct Symbol {
  std::string name;  // demangled, e.g. "my_time", "GAME_ON", "ufoni"
  std::uint64_t address = 0;
  std::uint32_t size = 0;
};

// Thrown for bad input that the engine refuses (an image that is no ARM
// executable, an unknown variable, a range outside the firmware's data).
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EngineOptions {
  board::BoardOptions board;
  bool fast_forward = true;  // ARM engine: skip idle waits to the next event
  // FOPT for the board's reset instead of the byte the image's flash
  // configuration field carries (to see what another option byte would do).
  std::optional<std::uint8_t> flash_options;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;  // "host" or "arm"

  // Power-on reset: the board resets and the firmware starts again from its
  // reset path. Also done once by construction.
  virtual void reset() = 0;

  // Runs the firmware until one of the limits is met. With the firmware
  // ended or frozen, time still advances to `until` (the tick keeps
  // counting in the ended state), unless stop_on_state_change stops at once.
  virtual StopReason run(const RunLimit& limit) = 0;

  virtual FirmwareState state() const = 0;
  virtual FreezeInfo freeze_info() const = 0;  // empty reason unless frozen
  std::string frozen_reason() const { return freeze_info().reason; }

  virtual board::Board& board() = 0;
  virtual const board::Board& board() const = 0;

  // Firmware variables by name.
  virtual std::optional<Symbol> find_symbol(std::string_view name) const = 0;
  virtual std::vector<std::uint8_t> read_memory(std::uint64_t address, std::uint32_t size) const = 0;
  virtual void write_memory(std::uint64_t address, const std::vector<std::uint8_t>& bytes) = 0;

  // Work done so far: instructions (ARM) or bus accesses (host).
  virtual std::uint64_t work_count() const = 0;
};

std::unique_ptr<Engine> make_host_engine(const EngineOptions& options = {});
// Throws EngineError with one clear line when the file is not a usable image.
std::unique_ptr<Engine> make_arm_engine(const std::string& elf_path,
                                        const EngineOptions& options = {});

}  // namespace ufo::engine
