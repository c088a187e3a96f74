// The browser's ELF reader against the desktop's (libelf): for the same
// bytes, the same image or the same refusal line, over truncations at every
// few bytes and headers and tables pointing out of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"
#include "web/elf_reader.h"

namespace ufo::web {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error, so callers that need the
// contents must check the size.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stores the low byte first, as the ELF fields are laid out. The checked at() makes an offset
// beyond the image throw instead of writing past the vector.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at + i)} << (8 * i);
  return v;
}

// Both readers on the same bytes: the same contents or the same message.
void expect_same(const Bytes& bytes, const std::string& label) {
  // Adds the label to each failure below. The ASSERTs in this helper leave only the helper, so a
  // caller's loop goes on to its next case.
  SCOPED_TRACE(label);
  // One file per test: the tests of this program run in parallel processes.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto path = (std::filesystem::temp_directory_path() /
                     (std::string("ufoni_web_elf_") + test->name() + ".elf")).string();
  { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())); }
  std::string desktop_error, web_error;
  std::optional<engine::arm::ElfImage> desktop;
  std::optional<ElfContents> web;
  // The stream above closed at the end of its block, so the whole file is on disk by now. read_elf
  // is given the same path as its name, because its messages start with that name and are compared
  // in full.
  try { desktop = engine::arm::ElfImage::load(path); } catch (const engine::EngineError& e) { desktop_error = e.what(); }
  try { web = read_elf(bytes, path); } catch (const engine::EngineError& e) { web_error = e.what(); }
  EXPECT_EQ(web_error, desktop_error);
  ASSERT_EQ(web.has_value(), desktop.has_value());
  // Both refused, and their messages have been compared already.
  if (!web) return;
  EXPECT_EQ(web->flash, desktop->flash());
  EXPECT_EQ(web->ram, desktop->ram());
  EXPECT_EQ(web->entry, desktop->entry());
  // Symbols are compared by index, so their order has to agree as well; equal sizes keep the loop
  // in range.
  ASSERT_EQ(web->symbols.size(), desktop->symbols().size());
  for (std::size_t i = 0; i < web->symbols.size(); ++i) {
    EXPECT_EQ(web->symbols[i].name, desktop->symbols()[i].name);
    EXPECT_EQ(web->symbols[i].address, desktop->symbols()[i].address);
    EXPECT_EQ(web->symbols[i].size, desktop->symbols()[i].size);
    EXPECT_EQ(web->symbols[i].function, desktop->symbols()[i].function);
  }
}

class ElfReader : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = file_bytes(UFONI_FIRMWARE_ELF);
    // Without this check a missing image would let the truncation test pass with no iterations. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_GT(game_.size(), 1000u) << "no firmware image at " << UFONI_FIRMWARE_ELF << " (run make firmware)";
  }
  Bytes game_;
};

TEST_F(ElfReader, ReadsTheGameAndTheTestImagesAsTheDesktopDoes) {
  expect_same(game_, "the game");
  for (const char* name : {"tick.elf", "returns.elf", "outside.elf", "object.o"}) {
    expect_same(file_bytes(std::string(UFONI_TEST_IMAGE_DIR) + "/" + name), name);
  }
  expect_same(file_bytes("/bin/true"), "a 64-bit host program");
  expect_same({}, "empty");
  const std::string text = "this is not an image\n";
  expect_same(Bytes(text.begin(), text.end()), "text");
}

TEST_F(ElfReader, RefusesTruncatedFilesWithTheDesktopsLine) {
  // Tries each length from 0 to 256, which covers the 52-byte ELF header and what follows it, then
  // goes on in steps of 241 (497, 738, ...). The step is odd, so the cuts fall at varying
  // alignments within the tables.
  for (std::size_t n = 0; n < game_.size(); n += n < 256 ? 1 : 241) {
    expect_same(Bytes(game_.begin(), game_.begin() + static_cast<std::ptrdiff_t>(n)), "first " + std::to_string(n) + " bytes");
  }
}

TEST_F(ElfReader, RefusesHeadersAndTablesPointingOutOfTheFile) {
  // Taken from the intact image and captured by value, so that the cases can find the first
  // program header's fields.
  const std::uint32_t phoff = get32(game_, 28), shoff = get32(game_, 32);
  // The labels name the damage, not the outcome: the desktop reader decides whether a case is
  // refused. The section header size at offset 46, for example, is not consulted by read_elf. A
  // program header count of 0xFFFF sends the reader to section 0 for the real count.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"class 64", [](Bytes& b) { b[4] = 2; }},
      {"big-endian", [](Bytes& b) { b[5] = 2; }},
      {"machine x86", [](Bytes& b) { put16(b, 18, 3); }},
      {"relocatable", [](Bytes& b) { put16(b, 16, 1); }},
      {"no program headers", [](Bytes& b) { put16(b, 44, 0); }},
      {"program headers far out", [](Bytes& b) { put32(b, 28, 0xFFFFFF00u); }},
      {"many program headers", [](Bytes& b) { put16(b, 44, 0xFFFF); }},
      {"segment data out of the file", [=](Bytes& b) { put32(b, phoff + 4, 0x7FFFFFF0u); }},
      {"segment larger on file than in memory", [=](Bytes& b) { put32(b, phoff + 16, get32(b, phoff + 20) + 1); }},
      {"segment outside memory", [=](Bytes& b) { put32(b, phoff + 12, 0x30000000u); }},
      {"segment running outside memory", [=](Bytes& b) { put32(b, phoff + 8, 0x30000000u); }},
      {"section headers far out", [](Bytes& b) { put32(b, 32, 0xFFFFFF00u); }},
      {"many sections", [](Bytes& b) { put16(b, 48, 0xFFFF); }},
      {"no section headers", [](Bytes& b) { put32(b, 32, 0); put16(b, 48, 0); }},
      {"section header size", [](Bytes& b) { put16(b, 46, 20); }},
  };
  for (const auto& [label, corrupt] : cases) {
    // A fresh copy for each case keeps the damage to one fault at a time.
    Bytes b = game_;
    corrupt(b);
    expect_same(b, label);
  }
  // Every section's fields in turn pointing out of the file.
  const std::uint16_t count = static_cast<std::uint16_t>(game_[48] | game_[49] << 8);
  for (std::uint16_t s = 0; s < count; ++s) {
    // Offsets within a section header: type, file offset, size, link and entry size. Link is a
    // section index and not a position in the file, hence its different value below.
    for (const std::size_t field : {4u, 16u, 20u, 24u, 36u}) {
      Bytes b = game_;
      // Section headers are 40 bytes long, so the size field of section 3 is at shoff + 3 * 40 +
      // 20 = shoff + 140.
      put32(b, shoff + s * 40u + field, field == 24 ? 0xFFFFu : 0x7FFFFF00u);
      expect_same(b, "section " + std::to_string(s) + " field " + std::to_string(field));
    }
  }
}

}  // namespace
}  // namespace ufo::web
