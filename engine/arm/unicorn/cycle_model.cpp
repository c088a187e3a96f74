/*
 * Decodes blocks of Thumb code with capstone into per-instruction start cycles, memory operands
 * and summary flags, and caches the results. A request that misses the header's inline flash slots
 * reaches lookup(), which finds or decodes the block under its address and size and refreshes the
 * slot. decode() makes one pass over the instructions to assign costs and collect flags, then a
 * second over the memory instructions to chain those of the same direction and size. The map owns
 * the blocks and the slots only point into it, so both are emptied together.
 */
#include "engine/arm/unicorn/cycle_model.h"

#include <stdexcept>

#include "engine/arm/elf_image.h"

namespace ufo::engine::arm::unicorn {
namespace {

// The size sits in the upper half, so blocks of different length at one address have separate
// entries: address 0x400 with size 6 gives 0x600000400.
std::uint64_t key_of(std::uint32_t address, std::uint32_t size) {
  return (static_cast<std::uint64_t>(size) << 32) | address;
}

bool writes_reg(const cs_arm& arm, unsigned reg) {
  return arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG && static_cast<unsigned>(arm.operands[0].reg) == reg;
}

// ADD SP, SP, #imm with a non-negative immediate: moves the stack pointer up.
bool adds_immediate_to_sp(unsigned id, const cs_arm& arm) {
  if (id != ARM_INS_ADD || arm.op_count < 2 || !writes_reg(arm, ARM_REG_SP)) return false;
  const cs_arm_op& last = arm.operands[arm.op_count - 1];
  // With two operands the destination is also the source. With three, the second has to be SP as
  // well, since ADD SP, Rn, #imm could put the stack pointer anywhere.
  const bool from_sp = arm.op_count == 2 || (arm.operands[1].type == ARM_OP_REG && arm.operands[1].reg == ARM_REG_SP);
  return from_sp && last.type == ARM_OP_IMM && last.imm >= 0;
}

// Core registers (bits 0-15) an instruction may write, erring on the side of
// more: Thumb-1 writes at most its first operand, except the multiple loads
// and stores (their list and base), calls (LR) and PUSH/POP/MSR (SP). The
// PC is always in.
std::uint16_t written_registers(unsigned id, const cs_arm& arm) {
  std::uint16_t mask = 1u << 15;
  auto add = [&mask](unsigned reg) {
    const int r = register_number(reg);
    if (r >= 0) mask |= static_cast<std::uint16_t>(1u << r);
  };
  switch (id) {
    case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: case ARM_INS_CMP: case ARM_INS_CMN:
    case ARM_INS_TST: case ARM_INS_B: case ARM_INS_BX:
      break;
    case ARM_INS_LDM: case ARM_INS_STM: case ARM_INS_PUSH: case ARM_INS_POP:
      for (int k = 0; k < arm.op_count; ++k)
        if (arm.operands[k].type == ARM_OP_REG) add(arm.operands[k].reg);
      // SP is implied by PUSH and POP and is not among their operands, so the loop above does not
      // see it.
      if (id == ARM_INS_PUSH || id == ARM_INS_POP) mask |= 1u << 13;
      break;
    case ARM_INS_BL: case ARM_INS_BLX:
      mask |= 1u << 14;
      break;
    case ARM_INS_MSR:
      mask |= 1u << 13;
      break;
    default:
      if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG) add(arm.operands[0].reg);
      break;
  }
  return mask;
}

}  // namespace

// Capstone's register ids do not follow the architectural numbers, hence the table. Its "no
// register" id falls to -1, which is how a memory operand without an index register ends up with
// index -1.
int register_number(unsigned r) {
  switch (r) {
    case ARM_REG_R0: return 0;
    case ARM_REG_R1: return 1;
    case ARM_REG_R2: return 2;
    case ARM_REG_R3: return 3;
    case ARM_REG_R4: return 4;
    case ARM_REG_R5: return 5;
    case ARM_REG_R6: return 6;
    case ARM_REG_R7: return 7;
    case ARM_REG_R8: return 8;
    case ARM_REG_R9: return 9;
    case ARM_REG_R10: return 10;
    case ARM_REG_R11: return 11;
    case ARM_REG_R12: return 12;
    case ARM_REG_SP: return 13;
    case ARM_REG_LR: return 14;
    case ARM_REG_PC: return 15;
    default: return -1;
  }
}

