/*
 * Flattens the DWARF line programs of an ELF image into one table of address ranges and answers
 * look-ups in it by binary search. load() walks the compilation units with libdw, closes each row
 * at the address that follows it, drops empty ranges and sorts the rest by address, which is the
 * order find() depends on. File names are stored once, and rows refer to them by index.
 */
#include "engine/arm/profile/source_lines.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/engine.h"

namespace ufo::engine::arm::profile {
namespace {

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};
struct DwarfCloser {
  void operator()(Dwarf* d) const { dwarf_end(d); }
};

}  // namespace

SourceLines SourceLines::load(const std::string& elf_path) {
  const FileCloser file{open(elf_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw EngineError("cannot open " + elf_path + " for its source lines");
  std::unique_ptr<Dwarf, DwarfCloser> dwarf(dwarf_begin(file.fd, DWARF_C_READ));
  if (!dwarf) throw EngineError(elf_path + " has no debug information (build it with -g): " + dwarf_errmsg(-1));

  SourceLines result;
  std::map<std::string, int> file_index;
  Dwarf_Off offset = 0, next = 0;
  std::size_t header_size = 0;
  while (dwarf_nextcu(dwarf.get(), offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dwarf.get(), offset + header_size, &cu) != nullptr) {
      Dwarf_Lines* lines = nullptr;
      std::size_t count = 0;
      if (dwarf_getsrclines(&cu, &lines, &count) == 0) {
        std::vector<Row> cu_rows;
        for (std::size_t i = 0; i < count; ++i) {
          Dwarf_Line* l = dwarf_onesrcline(lines, i);
          Dwarf_Addr address = 0;
          int line = 0;
          bool end_sequence = false;
          if (!l || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 ||
              dwarf_lineendsequence(l, &end_sequence) != 0)
            continue;
          const char* name = dwarf_linesrc(l, nullptr, nullptr);
          // A row's end is known only when the next entry arrives, so 0 marks it open. This has to
          // come before the end_sequence test, because that entry adds no row but closes the last
          // one: entries at 0x100 and 0x104 with an end at 0x108 give [0x100, 0x104) and [0x104,
          // 0x108).
          if (!cu_rows.empty() && cu_rows.back().end == 0) cu_rows.back().end = static_cast<std::uint32_t>(address);
          if (end_sequence || !name) continue;
          auto [it, added] = file_index.try_emplace(name, static_cast<int>(result.files_.size()));
          if (added) result.files_.emplace_back(name);
          cu_rows.push_back({static_cast<std::uint32_t>(address), 0, it->second, line});
        }
        for (const Row& r : cu_rows) {
          // Rows still open have end 0 and are dropped. Of consecutive rows at one address only
          // the last has a length, so its line is the one kept.
          if (r.end > r.address) result.rows_.push_back(r);
        }
      }
    }
    offset = next;
  }
  if (result.rows_.empty()) throw EngineError(elf_path + " has no line table (build it with -g)");
  std::stable_sort(result.rows_.begin(), result.rows_.end(),
                   [](const Row& a, const Row& b) { return a.address < b.address; });
  return result;
}

std::optional<SourceLine> SourceLines::find(std::uint32_t address) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                             [](std::uint32_t a, const Row& r) { return a < r.address; });
  if (it == rows_.begin()) return std::nullopt;
  --it;
  if (address >= it->end) return std::nullopt;
  return SourceLine{files_[static_cast<std::size_t>(it->file)], it->line};
}

}  // namespace ufo::engine::arm::profile
