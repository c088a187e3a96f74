// The engine as the page's worker calls it: plain C functions over one ARM
// engine on the board. Times cross the boundary as nanoseconds in doubles
// (exact up to about 104 days), counts as doubles, texts as C strings that
// stay valid until the next call.
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE  // a host build of these functions, for tests
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "web/image_loader.h"

namespace ufo::web {
namespace {

// One engine for the page; a new image replaces it only once it loaded.
class PageEngine {
 public:
  // Empty on success, else the one line the command prints for this image.
  std::string open(std::span<const std::uint8_t> bytes, std::uint64_t file_size, const std::string& name) {
    try {
      auto next = load_image(bytes, file_size, name, options_);
      engine_ = std::move(next);
      for (int b = 1; b <= 4; ++b) engine_->board().set_button(b, buttons_[b - 1]);
      return {};
    } catch (const engine::EngineError& e) {
      return refusal_line(name, e.what());
    }
  }

  bool ready() const { return engine_ != nullptr; }
  engine::Engine& engine() { return *engine_; }

  void set_button(int button, bool held) {
    if (button < 1 || button > 4) return;
    buttons_[button - 1] = held;
    if (engine_) engine_->board().set_button(button, held);
  }

  const std::uint8_t* pixels() {
    if (engine_) pixels_ = engine_->board().image();
    return pixels_.data();
  }

  std::string text;  // the last text handed out

 private:
  engine::EngineOptions options_;
  std::unique_ptr<engine::Engine> engine_;
  std::array<bool, 4> buttons_{};
  std::array<std::uint8_t, 128 * 64> pixels_{};
};

PageEngine& page() {
  static PageEngine instance;
  return instance;
}

const char* hand_out(std::string s) {
  page().text = std::move(s);
  return page().text.c_str();
}

}  // namespace
}  // namespace ufo::web

using ufo::web::hand_out;
using ufo::web::page;

extern "C" {

// Loads an image from bytes (the file's first `size` of `file_size` bytes);
// returns "" when it runs, else the refusal line.
EMSCRIPTEN_KEEPALIVE const char* ufoni_open(const std::uint8_t* bytes, int size, double file_size, const char* name) {
  const std::size_t n = static_cast<std::size_t>(size > 0 ? size : 0);
  const auto whole = file_size > static_cast<double>(n) ? static_cast<std::uint64_t>(file_size) : n;
  return hand_out(page().open({bytes, n}, whole, name));
}

EMSCRIPTEN_KEEPALIVE void ufoni_reset() {
  if (page().ready()) page().engine().reset();
}

// Runs to a virtual time (ns) or a frame boundary, whichever comes first;
// time goes on in the ended and frozen states. Returns the stop reason:
// 0 time, 1 frame, 2 state.
EMSCRIPTEN_KEEPALIVE int ufoni_run(double until_ns, double frame) {
  if (!page().ready()) return 0;
  ufo::engine::RunLimit limit;
  limit.until = static_cast<ufo::board::Time>(until_ns) * ufo::board::kNanosecond;
  limit.frame = frame < 0 ? UINT64_MAX : static_cast<std::uint64_t>(frame);
  limit.stop_on_state_change = false;
  return static_cast<int>(page().engine().run(limit));
}

EMSCRIPTEN_KEEPALIVE void ufoni_set_button(int button, int held) { page().set_button(button, held != 0); }

// 128 x 64 bytes, row-major, 1 = lit.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ufoni_pixels() { return page().pixels(); }

EMSCRIPTEN_KEEPALIVE double ufoni_now_ns() {
  if (!page().ready()) return 0;
  const ufo::board::Time ns = page().engine().board().now() / ufo::board::kNanosecond;  // whole ns
  return static_cast<double>(ns);
}

EMSCRIPTEN_KEEPALIVE double ufoni_frame() {
  return page().ready() ? static_cast<double>(page().engine().board().frame_count()) : 0;
}

// "running", "ended" or "frozen"; "" before an image is loaded.
EMSCRIPTEN_KEEPALIVE const char* ufoni_state() {
  return page().ready() ? ufo::engine::state_name(page().engine().state()) : "";
}

EMSCRIPTEN_KEEPALIVE const char* ufoni_frozen_reason() {
  return hand_out(page().ready() ? page().engine().frozen_reason() : std::string());
}

}  // extern "C"
