/*
 * Sorts Thumb encodings into the instruction classes of ARMv6-M and derives from an encoding and
 * the CPU state before it what the architecture demands. classify is the root: it picks the class
 * from the bits alone, handing 32-bit and miscellaneous encodings to helpers. arch_facts adds the
 * register values to that class to get the data address, alignment and branch outcome, and
 * expected_cycles turns those facts into a cycle count. Nothing here executes an instruction, and
 * the only state kept between calls is the per-class counters in Coverage.
 */
#include "tests/arm/lockstep/thumb_classes.h"

#include <bit>

namespace ufo::lockstep {
namespace {

using C = ThumbClass;

bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }

// The upper three bits of cond choose a test and the lowest bit inverts it: 0 asks for Z set, 1
// for Z clear. The default returns before the inversion, because 15 would otherwise turn "always"
// into "never".
bool condition_holds(unsigned cond, std::uint32_t xpsr) {
  const bool n = bit(xpsr, 31), z = bit(xpsr, 30), c = bit(xpsr, 29), v = bit(xpsr, 28);
  bool r = false;
  switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: return true;
  }
  return (cond & 1) ? !r : r;
}

// The special register numbers MRS and MSR may name on ARMv6-M: the status registers and both
// stack pointers (0-3, 5-9), PRIMASK (16) and CONTROL (20). Number 4 is a gap in the range.
bool valid_sysm(unsigned sysm) { return sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20; }

// ARMv6-M has few 32-bit encodings, so whatever matches none of the patterns falls through to
// kUndefined32. An encoding that matches a pattern but has wrong fixed bits or a forbidden
// register is kUnpredictable instead; the two results must stay apart, since only the undefined
// one is marked as faulting in arch_facts.
ThumbClass classify32(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000) == 0x8000) {
    if ((hw2 & 0x5000) == 0x5000) return C::kBl;
    if ((hw2 & 0x5000) == 0x0000) {
      const unsigned op = (hw1 >> 4) & 0x7F;
      // The mask drops the lowest bit of op, so 0x39 also gets here and is then reported as
      // unpredictable through hw1 & 0x10, not as undefined.
      if ((op & 0x7E) == 0x38) {  // MSR
        if ((hw1 & 0x10) || (hw2 & 0x2000) || (hw2 & 0x0F00) != 0x0800) return C::kUnpredictable;
        const unsigned n = hw1 & 0xF;
        return (n == 13 || n == 15 || !valid_sysm(hw2 & 0xFF)) ? C::kUnpredictable : C::kMsr;
      }
      if (op == 0x3B) {  // barriers
        const unsigned kind = (hw2 >> 4) & 0xF;
        // The kind is tested before the fixed bits: an unknown barrier is undefined even when its
        // other fields are malformed too.
        if (kind != 4 && kind != 5 && kind != 6) return C::kUndefined32;
        if ((hw1 & 0xF) != 0xF || (hw2 & 0x2F00) != 0x0F00 || (hw2 & 0xF) != 0xF) return C::kUnpredictable;
        return kind == 4 ? C::kDsb : kind == 5 ? C::kDmb : C::kIsb;
      }
      if ((op & 0x7E) == 0x3E) {  // MRS
        if ((hw1 & 0x1F) != 0xF || (hw2 & 0x2000)) return C::kUnpredictable;
        const unsigned d = (hw2 >> 8) & 0xF;
        return (d == 13 || d == 15 || !valid_sysm(hw2 & 0xFF)) ? C::kUnpredictable : C::kMrs;
      }
    }
  }
  return C::kUndefined32;
}

