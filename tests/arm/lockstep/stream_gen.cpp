/*
 * Turns a sequence of random draws into a short Thumb program with start registers and RAM
 * contents. Each generate_stream() sets up an Rng and a Generator, whose build() draws the start
 * state, then the instructions, then the RAM. Instructions are first kept as slots that name
 * groups and literals by index. After the last one, layout() gives them addresses and fills in the
 * displacements, which cannot be known while slots are still being added. All choices share one
 * Rng, so adding, dropping or reordering a draw changes what the same seed yields from there on.
 */
#include "tests/arm/lockstep/stream_gen.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tests/arm/lockstep/thumb_classes.h"

namespace ufo::lockstep {
namespace {

constexpr std::uint32_t kRamBase = UnicornRef::kRamBase;
constexpr std::uint32_t kRamEnd = UnicornRef::kRamBase + UnicornRef::kRamSize;
// Vector 0 holds this value too. MSP starts here or 4 below, and PSP 0x800 higher, so the two
// stacks begin 2 KB apart.
constexpr std::uint32_t kStackTop = 0x20001800;

// Choices come from the given bytes while they last, then from a generator
// seeded by them, so that a fuzzer's mutations steer the stream.
class Rng {
 public:
  // Each byte is folded into the state in order, so changing one byte also changes the draws made
  // after the bytes have run out. With no bytes the state is just the seed.
  Rng(std::uint64_t seed, std::span<const std::uint8_t> bytes) : bytes_(bytes), state_(seed) {
    for (std::uint8_t b : bytes) state_ = (state_ ^ b) * 0x100000001B3ull;
  }
  std::uint32_t next() {
    // A draw takes four whole bytes, even for a yes or no. A tail of one to three bytes is not
    // drawn from and acts through the seed alone: 14 bytes give three draws, as 12 do.
    if (pos_ + 4 <= bytes_.size()) {
      std::uint32_t v = 0;
      std::memcpy(&v, bytes_.data() + pos_, 4);
      pos_ += 4;
      return v;
    }
    state_ += 0x9E3779B97F4A7C15ull;  // splitmix64
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
  }
  // The result lies in 0 to n-1. For n of 0 it is 0 and no draw is used up, which also avoids the
  // division by zero.
  unsigned below(unsigned n) { return n ? next() % n : 0; }
  bool chance(unsigned percent) { return below(100) < percent; }
  // Taking the array by reference lets N be deduced, also from a braced list like the one in
  // data_processing().
  template <typename T, std::size_t N>
  T pick(const T (&items)[N]) { return items[below(N)]; }

 private:
  // A view of the caller's bytes, which must outlive this object.
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t state_;
};

// Values that sit on the edges of the flag rules.
constexpr std::uint32_t kEdgeValues[] = {0,          1,          2,          0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                         0x80000001, 0xFFFFFFFE, 31,         32,         33,         0xFF,
                                         0x100,      0x120,      0xFFFFFF00, 0x7F,       0x8000,     0xFFFF8000};
// Shift amounts by register: Rm[7:0] of 0, below 32, 32, above 32, ROR multiples of 32.
constexpr std::uint32_t kShiftAmounts[] = {0x100, 0xFFFFFF00, 1,    7,    31,   0x20, 0x120,
                                           33,    0x21,       0xFF, 0x40, 0xE0, 0x3F, 0xFFFFFFE0};

// Which field layout() still has to fill in once addresses are known; kNone means the halfwords
// are complete as emitted.
enum class Fix : std::uint8_t { kNone, kLiteral, kBcond, kB, kBl };

// One instruction. Initialisers such as {hw1, hw2, true} rely on the order of the fields, and hw2
// reaches the flash only when wide is set.
struct Slot {
  std::uint16_t hw1 = 0, hw2 = 0;
  bool wide = false;
  Fix fix = Fix::kNone;
  int target = -1;   // group index a branch goes to
  int literal = -1;  // literal index an LDR loads
};

// A literal: value, plus the address of a slot (with the Thumb bit when
// asked), minus the PC value (address + 4) of another slot.
struct Literal {
  std::uint32_t value = 0;
  int address_of = -1;  // a group index
  int pc_of = -1;       // a slot index
};

// Collects one stream. build() appends to the vectors and sets ended_ without clearing anything
// first, so an object is good for one call.
class Generator {
 public:
  Generator(Rng& rng, StreamOptions options) : rng_(rng), length_(options.length), even_targets_(options.even_branch_targets) {}

