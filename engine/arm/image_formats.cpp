/*
 * Turns Intel HEX, S-record and raw binary files into flash and RAM contents for an ElfImage.
 * flat_image() runs the parser for the given format, which yields address-tagged segments;
 * place_segments() copies them into full-size memories and ElfImage::from_bytes() builds the
 * image. Parsers check each record they read before using its data. Whatever does not fit ends in
 * refuse(), which throws an EngineError naming the file and, where known, the line, so no partial
 * image is returned.
 */
#include "engine/arm/image_formats.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::engine::arm {
namespace {

// Line numbers start at 1; 0 means the complaint concerns the file as a whole and leaves the
// number out.
[[noreturn]] void refuse(const std::string& name, int line, const std::string& why) {
  throw EngineError(line > 0 ? name + ":" + std::to_string(line) + ": " + why : name + ": " + why);
}

std::optional<std::uint8_t> hex_byte(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + 2; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + d;
  }
  return static_cast<std::uint8_t>(value);
}

// A record's bytes after its lead-in (":" or "Sn"), all hex pairs.
std::vector<std::uint8_t> record_bytes(std::string_view line, std::size_t from, const std::string& name, int n) {
  // With an even count every pair is complete, so a failed hex_byte() below can only mean a
  // character that is no hex digit. The column reported is that of the pair's first character.
  if ((line.size() - from) % 2 != 0) refuse(name, n, "odd number of hex digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve((line.size() - from) / 2);
  for (std::size_t i = from; i < line.size(); i += 2) {
    const auto b = hex_byte(line, i);
    if (!b) refuse(name, n, "not a hex digit at column " + std::to_string(i + 1));
    bytes.push_back(*b);
  }
  return bytes;
}

// Lines without their end (LF or CRLF) and trailing blanks; calls f(line, number).
template <typename F>
void for_each_line(std::string_view text, F f) {
  // Blank lines are counted too, so the numbers in error messages match the file.
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    ++number;
    // f returns false to stop early; the parsers do so at the end record, and the lines after it
    // are not looked at.
    if (!f(line, number)) return;
    pos = end + 1;
  }
}

// Appends data at an address, joining it to the previous segment when it
// follows on directly.
void add(std::vector<ImageSegment>& segments, std::uint64_t address, const std::uint8_t* data, std::size_t size,
         const std::string& name, int line) {
  if (size == 0) return;
  // The sum is taken in 64 bits so it cannot wrap. One byte at 0xFFFFFFFF just fits, two are
  // refused.
  if (address + size > (std::uint64_t{1} << 32)) refuse(name, line, "data past the 32-bit address space");
  if (!segments.empty()) {
    ImageSegment& last = segments.back();
    // Only the latest segment is considered, so records out of address order stay separate
    // segments.
    if (static_cast<std::uint64_t>(last.address) + last.bytes.size() == address) {
      last.bytes.insert(last.bytes.end(), data, data + size);
      return;
    }
  }
  segments.push_back({static_cast<std::uint32_t>(address), std::vector<std::uint8_t>(data, data + size)});
}

