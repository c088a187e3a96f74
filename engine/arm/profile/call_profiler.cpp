#include "engine/arm/profile/call_profiler.h"

#include <algorithm>

namespace ufo::engine::arm::profile {
namespace {

// An exception's entry and its return (or a tail-chain) cost this many
// cycles: whatever an event's cycle count holds beyond it is the
// instruction's own, or skipped idle time.
constexpr std::uint64_t kEntryCycles = cpu::kExceptionEntryCycles;
constexpr std::uint64_t kReturnCycles = cpu::kExceptionReturnCycles;

bool is_bl(std::uint32_t op) { return (op >> 16 & 0xF800) == 0xF000 && (op & 0xD000) == 0xD000; }
bool is_blx(std::uint32_t op) { return op <= 0xFFFF && (op & 0xFF87) == 0x4780; }
// BX Rm, POP {..., PC}, MOV PC, Rm: a return, a jump through a register or a tail call.
bool may_return(std::uint32_t op) {
  return op <= 0xFFFF && ((op & 0xFF87) == 0x4700 || (op & 0xFF00) == 0xBD00 || (op & 0xFF87) == 0x4687);
}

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

CallProfiler::CallProfiler(const FunctionMap& functions, std::uint64_t cycle, const cpu::CpuCounters* counters,
                           bool instruction_cycles)
    : functions_(functions),
      mark_(cycle),
      counters_(counters),
      skipped_seen_(counters ? counters->skipped_cycles : 0),
      instruction_cycles_(instruction_cycles) {
  skipped_ = counters ? &counters->skipped_cycles : &no_skips_;
  for (int i = 0; i < functions.size(); ++i) profile_.names.push_back(functions.function(i).name);
  profile_.is_exception.assign(profile_.names.size(), false);
  profile_.names.emplace_back("[idle]");
  profile_.is_exception.push_back(false);
  profile_.idle = static_cast<int>(profile_.names.size()) - 1;
  profile_.names.emplace_back("[unknown]");
  profile_.is_exception.push_back(false);
  unknown_ = static_cast<int>(profile_.names.size()) - 1;
  if (instruction_cycles_) flash_cycles_.assign(cpu::MemoryLayout{}.flash_size / 2, 0);
  profile_.nodes.emplace_back();  // the root
  child_index_.emplace_back();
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

void CallProfiler::add(int node, std::uint64_t cycles, std::uint32_t pc) {
  if (!counting_ || cycles == 0) return;
  profile_.nodes[static_cast<std::size_t>(node)].self += cycles;
  if (pc / 2 < flash_cycles_.size()) [[likely]] {
    flash_cycles_[pc / 2] += cycles;
  } else if (pc != kNoReturn && instruction_cycles_) {
    profile_.instruction_cycles[pc] += cycles;
  }
}

// A gap between events is time the core skipped, as far as its counters
// say (without them, all of it); the rest (an instruction the core began,
// gave up and will run again) is the current stack's.
void CallProfiler::idle_until(std::uint64_t cycle) {
  if (cycle <= mark_) return;
  const std::uint64_t gap = cycle - mark_;
  const std::uint64_t idle = counters_ ? std::min(gap, counters_->skipped_cycles - skipped_seen_) : gap;
  add(child(0, profile_.idle), idle);
  skipped_seen_ += idle;
  add(top_node(), gap - idle);
  mark_ = cycle;
}

void CallProfiler::enter(int name, std::uint32_t return_address, bool exception) {
  if (stack_.size() >= kMaxDepth) stack_.erase(stack_.begin());  // calls that never returned
  const int node = child(top_node(), name);
  if (counting_) ++profile_.nodes[static_cast<std::size_t>(node)].calls;
  stack_.push_back({node, return_address, exception});
}

// The stack as it stands when the instruction at pc runs: a call made by the
// last instruction enters its callee, a return leaves to its caller, and
// code of another function reached by a jump (a tail call) replaces the top.
void CallProfiler::follow(std::uint32_t pc) {
  const int f = function_of(pc);
  if (call_pending_) {
    call_pending_ = false;
    enter(f, call_return_, false);
    return;
  }
  if (return_pending_) {
    return_pending_ = false;
    for (std::size_t k = stack_.size(); k-- > 0 && !stack_[k].exception;) {
      if (stack_[k].return_address == pc) {
        stack_.resize(k);
        break;
      }
      // A return to the caller at another place than the call's (a switch helper).
      if (k + 1 == stack_.size() && k > 0 && !stack_[k - 1].exception &&
          profile_.nodes[static_cast<std::size_t>(stack_[k - 1].node)].function == f) {
        stack_.resize(k);
        break;
      }
    }
  }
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

void CallProfiler::note_transfer(std::uint32_t pc, std::uint32_t opcode) {
  if (is_bl(opcode)) {
    call_pending_ = true;
    call_return_ = pc + 4;
    hot_ = false;
  } else if (is_blx(opcode)) {
    call_pending_ = true;
    call_return_ = pc + 2;
    hot_ = false;
  } else if (may_return(opcode)) {
    return_pending_ = true;
    hot_ = false;
  }
}

void CallProfiler::instruction(std::uint32_t pc, std::uint32_t opcode, std::uint64_t cycle, std::uint32_t cycles) {
  // The common case: straight on in the same function, nothing between.
  // Anything else is a tail call, so that this path keeps no registers.
  if (!hot_ || cycle != mark_ || pc - hot_begin_ >= hot_span_ || *skipped_ != skipped_seen_) [[unlikely]] {
    return slow_instruction(pc, opcode, cycle, cycles);
  }
  if (counting_) {
    *hot_self_ += cycles;
    if (pc / 2 < flash_cycles_.size()) flash_cycles_[pc / 2] += cycles;
  }
  mark_ = cycle + cycles;
  // Only BL (32-bit), BX/BLX/MOV PC (0x46xx-0x47xx) and POP (0xBDxx) can call or return.
  if (opcode > 0xFFFF || (opcode & 0xFE00) == 0x4600 || (opcode & 0xFF00) == 0xBD00) [[unlikely]] {
    return note_transfer(pc, opcode);
  }
}

// The stack's top as the next instruction's fast path takes it.
void CallProfiler::refresh_hot() {
  const int top = top_node();
  const int f = profile_.nodes[static_cast<std::size_t>(top)].function;
  hot_ = f >= 0 && f < functions_.size() && !stack_.empty() && !stack_.back().exception && !call_pending_ &&
         !return_pending_;
  if (hot_) {
    hot_self_ = &profile_.nodes[static_cast<std::size_t>(top)].self;  // nodes grow only on the slow path
    hot_begin_ = functions_.function(f).address;
    hot_span_ = functions_.function(f).end - hot_begin_;
  }
}

void CallProfiler::slow_instruction(std::uint32_t pc, std::uint32_t opcode, std::uint64_t cycle, std::uint32_t cycles) {
  // Exceptions taken at the boundary before this instruction: any time
  // before them was skipped idle time.
  std::size_t i = 0;
  for (; i < events_.size() && events_[i].cycle <= cycle; ++i) {
    const Event& e = events_[i];
    const std::uint64_t cost = std::min(e.entry ? kEntryCycles : kReturnCycles, e.cycle - std::min(e.cycle, mark_));
    idle_until(e.cycle - cost);
    if (e.entry && !stack_.empty() && !stack_.back().exception) follow(e.return_pc);  // the interrupted place
    apply(e, cost);
    mark_ = std::max(mark_, e.cycle);
  }
  idle_until(cycle);
  follow(pc);
  // Exceptions inside this instruction (its return, a tail-chain, SVC or a
  // fault): the instruction's own cycles come first.
  std::uint64_t within = 0, last = cycle;
  std::vector<std::uint64_t> costs;
  for (std::size_t k = i; k < events_.size(); ++k) {
    const std::uint64_t cost = std::min(events_[k].entry ? kEntryCycles : kReturnCycles, events_[k].cycle - last);
    costs.push_back(cost);
    within += cost;
    last = events_[k].cycle;
  }
  std::uint64_t own = cycles >= within ? cycles - within : 0;
  if (counters_ && counters_->skipped_cycles > skipped_seen_) {
    // The wait loop's branch jumped over its own repetitions.
    const std::uint64_t skipped = std::min(own, counters_->skipped_cycles - skipped_seen_);
    add(child(0, profile_.idle), skipped);
    skipped_seen_ += skipped;
    own -= skipped;
  }
  add(top_node(), own, pc);
  for (std::size_t k = i; k < events_.size(); ++k) apply(events_[k], costs[k - i]);
  const bool interrupted = i < events_.size();
  events_.clear();
  mark_ = cycle + cycles;
  if (!interrupted) note_transfer(pc, opcode);
  refresh_hot();
}

void CallProfiler::exception_entry(int exception, std::uint32_t return_pc, std::uint64_t cycle) {
  hot_ = false;
  events_.push_back({true, exception, cycle, return_pc});
}

void CallProfiler::exception_return(int exception, std::uint32_t to_pc, std::uint64_t cycle) {
  hot_ = false;
  events_.push_back({false, exception, cycle, to_pc});
}

void CallProfiler::set_counting(bool on, std::uint64_t cycle) {
  flush_events();
  hot_ = false;
  idle_until(cycle);
  mark_ = std::max(mark_, cycle);
  counting_ = on;
}

// Exceptions entered after the last instruction (a run ended at a handler's start).
void CallProfiler::flush_events() {
  for (const Event& e : events_) {
    const std::uint64_t cost = std::min(e.entry ? kEntryCycles : kReturnCycles, e.cycle - std::min(e.cycle, mark_));
    idle_until(e.cycle - cost);
    apply(e, cost);
    mark_ = std::max(mark_, e.cycle);
  }
  events_.clear();
}

const Profile& CallProfiler::finish(std::uint64_t cycle) {
  flush_events();
  hot_ = false;
  idle_until(cycle);
  profile_.cycles = 0;
  for (const ProfileNode& n : profile_.nodes) profile_.cycles += n.self;
  for (std::size_t i = 0; i < flash_cycles_.size(); ++i) {
    if (flash_cycles_[i] != 0) profile_.instruction_cycles[static_cast<std::uint32_t>(2 * i)] += flash_cycles_[i];
    flash_cycles_[i] = 0;
  }
  return profile_;
}

}  // namespace ufo::engine::arm::profile
