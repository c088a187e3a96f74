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

#include "app/image_io.h"
#include "app/panel_render.h"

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

// Runs `command` in a fresh tmux session; its exit status and standard
// error go to files, read once the session is gone.
class TmuxRun {
 public:
  explicit TmuxRun(const std::string& command, const std::string& env = "LANG=C.UTF-8") {
    const std::string base = "ufoni-run-" + std::to_string(getpid());
    tmux_ = "tmux -L " + base + " ";
    status_ = fs::temp_directory_path() / (base + ".status");
    err_ = fs::temp_directory_path() / (base + ".err");
    fs::remove(status_);
    started_ = std::system((tmux_ + "new-session -d -x 140 -y 40 '" + env + " " + command + " 2>" +
                            err_.string() + "; echo $? > " + status_.string() + "'").c_str()) == 0;
  }
  ~TmuxRun() {
    std::system((tmux_ + "kill-server 2>/dev/null").c_str());
    fs::remove(status_);
    fs::remove(err_);
  }
  bool started() const { return started_; }
  void keys(const std::string& keys) { std::system((tmux_ + "send-keys -t 0 " + keys).c_str()); }
  // The command's exit status, -1 when it has not ended within the time.
  int status(std::chrono::milliseconds within = 5000ms) {
    for (std::chrono::milliseconds waited{0}; waited < within; waited += 100ms) {
      if (fs::exists(status_) && !slurp(status_).empty()) return std::stoi(slurp(status_));
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }
  std::string errors() const { return slurp(err_); }

 private:
  std::string tmux_;
  fs::path status_, err_;
  bool started_ = false;
};

// Ctrl-C in the terminal UI: the recording and the trace are finished and
// the command exits 130, the shell's status for SIGINT.
TEST(Frontend, CtrlCInTheTerminalUiFinishesTheFiles) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path gif = fs::temp_directory_path() / ("ufoni-ctrlc-" + std::to_string(getpid()) + ".gif");
  const fs::path vcd = fs::path(gif).replace_extension(".vcd");
  TmuxRun run(std::string(UFONI_BINARY) + " play --engine host --ui term --record " + gif.string() +
              " --vcd " + vcd.string());
  ASSERT_TRUE(run.started());
  std::this_thread::sleep_for(1000ms);
  run.keys("C-c");
  EXPECT_EQ(run.status(), 130) << run.errors();
  const std::string g = slurp(gif);
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.back(), ';') << "the GIF has no trailer";
  const std::string v = slurp(vcd);
  const std::size_t last = v.rfind('\n', v.size() - 2);
  EXPECT_EQ(v.substr(last + 1, 1), "#") << "the VCD has no last timestamp";
  fs::remove(gif);
  fs::remove(vcd);
}

// The leftmost column of the tank in a terminal capture (its half-block rows
// at the bottom of the panel), -1 when none is lit.
int tank_column(const std::string& capture) {
  std::istringstream in(capture);
  std::string row;
  int left = -1;
  for (int r = 0; std::getline(in, row) && r < 32; ++r) {
    if (r < 29) continue;
    // Count code points: each cell is one (a space or a 3-byte half block).
    int col = 0;
    for (std::size_t i = 0; i < row.size(); ++col) {
      if (row[i] != ' ' && (left < 0 || col < left)) left = col;
      i += row[i] == ' ' ? 1 : 3;
    }
  }
  return left;
}

// One tap of Right is one step of the tank (2 pixels), not a hold of half
// a second; the status line says how keys are read.
TEST(Frontend, ATapInTheTerminalMovesTheTankOneStep) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  int column[2] = {-1, -1};
  std::string status;
  for (int tap = 0; tap < 2; ++tap) {
    const fs::path capture = fs::temp_directory_path() / ("ufoni-tap-" + std::to_string(getpid()) + ".txt");
    fs::remove(capture);
    {
      TmuxRun run(std::string(UFONI_BINARY) + " play --engine host --ui term --speed 2 --quit-after 2s --capture " +
                  capture.string());
      ASSERT_TRUE(run.started());
      std::this_thread::sleep_for(500ms);
      if (tap == 1) run.keys("d");
      ASSERT_EQ(run.status(), 0) << run.errors();
    }
    const std::string text = slurp(capture);
    column[tap] = tank_column(text);
    status = text.substr(text.rfind("host ENGINE"));
    fs::remove(capture);
  }
  ASSERT_GE(column[0], 0);
  EXPECT_EQ(column[1] - column[0], 2) << "one tap moved the tank by " << column[1] - column[0] << " px";
  EXPECT_NE(status.find("KEYS: TAP/REPEAT"), std::string::npos) << status;
}

