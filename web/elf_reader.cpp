/*
 * Turns the bytes of a 32-bit little-endian ARM executable into flash and RAM contents, an entry
 * address and a symbol list, or throws an EngineError that starts with the file's name. read_elf
 * checks the header and the program header table, copies the load segments, and reads the symbols
 * last. The order of the checks matters: the first to fail decides the message, and the tests
 * compare it with the desktop reader's. Field reads are unchecked, so a range must be tested
 * before it is read.
 */
#include "web/elf_reader.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/engine.h"
#include "engine/symbol_name.h"

namespace ufo::web {
namespace {

using engine::arm::kFlashBase;
using engine::arm::kFlashSize;
using engine::arm::kRamBase;
using engine::arm::kRamSize;

constexpr std::size_t kHeaderSize = 52;        // Elf32_Ehdr
constexpr std::size_t kProgramHeaderSize = 32;  // Elf32_Phdr
constexpr std::size_t kSectionHeaderSize = 40;  // Elf32_Shdr
constexpr std::size_t kSymbolSize = 16;         // Elf32_Sym
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kTypeExec = 2;
constexpr std::uint32_t kLoad = 1;
constexpr std::uint32_t kSymtab = 2, kStrtab = 3;
constexpr unsigned kSymObject = 1, kSymFunc = 2, kSymNoType = 0;

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
  throw engine::EngineError(name + ": " + why);
}

// Compares by subtraction so that no sum can overflow; size <= region has to come first or region
// - size would wrap. With base 0x1000 and region 0x100, address 0x10F0 takes size 0x10 (0xF0 <=
// 0xF0) but not 0x11 (0xF0 > 0xEF).
bool inside(std::uint64_t addr, std::uint64_t size, std::uint64_t base, std::uint64_t region) {
  return addr >= base && size <= region && addr - base <= region - size;
}

// Little-endian fields at an offset the caller has checked.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  // An empty range at the very end of the file counts as inside.
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= b_.size() && length <= b_.size() - offset;
  }
  std::uint8_t u8(std::size_t at) const { return b_[at]; }
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const {
    // Each byte is widened before the shift, since a byte promoted to int would reach the sign bit
    // at << 24.
    return std::uint32_t{b_[at]} | std::uint32_t{b_[at + 1]} << 8 | std::uint32_t{b_[at + 2]} << 16 |
           std::uint32_t{b_[at + 3]} << 24;
  }
  const std::uint8_t* at(std::size_t offset) const { return b_.data() + offset; }

 private:
  std::span<const std::uint8_t> b_;
};

struct Section {
  std::uint32_t type = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

// The caller must have checked that all 40 bytes from this offset are in the file.
Section section_at(const Bytes& f, std::size_t at) {
  Section s;
  s.type = f.u32(at + 4);
  s.offset = f.u32(at + 16);
  s.size = f.u32(at + 20);
  s.link = f.u32(at + 24);
  s.entsize = f.u32(at + 36);
  return s;
}

// The section headers, or nothing when the table is not all in the file (a
// reader then sees no sections, and so no symbols). Like libelf, the entry
// sizes in the header are not consulted: an ELF32 entry has one size.
std::optional<std::vector<Section>> sections(const Bytes& f) {
  const std::uint32_t shoff = f.u32(32);
  std::uint64_t count = f.u16(48);
  if (shoff == 0) return std::vector<Section>{};
  // Extended numbering: the count is in section 0's size field.
  if (count == 0 && f.has(shoff, kSectionHeaderSize)) count = f.u32(shoff + 20);
  // The 64-bit product cannot overflow, and passing this check also bounds the vector below by the
  // file's size.
  if (!f.has(shoff, count * kSectionHeaderSize)) return std::nullopt;
  std::vector<Section> out;
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(section_at(f, shoff + i * kSectionHeaderSize));
  return out;
}

void read_symbols(const Bytes& f, const std::string& name, ElfContents& image) {
  const auto table = sections(f);
  if (!table) return;
  const std::vector<Section>& all = *table;
  // Section 0 is the null section.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Section& sh = all[i];
    if (sh.type != kSymtab) continue;
    // The one symbol fault that refuses the whole file; the others below just drop symbols. It is
    // tested before the entry size, so a cut table is refused even when that is zero.
    if (!f.has(sh.offset, sh.size)) refuse(name, "truncated: the symbol table extends past the end of the file");
    // Prevents a division by zero below.
    if (sh.entsize == 0) continue;
    // A link beyond the section table leaves no strings, and every symbol of this table is then
    // skipped.
    const Section* strings = sh.link < all.size() ? &all[sh.link] : nullptr;
    const bool strings_ok = strings && strings->type == kStrtab && f.has(strings->offset, strings->size);
    // The declared entry size sets only the count; entries are always read 16 bytes apart. For 160
    // bytes with entry size 8 the count is 20, but the loop breaks at k = 10, since 11 * 16 > 160.
    const std::size_t count = sh.size / sh.entsize;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t at = sh.offset + k * kSymbolSize;
      if (!f.has(at, kSymbolSize) || (k + 1) * kSymbolSize > sh.size) break;
      const std::uint32_t st_name = f.u32(at);
      const std::uint32_t value = f.u32(at + 4);
      const std::uint32_t size = f.u32(at + 8);
      // The low four bits hold the type and the high four the binding: 0x12 is a function.
      const unsigned type = f.u8(at + 12) & 0xFu;
      if (type != kSymObject && type != kSymFunc && type != kSymNoType) continue;
      if (!strings_ok || st_name >= strings->size) continue;
      const char* s = reinterpret_cast<const char*>(f.at(strings->offset + st_name));
      const std::size_t room = strings->size - st_name;
      // The name is used as a C string next, so its terminator has to be found within the section
      // first.
      if (std::memchr(s, '\0', room) == nullptr) continue;  // not terminated inside its section
      // Names starting with $ include ARM's mapping symbols ($a, $t, $d), which mark code and
      // data, not variables or functions.
      if (*s == '\0' || *s == '$') continue;
      engine::arm::ImageSymbol sym;
      sym.name = engine::demangle_symbol(s);
      sym.function = type == kSymFunc;
      // Bit 0 of a function's value marks Thumb code and is not part of its address: 0x411 becomes
      // 0x410.
      sym.address = sym.function ? (value & ~1u) : value;
      sym.size = size;
      image.symbols.push_back(std::move(sym));
    }
  }
}

}  // namespace

