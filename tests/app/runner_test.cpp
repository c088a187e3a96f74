// The scenario runner against a small engine whose "firmware" touches the
// board once every 50 ms (one frame each) for a set number of frames and then
// ends, and has a few variables in a byte array.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "temp_dir_test.h"
#include "app/errors.h"
#include "app/image_io.h"
#include "app/play.h"
#include "app/scenario.h"
#include "app/session.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;
using board::kMillisecond;

// How the fake firmware behaves: frames until it ends or freezes.
struct FakeFirmware {
  std::uint64_t frames_until_end = 100;
  std::uint64_t frames_until_freeze = UINT64_MAX;
  std::uint64_t frames_until_silence = UINT64_MAX;  // then runs on without a frame
  std::uint64_t frames_until_faults = UINT64_MAX;   // then reads an unmapped address each frame
};

class FakeEngine : public engine::Engine {
 public:
  static constexpr std::uint64_t kRam = kRamStart;  // the variables' RAM
  static constexpr std::uint64_t kFlash = 0x1000;   // a constant's flash

  explicit FakeEngine(FakeFirmware firmware) : firmware_(firmware) {
    symbols_["counter"] = {"counter", kRam + 0, 4};
    symbols_["flag"] = {"flag", kRam + 4, 1};
    symbols_["pair"] = {"pair", kRam + 8, 8};
    symbols_["table"] = {"table", kRam + 16, 12};
    symbols_["konst"] = {"konst", kFlash, 4};
    power_on();
  }
  const char* name() const override { return "fake"; }
  void reset() override {
    board_.reset();
    power_on();
    std::fill(ram_.begin(), ram_.end(), 0);
    last_ = 0;
    ++resets_;
  }
  // Frozen from the start when the firmware freezes at frame 0.
  void power_on() {
    state_ = engine::FirmwareState::kRunning;
    if (firmware_.frames_until_freeze == 0) freeze();
  }
  void freeze() {
    state_ = engine::FirmwareState::kFrozen;
    freeze_.reason = "DefaultISR";
    freeze_.time = board_.now();
    freeze_.pc = 0x1234;
  }
  engine::StopReason run(const engine::RunLimit& limit) override {
    for (;;) {
      if (board_.frame_count() >= limit.frame) return engine::StopReason::kFrame;
      if (board_.now() >= limit.until) return engine::StopReason::kTime;
      if (state_ != engine::FirmwareState::kRunning && limit.stop_on_state_change) {
        return engine::StopReason::kState;
      }
      const bool busy = state_ == engine::FirmwareState::kRunning &&
                        board_.frame_count() < firmware_.frames_until_silence;
      const board::Time next = busy ? last_ + 50 * kMillisecond : UINT64_MAX;
      board_.advance_to(std::min(next, limit.until));
      if (board_.now() == next) {
        last_ = next;
        board_.read(0x400FF010, 4);  // GPIOA_PDIR: ends the quiet stretch, a frame
        ++work_;
        ram_[0] = static_cast<std::uint8_t>(board_.frame_count());  // counter follows the frames
        if (board_.frame_count() >= firmware_.frames_until_faults) board_.read(0x400FE000, 4);
        if (board_.frame_count() >= firmware_.frames_until_end) state_ = engine::FirmwareState::kEnded;
        if (board_.frame_count() >= firmware_.frames_until_freeze) freeze();
      }
    }
  }
  engine::FirmwareState state() const override { return state_; }
  engine::FreezeInfo freeze_info() const override {
    return state_ == engine::FirmwareState::kFrozen ? freeze_ : engine::FreezeInfo{};
  }
  board::Board& board() override { return board_; }
  const board::Board& board() const override { return board_; }
  std::optional<engine::Symbol> find_symbol(std::string_view name) const override {
    const auto it = symbols_.find(std::string(name));
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::uint8_t> read_memory(std::uint64_t a, std::uint32_t n) const override {
    if (a >= kFlash && a + n <= kFlash + 4) return std::vector<std::uint8_t>(n, 0x5A);
    check(a, n);
    const auto at = ram_.begin() + static_cast<std::ptrdiff_t>(a - kRam);
    return {at, at + n};
  }
  void write_memory(std::uint64_t a, const std::vector<std::uint8_t>& bytes) override {
    check(a, static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), ram_.begin() + static_cast<std::ptrdiff_t>(a - kRam));
  }
  std::uint64_t work_count() const override { return work_; }
  int resets() const { return resets_; }

