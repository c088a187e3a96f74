// The firmware image as the flasher sees it: the bytes of its loadable
// segments placed at their load addresses, plus its symbol table. The file is
// untrusted input; anything that is not a little-endian 32-bit ARM executable
// fitting the chip's flash and RAM is refused with one clear line. Reading a
// file needs libelf (elf_image.cpp); an image made from bytes does not
// (image.cpp), so that builds without libelf can run one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ufo::engine::arm {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 128 * 1024;
inline constexpr std::uint32_t kRamBase = 0x1FFFF000;
inline constexpr std::uint32_t kRamSize = 16 * 1024;
inline constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;  // 0x20003000

struct ImageSymbol {
  std::string name;  // demangled, without a parameter list ("Get_Time", "my_time")
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  bool function = false;
  bool weak = false;  // a weak binding: a default that another definition may replace
};

class ElfImage {
 public:
  // Throws EngineError naming the file and the problem.
  static ElfImage load(const std::string& path);
  // Flash contents from address 0 (a raw .bin; at most kFlashSize bytes),
  // RAM's start contents (may be empty) and the symbols, where known.
  static ElfImage from_bytes(std::vector<std::uint8_t> flash, std::vector<std::uint8_t> ram,
                             std::vector<ImageSymbol> symbols = {});

  const std::vector<std::uint8_t>& flash() const { return flash_; }  // kFlashSize bytes, erased = 0xFF
  const std::vector<std::uint8_t>& ram() const { return ram_; }      // kRamSize bytes, start contents
  const std::vector<ImageSymbol>& symbols() const { return symbols_; }
  std::optional<ImageSymbol> find(std::string_view name) const;
  std::uint32_t entry() const { return entry_; }

 private:
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> ram_;
  std::vector<ImageSymbol> symbols_;
  std::uint32_t entry_ = 0;
};

}  // namespace ufo::engine::arm
