// The NMI pin on both engines: with the NMI_b pin's interrupt enabled in
// FOPT, SW1 held (a low PTA4 while it is still NMI_b) takes the
// non-maskable interrupt, whose vector is DefaultISR: the board freezes with
// a blank display. The image as built blocks it, and SW1 held from power-on
// moves the tank left from the first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "engine/arm/arm_engine.h"

namespace ufo::engine {
namespace {

using board::kMillisecond;

const std::string kElf = UFONI_FIRMWARE_ELF;

// A copy of the game image whose configuration field has FOPT 0xFF (the
// erased byte, NMI_DIS set) instead of the built 0xFB.
class NmiEnabledImage {
 public:
  NmiEnabledImage() : path_(std::filesystem::temp_directory_path() / ("ufoni_nmi_" + std::to_string(getpid()) + ".elf")) {
    std::ifstream in(kElf, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<char> field = {'\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF',
                                     '\xFF', '\xFF', '\xFF', '\xFF', '\xFE', '\xFB', '\xFF', '\xFF'};
    auto at = std::search(bytes.begin(), bytes.end(), field.begin(), field.end());
    found_ = at != bytes.end() && std::search(at + 1, bytes.end(), field.begin(), field.end()) == bytes.end();
    if (found_) at[13] = '\xFF';
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~NmiEnabledImage() { std::filesystem::remove(path_); }
  NmiEnabledImage(const NmiEnabledImage&) = delete;
  NmiEnabledImage& operator=(const NmiEnabledImage&) = delete;
  std::string path() const { return path_.string(); }
  bool found() const { return found_; }

 private:
  std::filesystem::path path_;
  bool found_ = false;
};

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

bool blank(const Engine& e) {
  const auto img = e.board().image();
  return std::all_of(img.begin(), img.end(), [](std::uint8_t p) { return p == 0; });
}

std::int32_t tank_x(const Engine& e) {
  const auto s = e.find_symbol("hrac");
  if (!s) return -1;
  const auto b = e.read_memory(s->address, 4);
  return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
}

EngineOptions host_options(std::optional<std::uint8_t> fopt) {
  EngineOptions o;
  o.flash_options = fopt;
  return o;
}

struct Engines {
  explicit Engines(const std::string& elf, std::optional<std::uint8_t> host_fopt = std::nullopt)
      : host(make_host_engine(host_options(host_fopt))),
        arm(std::make_unique<arm::ArmEngine>(elf, EngineOptions{})) {}
  std::array<Engine*, 2> both() { return {host.get(), arm.get()}; }
  std::unique_ptr<Engine> host;
  std::unique_ptr<arm::ArmEngine> arm;
};

class Nmi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kElf)) << "no firmware image at " << kElf << " (run make firmware)";
    ASSERT_TRUE(image_.found()) << "the built image's configuration field (FOPT 0xFB) was not found once";
  }
  NmiEnabledImage image_;
};

TEST_F(Nmi, Sw1HeldAtPowerOnFreezesBothEnginesWhenFoptLeavesTheNmiOn) {
  Engines e(image_.path(), 0xFF);
  const auto reset_handler = e.arm->find_symbol("Reset_Handler");
  ASSERT_TRUE(reset_handler);
  for (Engine* engine : e.both()) {
    EXPECT_EQ(engine->board().flash_options(), 0xFF) << engine->name();
    engine->board().set_button(1, true);
    engine->reset();
    EXPECT_EQ(engine->run({.until = 20 * kMillisecond}), StopReason::kState) << engine->name();
    EXPECT_EQ(engine->state(), FirmwareState::kFrozen) << engine->name();
    const std::string reason = engine->frozen_reason();
    EXPECT_EQ(reason.rfind("NMI (", 0), 0u) << engine->name() << ": " << reason;
    EXPECT_LT(engine->board().now(), kMillisecond) << engine->name() << ": taken at once";
    EXPECT_NE(reason.find("t=0.000"), std::string::npos) << engine->name() << ": " << reason;
    // Time runs on, the display stays blank and the board never leaves the state.
    engine->run({.until = 200 * kMillisecond, .stop_on_state_change = false});
    EXPECT_EQ(engine->state(), FirmwareState::kFrozen);
    EXPECT_EQ(engine->board().frame_count(), 0u) << engine->name();
    EXPECT_TRUE(blank(*engine)) << engine->name();
  }
  // The ARM engine names where the core was: the reset handler's first instruction.
  EXPECT_NE(e.arm->frozen_reason().find("PC " + hex(reset_handler->address & ~1ull)), std::string::npos)
      << e.arm->frozen_reason();

  // Released before the next reset: the game plays, the same on both.
  for (Engine* engine : e.both()) {
    engine->board().set_button(1, false);
    engine->reset();
  }
  for (std::uint64_t f = 1; f <= 5; ++f) {
    for (Engine* engine : e.both()) {
      ASSERT_EQ(engine->run({.frame = f}), StopReason::kFrame) << engine->name() << " " << engine->frozen_reason();
    }
    ASSERT_EQ(e.host->board().image(), e.arm->board().image()) << "frame " << f;
  }
  EXPECT_FALSE(blank(*e.arm));
}

