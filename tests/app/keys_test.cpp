#include "app/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ufo::app {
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

TEST(TermKeyParser, BytesBecomeKeyEventsWithTheirKind) {
  using K = KeyEventKind;
  const struct {
    std::string bytes;
    std::vector<KeyEvent> events;
  } cases[] = {
      {"d", {{KeyAction::kSw2, K::kPress}}},
      {"\x1b[D\x1b[C\x1b[A", {{KeyAction::kSw1, K::kPress}, {KeyAction::kSw2, K::kPress}, {KeyAction::kSw3, K::kPress}}},
      {"\x1bOD\r", {{KeyAction::kSw1, K::kPress}, {KeyAction::kSw4, K::kPress}}},
      {"\x1b", {{KeyAction::kQuit, K::kPress}}},
      {"x\x1b[B", {}},  // neither a button nor a command
      // The kitty keyboard protocol: press, repeat, release, with modifiers.
      {"\x1b[100u\x1b[100;1:2u\x1b[100;1:3u",
       {{KeyAction::kSw2, K::kPress}, {KeyAction::kSw2, K::kRepeat}, {KeyAction::kSw2, K::kRelease}}},
      {"\x1b[1;1:3D\x1b[32;2u\x1b[13;1:3u",
       {{KeyAction::kSw1, K::kRelease}, {KeyAction::kSw3, K::kPress}, {KeyAction::kSw4, K::kRelease}}},
      {"\x1b[113;1:3u\x1b[27u", {{KeyAction::kQuit, K::kPress}}},  // a quit key's release is nothing
      {"\x1b[99;5u\x1b[100;5u", {{KeyAction::kInterrupt, K::kPress}}},  // Ctrl-C; Ctrl-D is nothing
      {"\x1b[?11u\x1b[?62;22c", {}},  // answers to the queries are no keys
  };
  for (const auto& c : cases) {
    TermKeyParser parser;
    const auto events = parser.feed(c.bytes);
    ASSERT_EQ(events.size(), c.events.size()) << testing::PrintToString(c.bytes);
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].action, c.events[i].action) << testing::PrintToString(c.bytes) << " #" << i;
      EXPECT_EQ(events[i].kind, c.events[i].kind) << testing::PrintToString(c.bytes) << " #" << i;
    }
  }
}

TEST(TermKeyParser, ASequenceCutBetweenReadsAndTheQueryAnswers) {
  TermKeyParser parser;
  EXPECT_TRUE(parser.feed("\x1b[10").empty());
  const auto events = parser.feed("0;1:3u");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, KeyEventKind::kRelease);
  EXPECT_FALSE(parser.protocol_flags());
  EXPECT_FALSE(parser.device_attributes_seen());
  for (char c : std::string("\x1b[?0u\x1b[?1;2c")) parser.feed(std::string(1, c), false);  // byte by byte
  EXPECT_EQ(parser.protocol_flags(), 0);
  EXPECT_TRUE(parser.device_attributes_seen());
}

// The firmware side of the keys: a frame boundary every 50 ms of virtual
// time with the wall clock in step; the run stops at each boundary.
class ButtonHoldTest : public ::testing::Test {
 protected:
  using Clock = ButtonHold::Clock;
  static constexpr int kFrameMs = 50;
  // The button as the firmware gets it at t0 + ms (a boundary when ms is a
  // multiple of 50, unless the screen is still).
  bool held(ButtonHold& hold, int button, int ms) {
    const board::Time v = static_cast<board::Time>(ms) * board::kMillisecond;
    const std::uint64_t frames = still_ ? frozen_frames_ : static_cast<std::uint64_t>(ms / kFrameMs);
    return hold.buttons(at(ms), frames, v, !still_ && ms % kFrameMs == 0)[button - 1];
  }
  Clock::time_point at(int ms) const { return t0 + std::chrono::milliseconds(ms); }
  Clock::time_point t0{};
  bool still_ = false;
  std::uint64_t frozen_frames_ = 0;
};

