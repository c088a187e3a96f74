#include "engine/arm/profile/call_profiler.h"

#include <algorithm>

namespace ufo::engine::arm::profile {
namespace {

// An exception's entry and its return (or a tail-chain) cost this many
// cycles: whatever an event's cycle count holds beyond it is the
// instruction's own, or skipped idle time.
constexpr std::uint64_t kEntryCycles = cpu::kExceptionEntryCycles;
constexpr std::uint64_t kReturnCycles = cpu::kExceptionReturnCycles;

}  // namespace

std::string exception_frame_name(int exception) {
  switch (exception) {
    case cpu::kNmiException: return "[NMI]";
    case cpu::kHardFaultException: return "[HardFault]";
    case cpu::kSvcException: return "[SVCall]";
    case cpu::kPendSvException: return "[PendSV]";
    case cpu::kSysTickException: return "[SysTick]";
    default: break;
  }
  if (exception >= cpu::kFirstIrqException) return "[IRQ " + std::to_string(exception - cpu::kFirstIrqException) + "]";
  return "[exception " + std::to_string(exception) + "]";
}

std::vector<int> Profile::stack(int node) const {
  std::vector<int> names_on_path;
  for (int n = node; n > 0; n = nodes[static_cast<std::size_t>(n)].parent)
    names_on_path.push_back(nodes[static_cast<std::size_t>(n)].function);
  std::reverse(names_on_path.begin(), names_on_path.end());
  return names_on_path;
}

std::vector<FunctionStats> function_stats(const Profile& p) {
  std::vector<FunctionStats> stats(p.names.size());
  for (std::size_t i = 0; i < stats.size(); ++i) stats[i].function = static_cast<int>(i);
  // Totals of each subtree, children after parents in the node order.
  std::vector<std::uint64_t> subtree(p.nodes.size(), 0);
  for (std::size_t n = p.nodes.size(); n-- > 0;) {
    subtree[n] += p.nodes[n].self;
    if (p.nodes[n].parent >= 0) subtree[static_cast<std::size_t>(p.nodes[n].parent)] += subtree[n];
  }
  for (std::size_t n = 1; n < p.nodes.size(); ++n) {
    const ProfileNode& node = p.nodes[n];
    FunctionStats& s = stats[static_cast<std::size_t>(node.function)];
    s.self += node.self;
    s.calls += node.calls;
    bool outermost = true;  // a recursion's inner stacks are in the outer one's total
    for (int a = node.parent; a > 0 && outermost; a = p.nodes[static_cast<std::size_t>(a)].parent)
      outermost = p.nodes[static_cast<std::size_t>(a)].function != node.function;
    if (outermost) s.total += subtree[n];
  }
  std::erase_if(stats, [](const FunctionStats& s) { return s.total == 0 && s.calls == 0; });
  std::stable_sort(stats.begin(), stats.end(), [](const FunctionStats& a, const FunctionStats& b) {
    return a.self != b.self ? a.self > b.self : a.total > b.total;
  });
  return stats;
}

CallProfiler::CallProfiler(const FunctionMap& functions, std::uint64_t cycle, const cpu::CpuCounters& counters,
                           bool instruction_cycles)
    : functions_(functions), mark_(cycle), counters_(counters), skipped_seen_(counters.skipped_cycles) {
  for (int i = 0; i < functions.size(); ++i) profile_.names.push_back(functions.function(i).name);
  profile_.is_exception.assign(profile_.names.size(), false);
  profile_.names.emplace_back("[idle]");
  profile_.is_exception.push_back(false);
  profile_.idle = static_cast<int>(profile_.names.size()) - 1;
  profile_.names.emplace_back("[unknown]");
  profile_.is_exception.push_back(false);
  unknown_ = static_cast<int>(profile_.names.size()) - 1;
  if (instruction_cycles) {
    by_address_.assign(cpu::MemoryLayout{}.flash_size / 2, 0);
    counted_by_address_.assign(by_address_.size(), 0);
  }
  profile_.nodes.emplace_back();  // the root
  child_index_.emplace_back();
  node_ranges_.emplace_back();
}

int CallProfiler::child(int node, int name) {
  auto& index = child_index_[static_cast<std::size_t>(node)];
  if (auto it = index.find(name); it != index.end()) return it->second;
  const int n = static_cast<int>(profile_.nodes.size());
  ProfileNode fresh;
  fresh.function = name;
  fresh.parent = node;
  profile_.nodes.push_back(std::move(fresh));
  child_index_.emplace_back();
  Range range;
  if (name >= 0 && name < functions_.size()) {
    range.begin = functions_.function(name).address;
    range.span = functions_.function(name).end - range.begin;
  }
  node_ranges_.push_back(range);
  profile_.nodes[static_cast<std::size_t>(node)].children.push_back(n);
  child_index_[static_cast<std::size_t>(node)][name] = n;
  return n;
}

int CallProfiler::function_of(std::uint32_t pc) {
  if (pc - last_begin_ < last_end_ - last_begin_) [[likely]] return last_function_;
  const int f = functions_.find(pc);
  if (f == FunctionMap::kNone) {
    last_begin_ = 0;
    last_end_ = 0;
    return unknown_;
  }
  last_function_ = f;
  last_begin_ = functions_.function(f).address;
  last_end_ = functions_.function(f).end;
  return f;
}

int CallProfiler::exception_name(int exception) {
  if (auto it = exception_names_.find(exception); it != exception_names_.end()) return it->second;
  profile_.names.push_back(exception_frame_name(exception));
  profile_.is_exception.push_back(true);
  const int name = static_cast<int>(profile_.names.size()) - 1;
  exception_names_[exception] = name;
  return name;
}

void CallProfiler::add(int node, std::uint64_t cycles) {
  if (counting_) profile_.nodes[static_cast<std::size_t>(node)].self += cycles;
}

// The core ran on from mark_ to `cycle`, its skipped-cycle counter reaching
// `skipped`: what it skipped is idle, the rest ran straight on to pc
// (kNoReturn: in the stack's top as it stands).
void CallProfiler::run_until(std::uint64_t cycle, std::uint64_t skipped, std::uint32_t pc) {
  if (cycle <= mark_) return;
  const std::uint64_t gap = cycle - mark_;
  const std::uint64_t idle = std::min(gap, skipped - std::min(skipped, skipped_seen_));
  if (idle != 0) add(child(0, profile_.idle), idle);
  skipped_seen_ += idle;
  if (gap > idle) {
    if (pc != kNoReturn) follow(pc);
    add(top_node(), gap - idle);
  }
  mark_ = cycle;
}

void CallProfiler::enter(int name, std::uint32_t return_address, bool exception) {
  if (stack_.size() >= kMaxDepth) stack_.erase(stack_.begin());  // calls that never returned
  const int node = child(top_node(), name);
  if (counting_) ++profile_.nodes[static_cast<std::size_t>(node)].calls;
  stack_.push_back({node, return_address, exception});
}

// Code at pc runs: an exception's handler (or the first code seen) enters its
// function, and another function's code reached by a jump (a tail call)
// replaces the stack's top.
void CallProfiler::follow(std::uint32_t pc) {
  if (!stack_.empty() && !stack_.back().exception) {
    const Range& r = node_ranges_[static_cast<std::size_t>(stack_.back().node)];
    if (pc - r.begin < r.span) [[likely]] return;  // still in the function at the top
  }
  const int f = function_of(pc);
  if (stack_.empty() || stack_.back().exception) {
    enter(f, kNoReturn, false);
    return;
  }
  Frame& top = stack_.back();
  if (profile_.nodes[static_cast<std::size_t>(top.node)].function != f) {
    const int parent = profile_.nodes[static_cast<std::size_t>(top.node)].parent;
    top.node = child(parent, f);
    if (counting_) ++profile_.nodes[static_cast<std::size_t>(top.node)].calls;
  }
}

// A call: the callee's node from the last call at the same place in the same
// stack, or looked up.
void CallProfiler::call(const cpu::Transfer& t) {
  const int caller = top_node();
  CallSite& site = call_sites_[(t.pc >> 1 ^ static_cast<std::uint32_t>(caller) * 0x9E3779B1u) % call_sites_.size()];
  if (site.caller != caller || site.pc != t.pc || site.target != t.target || stack_.size() >= kMaxDepth) [[unlikely]] {
    enter(function_of(t.target), t.next, false);
    site = {caller, t.pc, t.target, stack_.back().node};
    return;
  }
  if (counting_) ++profile_.nodes[static_cast<std::size_t>(site.callee)].calls;
  stack_.push_back({site.callee, t.next, false});
}

// A BX, POP {PC} or MOV PC went to pc: back to the call that returns there,
// or a jump when none does.
void CallProfiler::return_to(std::uint32_t pc) {
  for (std::size_t k = stack_.size(); k-- > 0 && !stack_[k].exception;) {
    if (stack_[k].return_address == pc) {
      stack_.resize(k);
      break;
    }
    // A return to the caller at another place than the call's (a switch helper).
    if (k + 1 == stack_.size() && k > 0 && !stack_[k - 1].exception &&
        profile_.nodes[static_cast<std::size_t>(stack_[k - 1].node)].function == function_of(pc)) {
      stack_.resize(k);
      break;
    }
  }
  follow(pc);
}

void CallProfiler::leave_exception() {
  while (!stack_.empty()) {
    const bool exception = stack_.back().exception;
    stack_.pop_back();
    if (exception) return;
  }
}

void CallProfiler::apply(const Event& e, std::uint64_t cost) {
  if (e.entry) {
    enter(exception_name(e.exception), e.return_pc, true);
    add(top_node(), cost);
    return;
  }
  // The return's cycles belong to the exception's frame.
  for (std::size_t k = stack_.size(); k-- > 0;) {
    if (stack_[k].exception) {
      add(stack_[k].node, cost);
      break;
    }
  }
  leave_exception();
}

// The first `count` events came between instructions: the code before each
// ran up to the place it interrupted; time before an entry's own cycles that
// the core skipped (sleep) is idle.
void CallProfiler::boundary_events(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Event& e = events_[i];
    const std::uint64_t cost = std::min(e.entry ? kEntryCycles : kReturnCycles, e.cycle - std::min(e.cycle, mark_));
    run_until(e.cycle - cost, e.skipped, e.entry ? e.return_pc : kNoReturn);
    apply(e, cost);
    mark_ = std::max(mark_, e.cycle);
  }
}

