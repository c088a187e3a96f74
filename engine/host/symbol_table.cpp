/*
 * Opens the running executable with libelf and turns its symbol table into a name-sorted list of
 * firmware variables. One pass over the section headers finds the firmware's data and bss sections
 * and the symbol table. A second pass keeps the data objects defined in those two sections and
 * shifts their link-time addresses to where they lie in this process. Lookups are binary searches,
 * so they depend on the sort done at the end of loading.
 */
#include "engine/host/symbol_table.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/host/firmware_memory.h"
#include "engine/symbol_name.h"

namespace ufo::engine::host {

namespace {

constexpr const char* kDataSection = "ufoni_fw_data";
constexpr const char* kBssSection = "ufoni_fw_bss";

// Owns one descriptor. A failed open does not throw but leaves fd() negative, so the caller has to
// check it.
class FileHandle {
 public:
  explicit FileHandle(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct ElfDeleter {
  void operator()(Elf* e) const { elf_end(e); }
};

}  // namespace

SymbolTable SymbolTable::load_own() {
  if (elf_version(EV_CURRENT) == EV_NONE) throw EngineError("libelf: " + std::string(elf_errmsg(-1)));
  FileHandle file("/proc/self/exe");
  if (file.fd() < 0) throw EngineError("cannot open /proc/self/exe for its symbol table");
  // Declared after file, so it is destroyed first: elf_end runs while the descriptor is still
  // open.
  std::unique_ptr<Elf, ElfDeleter> elf(elf_begin(file.fd(), ELF_C_READ, nullptr));
  if (!elf) throw EngineError("libelf: " + std::string(elf_errmsg(-1)));

  std::size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf.get(), &shstrndx) != 0) throw EngineError("program has no section names");

  std::size_t data_index = 0, bss_index = 0;
  GElf_Addr data_addr = 0, bss_addr = 0;
  Elf_Scn* symtab = nullptr;
  GElf_Shdr symtab_header{};
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr header;
    if (!gelf_getshdr(scn, &header)) continue;
    const char* name = elf_strptr(elf.get(), shstrndx, header.sh_name);
    if (!name) continue;
    const std::string_view n(name);
    if (n == kDataSection) {
      data_index = elf_ndxscn(scn);
      data_addr = header.sh_addr;
    } else if (n == kBssSection) {
      bss_index = elf_ndxscn(scn);
      bss_addr = header.sh_addr;
    } else if (header.sh_type == SHT_SYMTAB) {
      // Unlike the dynamic symbol table, this one also lists file-local statics.
      symtab = scn;
      symtab_header = header;
    }
  }
  if (symtab == nullptr) throw EngineError("program has no symbol table (stripped?): firmware variables cannot be named");
  // Section index 0 is reserved in ELF, so 0 means not found. Either section alone is enough to go
  // on.
  if (data_index == 0 && bss_index == 0) throw EngineError("program holds no firmware data sections");

  // The program may be position-independent: its link-time addresses are
  // shifted by the load bias, found from where the data section really is.
  const std::uintptr_t bias =
      data_index != 0 ? firmware_data_range().begin - static_cast<std::uintptr_t>(data_addr)
                      : firmware_bss_range().begin - static_cast<std::uintptr_t>(bss_addr);

  SymbolTable table;
  Elf_Data* data = elf_getdata(symtab, nullptr);
  const std::size_t count = symtab_header.sh_entsize ? symtab_header.sh_size / symtab_header.sh_entsize : 0;
  for (std::size_t i = 0; data && i < count; ++i) {
    GElf_Sym sym;
    if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
    if (GELF_ST_TYPE(sym.st_info) != STT_OBJECT) continue;
    // The SHN_UNDEF test matters when one section is missing: its index stays 0, which undefined
    // symbols would match.
    if (sym.st_shndx == SHN_UNDEF || (sym.st_shndx != data_index && sym.st_shndx != bss_index)) continue;
    const char* name = elf_strptr(elf.get(), symtab_header.sh_link, sym.st_name);
    if (!name || !*name) continue;
    // With the data section linked at 0x5000 and loaded at 0x555555559000, the bias is
    // 0x555555554000, and a symbol at 0x5010 becomes 0x555555559010.
    table.symbols_.push_back(Symbol{demangle_symbol(name), static_cast<std::uint64_t>(sym.st_value + bias),
                                    static_cast<std::uint32_t>(sym.st_size)});
  }
  // Statics of the same name in different source files demangle alike; the stable sort keeps them
  // in symbol table order, and find() returns the first.
  std::stable_sort(table.symbols_.begin(), table.symbols_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
  return table;
}

std::optional<Symbol> SymbolTable::find(std::string_view name) const {
  auto it = std::lower_bound(symbols_.begin(), symbols_.end(), name,
                             [](const Symbol& s, std::string_view n) { return s.name < n; });
  // lower_bound yields the first name not less than the one sought, which may be a different name.
  if (it == symbols_.end() || it->name != name) return std::nullopt;
  return *it;
}

}  // namespace ufo::engine::host