  Stream build() {
    Stream s;
    start_state(s.start);
    for (unsigned i = 0; i < length_ && !ended_; ++i) {
      // This must come before instruction(): the group then starts at the operand loads, and
      // branch_target() and code_address() count from groups_.size() with the current group
      // already in it.
      groups_.push_back(static_cast<int>(slots_.size()));
      instruction();
    }
    // The closing "b ." is a group of its own, so a branch aimed past the last instruction has a
    // place to land.
    end_ = static_cast<int>(slots_.size());
    groups_.push_back(end_);
    slots_.push_back({0xE7FE});  // b .
    layout(s);
    // The limit counts executed instructions, operand loads included: the default length of 24
    // gives 88.
    s.max_steps = 3 * length_ + 16;
    s.ram.resize(UnicornRef::kRamSize);
    // A fifth of the words are edge values, so loads also bring flag edge cases into registers.
    // Filling by words needs a RAM size that is a multiple of 4.
    for (std::size_t i = 0; i < s.ram.size(); i += 4) {
      const std::uint32_t v = rng_.chance(20) ? rng_.pick(kEdgeValues) : rng_.next();
      std::memcpy(&s.ram[i], &v, 4);
    }
    return s;
  }

 private:
  // --- emitting ----------------------------------------------------------------
  int emit(std::uint16_t hw) {
    slots_.push_back({hw});
    return static_cast<int>(slots_.size()) - 1;
  }
  void emit32(std::uint16_t hw1, std::uint16_t hw2) { slots_.push_back({hw1, hw2, true}); }
  // The opcode comes with an empty displacement. For a BL layout() replaces both halfwords, for
  // the others it ORs the field in.
  void emit_branch(std::uint16_t hw, Fix fix) {
    Slot s{hw};
    s.fix = fix;
    s.wide = fix == Fix::kBl;
    s.target = branch_target();
    slots_.push_back(s);
  }
  // Branches go to the start of an instruction's group (its operand loads
  // first), so that every instruction finds the operands laid out for it.
  int branch_target() {
    // build() has already pushed the current group, so its index is size - 1. Forward targets are
    // 1 to 8 groups ahead, backward ones 1 to 8 behind but not below 0; from group 0 a backward
    // choice is group 0 again. Indexes past the end are clamped in layout().
    const int here = static_cast<int>(groups_.size()) - 1;
    // Forward mostly; backward makes loops, cut off by the step limit.
    return rng_.chance(75) ? here + 1 + static_cast<int>(rng_.below(8))
                           : std::max(0, here - 1 - static_cast<int>(rng_.below(8)));
  }
  // ldr rt, =literal
  void load(unsigned rt, Literal lit) {
    // Each load gets its own pool word. LDR leaves the flags alone, so setting up an operand does
    // not disturb the carry that a following ADCS or SBCS reads.
    literals_.push_back(lit);
    Slot s{static_cast<std::uint16_t>(0x4800 | (rt << 8))};
    s.fix = Fix::kLiteral;
    s.literal = static_cast<int>(literals_.size()) - 1;
    slots_.push_back(s);
  }
  void load(unsigned rt, std::uint32_t value) { load(rt, Literal{value}); }
  // The address of a group to come (a few instructions ahead), as a branch target.
  Literal code_address(bool thumb) {
    Literal l;
    l.value = thumb ? 1 : 0;
    // The current group is size - 1, so this names one of the next six and cannot form a loop.
    // Group addresses are even, so adding the value of 1 sets bit 0.
    l.address_of = static_cast<int>(groups_.size()) + static_cast<int>(rng_.below(6));
    return l;
  }

