// Resource budgets of the firmware image, checked in CI:
//   flash (code, constants, data start values), static RAM (data + zeroed
//   data), the flash configuration field, and the worst-case stack depth
//   from the compiler's per-function stack usage and call graph.
// Prints every figure; exits 1 when a budget is exceeded, 2 on bad input.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFlashEnd = 0x00020000;
constexpr std::uint32_t kRamStart = 0x1FFFF000;
constexpr std::uint32_t kRamEnd = 0x20003000;
// Eight words stacked on exception entry, plus the word of padding the core
// adds to keep the frame 8-byte aligned.
constexpr std::uint32_t kExceptionFrame = 32 + 4;

struct Budgets {
  std::uint64_t flash = 8 * 1024;
  std::uint64_t ram = 1500;
  std::uint64_t stack = 512;
};

struct ImageFigures {
  std::uint64_t flash = 0;
  std::uint64_t data = 0;
  std::uint64_t bss = 0;
  std::vector<std::uint8_t> config_field;
  std::uint64_t init_lists = 0;  // bytes of .preinit_array and .init_array
};

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf unusable");
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0) throw std::runtime_error(path + ": cannot open");
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
      close();
      throw std::runtime_error(path + ": not an ELF file");
    }
  }
  ~ElfFile() { close(); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  Elf* get() const { return elf_; }

 private:
  void close() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) ::close(fd_);
    elf_ = nullptr;
    fd_ = -1;
  }
  int fd_ = -1;
  Elf* elf_ = nullptr;
};

ImageFigures measure_image(const std::string& path) {
  ElfFile file(path);
  Elf* elf = file.get();
  size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf, &shstrndx) != 0) throw std::runtime_error(path + ": no section names");
  ImageFigures fig;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || (sh.sh_flags & SHF_ALLOC) == 0) continue;
    const std::string name = elf_strptr(elf, shstrndx, sh.sh_name);
    const bool in_ram = sh.sh_addr >= kRamStart && sh.sh_addr < kRamEnd;
    if (name == ".init_array" || name == ".preinit_array") fig.init_lists += sh.sh_size;
    if (!in_ram) {
      if (sh.sh_addr + sh.sh_size <= kFlashEnd && sh.sh_type != SHT_NOBITS) fig.flash += sh.sh_size;
      if (name == ".flash_config") {
        Elf_Data* d = elf_getdata(scn, nullptr);
        if (d != nullptr && d->d_buf != nullptr) {
          auto* p = static_cast<const std::uint8_t*>(d->d_buf);
          fig.config_field.assign(p, p + d->d_size);
        }
      }
      continue;
    }
    // Reserves for heap and stack are not static data.
    if (name.find("heap") != std::string::npos || name.find("stack") != std::string::npos) continue;
    if (sh.sh_type == SHT_NOBITS) {
      fig.bss += sh.sh_size;
    } else {
      fig.data += sh.sh_size;
      fig.flash += sh.sh_size;  // its start values are stored in flash
    }
  }
  return fig;
}

// Call graph from the compiler's callgraph-info files: nodes carry their own
// frame size, edges the calls. The worst depth is the longest path from an
// entry; a cycle or a node without a size makes the figure unknown.
struct CallGraph {
  std::map<std::string, std::int64_t> frame;  // function -> bytes, -1 unknown
  std::map<std::string, std::set<std::string>> calls;
  std::map<std::string, std::string> label;
};

CallGraph read_call_graph(const std::filesystem::path& dir) {
  CallGraph g;
  const std::regex node_re(R"re(node: \{ title: "([^"]+)" label: "([^"\\]*)(?:\\n[^"\\]*)*?(?:\\n(\d+) bytes \((static|dynamic[^)]*)\))?")re");
  const std::regex edge_re(R"re(edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)")re");
  bool any = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".ci") continue;
    any = true;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_search(line, m, node_re)) {
        const std::string title = m[1];
        g.label[title] = m[2];
        if (m[3].matched) {
          g.frame[title] = std::stoll(m[3]);
        } else if (!g.frame.count(title)) {
          g.frame[title] = -1;  // declared here, defined elsewhere (or a library)
        }
      } else if (std::regex_search(line, m, edge_re)) {
        g.calls[m[1]].insert(m[2]);
      }
    }
  }
  if (!any) throw std::runtime_error(dir.string() + ": no call graph files (.ci) found");
  return g;
}