// The core need not report the branches inside the function at the stack's
// top: they change no frame, and their cycles are the frame's.
cpu::QuietRange CallProfiler::transfer(const cpu::Transfer& t) {
  // The common case: code of the function at the stack's top ran up to and
  // including this instruction, with nothing else between (no exception, no
  // skipped time).
  if (hot_ && t.pc - hot_begin_ < hot_span_ && t.skipped == 0 && counters_.skipped_cycles == skipped_seen_) [[likely]] {
    if (counting_) *hot_self_ += t.cycle + t.cycles - mark_;
    mark_ = t.cycle + t.cycles;
    if (t.kind == cpu::TransferKind::kBranch && t.target - hot_begin_ < hot_span_) return {hot_begin_, hot_span_};
    flow(t);
    return refresh_hot();
  }
  return slow_transfer(t);
}

// The stack after a call, a return or a jump.
void CallProfiler::flow(const cpu::Transfer& t) {
  switch (t.kind) {
    case cpu::TransferKind::kCall: call(t); break;
    case cpu::TransferKind::kReturn: return_to(t.target); break;
    default: follow(t.target); break;
  }
}

// The stack's top as the fast path takes it.
cpu::QuietRange CallProfiler::refresh_hot() {
  hot_ = false;
  if (stack_.empty() || stack_.back().exception || !events_.empty()) return {};
  const auto node = static_cast<std::size_t>(stack_.back().node);
  const Range& r = node_ranges_[node];
  if (r.span == 0) return {};  // not one of the image's functions
  hot_ = true;
  hot_self_ = &profile_.nodes[node].self;  // nodes grow only off the fast path
  hot_begin_ = r.begin;
  hot_span_ = r.span;
  return {hot_begin_, hot_span_};
}

