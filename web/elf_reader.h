// An ELF32 reader for builds without libelf (the browser's): the loadable
// segments placed at their load addresses in flash and RAM, and the symbol
// table. The bytes are untrusted; anything the desktop's reader refuses is
// refused here with the same line, "NAME: why".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/arm/elf_image.h"

namespace ufo::web {

struct ElfContents {
  std::vector<std::uint8_t> flash;  // engine::arm::kFlashSize bytes, erased = 0xFF
  std::vector<std::uint8_t> ram;    // engine::arm::kRamSize bytes, start contents
  std::vector<engine::arm::ImageSymbol> symbols;
  std::uint32_t entry = 0;
};

// Throws engine::EngineError naming `name` and the problem.
ElfContents read_elf(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace ufo::web