bool inside(std::uint64_t address, std::uint64_t size, std::uint64_t base, std::uint64_t region) {
  // The order of the tests keeps the unsigned subtractions from wrapping. With a region of 0x100
  // bytes, 0x10 bytes at offset 0xF0 fit (0xF0 <= 0xF0) and at 0xF1 they do not.
  return address >= base && size <= region && address - base <= region - size;
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

ImageFileFormat image_file_format(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "build.hex/app" has no extension and
  // counts as ELF, as do unknown extensions.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return ImageFileFormat::kElf;
  std::string ext(path.substr(dot + 1));
  // tolower() is undefined for negative values, hence the cast to unsigned char.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "hex" || ext == "ihex") return ImageFileFormat::kIntelHex;
  if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37" || ext == "mot") return ImageFileFormat::kSrec;
  if (ext == "bin") return ImageFileFormat::kBinary;
  return ImageFileFormat::kElf;
}

const char* image_file_format_name(ImageFileFormat format) {
  switch (format) {
    case ImageFileFormat::kElf: return "ELF";
    case ImageFileFormat::kIntelHex: return "Intel HEX";
    case ImageFileFormat::kSrec: return "S-record";
    case ImageFileFormat::kBinary: return "raw binary";
  }
  return "?";
}

std::vector<ImageSegment> parse_intel_hex(std::string_view text, const std::string& name) {
  std::vector<ImageSegment> segments;
  std::uint64_t base = 0;  // from extended segment (02) or linear (04) address records
  bool ended = false;
  for_each_line(text, [&](std::string_view line, int n) {
    if (line.empty()) return true;
    if (line[0] != ':') refuse(name, n, "not an Intel HEX record (no ':')");
    const auto b = record_bytes(line, 1, name, n);
    // Five bytes surround the data: count, two of offset, type and checksum. This check makes the
    // reads of b[1] to b[3] and of the data valid.
    if (b.size() < 5 || b.size() != 5u + b[0]) refuse(name, n, "record length does not match its byte count");
    unsigned sum = 0;
    for (std::uint8_t x : b) sum += x;
    // The checksum byte brings the sum of the whole record to 0 modulo 256: for ":0100000041BE",
    // 01 + 41 + BE is 0x100.
    if ((sum & 0xFF) != 0) refuse(name, n, "checksum mismatch");
    const std::uint32_t offset = (b[1] << 8) | b[2];
    const std::uint8_t* data = b.data() + 4;
    const std::size_t size = b[0];
    switch (b[3]) {
      case 0x00: add(segments, base + offset, data, size, name, n); break;
      case 0x01: ended = true; return false;
      case 0x02:
        if (size != 2) refuse(name, n, "extended segment address record of the wrong length");
        // The base holds for the data records that follow until another address record replaces
        // it. A value of 1000 gives 0x10000 here, while 0800 in a type 04 record gives 0x08000000.
        base = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 4;
        break;
      case 0x04:
        if (size != 2) refuse(name, n, "extended linear address record of the wrong length");
        base = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 16;
        break;
      case 0x03:
      case 0x05: break;  // start address: the core takes its entry from the vector table
      default: refuse(name, n, "unknown record type " + std::to_string(b[3]));
    }
    return true;
  });
  if (!ended) refuse(name, 0, "no end-of-file record (truncated?)");
  if (segments.empty()) refuse(name, 0, "no data records");
  return segments;
}

std::vector<ImageSegment> parse_srec(std::string_view text, const std::string& name) {
  std::vector<ImageSegment> segments;
  std::uint64_t data_records = 0;
  bool ended = false;
  for_each_line(text, [&](std::string_view line, int n) {
    if (line.empty()) return true;
    if (line.size() < 2 || (line[0] != 'S' && line[0] != 's') || line[1] < '0' || line[1] > '9') {
      refuse(name, n, "not an S-record (no 'S' and type digit)");
    }
    const int type = line[1] - '0';
    const auto b = record_bytes(line, 2, name, n);
    if (b.empty() || b.size() != 1u + b[0]) refuse(name, n, "record length does not match its byte count");
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    // The last byte is the complement of the sum of all before it: in "S1040000AA51", 04 + AA is
    // AE and its complement is 51.
    if (static_cast<std::uint8_t>(~sum) != b.back()) refuse(name, n, "checksum mismatch");
    const int address_bytes = (type == 1 || type == 5 || type == 9 || type == 0) ? 2
                              : (type == 2 || type == 6 || type == 8)            ? 3
                              : (type == 3 || type == 7)                         ? 4
                                                                                 : 0;
    if (address_bytes == 0) refuse(name, n, "unknown record type S" + std::to_string(type));
    // Without room for the address and checksum, the size computed below would wrap to a huge
    // number.
    if (b.size() < static_cast<std::size_t>(address_bytes) + 2) refuse(name, n, "record too short for its address");
    std::uint64_t address = 0;
    for (int i = 0; i < address_bytes; ++i) address = (address << 8) | b[1 + i];
    const std::uint8_t* data = b.data() + 1 + address_bytes;
    const std::size_t size = b.size() - 2 - address_bytes;
    if (type >= 1 && type <= 3) {
      add(segments, address, data, size, name, n);
      ++data_records;
    } else if (type == 5 || type == 6) {
      // Count records carry the number of data records so far in their address field, so a lost
      // line shows up here.
      if (address != data_records) refuse(name, n, "record count " + std::to_string(address) + ", but " +
                                                       std::to_string(data_records) + " data records came before");
    } else if (type >= 7) {
      ended = true;
      return false;
    }
    return true;
  });
  if (!ended) refuse(name, 0, "no termination record (truncated?)");
  if (segments.empty()) refuse(name, 0, "no data records");
  return segments;
}

std::vector<ImageSegment> parse_binary(std::string_view bytes, const std::string& name) {
  if (bytes.empty()) refuse(name, 0, "empty image");
  if (bytes.size() > kFlashSize) {
    refuse(name, 0, "a raw image of " + std::to_string(bytes.size()) + " bytes does not fit flash (" +
                        std::to_string(kFlashSize) + " bytes)");
  }
  return {ImageSegment{kFlashBase, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}};
}

// Bytes no segment covers stay 0xFF in flash and 0 in RAM. A segment must lie wholly within one of
// the two regions.
PlacedImage place_segments(const std::vector<ImageSegment>& segments, const std::string& name) {
  PlacedImage image{std::vector<std::uint8_t>(kFlashSize, 0xFF), std::vector<std::uint8_t>(kRamSize, 0)};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;  // [start, end)
  bool in_flash = false;
  for (const ImageSegment& s : segments) {
    const std::uint64_t start = s.address, end = start + s.bytes.size();
    const std::string where = "data at " + hex32(s.address) + " (+" + std::to_string(s.bytes.size()) + " bytes)";
    for (const auto& [a, b] : taken) {
      // Ranges are half-open, so segments that touch pass: for [0,8) and [8,16) the test 8 < 8
      // fails. A real overlap is refused even when the bytes agree.
      if (start < b && a < end) refuse(name, 0, where + " overlaps other data");
    }
    taken.emplace_back(start, end);
    if (inside(start, s.bytes.size(), kFlashBase, kFlashSize)) {
      std::copy(s.bytes.begin(), s.bytes.end(), image.flash.begin() + static_cast<std::ptrdiff_t>(start - kFlashBase));
      in_flash = true;
    } else if (inside(start, s.bytes.size(), kRamBase, kRamSize)) {
      std::copy(s.bytes.begin(), s.bytes.end(), image.ram.begin() + static_cast<std::ptrdiff_t>(start - kRamBase));
    } else {
      refuse(name, 0, where + " lies outside flash and RAM");
    }
  }
  // An image with RAM data alone has no vector table to start from.
  if (!in_flash) refuse(name, 0, "no data in flash");
  return image;
}

ElfImage flat_image(ImageFileFormat format, std::string_view contents, const std::string& name) {
  std::vector<ImageSegment> segments;
  switch (format) {
    case ImageFileFormat::kIntelHex: segments = parse_intel_hex(contents, name); break;
    case ImageFileFormat::kSrec: segments = parse_srec(contents, name); break;
    case ImageFileFormat::kBinary: segments = parse_binary(contents, name); break;
    case ImageFileFormat::kElf: refuse(name, 0, "an ELF image is loaded by ElfImage::load");
  }
  PlacedImage placed = place_segments(segments, name);
  try {
    return ElfImage::from_bytes(std::move(placed.flash), std::move(placed.ram));
  } catch (const EngineError& e) {
    // Thrown again through refuse() so that the message also names the file, which from_bytes()
    // does not know.
    refuse(name, 0, e.what());
  }
}

}  // namespace ufo::engine::arm
