/*
 * Lists the data objects of an ELF image and prints them as a table. firmware_variables() takes
 * names, addresses and sizes from the symbol table, then looks up each address in a map of type
 * sizes that collect() fills by walking the DWARF tree of each compile unit. The address is the
 * only link between the two sources. Debug information is optional: without it the type sizes stay
 * 0.
 */
#include "app/symbols.h"

#include <elfutils/libdw.h>
#include <dwarf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "app/errors.h"
#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace ufo::app {
namespace {

namespace arm = engine::arm;

// Element size of a variable's type: an array's element, else the type.
std::uint32_t type_size_of(Dwarf_Die* variable) {
  Dwarf_Attribute attr;
  Dwarf_Die type;
  // The integrating lookup also follows a definition back to its declaration, where the type of a
  // static class member may be recorded. A result of 0 means the size is unknown.
  if (dwarf_attr_integrate(variable, DW_AT_type, &attr) == nullptr || dwarf_formref_die(&attr, &type) == nullptr) {
    return 0;
  }
  Dwarf_Die peeled;
  // Peeling strips typedefs and qualifiers, so a const volatile uint16_t counts as 2 bytes.
  if (dwarf_peel_type(&type, &peeled) != 0) return 0;
  // Arrays of arrays: down to the innermost element.
  while (dwarf_tag(&peeled) == DW_TAG_array_type) {
    Dwarf_Die element;
    if (dwarf_attr_integrate(&peeled, DW_AT_type, &attr) == nullptr ||
        dwarf_formref_die(&attr, &element) == nullptr || dwarf_peel_type(&element, &peeled) != 0) {
      return 0;
    }
  }
  Dwarf_Word size = 0;
  if (dwarf_aggregate_size(&peeled, &size) != 0) return 0;
  return static_cast<std::uint32_t>(size);
}

// Static-storage variables (at a fixed address) below `die`, by address.
void collect(Dwarf_Die* die, std::map<std::uint32_t, std::uint32_t>& sizes, int depth) {
  if (depth > 32) return;  // nesting no compiler writes; bounds a hostile file
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_variable) {
      Dwarf_Attribute attr;
      Dwarf_Op* ops = nullptr;
      std::size_t count = 0;
      // A location made of a single DW_OP_addr is a fixed address. Locals in registers or on the
      // stack, and declarations without a location, are passed over.
      if (dwarf_attr(&child, DW_AT_location, &attr) != nullptr &&
          dwarf_getlocation(&attr, &ops, &count) == 0 && count == 1 && ops[0].atom == DW_OP_addr) {
        if (const std::uint32_t t = type_size_of(&child)) sizes[static_cast<std::uint32_t>(ops[0].number)] = t;
      }
    } else if (tag == DW_TAG_namespace || tag == DW_TAG_subprogram || tag == DW_TAG_lexical_block ||
               tag == DW_TAG_structure_type || tag == DW_TAG_class_type) {
      // Functions and blocks are searched too, because they can hold static locals.
      collect(&child, sizes, depth + 1);
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

// Type sizes by address from the debug information; empty without it.
std::map<std::uint32_t, std::uint32_t> debug_type_sizes(const std::string& path) {
  std::map<std::uint32_t, std::uint32_t> sizes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives an empty map, not an error.
  if (fd < 0) return sizes;
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf != nullptr) {
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      // A unit's top entry comes right after its header.
      if (dwarf_offdie(dwarf, offset + header, &cu) != nullptr) collect(&cu, sizes, 0);
      offset = next;
    }
    dwarf_end(dwarf);
  }
  ::close(fd);
  return sizes;
}

}  // namespace

std::vector<FirmwareVariable> firmware_variables(const std::string& elf_path) {
  // The lambda lets the load error be translated while `image` is still initialised directly and
  // stays in scope.
  arm::ElfImage image = [&] {
    try {
      return arm::ElfImage::load(elf_path);
    } catch (const engine::EngineError& e) {
      throw InputError(e.what());
    }
  }();
  const auto type_sizes = debug_type_sizes(elf_path);
  std::vector<FirmwareVariable> out;
  for (const arm::ImageSymbol& s : image.symbols()) {
    // Symbols without a size, such as bare labels, are left out.
    if (s.function || s.size == 0) continue;
    FirmwareVariable v;
    v.name = s.name;
    v.address = s.address;
    v.size = s.size;
    v.in_ram = s.address >= arm::kRamBase && s.address < arm::kRamEnd;
    // A type larger than its symbol is not believed: a 2-byte element in a 12-byte symbol is kept,
    // but 8 bytes for a 4-byte symbol leaves type_size at 0.
    if (const auto t = type_sizes.find(s.address); t != type_sizes.end() && t->second <= s.size) {
      v.type_size = t->second;
    }
    out.push_back(std::move(v));
  }
  // Ordering by name at equal addresses gives aliases a fixed order.
  std::sort(out.begin(), out.end(), [](const FirmwareVariable& a, const FirmwareVariable& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  return out;
}

void print_variables(std::ostream& out, const std::vector<FirmwareVariable>& variables) {
  out << "address     size  type size  region  name\n";
  for (const FirmwareVariable& v : variables) {
    // Only numbers go through this buffer, at most 24 characters; names of any length go straight
    // to the stream.
    char line[64];
    std::snprintf(line, sizeof line, "0x%08X  %4u  ", v.address, v.size);
    out << line;
    if (v.type_size != 0) {
      std::snprintf(line, sizeof line, "%9u", v.type_size);
      out << line;
    } else {
      out << "        -";
    }
    out << (v.in_ram ? "  ram     " : "  flash   ") << v.name << '\n';
  }
}

}  // namespace ufo::app