  unsigned low() { return rng_.below(8); }
  // With the option off the chance is not drawn, so the same seed then gives a different stream,
  // not just one with odd targets.
  bool even_target() { return even_targets_ && rng_.chance(10); }
  std::uint32_t value() { return rng_.chance(60) ? rng_.pick(kEdgeValues) : rng_.next(); }

  // An address for an access of `size` bytes: mostly good RAM, sometimes not.
  std::uint32_t data_address(unsigned size, bool write) {
    // For halfwords and words about 7% are unaligned, 5% unmapped, and 8% point into flash, or 12%
    // for a write. Bytes cannot be unaligned, so their share goes to the unmapped addresses.
    const unsigned kind = rng_.below(100);
    // ram_address() is word aligned, so adding 1 to size - 1 breaks the alignment: 1 to 3 for a
    // word, exactly 1 for a halfword.
    if (kind < 7 && size > 1) return ram_address(size) + 1 + rng_.below(size - 1);  // unaligned
    if (kind < 12) {
      constexpr std::uint32_t kUnmapped[] = {0x60000000, kRamEnd, kRamBase - 4, 0x10000000, 0x30000000};
      return rng_.pick(kUnmapped);
    }
    // The code area can be read, but a store there has to end in a bus fault. The mask needs a
    // size that is a power of two.
    if (kind < 20 || (kind < 24 && write)) return (Stream::kCodeBase + rng_.below(0x200)) & ~(size - 1);
    return ram_address(size);
  }
  std::uint32_t ram_address(unsigned size) {
    // Keeping 0x100 bytes clear at both ends lets a block of eight words (32 bytes) starting here
    // stay inside RAM.
    return (kRamBase + 0x100 + rng_.below(UnicornRef::kRamSize - 0x200)) & ~(size - 1) & ~3u;
  }

  void start_state(CpuState& s) {
    for (int i = 0; i <= 12; ++i) s.r[i] = value();
    // Half the time the stack pointer is 4 off an 8-byte boundary, so exception entry has to
    // insert a padding word.
    s.msp = kStackTop - (rng_.chance(50) ? 4 : 0);
    s.psp = kStackTop + 0x800 - (rng_.chance(50) ? 4 : 0);
    // CONTROL bit 1 selects PSP, and r13 below has to mirror whichever stack pointer is active.
    s.control = rng_.chance(25) ? 2 : 0;
    s.r[13] = s.control ? s.psp : s.msp;
    s.r[14] = rng_.chance(50) ? 0xFFFFFFFF : value();
    s.r[15] = Stream::kCodeBase;
    // Random N, Z, C and V, with the Thumb bit set; without it the very first instruction would
    // fault.
    s.xpsr = (rng_.next() & 0xF0000000u) | (1u << 24);
    // With PRIMASK set an SVC escalates to HardFault instead of being taken.
    s.primask = rng_.chance(20) ? 1 : 0;
  }

  // --- one random instruction ------------------------------------------------------
  void instruction() {
    // About 6% of the draws go to ending(), so a stream often stops short of its length: some 23%
    // of streams of length 24 (0.94 to the 24th) have no ending instruction.
    const unsigned group = rng_.below(100);
    if (group < 28) return data_processing();
    if (group < 50) return load_store();
    if (group < 58) return multiple();
    if (group < 70) return branch();
    if (group < 80) return high_registers();
    if (group < 88) return misc();
    if (group < 94) return system();
    return ending();
  }

