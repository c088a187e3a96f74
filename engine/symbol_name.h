// The source name of a symbol from an image's symbol table, which is
// untrusted input: demangling is bounded so that a crafted name cannot
// expand to gigabytes.
#pragma once

#include <string>
#include <string_view>

namespace ufo::engine {

// "_ZL7my_time" -> "my_time", "_Z8Get_Timev" -> "Get_Time" (a function's
// parameter list is not part of the name callers look up). A name that is
// not mangled, does not demangle, or could expand without bound is kept as
// it stands.
std::string demangle_symbol(std::string_view raw);

}  // namespace ufo::engine
