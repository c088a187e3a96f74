// Cortex-M0+ cycle model of straight-line code (zero wait states): each
// block of instructions is decoded once and cached with the cycle at which
// each of its instructions starts, so a bus access inside a block gets its
// exact cycle. A block's last instruction may be a conditional branch; its
// extra cycle when taken is added once the next block's address is known.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ufo::engine::arm::unicorn {

enum class MemKind : std::uint8_t { kNone, kLoad, kStore, kLoadMulti, kStoreMulti };

struct InsnInfo {
  std::uint32_t address = 0;
  std::uint32_t start_cycle = 0;  // cycles of the block's earlier instructions
  std::uint8_t cycles = 1;
  MemKind mem = MemKind::kNone;
  std::uint8_t size = 0;       // bytes per transfer
  std::uint8_t transfers = 0;  // number of words for LDM/STM/PUSH/POP
  std::int8_t base = -1;       // register number 0-15 of the address base
  std::int8_t index = -1;      // register number of a register offset, or -1
  std::int32_t disp = 0;       // immediate offset
};

struct BlockInfo {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t end = 0;           // address after the last instruction
  std::uint32_t cycles = 0;        // all instructions, a final conditional branch not taken
  std::uint8_t taken_extra = 0;    // extra cycle of a final conditional branch when taken
  std::uint32_t insn_count = 0;
  bool has_store = false;          // writes memory (STR, STM, PUSH)
  bool has_system = false;         // CPS, MSR, MRS, barriers, WFI, SVC, BKPT, UDF...
  bool lowers_sp = false;          // may move the stack pointer down
  bool undecodable = false;        // capstone could not decode all of it
  std::uint16_t written_regs = 0xFFFF;  // r0-r15 that any instruction of it may write
  std::vector<InsnInfo> insns;
  std::vector<std::uint16_t> mem_insns;  // indexes into insns of memory instructions
  // Per memory instruction: direction and size as one key, and the index
  // (into mem_insns) of the next one with the same key, -1 for none.
  std::vector<std::uint8_t> mem_keys;
  std::vector<std::int16_t> next_same_key;
};

inline bool is_store(MemKind k) { return k == MemKind::kStore || k == MemKind::kStoreMulti; }
// What a bus access reveals of the instruction behind it: direction and size.
inline std::uint8_t mem_key(bool write, unsigned size) { return static_cast<std::uint8_t>((write ? 8u : 0u) | size); }
inline std::uint8_t mem_key(const InsnInfo& in) { return mem_key(is_store(in.mem), in.size); }

// Returns a block's instruction bytes (the code may live in flash or RAM).
using CodeReader = std::function<bool(std::uint32_t address, std::uint32_t size, std::uint8_t* out)>;

class CycleModel {
 public:
  explicit CycleModel(CodeReader reader);
  ~CycleModel();
  CycleModel(const CycleModel&) = delete;
  CycleModel& operator=(const CycleModel&) = delete;

  // The decoded block starting at address with the given size, cached.
  // Flash blocks seen before are found with one array look-up, inline.
  const BlockInfo& block(std::uint32_t address, std::uint32_t size) {
    if (const BlockInfo* b = cached_flash_block(address, size)) [[likely]] return *b;
    return lookup(address, size);
  }
  // A flash block decoded before, or nullptr.
  const BlockInfo* cached_flash_block(std::uint32_t address, std::uint32_t size) const {
    if (address >= flash_limit_) return nullptr;
    const BlockInfo* slot = flash_slots_[address >> 1];
    return slot && slot->size == size ? slot : nullptr;
  }
  // Forgets every decoded block (after code in RAM changed, or a reset).
  void clear();

  std::size_t cached_blocks() const { return by_key_.size(); }

 private:
  const BlockInfo& lookup(std::uint32_t address, std::uint32_t size);
  BlockInfo decode(std::uint32_t address, std::uint32_t size);
  CodeReader reader_;
  csh cs_ = 0;
  // Fast path for flash code: one slot per halfword address.
  std::vector<const BlockInfo*> flash_slots_;
  std::uint32_t flash_limit_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<BlockInfo>> by_key_;
};

// Register number (0-15) for a capstone ARM register, or -1.
int register_number(unsigned capstone_reg);

}  // namespace ufo::engine::arm::unicorn
