#include "app/vcd.h"

namespace ufoni::app {
namespace {

char code(int index) { return static_cast<char>('!' + index); }

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, board::Time start,
                     const std::array<bool, board::kSignalCount>& levels)
    : out_(out), levels_(levels), last_ns_(start / board::kNanosecond) {
  out_ << "$version ufoni $end\n$timescale 1ns $end\n$scope module board $end\n";
  out_ << "$scope module lcd $end\n";
  for (int i = 0; i < board::kSignalCount; ++i) {
    if (i == static_cast<int>(board::Signal::kSW1)) {
      out_ << "$upscope $end\n$scope module buttons $end\n";
    }
    out_ << "$var wire 1 " << code(i) << ' ' << board::signal_name(static_cast<board::Signal>(i))
         << " $end\n";
  }
  out_ << "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
  out_ << '#' << last_ns_ << "\n$dumpvars\n";
  for (int i = 0; i < board::kSignalCount; ++i) out_ << (levels_[i] ? '1' : '0') << code(i) << '\n';
  out_ << "$end\n";
}

void VcdWriter::stamp(board::Time t) {
  const std::uint64_t ns = t / board::kNanosecond;
  if (ns > last_ns_) {
    last_ns_ = ns;
    out_ << '#' << ns << '\n';
  }
}

void VcdWriter::change(board::Time t, board::Signal s, bool level) {
  const int i = static_cast<int>(s);
  if (finished_ || i < 0 || i >= board::kSignalCount || levels_[i] == level) return;
  levels_[i] = level;
  stamp(t);
  out_ << (level ? '1' : '0') << code(i) << '\n';
}

void VcdWriter::finish(board::Time end) {
  if (finished_) return;
  const std::uint64_t ns = end / board::kNanosecond;
  if (ns > last_ns_) out_ << '#' << ns << '\n';
  out_.flush();
  finished_ = true;
}

}  // namespace ufoni::app
