// The target's register map, compiled in a namespace of its own so that its
// types can sit beside the host ones in the same test program.
#include <cstddef>
#include <cstdint>
// The target header names uint32_t unqualified inside the namespace below.
#include <stdint.h>  // NOLINT(modernize-deprecated-headers)

#include "tests/unit/host/register_members.h"

namespace target {
#include "firmware/Includes/MKL25Z4.h"

std::vector<LayoutEntry> layout() {
  std::vector<LayoutEntry> out;
#define OFFSET(type, member) out.push_back({#type "." #member, offsetof(type, member)});
#define SIZE(type) out.push_back({"sizeof " #type, sizeof(type)});
  UFONI_REGISTER_MEMBERS(OFFSET)
  UFONI_REGISTER_TYPES(SIZE)
#undef OFFSET
#undef SIZE
  return out;
}

std::vector<LayoutEntry> addresses() {
  std::vector<LayoutEntry> out;
#define ADDRESS(p, reg) out.push_back({#p "->" #reg, reinterpret_cast<std::uintptr_t>(&(p)->reg)});
  UFONI_PERIPHERAL_REGISTERS(ADDRESS)
#undef ADDRESS
  return out;
}
}  // namespace target

std::vector<LayoutEntry> target_register_layout() { return target::layout(); }
std::vector<LayoutEntry> target_register_addresses() { return target::addresses(); }
