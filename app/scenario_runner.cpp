#include <algorithm>

#include "app/errors.h"
#include "app/file_read.h"
#include "app/image_io.h"
#include "app/scenario.h"
#include "app/session.h"

namespace ufoni::app {
namespace {

namespace fs = std::filesystem;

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

// The variable's value as an unsigned pattern of `size` bytes (little endian).
std::uint64_t from_bytes(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

std::uint64_t mask_of(std::uint32_t size) {
  return size >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * size)) - 1;
}

bool compare_values(std::uint64_t actual, std::uint32_t size, Compare c, const Value& v) {
  int order;  // actual <=> expected
  if (v.negative) {
    // Negative expectations compare the variable as a signed number.
    const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
    std::int64_t a = static_cast<std::int64_t>(size >= 8 ? actual : (actual ^ sign) - sign);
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

}  // namespace

ScenarioRunner::ScenarioRunner(Session& session, RunnerOptions options)
    : session_(session), options_(std::move(options)) {}

ScenarioRunner::Resolved ScenarioRunner::resolve(const Scenario& scenario, const Step& step) const {
  const auto sym = session_.engine().find_symbol(step.var.name);
  if (!sym) {
    throw InputError(located(scenario.file, step.line,
                             "unknown variable '" + step.var.name + "' in the firmware"));
  }
  const std::uint32_t size = step.var.size != 0 ? step.var.size : sym->size;
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    throw InputError(located(scenario.file, step.line,
                             "variable '" + step.var.name + "' is " + byte_count(sym->size) +
                                 "; name a part of it as NAME+OFFSET:SIZE"));
  }
  if (static_cast<std::uint64_t>(step.var.offset) + size > std::max<std::uint32_t>(sym->size, 1)) {
    throw InputError(located(scenario.file, step.line,
                             "bytes " + std::to_string(step.var.offset) + "+" + std::to_string(size) +
                                 " lie outside '" + step.var.name + "' (" + byte_count(sym->size) + ")"));
  }
  if (step.kind == StepKind::kSet) {
    const Value& v = step.value;
    const bool fits = v.negative ? (size >= 8 || v.magnitude <= (std::uint64_t{1} << (8 * size - 1)))
                                 : v.magnitude <= mask_of(size);
    if (!fits) {
      throw InputError(located(scenario.file, step.line,
                               "value " + value_text(v) + " does not fit in " + byte_count(size)));
    }
  }
  return {sym->address + step.var.offset, size};
}

void ScenarioRunner::validate(const Scenario& scenario) const {
  for (const Step& step : scenario.steps) {
    if (step.kind == StepKind::kSet || step.kind == StepKind::kExpectVar) resolve(scenario, step);
    if (step.kind == StepKind::kExpectScreen && !options_.regenerate) {
      try {
        read_image(scenario.base_dir / step.path);
      } catch (const InputError& e) {
        throw InputError(located(scenario.file, step.line, e.what()));
      }
    }
  }
}

std::vector<Failure> ScenarioRunner::run(const Scenario& scenario) {
  validate(scenario);
  std::vector<Failure> failures;
  for (const Step& step : scenario.steps) {
    if (auto f = execute(scenario, step)) failures.push_back(std::move(*f));
  }
  return failures;
}

std::optional<Failure> ScenarioRunner::execute(const Scenario& scenario, const Step& step) {
  engine::Engine& eng = session_.engine();
  board::Board& board = session_.board();
  const auto failure = [&](std::string what) { return Failure{step.line, std::move(what)}; };
  const auto state_text = [&] {
    std::string s = engine::state_name(eng.state());
    if (eng.state() == engine::FirmwareState::kFrozen) s += " (" + eng.frozen_reason() + ")";
    return s;
  };
  switch (step.kind) {
    case StepKind::kPress:
    case StepKind::kRelease:
      session_.set_button(step.button, step.kind == StepKind::kPress);
      return std::nullopt;
    case StepKind::kReleaseAll:
      session_.release_all();
      return std::nullopt;
    case StepKind::kWaitTime: {
      engine::RunLimit limit;
      limit.until = board.now() + step.duration;
      limit.stop_on_state_change = false;
      session_.run(limit);
      return std::nullopt;
    }
    case StepKind::kWaitFrames:
      for (std::uint64_t i = 0; i < step.frames; ++i) {
        engine::RunLimit limit;
        limit.frame = board.frame_count() + 1;
        limit.until = board.now() + kFrameWaitLimit;
        limit.stop_on_state_change = false;
        session_.run(limit);
        if (board.frame_count() < limit.frame) {
          return failure("no frame within 10 s of virtual time after " + std::to_string(i) + " of " +
                         std::to_string(step.frames) + " frames; the firmware is " + state_text());
        }
      }
      return std::nullopt;
    case StepKind::kScreenshot: {
      const fs::path path = options_.out_dir / step.path;
      std::error_code ec;
      if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
      try {
        write_image(path, session_.screen());
      } catch (const InputError& e) {
        throw InputError(located(scenario.file, step.line, e.what()));
      }
      return std::nullopt;
    }
    case StepKind::kExpectScreen: {
      const fs::path expected_path = scenario.base_dir / step.path;
      const Screen actual = session_.screen();
      try {
        if (options_.regenerate) {
          std::error_code ec;
          const ImageFormat format = fs::exists(expected_path, ec) ? sniff_format(expected_path)
                                                                  : format_for_path(expected_path);
          if (expected_path.has_parent_path()) fs::create_directories(expected_path.parent_path(), ec);
          write_image(expected_path, actual, format);
          return std::nullopt;
        }
        const Screen expected = read_image(expected_path);
        const int differences = count_differences(expected, actual);
        if (differences == 0) return std::nullopt;
        const fs::path dir = options_.diff_dir ? *options_.diff_dir : expected_path.parent_path();
        std::error_code ec;
        if (!dir.empty()) fs::create_directories(dir, ec);
        const std::string stem = expected_path.stem().string();
        const fs::path diff = dir / (stem + ".diff.png");
        const fs::path got = dir / (stem + ".actual.png");
        write_diff_png(diff, expected, actual);
        write_image(got, actual);
        return failure("screen differs from " + expected_path.string() + " in " +
                       std::to_string(differences) + " pixels (diff " + diff.string() +
                       ": red only in the actual screen, blue only in the expected; actual " +
                       got.string() + ")");
      } catch (const InputError& e) {
        throw InputError(located(scenario.file, step.line, e.what()));
      }
    }
    case StepKind::kExpectPixel: {
      const bool on = board.pixel(step.x, step.y);
      if (on == step.on) return std::nullopt;
      return failure("pixel " + std::to_string(step.x) + " " + std::to_string(step.y) + " is " +
                     (on ? "on" : "off") + ", expected " + (step.on ? "on" : "off"));
    }
    case StepKind::kExpectState:
      if (eng.state() == step.state) return std::nullopt;
      return failure(std::string("firmware is ") + state_text() + ", expected " +
                     engine::state_name(step.state));
    case StepKind::kSet: {
      const Resolved r = resolve(scenario, step);
      const std::uint64_t bits =
          (step.value.negative ? (~step.value.magnitude + 1) : step.value.magnitude) & mask_of(r.size);
      std::vector<std::uint8_t> bytes(r.size);
      for (std::uint32_t i = 0; i < r.size; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
      eng.write_memory(r.address, bytes);
      return std::nullopt;
    }
    case StepKind::kExpectVar: {
      const Resolved r = resolve(scenario, step);
      const std::uint64_t actual = from_bytes(eng.read_memory(r.address, r.size));
      if (compare_values(actual, r.size, step.compare, step.value)) return std::nullopt;
      std::string shown = std::to_string(actual);
      if (step.value.negative && r.size < 8 && (actual >> (8 * r.size - 1)) != 0) {
        shown = std::to_string(static_cast<std::int64_t>(actual | ~mask_of(r.size)));
      }
      return failure(step.var.name + " is " + shown + ", expected " + compare_text(step.compare) +
                     " " + value_text(step.value));
    }
  }
  return std::nullopt;
}

}  // namespace ufoni::app