// The reset handler runs SystemInit with interrupts masked (PRIMASK set): the
// NMI is taken there all the same.
TEST_F(Nmi, PrimaskDoesNotMaskIt) {
  Engines e(image_.path(), 0xFF);
  const auto system_init = e.arm->find_symbol("SystemInit");
  ASSERT_TRUE(system_init);
  const board::Time pressed = 200 * board::kMicrosecond;
  for (Engine* engine : e.both()) {
    ASSERT_EQ(engine->run({.until = pressed}), StopReason::kTime) << engine->name();
    ASSERT_EQ(engine->board().mcg_mode(), std::string("FEI")) << engine->name() << ": still in SystemInit's set-up";
    engine->board().set_button(1, true);
    EXPECT_EQ(engine->run({.until = 20 * kMillisecond}), StopReason::kState) << engine->name();
    EXPECT_EQ(engine->frozen_reason().rfind("NMI (", 0), 0u) << engine->name() << ": " << engine->frozen_reason();
    EXPECT_GE(engine->board().now(), pressed);
    EXPECT_LT(engine->board().now(), pressed + 10 * board::kMicrosecond) << engine->name();
  }
  const std::string reason = e.arm->frozen_reason();
  const auto at = reason.find("PC 0x");
  ASSERT_NE(at, std::string::npos) << reason;
  const std::uint64_t pc = std::stoull(reason.substr(at + 3, 10), nullptr, 16);
  const std::uint64_t begin = system_init->address & ~1ull;
  EXPECT_TRUE(pc >= begin && pc < begin + system_init->size) << reason << " SystemInit at " << hex(begin);
}

// The image as built: SW1 held from power-on is a player moving the tank left.
TEST_F(Nmi, BuiltImageWithSw1HeldFromPowerOnPlaysTheSameOnBothEngines) {
  Engines e(kElf);
  for (Engine* engine : e.both()) {
    EXPECT_EQ(engine->board().flash_options(), 0xFB) << engine->name() << ": the image's FOPT";
    engine->board().set_button(1, true);
    engine->reset();
  }
  // SW1 held through the first 20 ms (and a few frames more), then released.
  for (std::uint64_t f = 1; f <= 12; ++f) {
    for (Engine* engine : e.both()) {
      if (f == 8) engine->board().set_button(1, false);
      ASSERT_EQ(engine->run({.frame = f}), StopReason::kFrame) << engine->name() << " " << engine->frozen_reason();
      ASSERT_EQ(engine->state(), FirmwareState::kRunning);
    }
    if (f == 1) {
      EXPECT_GT(e.arm->board().now(), 20 * kMillisecond);
    }
    ASSERT_EQ(e.host->board().image(), e.arm->board().image()) << "frame " << f;
    ASSERT_EQ(tank_x(*e.host), tank_x(*e.arm)) << "frame " << f;
    // Each frame's work moves the tank by 2 while SW1 is held.
    const std::int32_t want = 63 - 2 * static_cast<std::int32_t>(std::min<std::uint64_t>(f - 1, 6));
    EXPECT_EQ(tank_x(*e.arm), want) << "frame " << f;
  }
}

}  // namespace
}  // namespace ufo::engine
