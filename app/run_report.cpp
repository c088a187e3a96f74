#include "app/run_report.h"

#include <cstdio>

namespace ufoni::app {

std::string time_text(board::Time t) {
  struct Unit {
    board::Time scale;
    const char* name;
  };
  constexpr Unit kUnits[] = {{board::kSecond, "s"}, {board::kMillisecond, "ms"}, {board::kMicrosecond, "us"},
                             {board::kNanosecond, "ns"}};
  for (const Unit& u : kUnits) {
    if (t >= u.scale || u.scale == board::kNanosecond) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.9g %s", static_cast<double>(t) / static_cast<double>(u.scale), u.name);
      return buf;
    }
  }
  return "0 s";
}

std::vector<std::string> freeze_details(const engine::FreezeInfo& info) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "frozen at t=%s, PC 0x%08X", time_text(info.time).c_str(), info.pc);
  std::vector<std::string> lines{buf};
  if (!info.has_registers) return lines;
  const auto& r = info.registers;
  std::snprintf(buf, sizeof buf, "r0 %08X  r1 %08X  r2 %08X  r3 %08X  r4 %08X  r5 %08X  r6 %08X  r7 %08X", r[0],
                r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
  lines.emplace_back(buf);
  std::snprintf(buf, sizeof buf, "r8 %08X  r9 %08X  r10 %08X r11 %08X r12 %08X sp %08X  lr %08X  pc %08X  xpsr %08X",
                r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15], r[16]);
  lines.emplace_back(buf);
  return lines;
}

}  // namespace ufoni::app
