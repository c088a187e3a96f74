// The two front ends as a user meets them: the terminal UI under tmux and
// the window under a virtual X server. With UFONI_REGENERATE=1 the captures
// are also written to docs/ for the README.
#include <png.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
bool regenerate() {
  const char* r = std::getenv("UFONI_REGENERATE");
  return r != nullptr && std::string(r) == "1";
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Frontend, TerminalUiUnderTmuxShowsThePanelAndQuitsOnQ) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string socket = "ufoni-test-" + std::to_string(getpid());
  const std::string tmux = "tmux -L " + socket + " ";
  const fs::path capture = fs::temp_directory_path() / (socket + ".txt");
  ASSERT_EQ(std::system((tmux + "new-session -d -x 140 -y 40 -e LANG=C.UTF-8 '" + UFONI_BINARY +
                         " play --engine host --ui term'").c_str()), 0);
  std::this_thread::sleep_for(1500ms);
  // Hold SW2 the way a terminal does: a press, then auto-repeats.
  for (int i = 0; i < 10; ++i) {
    std::system((tmux + "send-keys -t 0 d").c_str());
    std::this_thread::sleep_for(40ms);
  }
  std::system((tmux + "capture-pane -p -t 0 > " + capture.string()).c_str());
  const std::string screen = slurp(capture);
  std::system((tmux + "send-keys -t 0 q").c_str());
  bool gone = false;
  for (int i = 0; i < 30 && !gone; ++i) {
    std::this_thread::sleep_for(100ms);
    gone = std::system((tmux + "has-session -t 0 2>/dev/null").c_str()) != 0;
  }
  if (!gone) std::system((tmux + "kill-server").c_str());
  EXPECT_TRUE(gone) << "q did not quit";
  EXPECT_NE(screen.find("\u2580"), std::string::npos) << screen;  // half blocks
  EXPECT_NE(screen.find("\u2588"), std::string::npos) << screen;
  EXPECT_NE(screen.find("SW1 LEFT/A/1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("RUNNING"), std::string::npos) << screen;
  if (regenerate()) fs::copy_file(capture, fs::path(UFONI_DOCS) / "play-terminal.txt",
                                  fs::copy_options::overwrite_existing);
  fs::remove(capture);
}

TEST(Frontend, WindowUnderXvfbDrawsTheLcd) {
  if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const fs::path shot = fs::temp_directory_path() / ("ufoni-window-" + std::to_string(getpid()) + ".png");
  const std::string cmd = std::string("xvfb-run -a -s '-screen 0 1024x768x24' ") + UFONI_BINARY +
                          " play --engine host --ui sdl --speed 4 --quit-after 3s --capture " +
                          shot.string() + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.string().c_str()));
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> gray(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr));
  EXPECT_GE(image.width, 128u * 4);
  // A lit LCD background with dark pixels on it: both tones are present.
  std::size_t dark = 0, light = 0;
  for (png_byte g : gray) (g < 60 ? dark : light) += (g < 60 || g > 140);
  EXPECT_GT(dark, 1000u);
  EXPECT_GT(light, gray.size() / 3);
  if (regenerate()) fs::copy_file(shot, fs::path(UFONI_DOCS) / "play-window.png",
                                  fs::copy_options::overwrite_existing);
  fs::remove(shot);
}

}  // namespace