cpu::QuietRange CallProfiler::slow_transfer(const cpu::Transfer& t) {
  // Exceptions taken before this instruction, then the code that ran up to it.
  std::size_t before = 0;
  while (before < events_.size() && events_[before].cycle <= t.cycle) ++before;
  boundary_events(before);
  follow(t.pc);
  run_until(t.cycle, counters_.skipped_cycles - t.skipped, kNoReturn);
  // The instruction's own cycles, then the exceptions inside it (its return,
  // a tail-chain, SVC or a fault) with theirs; an idle skip's are idle.
  costs_.clear();
  std::uint64_t within = 0;
  for (std::size_t k = before; k < events_.size(); ++k) {
    const std::uint64_t from = k == before ? t.cycle : events_[k - 1].cycle;
    const Event& e = events_[k];
    costs_.push_back(std::min(e.entry ? kEntryCycles : kReturnCycles, e.cycle - std::min(e.cycle, from)));
    within += costs_.back();
  }
  const std::uint64_t own = t.cycles - std::min<std::uint64_t>(t.cycles, within + t.skipped);
  add(top_node(), own);
  if (t.skipped != 0) add(child(0, profile_.idle), t.skipped);
  skipped_seen_ += t.skipped;
  // The core counted all of the instruction's cycles at its address.
  if (const std::uint32_t half = (t.pc - cpu::MemoryLayout{}.flash_base) / 2; half < by_address_.size())
    by_address_[half] -= t.cycles - own;
  for (std::size_t k = before; k < events_.size(); ++k) apply(events_[k], costs_[k - before]);
  const bool inside = before < events_.size();
  events_.clear();
  mark_ = t.cycle + t.cycles;
  if (!inside) {
    flow(t);
  } else if (stack_.empty() || !stack_.back().exception) {
    // Back in the code an exception return went to; a handler entered is followed once its code runs.
    follow(t.target);
  }
  return refresh_hot();
}

