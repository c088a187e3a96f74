/*
 * Writes the display as an endlessly looping two-colour GIF. A GIF image carries its own duration,
 * which is known only when the next one arrives, so GifRecorder keeps one image pending. capture()
 * writes the previous image and stores the new one; finish() writes the last and closes the file.
 * A null gif_ marks the recorder closed, and later calls then do nothing.
 */
#include "app/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <string>

#include "app/errors.h"

namespace ufo::app {
namespace {

constexpr board::Time kCentisecond = 10 * board::kMillisecond;

// Time rounded to the nearest 1/100 s.
int centiseconds(board::Time t) { return static_cast<int>((t + kCentisecond / 2) / kCentisecond); }

}  // namespace

GifRecorder::GifRecorder(const std::filesystem::path& path) : path_(path) {
  int error = 0;
  // Opened here so that the file gets the usual permissions (umask applies).
  const int fd = ::open(path.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) throw InputError(located(path.string(), 0, "cannot be written"));
  gif_ = EGifOpenFileHandle(fd, &error);
  // A constructor that throws gets no destructor call, so the failure paths here close the file
  // themselves.
  if (gif_ == nullptr) {
    ::close(fd);
    throw InputError(located(path.string(), 0, std::string("cannot be written (") +
                                                   GifErrorString(error) + ")"));
  }
  // Colour 0: the lit background of the panel; colour 1: a lit (dark) pixel.
  std::array<GifColorType, 2> colours{{{255, 255, 255}, {0, 0, 0}}};
  ColorMapObject* map = GifMakeMapObject(2, colours.data());
  // Graphics control and application extensions need GIF89a, and the version goes out with the
  // header, so it is set before the screen descriptor.
  EGifSetGifVersion(gif_, true);
  const int ok = EGifPutScreenDesc(gif_, kScreenWidth, kScreenHeight, 1, 0, map);
  GifFreeMapObject(map);
  // Loop for ever.
  const unsigned char app_name[] = "NETSCAPE2.0";
  const unsigned char loop[] = {1, 0, 0};
  // The result of the screen descriptor is tested only now, so that the colour map is freed either
  // way. The length 11 leaves out the name's terminating zero.
  if (ok == GIF_ERROR || EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 11, app_name) == GIF_ERROR ||
      EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
    EGifCloseFile(gif_, &error);
    gif_ = nullptr;
    throw InputError(located(path.string(), 0, "cannot be written"));
  }
}

GifRecorder::~GifRecorder() {
  // Without a call to finish(), the last image is shown for 100 ms.
  if (gif_ == nullptr) return;
  try {
    finish(pending_time_ + kCentisecond * 10);
  } catch (const InputError&) {
    // Nothing more can be done for the file from a destructor.
  }
}

void GifRecorder::write_pending(board::Time next) {
  if (!pending_ || gif_ == nullptr) return;
  // Rounds both ends, not the difference: images at 0, 25 and 50 ms round to 0, 3 and 5, giving
  // delays of 3 and 2 that add up to the true 5.
  int delay = centiseconds(next) - centiseconds(pending_time_);
  // Reached when finish() is given an end that rounds to the last image's own time.
  if (delay < 1) delay = 1;
  GraphicsControlBlock gcb{};
  // Each image covers the whole screen, so nothing has to be cleared between them.
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR &&
            EGifPutImageDesc(gif_, 0, 0, kScreenWidth, kScreenHeight, false, nullptr) != GIF_ERROR;
  std::array<GifPixelType, kScreenWidth> row{};
  for (int y = 0; ok && y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) row[x] = (*pending_)[y * kScreenWidth + x] ? 1 : 0;
    ok = EGifPutLine(gif_, row.data(), kScreenWidth) != GIF_ERROR;
  }
  if (!ok) throw InputError(located(path_.string(), 0, "cannot be written"));
  ++written_;
}

void GifRecorder::capture(board::Time t, const Screen& screen) {
  if (gif_ == nullptr) return;
  // pending_time_ stays that of the replaced image, so the delay before it, already written,
  // remains right.
  if (pending_ && centiseconds(t) <= centiseconds(pending_time_)) {
    // Two captures within one 1/100 s: the newer image replaces the older.
    pending_ = screen;
    return;
  }
  write_pending(t);
  pending_ = screen;
  pending_time_ = t;
}

void GifRecorder::finish(board::Time end) {
  if (gif_ == nullptr) return;
  write_pending(end > pending_time_ ? end : pending_time_);
  pending_.reset();
  int error = 0;
  const bool ok = EGifCloseFile(gif_, &error) != GIF_ERROR;
  // Cleared before the throw, so the destructor does not close the file a second time.
  gif_ = nullptr;
  if (!ok) throw InputError(located(path_.string(), 0, "cannot be written"));
}

}  // namespace ufo::app
