#include "app/scenario.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/errors.h"
#include "app/file_read.h"
#include "app/image_io.h"

namespace ufoni::app {
namespace {

namespace fs = std::filesystem;
using board::Time;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> tokens_of(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string> tokens;
  std::istringstream in{std::string(line)};
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

// Decimal or 0x hex, no sign. Empty optional when it is not one.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

class LineParser {
 public:
  LineParser(const std::string& file, int line) : file_(file), line_(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw InputError(located(file_, line_, what));
  }

  std::uint64_t number(std::string_view s, std::uint64_t max, const char* what) const {
    const auto v = parse_unsigned(s);
    if (!v) fail("bad number '" + std::string(s) + "' for " + what);
    if (*v > max) fail("number " + std::string(s) + " for " + what + " is above " + std::to_string(max));
    return *v;
  }

  int button(std::string_view s) const {
    const std::string b = lower(s);
    if (b.size() == 3 && b[0] == 's' && b[1] == 'w' && b[2] >= '1' && b[2] <= '4') return b[2] - '0';
    fail("unknown button '" + std::string(s) + "' (SW1, SW2, SW3 or SW4)");
  }

  Value value(std::string_view s) const {
    Value v;
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      v.negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    const auto m = parse_unsigned(digits);
    if (!m) fail("bad number '" + std::string(s) + "' for a value");
    v.magnitude = *m;
    if (v.negative && v.magnitude == 0) v.negative = false;
    if (v.negative && v.magnitude > (std::uint64_t{1} << 63)) fail("number " + std::string(s) + " is out of range");
    return v;
  }

  VarRef var(std::string_view s) const {
    VarRef ref;
    std::size_t end = 0;
    while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
    ref.name = std::string(s.substr(0, end));
    if (ref.name.empty() || std::isdigit(static_cast<unsigned char>(ref.name[0]))) {
      fail("bad variable name '" + std::string(s) + "'");
    }
    std::string_view rest = s.substr(end);
    if (!rest.empty() && rest[0] == '+') {
      const std::size_t colon = rest.find(':');
      ref.offset = static_cast<std::uint32_t>(number(rest.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1), 0xFFFF, "a variable offset"));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (!rest.empty() && rest[0] == ':') {
      ref.size = static_cast<std::uint32_t>(number(rest.substr(1), 8, "a variable size"));
      if (ref.size != 1 && ref.size != 2 && ref.size != 4 && ref.size != 8) {
        fail("variable size must be 1, 2, 4 or 8 bytes");
      }
      rest = {};
    }
    if (!rest.empty()) fail("bad variable '" + std::string(s) + "' (NAME, NAME+OFFSET, NAME:SIZE)");
    return ref;
  }

  void count(const std::vector<std::string>& t, std::size_t n, const char* usage) const {
    if (t.size() != n) fail(std::string("expected: ") + usage);
  }

 private:
  const std::string& file_;
  int line_;
};

std::optional<Compare> compare_of(std::string_view s) {
  if (s == "==" || s == "=") return Compare::kEq;
  if (s == "!=") return Compare::kNe;
  if (s == "<") return Compare::kLt;
  if (s == "<=") return Compare::kLe;
  if (s == ">") return Compare::kGt;
  if (s == ">=") return Compare::kGe;
  return std::nullopt;
}

Step parse_step(const std::vector<std::string>& t, const LineParser& p) {
  Step s;
  const std::string verb = lower(t[0]);
  if (verb == "press" || verb == "release") {
    p.count(t, 2, verb == "press" ? "press SW1|SW2|SW3|SW4" : "release SW1|SW2|SW3|SW4|all");
    if (verb == "release" && lower(t[1]) == "all") {
      s.kind = StepKind::kReleaseAll;
      return s;
    }
    s.kind = verb == "press" ? StepKind::kPress : StepKind::kRelease;
    s.button = p.button(t[1]);
    return s;
  }
  if (verb == "wait") {
    if (t.size() != 2 && t.size() != 3) p.fail("expected: wait N ms|s|frames");
    std::string number = t[1];
    std::string unit = t.size() == 3 ? lower(t[2]) : "";
    if (t.size() == 2) {
      const std::size_t cut = number.find_first_not_of("0123456789.");
      if (cut == std::string::npos || cut == 0) p.fail("expected: wait N ms|s|frames");
      unit = lower(number.substr(cut));
      number.resize(cut);
    }
    if (unit == "frames" || unit == "frame") {
      s.kind = StepKind::kWaitFrames;
      s.frames = p.number(number, 1'000'000'000, "a frame count");
      return s;
    }
    s.kind = StepKind::kWaitTime;
    try {
      s.duration = parse_duration(number, unit);
    } catch (const InputError& e) {
      p.fail(e.what());
    }
    return s;
  }
  if (verb == "screenshot") {
    p.count(t, 2, "screenshot FILE.png|FILE.pbm");
    s.kind = StepKind::kScreenshot;
    s.path = t[1];
    try {
      format_for_path(s.path);
    } catch (const InputError&) {
      p.fail("screenshot file must end in .png or .pbm: " + s.path);
    }
    return s;
  }
  if (verb == "set") {
    p.count(t, 3, "set VAR VALUE");
    s.kind = StepKind::kSet;
    s.var = p.var(t[1]);
    s.value = p.value(t[2]);
    return s;
  }
  if (verb == "expect") {
    if (t.size() < 2) p.fail("expected: expect screen|pixel|state|VAR ...");
    const std::string what = lower(t[1]);
    if (what == "screen") {
      p.count(t, 3, "expect screen FILE");
      s.kind = StepKind::kExpectScreen;
      s.path = t[2];
      return s;
    }
    if (what == "pixel") {
      p.count(t, 5, "expect pixel X Y on|off");
      s.kind = StepKind::kExpectPixel;
      s.x = static_cast<int>(p.number(t[2], kScreenWidth - 1, "x (0-127)"));
      s.y = static_cast<int>(p.number(t[3], kScreenHeight - 1, "y (0-63)"));
      const std::string level = lower(t[4]);
      if (level != "on" && level != "off") p.fail("expected on or off, not '" + t[4] + "'");
      s.on = level == "on";
      return s;
    }
    if (what == "state") {
      p.count(t, 3, "expect state running|ended|frozen");
      s.kind = StepKind::kExpectState;
      const std::string st = lower(t[2]);
      if (st == "running") s.state = engine::FirmwareState::kRunning;
      else if (st == "ended") s.state = engine::FirmwareState::kEnded;
      else if (st == "frozen") s.state = engine::FirmwareState::kFrozen;
      else p.fail("unknown state '" + t[2] + "' (running, ended or frozen)");
      return s;
    }
    s.kind = StepKind::kExpectVar;
    s.var = p.var(t[1]);
    if (t.size() == 3) {
      s.value = p.value(t[2]);
      return s;
    }
    if (t.size() != 4) p.fail("expected: expect VAR [==|!=|<|<=|>|>=] VALUE");
    const auto c = compare_of(t[2]);
    if (!c) p.fail("unknown comparison '" + t[2] + "'");
    s.compare = *c;
    s.value = p.value(t[3]);
    return s;
  }
  p.fail("unknown step '" + t[0] + "'");
}

}  // namespace

Time parse_duration(std::string_view number, std::string_view unit) {
  Time scale;
  const std::string u = lower(unit);
  if (u == "ms") scale = board::kMillisecond;
  else if (u == "s") scale = board::kSecond;
  else if (u == "us") scale = board::kMicrosecond;
  else throw InputError("unknown unit '" + std::string(unit) + "' (ms, s or frames)");
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  const auto w = whole.empty() ? std::optional<std::uint64_t>{0} : parse_unsigned(whole);
  bool ok = w.has_value() && (!whole.empty() || !frac.empty()) && frac.size() <= 9 &&
            whole.find_first_of("xX") == std::string_view::npos;
  std::uint64_t f = 0;
  Time f_scale = scale;
  for (char c : frac) {
    ok = ok && c >= '0' && c <= '9';
    f = f * 10 + static_cast<std::uint64_t>(c - '0');
    f_scale /= 10;
  }
  constexpr Time kLongest = 30ULL * 24 * 3600 * board::kSecond;  // far below 2^64 ps
  if (!ok) throw InputError("bad number '" + std::string(number) + "' for a duration");
  if (*w > kLongest / scale) throw InputError("duration " + std::string(number) + std::string(unit) + " is longer than 30 days");
  return *w * scale + f * f_scale;
}

Time parse_duration(std::string_view text) {
  const std::size_t cut = text.find_first_not_of("0123456789.");
  if (cut == std::string_view::npos || cut == 0) {
    throw InputError("bad duration '" + std::string(text) + "' (e.g. 500ms, 2s, 1.5s)");
  }
  return parse_duration(text.substr(0, cut), text.substr(cut));
}

Scenario parse_scenario(std::string_view text, const std::string& file, const fs::path& base_dir) {
  Scenario scenario{file, base_dir, {}};
  int line_no = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto t = tokens_of(line);
    if (!t.empty()) {
      LineParser p(file, line_no);
      Step s = parse_step(t, p);
      s.line = line_no;
      scenario.steps.push_back(std::move(s));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return scenario;
}

Scenario load_scenario(const std::string& file) {
  if (file == "-") {
    return parse_scenario(read_stream(std::cin, kScenarioFileLimit, "-", "scenario"), "-",
                          fs::current_path());
  }
  const std::string text = read_file(file, kScenarioFileLimit, "scenario file");
  if (text.find('\0') != std::string::npos) throw InputError(located(file, 0, "is not a text file"));
  fs::path dir = fs::path(file).parent_path();
  return parse_scenario(text, file, dir.empty() ? fs::path(".") : dir);
}

}  // namespace ufoni::app
