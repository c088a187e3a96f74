/*
 * Turns a finished profile into reports for people and for other tools. The table and the source
 * listing work per function, from function_stats(); the speedscope, folded and flame graph writers
 * walk the call tree, where each node holds only its own cycles and an index into the profile's
 * names. Nodes without cycles of their own give no sample or folded line, since their callees'
 * stacks already contain them. The writers take the profile as const and share no state, so they
 * can be called in any order.
 */
#include "app/profile_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace ufo::app {
namespace {

using engine::arm::profile::FunctionStats;
using engine::arm::profile::ProfileNode;

// The result is cut at 255 characters. Text of unbounded length is therefore shortened with fit()
// or streamed beside the formatted part, as titles and source lines are.
std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string with_commas(std::uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left, giving 1,234,567. The test on i keeps 123 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const std::string& name_of(const Profile& p, int name) { return p.names[static_cast<std::size_t>(name)]; }
const ProfileNode& node_of(const Profile& p, int n) { return p.nodes[static_cast<std::size_t>(n)]; }

// Cycles of each node with its callees.
std::vector<std::uint64_t> subtree_cycles(const Profile& p) {
  std::vector<std::uint64_t> total(p.nodes.size(), 0);
  // Runs backwards because a parent must have a lower index than its children: each total is then
  // complete before it is added to the parent's. With self cycles 0, 10 and 5 in a chain of three
  // nodes, the totals become 15, 15 and 5.
  for (std::size_t n = p.nodes.size(); n-- > 0;) {
    total[n] += p.nodes[n].self;
    if (p.nodes[n].parent >= 0) total[static_cast<std::size_t>(p.nodes[n].parent)] += total[n];
  }
  return total;
}

// The "~" takes the place of the last character, so the result stays within the width. The width
// must be at least 1, or the subtraction wraps.
std::string fit(const std::string& s, std::size_t width) {
  return s.size() <= width ? s : s.substr(0, width - 1) + "~";
}

std::string xml_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void write_profile_table(std::ostream& out, const Profile& p, const ProfileSummary& summary, int rows) {
  const auto stats = function_stats(p);
  // An empty profile divides by 1 in place of 0, so its shares print as 0.00%.
  const double all = p.cycles ? static_cast<double>(p.cycles) : 1.0;
  const std::uint64_t frames = summary.frames;
  auto line = [&](const std::string& name, const std::string& calls, std::uint64_t self, std::uint64_t total) {
    out << format("%-30s %10s %15s %15s %7.2f%% %14s\n", fit(name, 30).c_str(), calls.c_str(), with_commas(self).c_str(),
                  with_commas(total).c_str(), 100.0 * static_cast<double>(self) / all,
                  frames > 0 ? with_commas((total + frames / 2) / frames).c_str() : "-");
  };
  out << format("%-30s %10s %15s %15s %8s %14s\n", "function", "calls", "self cycles", "total cycles", "self %",
                "total/frame");
  int shown = 0;
  std::uint64_t idle = 0, interrupts = 0, interrupt_calls = 0;
  for (const FunctionStats& s : stats) {
    if (s.function == p.idle) {
      idle = s.self;
      continue;
    }
    // Exceptions are summed by their totals, so what a handler calls is included in the one
    // [interrupts] line.
    if (p.is_exception[static_cast<std::size_t>(s.function)]) {
      interrupts += s.total;
      interrupt_calls += s.calls;
      continue;
    }
    // The row limit is tested here and does not end the loop, as idle time and exceptions may come
    // later in the list and must still be collected.
    if (shown < rows && s.self > 0) {
      line(name_of(p, s.function), with_commas(s.calls), s.self, s.total);
      ++shown;
    }
  }
  out << '\n';
  line("[idle]", "", idle, idle);
  line("[interrupts]", with_commas(interrupt_calls), 0, interrupts);
  out << "[idle]: skipped by the fast-forward; [interrupts]: exception entries, handlers and returns\n";
  const auto ms = [&](std::uint64_t cycles) {
    // A clock of 0 leaves the times out. Otherwise 48000 cycles at 48 MHz print as 1.000 ms.
    return summary.core_hz ? format(" (%.3f ms at %.0f MHz)", 1e3 * static_cast<double>(cycles) / summary.core_hz,
                                    summary.core_hz / 1e6)
                           : std::string();
  };
  out << "profiled: " << with_commas(p.cycles) << " cycles" << ms(p.cycles);
  if (summary.frames) out << " over " << with_commas(summary.frames) << " frames";
  out << "; busy (not idle): " << with_commas(p.cycles - idle) << " cycles";
  if (summary.frames) {
    const std::uint64_t busy = (p.cycles - idle + summary.frames / 2) / summary.frames;
    out << ", " << with_commas(busy) << " per frame" << ms(busy);
  }
  out << '\n';
}

void write_line_listing(std::ostream& out, const Profile& p, const FunctionMap& map, const SourceLines& lines,
                        int functions) {
  const auto stats = function_stats(p);
  int shown = 0;
  for (const FunctionStats& s : stats) {
    // The limit counts functions listed; entries skipped by the next test do not use it up.
    if (shown >= functions) break;
    if (s.function >= map.size() || s.self == 0) continue;  // idle, unknown, exceptions
    ++shown;
    const auto& f = map.function(s.function);
    // Cycles by source line over the function's instructions.
    std::map<std::pair<std::string, int>, std::uint64_t> by_line;
    std::map<std::string, std::set<int>> seen;
    // Steps of 2 bytes because a Thumb instruction can start at any halfword. Addresses without
    // line information add nothing to the listing.
    for (std::uint32_t a = f.address; a < f.end; a += 2) {
      const auto where = lines.find(a);
      if (!where) continue;
      // Noted whether or not the instruction ran, so code that was never reached is still listed,
      // with 0 cycles. Lines are kept per file because one function can hold code from several,
      // such as inlined headers.
      seen[where->file].insert(where->line);
      if (auto it = p.instruction_cycles.find(a); it != p.instruction_cycles.end())
        by_line[{where->file, where->line}] += it->second;
    }
    out << "\n" << f.name << format(": %s self cycles (%.2f%%)\n", with_commas(s.self).c_str(),
                                    100.0 * static_cast<double>(s.self) / static_cast<double>(p.cycles ? p.cycles : 1));
    for (const auto& [file, numbers] : seen) {
      out << "  " << file << '\n';
      std::vector<std::string> text;
      // A file that cannot be opened leaves text empty; the bounds checks below then print the
      // line numbers and cycles with no source beside them.
      std::ifstream in(file);
      for (std::string l; std::getline(in, l);) text.push_back(l);
      // The lines that have code, with up to two lines between them for context.
      int previous = 0;
      for (int n : numbers) {
        if (previous != 0 && n - previous > 3) {
          out << "                  ... |\n";
          previous = n - 1;
        }
        for (int k = previous != 0 ? previous + 1 : n; k < n; ++k) {
          const std::string src = k >= 1 && static_cast<std::size_t>(k) <= text.size() ? text[static_cast<std::size_t>(k - 1)] : "";
          out << format("  %15s %5d | ", "", k) << src << '\n';
        }
        previous = n;
        const auto it = by_line.find({file, n});
        const std::string cycles = it != by_line.end() ? with_commas(it->second) : numbers.count(n) ? "0" : "";
        const std::string src = n >= 1 && static_cast<std::size_t>(n) <= text.size() ? text[static_cast<std::size_t>(n - 1)] : "";
        out << format("  %15s %5d | ", cycles.c_str(), n) << src << '\n';
      }
    }
  }
}

void write_speedscope(std::ostream& out, const Profile& p, const std::string& name, const FunctionMap& map,
                      const SourceLines* lines) {
  nlohmann::json frames = nlohmann::json::array();
  // One frame per name, in the order of p.names, because the samples below refer to frames by the
  // name indices that stack() returns. Skipping or sorting a name here would mislabel the stacks.
  for (std::size_t i = 0; i < p.names.size(); ++i) {
    nlohmann::json frame = {{"name", p.names[i]}};
    // Names past the end of the map, such as idle time, have no address to look up and go out with
    // the name alone.
    if (lines && static_cast<int>(i) < map.size()) {
      if (const auto where = lines->find(map.function(static_cast<int>(i)).address)) {
        frame["file"] = where->file;
        frame["line"] = where->line;
      }
    }
    frames.push_back(std::move(frame));
  }
  nlohmann::json samples = nlohmann::json::array(), weights = nlohmann::json::array();
  for (std::size_t n = 1; n < p.nodes.size(); ++n) {
    if (p.nodes[n].self == 0) continue;
    // Samples and weights are matched by position, so the two pushes must stay together.
    samples.push_back(p.stack(static_cast<int>(n)));
    weights.push_back(p.nodes[n].self);
  }
  // The extra pair of braces around the profile makes "profiles" an array of one object; with one
  // pair fewer the library would build a plain object.
  const nlohmann::json file = {
      {"$schema", "https://www.speedscope.app/file-format-schema.json"},
      {"shared", {{"frames", std::move(frames)}}},
      {"profiles",
       {{{"type", "sampled"},
         {"name", name},
         {"unit", "none"},  // core cycles
         {"startValue", 0},
         {"endValue", p.cycles},
         {"samples", std::move(samples)},
         {"weights", std::move(weights)}}}},
      {"name", name},
      {"activeProfileIndex", 0},
      {"exporter", "ufoni profile"},
  };
  out << file.dump() << '\n';
}

void write_folded(std::ostream& out, const Profile& p) {
  for (std::size_t n = 1; n < p.nodes.size(); ++n) {
    if (p.nodes[n].self == 0) continue;
    std::string line;
    for (int name : p.stack(static_cast<int>(n))) {
      if (!line.empty()) line += ';';
      std::string part = name_of(p, name);
      // A ";" inside a name would be read as one more level of the stack.
      std::replace(part.begin(), part.end(), ';', ':');  // the separator
      line += part;
    }
    out << line << ' ' << p.nodes[n].self << '\n';
  }
}

void write_flame_svg(std::ostream& out, const Profile& p, const std::string& title) {
  constexpr double kWidth = 1200, kMargin = 10, kRow = 17, kTop = 40;
  const auto total = subtree_cycles(p);
  // The deepest stack sets the height: 10 levels give 40 + 170 + 30 = 240 pixels.
  int depth = 0;
  for (std::size_t n = 1; n < p.nodes.size(); ++n)
    depth = std::max(depth, static_cast<int>(p.stack(static_cast<int>(n)).size()));
  const double height = kTop + kRow * depth + 30;
  // Idle time is left out: the picture is of the work.
  std::uint64_t idle = 0;
  // Idle time is looked for directly under the root, and the walk below leaves out the same nodes.
  // The two must agree, or the boxes would not fit the width computed from drawn.
  for (int c : p.nodes[0].children) {
    if (node_of(p, c).function == p.idle) idle += total[static_cast<std::size_t>(c)];
  }
  const std::uint64_t drawn = total[0] - idle;
  // With 2,360,000 cycles drawn, the 1180 pixels between the margins give 0.0005 per cycle, so a
  // stack of 236,000 is 118 wide. With nothing drawn the scale is 0 and the division is avoided.
  const double scale = drawn ? (kWidth - 2 * kMargin) / static_cast<double>(drawn) : 0;
  out << format("<?xml version=\"1.0\" standalone=\"no\"?>\n"
                "<svg version=\"1.1\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "xmlns=\"http://www.w3.org/2000/svg\" font-family=\"monospace\" font-size=\"11\">\n",
                kWidth, height, kWidth, height)
      << format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#f8f8f0\"/>\n", kWidth, height)
      << format("<text x=\"%.0f\" y=\"20\" text-anchor=\"middle\" font-size=\"15\">", kWidth / 2) << xml_escaped(title)
      << "</text>\n"
      << format("<text x=\"%.0f\" y=\"%.0f\" font-size=\"11\">%s busy cycles drawn (%s idle cycles, skipped by the "
                "fast-forward, left out); width: cycles of a stack with its callees; hover for figures</text>\n",
                kMargin, height - 10, with_commas(drawn).c_str(), with_commas(idle).c_str());
  // Depth-first from the root, children by name so that the picture is stable.
  struct Item {
    int node;
    int level;
    double x;
  };
  // An explicit stack takes the place of recursion. Each item carries its own left edge, so it can
  // be drawn without looking at its siblings.
  std::vector<Item> todo{{0, 0, kMargin}};
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    const ProfileNode& node = node_of(p, it.node);
    // The root gets no box; it only spreads its children over the full width.
    if (it.node != 0) {
      const double w = static_cast<double>(total[static_cast<std::size_t>(it.node)]) * scale;
      // SVG's y grows downwards, so deeper levels get smaller values: in a picture 240 high, level
      // 1 is at 193 and level 10 at 40, just under the title area.
      const double y = height - 30 - kRow * it.level;
      const std::string& name = name_of(p, node.function);
      const bool exception = p.is_exception[static_cast<std::size_t>(node.function)];
      // An FNV-1a hash of the name picks the shade, so a function keeps its colour from one
      // picture to the next.
      unsigned hash = 2166136261u;
      for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
      // The remainders keep each component at 255 or less, hence two hex digits: 220 + 35 is the
      // largest. Exceptions come out bluish and ordinary functions in warm colours.
      const std::string fill = node.function == p.idle ? "#c8c8c8"
                               : exception             ? format("#%02x%02x%02x", 90 + hash % 40, 140 + hash % 60, 220)
                                           : format("#%02x%02x%02x", 220 + hash % 36, 90 + hash % 110, 40 + hash % 40);
      const double share = 100.0 * static_cast<double>(total[static_cast<std::size_t>(it.node)]) /
                           static_cast<double>(drawn ? drawn : 1);
      out << "<g><title>" << xml_escaped(name)
          << format(": %s cycles (%.2f%% of the busy ones), self %s</title>", with_commas(total[static_cast<std::size_t>(it.node)]).c_str(),
                    share, with_commas(node.self).c_str())
          << format("<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\" rx=\"2\"/>", it.x, y, w,
                    kRow - 1, fill.c_str());
      // Room for the label after 3 pixels of padding on both sides: a box 40 wide gives 34 / 6.6,
      // so 5 characters. For boxes under 6 pixels the quotient lies between -1 and 0 and truncates
      // to 0, which keeps the unsigned conversion defined.
      const auto chars = static_cast<std::size_t>((w - 6) / 6.6);
      if (chars >= 3) {
        out << format("<text x=\"%.2f\" y=\"%.1f\">", it.x + 3, y + kRow - 5) << xml_escaped(fit(name, chars))
            << "</text>";
      }
      out << "</g>\n";
    }
    // Sorted in a copy, as the profile is const.
    std::vector<int> kids = node.children;
    std::sort(kids.begin(), kids.end(),
              [&](int a, int b) { return name_of(p, node_of(p, a).function) < name_of(p, node_of(p, b).function); });
    // Children start at the parent's left edge, side by side. Their widths add up to no more than
    // the parent's, and what stays uncovered on the right is the parent's own cycles.
    double x = it.x;
    std::vector<Item> next;
    for (int k : kids) {
      if (it.node == 0 && node_of(p, k).function == p.idle) continue;
      const double w = static_cast<double>(total[static_cast<std::size_t>(k)]) * scale;
      // A box under a tenth of a pixel is dropped with everything above it, which keeps the file
      // small. x still moves on by its width, so the siblings after it keep their true positions.
      if (w >= 0.1) next.push_back({k, it.level + 1, x});
      x += w;
    }
    // Pushed in reverse because the last item is taken first: the leftmost child and all its
    // callees are written before the next sibling.
    for (auto r = next.rbegin(); r != next.rend(); ++r) todo.push_back(*r);
  }
  out << "</svg>\n";
}

}  // namespace ufo::app