  void data_processing() {
    const unsigned d = low(), n = low(), m = low();
    switch (rng_.below(8)) {
      case 0: {  // shifts by immediate; #0 means 32 for LSR and ASR
        // Just three values, since 3 in this field is the register and imm3 form of ADDS and SUBS.
        const unsigned op = rng_.below(3);
        const unsigned imm = rng_.chance(30) ? 0 : rng_.chance(20) ? 31 : rng_.below(32);
        if (rng_.chance(40)) load(m, value());
        emit(static_cast<std::uint16_t>((op << 11) | (imm << 6) | (m << 3) | d));
        return;
      }
      case 1:  // ADDS/SUBS register and imm3
        // Two bits choose ADDS or SUBS and register or imm3; in the imm3 forms m is the immediate
        // itself.
        emit(static_cast<std::uint16_t>(0x1800 | (rng_.below(4) << 9) | (m << 6) | (n << 3) | d));
        return;
      case 2:  // MOVS/CMP/ADDS/SUBS imm8
        emit(static_cast<std::uint16_t>(0x2000 | (rng_.below(4) << 11) | (d << 8) |
                                        (rng_.chance(30) ? rng_.pick({0u, 1u, 0xFFu, 0x80u, 0x7Fu}) : rng_.below(256))));
        return;
      default: {  // the data-processing group
        const unsigned op = rng_.below(16);
        // These are LSLS, LSRS, ASRS and RORS, where m holds the amount and n the value to shift.
        const bool shift = op == 2 || op == 3 || op == 4 || op == 7;
        // The low byte alone is the amount: 0x120 shifts by 0x20 = 32, and 0xFFFFFFE0 by 0xE0 =
        // 224, a multiple of 32 for RORS.
        if (shift && rng_.chance(70)) load(m, rng_.pick(kShiftAmounts));
        else if (rng_.chance(25)) load(m, value());
        // Skipped when n is m, as this load would overwrite the amount just put there.
        if (rng_.chance(25) && n != m) load(n, value());
        emit(static_cast<std::uint16_t>(0x4000 | (op << 6) | (m << 3) | (shift ? n : d)));
        return;
      }
    }
  }

  void load_store() {
    const unsigned t = low();
    const unsigned form = rng_.below(20);
    if (form < 8) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
      // op goes straight into bits 11:9, so kSizes and the test for a write follow the order of
      // the encoding.
      const unsigned op = form;
      constexpr unsigned kSizes[] = {4, 2, 1, 1, 4, 2, 1, 2};
      const bool write = op < 3;
      // Base and offset each get a load of their own, so they need two different registers.
      unsigned n = low(), m = low();
      while (m == n) m = low();
      const std::uint32_t address = data_address(kSizes[op], write);
      const std::uint32_t offset = rng_.chance(20) ? 0u - 4 * rng_.below(16) : 4 * rng_.below(64);
      // The address is chosen first and the base worked back from it, modulo 2^32. For address
      // 0x20000101 and offset -8 the base is 0x20000109, and the sum is the chosen address again.
      load(n, address - offset);
      load(m, offset);
      emit(static_cast<std::uint16_t>(0x5000 | (op << 9) | (m << 6) | (n << 3) | t));
      return;
    }
    if (form < 14) {  // immediate offset: STR LDR STRB LDRB STRH LDRH
      const unsigned op = form - 8;
      constexpr unsigned kSizes[] = {4, 4, 1, 1, 2, 2};
      constexpr std::uint16_t kBase[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
      const unsigned n = low(), imm = rng_.below(32);
      const std::uint32_t address = data_address(kSizes[op], (op & 1) == 0);
      // The processor scales the immediate by the access size, so an LDRH with imm 5 needs a base
      // 10 bytes below the address.
      load(n, address - imm * kSizes[op]);
      emit(static_cast<std::uint16_t>(kBase[op] | (imm << 6) | (n << 3) | t));
      return;
    }
    if (form < 17) {  // SP relative
      // The immediate counts words; stopping at 127 keeps the access within 508 bytes above SP.
      emit(static_cast<std::uint16_t>((rng_.chance(50) ? 0x9000 : 0x9800) | (t << 8) | rng_.below(128)));
      return;
    }
    if (form < 19) {  // LDR literal: anywhere ahead in flash
      emit(static_cast<std::uint16_t>(0x4800 | (t << 8) | rng_.below(256)));
      return;
    }
    emit(static_cast<std::uint16_t>(0xA000 | (t << 8) | rng_.below(256)));  // ADR
  }