ElfContents read_elf(std::span<const std::uint8_t> bytes, const std::string& name) {
  const Bytes f(bytes);
  // The size test comes first so that memcmp has four bytes to read.
  if (f.size() < 4 || std::memcmp(f.at(0), "\x7F" "ELF", 4) != 0) refuse(name, "not an ELF file");
  // A file shorter than the ELF header is no ELF file at all, as libelf sees it.
  if (f.size() < kHeaderSize) refuse(name, "not an ELF file");
  if (f.u8(4) != 1) refuse(name, "not a 32-bit ELF file");
  if (f.u8(5) != 1) refuse(name, "not a little-endian ELF file");
  const std::uint16_t type = f.u16(16);
  const std::uint16_t machine = f.u16(18);
  if (machine != kMachineArm) refuse(name, "not an ARM executable (machine " + std::to_string(machine) + ")");
  if (type != kTypeExec) refuse(name, "not an executable (ELF type " + std::to_string(type) + ")");

  // The program header table as libelf reads it: the extended count from
  // section 0 for 0xFFFF; a table of which not one entry is in the file
  // counts as none, one cut short as truncated.
  const std::uint32_t phoff = f.u32(28);
  std::uint64_t phnum = f.u16(44);
  if (phnum == 0xFFFF) {
    const std::uint32_t shoff = f.u32(32);
    phnum = shoff != 0 && f.has(shoff, kSectionHeaderSize) ? f.u32(shoff + 28) : 0;
  }
  // Also keeps the subtraction below from wrapping.
  if (phnum > 0 && phoff >= f.size()) refuse(name, "unreadable program header table");
  // Whole entries that fit in the file. With the table at 52, a 100-byte file holds 48 / 32 = 1,
  // so a count of 2 is truncated; an 80-byte file holds none.
  const std::uint64_t fit = phnum > 0 ? (f.size() - phoff) / kProgramHeaderSize : 0;
  if (fit == 0) refuse(name, "no program headers");
  if (fit < phnum) refuse(name, "truncated program header table");

  ElfContents image;
  // Bytes that no segment covers keep this fill: 0xFF as in erased flash, zero in RAM.
  image.flash.assign(kFlashSize, 0xFF);
  image.ram.assign(kRamSize, 0x00);
  image.entry = f.u32(24);
  bool loaded_flash = false;
  for (std::size_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + i * kProgramHeaderSize;
    const std::uint32_t p_type = f.u32(at), p_offset = f.u32(at + 4), p_vaddr = f.u32(at + 8);
    const std::uint32_t p_paddr = f.u32(at + 12), p_filesz = f.u32(at + 16), p_memsz = f.u32(at + 20);
    if (p_type != kLoad || p_memsz == 0) continue;
    // The range checks below use the memory size but the copies use the file size, so this rule is
    // what keeps memcpy inside the image.
    if (p_filesz > p_memsz) refuse(name, "segment " + std::to_string(i) + " has more file bytes than memory");
    if (!f.has(p_offset, p_filesz))
      refuse(name, "truncated: segment " + std::to_string(i) + " extends past the end of the file");
    // The bytes go where the flasher puts them (the load address).
    const std::uint64_t load = p_paddr;
    char where[96];
    std::snprintf(where, sizeof where, "segment %zu at 0x%08llX (+0x%llX)", i,
                  static_cast<unsigned long long>(load), static_cast<unsigned long long>(p_memsz));
    // Only the file bytes are copied; the rest of the segment's memory keeps what the image
    // already held.
    if (inside(load, p_memsz, kFlashBase, kFlashSize)) {
      std::memcpy(image.flash.data() + (load - kFlashBase), f.at(p_offset), p_filesz);
      loaded_flash = loaded_flash || p_filesz > 0;
    } else if (inside(load, p_memsz, kRamBase, kRamSize)) {
      std::memcpy(image.ram.data() + (load - kRamBase), f.at(p_offset), p_filesz);
    } else {
      refuse(name, std::string(where) + " lies outside flash and RAM");
    }
    // Initialised data typically loads in flash and runs in RAM. Equal addresses need no second
    // check, as the load address has just passed.
    if (p_vaddr != p_paddr && !inside(p_vaddr, p_memsz, kRamBase, kRamSize) &&
        !inside(p_vaddr, p_memsz, kFlashBase, kFlashSize))
      refuse(name, std::string(where) + " runs at an address outside flash and RAM");
  }
  // Segments without file bytes do not count, so an image that puts nothing in flash is refused.
  if (!loaded_flash) refuse(name, "no loadable segment in flash");
  read_symbols(f, name, image);
  return image;
}

}  // namespace ufo::web