 private:
  void check(std::uint64_t a, std::uint32_t n) const {
    if (a < kRam || a + n > kRam + ram_.size()) throw engine::EngineError("outside the fake's RAM");
  }

  board::Board board_;
  FakeFirmware firmware_;
  engine::FirmwareState state_ = engine::FirmwareState::kRunning;
  engine::FreezeInfo freeze_;
  board::Time last_ = 0;
  std::uint64_t work_ = 0;
  int resets_ = 0;
  std::map<std::string, engine::Symbol> symbols_;
  std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(64, 0);
};

class RunnerTest : public TempDirTest {
 protected:
  RunnerTest() : TempDirTest("ufoni_runner_") {}

  std::vector<Failure> run(const std::string& text, std::uint64_t frames = 100, bool regenerate = false) {
    return run_on(text, FakeFirmware{frames}, regenerate);
  }
  std::vector<Failure> run_on(const std::string& text, FakeFirmware firmware, bool regenerate = false) {
    auto engine = std::make_unique<FakeEngine>(firmware);
    engine_ = engine.get();
    session_ = std::make_unique<Session>(std::move(engine));
    notes_.clear();
    RunnerOptions options;
    options.out_dir = dir_ / "out";
    options.regenerate = regenerate;
    options.note = [this](int line, const std::string& text) { notes_.push_back(std::to_string(line) + ": " + text); };
    ScenarioRunner runner(*session_, options);
    return runner.run(parse_scenario(text, "t.scn", dir_));
  }

  std::unique_ptr<Session> session_;
  FakeEngine* engine_ = nullptr;
  std::vector<std::string> notes_;
};

TEST_F(RunnerTest, WaitsCountFramesAndTimeAndButtonsFollowTheSteps) {
  const auto failures = run("wait 3 frames\npress SW2\nwait 120 ms\nrelease all\npress SW4\n");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(session_->board().frame_count(), 5u);  // 150 ms + 120 ms: frames at 200 and 250
  EXPECT_EQ(session_->board().now(), 270 * kMillisecond);
  EXPECT_FALSE(session_->board().button(2));
  EXPECT_TRUE(session_->board().button(4));
}

TEST_F(RunnerTest, AFrameThatCannotComeFailsAtOnceAndSaysWhy) {
  // Ended after 4 frames: the wait fails at the end, not 10 s later.
  auto failures = run("wait 2 frames\nwait 5 frames\nexpect state ended\n", 4);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].line, 2);
  EXPECT_NE(failures[0].what.find("after 2 of 5 frames no frame can come: the firmware is ended"),
            std::string::npos) << failures[0].what;
  EXPECT_EQ(session_->board().now(), 200 * kMillisecond);
  // Running but silent: it gives up 10 s of virtual time after the last frame.
  failures = run_on("wait 5 frames\n", {.frames_until_silence = 3});
  ASSERT_EQ(failures.size(), 2u);  // and the watchdog, which nothing serves
  EXPECT_NE(failures[1].what.find("watchdog"), std::string::npos) << failures[1].what;
  EXPECT_NE(failures[0].what.find("after 3 of 5 frames no frame came within 10 s"), std::string::npos)
      << failures[0].what;
  EXPECT_EQ(session_->board().now(), 150 * kMillisecond + kFrameWaitLimit);
  // The most frames a wait takes, on a firmware that ends: no overflow, no hang.
  failures = run("wait 518400000 frames\n", 4);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].what.find("after 4 of 518400000 frames"), std::string::npos) << failures[0].what;
}