  void multiple() {
    switch (rng_.below(4)) {
      case 0: case 1: {  // STM / LDM
        const bool is_load = rng_.chance(50);
        const unsigned n = low();
        // From 1 to 255, because an empty register list is UNPREDICTABLE.
        unsigned list = rng_.below(255) + 1;
        if (is_load && rng_.chance(30)) list |= 1u << n;  // base in the list: no write-back
        // STM with its base in the list is defined only if the base is the lowest register there.
        // For n = 2 and a list of r0 and r2, the mask 3 finds r0, so r2 is dropped.
        if (!is_load && (list & (1u << n)) && (list & ((1u << n) - 1))) list &= ~(1u << n);
        if (!list) list = 1u << n;
        std::uint32_t base = rng_.chance(90) ? ram_address(4) : data_address(4, !is_load);
        if (base > kRamEnd - 40 && base < kRamEnd) base -= 64;
        load(n, base);
        emit(static_cast<std::uint16_t>((is_load ? 0xC800 : 0xC000) | (n << 8) | list));
        return;
      }
      case 2:  // PUSH, with LR sometimes
        emit(static_cast<std::uint16_t>(0xB400 | (rng_.below(511) + 1)));
        return;
      default: {  // POP, with PC sometimes: the word it takes set up first
        unsigned list = rng_.below(511) + 1;
        if (list & 0x100) {
          // POP takes the PC from the word above the low registers. The list 0x107 has three of
          // them, so the target goes to [sp, #12] just before the POP.
          const unsigned k = static_cast<unsigned>(std::popcount(list & 0xFFu));
          const unsigned t = low();
          load(t, code_address(!even_target()));
          emit(static_cast<std::uint16_t>(0x9000 | (t << 8) | k));  // str t, [sp, #4k]
        }
        emit(static_cast<std::uint16_t>(0xBC00 | list));
        return;
      }
    }
  }

  void branch() {
    switch (rng_.below(5)) {
      case 0: case 1: {
        // Conditions 14 and 15 are not branches: those encodings are UDF and SVC.
        const unsigned cond = rng_.below(14);
        emit_branch(static_cast<std::uint16_t>(0xD000 | (cond << 8)), Fix::kBcond);
        return;
      }
      case 2: emit_branch(0xE000, Fix::kB); return;
      case 3: emit_branch(0xF000, Fix::kBl); return;
      default: {  // BX / BLX to a code address, its Thumb bit clear now and then
        const unsigned m = low();
        load(m, code_address(!even_target()));
        emit(static_cast<std::uint16_t>((rng_.chance(50) ? 0x4780 : 0x4700) | (m << 3)));
        return;
      }
    }
  }