// Decodes by bits 11 to 5. The masks differ in width because some instructions use part of these
// bits for operands: PUSH keeps only the top three, so 0xB500 gives op 0x28 and matches 0x20.
ThumbClass classify_misc(std::uint16_t hw1) {
  const unsigned op = (hw1 >> 5) & 0x7F;
  if ((op & 0x7C) == 0x00) return C::kAddSp;
  if ((op & 0x7C) == 0x04) return C::kSubSp;
  if ((op & 0x7E) == 0x10) return C::kSxth;
  if ((op & 0x7E) == 0x12) return C::kSxtb;
  if ((op & 0x7E) == 0x14) return C::kUxth;
  if ((op & 0x7E) == 0x16) return C::kUxtb;
  // Nine bits count as the list, since bit 8 stands for LR here and for PC in POP. An empty list
  // is unpredictable.
  if ((op & 0x70) == 0x20) return (hw1 & 0x1FF) ? C::kPush : C::kUnpredictable;
  if (op == 0x33) return (hw1 == 0xB662 || hw1 == 0xB672) ? C::kCps : C::kUnpredictable;
  if ((op & 0x7E) == 0x50) return C::kRev;
  if ((op & 0x7E) == 0x52) return C::kRev16;
  if ((op & 0x7E) == 0x56) return C::kRevsh;
  if ((op & 0x70) == 0x60) return (hw1 & 0x1FF) ? C::kPop : C::kUnpredictable;
  if ((op & 0x78) == 0x70) return C::kBkpt;
  if ((op & 0x78) == 0x78) {
    if (hw1 & 0xF) return C::kUndefined16;  // IT
    switch ((hw1 >> 4) & 0xF) {
      case 0: return C::kNop;
      case 1: return C::kYield;
      case 2: return C::kWfe;
      case 3: return C::kWfi;
      case 4: return C::kSev;
      default: return C::kUnpredictable;  // reserved hints
    }
  }
  return C::kUndefined16;  // CBZ, CBNZ, SETEND, HLT and the unallocated rest
}

}  // namespace

const char* thumb_class_name(ThumbClass c) {
  static constexpr const char* kNames[] = {
#define X(name, text) text,
      UFONI_THUMB_CLASSES(X)
#undef X
  };
  return c < ThumbClass::kCount ? kNames[static_cast<std::size_t>(c)] : "?";
}

