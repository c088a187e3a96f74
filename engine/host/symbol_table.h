// The firmware's variables by name, from the running program's own symbol
// table: the objects that lie in the firmware's data and bss sections, with
// their names demangled ("_ZL7my_time" -> "my_time").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace ufo::engine::host {

class SymbolTable {
 public:
  // Reads /proc/self/exe. Throws EngineError when the program has no
  // symbol table or its firmware sections cannot be found.
  static SymbolTable load_own();

  std::optional<Symbol> find(std::string_view name) const;
  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::vector<Symbol> symbols_;  // sorted by name
};

}  // namespace ufo::engine::host