  void high_registers() {
    // 0 is ADD, 1 is CMP, 2 is MOV.
    const unsigned kind = rng_.below(3);
    unsigned d = rng_.below(16), m = rng_.below(16);
    if (kind == 1) {  // CMP: at least one high register, neither the PC
      while (d == 15 || m == 15 || (d < 8 && m < 8)) d = rng_.below(16), m = rng_.below(16);
      emit(static_cast<std::uint16_t>(0x4500 | ((d & 8) << 4) | (m << 3) | (d & 7)));
      return;
    }
    // ADD PC, PC is UNPREDICTABLE. In the next two lines, SP taken from PC would put the stack in
    // flash, and PC taken from SP would run code from RAM.
    if (d == 15 && m == 15) m = low();
    if (d == 13 && m == 15) m = low();
    if (d == 15 && m == 13) m = low();
    if (d == 13 && m == 13 && kind == 0) m = low();  // ADD SP, SP would double it out of RAM
    const bool writes_sp = d == 13 && m != 13;
    const bool writes_pc = d == 15;
    if (writes_sp || writes_pc) {
      // The operand comes from a 16-bit LDR literal, which can only load r0 to r7.
      if (m >= 8 && m != 13) m = low();
      if (writes_pc) {
        Literal l = code_address(rng_.chance(50));
        // slots_.size() is the LDR about to be emitted, so + 1 is the ADD after it. With the ADD
        // at 0x410 and a target of 0x420 the literal is 0x420 - 0x414 = 0xC, plus bit 0 if asked
        // for, which a write to PC by ADD or MOV ignores.
        if (kind == 0) l.pc_of = static_cast<int>(slots_.size()) + 1;  // ADD PC, Rm: PC + 4 + Rm
        load(m, l);
      } else {
        load(m, kind == 0 ? 4 * rng_.below(8) : ram_address(4));  // ADD SP, Rm / MOV SP, Rm
      }
    } else if (m < 8 && rng_.chance(30)) {
      load(m, value());
    }
    emit(static_cast<std::uint16_t>((kind == 0 ? 0x4400 : 0x4600) | ((d & 8) << 4) | (m << 3) | (d & 7)));
  }

  void misc() {
    const unsigned d = low(), m = low();
    switch (rng_.below(8)) {
      // The immediate counts words. Mostly it is below 16, at most 60 bytes, so that SP does not
      // wander off quickly; the rest go up to 508 bytes.
      case 0: emit(static_cast<std::uint16_t>((rng_.chance(50) ? 0xB000 : 0xB080) |
                                              (rng_.chance(70) ? rng_.below(16) : rng_.below(128))));
        return;
      case 1: emit(static_cast<std::uint16_t>(0xA800 | (d << 8) | rng_.below(256))); return;  // ADD Rd, SP, #imm
      case 2: case 3:  // SXTH SXTB UXTH UXTB
        if (rng_.chance(30)) load(m, value());
        emit(static_cast<std::uint16_t>(0xB200 | (rng_.below(4) << 6) | (m << 3) | d));
        return;
      case 4: case 5: {  // REV REV16 REVSH
        constexpr std::uint16_t kOps[] = {0xBA00, 0xBA40, 0xBAC0};
        emit(static_cast<std::uint16_t>(rng_.pick(kOps) | (m << 3) | d));
        return;
      }
      case 6: emit(rng_.chance(50) ? 0xB662 : 0xB672); return;  // CPSIE i / CPSID i
      default: {
        // WFI and WFE share this encoding space but end a stream, so they come from ending()
        // instead.
        constexpr std::uint16_t kHints[] = {0xBF00, 0xBF10, 0xBF40};  // NOP YIELD SEV
        emit(rng_.pick(kHints));
        return;
      }
    }
  }

  void system() {
    switch (rng_.below(3)) {
      case 0: {  // MSR
        constexpr unsigned kSysm[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 16, 20};
        const unsigned sysm = rng_.pick(kSysm);
        const unsigned n = low();
        // For MSP and PSP a value 2 below a word boundary leaves low bits set, which MSR has to
        // drop: 0x200001FE becomes 0x200001FC. CONTROL is given 0 or 2, which switches the stack
        // and leaves bit 0 clear.
        if (sysm == 8 || sysm == 9) load(n, ram_address(4) - (rng_.chance(20) ? 2 : 0));
        else if (sysm == 20) load(n, rng_.chance(50) ? 2 : 0);
        else load(n, rng_.next());
        emit32(static_cast<std::uint16_t>(0xF380 | n), static_cast<std::uint16_t>(0x8800 | sysm));
        return;
      }
      case 1: {  // MRS
        constexpr unsigned kSysm[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 16, 20};
        // MRS may not write SP or PC: 15 is out of the range drawn, and 13 becomes 12.
        unsigned d = rng_.below(15);
        if (d == 13) d = 12;
        emit32(0xF3EF, static_cast<std::uint16_t>(0x8000 | (d << 8) | rng_.pick(kSysm)));
        return;
      }
      default: {
        constexpr std::uint16_t kBarriers[] = {0x8F5F, 0x8F4F, 0x8F6F};
        emit32(0xF3BF, rng_.pick(kBarriers));
        return;
      }
    }
  }

