// The random streams reach every ARMv6-M encoding class and never an
// UNPREDICTABLE one, and the same seed gives the same stream.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/arm/lockstep/stream_gen.h"
#include "tests/arm/lockstep/thumb_classes.h"

namespace ufo::lockstep {
namespace {

// memcpy copies the two bytes in host order, the same way layout() put them there, and asks
// nothing of the address's alignment.
std::uint16_t halfword(const Stream& s, std::uint32_t address) {
  std::uint16_t v = 0;
  std::memcpy(&v, &s.flash[address], 2);
  return v;
}

// The classes of a stream's code as laid out, in address order.
Coverage static_coverage(const Stream& s, std::string& unpredictable) {
  // The walk has to step exactly as layout() placed the slots. A wrong width would classify the
  // second half of a BL or MSR as an instruction of its own.
  Coverage c;
  for (std::uint32_t a = Stream::kCodeBase; a < s.code_end;) {
    const std::uint16_t hw1 = halfword(s, a);
    // The last halfword of the code has no successor that belongs to it, so 0 stands in. Reading
    // on would pick up padding or literals, or leave the image when the stream has no literals.
    const std::uint16_t hw2 = a + 2 < s.code_end ? halfword(s, a + 2) : 0;
    const ThumbClass cls = classify(hw1, hw2);
    // The caller's string gathers findings over all seeds as "halfword@address", both in decimal.
    if (cls == ThumbClass::kUnpredictable) unpredictable += " " + std::to_string(hw1) + "@" + std::to_string(a);
    c.add(cls);
    a += is_32bit(hw1) ? 4 : 2;
  }
  return c;
}

TEST(StreamGenerator, CoversEveryEncodingClassAndNoUnpredictableOne) {
  Coverage all;
  std::string unpredictable;
  // Coverage is merged over the 2000 seeds, since no single stream is expected to hold every
  // class. It counts the code as laid out, whether or not a run would get to it.
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) all.add(static_coverage(generate_stream(seed), unpredictable));
  EXPECT_EQ(all.missing(), "") << all.table();
  EXPECT_EQ(unpredictable, "");
}

TEST(StreamGenerator, SameSeedSameStreamOtherSeedOtherStream) {
  const Stream a = generate_stream(7), b = generate_stream(7), c = generate_stream(8);
  EXPECT_EQ(a.flash, b.flash);
  EXPECT_EQ(a.ram, b.ram);
  EXPECT_EQ(a.start, b.start);
  EXPECT_NE(a.flash, c.flash);
}

TEST(StreamGenerator, FuzzerBytesSteerTheStream) {
  const std::uint8_t x[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint8_t y[sizeof x];
  std::memcpy(y, x, sizeof x);
  // Byte 9 lies in the third four-byte draw, so the first draw, which sets the length, is the same
  // for x and y: on a little-endian host 0x04030201 % 45 is 25, giving length 29. Every byte also
  // goes into the state of the generator that takes over after the twelve bytes, so the later
  // choices part ways.
  y[9] ^= 0x40;
  EXPECT_EQ(generate_stream(x).flash, generate_stream(x).flash);
  EXPECT_NE(generate_stream(x).flash, generate_stream(y).flash);
  // With no bytes each draw comes from the fixed seed. The image still holds the vector table, the
  // handler and the closing branch.
  EXPECT_FALSE(generate_stream(std::span<const std::uint8_t>{}).flash.empty());
}

// The classifier against encodings the assembler gives for ARMv6-M.
TEST(ThumbClasses, KnownEncodings) {
  struct Case {
    std::uint16_t hw1, hw2;
    ThumbClass cls;
  };
  // Several cases sit next to a legal neighbour. 0x4508 is CMP in its high-register form with two
  // low registers, 0x4778 is BX PC, and 0xC10B is STM r1 with the list r0, r1, r3, where the base
  // is in the list but is not its lowest register.
  const Case cases[] = {
      {0x0000, 0, ThumbClass::kLslImm},    {0x0800, 0, ThumbClass::kLsrImm},      {0x4088, 0, ThumbClass::kLslReg},
      {0x41C8, 0, ThumbClass::kRor},       {0x4240, 0, ThumbClass::kRsb},         {0x4348, 0, ThumbClass::kMul},
      {0x4468, 0, ThumbClass::kAddHi},     {0x44FF, 0, ThumbClass::kUnpredictable}, {0x4288, 0, ThumbClass::kCmpReg},
      {0x4540, 0, ThumbClass::kCmpHi},     {0x4508, 0, ThumbClass::kUnpredictable}, {0x46C0, 0, ThumbClass::kMovHi},
      {0x4770, 0, ThumbClass::kBx},        {0x4788, 0, ThumbClass::kBlx},         {0x4778, 0, ThumbClass::kUnpredictable},
      {0x4801, 0, ThumbClass::kLdrLit},    {0x5E41, 0, ThumbClass::kLdrshReg},    {0x9101, 0, ThumbClass::kStrSp},
      {0xA001, 0, ThumbClass::kAdr},       {0xA901, 0, ThumbClass::kAddRdSp},     {0xB082, 0, ThumbClass::kSubSp},
      {0xB2C8, 0, ThumbClass::kUxtb},      {0xB510, 0, ThumbClass::kPush},        {0xB672, 0, ThumbClass::kCps},
      {0xBAC8, 0, ThumbClass::kRevsh},     {0xBD10, 0, ThumbClass::kPop},         {0xBE00, 0, ThumbClass::kBkpt},
      {0xBF30, 0, ThumbClass::kWfi},       {0xBF08, 0, ThumbClass::kUndefined16}, {0xB108, 0, ThumbClass::kUndefined16},
      {0xC00E, 0, ThumbClass::kStm},       {0xC10B, 0, ThumbClass::kUnpredictable}, {0xC90E, 0, ThumbClass::kLdm},
      {0xD0FE, 0, ThumbClass::kBcond},     {0xDE00, 0, ThumbClass::kUdf},         {0xDF01, 0, ThumbClass::kSvc},
      {0xE7FE, 0, ThumbClass::kB},         {0xF7FF, 0xFFFE, ThumbClass::kBl},     {0xF380, 0x8810, ThumbClass::kMsr},
      {0xF3EF, 0x8008, ThumbClass::kMrs},  {0xF3BF, 0x8F5F, ThumbClass::kDmb},    {0xF3BF, 0x8F4F, ThumbClass::kDsb},
      {0xF3BF, 0x8F6F, ThumbClass::kIsb},  {0xF7F0, 0xA000, ThumbClass::kUndefined32}, {0xF8D0, 0x1000, ThumbClass::kUndefined32},
      {0xE92D, 0x4010, ThumbClass::kUndefined32},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify(c.hw1, c.hw2), c.cls) << std::hex << c.hw1 << " " << c.hw2 << ": " << thumb_class_name(c.cls);
}

}  // namespace
}  // namespace ufo::lockstep
