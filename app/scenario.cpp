/*
 * Reads scenario text into a tree of steps that a runner can carry out. load_scenario fetches the
 * text, and parse_scenario cuts it into lines, splits each into tokens and hands them to
 * parse_step, which finds the verb's parser in kVerbs. The verb parsers take their operands
 * through LineParser, which puts file and line on errors. Tokens are views into the scenario text,
 * so that text must outlive the parsing, while finished steps hold copies. A repeat step comes
 * back with an empty body, which parse_scenario fills from the lines up to the matching brace.
 */
#include "app/scenario.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/errors.h"
#include "app/file_read.h"
#include "app/image_io.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;
using board::Time;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> tokens_of(std::string_view line) {
  // A hash starts a comment even in the middle of a token, so no operand, file names included, can
  // contain one.
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> tokens;
  // Carriage return counts as space, so files with CRLF line ends parse the same. Newline is
  // absent because the caller has already split at it.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Decimal or 0x hex, no sign. Empty optional when it is not one.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and fails at the x. A leading zero alone
  // does not mean octal: "010" is 10.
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
    // Tests before multiplying, so the value cannot wrap. With base 10 and 1844674407370955161
    // read so far, a further 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The units a wait takes, longest first so that "ms" is not read as "s".
enum class Unit : std::uint8_t { kFrames, kUs, kMs, kS };
struct UnitName {
  std::string_view name;
  Unit unit;
};
constexpr std::array<UnitName, 5> kUnits = {{
    {"frames", Unit::kFrames}, {"frame", Unit::kFrames}, {"us", Unit::kUs}, {"ms", Unit::kMs}, {"s", Unit::kS},
}};

// Matches the whole text without regard to case, unlike split_amount, which looks for the same
// names at the end of a token.
std::optional<Unit> unit_of(std::string_view s) {
  const std::string u = lower(s);
  for (const UnitName& n : kUnits) {
    if (u == n.name) return n.unit;
  }
  return std::nullopt;
}

// Frames have no fixed length and give 0, so parse_amount must deal with them before it divides by
// the scale.
Time scale_of(Unit u) {
  switch (u) {
    case Unit::kUs: return board::kMicrosecond;
    case Unit::kMs: return board::kMillisecond;
    case Unit::kS: return board::kSecond;
    case Unit::kFrames: break;
  }
  return 0;
}

// "250ms" as number and unit: the unit is the known one the token ends with;
// with none, it starts at the first character that no number has.
std::pair<std::string_view, std::string_view> split_amount(std::string_view token) {
  const std::string low = lower(token);
  for (const UnitName& n : kUnits) {
    // The token must be longer than the unit, which leaves at least one character for the number
    // and makes number.back() valid. The match is made on the lowered copy, but the cut is made in
    // the original, as both have the same length.
    if (low.size() > n.name.size() && low.ends_with(n.name)) {
      const std::string_view number = token.substr(0, token.size() - n.name.size());
      if (number.back() != 'x' && number.back() != 'X') return {number, token.substr(number.size())};
    }
  }
  const bool hex = low.starts_with("0x");
  // Starts behind the hex prefix, whose x would otherwise end the number at once. "5min" is cut
  // into "5" and "min", so the error can name the unknown unit, and "250" leaves the unit empty.
  std::size_t cut = hex ? 2 : 0;
  while (cut < token.size() &&
         (std::isdigit(static_cast<unsigned char>(token[cut])) || token[cut] == '.' ||
          (hex && std::isxdigit(static_cast<unsigned char>(token[cut])))))
    ++cut;
  return {token.substr(0, cut), token.substr(cut)};
}

// A number of a unit: the duration in ps, or a frame count. Throws
// InputError (no location) with what is wrong.
struct Amount {
  Unit unit = Unit::kMs;
  std::uint64_t value = 0;  // ps, or frames
};

Amount parse_amount(std::string_view number, std::string_view unit_text, bool frames_allowed) {
  const auto unit = unit_of(unit_text);
  if (!unit || (*unit == Unit::kFrames && !frames_allowed)) {
    throw InputError("unknown unit " + quote_token(unit_text) +
                     (frames_allowed ? " (us, ms, s or frames)" : " (us, ms or s)"));
  }
  // Frame counts are whole numbers, so "1.5 frames" fails in parse_unsigned at the dot.
  if (*unit == Unit::kFrames) {
    const auto n = parse_unsigned(number);
    if (!n) throw InputError("bad number " + quote_token(number) + " for a frame count");
    if (*n > kMostFrames) {
      throw InputError("frame count " + std::string(number) + " is more than 30 days of frames (at most " +
                       std::to_string(kMostFrames) + ")");
    }
    return {Unit::kFrames, *n};
  }
  // Durations are worked out in integers, without floating point. For "1.5" and "s", w is 1, f
  // becomes 5 and f_scale a tenth of a second, which add up to one second and five tenths.
  const Time scale = scale_of(*unit);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  const bool hex = lower(whole).starts_with("0x");
  const auto w = whole.empty() ? std::optional<std::uint64_t>{0} : parse_unsigned(whole);
  // One side of the dot may be missing, so ".5" and "5." pass but "." does not. Hex takes no
  // fraction.
  bool ok = w.has_value() && (!whole.empty() || !frac.empty()) && frac.size() <= 9 &&
            !(hex && dot != std::string_view::npos);
  std::uint64_t f = 0;
  Time f_scale = scale;
  for (char c : frac) {
    ok = ok && c >= '0' && c <= '9';
    // A character that is no digit may wrap f here, which is harmless: ok is already false and the
    // function throws before f is used.
    f = f * 10 + static_cast<std::uint64_t>(c - '0');
    f_scale /= 10;
  }
  if (!ok) throw InputError("bad number " + quote_token(number) + " for a duration");
  // The division comes first so that *w * scale cannot overflow in the second test. Exactly 30
  // days is still accepted, and 2592000.5 s fails through its fraction.
  if (*w > kLongestWait / scale || *w * scale + f * f_scale > kLongestWait) {
    throw InputError("duration " + std::string(number) + std::string(unit_text) + " is longer than 30 days");
  }
  return {*unit, *w * scale + f * f_scale};
}

std::optional<Compare> compare_of(std::string_view s) {
  if (s == "==" || s == "=") return Compare::kEq;
  if (s == "!=") return Compare::kNe;
  if (s == "<") return Compare::kLt;
  if (s == "<=") return Compare::kLe;
  if (s == ">") return Compare::kGt;
  if (s == ">=") return Compare::kGe;
  return std::nullopt;
}

std::optional<engine::FirmwareState> state_of(std::string_view s) {
  const std::string st = lower(s);
  if (st == "running") return engine::FirmwareState::kRunning;
  if (st == "ended") return engine::FirmwareState::kEnded;
  if (st == "frozen") return engine::FirmwareState::kFrozen;
  return std::nullopt;
}

// One line's tokens and where they came from; every reader fails with the
// line's location.
class LineParser {
 public:
  // The file name is kept by reference, so the string must outlive the parser.
  LineParser(const std::string& file, int line, std::vector<std::string_view> tokens)
      : file_(file), line_(line), t_(std::move(tokens)) {}

  // Being noreturn, it lets the readers below end in a call to fail without returning a value.
  [[noreturn]] void fail(const std::string& what) const { throw InputError(located(file_, line_, what)); }

  std::size_t size() const { return t_.size(); }
  std::string_view operator[](std::size_t i) const { return t_[i]; }
  // n includes the verb itself, so "press SW1" counts 2.
  void count(std::size_t n, const char* usage) const {
    if (t_.size() != n) fail(std::string("expected: ") + usage);
  }

  std::uint64_t number(std::string_view s, std::uint64_t max, const char* what) const {
    const auto v = parse_unsigned(s);
    if (!v) fail("bad number " + quote_token(s) + " for " + what);
    if (*v > max) fail("number " + quote_token(s) + " for " + what + " is above " + std::to_string(max));
    return *v;
  }

  // Returns 1 to 4, which leaves 0 free for the meaning "all" in steps::Release.
  int button(std::string_view s) const {
    const std::string b = lower(s);
    if (b.size() == 3 && b[0] == 's' && b[1] == 'w' && b[2] >= '1' && b[2] <= '4') return b[2] - '0';
    fail("unknown button " + quote_token(s) + " (SW1, SW2, SW3 or SW4)");
  }

  // Sign and magnitude are kept apart so that the range runs from -2^63 up to 2^64-1, more than
  // one 64-bit integer type can hold.
  Value value(std::string_view s) const {
    Value v;
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      v.negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    const auto m = parse_unsigned(digits);
    if (!m) fail("bad number " + quote_token(s) + " for a value");
    v.magnitude = *m;
    // Minus zero becomes plain zero, so later code meets a single form of it.
    if (v.negative && v.magnitude == 0) v.negative = false;
    if (v.negative && v.magnitude > (std::uint64_t{1} << 63)) fail("number " + quote_token(s) + " is out of range");
    return v;
  }

  // Reads name, offset and size from left to right, each part taking its piece off rest.
  // "hrac+2:4" gives the name hrac, then "+2:4" gives offset 2 and leaves ":4", which gives size
  // 4. The offset must come before the size, and both are optional.
  VarRef var(std::string_view s) const {
    VarRef ref;
    ref.text = std::string(s);
    std::size_t end = 0;
    while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
    ref.name = std::string(s.substr(0, end));
    if (ref.name.empty() || std::isdigit(static_cast<unsigned char>(ref.name[0]))) {
      fail("bad variable name " + quote_token(s));
    }
    std::string_view rest = s.substr(end);
    if (!rest.empty() && rest[0] == '+') {
      const std::size_t colon = rest.find(':');
      ref.offset = static_cast<std::uint32_t>(
          number(rest.substr(1, colon == std::string_view::npos ? std::string_view::npos : colon - 1), 0xFFFF,
                 "a variable offset"));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    if (!rest.empty() && rest[0] == ':') {
      ref.size = static_cast<std::uint32_t>(number(rest.substr(1), 8, "a variable size"));
      // A written size of 0 is refused here too, because 0 in VarRef stands for the symbol's own
      // size.
      if (ref.size != 1 && ref.size != 2 && ref.size != 4 && ref.size != 8) {
        fail("variable size must be 1, 2, 4 or 8 bytes");
      }
      rest = {};
    }
    if (!rest.empty()) fail("bad variable " + quote_token(s) + " (NAME, NAME+OFFSET, NAME:SIZE)");
    return ref;
  }

  // VAR [OP] VALUE from token `first` to the end (or to `end`).
  VarCondition condition(std::size_t first, std::size_t end, const char* usage) const {
    VarCondition c;
    // Two tokens mean VAR VALUE and keep the default comparison, which is equality; three have the
    // operator in the middle. Callers must pass an end that is not below first, as the difference
    // is unsigned.
    if (end - first != 2 && end - first != 3) fail(std::string("expected: ") + usage);
    c.var = var(t_[first]);
    if (end - first == 3) {
      const auto op = compare_of(t_[first + 1]);
      if (!op) fail("unknown comparison " + quote_token(t_[first + 1]) + " (==, !=, <, <=, > or >=)");
      c.compare = *op;
    }
    c.value = value(t_[end - 1]);
    return c;
  }

  engine::FirmwareState state(std::string_view s) const {
    const auto st = state_of(s);
    if (!st) fail("unknown state " + quote_token(s) + " (running, ended or frozen)");
    return *st;
  }

  // The amount of a wait from token `first` on: "N UNIT" or "NUNIT". All
  // wait steps and `within` read their amounts here.
  Amount amount(std::size_t first, std::size_t end, bool frames_allowed, const char* usage) const {
    if (end - first != 1 && end - first != 2) fail(std::string("expected: ") + usage);
    const auto [number, unit] = end - first == 2 ? std::pair(t_[first], t_[first + 1]) : split_amount(t_[first]);
    if (number.empty() || unit.empty()) fail(std::string("expected: ") + usage);
    // parse_amount knows no file or line, so its message is caught and thrown again with the
    // location.
    try {
      return parse_amount(number, unit, frames_allowed);
    } catch (const InputError& e) {
      fail(e.what());
    }
  }

  // An optional "within DURATION" from token `first` to the end.
  Time within(std::size_t first, const char* usage) const {
    // No tokens left means no "within" was written, and the general limit applies.
    if (first == t_.size()) return kWaitUntilLimit;
    if (lower(t_[first]) != "within") fail(std::string("expected: ") + usage);
    // Frames are refused here because the limit is a stretch of virtual time.
    return amount(first + 1, t_.size(), false, usage).value;
  }

  // A fault kind by name, or empty for "all".
  std::optional<board::FaultKind> fault_kind(std::string_view s) const {
    const std::string k = lower(s);
    if (k == "all") return std::nullopt;
    if (const auto kind = board::parse_fault_kind(k)) return kind;
    // The list of names is built from the board's own kinds, so the message follows when a kind is
    // added.
    std::string names;
    for (int i = 0; i < board::kFaultKindCount; ++i) {
      names += std::string(board::fault_kind_name(static_cast<board::FaultKind>(i))) + ", ";
    }
    fail("unknown fault kind " + quote_token(s) + " (" + names + "or all)");
  }

  // A RAM address and a size that stays within RAM.
  std::uint32_t address(std::string_view s, std::uint32_t size) const {
    const auto a = parse_unsigned(s);
    if (!a) fail("bad address " + quote_token(s));
    // The range is checked on the 64-bit value, before the cast could cut it down. The subtraction
    // comes after the test against kRamEnd and so cannot wrap. At 0x20002FFE two bytes are left:
    // size 2 passes and size 4 fails.
    if (*a < kRamStart || *a >= kRamEnd || size > kRamEnd - *a) {
      fail("address " + quote_token(s) + " with " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
           " lies outside RAM (0x1FFFF000-0x20002FFF)");
    }
    return static_cast<std::uint32_t>(*a);
  }

  std::uint32_t access_size(std::string_view s) const {
    const auto n = static_cast<std::uint32_t>(number(s, 8, "a size"));
    if (n != 1 && n != 2 && n != 4 && n != 8) fail("size must be 1, 2, 4 or 8 bytes");
    return n;
  }

 private:
  const std::string& file_;
  int line_;
  std::vector<std::string_view> t_;
};

// --- one function a verb ------------------------------------------------------

StepAction parse_press(const LineParser& p) {
  p.count(2, "press SW1|SW2|SW3|SW4");
  return steps::Press{p.button(p[1])};
}

StepAction parse_release(const LineParser& p) {
  p.count(2, "release SW1|SW2|SW3|SW4|all");
  if (lower(p[1]) == "all") return steps::Release{0};
  return steps::Release{p.button(p[1])};
}

StepAction parse_wait(const LineParser& p) {
  if (p.size() >= 2 && lower(p[1]) == "until") {
    constexpr const char* kUsage = "wait until VAR [OP] VALUE [within DURATION] | wait until state S [within DURATION]";
    // The word state is taken as a keyword before variables are considered. A variable of that
    // name can still be reached as "state+0", which is a different token.
    if (p.size() >= 4 && lower(p[2]) == "state") {
      steps::WaitUntilState s;
      s.state = p.state(p[3]);
      s.within = p.within(4, kUsage);
      return s;
    }
    // Finds where the condition stops. In "wait until x > 3 within 2s" end is 5, so the condition
    // gets tokens 2 to 4 and within reads from 5 on. Without the word, end is the token count and
    // the default limit is used.
    std::size_t end = 2;
    while (end < p.size() && lower(p[end]) != "within") ++end;
    steps::WaitUntilVar s;
    s.condition = p.condition(2, end, kUsage);
    s.within = p.within(end, kUsage);
    return s;
  }
  const Amount a = p.amount(1, p.size(), true, "wait N us|ms|s|frames");
  if (a.unit == Unit::kFrames) return steps::WaitFrames{a.value};
  return steps::WaitTime{a.value};
}

StepAction parse_screenshot(const LineParser& p) {
  p.count(2, "screenshot FILE.png|FILE.pbm");
  steps::Screenshot s{std::string(p[1])};
  try {
    // Called only to see whether it throws, so a wrong file ending is reported with its line
    // before any step runs.
    format_for_path(s.path);
  } catch (const InputError&) {
    p.fail("screenshot file must end in .png or .pbm: " + quote_token(s.path));
  }
  return s;
}

StepAction parse_set(const LineParser& p) {
  p.count(3, "set VAR VALUE");
  return steps::Set{p.var(p[1]), p.value(p[2])};
}

StepAction parse_expect(const LineParser& p) {
  if (p.size() < 2) p.fail("expected: expect screen|pixel|state|faults|VAR ...");
  // The four keywords come first and anything else is read as a variable, so a variable named like
  // one of them needs an offset or a size behind its name.
  const std::string what = lower(p[1]);
  if (what == "screen") {
    p.count(3, "expect screen FILE");
    return steps::ExpectScreen{std::string(p[2])};
  }
  if (what == "pixel") {
    p.count(5, "expect pixel X Y on|off");
    steps::ExpectPixel s;
    s.x = static_cast<int>(p.number(p[2], kScreenWidth - 1, "x (0-127)"));
    s.y = static_cast<int>(p.number(p[3], kScreenHeight - 1, "y (0-63)"));
    const std::string level = lower(p[4]);
    if (level != "on" && level != "off") p.fail("expected on or off, not " + quote_token(p[4]));
    s.on = level == "on";
    return s;
  }
  if (what == "state") {
    p.count(3, "expect state running|ended|frozen");
    return steps::ExpectState{p.state(p[2])};
  }
  if (what == "faults") {
    if (p.size() != 4 && p.size() != 5) p.fail("expected: expect faults KIND|all [==|!=|<|<=|>|>=] N");
    steps::ExpectFaults s;
    s.kind = p.fault_kind(p[2]);
    if (p.size() == 5) {
      const auto op = compare_of(p[3]);
      if (!op) p.fail("unknown comparison " + quote_token(p[3]) + " (==, !=, <, <=, > or >=)");
      s.compare = *op;
    }
    // The count is the last token with or without an operator before it.
    s.count = p.number(p[p.size() - 1], UINT64_MAX, "a fault count");
    return s;
  }
  return steps::ExpectVar{p.condition(1, p.size(), "expect VAR [==|!=|<|<=|>|>=] VALUE")};
}

StepAction parse_allow(const LineParser& p) {
  if (p.size() < 3 || lower(p[1]) != "faults") p.fail("expected: allow faults KIND|all [KIND ...]");
  steps::AllowFaults s;
  // "all" is stored as an empty entry, and it may stand beside named kinds.
  for (std::size_t i = 2; i < p.size(); ++i) s.kinds.push_back(p.fault_kind(p[i]));
  return s;
}

StepAction parse_peek(const LineParser& p) {
  p.count(3, "peek ADDR SIZE");
  steps::Peek s;
  // The size is read first because the address check needs it to see where the access ends.
  s.size = p.access_size(p[2]);
  s.address = p.address(p[1], s.size);
  return s;
}

StepAction parse_poke(const LineParser& p) {
  if (p.size() != 3 && p.size() != 4) p.fail("expected: poke ADDR VALUE [SIZE]");
  steps::Poke s;
  // Without a fourth token the size keeps its default of 1 byte.
  if (p.size() == 4) s.size = p.access_size(p[3]);
  s.address = p.address(p[1], s.size);
  s.value = p.value(p[2]);
  // Accepts a value that fits either as signed or as unsigned. For 1 byte that is -128 to 255: 128
  // <= 1 << 7 holds for the negative side, and 255 < 1 << 8 for the other. Size 8 is let through
  // first because shifting a 64-bit number by 64 is undefined.
  const bool fits = s.value.negative ? (s.size >= 8 || s.value.magnitude <= (std::uint64_t{1} << (8 * s.size - 1)))
                                     : (s.size >= 8 || s.value.magnitude < (std::uint64_t{1} << (8 * s.size)));
  if (!fits) p.fail("value " + std::string(p[2]) + " does not fit in " + std::to_string(s.size) +
                    (s.size == 1 ? " byte" : " bytes"));
  return s;
}

StepAction parse_reset(const LineParser& p) {
  p.count(1, "reset");
  return steps::Reset{};
}

StepAction parse_repeat(const LineParser& p) {
  p.count(3, "repeat N {");
  if (p[2] != "{") p.fail("expected: repeat N {");
  steps::Repeat s;
  // A count of 0 is accepted. The body stays empty until parse_scenario adds the lines that
  // follow.
  s.count = p.number(p[1], kMostRepeats, "a repeat count");
  return s;
}

// One row of the verb table. The name must be in lower case, because parse_step lowers the written
// verb before it compares.
struct Verb {
  std::string_view name;
  StepAction (*parse)(const LineParser&);
};

constexpr std::array<Verb, 11> kVerbs = {{
    {"press", parse_press},
    {"release", parse_release},
    {"wait", parse_wait},
    {"screenshot", parse_screenshot},
    {"expect", parse_expect},
    {"allow", parse_allow},
    {"set", parse_set},
    {"peek", parse_peek},
    {"poke", parse_poke},
    {"reset", parse_reset},
    {"repeat", parse_repeat},
}};

// Needs at least one token, which parse_scenario ensures by skipping blank and comment lines.
StepAction parse_step(const LineParser& p) {
  const std::string verb = lower(p[0]);
  for (const Verb& v : kVerbs) {
    if (verb == v.name) return v.parse(p);
  }
  p.fail("unknown step " + quote_token(p[0]));
}

// Steps the scenario runs, blocks counted as many times as they repeat;
// saturates at UINT64_MAX.
std::uint64_t steps_run(const std::vector<Step>& list) {
  std::uint64_t total = 0;
  for (const Step& s : list) {
    std::uint64_t n = 1;
    if (const auto* r = std::get_if<steps::Repeat>(&s.action)) {
      const std::uint64_t inner = steps_run(r->body);
      // The repeat step itself is not counted, only its body: 10 rounds of 3 steps make 30. The
      // division tests for overflow before the product is formed, and the zero check keeps it from
      // dividing by 0. Four nested blocks of a million rounds would already pass 2^64.
      n = r->count != 0 && inner > UINT64_MAX / r->count ? UINT64_MAX : inner * r->count;
    }
    total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
  }
  return total;
}

}  // namespace

const char* compare_text(Compare c) {
  switch (c) {
    case Compare::kEq: return "==";
    case Compare::kNe: return "!=";
    case Compare::kLt: return "<";
    case Compare::kLe: return "<=";
    case Compare::kGt: return ">";
    case Compare::kGe: return ">=";
  }
  return "?";
}

// Frames are refused, since the result must be a length of time.
Time parse_duration(std::string_view number, std::string_view unit) {
  return parse_amount(number, unit, false).value;
}

Time parse_duration(std::string_view text) {
  const auto [number, unit] = split_amount(text);
  // The first character is checked because a lone unit can still be split: "ms" comes apart as "m"
  // and "s". Signs are turned away here as well.
  if (number.empty() || unit.empty() || !(std::isdigit(static_cast<unsigned char>(number[0])) || number[0] == '.')) {
    throw InputError("bad duration " + quote_token(text) + " (e.g. 500ms, 2s, 1.5s)");
  }
  return parse_duration(number, unit);
}

// Keeps a stack of open blocks whose top receives each new step. A repeat line pushes its own
// body, and a closing brace pops it. The first bad line ends the parsing with an exception, so a
// caller never gets half a scenario.
Scenario parse_scenario(std::string_view text, const std::string& file, const fs::path& base_dir) {
  Scenario scenario{file, base_dir, {}};
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
  // The open blocks: the list steps go to, and the line that opened it.
  std::vector<std::pair<std::vector<Step>*, int>> open{{&scenario.steps, 0}};
  int line_no = 0;
  std::size_t pos = 0;
  // The test includes pos equal to the size, so empty text or a final newline yields one last
  // empty line, which adds no step.
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++line_no;
    auto t = tokens_of(line);
    // The brace must be the only token of its line, though a comment may follow it.
    if (t.size() == 1 && t[0] == "}") {
      if (open.size() == 1) throw InputError(located(file, line_no, "'}' closes no block"));
      open.pop_back();
    } else if (!t.empty()) {
      LineParser p(file, line_no, std::move(t));
      Step s{line_no, parse_step(p)};
      // Must be asked before the step is moved into the list.
      const bool block = std::holds_alternative<steps::Repeat>(s.action);
      open.back().first->push_back(std::move(s));
      if (block) {
        // open also holds the top list, so its size here is the depth of the new block. The 16th
        // nested block passes and the 17th fails. This also bounds the recursion in steps_run.
        if (static_cast<int>(open.size()) > kDeepestBlock) {
          p.fail("blocks nest deeper than " + std::to_string(kDeepestBlock));
        }
        // Points into the step as it now lies in its list, not into the local one that was moved
        // from. The pointer stays valid because the outer list does not grow until this block is
        // closed, so its storage cannot move meanwhile.
        open.emplace_back(&std::get<steps::Repeat>(open.back().first->back().action).body, line_no);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (open.size() > 1) {
    // With several blocks open, the innermost one is named by the line that opened it.
    throw InputError(located(file, open.back().second, "this block is not closed by a '}' line"));
  }
  // Can only be checked once the blocks are closed and their bodies complete.
  if (steps_run(scenario.steps) > kMostStepsRun) {
    throw InputError(located(file, 0, "its blocks run more than " + std::to_string(kMostStepsRun) + " steps"));
  }
  return scenario;
}

Scenario load_scenario(const std::string& file) {
  if (file == "-") {
    // Standard input has no directory of its own, so relative image paths start at the current
    // one.
    return parse_scenario(read_stream(std::cin, kScenarioFileLimit, "-", "scenario"), "-",
                          fs::current_path());
  }
  const std::string text = read_file(file, kScenarioFileLimit, "scenario file");
  if (text.find('\0') != std::string::npos) throw InputError(located(file, 0, "is not a text file"));
  // A bare file name has an empty parent path, which is replaced by "." to give base_dir a real
  // directory.
  fs::path dir = fs::path(file).parent_path();
  return parse_scenario(text, file, dir.empty() ? fs::path(".") : dir);
}

}  // namespace ufo::app
