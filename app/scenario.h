// Scenarios: what a tester does with the buttons and what the display and
// the firmware must show, one step a line. The parser reports a bad line as
// "FILE:LINE: what"; the runner drives a session and collects failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/types.h"
#include "engine/engine.h"

namespace ufo::app {

class Session;

enum class Compare : std::uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };
const char* compare_text(Compare c);

// A firmware variable: NAME, optionally +OFFSET (bytes) and :SIZE (1, 2, 4
// or 8 bytes); without SIZE the whole variable, which must then be 1, 2, 4
// or 8 bytes long.
struct VarRef {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;  // 0: the symbol's own size
  std::string text;        // as written, for messages ("hrac+0:4")
};

// An integer as written: decimal or 0x hex, optionally negative.
struct Value {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// VAR OP VALUE, as `expect` and `wait until` take it.
struct VarCondition {
  VarRef var;
  Compare compare = Compare::kEq;
  Value value;
};

// Each step is a type of its own; a Step is one of them and its line.
struct Step;
namespace steps {
struct Press { int button = 0; };                 // press SWn
struct Release { int button = 0; };               // release SWn; 0: release all
struct WaitTime { board::Time duration = 0; };    // wait N us|ms|s
struct WaitFrames { std::uint64_t frames = 0; };  // wait N frames
struct WaitUntilVar {                             // wait until VAR OP VALUE [within D]
  VarCondition condition;
  board::Time within = 0;
};
struct WaitUntilState {                           // wait until state S [within D]
  engine::FirmwareState state = engine::FirmwareState::kRunning;
  board::Time within = 0;
};
struct Screenshot { std::string path; };          // screenshot FILE
struct ExpectScreen { std::string path; };        // expect screen FILE
struct ExpectPixel {                              // expect pixel X Y on|off
  int x = 0, y = 0;
  bool on = false;
};
struct ExpectState { engine::FirmwareState state = engine::FirmwareState::kRunning; };
struct ExpectVar { VarCondition condition; };     // expect VAR [OP] VALUE
struct Set {                                      // set VAR VALUE
  VarRef var;
  Value value;
};
struct Peek {                                     // peek ADDR SIZE
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};
struct Poke {                                     // poke ADDR VALUE [SIZE]
  std::uint32_t address = 0;
  std::uint32_t size = 1;
  Value value;
};
struct ExpectFaults {                             // expect faults KIND|all [OP] N
  std::optional<board::FaultKind> kind;           // empty: all kinds
  Compare compare = Compare::kEq;
  std::uint64_t count = 0;
};
struct AllowFaults {                              // allow faults KIND|all ...
  std::vector<std::optional<board::FaultKind>> kinds;  // empty entry: all kinds
};
struct Reset {};                                  // reset
struct Repeat {                                   // repeat N { ... }
  std::uint64_t count = 0;
  std::vector<Step> body;
};
}  // namespace steps

using StepAction = std::variant<steps::Press, steps::Release, steps::WaitTime, steps::WaitFrames,
                                steps::WaitUntilVar, steps::WaitUntilState, steps::Screenshot,
                                steps::ExpectScreen, steps::ExpectPixel, steps::ExpectState,
                                steps::ExpectVar, steps::ExpectFaults, steps::AllowFaults, steps::Set,
                                steps::Peek, steps::Poke, steps::Reset, steps::Repeat>;

struct Step {
  int line = 0;
  StepAction action;
};

struct Scenario {
  std::string file;                // name used in messages ("-" for standard input)
  std::filesystem::path base_dir;  // expected images are found relative to it
  std::vector<Step> steps;
};

// Throws InputError "FILE:LINE: what" for the first bad line.
Scenario parse_scenario(std::string_view text, const std::string& file,
                        const std::filesystem::path& base_dir);
// Reads FILE, or standard input for "-".
Scenario load_scenario(const std::string& file);

// "250ms", "250 ms" split or not, "1.5s", "20us", "0x10ms": a virtual
// duration of at most 30 days. Throws InputError with what (no location).
board::Time parse_duration(std::string_view number, std::string_view unit);
board::Time parse_duration(std::string_view text);

// The longest wait: 30 days of virtual time, or as many frames as could
// pass in it (a frame lasts at least the board's quiet stretch).
inline constexpr board::Time kLongestWait = 30ULL * 24 * 3600 * board::kSecond;
inline constexpr std::uint64_t kMostFrames = kLongestWait / board::kFrameQuiet;
// Bounds of blocks, so that no scenario runs away.
inline constexpr std::uint64_t kMostRepeats = 1'000'000;
inline constexpr int kDeepestBlock = 16;
inline constexpr std::uint64_t kMostStepsRun = 100'000'000;

// The RAM that peek and poke reach by address.
inline constexpr std::uint32_t kRamStart = 0x1FFFF000;
inline constexpr std::uint32_t kRamEnd = 0x20003000;  // one past the last byte

struct RunnerOptions {
  std::filesystem::path out_dir = ".";  // where screenshots go (relative names)
  std::optional<std::filesystem::path> diff_dir;  // diff images; default beside the expected
  bool regenerate = false;              // expect screen rewrites the expected image
  // Where `peek` reports what it read: (line, text). Unset: not reported.
  std::function<void(int, const std::string&)> note;
};

struct Failure {
  int line = 0;  // 0: the scenario as a whole
  std::string what;
  std::vector<std::string> details;  // further lines (registers of a freeze)
};

class ScenarioRunner {
 public:
  ScenarioRunner(Session& session, RunnerOptions options);
  // Checks everything that can be checked before running (variables exist
  // with a usable size, expected images are readable): throws InputError.
  void validate(const Scenario& scenario) const;
  // Runs every step; a failed expectation is recorded and the run goes on.
  std::vector<Failure> run(const Scenario& scenario);

 private:
  struct Resolved {
    std::uint64_t address;
    std::uint32_t size;
  };
  class Executor;
  Resolved resolve(const Scenario& scenario, int line, const VarRef& var,
                   const Value* stored) const;

  Session& session_;
  RunnerOptions options_;
};

// A frame wait gives up after this much virtual time without a frame.
inline constexpr board::Time kFrameWaitLimit = 10 * board::kSecond;
// `wait until` gives up after this much virtual time unless `within` says.
inline constexpr board::Time kWaitUntilLimit = 10 * board::kSecond;

// Runs until `count` more frames have passed. Empty when they did; else why
// not: the firmware ended or froze (at once, as no frame can come then), or
// no frame came for kFrameWaitLimit of virtual time.
std::optional<std::string> wait_frames(Session& session, std::uint64_t count);

}  // namespace ufo::app
