// The key map shared by both front ends, and the terminal's stand-in for key
// releases: terminals report presses and auto-repeats only, so a key counts
// as held until its repeats stop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace ufoni::app {

enum class KeyAction : std::uint8_t { kNone, kSw1, kSw2, kSw3, kSw4, kPause, kQuit };

// Keys that are not characters, as both front ends name them.
enum class NamedKey : std::uint8_t { kLeft, kRight, kUp, kDown, kEnter, kEscape, kSpace };

// Left/A = SW1, Right/D = SW2, Space/Up/W = SW3, Enter/4 = SW4, 1-4 = SW1-SW4,
// P pauses, Q or Esc quits. Letters in either case.
KeyAction action_for_key(NamedKey key);
KeyAction action_for_char(char32_t c);
// 1..4 for the button actions, 0 otherwise.
int button_of(KeyAction action);

// The key map as the front ends show it, in two lines.
inline constexpr const char* kKeyLegend[2] = {
    "SW1 LEFT/A/1  SW2 RIGHT/D/2  SW3 SPACE/UP/W/3",
    "SW4 ENTER/4  P PAUSE  Q/ESC QUIT",
};

// Button holds from press and auto-repeat events alone. After the first
// event a key stays held for first_hold (long enough to bridge the terminal's
// delay before auto-repeat starts); once repeats arrive it stays held until
// repeat_hold has passed without one.
class KeyHold {
 public:
  using Clock = std::chrono::steady_clock;
  explicit KeyHold(Clock::duration first_hold = std::chrono::milliseconds(500),
          Clock::duration repeat_hold = std::chrono::milliseconds(150));

  // A press or a repeat of button 1..4 at `now`.
  void key_event(int button, Clock::time_point now);
  bool held(int button, Clock::time_point now) const;
  // Forget every hold (pause, focus loss).
  void clear();

 private:
  struct Hold {
    bool active = false;
    bool repeating = false;
    Clock::time_point last{};
  };
  Clock::duration first_hold_;
  Clock::duration repeat_hold_;
  std::array<Hold, 4> holds_{};
};

}  // namespace ufoni::app
