// The scenario runner against a small engine whose "firmware" touches the
// board once every 50 ms (one frame each) for a set number of frames and then
// ends, and has a few variables in a byte array.
#include <gtest/gtest.h>

#include <map>

#include "app/errors.h"
#include "app/image_io.h"
#include "app/scenario.h"
#include "app/session.h"

namespace ufoni::app {
namespace {

namespace fs = std::filesystem;
using board::kMillisecond;

class FakeEngine : public engine::Engine {
 public:
  explicit FakeEngine(std::uint64_t frames_until_end) : frames_until_end_(frames_until_end) {
    symbols_["counter"] = {"counter", 0, 4};
    symbols_["flag"] = {"flag", 4, 1};
    symbols_["pair"] = {"pair", 8, 8};
    symbols_["table"] = {"table", 16, 12};
  }
  const char* name() const override { return "fake"; }
  void reset() override { board_.reset(); }
  engine::StopReason run(const engine::RunLimit& limit) override {
    for (;;) {
      if (board_.frame_count() >= limit.frame) return engine::StopReason::kFrame;
      if (board_.now() >= limit.until) return engine::StopReason::kTime;
      const board::Time next = state_ == engine::FirmwareState::kRunning ? last_ + 50 * kMillisecond
                                                                          : UINT64_MAX;
      board_.advance_to(std::min(next, limit.until));
      if (board_.now() == next) {
        last_ = next;
        board_.read(0x400FF010, 4);  // GPIOA_PDIR: ends the quiet stretch, a frame
        ++work_;
        if (board_.frame_count() >= frames_until_end_) state_ = engine::FirmwareState::kEnded;
      }
    }
  }
  engine::FirmwareState state() const override { return state_; }
  std::string frozen_reason() const override { return {}; }
  board::Board& board() override { return board_; }
  const board::Board& board() const override { return board_; }
  std::optional<engine::Symbol> find_symbol(std::string_view name) const override {
    const auto it = symbols_.find(std::string(name));
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> read_memory(std::uint64_t a, std::uint32_t n) const override {
    const auto at = memory_.begin() + static_cast<std::ptrdiff_t>(a);
    return {at, at + n};
  }
  void write_memory(std::uint64_t a, const std::vector<std::uint8_t>& bytes) override {
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(a));
  }
  std::uint64_t work_count() const override { return work_; }

 private:
  board::Board board_;
  std::uint64_t frames_until_end_;
  engine::FirmwareState state_ = engine::FirmwareState::kRunning;
  board::Time last_ = 0;
  std::uint64_t work_ = 0;
  std::map<std::string, engine::Symbol> symbols_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(32, 0);
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ufoni_runner_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<Failure> run(const std::string& text, std::uint64_t frames = 100, bool regenerate = false) {
    session_ = std::make_unique<Session>(std::make_unique<FakeEngine>(frames));
    RunnerOptions options;
    options.out_dir = dir_ / "out";
    options.regenerate = regenerate;
    ScenarioRunner runner(*session_, options);
    return runner.run(parse_scenario(text, "t.scn", dir_));
  }

  fs::path dir_;
  std::unique_ptr<Session> session_;
};

TEST_F(RunnerTest, WaitsCountFramesAndTimeAndButtonsFollowTheSteps) {
  const auto failures = run("wait 3 frames\npress SW2\nwait 120 ms\nrelease all\npress SW4\n");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(session_->board().frame_count(), 5u);  // 150 ms + 120 ms: frames at 200 and 250
  EXPECT_EQ(session_->board().now(), 270 * kMillisecond);
  EXPECT_FALSE(session_->board().button(2));
  EXPECT_TRUE(session_->board().button(4));
}

TEST_F(RunnerTest, FrameWaitGivesUpTenSecondsAfterTheLastFrame) {
  const auto failures = run("wait 2 frames\nwait 5 frames\nexpect state ended\n", 4);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].line, 2);
  EXPECT_NE(failures[0].what.find("after 2 of 5 frames"), std::string::npos) << failures[0].what;
  EXPECT_NE(failures[0].what.find("ended"), std::string::npos);
  EXPECT_EQ(session_->board().now(), 200 * kMillisecond + kFrameWaitLimit);
}

TEST_F(RunnerTest, VariablesAreSetAndComparedAtTheirSize) {
  const auto failures = run(
      "set counter 0xFFFFFFFE\n"
      "expect counter 4294967294\n"
      "expect counter > 10\n"
      "expect counter:1 0xFE\n"
      "expect counter+3:1 0xFF\n"
      "set flag -1\n"
      "expect flag 255\n"
      "expect flag -1\n"
      "expect flag <= -1\n"     // signed because the value is negative
      "set pair 0x0102030405060708\n"
      "expect pair+4:4 0x01020304\n"
      "expect table+8:4 0\n"
      "expect counter 7\n");   // fails: line 13
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].line, 13);
  EXPECT_EQ(failures[0].what, "counter is 4294967294, expected == 7");
}

TEST_F(RunnerTest, BadVariablesAreInputErrorsBeforeAnythingRuns) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"wait 1 s\nset nosuch 1", "t.scn:2: unknown variable 'nosuch'"},
      {"expect table 0", "12 bytes"},
      {"set flag 256", "does not fit in 1 byte"},
      {"set flag+0:2 1", "outside 'flag' (1 byte)"},
      {"set flag -129", "does not fit"},
      {"expect table+10:4 0", "outside 'table'"},
  };
  for (const auto& c : cases) {
    try {
      run(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(" 1 bytes"), std::string::npos) << e.what();
      EXPECT_EQ(session_->board().now(), 0u) << "ran before failing: " << c.text;
    }
  }
}

TEST_F(RunnerTest, ScreensArePassedFailedWithADiffAndRegenerated) {
  // The fake firmware never draws: the screen is the LCD after reset.
  EXPECT_TRUE(run("wait 1 frames\nscreenshot shots/now.pbm\n").empty());
  const Screen now = read_image(dir_ / "out/shots/now.pbm");
  write_image(dir_ / "same.png", now);
  Screen other = now;
  other[5] ^= 1;
  other[700] ^= 1;
  write_image(dir_ / "other.png", other);
  const auto failures = run("wait 1 frames\nexpect screen same.png\nexpect screen other.png\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].line, 3);
  EXPECT_NE(failures[0].what.find("in 2 pixels"), std::string::npos) << failures[0].what;
  EXPECT_TRUE(fs::exists(dir_ / "other.diff.png"));  // beside the expected image
  EXPECT_EQ(read_image(dir_ / "other.actual.png"), now);
  // Regenerating rewrites the expected image, keeping its format, and passes.
  EXPECT_TRUE(run("wait 1 frames\nexpect screen other.png\nexpect screen new/n.pbm\n", 100, true).empty());
  EXPECT_EQ(read_image(dir_ / "other.png"), now);
  EXPECT_EQ(sniff_format(dir_ / "other.png"), ImageFormat::kPng);
  EXPECT_TRUE(run("expect screen new/n.pbm\n").empty());
  // A missing expected image is an input error, not a failed expectation.
  EXPECT_THROW(run("expect screen none.png\n"), InputError);
}

TEST_F(RunnerTest, PixelAndStateExpectations) {
  const auto failures = run("expect state running\nexpect pixel 0 0 off\nexpect pixel 3 4 on\n"
                            "wait 2 frames\nexpect state ended\n", 1);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].line, 3);
  EXPECT_EQ(failures[0].what, "pixel 3 4 is off, expected on");
  EXPECT_EQ(failures[1].line, 4);
}

}  // namespace
}  // namespace ufoni::app
