/*
 * Builds an engine from a chosen kind and image, then runs it while feeding a VCD trace, an LCD
 * log and a GIF. run() advances in short steps and after each one drains the LCD log and lets the
 * GIF recorder look at the screen, whereas the trace is fed by a hook on the board's signals. A
 * reset restarts the board's clock and counts, so the session adds bases saved by reset() to keep
 * its own totals going. finish() closes whatever is still recording.
 */
#include "app/session.h"

#include <algorithm>

#include "app/errors.h"
#include "app/file_read.h"
#include "app/stop_signal.h"
#include "engine/arm/image_formats.h"
#ifdef UFONI_HAVE_ARM_ENGINE
#include "engine/arm/arm_engine.h"
#include "engine/arm/elf_image.h"
#endif
#ifdef UFONI_HAVE_UNICORN_ENGINE
#include "engine/arm/unicorn/unicorn_engine.h"
#endif

namespace ufo::app {
namespace {

namespace fs = std::filesystem;

// A screen that stays still this long after the last frame (the end screen,
// which runs no frames) is recorded as an image of its own.
constexpr board::Time kStillScreen = 200 * board::kMillisecond;

// Virtual time a run goes before it looks for a stop signal.
constexpr board::Time kSlice = 50 * board::kMillisecond;

}  // namespace

void check_firmware_file(const std::string& path) {
  std::error_code ec;
  // A missing file is caught first so that its message can say how to build one. The error_code
  // overload keeps a failed status query from throwing.
  if (path.empty() || fs::status(path, ec).type() == fs::file_type::not_found) {
    throw InputError(located(path.empty() ? "(no firmware)" : path, 0,
                             "no such firmware image; run `make firmware` to build it"));
  }
  check_regular_file(path, "firmware image");
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kFirmwareFileLimit) {
    throw InputError(located(path, 0, "is " + byte_count(size) + ", larger than any image for this chip (" +
                                          byte_count(kFirmwareFileLimit) + " at most)"));
  }
}

std::unique_ptr<engine::Engine> make_engine(const EngineChoice& choice) {
  engine::EngineOptions options;
  options.board.seed = choice.seed;
  try {
    if (choice.kind == "host") {
#ifdef UFONI_HAVE_HOST_ENGINE
      return engine::make_host_engine(options);
#else
      throw InputError("this build of ufoni has no host engine");
#endif
    }
    if (choice.kind == "arm") {
      check_firmware_file(choice.firmware);
#ifdef UFONI_HAVE_ARM_ENGINE
      const auto format = engine::arm::image_file_format(choice.firmware);
      // Only ELF files go to the engine by path; any other format is read into memory, within the
      // size limit, and wrapped as a flat image.
      if (format != engine::arm::ImageFileFormat::kElf) {
        const std::string contents = read_file(choice.firmware, kFirmwareFileLimit, "firmware image");
        return engine::arm::make_arm_engine(engine::arm::flat_image(format, contents, choice.firmware), options);
      }
      return engine::make_arm_engine(choice.firmware, options);
#else
      throw InputError("this build of ufoni has no arm engine");
#endif
    }
    if (choice.kind == "unicorn") {
      check_firmware_file(choice.firmware);
      if (engine::arm::image_file_format(choice.firmware) != engine::arm::ImageFileFormat::kElf) {
        throw InputError(located(choice.firmware, 0, "the unicorn engine runs ELF images only; use --engine arm"));
      }
#ifdef UFONI_HAVE_UNICORN_ENGINE
      return engine::arm::unicorn::make_unicorn_engine(choice.firmware, options);
#else
      throw InputError("this build of ufoni has no unicorn engine");
#endif
    }
  } catch (const engine::EngineError& e) {
    const std::string what = e.what();
    // The engine's message may already name the file.
    if (what.find(choice.firmware) != std::string::npos) throw InputError(what);
    throw InputError(located(choice.kind == "host" ? choice.kind : choice.firmware, 0, what));
  }
  // Reached only for an unknown kind, since each known one returns or throws above.
  throw InputError("unknown engine '" + choice.kind + "' (arm, unicorn or host)");
}

Session::Session(std::unique_ptr<engine::Engine> engine) : engine_(std::move(engine)) {}

Session::~Session() {
  try {
    finish();
  } catch (const InputError&) {
    // Reported by an explicit finish(); nothing to do here.
  }
  // The board outlives us: drop the hook that points into this object.
  if (engine_) engine_->board().set_signal_hook(nullptr);
}

void Session::trace_vcd(const std::filesystem::path& path, const VcdOptions& options) {
  vcd_path_ = path;
  vcd_file_.open(path, std::ios::binary | std::ios::trunc);
  if (!vcd_file_) throw InputError(located(path.string(), 0, "cannot be written"));
  // The trace opens with the levels the lines have now; after that only changes are recorded.
  std::array<bool, board::kSignalCount> levels{};
  for (int i = 0; i < board::kSignalCount; ++i) {
    levels[i] = board().signal(static_cast<board::Signal>(i));
  }
  vcd_.emplace(vcd_file_, elapsed(), levels, options);
  // Installed after the writer exists, because the hook dereferences vcd_. It gets board time,
  // which restarts at each reset: with a base of 3 s, a change at 0.5 s is written at 3.5 s.
  board().set_signal_hook([this](board::Time t, board::Signal s, bool level) {
    vcd_->change(time_base_ + t, s, level);
  });
}