  // Instructions after which the stream ends: exceptions and sleep.
  void ending() {
    ended_ = true;
    switch (rng_.below(8)) {
      case 0: emit(static_cast<std::uint16_t>(0xDF00 | rng_.below(256))); return;  // SVC
      case 1: emit(static_cast<std::uint16_t>(0xBE00 | rng_.below(256))); return;  // BKPT
      case 2: emit(static_cast<std::uint16_t>(0xDE00 | rng_.below(256))); return;  // UDF
      case 3: emit(rng_.chance(50) ? 0xBF30 : 0xBF20); return;                     // WFI / WFE
      case 4: case 5: {  // unallocated 16-bit space: CBZ/CBNZ, IT, SETEND, HLT...
        for (;;) {
          // Values are drawn until classify() calls one undefined. Rejected draws use up fuzzer
          // bytes as well; when those are gone the seeded generator carries on.
          const auto hw = static_cast<std::uint16_t>(0xB000 | rng_.below(0x1000));
          if (classify(hw) == ThumbClass::kUndefined16) {
            emit(hw);
            return;
          }
        }
      }
      default:
        for (;;) {  // the 32-bit space beyond BL, MSR, MRS and the barriers
          // 0xE800 to 0xFFFF covers the first halfwords of 32-bit instructions. The check also
          // turns away UNPREDICTABLE combinations.
          const auto hw1 = static_cast<std::uint16_t>(0xE800 | rng_.below(0x1800));
          const auto hw2 = static_cast<std::uint16_t>(rng_.next());
          if (classify(hw1, hw2) == ThumbClass::kUndefined32) {
            emit32(hw1, hw2);
            return;
          }
        }
    }
  }