void CallProfiler::exception_entry(int exception, std::uint32_t return_pc, std::uint64_t cycle) {
  hot_ = false;
  events_.push_back({true, exception, cycle, return_pc, counters_.skipped_cycles});
}

void CallProfiler::exception_return(int exception, std::uint32_t to_pc, std::uint64_t cycle) {
  hot_ = false;
  events_.push_back({false, exception, cycle, to_pc, counters_.skipped_cycles});
}

// Everything up to `cycle` attributed: the exceptions since the last report
// came between instructions, and the code after them ran on to pc.
void CallProfiler::stopped(std::uint32_t pc, std::uint64_t cycle) {
  boundary_events(events_.size());
  events_.clear();
  run_until(cycle, counters_.skipped_cycles, pc);
  refresh_hot();
}

void CallProfiler::reloaded() {
  // The run before it ended with stopped(): everything up to mark_ is attributed.
  events_.clear();
  stack_.clear();
  earlier_cycles_ += mark_;
  mark_ = 0;
  skipped_seen_ = 0;
  refresh_hot();
}

void CallProfiler::settle(std::uint64_t cycle) {
  boundary_events(events_.size());
  events_.clear();
  run_until(cycle, counters_.skipped_cycles, kNoReturn);
  mark_ = std::max(mark_, cycle);
  keep_instruction_cycles();
}

// The core's cycles by instruction so far go to the profile if they were counted.
void CallProfiler::keep_instruction_cycles() {
  for (std::size_t i = 0; i < by_address_.size(); ++i) {
    if (counting_) counted_by_address_[i] += by_address_[i];
    by_address_[i] = 0;
  }
}

void CallProfiler::set_counting(bool on, std::uint64_t cycle) {
  settle(cycle);
  counting_ = on;
  refresh_hot();
}

const Profile& CallProfiler::finish(std::uint64_t cycle) {
  settle(cycle);
  hot_ = false;
  profile_.cycles = 0;
  for (const ProfileNode& n : profile_.nodes) profile_.cycles += n.self;
  for (std::size_t i = 0; i < counted_by_address_.size(); ++i) {
    if (counted_by_address_[i] != 0)
      profile_.instruction_cycles[cpu::MemoryLayout{}.flash_base + static_cast<std::uint32_t>(2 * i)] +=
          counted_by_address_[i];
    counted_by_address_[i] = 0;
  }
  return profile_;
}

}  // namespace ufo::engine::arm::profile