void Session::log_lcd(const std::filesystem::path& path) {
  lcd_log_.emplace(path);
  // Drops transfers from before the log was opened.
  board().clear_lcd_log();
  board().set_lcd_logging(true);
}

void Session::drain_lcd_log() {
  if (!lcd_log_) return;
  lcd_log_->write(board().lcd_log(), time_base_);
  board().clear_lcd_log();
}

void Session::record_gif(const std::filesystem::path& path) {
  gif_ = std::make_unique<GifRecorder>(path);
  // Stillness is measured from the start of the recording until a first frame arrives.
  last_frame_time_ = elapsed();
}

void Session::reset() {
  drain_lcd_log();
  // The totals are taken before the engine resets and before time_base_ moves, since they combine
  // the old bases with the board's current counts. With a base of 2 s and the board at 3 s,
  // `before` is 5 s, and elapsed() goes on from 5 s when the board restarts at 0.
  const board::Time before = elapsed();
  frame_base_ = frames();
  faults_before_ = faults();
  std::array<bool, board::kSignalCount> levels{};
  for (int i = 0; i < board::kSignalCount; ++i) levels[i] = board().signal(static_cast<board::Signal>(i));
  engine_->reset();
  time_base_ = before;
  if (lcd_log_) board().set_lcd_logging(true);
  // The lines a power-on moves change at the moment of the reset.
  if (vcd_) {
    for (int i = 0; i < board::kSignalCount; ++i) {
      const auto s = static_cast<board::Signal>(i);
      if (board().signal(s) != levels[i]) vcd_->change(time_base_, s, board().signal(s));
    }
  }
}

board::Time Session::elapsed() const { return time_base_ + engine_->board().now(); }
std::uint64_t Session::frames() const { return frame_base_ + engine_->board().frame_count(); }
FaultTally Session::faults() const { return faults_before_.plus(engine_->board(), time_base_); }

Screen Session::screen() const { return engine_->board().image(); }

void Session::set_button(int button, bool held) { board().set_button(button, held); }

void Session::release_all() {
  for (int b = 1; b <= 4; ++b) set_button(b, false);
}

void Session::set_frame_hook(std::function<void(std::uint64_t)> hook) { frame_hook_ = std::move(hook); }

engine::StopReason Session::run(const engine::RunLimit& limit) {
  // In slices of virtual time, so that a stop signal is seen soon whatever
  // the limit; while recording, also at every frame boundary on the way.
  for (;;) {
    throw_if_stopped();
    engine::RunLimit step = limit;
    // Limits are in board time, counted from the last power-on. At 120 ms with a limit of 1000 ms
    // this step ends at 170 ms.
    step.until = std::min(limit.until, board().now() + kSlice);
    // At frame 10 with a limit of 50 the step stops at frame 11, so no boundary is passed unseen.
    if (gif_ || frame_hook_) step.frame = std::min(limit.frame, board().frame_count() + 1);
    const std::optional<engine::StopReason> ran = runner_ ? runner_(step) : engine_->run(step);
    // The caller gets kTime here although limit.until may not have been reached, so it must check
    // the clock if that matters.
    if (!ran) return engine::StopReason::kTime;
    const engine::StopReason reason = *ran;
    drain_lcd_log();
    if (gif_) after_run(reason);
    if (frame_hook_ && reason == engine::StopReason::kFrame) frame_hook_(board().frame_count());
    // A step that only reached its own slice or frame goes round again; kFrame and kTime are
    // returned only once the caller's limit is met.
    if (reason == engine::StopReason::kState) return reason;
    if (reason == engine::StopReason::kFrame && board().frame_count() >= limit.frame) return reason;
    if (reason == engine::StopReason::kTime && board().now() >= limit.until) return reason;
  }
}

void Session::after_run(engine::StopReason reason) {
  const board::Time now = elapsed();
  if (reason == engine::StopReason::kFrame) {
    gif_->capture(now, screen());
    last_frame_time_ = now;
    return;
  }
  // After a frame at 1000 ms, slices ending at 1050, 1100 and 1150 ms do nothing and the one at
  // 1200 ms captures. last_frame_time_ stays put, so later slices keep checking, but a screen
  // equal to the GIF's last image adds nothing.
  if (now - last_frame_time_ >= kStillScreen) {
    const Screen current = screen();
    if (!gif_->last() || *gif_->last() != current) gif_->capture(now, current);
  }
}

void Session::finish() {
  const board::Time now = elapsed();
  if (lcd_log_) {
    drain_lcd_log();
    board().set_lcd_logging(false);
    // Detached before finish() can throw, so that a second call, such as the destructor's, does
    // not finish this log again but still reaches the GIF and the trace. A moved-from optional
    // still holds a value, hence the reset.
    auto log = std::move(lcd_log_);
    lcd_log_.reset();
    log->finish();
  }
  if (gif_) {
    auto gif = std::move(gif_);
    if (!gif->last() || *gif->last() != screen()) gif->capture(now, screen());
    gif->finish(now);
  }
  if (vcd_) {
    vcd_->finish(now);
    // The hook uses vcd_, so it is removed before the writer is destroyed, and the writer goes
    // before the stream it was given is closed.
    engine_->board().set_signal_hook(nullptr);
    vcd_.reset();
    vcd_file_.close();
    // Stream errors stick and close() flushes, so this one check also covers earlier failed
    // writes.
    if (vcd_file_.fail()) throw InputError(located(vcd_path_.string(), 0, "cannot be written; the VCD trace is incomplete"));
  }
}

}  // namespace ufo::app