TEST_F(RunnerTest, AFreezeFailsTheRunUnlessTheScenarioExpectsIt) {
  auto failures = run_on("wait 5 frames\npress SW1\n", {.frames_until_freeze = 2});
  ASSERT_EQ(failures.size(), 2u);  // the wait, and the freeze itself
  EXPECT_EQ(failures[1].line, 1);
  EXPECT_EQ(failures[1].what, "the firmware froze: DefaultISR");
  ASSERT_FALSE(failures[1].details.empty());
  EXPECT_NE(failures[1].details[0].find("PC 0x00001234"), std::string::npos) << failures[1].details[0];
  EXPECT_NE(failures[1].details[0].find("t=100 ms"), std::string::npos) << failures[1].details[0];
  // A firmware that freezes at the end of a scenario that only waits.
  failures = run_on("wait 200 ms\n", {.frames_until_freeze = 2});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].what, "the firmware froze: DefaultISR");
  EXPECT_TRUE(run_on("wait 200 ms\nexpect state frozen\n", {.frames_until_freeze = 2}).empty());
  EXPECT_TRUE(run_on("wait until state frozen\n", {.frames_until_freeze = 2}).empty());
  // Frozen at power-on, and again after each power-cycle: each freeze fails once.
  failures = run_on("expect pixel 0 0 off\nexpect pixel 1 0 off\nreset\nexpect pixel 0 0 off\n",
                    {.frames_until_freeze = 0});
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].line, 1);
  EXPECT_EQ(failures[1].line, 3);
  EXPECT_EQ(run_on("", {.frames_until_freeze = 0}).size(), 1u);
}

TEST_F(RunnerTest, WaitUntilStopsAtTheFirstFrameThatMeetsItOrSaysWhatItSaw) {
  EXPECT_TRUE(run("wait until counter >= 3\nexpect counter 3\n").empty());
  EXPECT_EQ(session_->board().now(), 150 * kMillisecond);
  EXPECT_TRUE(run("wait until counter 0\n").empty());  // already true: no time passes
  EXPECT_EQ(session_->board().now(), 0u);
  auto failures = run("wait until counter:1 == 200 within 1 s\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].what, "counter:1 is 20 after 1 s, expected == 200");
  EXPECT_EQ(session_->board().now(), board::kSecond);
  EXPECT_TRUE(run("wait until state ended within 500 ms\nexpect state ended\n", 4).empty());
  EXPECT_EQ(session_->board().now(), 200 * kMillisecond);
  failures = run("wait until state ended within 100 ms\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].what, "firmware is running after 100 ms, expected ended");
  // After the end no frame comes; the condition is still looked at as time passes.
  failures = run("wait until counter 9 within 30 ms\n", 0);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(session_->board().now(), 30 * kMillisecond);
}

TEST_F(RunnerTest, BoardFaultsFailTheRunUnlessAllowedOrExpected) {
  const FakeFirmware faulty{.frames_until_faults = 3};
  auto failures = run_on("wait 4 frames\n", faulty);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].line, 0);
  EXPECT_NE(failures[0].what.find("2 unmapped faults recorded, the first at t=150 ms"), std::string::npos)
      << failures[0].what;
  EXPECT_NE(failures[0].what.find("address 0x400FE000"), std::string::npos) << failures[0].what;
  ASSERT_EQ(failures[0].details.size(), 1u);
  EXPECT_NE(failures[0].details[0].find("allow faults unmapped"), std::string::npos);
  EXPECT_TRUE(run_on("allow faults unmapped\nwait 4 frames\n", faulty).empty());
  EXPECT_TRUE(run_on("allow faults all\nwait 4 frames\n", faulty).empty());
  EXPECT_FALSE(run_on("allow faults timing\nwait 4 frames\n", faulty).empty());
  EXPECT_TRUE(run_on("wait 2 frames\nexpect faults all 0\nwait 2 frames\nexpect faults unmapped >= 2\n", faulty).empty());
  failures = run_on("wait 4 frames\nexpect faults unmapped < 2\n", faulty);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].what, "2 unmapped faults recorded, expected < 2");
  // The play status line shows them by kind.
  const std::string status = status_line(*session_, false, 1.0, 1.0, KeyMode::kRepeatsOnly);
  EXPECT_NE(status.find("FAULTS: 2 UNMAPPED"), std::string::npos) << status;
  // Faults before a reset still count.
  failures = run_on("wait 4 frames\nreset\nexpect faults unmapped 2\n", faulty);
  EXPECT_TRUE(failures.empty()) << failures[0].what;
}