  // --- placing it in flash -----------------------------------------------------------
  void layout(Stream& s) {
    // Addresses are all assigned in a first pass, because forward branches and literal loads refer
    // to places further on.
    std::vector<std::uint32_t> at(slots_.size() + 1);
    std::uint32_t a = Stream::kCodeBase;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      at[i] = a;
      a += slots_[i].wide ? 4 : 2;
    }
    at[slots_.size()] = a;
    s.end_pc = at[end_];
    s.code_end = a;
    // LDR literal works in words from an aligned base, so the pool is rounded up: code ending at
    // 0x43A puts it at 0x43C.
    const std::uint32_t pool = (a + 3) & ~3u;
    // Indexes are clamped to the groups there are, so a target past the end becomes the closing "b
    // .". Slots without a target hold -1 and get group 0, whose offset is then not used.
    auto group_address = [&](int group) {
      return at[groups_[static_cast<std::size_t>(std::clamp(group, 0, static_cast<int>(groups_.size()) - 1))]];
    };
    // The image ends with the last literal. Gaps between the table, the handler, the code and the
    // pool stay 0xFF.
    s.flash.assign(pool + 4 * literals_.size(), 0xFF);
    auto put16 = [&](std::uint32_t address, std::uint16_t v) { std::memcpy(&s.flash[address], &v, 2); };
    auto put32 = [&](std::uint32_t address, std::uint32_t v) { std::memcpy(&s.flash[address], &v, 4); };
    put32(0, kStackTop);
    // Vectors 1 to 47 point at the handler with the Thumb bit set. The table ends at 0xC0, well
    // below the handler at 0x200.
    for (std::uint32_t v = 1; v < 48; ++v) put32(4 * v, Stream::kHandler | 1);
    put16(Stream::kHandler, 0xE7FE);
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      const Literal& l = literals_[i];
      std::uint32_t v = l.value;
      if (l.address_of >= 0) v += group_address(l.address_of);
      if (l.pc_of >= 0) v -= at[static_cast<std::size_t>(l.pc_of)] + 4;
      put32(pool + 4 * static_cast<std::uint32_t>(i), v);
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot sl = slots_[i];
      const std::uint32_t pc = at[i];
      // Branch displacements count from the branch's own address plus 4.
      const std::int32_t off = static_cast<std::int32_t>(group_address(sl.target)) - static_cast<std::int32_t>(pc + 4);
      switch (sl.fix) {
        case Fix::kNone: break;
        case Fix::kLiteral:
          // With pc 0x40A the base is 0x40E rounded down to 0x40C; literal 2 of a pool at 0x440 is
          // at 0x448, so the field is 0x3C / 4 = 15. The distance has to stay within 1020 bytes or
          // it would run into the Rt field, which bounds the length of a stream.
          sl.hw1 = static_cast<std::uint16_t>(sl.hw1 | ((pool + 4 * sl.literal - ((pc + 4) & ~3u)) / 4));
          break;
        case Fix::kBcond:
          // The field holds halfwords: -8 becomes -4, stored as 0xFC. A distance out of range
          // leaves the field 0, a branch to pc + 4, rather than a cut-off displacement.
          sl.hw1 = static_cast<std::uint16_t>(sl.hw1 | (off >= -256 && off <= 254 ? (off >> 1) & 0xFF : 0));
          break;
        case Fix::kB:
          sl.hw1 = static_cast<std::uint16_t>(sl.hw1 | (off >= -2048 && off <= 2046 ? (off >> 1) & 0x7FF : 0));
          break;
        case Fix::kBl: {
          // BL stores the two bits below the sign as J1 and J2, each inverted and XORed with the
          // sign. For an offset of -4 u is 0xFFFFFFFE, all three bits are 1, J1 and J2 come out as
          // 1, and the result is 0xF7FF 0xFFFE.
          const auto u = static_cast<std::uint32_t>(off >> 1);
          const std::uint32_t s_bit = (u >> 23) & 1, i1 = (u >> 22) & 1, i2 = (u >> 21) & 1;
          const std::uint32_t j1 = (~i1 ^ s_bit) & 1, j2 = (~i2 ^ s_bit) & 1;
          sl.hw1 = static_cast<std::uint16_t>(0xF000 | (s_bit << 10) | ((u >> 11) & 0x3FF));
          sl.hw2 = static_cast<std::uint16_t>(0xD000 | (j1 << 13) | (j2 << 11) | (u & 0x7FF));
          break;
        }
      }
      put16(pc, sl.hw1);
      if (sl.wide) put16(pc + 2, sl.hw2);
    }
  }

  Rng& rng_;
  unsigned length_;
  bool even_targets_;
  bool ended_ = false;
  int end_ = 0;
  std::vector<Slot> slots_;
  std::vector<int> groups_;  // the first slot of each instruction with its operand loads
  std::vector<Literal> literals_;
};

}  // namespace

Stream generate_stream(std::uint64_t seed, StreamOptions options) {
  Rng rng(seed, {});
  return Generator(rng, options).build();
}

Stream generate_stream(std::span<const std::uint8_t> bytes, StreamOptions options) {
  Rng rng(0x5EED, bytes);
  // The first draw sets the length, 4 to 48, and must come before the Generator, which copies it
  // when constructed.
  options.length = 4 + rng.below(45);
  return Generator(rng, options).build();
}

}  // namespace ufo::lockstep
