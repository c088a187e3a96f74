// Source lines of an image from its DWARF line table (libdw): which file and
// line an instruction address was compiled from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ufo::engine::arm::profile {

struct SourceLine {
  std::string file;  // as the compiler recorded it (absolute, or relative to its directory)
  int line = 0;
};

class SourceLines {
 public:
  // Throws EngineError when the file cannot be read or has no line table
  // (an image built without -g).
  static SourceLines load(const std::string& elf_path);

  std::optional<SourceLine> find(std::uint32_t address) const;
  bool empty() const { return rows_.empty(); }

 private:
  struct Row {
    std::uint32_t address;
    std::uint32_t end;  // the next row's address within its sequence
    int file;
    int line;
  };
  std::vector<std::string> files_;
  std::vector<Row> rows_;  // by address
};

}  // namespace ufo::engine::arm::profile
