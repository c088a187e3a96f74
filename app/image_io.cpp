/*
 * Turns image files into the 0/1 bytes of a Screen and a Screen back into files. Reading loads the
 * whole file, picks the format from its first bytes and hands over to the PNG or the PBM reader;
 * writing builds all pixels or text in memory first and then stores them in one go. Failures found
 * here are thrown as InputError with the file's name in the text. Both PNG directions use libpng's
 * simplified API, and one PNG writer serves the display, the enlarged diff image and RGB captures.
 */
#include "app/image_io.h"

#include <png.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/errors.h"
#include "app/file_read.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;

std::string lower_ext(const fs::path& path) {
  std::string ext = path.extension().string();
  // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast to unsigned char first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string bytes = read_file(path, kImageFileLimit, "image file");
  return {bytes.begin(), bytes.end()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Binary mode keeps '\n' and the packed pixel bytes as they are on every platform.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches an error that shows up only then,
  // such as a full disk.
  out.close();
  if (!out) throw InputError(located(path.string(), 0, "cannot be written"));
}

// Reads the PBM header fields one token at a time, skipping whitespace and
// comments; pos is left on the single whitespace byte after the last field.
class PbmHeader {
 public:
  // Keeps references to both arguments, so they must outlive the header object; read_pbm holds
  // them for its whole run.
  PbmHeader(const std::vector<std::uint8_t>& bytes, const std::string& file)
      : bytes_(bytes), file_(file) {}

  // A header number; one too long for any image is reported as written,
  // shortened, rather than cut to its first digits.
  std::string number() {
    skip_space_and_comments();
    const std::size_t start = pos_;
    while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_])) ++pos_;
    // No digit at all, at the end of the file or before a letter, is an error, so a returned
    // number has at least one digit.
    if (pos_ == start) throw InputError(located(file_, 0, "not a valid PBM header"));
    std::string digits(bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, start + 20)));
    if (pos_ - start > 20) digits += "...";
    return digits;
  }
  void skip_space_and_comments() {
    while (pos_ < bytes_.size()) {
      if (bytes_[pos_] == '#') {
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n') ++pos_;
      } else if (std::isspace(bytes_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  std::size_t& pos() { return pos_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  const std::string& file_;
  // Starts behind the two magic bytes, "P1" or "P4", which sniff_format has already checked.
  std::size_t pos_ = 2;
};

Screen read_pbm(const std::vector<std::uint8_t>& bytes, const std::string& file) {
  // Needs at least two bytes; read_image gets here only after sniff_format has found a P1 or P4
  // signature.
  const bool raw = bytes[1] == '4';
  PbmHeader header(bytes, file);
  const std::string width = header.number();
  const std::string height = header.number();
  // The sizes are compared as text, so a number of any length needs no overflow check. The
  // spelling must match exactly: "0128" is refused.
  if (width != std::to_string(kScreenWidth) || height != std::to_string(kScreenHeight)) {
    throw InputError(located(file, 0, "image is " + width + " x " + height + ", expected 128 x 64"));
  }
  Screen screen{};
  // A reference to the header's own position: skip_space_and_comments moves it in the plain
  // format, and the pixel loop moves the same variable.
  std::size_t& pos = header.pos();
  if (raw) {
    ++pos;  // the one whitespace byte that ends the header
    constexpr std::size_t kRowBytes = kScreenWidth / 8;
    // For "P4\n128 64\n" the pixels start at byte 10, and 16 bytes for each of 64 rows make 1024,
    // so the file needs at least 1034 bytes. Further bytes are ignored.
    if (bytes.size() < pos + kRowBytes * kScreenHeight) {
      throw InputError(located(file, 0, "PBM pixel data is truncated"));
    }
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const std::uint8_t byte = bytes[pos + y * kRowBytes + x / 8];
        // The leftmost pixel is the top bit. Pixel x = 10, y = 1 is in byte pos + 16 + 1, shifted
        // right by 7 - 2 = 5.
        screen[y * kScreenWidth + x] = (byte >> (7 - x % 8)) & 1;
      }
    }
    return screen;
  }
  for (std::size_t i = 0; i < screen.size(); ++i) {
    // Digits may stand apart or touch, since the skip accepts zero spaces: "1 0" and "10" both
    // give two pixels.
    header.skip_space_and_comments();
    if (pos >= bytes.size()) throw InputError(located(file, 0, "PBM pixel data is truncated"));
    const std::uint8_t c = bytes[pos++];
    if (c != '0' && c != '1') throw InputError(located(file, 0, "PBM pixel data is not 0 or 1"));
    screen[i] = c == '1';
  }
  return screen;
}

Screen read_png(const std::vector<std::uint8_t>& bytes, const std::string& file) {
  png_image image;
  // libpng wants the structure zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    throw InputError(located(file, 0, std::string("not a readable PNG (") + image.message + ")"));
  }
  if (image.width != kScreenWidth || image.height != kScreenHeight) {
    const std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    // The image is given up between begin and finish, so its read state must be freed here;
    // png_image_finish_read frees it by itself, even when it fails.
    png_image_free(&image);
    throw InputError(located(file, 0, "image is " + size + ", expected 128 x 64"));
  }
  image.format = PNG_FORMAT_GRAY;
  // The size was checked above, so this is always 128 * 64 = 8192 bytes, whatever the file claims.
  std::vector<std::uint8_t> gray(PNG_IMAGE_SIZE(image));
  png_color background{255, 255, 255};  // transparent pixels count as dark
  if (!png_image_finish_read(&image, &background, gray.data(), 0, nullptr)) {
    throw InputError(located(file, 0, std::string("PNG data is damaged (") + image.message + ")"));
  }
  Screen screen{};
  // A grey of 127 is lit and 128 is dark.
  for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = gray[i] < 128;
  return screen;
}

// Pixels are packed row by row without padding, and the caller must supply width * height bytes
// for grey or three times that for RGB; the length is not checked here.
void write_png(const fs::path& path, int width, int height, png_uint_32 format,
               const std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  const std::string file = path.string();
  if (!png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr)) {
    throw InputError(located(file, 0, std::string("cannot be written (") + image.message + ")"));
  }
}

