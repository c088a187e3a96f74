// One engine with what the command attaches to it: button state, the VCD
// trace and the GIF recording. Front ends and the scenario runner advance
// the firmware only through run(), which lets the recording see every frame.
#pragma once

#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/gif.h"
#include "app/image_io.h"
#include "app/lcd_log.h"
#include "app/run_report.h"
#include "app/vcd.h"
#include "engine/engine.h"

namespace ufo::app {

// Which engine to run, on which image.
struct EngineChoice {
  std::string kind = "arm";  // "arm" or "host"
  std::string firmware;      // ELF for the ARM engine
  std::uint64_t seed = 1;
};

// Throws InputError unless `path` names a regular file small enough to be
// a firmware image (a FIFO or a device would block the loader).
void check_firmware_file(const std::string& path);

// Throws InputError (one line) for an unknown engine, a missing or unusable
// image, or an engine this build does not contain.
std::unique_ptr<engine::Engine> make_engine(const EngineChoice& choice);

class Session {
 public:
  explicit Session(std::unique_ptr<engine::Engine> engine);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Both throw InputError when the file cannot be written.
  void trace_vcd(const std::filesystem::path& path, const VcdOptions& options = {});
  // Every byte the LCD's controllers take, decoded, into a text file.
  void log_lcd(const std::filesystem::path& path);
  void record_gif(const std::filesystem::path& path);

  // Why the firmware has no variables by name (an image without symbols),
  // empty when it has them.
  void set_no_symbols(std::string why) { no_symbols_ = std::move(why); }
  const std::string& no_symbols() const { return no_symbols_; }

  engine::Engine& engine() { return *engine_; }
  const engine::Engine& engine() const { return *engine_; }
  board::Board& board() { return engine_->board(); }
  Screen screen() const;

  // Called at every frame boundary that run() passes (it stops at each one
  // while a hook is set), with the frame count.
  void set_frame_hook(std::function<void(std::uint64_t frame)> hook);

  void set_button(int button, bool held);
  void release_all();

  // What runs the engine in run()'s place: a debugger's server, which serves
  // its client while the target runs. nullopt from it: the client holds the
  // target halted, and run() returns to its caller before the limit.
  using Runner = std::function<std::optional<engine::StopReason>(const engine::RunLimit&)>;
  void set_runner(Runner runner) { runner_ = std::move(runner); }

  // Power-cycles the board and the firmware; held buttons stay held. The
  // board's time starts again at 0; the trace and the recording go on.
  void reset();
  // Virtual time, frames and the board's faults over every power-on of
  // this session.
  board::Time elapsed() const;
  std::uint64_t frames() const;
  FaultTally faults() const;

  // Runs the engine to the limit (or less, when a debugger's client holds
  // the target). While recording, it stops at every frame
  // boundary on the way to capture the display there. Throws Interrupted
  // when a stop signal arrives (the files stay open for finish()).
  engine::StopReason run(const engine::RunLimit& limit);

  // Ends the trace and the recording at the current time. Also done by the
  // destructor; call it to see write errors.
  void finish();

 private:
  void after_run(engine::StopReason reason);
  // Moves the board's transfer log into the LCD log file.
  void drain_lcd_log();

  std::unique_ptr<engine::Engine> engine_;
  Runner runner_;
  std::string no_symbols_;
  std::filesystem::path vcd_path_;
  std::ofstream vcd_file_;
  std::optional<VcdWriter> vcd_;
  std::optional<LcdLogWriter> lcd_log_;
  std::unique_ptr<GifRecorder> gif_;
  board::Time last_frame_time_ = 0;
  board::Time time_base_ = 0;      // the session's time at the last reset
  std::uint64_t frame_base_ = 0;   // frames before the last reset
  FaultTally faults_before_;       // faults before the last reset
  std::function<void(std::uint64_t)> frame_hook_;
};

}  // namespace ufo::app