CycleModel::CycleModel(CodeReader reader)
    : reader_(std::move(reader)), flash_slots_(kFlashSize / 2, nullptr), flash_limit_(kFlashSize) {
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &cs_) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open a Thumb decoder");
  // decode() reads in.detail->arm, which capstone fills in only with this option on.
  cs_option(cs_, CS_OPT_DETAIL, CS_OPT_ON);
}

CycleModel::~CycleModel() { cs_close(&cs_); }

// The slots point at blocks owned by by_key_, so neither may be cleared alone. References handed
// out by block() are dangling afterwards.
void CycleModel::clear() {
  std::fill(flash_slots_.begin(), flash_slots_.end(), nullptr);
  by_key_.clear();
}

const BlockInfo& CycleModel::lookup(std::uint32_t address, std::uint32_t size) {
  auto& entry = by_key_[key_of(address, size)];
  if (!entry) entry = std::make_unique<BlockInfo>(decode(address, size));
  // The slot keeps the size asked for last. A block of another size at the same address stays in
  // by_key_, and its address is stable because the map holds it through a unique_ptr.
  if (address < kFlashSize) flash_slots_[address >> 1] = entry.get();
  return *entry;
}

BlockInfo CycleModel::decode(std::uint32_t address, std::uint32_t size) {
  BlockInfo b;
  b.address = address;
  b.size = size;
  b.end = address + size;
  std::vector<std::uint8_t> code(size);
  // An empty or unreadable block is still returned and cached, with no instructions, zero cycles
  // and written_regs left at its default of all registers.
  if (size == 0 || !reader_(address, size, code.data())) {
    b.undecodable = true;
    return b;
  }
  cs_insn* insn = nullptr;
  // A count of 0 asks for as many instructions as possible. Capstone stops at the first one it
  // cannot decode, which shows up below as decoded_bytes falling short of size.
  const std::size_t n = cs_disasm(cs_, code.data(), size, address, 0, &insn);
  std::uint32_t decoded_bytes = 0;
  std::uint32_t cycle = 0;
  std::uint16_t written = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const cs_insn& in = insn[i];
    const cs_arm& arm = in.detail->arm;
    InsnInfo info;
    info.address = static_cast<std::uint32_t>(in.address);
    info.start_cycle = cycle;
    std::uint8_t cycles = 1;
    std::uint8_t taken_extra = 0;
    const bool last = i + 1 == n;
    written |= written_registers(in.id, arm);
    switch (in.id) {
      case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB: case ARM_INS_LDRSH:
      case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: {
        const bool store = in.id == ARM_INS_STR || in.id == ARM_INS_STRB || in.id == ARM_INS_STRH;
        cycles = 2;
        info.mem = store ? MemKind::kStore : MemKind::kLoad;
        info.size = (in.id == ARM_INS_LDRB || in.id == ARM_INS_STRB || in.id == ARM_INS_LDRSB) ? 1
                    : (in.id == ARM_INS_LDRH || in.id == ARM_INS_STRH || in.id == ARM_INS_LDRSH) ? 2 : 4;
        info.transfers = 1;
        for (int k = 0; k < arm.op_count; ++k) {
          if (arm.operands[k].type != ARM_OP_MEM) continue;
          info.base = static_cast<std::int8_t>(register_number(arm.operands[k].mem.base));
          info.index = static_cast<std::int8_t>(register_number(arm.operands[k].mem.index));
          info.disp = arm.operands[k].mem.disp;
        }
        if (store) b.has_store = true;
        break;
      }
      case ARM_INS_LDM: case ARM_INS_STM: case ARM_INS_PUSH: case ARM_INS_POP: {
        const bool push_pop = in.id == ARM_INS_PUSH || in.id == ARM_INS_POP;
        const bool store = in.id == ARM_INS_STM || in.id == ARM_INS_PUSH;
        // The first operand of LDM and STM is the base, not part of the list. PUSH {r4, r5, lr}
        // has three registers, so 4 cycles and a displacement of -12; POP {r4, pc} has two and
        // loads the PC, so 1 + 2 + 2 = 5 cycles.
        int regs = push_pop ? arm.op_count : arm.op_count - 1;
        bool loads_pc = false;
        for (int k = push_pop ? 0 : 1; k < arm.op_count; ++k)
          if (arm.operands[k].type == ARM_OP_REG && arm.operands[k].reg == ARM_REG_PC) loads_pc = true;
        cycles = static_cast<std::uint8_t>(1 + regs + (loads_pc ? 2 : 0));
        info.mem = store ? MemKind::kStoreMulti : MemKind::kLoadMulti;
        info.size = 4;
        info.transfers = static_cast<std::uint8_t>(regs);
        info.base = push_pop ? std::int8_t{13} : static_cast<std::int8_t>(register_number(arm.operands[0].reg));
        // The words go below SP, and only PUSH moves SP down: POP, LDM and STM
        // (increment after) move their base up.
        if (in.id == ARM_INS_PUSH) {
          info.disp = -4 * regs;
          b.lowers_sp = true;
        }
        if (store) b.has_store = true;
        break;
      }
      case ARM_INS_B:
        if (arm.cc != ARM_CC_AL && arm.cc != ARM_CC_INVALID) {
          // The block is charged as if the branch fell through. The extra cycle is kept apart
          // until the next block's address shows which way it went.
          cycles = 1;
          taken_extra = 1;
        } else {
          cycles = 2;
        }
        break;
      case ARM_INS_BL: cycles = 3; break;
      case ARM_INS_BX: case ARM_INS_BLX: cycles = 2; break;
      case ARM_INS_MRS: case ARM_INS_MSR: case ARM_INS_DMB: case ARM_INS_DSB: case ARM_INS_ISB:
        cycles = 3;
        b.has_system = true;
        // MSR can load a new stack pointer, so the stack has to be checked after it.
        if (in.id == ARM_INS_MSR) b.lowers_sp = true;
        break;
      case ARM_INS_CPS: case ARM_INS_WFI: case ARM_INS_WFE: case ARM_INS_SEV: case ARM_INS_SVC:
      case ARM_INS_BKPT: case ARM_INS_UDF: case ARM_INS_YIELD:
        cycles = in.id == ARM_INS_WFI || in.id == ARM_INS_WFE ? 2 : 1;
        b.has_system = true;
        break;
      default:
        // Data processing: one cycle, two when it writes the PC.
        if (writes_reg(arm, ARM_REG_PC)) cycles = 2;
        // ADD SP with an immediate (never negative here) only moves SP up.
        if (writes_reg(arm, ARM_REG_SP) && !adds_immediate_to_sp(in.id, arm)) b.lowers_sp = true;
        break;
    }
    info.cycles = cycles;
    cycle += cycles;
    if (last) b.taken_extra = taken_extra;
    if (info.mem != MemKind::kNone) b.mem_insns.push_back(static_cast<std::uint16_t>(b.insns.size()));
    b.insns.push_back(info);
    decoded_bytes += in.size;
  }
  if (insn) cs_free(insn, n);
  b.cycles = cycle;
  b.insn_count = static_cast<std::uint32_t>(b.insns.size());
  for (std::uint16_t k : b.mem_insns) b.mem_keys.push_back(mem_key(b.insns[k]));
  // Links each memory instruction to the next with the same key, so a search can skip the others.
  // LDR, STR, LDR of words have the keys 4, 12, 4 and the links 2, -1, -1.
  b.next_same_key.assign(b.mem_keys.size(), -1);
  for (std::size_t j = 0; j < b.mem_keys.size(); ++j) {
    for (std::size_t m = j + 1; m < b.mem_keys.size(); ++m) {
      if (b.mem_keys[m] == b.mem_keys[j]) {
        b.next_same_key[j] = static_cast<std::int16_t>(m);
        break;
      }
    }
  }
  if (decoded_bytes != size) b.undecodable = true;
  // A partly decoded block keeps the default of all registers written, because the instructions
  // that were not decoded could change any of them.
  if (!b.undecodable) b.written_regs = written;
  return b;
}

}  // namespace ufo::engine::arm::unicorn