TEST_F(RunnerTest, PeekPokeResetAndRepeat) {
  EXPECT_TRUE(run("poke 0x1FFFF014 0x1234 2\npeek 0x1FFFF014 2\nexpect table+4:2 0x1234\n").empty());
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], "2: peek 0x1FFFF014 2: 4660 (0x1234)");
  // Two frames, then a power-cycle: time and frames go on, held buttons stay held.
  EXPECT_TRUE(run("press SW2\nwait 2 frames\nreset\nexpect counter 0\nwait 3 frames\n").empty());
  EXPECT_EQ(engine_->resets(), 1);
  EXPECT_TRUE(session_->board().button(2));
  EXPECT_EQ(session_->frames(), 5u);
  EXPECT_EQ(session_->elapsed(), 250 * kMillisecond);
  EXPECT_TRUE(run("repeat 3 {\n  wait 2 frames\n  repeat 2 {\n    wait 1 frames\n  }\n}\nexpect counter 12\n").empty());
  const auto failures = run("repeat 2 {\nwait 1 frames\nexpect counter 1\n}\n");
  ASSERT_EQ(failures.size(), 1u);  // the second time round
  EXPECT_EQ(failures[0].line, 3);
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
      {"set counter 0x100000000", "does not fit in 4 bytes"},
      {"set flag+0:2 1", "outside 'flag' (1 byte)"},
      {"set flag -129", "does not fit"},
      {"expect table+10:4 0", "outside 'table'"},
      // Ranges the engine refuses, found before the run with file and line.
      {"wait 1 s\nset konst 1", "t.scn:2: set konst: outside the fake's RAM"},
      {"peek 0x20000000 4", "t.scn:1: peek 0x20000000: outside the fake's RAM"},
      {"poke 0x20000000 4", "t.scn:1: poke 0x20000000: outside"},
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

TEST_F(RunnerTest, DiffsAreNeverOverwrittenNorTheirFailuresHidden) {
  Screen other = Screen{};
  other[5] = 1;
  write_image(dir_ / "other.png", other);
  // One golden, two failures: a diff for each.
  auto failures = run("expect screen other.png\nwait 1 frames\nexpect screen other.png\n");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[1].what.find("other.2.diff.png"), std::string::npos) << failures[1].what;
  EXPECT_TRUE(fs::exists(dir_ / "other.diff.png"));
  EXPECT_TRUE(fs::exists(dir_ / "other.2.diff.png"));
  // A diff that cannot be written: the failure stays, with a warning.
  fs::remove(dir_ / "other.diff.png");
  fs::create_directory(dir_ / "other.diff.png");
  failures = run("expect screen other.png\n");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].what.find("in 1 pixels; warning: no diff image written"), std::string::npos)
      << failures[0].what;
}

TEST_F(RunnerTest, RegeneratingChecksEveryStepFirstAndWritesAfter) {
  Screen old{};
  old[9] = 1;
  write_image(dir_ / "a.png", old);
  // A bad name on a later line: nothing is written.
  EXPECT_THROW(run("expect screen a.png\nwait 1 frames\nexpect screen c.txt\n", 100, true), InputError);
  EXPECT_EQ(read_image(dir_ / "a.png"), old);
  EXPECT_EQ(session_->board().now(), 0u);
  // A run that fails rewrites nothing either.
  const auto failures = run("expect screen a.png\nexpect counter 5\n", 100, true);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[1].what.find("not rewritten"), std::string::npos);
  EXPECT_EQ(read_image(dir_ / "a.png"), old);
  EXPECT_TRUE(run("expect screen a.png\n", 100, true).empty());
  EXPECT_NE(read_image(dir_ / "a.png"), old);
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
}  // namespace ufo::app
