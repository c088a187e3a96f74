#include "app/keys.h"

#include <gtest/gtest.h>

namespace ufoni::app {
namespace {

using namespace std::chrono_literals;

TEST(Keys, KeyMap) {
  const struct {
    char32_t c;
    KeyAction action;
  } chars[] = {
      {'a', KeyAction::kSw1}, {'A', KeyAction::kSw1}, {'1', KeyAction::kSw1},
      {'d', KeyAction::kSw2}, {'2', KeyAction::kSw2}, {' ', KeyAction::kSw3},
      {'w', KeyAction::kSw3}, {'3', KeyAction::kSw3}, {'\n', KeyAction::kSw4},
      {'4', KeyAction::kSw4}, {'p', KeyAction::kPause}, {'Q', KeyAction::kQuit},
      {27, KeyAction::kQuit}, {'x', KeyAction::kNone},
  };
  for (const auto& c : chars) EXPECT_EQ(action_for_char(c.c), c.action) << static_cast<int>(c.c);
  EXPECT_EQ(action_for_key(NamedKey::kLeft), KeyAction::kSw1);
  EXPECT_EQ(action_for_key(NamedKey::kRight), KeyAction::kSw2);
  EXPECT_EQ(action_for_key(NamedKey::kUp), KeyAction::kSw3);
  EXPECT_EQ(action_for_key(NamedKey::kEnter), KeyAction::kSw4);
  EXPECT_EQ(action_for_key(NamedKey::kEscape), KeyAction::kQuit);
  EXPECT_EQ(button_of(KeyAction::kSw4), 4);
  EXPECT_EQ(button_of(KeyAction::kPause), 0);
}

class KeyHoldTest : public ::testing::Test {
 protected:
  KeyHold hold{500ms, 150ms};
  KeyHold::Clock::time_point t0{};
};

TEST_F(KeyHoldTest, SinglePressHoldsThroughTheAutoRepeatDelay) {
  hold.key_event(1, t0);
  EXPECT_TRUE(hold.held(1, t0 + 400ms));  // terminals start repeating after a delay
  EXPECT_TRUE(hold.held(1, t0 + 500ms));
  EXPECT_FALSE(hold.held(1, t0 + 501ms));
  EXPECT_FALSE(hold.held(2, t0));
}

TEST_F(KeyHoldTest, RepeatsKeepItHeldUntil150msAfterTheLast) {
  hold.key_event(2, t0);
  auto t = t0 + 450ms;  // first repeat
  for (int i = 0; i < 20; ++i, t += 33ms) {
    hold.key_event(2, t);
    EXPECT_TRUE(hold.held(2, t + 100ms));
  }
  const auto last = t - 33ms;
  EXPECT_TRUE(hold.held(2, last + 150ms));
  EXPECT_FALSE(hold.held(2, last + 151ms));  // not the 500 ms of a first press
}

TEST_F(KeyHoldTest, PressAfterReleaseStartsAnewAndClearForgets) {
  hold.key_event(3, t0);
  hold.key_event(3, t0 + 100ms);  // a repeat
  hold.key_event(3, t0 + 1s);     // long after: a new press
  EXPECT_TRUE(hold.held(3, t0 + 1s + 400ms));
  hold.clear();
  EXPECT_FALSE(hold.held(3, t0 + 1s + 1ms));
  hold.key_event(0, t0);  // out of range: ignored
  hold.key_event(5, t0);
  EXPECT_FALSE(hold.held(5, t0));
}

}  // namespace
}  // namespace ufoni::app
