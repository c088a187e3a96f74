/*
 * Checks that the host's register header describes the same chip as the target's. Both sides
 * expand the same lists from register_members.h, so their entries come in the same order and are
 * compared index by index. The remaining tests pin register widths and value types, and expect
 * std::logic_error for foreign pointers and for accesses with no engine.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "MKL25Z4.h"
#include "engine/host/register_binding.h"
#include "tests/unit/host/register_members.h"

namespace ufo::engine::host {
namespace {

TEST(HostRegisterMap, OffsetsAndSizesEqualTheTargetMap) {
  std::vector<LayoutEntry> host;
#define OFFSET(type, member) host.push_back({#type "." #member, offsetof(type, member)});
#define SIZE(type) host.push_back({"sizeof " #type, sizeof(type)});
  UFONI_REGISTER_MEMBERS(OFFSET)
  UFONI_REGISTER_TYPES(SIZE)
#undef OFFSET
#undef SIZE
  const auto target = target_register_layout();
  // Must stop the test on a mismatch, because the loop indexes both vectors by the host's size.
  ASSERT_EQ(host.size(), target.size());
  for (std::size_t i = 0; i < host.size(); ++i) EXPECT_EQ(host[i], target[i]);
}

TEST(HostRegisterMap, PeripheralMacrosReachTheTargetAddresses) {
  std::vector<LayoutEntry> host;
// Only takes the register's address, so no engine is needed.
#define ADDRESS(p, reg) host.push_back({#p "->" #reg, chip_address(&(p)->reg)});
  UFONI_PERIPHERAL_REGISTERS(ADDRESS)
#undef ADDRESS
  const auto target = target_register_addresses();
  ASSERT_EQ(host.size(), target.size());
  for (std::size_t i = 0; i < host.size(); ++i) EXPECT_EQ(host[i], target[i]);
}

TEST(HostRegisterMap, RegistersKeepTheTargetWidths) {
  static_assert(sizeof(SIM->SCGC5) == 4 && sizeof(MCG->C1) == 1 && sizeof(OSC0->CR) == 1);
  static_assert(std::is_convertible_v<decltype(SIM->SCGC5), uint32_t>);
  static_assert(std::is_convertible_v<decltype(MCG->S), uint8_t>);
  int elsewhere = 0;
  EXPECT_THROW(chip_address(&elsewhere), std::logic_error) << "a pointer outside the shadow has no chip address";
}

TEST(HostRegisterMap, AccessWithoutAnEngineIsRefused) {
  // The cast forces the conversion that performs the read.
  EXPECT_THROW((void)static_cast<uint32_t>(GPIOA->PDIR), std::logic_error);
  EXPECT_THROW(GPIOC->PSOR = 1u, std::logic_error);
}

}  // namespace
}  // namespace ufo::engine::host
