// Loading untrusted image files: every malformed file is refused with one
// clear line naming the file; a good image yields its memory and symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::engine::arm {
namespace {

// Directory of the small images that these tests read: returns.elf, object.o and outside.elf.
const std::string kImages = UFONI_TEST_IMAGE_DIR;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete before its path is returned. A second call with the same name overwrites the first
// file.
std::string write_temp(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() / ("ufoni_arm_" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Stream-buffer iterators copy the bytes unformatted, so whitespace in the image is kept. A file
// that cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct BadFile {
  const char* label;
  std::string path;
  const char* expect;  // part of the message
};

TEST(ElfImage, RefusesFilesThatAreNoUsableImage) {
  const std::string good = file_bytes(kImages + "/returns.elf");
  // The cuts at 40 and 0x90 (144) bytes shorten the image only if it is longer than that. An image
  // that could not be read stops the test here as well.
  ASSERT_GT(good.size(), 200u);
  const std::vector<BadFile> cases = {
      {"missing", "/nonexistent/ufoni.elf", "cannot open"},
      {"text", write_temp("text.elf", "this is not an image\n"), "not an ELF"},
      {"empty", write_temp("empty.elf", ""), "not an ELF"},
      {"header only", write_temp("header.elf", good.substr(0, 40)), ""},
      {"truncated segments", write_temp("cut.elf", good.substr(0, 0x90)), "truncated"},
      {"64-bit host program", "/bin/true", "not a 32-bit"},
      {"relocatable object", kImages + "/object.o", "not an executable"},
      {"outside the chip's memory", kImages + "/outside.elf", "outside flash and RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      ElfImage::load(c.path);
      // Reached only when load() returned, that is, when a bad file was taken.
      ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.expect), std::string::npos) << msg;
      EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line: " << msg;
    }
  }
}

TEST(ElfImage, FactoryRefusesWithEngineError) {
  EXPECT_THROW(make_arm_engine(kImages + "/outside.elf"), EngineError);
}

TEST(ElfImage, PlacesSegmentsAtTheirLoadAddressAndReadsSymbols) {
  const ElfImage image = ElfImage::load(kImages + "/returns.elf");
  std::uint32_t sp, reset;
  // A Cortex-M vector table starts with the initial stack pointer, followed by the reset address.
  std::memcpy(&sp, image.flash().data(), 4);
  std::memcpy(&reset, image.flash().data() + 4, 4);
  EXPECT_EQ(sp, kRamEnd);
  auto handler = image.find("Reset_Handler");
  ASSERT_TRUE(handler);
  EXPECT_TRUE(handler->function);
  // The vector has bit 0 set to select Thumb state, so the bit is set in the symbol's address too
  // before comparing.
  EXPECT_EQ(reset, handler->address | 1u);
  auto counter = image.find("counter");
  ASSERT_TRUE(counter);
  EXPECT_GE(counter->address, kRamBase);
  EXPECT_FALSE(image.find("no_such_symbol"));
  EXPECT_EQ(image.flash()[kFlashSize - 1], 0xFF);  // erased flash beyond the image
}

}  // namespace
}  // namespace ufo::engine::arm
