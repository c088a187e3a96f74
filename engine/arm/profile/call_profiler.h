// Where the core's cycles go: every cycle attributed to the function and the
// call stack it was spent in, from the core's observer events. Calls and
// returns are followed from BL/BLX, BX and POP {..., PC}; an exception's
// entry and return are a frame of their own under whatever they interrupted;
// cycles the core skipped (idle fast-forward, sleep) go to "[idle]".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/arm/cpu/cpu.h"
#include "engine/arm/profile/function_map.h"

namespace ufo::engine::arm::profile {

// One call stack: a node of the tree of every stack seen.
struct ProfileNode {
  int function = -1;        // index into Profile::names; -1 for the root
  int parent = -1;
  std::uint64_t self = 0;   // cycles spent in this stack and not in a callee
  std::uint64_t calls = 0;  // times this stack was entered
  std::vector<int> children;
};

struct Profile {
  std::vector<std::string> names;      // the image's functions, then "[idle]", "[unknown]", exceptions
  std::vector<bool> is_exception;      // by name: an exception's entry and return
  int idle = -1;                       // the name index of "[idle]"
  std::vector<ProfileNode> nodes;      // nodes[0] is the root
  std::uint64_t cycles = 0;            // the profiled cycles: the nodes' self cycles add up to this
  std::unordered_map<std::uint32_t, std::uint64_t> instruction_cycles;  // by instruction address

  // Names from the root to the node.
  std::vector<int> stack(int node) const;
};

struct FunctionStats {
  int function = -1;
  std::uint64_t calls = 0;
  std::uint64_t self = 0;
  std::uint64_t total = 0;  // self and callees, a recursion counted once
};
// Every name with cycles or calls, by self cycles, the most first.
std::vector<FunctionStats> function_stats(const Profile& profile);

// The name of an exception's frame: "[NMI]", "[IRQ 17]", ...
std::string exception_frame_name(int exception);

class CallProfiler final : public cpu::Observer {
 public:
  // Follows the core from `cycle` on, counting from the start. The core only
  // reports changes of flow (calls, returns, jumps, exceptions): the cycles
  // between two reports are the frame's they ran in. Its counters tell the
  // cycles it skipped (idle fast-forward inside a wait loop's branch, sleep
  // between instructions), which go to "[idle]".
  // instruction_cycles: also keep each instruction's cycles (for source
  // lines; the core adds them up in a table of flash, so code in RAM has
  // none); off, the profile's instruction_cycles stays empty.
  CallProfiler(const FunctionMap& functions, std::uint64_t cycle, const cpu::CpuCounters& counters,
               bool instruction_cycles = true);

  bool wants_every_instruction() const override { return false; }
  bool wants_accesses() const override { return false; }
  std::span<std::uint64_t> cycles_by_address() override { return by_address_; }
  cpu::QuietRange transfer(const cpu::Transfer& t) override;
  void exception_entry(int exception, std::uint32_t return_pc, std::uint64_t cycle) override;
  void exception_return(int exception, std::uint32_t to_pc, std::uint64_t cycle) override;
  void stopped(std::uint32_t pc, std::uint64_t cycle) override;
  // A power-on reset: the stacks start again from the root, and the core's
  // count from 0 (the cycles before it are kept in earlier_cycles()).
  void reloaded() override;
  // The core's cycles before its last reload, added up: the run's cycles are
  // these and the core's count now.
  std::uint64_t earlier_cycles() const { return earlier_cycles_; }

  // Between runs: from `cycle` on, cycles are counted (on) or only the call
  // stacks followed (off), e.g. to profile a range of frames.
  void set_counting(bool on, std::uint64_t cycle);
  bool counting() const { return counting_; }
  // The profile with every cycle up to `cycle` (the core's count now).
  const Profile& finish(std::uint64_t cycle);

 private:
  static constexpr std::uint32_t kNoReturn = 0xFFFFFFFF;
  static constexpr std::size_t kMaxDepth = 512;
  struct Frame {
    int node;
    std::uint32_t return_address;  // kNoReturn: entered by a jump, an exception or at the start
    bool exception;
  };
  // An exception's entry or return, kept until the next report shows
  // whether it came between instructions or inside the reported one.
  struct Event {
    bool entry;
    int exception;
    std::uint64_t cycle;
    std::uint32_t return_pc;
    std::uint64_t skipped;  // the core's skipped cycles then
  };

  int child(int node, int name);
  int function_of(std::uint32_t pc);
  int exception_name(int exception);
  void add(int node, std::uint64_t cycles);
  void run_until(std::uint64_t cycle, std::uint64_t skipped, std::uint32_t pc);
  void follow(std::uint32_t pc);
  void return_to(std::uint32_t pc);
  void call(const cpu::Transfer& t);
  void enter(int name, std::uint32_t return_address, bool exception);
  void apply(const Event& e, std::uint64_t cost);
  void boundary_events(std::size_t count);
  cpu::QuietRange slow_transfer(const cpu::Transfer& t);
  void flow(const cpu::Transfer& t);
  cpu::QuietRange refresh_hot();
  void leave_exception();
  void settle(std::uint64_t cycle);
  void keep_instruction_cycles();
  int top_node() const { return stack_.empty() ? 0 : stack_.back().node; }

  const FunctionMap& functions_;
  Profile profile_;
  int unknown_ = -1;
  std::unordered_map<int, int> exception_names_;
  std::vector<std::unordered_map<int, int>> child_index_;  // per node: name -> child node
  struct Range {
    std::uint32_t begin = 0, span = 0;  // span 0: not one of the image's functions
  };
  std::vector<Range> node_ranges_;  // per node: its function's addresses
  // The last call from each place in each stack (a BL's callee is fixed).
  struct CallSite {
    int caller = -1;
    std::uint32_t pc = 0, target = 0;
    int callee = -1;
  };
  std::array<CallSite, 4096> call_sites_{};
  std::vector<Frame> stack_;
  std::vector<Event> events_;  // exception events since the last report
  std::vector<std::uint64_t> costs_;  // the cycles of those inside the reported instruction
  // Cycles by instruction (flash halfwords) as the core adds them, and those
  // of the counted stretches so far.
  std::vector<std::uint64_t> by_address_, counted_by_address_;
  std::uint64_t mark_;         // cycles before this are attributed
  std::uint64_t earlier_cycles_ = 0;
  const cpu::CpuCounters& counters_;
  std::uint64_t skipped_seen_;  // the core's skipped cycles already given to "[idle]"
  bool counting_ = true;
  int last_function_ = FunctionMap::kNone;
  std::uint32_t last_begin_ = 0, last_end_ = 0;  // the last function's range (empty: none)
  // The fast path: code of the function at the stack's top.
  bool hot_ = false;
  std::uint64_t* hot_self_ = nullptr;  // that node's self cycles
  std::uint32_t hot_begin_ = 0, hot_span_ = 0;
};

}  // namespace ufo::engine::arm::profile
