// Animated GIF of the display: one image per captured frame, each shown for
// the virtual time until the next one (GIF delays are in 1/100 s; rounding is
// done on the running total, so the animation does not drift).
#pragma once

#include <filesystem>
#include <optional>

#include "app/image_io.h"
#include "board/types.h"

using GifFileType = struct GifFileType;

namespace ufo::app {

class GifRecorder {
 public:
  // Opens the file; throws InputError when it cannot be written.
  explicit GifRecorder(const std::filesystem::path& path);
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // The display as it stands at time t (times never go backwards).
  void capture(board::Time t, const Screen& screen);
  // Writes the last image, shown until `end`, and closes the file.
  void finish(board::Time end);

  const std::optional<Screen>& last() const { return pending_; }
  int images_written() const { return written_; }

 private:
  void write_pending(board::Time next);

  std::filesystem::path path_;
  GifFileType* gif_ = nullptr;
  std::optional<Screen> pending_;
  board::Time pending_time_ = 0;
  int written_ = 0;
};

}  // namespace ufo::app
