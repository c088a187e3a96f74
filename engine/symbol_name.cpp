#include "engine/symbol_name.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace ufo::engine {
namespace {

// Back-references (S_, S0_, T_ ...) let a short mangled name demangle to a
// huge one, each level naming the one before twice. The firmware's names
// have at most one; a name with more than a few, or a very long one, is
// kept as it stands.
constexpr std::size_t kLongestDemangled = 1024;
constexpr int kMostReferences = 8;

bool demangles_in_bounds(std::string_view raw) {
  if (raw.size() > kLongestDemangled) return false;
  int references = 0;
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    const char c = raw[i];
    const auto next = static_cast<unsigned char>(raw[i + 1]);
    if ((c == 'S' || c == 'T') && (next == '_' || std::isdigit(next) || std::isupper(next))) ++references;
  }
  return references <= kMostReferences;
}

}  // namespace

std::string demangle_symbol(std::string_view raw) {
  std::string name(raw);
  if (!raw.starts_with("_Z") || !demangles_in_bounds(raw)) return name;
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  if (status != 0 || !out) return name;
  name = out.get();
  // A function ends in its parameter list: cut it at its opening bracket.
  // (A static inside a function, "f(int)::i", keeps its full name.)
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
      if (name[i] == ')') ++depth;
      if (name[i] == '(' && --depth == 0) {
        if (i > 0) name.resize(i);
        break;
      }
    }
  }
  return name;
}

}  // namespace ufo::engine
