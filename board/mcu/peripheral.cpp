/*
 * Helpers the register models share: number and time formatting for fault texts, the access width
 * check and the report for unknown addresses.
 */
#include "board/mcu/peripheral.h"

#include <cstdio>

namespace ufo::board {

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string format_time(Time t) {
  struct Unit { Time scale; const char* name; };
  static constexpr Unit kUnits[] = {
      {kSecond, "s"}, {kMillisecond, "ms"}, {kMicrosecond, "us"}, {kNanosecond, "ns"}};
  // Runs from the largest unit down and takes the first that fits: 312500 ps is too short for s,
  // ms and us, so it prints as "312.5 ns".
  for (const Unit& unit : kUnits) {
    if (t >= unit.scale) {
      char text[48];
      std::snprintf(text, sizeof text, "%.6g %s",
                    static_cast<double>(t) / static_cast<double>(unit.scale), unit.name);
      return text;
    }
  }
  // Below 1 ns, 0 included, the count is printed as it is.
  return std::to_string(t) + " ps";
}

bool check_size(const BusAccess& access, unsigned size, std::string_view reg,
                const FaultReporter& fault) {
  if (access.size == size) return true;
  // Sizes are in bytes but the text gives bits, so a size of 2 reads "16-bit".
  fault(FaultKind::kAccessSize, access.address, std::to_string(access.size * 8) + "-bit access to " +
                            std::to_string(size * 8) + "-bit register " + std::string(reg));
  return false;
}

void report_unmodelled(const BusAccess& access, std::string_view block, const FaultReporter& fault) {
  fault(FaultKind::kUnmapped, access.address, "access to unmodelled address " + hex32(access.address) + " in " +
                            std::string(block));
}

}  // namespace ufo::board
