// The parts of ElfImage that need no ELF reader.
#include <utility>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::engine::arm {

ElfImage ElfImage::from_bytes(std::vector<std::uint8_t> flash, std::vector<std::uint8_t> ram,
                              std::vector<ImageSymbol> symbols) {
  if (flash.size() > kFlashSize) throw EngineError("image of " + std::to_string(flash.size()) + " bytes does not fit the flash");
  if (ram.size() > kRamSize) throw EngineError("RAM contents of " + std::to_string(ram.size()) + " bytes do not fit the RAM");
  // Checked before the padding below, which would hide a short image. The entry is read from bytes
  // 4 to 7, so eight are needed.
  if (flash.size() < 8) throw EngineError("image of " + std::to_string(flash.size()) + " bytes has no vector table");
  ElfImage image;
  image.flash_ = std::move(flash);
  image.flash_.resize(kFlashSize, 0xFF);
  image.ram_ = std::move(ram);
  image.ram_.resize(kRamSize, 0);
  image.symbols_ = std::move(symbols);
  std::uint32_t entry = 0;
  // Assembles the reset vector, low byte first, and drops the Thumb bit: bytes 01 01 00 08 give
  // 0x08000101 and the entry 0x08000100.
  for (int i = 0; i < 4; ++i) entry |= std::uint32_t{image.flash_[4 + i]} << (8 * i);
  image.entry_ = entry & ~1u;
  return image;
}

// Among equal names the first one wins, unless it has size 0 and a later one does not. The caller
// gets a copy.
std::optional<ImageSymbol> ElfImage::find(std::string_view name) const {
  const ImageSymbol* best = nullptr;
  for (const auto& s : symbols_) {
    if (s.name != name) continue;
    // Prefer a sized object or function over a bare label of the same name.
    if (!best || (best->size == 0 && s.size != 0)) best = &s;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace ufo::engine::arm
