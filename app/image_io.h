// The display as an image file: PNG or PBM (plain P1 or raw P4), 128 x 64,
// lit pixels black. Also the diff image written when a screen differs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ufo::app {

inline constexpr int kScreenWidth = 128;
inline constexpr int kScreenHeight = 64;
// Row-major, 1 = lit, as the board's image() gives it.
using Screen = std::array<std::uint8_t, kScreenWidth * kScreenHeight>;

enum class ImageFormat : std::uint8_t { kPng, kPbmPlain, kPbmRaw };

// The format a file name asks for when writing: .png, or .pbm (raw P4).
// Throws InputError for any other extension.
ImageFormat format_for_path(const std::filesystem::path& path);

// Reads a 128 x 64 PNG or PBM (recognised by its content). A PNG pixel is
// lit when it is darker than mid-grey. Throws InputError (file: what) for a
// missing, unreadable or wrong-sized image.
Screen read_image(const std::filesystem::path& path);
// The format of an existing image file, from its first bytes.
ImageFormat sniff_format(const std::filesystem::path& path);

void write_image(const std::filesystem::path& path, const Screen& screen, ImageFormat format);
// Format from the extension.
void write_image(const std::filesystem::path& path, const Screen& screen);

// Colour PNG, four times enlarged: lit in both black, dark in both white,
// lit only in the actual screen red, lit only in the expected one blue.
void write_diff_png(const std::filesystem::path& path, const Screen& expected,
                    const Screen& actual);
int count_differences(const Screen& a, const Screen& b);

// An RGB image (3 bytes per pixel, row-major), e.g. a window capture.
void write_rgb_png(const std::filesystem::path& path, int width, int height,
                   const std::vector<std::uint8_t>& rgb);

}  // namespace ufo::app
