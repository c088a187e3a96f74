// Firmware images in the flat formats the build writes beside the ELF:
// Intel HEX (.hex), Motorola S-records (.srec) and raw binary (.bin). Each
// becomes the segments it holds, placed like an ELF's loadable segments:
// within flash or RAM, not overlapping, something in flash. They carry no
// symbols. The text is untrusted input: a bad record is refused with one
// line naming the file and the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ufo::engine::arm {

enum class ImageFileFormat : std::uint8_t { kElf, kIntelHex, kSrec, kBinary };

// From the file name's extension, in any case: .hex/.ihex, .srec/.s19/.s28/
// .s37/.mot, .bin; anything else is an ELF.
ImageFileFormat image_file_format(std::string_view path);
const char* image_file_format_name(ImageFileFormat format);  // "ELF", "Intel HEX", ...

struct ImageSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// Each throws EngineError "NAME:LINE: what" (or "NAME: what").
std::vector<ImageSegment> parse_intel_hex(std::string_view text, const std::string& name);
std::vector<ImageSegment> parse_srec(std::string_view text, const std::string& name);
// A raw binary is flash from address 0.
std::vector<ImageSegment> parse_binary(std::string_view bytes, const std::string& name);

// Flash (kFlashSize bytes, erased 0xFF) and RAM start contents (kRamSize,
// zero) with the segments placed; throws EngineError for a segment outside
// both, overlapping another, or no byte in flash.
struct PlacedImage {
  std::vector<std::uint8_t> flash;
  std::vector<std::uint8_t> ram;
};
PlacedImage place_segments(const std::vector<ImageSegment>& segments, const std::string& name);

// The placed image of a .hex, .srec or .bin file's contents, ready for the
// ARM engine (no symbols). Throws EngineError.
class ElfImage;
ElfImage flat_image(ImageFileFormat format, std::string_view contents, const std::string& name);

}  // namespace ufo::engine::arm
