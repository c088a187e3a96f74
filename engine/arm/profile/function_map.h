// The image's functions by address, for attributing an instruction to the
// function it belongs to. Built from the ELF symbol table; aliases at one
// address keep one name (a strong symbol before a weak one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/arm/elf_image.h"

namespace ufo::engine::arm::profile {

struct Function {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t end = 0;  // one past the last byte
};

class FunctionMap {
 public:
  static constexpr int kNone = -1;

  explicit FunctionMap(const std::vector<ImageSymbol>& symbols);

  // Index of the function holding address, or kNone: one load in flash.
  int find(std::uint32_t address) const {
    if (address / 2 < by_halfword_.size()) [[likely]] return by_halfword_[address / 2];
    return search(address);
  }
  const Function& function(int index) const { return functions_[static_cast<std::size_t>(index)]; }
  int size() const { return static_cast<int>(functions_.size()); }

 private:
  std::vector<Function> functions_;  // by address, not overlapping
  std::vector<std::int32_t> by_halfword_;  // the function of each flash halfword, or kNone

  int search(std::uint32_t address) const;
};

}  // namespace ufo::engine::arm::profile