// Frame size of a routine without a call graph entry (a library routine),
// read from its prologue in the image: Thumb `push {..., lr}` and
// `sub sp, #imm`. Such routines are leaves here or call only `_exit`.
std::map<std::string, std::int64_t> library_frames(const std::string& path) {
  ElfFile file(path);
  Elf* elf = file.get();
  std::map<std::string, std::int64_t> frames;
  Elf_Scn* symtab = nullptr;
  GElf_Shdr symtab_hdr{};
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) != nullptr && sh.sh_type == SHT_SYMTAB) {
      symtab = scn;
      symtab_hdr = sh;
    }
  }
  if (symtab == nullptr) throw std::runtime_error(path + ": no symbol table");
  Elf_Data* syms = elf_getdata(symtab, nullptr);
  const size_t count = symtab_hdr.sh_entsize ? symtab_hdr.sh_size / symtab_hdr.sh_entsize : 0;
  for (size_t i = 0; i < count; ++i) {
    GElf_Sym sym;
    if (gelf_getsym(syms, static_cast<int>(i), &sym) == nullptr) continue;
    if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
    Elf_Scn* scn = elf_getscn(elf, sym.st_shndx);
    GElf_Shdr sh;
    if (scn == nullptr || gelf_getshdr(scn, &sh) == nullptr || sh.sh_type == SHT_NOBITS) continue;
    Elf_Data* d = elf_getdata(scn, nullptr);
    const std::uint64_t start = (sym.st_value & ~1ULL) - sh.sh_addr;
    if (d == nullptr || start >= d->d_size) continue;
    const auto* code = static_cast<const std::uint8_t*>(d->d_buf);
    std::int64_t bytes = 0;
    for (std::uint64_t off = start; off + 1 < d->d_size && off < start + 16; off += 2) {
      const unsigned insn = code[off] | (code[off + 1] << 8);
      if ((insn & 0xFE00) == 0xB400) {  // push {rlist} / push {rlist, lr}
        bytes += 4 * (__builtin_popcount(insn & 0xFF) + ((insn >> 8) & 1));
      } else if ((insn & 0xFF80) == 0xB080) {  // sub sp, #imm7 * 4
        bytes += 4 * (insn & 0x7F);
      }
    }
    frames[elf_strptr(elf, symtab_hdr.sh_link, sym.st_name)] = bytes;
  }
  return frames;
}

std::string short_name(const std::string& title) {
  auto colon = title.rfind(':');
  return colon == std::string::npos ? title : title.substr(colon + 1);
}

struct Depth {
  std::int64_t bytes = 0;
  std::vector<std::string> path;
  bool complete = true;
};

Depth deepest(const CallGraph& g, const std::map<std::string, std::int64_t>& library,
              const std::string& fn, std::set<std::string>& on_path, std::map<std::string, Depth>& memo) {
  if (auto it = memo.find(fn); it != memo.end()) return it->second;
  Depth d;
  std::int64_t own = -1;
  if (auto it = g.frame.find(fn); it != g.frame.end()) own = it->second;
  if (own < 0) {
    if (auto it = library.find(short_name(fn)); it != library.end()) own = it->second;
  }
  if (own < 0) {
    d.complete = false;
    own = 0;
  }
  if (on_path.count(fn)) {  // recursion: no static bound
    d.complete = false;
    return d;
  }
  on_path.insert(fn);
  Depth best;
  if (auto it = g.calls.find(fn); it != g.calls.end()) {
    for (const auto& callee : it->second) {
      const Depth c = deepest(g, library, callee, on_path, memo);
      best.complete = best.complete && c.complete;
      if (best.path.empty() || c.bytes > best.bytes) {
        best.bytes = c.bytes;
        best.path = c.path;
      }
    }
  }
  on_path.erase(fn);
  d.bytes = own + best.bytes;
  d.path = {fn};
  d.path.insert(d.path.end(), best.path.begin(), best.path.end());
  d.complete = d.complete && best.complete;
  memo[fn] = d;
  return d;
}

std::string find_title(const CallGraph& g, const std::string& name) {
  for (const auto& [title, _] : g.frame)
    if (short_name(title) == name) return title;
  throw std::runtime_error("call graph has no function " + name);
}

