// Scenarios: what a tester does with the buttons and what the display and
// the firmware must show, one step a line. The parser reports a bad line as
// "FILE:LINE: what"; the runner drives a session and collects failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/types.h"
#include "engine/engine.h"

namespace ufoni::app {

class Session;

enum class StepKind : std::uint8_t {
  kPress,        // press SWn
  kRelease,      // release SWn
  kReleaseAll,   // release all
  kWaitTime,     // wait N ms | wait N s
  kWaitFrames,   // wait N frames
  kScreenshot,   // screenshot FILE
  kExpectScreen, // expect screen FILE
  kExpectPixel,  // expect pixel X Y on|off
  kExpectState,  // expect state running|ended|frozen
  kSet,          // set VAR VALUE
  kExpectVar,    // expect VAR [OP] VALUE
};

enum class Compare : std::uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

// A firmware variable: NAME, optionally +OFFSET (bytes) and :SIZE (1, 2, 4
// or 8 bytes); without SIZE the whole variable, which must then be 1, 2, 4
// or 8 bytes long.
struct VarRef {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;  // 0: the symbol's own size
};

// An integer as written: decimal or 0x hex, optionally negative.
struct Value {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

struct Step {
  int line = 0;
  StepKind kind = StepKind::kReleaseAll;
  int button = 0;                 // 1..4
  board::Time duration = 0;       // kWaitTime
  std::uint64_t frames = 0;       // kWaitFrames
  std::string path;               // kScreenshot, kExpectScreen (as written)
  int x = 0, y = 0;               // kExpectPixel
  bool on = false;                // kExpectPixel
  engine::FirmwareState state = engine::FirmwareState::kRunning;
  VarRef var;                     // kSet, kExpectVar
  Compare compare = Compare::kEq; // kExpectVar
  Value value;                    // kSet, kExpectVar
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

// "250ms", "250 ms" split or not, "1.5s", "20us": a virtual duration.
// Throws InputError with what (no location) on a bad duration.
board::Time parse_duration(std::string_view number, std::string_view unit);
board::Time parse_duration(std::string_view text);

struct RunnerOptions {
  std::filesystem::path out_dir = ".";  // where screenshots go (relative names)
  std::optional<std::filesystem::path> diff_dir;  // diff images; default beside the expected
  bool regenerate = false;              // expect screen rewrites the expected image
};

struct Failure {
  int line = 0;
  std::string what;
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
  Resolved resolve(const Scenario& scenario, const Step& step) const;
  std::optional<Failure> execute(const Scenario& scenario, const Step& step);

  Session& session_;
  RunnerOptions options_;
};

// A frame wait gives up after this much virtual time without a frame.
inline constexpr board::Time kFrameWaitLimit = 10 * board::kSecond;

}  // namespace ufoni::app
