#include "engine/arm/profile/function_map.h"

#include <algorithm>

namespace ufo::engine::arm::profile {

FunctionMap::FunctionMap(const std::vector<ImageSymbol>& symbols) {
  std::vector<const ImageSymbol*> code;
  for (const auto& s : symbols) {
    if (s.function) code.push_back(&s);
  }
  // By address; at one address the sized, strong and then alphabetically
  // first name wins, so that a weak alias never names its target.
  std::sort(code.begin(), code.end(), [](const ImageSymbol* a, const ImageSymbol* b) {
    if (a->address != b->address) return a->address < b->address;
    if ((a->size != 0) != (b->size != 0)) return a->size != 0;
    if (a->weak != b->weak) return !a->weak;
    return a->name < b->name;
  });
  for (std::size_t i = 0; i < code.size(); ++i) {
    const ImageSymbol& s = *code[i];
    if (!functions_.empty() && functions_.back().address == s.address) continue;
    std::uint32_t next = UINT32_MAX;
    for (std::size_t j = i + 1; j < code.size(); ++j) {
      if (code[j]->address != s.address) {
        next = code[j]->address;
        break;
      }
    }
    // A symbol without a size reaches the next function.
    std::uint32_t end = s.size != 0 ? s.address + s.size : next;
    if (end > next) end = next;
    if (!functions_.empty() && functions_.back().end > s.address) functions_.back().end = s.address;
    functions_.push_back({s.name, s.address, end});
  }
  // Flash (128 KB at 0) as a table: the profiler looks a function up at
  // every call and return.
  constexpr std::uint32_t kFlashBytes = 128 * 1024;
  by_halfword_.assign(kFlashBytes / 2, kNone);
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    const Function& f = functions_[i];
    for (std::uint32_t a = f.address; a < f.end && a < kFlashBytes; a += 2) by_halfword_[a / 2] = static_cast<std::int32_t>(i);
  }
}

int FunctionMap::search(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const Function& f) { return a < f.address; });
  if (it == functions_.begin()) return kNone;
  --it;
  return address < it->end ? static_cast<int>(it - functions_.begin()) : kNone;
}

}  // namespace ufo::engine::arm::profile
