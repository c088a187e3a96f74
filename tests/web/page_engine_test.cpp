// The functions the page's worker calls, on the host: an image opened from
// bytes runs as the desktop engine runs the file, a bad one is refused with
// the command's line and the running one goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"

extern "C" {
const char* ufoni_open(const std::uint8_t* bytes, int size, double file_size, const char* name);
void ufoni_reset();
int ufoni_run(double until_ns, double frame);
void ufoni_set_button(int button, int held);
const std::uint8_t* ufoni_pixels();
double ufoni_now_ns();
double ufoni_frame();
const char* ufoni_state();
}

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PageEngine, RunsTheGameFromBytesAsTheDesktopRunsTheFile) {
  const auto game = file_bytes(UFONI_FIRMWARE_ELF);
  ASSERT_FALSE(game.empty()) << "no firmware image at " << UFONI_FIRMWARE_ELF << " (run make firmware)";
  ASSERT_STREQ(ufoni_open(game.data(), static_cast<int>(game.size()), 0, "ufoni.elf"), "");
  auto desktop = ufo::engine::make_arm_engine(UFONI_FIRMWARE_ELF);
  for (std::uint64_t frame : {20u, 60u}) {
    if (frame == 60) {  // SW2 held from frame 20 on
      ufoni_set_button(2, 1);
      desktop->board().set_button(2, true);
    }
    EXPECT_EQ(ufoni_run(1e12, static_cast<double>(frame)), 1);  // stopped at the frame
    ASSERT_EQ(desktop->run({.frame = frame}), ufo::engine::StopReason::kFrame);
    EXPECT_EQ(ufoni_frame(), static_cast<double>(frame));
    const std::uint64_t ns = desktop->board().now() / 1000;
    EXPECT_EQ(ufoni_now_ns(), static_cast<double>(ns));
    const auto image = desktop->board().image();
    EXPECT_EQ(std::memcmp(ufoni_pixels(), image.data(), image.size()), 0) << "frame " << frame;
  }
  EXPECT_STREQ(ufoni_state(), "running");

  // A truncated copy is refused with the command's line; the game goes on.
  EXPECT_STREQ(ufoni_open(game.data(), 100, 100, "cut.elf"), "ufoni: cut.elf: truncated program header table");
  EXPECT_EQ(ufoni_frame(), 60.0);
  EXPECT_EQ(ufoni_run(1e12, 61), 1);
  EXPECT_EQ(ufoni_frame(), 61.0);

  ufoni_reset();
  EXPECT_EQ(ufoni_frame(), 0.0);
  EXPECT_EQ(ufoni_now_ns(), 0.0);
}

}  // namespace
