/*
 * Records a few known screens into a GIF, reads the file back with giflib, and compares pixels and
 * delays with what went in. decode() turns the file into screens and delays in hundredths of a
 * second. The recorder has to be finished before the file is decoded.
 */
#include "app/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "app/errors.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;
using board::kMillisecond;

struct Decoded {
  std::vector<Screen> images;
  std::vector<int> delays;
};

Decoded decode(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.string().c_str(), &error);
  EXPECT_NE(gif, nullptr);
  Decoded d;
  // EXPECT does not leave the function, so this return does, and the caller's check on the image
  // count then fails.
  if (gif == nullptr) return d;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, kScreenWidth);
  EXPECT_EQ(gif->SHeight, kScreenHeight);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& img = gif->SavedImages[i];
    Screen s{};
    for (int p = 0; p < kScreenWidth * kScreenHeight; ++p) s[p] = img.RasterBits[p];
    d.images.push_back(s);
    // Zeroed first, so an image without a control block reads as delay 0.
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    d.delays.push_back(gcb.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return d;
}

TEST(Gif, OneImagePerCaptureAtItsTimingWithoutDrift) {
  const fs::path path = fs::temp_directory_path() / "ufoni_gif_test.gif";
  Screen a{}, b{}, c{};
  a[0] = 1;
  b[kScreenWidth + 1] = 1;
  c.fill(1);
  {
    GifRecorder gif(path);
    // Frames 52 ms apart: 5.2 cs each, shown as 5, 5, 6 ... so the total keeps time.
    gif.capture(0, a);
    gif.capture(52 * kMillisecond, b);
    gif.capture(104 * kMillisecond, c);
    gif.capture(156 * kMillisecond, a);
    gif.finish(1156 * kMillisecond);
    EXPECT_EQ(gif.images_written(), 4);
  }
  const Decoded d = decode(path);
  ASSERT_EQ(d.images.size(), 4u);
  EXPECT_EQ(d.images[0], a);
  EXPECT_EQ(d.images[1], b);
  EXPECT_EQ(d.images[2], c);
  int total = 0;
  for (int delay : d.delays) total += delay;
  // The boundaries fall at 5.2, 10.4, 15.6 and 115.6 cs. Rounded they are 5, 10, 16 and 116, and
  // the delays are the differences between them.
  EXPECT_EQ(d.delays[0], 5);
  EXPECT_EQ(d.delays[1], 5);
  EXPECT_EQ(d.delays[2], 6);
  EXPECT_EQ(d.delays[3], 100);
  EXPECT_EQ(total, 116);
  fs::remove(path);
}

TEST(Gif, UnwritablePathIsAnInputError) {
  EXPECT_THROW(GifRecorder recorder("/nonexistent/dir/x.gif"), InputError);
}

}  // namespace
}  // namespace ufo::app
