/*
 * Builds full-size flash and RAM arrays and a symbol list from an ELF file, using libelf to decode
 * the headers. ElfFile holds the open file for the length of load(), which first checks the file's
 * identity, then copies the segments, then gathers the symbols. Each failed check goes through
 * refuse(), which throws, so a caller gets a complete image or none. Pointers that libelf hands
 * out end with ElfFile, so the image keeps copies.
 */
#include "engine/arm/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "engine/symbol_name.h"

namespace ufo::engine::arm {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw EngineError(path + ": " + why);
}

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    // libelf requires this version handshake before its other calls; elf_begin() fails without it.
    if (elf_version(EV_CURRENT) == EV_NONE) refuse(path, "libelf cannot be initialised");
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) refuse(path, std::string("cannot open: ") + std::strerror(errno));
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (!elf_) refuse(path, std::string("not an ELF file: ") + elf_errmsg(-1));
  }
  ~ElfFile() {
    if (elf_) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  Elf* get() const { return elf_; }

 private:
  std::string path_;
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

// Compares by subtraction so that a huge size cannot wrap a sum; size <= region has to come first,
// or region - size would wrap. With RAM at 0x1FFFF000, 0x4000 long, a block of 0x200 at 0x20002F00
// asks whether 0x3F00 <= 0x3E00: outside.
bool inside(std::uint64_t addr, std::uint64_t size, std::uint64_t base, std::uint64_t region) {
  return addr >= base && size <= region && addr - base <= region - size;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  ElfFile file(path);
  Elf* elf = file.get();
  // elf_begin() also accepts archives and files of unknown kind, so a handle alone proves nothing.
  if (elf_kind(elf) != ELF_K_ELF) refuse(path, "not an ELF file");
  std::size_t ident_size = 0;
  const char* ident = elf_getident(elf, &ident_size);
  if (!ident || ident_size < EI_NIDENT) refuse(path, "truncated ELF header");
  if (ident[EI_CLASS] != ELFCLASS32) refuse(path, "not a 32-bit ELF file");
  if (ident[EI_DATA] != ELFDATA2LSB) refuse(path, "not a little-endian ELF file");
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf, &ehdr)) refuse(path, "truncated ELF header");
  if (ehdr.e_machine != EM_ARM) refuse(path, "not an ARM executable (machine " + std::to_string(ehdr.e_machine) + ")");
  if (ehdr.e_type != ET_EXEC) refuse(path, "not an executable (ELF type " + std::to_string(ehdr.e_type) + ")");

  std::size_t file_size = 0;
  char* raw = elf_rawfile(elf, &file_size);
  if (!raw) refuse(path, "cannot read the file contents");

  std::size_t phnum = 0;
  if (elf_getphdrnum(elf, &phnum) != 0) refuse(path, "unreadable program header table");
  if (phnum == 0) refuse(path, "no program headers");

  ElfImage image;
  // Gaps between segments keep this fill, so flash that no segment covers reads as erased.
  image.flash_.assign(kFlashSize, 0xFF);
  image.ram_.assign(kRamSize, 0x00);
  image.entry_ = static_cast<std::uint32_t>(ehdr.e_entry);
  bool loaded_flash = false;
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) refuse(path, "truncated program header table");
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    // The range tests below use p_memsz while memcpy takes p_filesz: this check is what keeps the
    // copy within the tested range.
    if (ph.p_filesz > ph.p_memsz) refuse(path, "segment " + std::to_string(i) + " has more file bytes than memory");
    // The offset test comes first so that the subtraction cannot wrap. In a 1000-byte file, offset
    // 900 leaves 100 bytes, so a p_filesz of 200 is refused.
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset)
      refuse(path, "truncated: segment " + std::to_string(i) + " extends past the end of the file");
    // The bytes go where the flasher puts them (the load address); RAM
    // contents come from the start-up code copying them at run time.
    const std::uint64_t load = ph.p_paddr;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw + ph.p_offset);
    char where[96];
    std::snprintf(where, sizeof where, "segment %zu at 0x%08llX (+0x%llX)", i,
                  static_cast<unsigned long long>(load), static_cast<unsigned long long>(ph.p_memsz));
    if (inside(load, ph.p_memsz, kFlashBase, kFlashSize)) {
      std::memcpy(image.flash_.data() + (load - kFlashBase), bytes, ph.p_filesz);
      // A segment without file bytes puts nothing in flash and does not count for the check after
      // the loop.
      loaded_flash = loaded_flash || ph.p_filesz > 0;
    } else if (inside(load, ph.p_memsz, kRamBase, kRamSize)) {
      std::memcpy(image.ram_.data() + (load - kRamBase), bytes, ph.p_filesz);
    } else {
      refuse(path, std::string(where) + " lies outside flash and RAM");
    }
    // The run address of a segment copied to RAM must fit RAM as well.
    if (ph.p_vaddr != ph.p_paddr && !inside(ph.p_vaddr, ph.p_memsz, kRamBase, kRamSize) &&
        !inside(ph.p_vaddr, ph.p_memsz, kFlashBase, kFlashSize))
      refuse(path, std::string(where) + " runs at an address outside flash and RAM");
  }
  if (!loaded_flash) refuse(path, "no loadable segment in flash");

  // Symbols (optional: a stripped image still runs, it only has no names).
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_offset > file_size || sh.sh_size > file_size - sh.sh_offset)
      refuse(path, "truncated: the symbol table extends past the end of the file");
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize == 0) continue;
    const std::size_t count = sh.sh_size / sh.sh_entsize;
    for (std::size_t k = 0; k < count; ++k) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(k), &sym)) break;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_OBJECT && type != STT_FUNC && type != STT_NOTYPE) continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      // Names starting with '$' are ARM mapping symbols such as $t and $d, which mark stretches of
      // code and data rather than name them.
      if (!name || !*name || name[0] == '$') continue;
      ImageSymbol s;
      s.name = demangle_symbol(name);
      s.function = type == STT_FUNC;
      s.weak = GELF_ST_BIND(sym.st_info) == STB_WEAK;
      // Bit 0 of a function's value marks Thumb code and is no part of the address: 0x1235 becomes
      // 0x1234. Other symbols keep their value, since a byte variable may sit at an odd address.
      s.address = static_cast<std::uint32_t>(s.function ? (sym.st_value & ~1ull) : sym.st_value);
      s.size = static_cast<std::uint32_t>(sym.st_size);
      image.symbols_.push_back(std::move(s));
    }
  }
  return image;
}

}  // namespace ufo::engine::arm

