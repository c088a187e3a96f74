/*
 * Writes signal level changes as a VCD text stream and parses the list of lines to trace. The
 * constructor emits the header; the initial dump follows at once or waits for the first change at
 * or after `from`, or for finish(). levels_ is kept up to date before the window too, so that a
 * late dump shows the right state. After finish() nothing more is written.
 */
#include "app/vcd.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/errors.h"

namespace ufo::app {
namespace {

// VCD names each line by a short printable code: index 0 gives '!', index 2 gives '#'.
char code(int index) { return static_cast<char>('!' + index); }

}  // namespace

std::array<bool, board::kSignalCount> parse_vcd_signals(std::string_view list) {
  std::array<bool, board::kSignalCount> chosen{};
  std::string known;
  for (int i = 0; i < board::kSignalCount; ++i) {
    known += (i ? ", " : "") + std::string(board::signal_name(static_cast<board::Signal>(i)));
  }
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string name(list.substr(0, comma));
    // Without a comma the name above took the whole rest, so the list becomes empty and the loop
    // ends.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // toupper() is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty()) continue;
    bool found = false;
    for (int i = 0; i < board::kSignalCount; ++i) {
      if (name == board::signal_name(static_cast<board::Signal>(i))) chosen[i] = found = true;
    }
    if (!found) {
      if (name.size() > 16) {
        name.resize(16);
        name += "...";
      }
      std::string what = "--vcd-signals: no line '" + name + "' (";
      what += known;
      what += ')';
      throw InputError(what);
    }
  }
  // Reached for an empty list or one of commas only, as empty names are skipped above.
  if (std::none_of(chosen.begin(), chosen.end(), [](bool b) { return b; })) {
    throw InputError("--vcd-signals: name one or more of " + known);
  }
  return chosen;
}

VcdWriter::VcdWriter(std::ostream& out, board::Time start,
                     const std::array<bool, board::kSignalCount>& levels, const VcdOptions& options)
    : out_(out), levels_(levels), options_(options), last_ns_(start / board::kNanosecond) {
  out_ << "$version ufoni $end\n$timescale 1ns $end\n$scope module board $end\n";
  out_ << "$scope module lcd $end\n";
  for (int i = 0; i < board::kSignalCount; ++i) {
    // Tested before the filter below, so the scopes stay balanced even when SW1 itself is not
    // traced.
    if (i == static_cast<int>(board::Signal::kSW1)) {
      out_ << "$upscope $end\n$scope module buttons $end\n";
    }
    if (!options_.signals[i]) continue;
    out_ << "$var wire 1 " << code(i) << ' ' << board::signal_name(static_cast<board::Signal>(i))
         << " $end\n";
  }
  out_ << "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
  if (start >= options_.from) dump_levels(start);
}

void VcdWriter::dump_levels(board::Time t) {
  last_ns_ = t / board::kNanosecond;
  out_ << '#' << last_ns_ << "\n$dumpvars\n";
  for (int i = 0; i < board::kSignalCount; ++i) {
    if (options_.signals[i]) out_ << (levels_[i] ? '1' : '0') << code(i) << '\n';
  }
  out_ << "$end\n";
  dumped_ = true;
}

void VcdWriter::stamp(board::Time t) {
  const std::uint64_t ns = t / board::kNanosecond;
  // Changes within one nanosecond share a stamp: 5,200 ps and 5,900 ps both fall under #5.
  if (ns > last_ns_) {
    last_ns_ = ns;
    out_ << '#' << ns << '\n';
  }
}

void VcdWriter::change(board::Time t, board::Signal s, bool level) {
  const int i = static_cast<int>(s);
  if (finished_ || i < 0 || i >= board::kSignalCount || levels_[i] == level || t > options_.to) return;
  if (t < options_.from) {
    levels_[i] = level;  // shown in the dump at `from`
    return;
  }
  // Must come before the level is stored: the dump shows the state at `from`, and this change
  // follows it.
  if (!dumped_) dump_levels(options_.from);
  levels_[i] = level;
  if (!options_.signals[i]) return;
  stamp(t);
  out_ << (level ? '1' : '0') << code(i) << '\n';
}

void VcdWriter::finish(board::Time end) {
  if (finished_) return;
  end = std::min(end, options_.to);
  // With no change inside the window the dump is still owed here.
  if (!dumped_ && end >= options_.from) dump_levels(options_.from);
  const std::uint64_t ns = end / board::kNanosecond;
  if (dumped_ && ns > last_ns_) out_ << '#' << ns << '\n';
  out_.flush();
  finished_ = true;
}

}  // namespace ufo::app
