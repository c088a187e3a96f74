// The flat image formats: the game's own .hex, .srec and .bin (written by the
// firmware build beside the ELF) place the same flash as the ELF, and bad
// records are refused with the file and line.
#include "engine/arm/image_formats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::engine::arm {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as stored, which the .bin image needs. A file that can't be opened
// gives an empty string, so the caller checks first that it exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ELF loader's flash is the reference: each flat file, found beside the ELF under the same
// name with its own extension, is parsed to segments and placed, then the whole flash is compared.
TEST(ImageFormats, TheGamesFlatImagesPlaceTheSameFlashAsItsElf) {
  const fs::path elf = UFONI_FIRMWARE_ELF;
  const ElfImage reference = ElfImage::load(elf.string());
  const struct {
    const char* ext;
    ImageFileFormat format;
  } cases[] = {{".hex", ImageFileFormat::kIntelHex}, {".srec", ImageFileFormat::kSrec}, {".bin", ImageFileFormat::kBinary}};
  for (const auto& c : cases) {
    const fs::path file = fs::path(elf).replace_extension(c.ext);
    ASSERT_TRUE(fs::exists(file)) << file;
    ASSERT_EQ(image_file_format(file.string()), c.format);
    const std::string text = slurp(file);
    std::vector<ImageSegment> segments;
    if (c.format == ImageFileFormat::kIntelHex) segments = parse_intel_hex(text, file.string());
    if (c.format == ImageFileFormat::kSrec) segments = parse_srec(text, file.string());
    if (c.format == ImageFileFormat::kBinary) segments = parse_binary(text, file.string());
    const PlacedImage placed = place_segments(segments, file.string());
    EXPECT_TRUE(placed.flash == reference.flash()) << c.ext;
  }
  // The extension matches in upper case too, and .s19 counts as an S-record file like .srec. In
  // the last name the dot belongs to the directory, so the file has no extension and is taken as
  // ELF.
  EXPECT_EQ(image_file_format("x/UFONI.HEX"), ImageFileFormat::kIntelHex);
  EXPECT_EQ(image_file_format("x.s19"), ImageFileFormat::kSrec);
  EXPECT_EQ(image_file_format("dir.bin/ufoni"), ImageFileFormat::kElf);
}

TEST(ImageFormats, RecordsJoinAcrossExtendedAddresses) {
  // 0x0000: 01 02; then a linear base of 0x1FFF and 0xF000: AA (RAM).
  const auto s = parse_intel_hex(":020000000102FB\n:020000041FFFDC\n:01F00000AA65\n:00000001FF\n", "t.hex");
  // The jump in address starts a second segment: 0x1FFF shifted up 16 bits plus 0xF000 is
  // 0x1FFFF000.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].address, kRamBase);
  const PlacedImage p = place_segments(s, "t.hex");
  EXPECT_EQ(p.flash[1], 0x02);
  EXPECT_EQ(p.flash[2], 0xFF);  // erased
  EXPECT_EQ(p.ram[0], 0xAA);
  const auto r = parse_srec("S005000048446E\nS10500000102F7\nS10500020304F1\nS5030002FA\nS9030000FC\n", "t.srec");
  ASSERT_EQ(r.size(), 1u);  // two records that follow on: one segment
  EXPECT_EQ(r[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(ImageFormats, BadRecordsAreRefusedWithTheirLine) {
  // Appended so that a missing end record isn't the fault found. In the first row the bytes sum to
  // 02+01+02 = 05, whose two's complement is FB, so FC must fail; the row with count 03 has the
  // right checksum FA, which leaves only its length wrong.
  const std::string end = ":00000001FF\n";
  const struct {
    bool hex;
    std::string text;
    std::string says;
  } cases[] = {
      {true, ":020000000102FC\n" + end, "t:1: checksum mismatch"},
      {true, "\n:0300000001020\n" + end, "t:2: odd number of hex digits"},
      {true, ":02000000010\n" + end, "t:1: odd number"},
      {true, ":0400000001020304F2\n:zz\n", "t:2: not a hex digit"},
      {true, ":030000000102FA\n" + end, "t:1: record length"},
      {true, "020000000102FB\n", "t:1: not an Intel HEX record"},
      {true, ":020000000102FB\n", "t: no end-of-file record"},
      {true, end, "t: no data records"},
      {true, ":00000006FA\n" + end, "t:1: unknown record type 6"},
      {false, "S10500000102F8\nS9030000FC\n", "t:1: checksum mismatch"},
      {false, "S40500000102F7\n", "t:1: unknown record type S4"},
      {false, "S10500000102F7\n", "t: no termination record"},
      {false, "S10500000102F7\nS5030002FA\nS9030000FC\n", "t:2: record count 2, but 1 data records"},
      {false, "S1FF0000\n", "t:1: record length"},
      {false, "X10500000102F7\n", "t:1: not an S-record"},
  };
  for (const auto& c : cases) {
    try {
      // The segments are ignored, only the throw counts. A row accepted by mistake is a non-fatal
      // failure, so the later rows still run.
      c.hex ? parse_intel_hex(c.text, "t") : parse_srec(c.text, "t");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(ImageFormats, SegmentsMustFitFlashOrRamWithoutOverlap) {
  const auto bytes = [](std::uint32_t address, std::size_t n) {
    return ImageSegment{address, std::vector<std::uint8_t>(n, 0x11)};
  };
  // The first segment begins inside flash but runs two bytes past its end, so checking the start
  // alone would not do. The third row covers 0 to 7 and 4 to 11, which share 4 to 7.
  const struct {
    std::vector<ImageSegment> segments;
    std::string says;
  } cases[] = {
      {{bytes(kFlashSize - 2, 4)}, "lies outside flash and RAM"},
      {{bytes(0x40000000, 4)}, "data at 0x40000000 (+4 bytes) lies outside"},
      {{bytes(0, 8), bytes(4, 8)}, "data at 0x00000004 (+8 bytes) overlaps"},
      {{bytes(kRamBase, 8)}, "no data in flash"},
  };
  for (const auto& c : cases) {
    try {
      place_segments(c.segments, "t");
      ADD_FAILURE() << c.says;
    } catch (const EngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // One byte over the flash size, and no byte at all, are refused by the parser itself, before any
  // placing.
  EXPECT_THROW(parse_binary(std::string(kFlashSize + 1, '\0'), "t"), EngineError);
  EXPECT_THROW(parse_binary("", "t"), EngineError);
}

}  // namespace
}  // namespace ufo::engine::arm
