/*
 * Checks the reading and writing of screen images as PNG and as plain and raw PBM. Images are
 * written into a temporary directory and read back, or files are made by hand to pin down details
 * of the format and the errors for bad input. Failures are expected as InputError, with a message
 * that names the file and the reason.
 */
#include "app/image_io.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/errors.h"
#include "temp_dir_test.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;

class ImageIoTest : public TempDirTest {
 protected:
  ImageIoTest() : TempDirTest("ufoni_image_io_") {}
  fs::path file(const std::string& name) const { return dir_ / name; }
  void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
};

// An image with structure in every direction: corners, a diagonal, a column
// right of a byte boundary, so a flipped or shifted image cannot pass.
Screen pattern() {
  Screen s{};
  for (int i = 0; i < 64; ++i) s[i * kScreenWidth + i] = 1;
  for (int y = 0; y < 64; ++y) s[y * kScreenWidth + 9] = 1;
  s[0] = 1;
  s[kScreenWidth - 1] = 1;
  s[63 * kScreenWidth + 127] = 1;
  return s;
}

TEST_F(ImageIoTest, EveryFormatRoundTripsPixelForPixel) {
  const Screen s = pattern();
  // Both PBM kinds share one extension, so sniff_format has to tell them apart by what is in the
  // file.
  for (auto [name, format] : {std::pair{"a.png", ImageFormat::kPng},
                              std::pair{"b.pbm", ImageFormat::kPbmPlain},
                              std::pair{"c.pbm", ImageFormat::kPbmRaw}}) {
    write_image(file(name), s, format);
    EXPECT_EQ(sniff_format(file(name)), format) << name;
    EXPECT_EQ(read_image(file(name)), s) << name;
  }
}

TEST_F(ImageIoTest, LitPixelsAreBlackInTheFile) {
  Screen s{};
  s[0] = 1;
  write_image(file("p.pbm"), s, ImageFormat::kPbmPlain);
  std::ifstream in(file("p.pbm"));
  // Extraction stops at white space, so this also requires the writer to separate the pixels. Run
  // together, they would all end up in the first token.
  std::string magic, w, h, first, second;
  in >> magic >> w >> h >> first >> second;
  EXPECT_EQ(magic, "P1");
  EXPECT_EQ(first, "1");  // PBM: 1 is black
  EXPECT_EQ(second, "0");
}

TEST_F(ImageIoTest, PlainPbmWithCommentsAndNoSpacesBetweenPixels) {
  std::string text = "P1\n# made by hand\n128 # width\n64\n";
  // Each row is 128 digits with nothing between them, and only row 5 starts with a lit pixel,
  // which is index 5 * 128 = 640 on the screen.
  for (int y = 0; y < 64; ++y) text += (y == 5 ? "1" : "0") + std::string(127, '0') + "\n";
  write_text(file("hand.pbm"), text);
  const Screen s = read_image(file("hand.pbm"));
  EXPECT_EQ(s[5 * kScreenWidth], 1);
  // Exactly one lit pixel also shows that no digit of the header or its comments was taken for a
  // pixel.
  EXPECT_EQ(std::count(s.begin(), s.end(), 1), 1);
}

TEST_F(ImageIoTest, BadImagesAreRefusedWithTheFileNamed) {
  write_image(file("ok.png"), Screen{}, ImageFormat::kPng);
  // A 64 x 64 PBM, a truncated raw PBM, a non-image, a bad pixel, a directory.
  write_text(file("small.pbm"), "P1\n64 64\n" + std::string(64 * 64, '0'));
  // Raw PBM packs eight pixels into a byte, so a full image needs 128 / 8 * 64 = 1024 bytes, and
  // only 100 follow this header.
  write_text(file("short.pbm"), "P4\n128 64\n" + std::string(100, '\0'));
  write_text(file("text.png"), "this is not an image");
  // The 2 and 8191 zeros make the full 8192 pixels, so the bad value is the only thing wrong with
  // the file.
  write_text(file("two.pbm"), "P1\n128 64\n2" + std::string(8191, '0'));
  fs::create_directories(file("dir.png"));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"missing.png", "no such image file"},  {"small.pbm", "64 x 64"},
      {"short.pbm", "truncated"},       {"text.png", "not a PNG or PBM"},
      {"two.pbm", "not 0 or 1"},        {"dir.png", "directory"},
  };
  for (const auto& c : cases) {
    try {
      read_image(file(c.name));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(ImageIoTest, WrongSizedPngIsRefused) {
  // A valid PNG of the wrong size: the diff image is 512 x 256.
  write_diff_png(file("big.png"), Screen{}, Screen{});
  EXPECT_THROW(read_image(file("big.png")), InputError);
}

TEST_F(ImageIoTest, ExtensionChoosesTheFormat) {
  EXPECT_EQ(format_for_path("x.PNG"), ImageFormat::kPng);
  // A path can only select the raw kind of PBM; the plain kind has to be asked for by its format.
  EXPECT_EQ(format_for_path("x.pbm"), ImageFormat::kPbmRaw);
  EXPECT_THROW(format_for_path("x.jpg"), InputError);
  EXPECT_THROW(format_for_path("x"), InputError);
}

TEST_F(ImageIoTest, DiffCountsAndMarksDifferences) {
  Screen a{}, b{};
  a[10] = 1;   // only expected
  b[20] = 1;   // only actual
  a[30] = b[30] = 1;
  // Pixels 10 and 20 differ, one in each direction. Pixel 30 is lit in both and does not count.
  EXPECT_EQ(count_differences(a, b), 2);
  write_diff_png(file("d.png"), a, b);
  EXPECT_EQ(sniff_format(file("d.png")), ImageFormat::kPng);
}

}  // namespace
}  // namespace ufo::app