// A speed the engine and the pacing cannot give is shown with the one reached.
TEST(Frontend, TheStatusLineShowsTheSpeedReached) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path capture = fs::temp_directory_path() / ("ufoni-speed-" + std::to_string(getpid()) + ".txt");
  {
    TmuxRun run(std::string(UFONI_BINARY) + " play --engine host --ui term --speed 1000 --quit-after 3s --capture " +
                capture.string());
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.status(), 0) << run.errors();
  }
  const std::string text = slurp(capture);
  fs::remove(capture);
  const std::size_t at = text.find("X1000 (REACHED X");
  ASSERT_NE(at, std::string::npos) << text;
  const double reached = std::stod(text.substr(at + 16));
  EXPECT_GT(reached, 0.5);
  EXPECT_LT(reached, 950.0);
}

// A session played with --save-scenario replays to the same final screen.
TEST(Frontend, ASavedSessionReplaysToTheSameScreen) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const fs::path dir = fs::temp_directory_path() / ("ufoni-save-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    TmuxRun run(std::string(UFONI_BINARY) + " play --engine host --ui term --speed 2 --quit-after 4s --capture " +
                (dir / "play.txt").string() + " --save-scenario " + (dir / "played.scn").string());
    ASSERT_TRUE(run.started());
    for (const char* key : {"d", "d", "Space", "d", "a", "Space", "d"}) {
      std::this_thread::sleep_for(150ms);
      run.keys(key);
    }
    ASSERT_EQ(run.status(), 0) << run.errors();
  }
  const std::string played = slurp(dir / "played.scn");
  EXPECT_NE(played.find("press SW2"), std::string::npos) << played;
  EXPECT_NE(played.find("press SW3"), std::string::npos) << played;
  std::ofstream(dir / "replay.scn") << played << "screenshot end.pbm\n";
  const std::string replay = std::string(UFONI_BINARY) + " run --engine host --out " + dir.string() + " " +
                             (dir / "replay.scn").string() + " > " + (dir / "replay.txt").string();
  ASSERT_EQ(std::system(replay.c_str()), 0) << played;
  // As many frames as were played (the header says how many).
  const std::size_t frames_at = played.find(" frames, ");
  ASSERT_NE(frames_at, std::string::npos) << played;
  const std::string frames = played.substr(played.rfind(' ', frames_at - 1) + 1, frames_at - played.rfind(' ', frames_at - 1) - 1);
  EXPECT_NE(slurp(dir / "replay.txt").find(", " + frames + " frames,"), std::string::npos)
      << slurp(dir / "replay.txt") << played;
  const auto rows = ufo::app::half_block_rows(ufo::app::read_image(dir / "end.pbm"));
  std::istringstream capture(slurp(dir / "play.txt"));
  std::string row;
  for (std::size_t r = 0; r < rows.size() && std::getline(capture, row); ++r) {
    EXPECT_EQ(row, rows[r]) << "row " << r << " of the replay differs\n" << played;
  }
  // Frame-keyed: the other engine plays the same scenario through.
  const std::string arm = std::string(UFONI_BINARY) + " run --engine arm " + (dir / "played.scn").string() +
                          " > /dev/null";
  EXPECT_EQ(std::system(arm.c_str()), 0);
  fs::remove_all(dir);
}

// An unknown terminal is the command's own one-line error, exit 2.
TEST(Frontend, AnUnknownTerminalIsAClearError) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  TmuxRun run(std::string(UFONI_BINARY) + " play --engine host --ui term", "TERM=nosuchterm");
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.status(), 2) << run.errors();
  EXPECT_EQ(run.errors(), "ufoni: cannot start the terminal: TERM 'nosuchterm' is not in the terminal database\n");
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
  // A .pbm capture (any case) is the panel itself, 128 x 64.
  const fs::path panel = fs::temp_directory_path() / ("ufoni-window-" + std::to_string(getpid()) + ".PBM");
  const std::string pbm = std::string("xvfb-run -a -s '-screen 0 1024x768x24' ") + UFONI_BINARY +
                          " play --engine host --ui sdl --speed 4 --quit-after 2s --capture " + panel.string() +
                          " > /dev/null 2>&1";
  ASSERT_EQ(std::system(pbm.c_str()), 0);
  const ufo::app::Screen screen = ufo::app::read_image(panel);  // throws unless a 128 x 64 image
  EXPECT_GT(std::count(screen.begin(), screen.end(), 1), 100);
  fs::remove(panel);
}

}  // namespace
