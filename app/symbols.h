// The firmware's variables for scenario authors: name, address, size, and
// the size of its type's element (an array's element, else the whole type),
// taken from the image's symbol table and its debug information.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ufo::app {

struct FirmwareVariable {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t type_size = 0;  // 0 when the image has no debug information for it
  bool in_ram = false;          // else a constant in flash
};

// Data objects of an ELF image, by address. Throws InputError for a file
// that is no usable image.
std::vector<FirmwareVariable> firmware_variables(const std::string& elf_path);

// A table: address, size, type size, region, name.
void print_variables(std::ostream& out, const std::vector<FirmwareVariable>& variables);

}  // namespace ufo::app