TEST_F(ButtonHoldTest, ATapIsOneFrameFromTheNextBoundary) {
  for (KeyMode mode : {KeyMode::kRepeatsOnly, KeyMode::kPressRelease}) {
    ButtonHold hold(mode);
    held(hold, 2, 1000);                                  // boundary 20
    hold.key(2, KeyEventKind::kPress, at(1010));
    if (mode == KeyMode::kPressRelease) hold.key(2, KeyEventKind::kRelease, at(1030));
    EXPECT_FALSE(held(hold, 2, 1010));                    // between boundaries: unchanged
    EXPECT_TRUE(held(hold, 2, 1050));                     // boundary 21: pressed
    EXPECT_EQ(hold.next_release_frame(), 22u);            // read once
    EXPECT_TRUE(held(hold, 2, 1070));
    EXPECT_FALSE(held(hold, 2, 1100));                    // boundary 22: released
    EXPECT_EQ(hold.next_release_frame(), UINT64_MAX);
    // A second tap soon after is a second tap, not taken for a repeat.
    hold.key(2, KeyEventKind::kPress, at(1200));
    if (mode == KeyMode::kPressRelease) hold.key(2, KeyEventKind::kRelease, at(1220));
    EXPECT_TRUE(held(hold, 2, 1200));                     // boundary 24
    EXPECT_FALSE(held(hold, 2, 1250));
  }
}

TEST_F(ButtonHoldTest, WithoutReleasesAHeldKeyIsKnownFromItsRepeats) {
  ButtonHold hold(KeyMode::kRepeatsOnly, std::chrono::milliseconds(120));
  hold.key(1, KeyEventKind::kPress, at(0));   // the press: one frame
  EXPECT_TRUE(held(hold, 1, 0));
  EXPECT_FALSE(held(hold, 1, 200));           // the terminal's delay before repeating
  hold.key(1, KeyEventKind::kPress, at(500)); // first repeat: too late to tell, a tap
  int t = 500;
  for (int boundary = 550; boundary <= 1500; boundary += 50) {
    for (; t + 40 <= boundary; t += 40) hold.key(1, KeyEventKind::kPress, at(t + 40));
    EXPECT_TRUE(held(hold, 1, boundary)) << boundary;  // held through the repeats
  }
  const int last = t;                         // no repeat after this
  EXPECT_TRUE(held(hold, 1, 1600)) << last;   // within 120 ms of the last
  EXPECT_FALSE(held(hold, 1, 1650));          // released soon after they stop
}

TEST_F(ButtonHoldTest, WithReleasesAKeyIsHeldFromPressToRelease) {
  ButtonHold hold(KeyMode::kPressRelease);
  held(hold, 3, 100);
  hold.key(3, KeyEventKind::kPress, at(100));
  for (int t = 100; t < 2000; t += 50) EXPECT_TRUE(held(hold, 3, t)) << t;
  hold.key(3, KeyEventKind::kRepeat, at(2000));
  EXPECT_TRUE(held(hold, 3, 2000));
  hold.key(3, KeyEventKind::kRelease, at(2020));
  EXPECT_TRUE(held(hold, 3, 2030));           // until the boundary
  EXPECT_FALSE(held(hold, 3, 2050));
  hold.key(4, KeyEventKind::kPress, at(2060));
  hold.clear();
  EXPECT_FALSE(held(hold, 4, 2100));
  hold.key(0, KeyEventKind::kPress, at(2110));  // out of range: ignored
  hold.key(5, KeyEventKind::kPress, at(2110));
}

// The end screen runs no frames and restarts on SW3 at once: the press must
// be gone before the new game's first read of the buttons, even held on.
TEST_F(ButtonHoldTest, AKeyPressedOnAStillScreenDoesNotReachTheNextGame) {
  for (KeyMode mode : {KeyMode::kRepeatsOnly, KeyMode::kPressRelease}) {
    ButtonHold hold(mode);
    held(hold, 3, 1000);
    still_ = true;
    frozen_frames_ = 20;
    EXPECT_FALSE(held(hold, 3, 1310));           // no frame for 310 ms
    hold.key(3, KeyEventKind::kPress, at(1310));
    EXPECT_TRUE(held(hold, 3, 1310));            // the end screen sees it at once
    EXPECT_EQ(hold.next_release_frame(), 21u);   // gone at the new game's first boundary
    EXPECT_EQ(hold.next_release_time(), 1410 * board::kMillisecond);
    for (int t = 1340; t < 2000; t += 40) hold.key(3, KeyEventKind::kRepeat, at(t));  // held on
    still_ = false;
    EXPECT_FALSE(held(hold, 3, 1400)) << "the key reached the new game";
    EXPECT_FALSE(held(hold, 3, 1950));
    if (mode == KeyMode::kPressRelease) hold.key(3, KeyEventKind::kRelease, at(2000));
    hold.key(3, KeyEventKind::kPress, at(2500));  // a new press in the game counts
    EXPECT_TRUE(held(hold, 3, 2500));
  }
}

}  // namespace
}  // namespace ufo::app