std::string path_text(const CallGraph& g, const std::vector<std::string>& path) {
  std::string s;
  for (const auto& fn : path) {
    if (!s.empty()) s += " -> ";
    auto it = g.label.find(fn);
    std::string name = it != g.label.end() ? it->second : short_name(fn);
    if (auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
    if (auto space = name.rfind(' '); space != std::string::npos) name = name.substr(space + 1);
    s += name;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Budgets budget;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::uint64_t& out) {
      if (i + 1 >= argc) return false;
      try {
        out = std::stoull(argv[++i]);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    if (arg == "--help") {
      std::cout << "usage: firmware_budget [--flash N] [--ram N] [--stack N] IMAGE.elf FIRMWARE_BUILD_DIR\n"
                   "Checks the image's flash use (default budget 8192 bytes), static RAM (1500),\n"
                   "the unsecured flash configuration field (FOPT 0xFB) and the worst-case stack depth (512)\n"
                   "computed from the compiler's call graph files in FIRMWARE_BUILD_DIR.\n";
      return 0;
    }
    if ((arg == "--flash" && !value(budget.flash)) || (arg == "--ram" && !value(budget.ram)) ||
        (arg == "--stack" && !value(budget.stack))) {
      std::cerr << "firmware_budget: " << arg << " needs a number of bytes\n";
      return 2;
    }
    if (arg != "--flash" && arg != "--ram" && arg != "--stack") files.push_back(arg);
  }
  if (files.size() != 2) {
    std::cerr << "firmware_budget: expected IMAGE.elf and FIRMWARE_BUILD_DIR (see --help)\n";
    return 2;
  }
  try {
    const ImageFigures img = measure_image(files[0]);
    const CallGraph g = read_call_graph(files[1]);

    std::map<std::string, Depth> memo;
    std::set<std::string> on_path;
    auto library = library_frames(files[0]);
    // The start-up code calls the init lists through pointers; with both lists
    // empty that call never happens.
    if (img.init_lists == 0) library["__indirect_call"] = 0;
    // The runtime start sets the stack pointer to the end of RAM again (from
    // assembly, unseen by the call graph): the main thread reaches the deeper
    // of the reset path and the runtime start's path.
    Depth main_path = deepest(g, library, find_title(g, "Reset_Handler"), on_path, memo);
    const Depth runtime_path = deepest(g, library, find_title(g, "StartRuntime"), on_path, memo);
    if (runtime_path.bytes > main_path.bytes || !runtime_path.complete) {
      const bool complete = main_path.complete && runtime_path.complete;
      main_path = runtime_path;
      main_path.complete = complete;
    }
    const Depth isr_path = deepest(g, library, find_title(g, "TPM0_IRQHandler"), on_path, memo);
    // The tick interrupt can arrive at the deepest point of the main thread.
    const std::int64_t worst = main_path.bytes + kExceptionFrame + isr_path.bytes;

    int failures = 0;
    auto report = [&](const char* what, std::uint64_t used, std::uint64_t limit) {
      const bool ok = used <= limit;
      std::printf("%-28s %6llu of %6llu bytes  %s\n", what, static_cast<unsigned long long>(used),
                  static_cast<unsigned long long>(limit), ok ? "ok" : "OVER BUDGET");
      if (!ok) ++failures;
    };
    report("flash", img.flash, budget.flash);
    report("static RAM (data + zeroed)", img.data + img.bss, budget.ram);
    std::printf("  initialised data %llu, zeroed data %llu\n",
                static_cast<unsigned long long>(img.data), static_cast<unsigned long long>(img.bss));
    report("worst-case stack", static_cast<std::uint64_t>(worst), budget.stack);
    std::printf("  main thread %lld: %s\n", static_cast<long long>(main_path.bytes),
                path_text(g, main_path.path).c_str());
    std::printf("  + exception frame with alignment %u + tick handler %lld\n", kExceptionFrame,
                static_cast<long long>(isr_path.bytes));
    if (!main_path.complete || !isr_path.complete) {
      std::printf("stack depth not bounded: a call without a known frame size or a recursion\n");
      ++failures;
    }

    // FSEC 0xFE unsecured; FOPT 0xFB keeps the NMI_b pin's interrupt off.
    const std::vector<std::uint8_t> unsecured = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFB, 0xFF, 0xFF};
    const bool field_ok = img.config_field == unsecured;
    std::printf("%-28s %s\n", "flash configuration field", field_ok ? "unsecured ok" : "NOT THE UNSECURED FIELD");
    if (!field_ok) ++failures;
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "firmware_budget: " << e.what() << "\n";
    return 2;
  }
}
