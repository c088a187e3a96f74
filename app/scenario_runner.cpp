/*
 * Checks a scenario against the firmware and then plays its steps in a session, gathering failures
 * as it goes. ScenarioRunner::run first walks the steps for bad input, then collects from the
 * whole scenario which freezes and faults are expected, and hands the steps to an Executor that
 * has one execute overload per step type. A failed expectation is recorded and the run goes on,
 * while bad input throws InputError and ends it. Variable names go through resolve both in
 * validation and at each use. Faults are judged after the last step, and regenerated images are
 * written last, if nothing failed.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "app/errors.h"
#include "app/file_read.h"
#include "app/image_io.h"
#include "app/run_report.h"
#include "app/scenario.h"
#include "app/session.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;
using board::Time;
using engine::FirmwareState;

// The value of `size` bytes, little endian.
std::uint64_t from_bytes(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

std::vector<std::uint8_t> to_bytes(const Value& value, std::uint32_t size) {
  // Two's complement: -2 becomes 0xFF...FE, and its low two bytes are FE FF. The size must not
  // pass 8, since the loop shifts a 64-bit number by 8 * i.
  const std::uint64_t bits = value.negative ? (~value.magnitude + 1) : value.magnitude;
  std::vector<std::uint8_t> bytes(size);
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

std::uint64_t mask_of(std::uint32_t size) {
  // A shift by 64 is undefined, so 8 bytes are a case of their own; 2 bytes give 0xFFFF.
  return size >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * size)) - 1;
}

bool compare_values(std::uint64_t actual, std::uint32_t size, Compare c, const Value& v) {
  int order;  // actual <=> expected
  // The sign of the expected value picks the reading: a byte of 0xFF is 255 against 1, and -1
  // against -1.
  if (v.negative) {
    // Negative expectations compare the variable as a signed number.
    const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
    // Sign extension by flip and subtract: for one byte, 0xFE ^ 0x80 is 0x7E, and less 0x80 that
    // is -2.
    std::int64_t a = static_cast<std::int64_t>(size >= 8 ? actual : (actual ^ sign) - sign);
    // Negated in 128 bits because a magnitude of 2^63 does not fit in int64_t before the negation.
    const std::int64_t e = static_cast<std::int64_t>(-static_cast<__int128>(v.magnitude));
    order = a < e ? -1 : a > e ? 1 : 0;
  } else {
    order = actual < v.magnitude ? -1 : actual > v.magnitude ? 1 : 0;
  }
  switch (c) {
    case Compare::kEq: return order == 0;
    case Compare::kNe: return order != 0;
    case Compare::kLt: return order < 0;
    case Compare::kLe: return order <= 0;
    case Compare::kGt: return order > 0;
    case Compare::kGe: return order >= 0;
  }
  return false;
}

std::string value_text(const Value& v) {
  return (v.negative ? "-" : "") + std::to_string(v.magnitude);
}

// A variable's value as the expectation reads it: signed when the expected
// value is negative.
std::string shown(std::uint64_t actual, std::uint32_t size, const Value& expected) {
  if (expected.negative && size < 8 && (actual >> (8 * size - 1)) != 0) {
    return std::to_string(static_cast<std::int64_t>(actual | ~mask_of(size)));
  }
  return std::to_string(actual);
}

std::string hex(std::uint64_t v, std::uint32_t size) {
  char buf[24];
  // Two digits a byte, zero padded: 10 in 2 bytes is 0x000A. The buffer holds the longest case, 8
  // bytes: the prefix, 16 digits and the terminator.
  std::snprintf(buf, sizeof buf, "0x%0*llX", static_cast<int>(2 * size), static_cast<unsigned long long>(v));
  return buf;
}

std::string state_text(const engine::Engine& eng) {
  std::string s = engine::state_name(eng.state());
  if (eng.state() == FirmwareState::kFrozen) s += " (" + eng.frozen_reason() + ")";
  return s;
}

// now + d, or empty when that passes the end of virtual time.
std::optional<Time> deadline(Time now, Time d) {
  // Subtracting keeps the test itself from wrapping, as now + d might.
  if (d > UINT64_MAX - now) return std::nullopt;
  return now + d;
}

const std::string kEndOfTime = "the scenario runs past the end of virtual time (about 213 days)";

// Visits steps: the scenario's own checks that need no engine.
template <typename Fn>
void for_each_step(const std::vector<Step>& list, const Fn& fn) {
  for (const Step& s : list) {
    fn(s);
    // A repeat body is visited once, whatever its count, and after the repeat step itself.
    if (const auto* r = std::get_if<steps::Repeat>(&s.action)) for_each_step(r->body, fn);
  }
}

}  // namespace

// Asks for one frame at a time, so a failure can say how many came. Returns nothing on success and
// the reason otherwise; a count of 0 succeeds in any firmware state.
std::optional<std::string> wait_frames(Session& session, std::uint64_t count) {
  const engine::Engine& eng = session.engine();
  const board::Board& board = session.board();
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto why_not = [&](const std::string& what) {
      return "after " + std::to_string(i) + " of " + std::to_string(count) + " frames " + what;
    };
    if (eng.state() != FirmwareState::kRunning) {
      return why_not("no frame can come: the firmware is " + state_text(eng));
    }
    engine::RunLimit limit;
    limit.frame = board.frame_count() + 1;
    // A deadline past the end of time becomes UINT64_MAX, which the check after the run uses to
    // tell the end of time from a missing frame.
    limit.until = deadline(board.now(), kFrameWaitLimit).value_or(UINT64_MAX);
    limit.stop_on_state_change = true;
    session.run(limit);
    // Looked at before the state: a frame that did come counts even if the firmware ended with it.
    if (board.frame_count() >= limit.frame) continue;
    if (eng.state() != FirmwareState::kRunning) {
      return why_not("no frame can come: the firmware is " + state_text(eng));
    }
    if (limit.until == UINT64_MAX) return kEndOfTime;
    return why_not("no frame came within 10 s of virtual time; the firmware is running");
  }
  return std::nullopt;
}

// Runs one scenario's steps against the session: one function a step type.
class ScenarioRunner::Executor {
 public:
  Executor(ScenarioRunner& runner, const Scenario& scenario, bool frozen_expected)
      : runner_(runner), scenario_(scenario), frozen_expected_(frozen_expected) {}

  void run(const std::vector<Step>& list) {
    for (const Step& step : list) {
      line_ = step.line;
      note_freeze();  // one that came at power-on
      std::visit([this](const auto& action) { execute(action); }, step.action);
      // A repeat step runs its body through this same function, which leaves line_ at an inner
      // step; this puts the outer line back.
      line_ = step.line;
      note_freeze();
    }
  }

  // A freeze fails the run once, at the step where it is first seen, unless
  // the scenario expects it.
  void note_freeze() {
    if (eng().state() != FirmwareState::kFrozen) {
      // Cleared once the firmware is out of the freeze, so a later freeze fails the run again.
      freeze_noted_ = false;
      return;
    }
    if (freeze_noted_) return;
    freeze_noted_ = true;
    if (frozen_expected_) return;
    failures_.push_back({line_, "the firmware froze: " + eng().frozen_reason(), freeze_details(eng().freeze_info())});
  }

  // Regenerated goldens, written once every step has run.
  void write_goldens() {
    if (!failures_.empty()) {
      if (!goldens_.empty()) {
        failures_.push_back({0, "expected images not rewritten: the run failed", {}});
      }
      return;
    }
    for (const auto& [path, golden] : goldens_) {
      try {
        const fs::path p(path);
        std::error_code ec;
        // An existing file keeps the format found in its contents; a new one takes the format its
        // path implies.
        const ImageFormat format = fs::exists(p, ec) ? sniff_format(p) : format_for_path(p);
        // The error code keeps create_directories from throwing a filesystem error, which the
        // InputError handler below would not catch.
        if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
        write_image(p, golden.screen, format);
      } catch (const InputError& e) {
        // Located at the step that first asked for the image. Images written earlier in the loop
        // stay written.
        throw InputError(located(scenario_.file, golden.line, e.what()));
      }
    }
  }

  // A fault of a kind the scenario neither allows nor expects fails it.
  void check_faults(const std::array<bool, board::kFaultKindCount>& allowed) {
    const FaultTally tally = session().faults();
    for (int k = 0; k < board::kFaultKindCount; ++k) {
      const auto kind = static_cast<board::FaultKind>(k);
      const std::uint64_t n = tally.count(kind);
      if (n == 0 || allowed[k]) continue;
      const std::string name = board::fault_kind_name(kind);
      std::string what = std::to_string(n) + " " + name + (n == 1 ? " fault" : " faults") + " recorded";
      if (const auto& first = tally.first(kind)) what += ", the first " + fault_text(*first);
      failures_.push_back({0, std::move(what), {"a scenario that expects them says `allow faults " + name + "`"}});
    }
  }

  std::vector<Failure> take_failures() { return std::move(failures_); }

 private:
  engine::Engine& eng() { return runner_.session_.engine(); }
  board::Board& board() { return runner_.session_.board(); }
  Session& session() { return runner_.session_; }
  const RunnerOptions& options() const { return runner_.options_; }
  // Records and returns; the calling step has to return by itself, and the next step still runs.
  // input_error in contrast throws and ends the run.
  void fail(std::string what) { failures_.push_back({line_, std::move(what), {}}); }
  [[noreturn]] void input_error(const std::string& what) const {
    throw InputError(located(scenario_.file, line_, what));
  }

  std::uint64_t read(const VarRef& var, std::uint32_t* size) {
    const Resolved r = runner_.resolve(scenario_, line_, var, nullptr);
    *size = r.size;
    return from_bytes(eng().read_memory(r.address, r.size));
  }

  void execute(const steps::Press& s) { session().set_button(s.button, true); }
  void execute(const steps::Release& s) {
    if (s.button == 0) session().release_all();
    else session().set_button(s.button, false);
  }

  void execute(const steps::WaitTime& s) {
    engine::RunLimit limit;
    const auto until = deadline(board().now(), s.duration);
    if (!until) return fail(kEndOfTime);
    limit.until = *until;
    // The full time passes even if the firmware ends or freezes on the way.
    limit.stop_on_state_change = false;
    session().run(limit);
  }

  void execute(const steps::WaitFrames& s) {
    if (auto why = wait_frames(session(), s.frames)) fail(*why);
  }

  // Runs towards `until` in steps after which a condition is checked again:
  // every frame boundary while the firmware runs, every millisecond once it
  // has ended (when no frame comes); a frozen firmware changes nothing more.
  void run_a_little(Time until) {
    engine::RunLimit limit;
    limit.until = until;
    if (eng().state() == FirmwareState::kRunning) {
      limit.frame = board().frame_count() + 1;
      limit.stop_on_state_change = true;
    } else if (eng().state() == FirmwareState::kFrozen) {
      limit.stop_on_state_change = false;
    } else {
      // Capped at until, so that the last short step does not run past the deadline.
      limit.until = std::min(until, deadline(board().now(), board::kMillisecond).value_or(UINT64_MAX));
      limit.stop_on_state_change = false;
    }
    session().run(limit);
  }

  void execute(const steps::WaitUntilVar& s) {
    const VarCondition& c = s.condition;
    const auto until = deadline(board().now(), s.within);
    if (!until) return fail(kEndOfTime);
    for (;;) {
      std::uint32_t size = 0;
      const std::uint64_t actual = read(c.var, &size);
      // Checked before the clock, so a value that arrives exactly at the deadline passes and a
      // limit of 0 is a single check.
      if (compare_values(actual, size, c.compare, c.value)) return;
      if (board().now() >= *until) {
        return fail(c.var.text + " is " + shown(actual, size, c.value) + " after " + time_text(s.within) +
                    ", expected " + compare_text(c.compare) + " " + value_text(c.value));
      }
      run_a_little(*until);
    }
  }

  void execute(const steps::WaitUntilState& s) {
    const auto until = deadline(board().now(), s.within);
    if (!until) return fail(kEndOfTime);
    while (eng().state() != s.state) {
      if (board().now() >= *until) {
        return fail("firmware is " + state_text(eng()) + " after " + time_text(s.within) + ", expected " +
                    engine::state_name(s.state));
      }
      run_a_little(*until);
    }
  }

  void execute(const steps::Screenshot& s) {
    const fs::path path = options().out_dir / s.path;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    try {
      // An image that cannot be written ends the run here, unlike the diff images of an expected
      // screen, which end in a warning.
      write_image(path, session().screen());
    } catch (const InputError& e) {
      input_error(e.what());
    }
  }

  void execute(const steps::ExpectScreen& s) {
    const fs::path expected_path = scenario_.base_dir / s.path;
    const Screen actual = session().screen();
    if (options().regenerate) {
      // Normalised so that two spellings, such as a/../b.png and b.png, share one entry.
      const std::string key = expected_path.lexically_normal().string();
      // The first screen for a path is kept with its line. A later step on the same path must show
      // the same screen, or its failure also stops the rewriting.
      const auto [it, fresh] = goldens_.try_emplace(key, Golden{actual, line_});
      if (!fresh && it->second.screen != actual) {
        fail("the screen differs from the one line " + std::to_string(it->second.line) + " regenerates " +
             expected_path.string() + " with");
      }
      return;
    }
    Screen expected;
    try {
      expected = read_image(expected_path);
    } catch (const InputError& e) {
      input_error(e.what());
    }
    const int differences = count_differences(expected, actual);
    if (differences == 0) return;
    const fs::path dir = options().diff_dir ? *options().diff_dir : expected_path.parent_path();
    // A golden compared more than once gets a diff for each failure.
    std::string stem = expected_path.stem().string();
    // Counted by output name, not by golden, so two goldens with the same stem in one diff
    // directory are numbered apart too. The second failure gets the names stem.2.diff.png and
    // stem.2.actual.png.
    const int seen = ++diffs_[(dir / stem).string()];
    if (seen > 1) stem += "." + std::to_string(seen);
    const fs::path diff = dir / (stem + ".diff.png");
    const fs::path got = dir / (stem + ".actual.png");
    std::string what = "screen differs from " + expected_path.string() + " in " + std::to_string(differences) +
                       " pixels";
    try {
      std::error_code ec;
      if (!dir.empty()) fs::create_directories(dir, ec);
      write_diff_png(diff, expected, actual);
      write_image(got, actual);
      what += " (diff " + diff.string() + ": red only in the actual screen, blue only in the expected; actual " +
              got.string() + ")";
    } catch (const InputError& e) {
      // The mismatch still has to be reported, so a diff that cannot be written becomes a note in
      // its text and not an error that ends the run.
      what += "; warning: no diff image written: " + std::string(e.what());
    }
    fail(std::move(what));
  }

  void execute(const steps::ExpectPixel& s) {
    const bool on = board().pixel(s.x, s.y);
    if (on == s.on) return;
    fail("pixel " + std::to_string(s.x) + " " + std::to_string(s.y) + " is " + (on ? "on" : "off") +
         ", expected " + (s.on ? "on" : "off"));
  }

  void execute(const steps::ExpectState& s) {
    if (eng().state() == s.state) return;
    fail("firmware is " + state_text(eng()) + ", expected " + engine::state_name(s.state));
  }

  void execute(const steps::ExpectVar& s) {
    const VarCondition& c = s.condition;
    std::uint32_t size = 0;
    const std::uint64_t actual = read(c.var, &size);
    if (compare_values(actual, size, c.compare, c.value)) return;
    fail(c.var.text + " is " + shown(actual, size, c.value) + ", expected " + compare_text(c.compare) + " " +
         value_text(c.value));
  }

  void execute(const steps::ExpectFaults& s) {
    const FaultTally tally = session().faults();
    const std::uint64_t n = s.kind ? tally.count(*s.kind) : tally.total();
    if (compare_values(n, 8, s.compare, Value{false, s.count})) return;
    const std::string kind = s.kind ? std::string(board::fault_kind_name(*s.kind)) + " " : "";
    fail(std::to_string(n) + " " + kind + (n == 1 ? "fault" : "faults") + " recorded, expected " +
         compare_text(s.compare) + " " + std::to_string(s.count));
  }

  void execute(const steps::AllowFaults&) {}  // read before the run

  void execute(const steps::Set& s) {
    const Resolved r = runner_.resolve(scenario_, line_, s.var, &s.value);
    // resolve has checked that the value fits the size, so to_bytes cuts off no significant bits.
    eng().write_memory(r.address, to_bytes(s.value, r.size));
  }

  void execute(const steps::Peek& s) {
    const std::uint64_t v = from_bytes(eng().read_memory(s.address, s.size));
    if (options().note) {
      options().note(line_, "peek " + hex(s.address, 4) + " " + std::to_string(s.size) + ": " + std::to_string(v) +
                                " (" + hex(v, s.size) + ")");
    }
  }

  void execute(const steps::Poke& s) { eng().write_memory(s.address, to_bytes(s.value, s.size)); }

  void execute(const steps::Reset&) {
    session().reset();
    // If the firmware freezes again during the reset, note_freeze does not get to see it unfrozen
    // in between, so the flag is cleared here to have that freeze reported too.
    freeze_noted_ = false;
  }

  void execute(const steps::Repeat& s) {
    // Goes back through run, so each pass checks for freezes and sets its own line numbers; a
    // count of 0 skips the body.
    for (std::uint64_t i = 0; i < s.count; ++i) run(s.body);
  }

  struct Golden {
    Screen screen;
    int line;
  };

  ScenarioRunner& runner_;
  const Scenario& scenario_;
  bool frozen_expected_;
  bool freeze_noted_ = false;
  int line_ = 0;
  std::vector<Failure> failures_;
  std::map<std::string, Golden> goldens_;
  std::map<std::string, int> diffs_;
};

ScenarioRunner::ScenarioRunner(Session& session, RunnerOptions options)
    : session_(session), options_(std::move(options)) {}

ScenarioRunner::Resolved ScenarioRunner::resolve(const Scenario& scenario, int line, const VarRef& var,
                                                 const Value* stored) const {
  const auto sym = session_.engine().find_symbol(var.name);
  if (!sym) {
    const std::string& why = session_.no_symbols();  // e.g. an image without symbols
    throw InputError(located(scenario.file, line, "unknown variable '" + var.name + "' in the firmware" +
                                                      (why.empty() ? "" : " (" + why + ")")));
  }
  // A size of 0 in the reference means the whole variable.
  const std::uint32_t size = var.size != 0 ? var.size : sym->size;
  // Comparisons and stores work on one integer of these sizes, so a larger variable such as an
  // array has to be named in parts.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw InputError(located(scenario.file, line,
                             "variable '" + var.name + "' is " + byte_count(sym->size) +
                                 "; name a part of it as NAME+OFFSET:SIZE"));
  }
  // Added in 64 bits so a huge offset cannot wrap past the check. In a 4-byte variable 2+2 fits
  // and 3+2 does not. A symbol of size 0 counts as one byte, so NAME+0:1 reaches it.
  if (static_cast<std::uint64_t>(var.offset) + size > std::max<std::uint32_t>(sym->size, 1)) {
    throw InputError(located(scenario.file, line,
                             "bytes " + std::to_string(var.offset) + "+" + std::to_string(size) + " lie outside '" +
                                 var.name + "' (" + byte_count(sym->size) + ")"));
  }
  if (stored) {
    const Value& v = *stored;
    // One byte takes -128 to 255: the lower limit comes from the signed reading and the upper from
    // the unsigned one.
    const bool fits = v.negative ? (size >= 8 || v.magnitude <= (std::uint64_t{1} << (8 * size - 1)))
                                 : v.magnitude <= mask_of(size);
    if (!fits) {
      throw InputError(located(scenario.file, line,
                               "value " + value_text(v) + " does not fit in " + byte_count(size)));
    }
  }
  return {sym->address + var.offset, size};
}

// Finds errors before the first step runs, so a bad name or a missing image late in the scenario
// does not surface after a long run. Repeat bodies are checked as well.
void ScenarioRunner::validate(const Scenario& scenario) const {
  engine::Engine& eng = session_.engine();
  // The range must be one the engine reads (and, for a store, writes): a
  // probe that reads and writes back the same bytes before anything runs.
  const auto probe = [&](int line, std::uint64_t address, std::uint32_t size, bool store, const std::string& what) {
    try {
      const auto bytes = eng.read_memory(address, size);
      if (store) eng.write_memory(address, bytes);
    } catch (const engine::EngineError& e) {
      throw InputError(located(scenario.file, line, what + ": " + e.what()));
    }
  };
  // The host engine's variables live in the host program: no RAM addresses.
  const auto by_address = [&](int line) {
    if (std::string_view(eng.name()) == "host") {
      throw InputError(located(scenario.file, line,
                               "peek and poke take the chip's RAM addresses, which only the arm engine has; "
                               "on the host engine name a variable (set, expect)"));
    }
  };
  for_each_step(scenario.steps, [&](const Step& step) {
    const int line = step.line;
    if (const auto* s = std::get_if<steps::Set>(&step.action)) {
      const Resolved r = resolve(scenario, line, s->var, &s->value);
      probe(line, r.address, r.size, true, "set " + s->var.text);
    } else if (const auto* e = std::get_if<steps::ExpectVar>(&step.action)) {
      const Resolved r = resolve(scenario, line, e->condition.var, nullptr);
      probe(line, r.address, r.size, false, e->condition.var.text);
    } else if (const auto* w = std::get_if<steps::WaitUntilVar>(&step.action)) {
      const Resolved r = resolve(scenario, line, w->condition.var, nullptr);
      probe(line, r.address, r.size, false, w->condition.var.text);
    } else if (const auto* p = std::get_if<steps::Peek>(&step.action)) {
      // Has to come before the probe: on the host engine the address is no RAM address and must
      // not be read.
      by_address(line);
      probe(line, p->address, p->size, false, "peek " + hex(p->address, 4));
    } else if (const auto* k = std::get_if<steps::Poke>(&step.action)) {
      by_address(line);
      probe(line, k->address, k->size, true, "poke " + hex(k->address, 4));
    } else if (const auto* x = std::get_if<steps::ExpectScreen>(&step.action)) {
      const fs::path path = scenario.base_dir / x->path;
      try {
        if (!options_.regenerate) {
          // The picture is thrown away; reading it shows that it exists and can be decoded.
          read_image(path);
        } else {
          std::error_code ec;
          // Makes the same choice of format as write_goldens, so an error about the format comes
          // before the run and not after it.
          if (fs::exists(path, ec)) sniff_format(path);
          else format_for_path(path);
        }
      } catch (const InputError& err) {
        throw InputError(located(scenario.file, line, err.what()));
      }
    }
  });
}

std::vector<Failure> ScenarioRunner::run(const Scenario& scenario) {
  validate(scenario);
  bool frozen_expected = false;
  for_each_step(scenario.steps, [&](const Step& s) {
    if (const auto* e = std::get_if<steps::ExpectState>(&s.action)) {
      // One step that names the frozen state covers the entire run, including freezes before that
      // step.
      frozen_expected = frozen_expected || e->state == FirmwareState::kFrozen;
    } else if (const auto* w = std::get_if<steps::WaitUntilState>(&s.action)) {
      frozen_expected = frozen_expected || w->state == FirmwareState::kFrozen;
    }
  });
  // Fault kinds that `allow faults` or `expect faults` name anywhere.
  std::array<bool, board::kFaultKindCount> allowed{};
  const auto allow = [&](const std::optional<board::FaultKind>& kind) {
    // An empty kind stands for every kind, so an expect faults step without one allows them all;
    // the step itself judges the count.
    if (kind) allowed[static_cast<std::size_t>(*kind)] = true;
    else allowed.fill(true);
  };
  for_each_step(scenario.steps, [&](const Step& s) {
    if (const auto* a = std::get_if<steps::AllowFaults>(&s.action)) {
      for (const auto& kind : a->kinds) allow(kind);
    } else if (const auto* e = std::get_if<steps::ExpectFaults>(&s.action)) {
      allow(e->kind);
    }
  });
  Executor executor(*this, scenario, frozen_expected);
  executor.run(scenario.steps);
  // Needed for a scenario without steps, where run has not looked for a freeze at power-on.
  executor.note_freeze();
  // Before write_goldens, because an unexpected fault is a failure and must keep the images from
  // being rewritten.
  executor.check_faults(allowed);
  if (options_.regenerate) executor.write_goldens();
  return executor.take_failures();
}

}  // namespace ufo::app