ImageFormat sniff_format(const std::vector<std::uint8_t>& bytes, const std::string& file) {
  // The lengths are tested first, so an empty or very short file ends in the error below instead
  // of a read past its end.
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) return ImageFormat::kPng;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '1') return ImageFormat::kPbmPlain;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '4') return ImageFormat::kPbmRaw;
  throw InputError(located(file, 0, "not a PNG or PBM (P1/P4) image"));
}

}  // namespace

ImageFormat format_for_path(const fs::path& path) {
  const std::string ext = lower_ext(path);
  if (ext == ".png") return ImageFormat::kPng;
  // A plain P1 file is never chosen from the name; a caller has to ask for it through the overload
  // that takes a format.
  if (ext == ".pbm") return ImageFormat::kPbmRaw;
  throw InputError(located(path.string(), 0, "image files must end in .png or .pbm"));
}

ImageFormat sniff_format(const fs::path& path) { return sniff_format(read_bytes(path), path.string()); }

Screen read_image(const fs::path& path) {
  const auto bytes = read_bytes(path);
  // The extension plays no part in reading: a PBM file named .png is read as PBM.
  if (sniff_format(bytes, path.string()) == ImageFormat::kPng) return read_png(bytes, path.string());
  return read_pbm(bytes, path.string());
}

void write_image(const fs::path& path, const Screen& screen, ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: {
      std::vector<std::uint8_t> gray(screen.size());
      for (std::size_t i = 0; i < screen.size(); ++i) gray[i] = screen[i] ? 0 : 255;
      write_png(path, kScreenWidth, kScreenHeight, PNG_FORMAT_GRAY, gray);
      return;
    }
    case ImageFormat::kPbmPlain: {
      // Each pixel takes two characters, itself and a separator, so a row of 128 becomes four
      // lines of 32 pixels.
      std::string text = "P1\n128 64\n";
      for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
          text += screen[y * kScreenWidth + x] ? '1' : '0';
          // Plain PBM lines should stay under 70 characters.
          text += (x % 32 == 31) ? '\n' : ' ';
        }
      }
      write_bytes(path, text);
      return;
    }
    case ImageFormat::kPbmRaw: {
      std::string data = "P4\n128 64\n";
      for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; x += 8) {
          unsigned byte = 0;
          // Shifts the leftmost pixel up to bit 7, as read_pbm expects it: 1,0,0,0,0,0,0,1 gives
          // 0x81. The values are ORed in unmasked, so they must be exactly 0 or 1.
          for (int b = 0; b < 8; ++b) byte = (byte << 1) | screen[y * kScreenWidth + x + b];
          data += static_cast<char>(byte);
        }
      }
      write_bytes(path, data);
      return;
    }
  }
}

void write_image(const fs::path& path, const Screen& screen) {
  write_image(path, screen, format_for_path(path));
}

int count_differences(const Screen& a, const Screen& b) {
  int n = 0;
  // Compares lit against dark, not the raw bytes, so 1 and 255 count as equal.
  for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] != 0) != (b[i] != 0);
  return n;
}

void write_diff_png(const fs::path& path, const Screen& expected, const Screen& actual) {
  constexpr int kScale = 4;
  constexpr int kW = kScreenWidth * kScale;
  constexpr int kH = kScreenHeight * kScale;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Integer division maps each 4 x 4 block to one display pixel: x = 9, y = 5 gives 1 * 128 +
      // 2 = 130.
      const std::size_t i = (y / kScale) * kScreenWidth + x / kScale;
      const bool e = expected[i] != 0;
      const bool a = actual[i] != 0;
      std::uint8_t r = 255, g = 255, b = 255;
      if (e && a) {
        r = g = b = 0;
      } else if (a) {
        r = 230; g = 0; b = 0;
      } else if (e) {
        r = 0; g = 64; b = 230;
      }
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
      p[0] = r; p[1] = g; p[2] = b;
    }
  }
  write_png(path, kW, kH, PNG_FORMAT_RGB, rgb);
}

void write_rgb_png(const fs::path& path, int width, int height,
                   const std::vector<std::uint8_t>& rgb) {
  write_png(path, width, height, PNG_FORMAT_RGB, rgb);
}

}  // namespace ufo::app