bool is_32bit(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// The 32-bit test must come first: prefixes 0x1D to 0x1F would otherwise reach the default and
// pass for a plain B, which is right for 0x1C only. hw2 has no influence on a 16-bit encoding.
ThumbClass classify(std::uint16_t hw1, std::uint16_t hw2) {
  if (is_32bit(hw1)) return classify32(hw1, hw2);
  switch (hw1 >> 11) {
    case 0x00: return C::kLslImm;
    case 0x01: return C::kLsrImm;
    case 0x02: return C::kAsrImm;
    case 0x03: {
      constexpr C kOps[] = {C::kAddReg, C::kSubReg, C::kAddImm3, C::kSubImm3};
      return kOps[(hw1 >> 9) & 3];
    }
    case 0x04: return C::kMovImm;
    case 0x05: return C::kCmpImm;
    case 0x06: return C::kAddImm8;
    case 0x07: return C::kSubImm8;
    case 0x08: {
      if (!bit(hw1, 10)) {
        constexpr C kOps[] = {C::kAnd, C::kEor, C::kLslReg, C::kLsrReg, C::kAsrReg, C::kAdc, C::kSbc, C::kRor,
                           C::kTst, C::kRsb, C::kCmpReg, C::kCmn, C::kOrr, C::kMul, C::kBic, C::kMvn};
        return kOps[(hw1 >> 6) & 0xF];
      }
      const unsigned m = (hw1 >> 3) & 0xF;
      // The destination number is split, with its top bit in bit 7 and the rest in bits 2 to 0.
      // For 0x4487 that gives 8 | 7 = 15, an ADD that writes the PC.
      const unsigned dn = ((hw1 >> 4) & 8) | (hw1 & 7);
      switch ((hw1 >> 8) & 3) {
        case 0: return (dn == 15 && m == 15) ? C::kUnpredictable : C::kAddHi;
        case 1: return ((dn < 8 && m < 8) || dn == 15 || m == 15) ? C::kUnpredictable : C::kCmpHi;
        case 2: return C::kMovHi;
        default:
          if (hw1 & 7) return C::kUnpredictable;
          if (m == 15) return C::kUnpredictable;
          return bit(hw1, 7) ? C::kBlx : C::kBx;
      }
    }
    case 0x09: return C::kLdrLit;
    case 0x0A: case 0x0B: {
      constexpr C kOps[] = {C::kStrReg, C::kStrhReg, C::kStrbReg, C::kLdrsbReg,
                         C::kLdrReg, C::kLdrhReg, C::kLdrbReg, C::kLdrshReg};
      return kOps[(hw1 >> 9) & 7];
    }
    case 0x0C: return C::kStrImm;
    case 0x0D: return C::kLdrImm;
    case 0x0E: return C::kStrbImm;
    case 0x0F: return C::kLdrbImm;
    case 0x10: return C::kStrhImm;
    case 0x11: return C::kLdrhImm;
    case 0x12: return C::kStrSp;
    case 0x13: return C::kLdrSp;
    case 0x14: return C::kAdr;
    case 0x15: return C::kAddRdSp;
    case 0x16: case 0x17: return classify_misc(hw1);
    case 0x18: {
      // With list 0x03, base r0 is accepted because no lower register is listed, while base r1 is
      // unpredictable because r0 precedes it.
      const unsigned n = (hw1 >> 8) & 7, list = hw1 & 0xFF;
      if (!list) return C::kUnpredictable;
      // The base in the list is stored as it was only when it is the lowest register.
      if (bit(list, n) && (list & ((1u << n) - 1))) return C::kUnpredictable;
      return C::kStm;
    }
    case 0x19: return (hw1 & 0xFF) ? C::kLdm : C::kUnpredictable;
    case 0x1A: case 0x1B: {
      // Conditions 14 and 15 are separate instructions, so a kBcond always carries a condition
      // from 0 to 13.
      const unsigned cond = (hw1 >> 8) & 0xF;
      return cond == 14 ? C::kUdf : cond == 15 ? C::kSvc : C::kBcond;
    }
    default: return C::kB;
  }
}

// Needs the state from before the instruction, because a load may overwrite its own base and a
// branch changes r15. r[15] is the address of the instruction itself, not the PC value it reads.
ArchFacts arch_facts(std::uint16_t hw1, std::uint16_t hw2, const CpuState& s) {
  ArchFacts f;
  f.cls = classify(hw1, hw2);
  const auto& r = s.r;
  const std::uint32_t pc = r[15];
  // The size must be a power of two for the mask to work; with size 1 the mask is 0, so byte
  // accesses are never unaligned.
  auto single = [&](std::uint32_t address, unsigned size) {
    f.memory = true;
    f.address = address;
    f.size = size;
    f.unaligned = (address & (size - 1)) != 0;
  };
  const unsigned rn = (hw1 >> 3) & 7, rm = (hw1 >> 6) & 7, imm5 = (hw1 >> 6) & 0x1F;
  switch (f.cls) {
    case C::kStrReg: case C::kLdrReg: single(r[rn] + r[rm], 4); break;
    case C::kStrhReg: case C::kLdrhReg: case C::kLdrshReg: single(r[rn] + r[rm], 2); break;
    case C::kStrbReg: case C::kLdrbReg: case C::kLdrsbReg: single(r[rn] + r[rm], 1); break;
    case C::kStrImm: case C::kLdrImm: single(r[rn] + imm5 * 4, 4); break;
    case C::kStrhImm: case C::kLdrhImm: single(r[rn] + imm5 * 2, 2); break;
    case C::kStrbImm: case C::kLdrbImm: single(r[rn] + imm5, 1); break;
    case C::kStrSp: case C::kLdrSp: single(r[13] + (hw1 & 0xFF) * 4, 4); break;
    // The PC reads as the instruction address plus 4, rounded down to a word. At 0x102 with an
    // immediate of 1 this is 0x106, then 0x104, then address 0x108.
    case C::kLdrLit: single(((pc + 4) & ~3u) + (hw1 & 0xFF) * 4, 4); break;
    // Multiple transfers record only the alignment of their base; memory, address and size are not
    // filled in for them.
    case C::kLdm: case C::kStm: f.unaligned = (r[(hw1 >> 8) & 7] & 3) != 0; break;
    case C::kPush: case C::kPop: f.unaligned = (r[13] & 3) != 0; break;
    case C::kUdf: case C::kUndefined16: case C::kUndefined32: case C::kBkpt: f.undefined = true; break;
    case C::kBcond: f.branch_taken = condition_holds((hw1 >> 8) & 0xF, s.xpsr); f.writes_pc = f.branch_taken; break;
    case C::kB: case C::kBl: case C::kBx: case C::kBlx: f.writes_pc = true; break;
    case C::kAddHi: case C::kMovHi: f.writes_pc = (((hw1 >> 4) & 8) | (hw1 & 7)) == 15; break;
    default: break;
  }
  if (f.cls == C::kPop) f.writes_pc = bit(hw1, 8);
  // Has to follow the switch, which settles unaligned. Undefined therefore covers misaligned
  // accesses as well as undefined encodings and BKPT, and a caller must look at unaligned to tell
  // them apart.
  if (f.unaligned) f.undefined = true;
  return f;
}

// Counts an instruction that completes; f.unaligned is not considered. The flags in before decide
// whether a conditional branch costs 2 cycles or 1.
unsigned expected_cycles(std::uint16_t hw1, std::uint16_t hw2, const CpuState& before) {
  const ArchFacts f = arch_facts(hw1, hw2, before);
  switch (f.cls) {
    case C::kStrReg: case C::kStrhReg: case C::kStrbReg: case C::kLdrsbReg: case C::kLdrReg: case C::kLdrhReg:
    case C::kLdrbReg: case C::kLdrshReg: case C::kStrImm: case C::kLdrImm: case C::kStrbImm: case C::kLdrbImm:
    case C::kStrhImm: case C::kLdrhImm: case C::kStrSp: case C::kLdrSp: case C::kLdrLit:
      return 2;
    case C::kLdm: case C::kStm:
      return 1 + static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw1 & 0xFF)));
    case C::kPush:
      return 1 + static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw1 & 0x1FF)));
    case C::kPop:
      // One cycle plus one per register, and two more when the PC is loaded: POP {r0, r1, pc} is
      // 0xBD03, three list bits, so 1 + 3 + 2 = 6.
      return 1 + static_cast<unsigned>(std::popcount(static_cast<unsigned>(hw1 & 0x1FF))) + (f.writes_pc ? 2 : 0);
    case C::kBcond: return f.branch_taken ? 2 : 1;
    case C::kB: case C::kBx: case C::kBlx: return 2;
    case C::kBl: case C::kMsr: case C::kMrs: case C::kDmb: case C::kDsb: case C::kIsb: return 3;
    case C::kAddHi: case C::kMovHi: return f.writes_pc ? 2 : 1;
    // MULS is among these, as on a core with the single-cycle multiplier.
    default: return 1;
  }
}

void Coverage::add(const Coverage& other) {
  for (std::size_t i = 0; i < kThumbClassCount; ++i) counts_[i] += other.counts_[i];
}

std::string Coverage::table() const {
  std::string out;
  for (std::size_t i = 0; i < kThumbClassCount; ++i) {
    const auto c = static_cast<ThumbClass>(i);
    out += std::string(thumb_class_name(c)) + ": " + std::to_string(counts_[i]) + "\n";
  }
  return out;
}

// Returns an empty string once each class has been counted, which is what the stream test compares
// against. kUnpredictable is left out, so a run need not contain such encodings to be complete.
std::string Coverage::missing() const {
  std::string out;
  for (std::size_t i = 0; i < kThumbClassCount; ++i) {
    const auto c = static_cast<ThumbClass>(i);
    if (c == ThumbClass::kUnpredictable || counts_[i]) continue;
    out += (out.empty() ? "" : ", ") + std::string(thumb_class_name(c));
  }
  return out;
}

}  // namespace ufo::lockstep
