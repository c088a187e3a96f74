// The key map shared by both front ends, the terminal's key input, and the
// buttons that key events make for the firmware.
//
// Two kinds of input: a front end that sees key releases (a window, or a
// terminal speaking the kitty keyboard protocol) reports presses and
// releases; any other terminal reports presses and auto-repeats alike. In
// both, a press is at least one frame long as the firmware sees it, so a tap
// moves the tank one step; without releases a held key is known from its
// repeats.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/types.h"

namespace ufo::app {

enum class KeyAction : std::uint8_t { kNone, kSw1, kSw2, kSw3, kSw4, kPause, kQuit, kInterrupt };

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

enum class KeyMode : std::uint8_t {
  kPressRelease,  // the front end reports releases
  kRepeatsOnly,   // presses and auto-repeats, no releases
};
// For the status line: "KEYS: PRESS/RELEASE" or "KEYS: TAP/REPEAT".
const char* key_mode_text(KeyMode mode);

enum class KeyEventKind : std::uint8_t { kPress, kRepeat, kRelease };

struct KeyEvent {
  KeyAction action = KeyAction::kNone;
  KeyEventKind kind = KeyEventKind::kPress;
};

// Terminal input bytes to key events: plain characters, the cursor keys'
// escape sequences, and the kitty keyboard protocol's CSI ... u reports with
// their event type. Also notes the terminal's answers to the protocol query
// (CSI ? FLAGS u) and to the device attributes request (CSI ? ... c).
class TermKeyParser {
 public:
  // Bytes as read; a sequence cut at the end waits for the next call, but an
  // ESC alone at the end is the Escape key unless more is known to follow
  // (escape_at_end false: reading an answer byte by byte).
  std::vector<KeyEvent> feed(std::string_view bytes, bool escape_at_end = true);
  std::optional<int> protocol_flags() const { return protocol_flags_; }
  bool device_attributes_seen() const { return attributes_seen_; }

 private:
  void csi(std::string_view params, char final, std::vector<KeyEvent>& out);

  std::string pending_;
  std::optional<int> protocol_flags_;
  bool attributes_seen_ = false;
};

// The four buttons as key events make them. Wall-clock times decide what is
// an auto-repeat; the firmware's frames decide when the buttons change: only
// at a frame boundary (the firmware reads the buttons once a frame, just
// after one), so that a session replays exactly from its frame numbers, and
// a tap lasts one frame. On a still screen (no frame for a while: the end
// screen) changes are immediate, a tap ends at the first boundary or after
// kStillTap, and the key, held on, does not carry into the next game.
class ButtonHold {
 public:
  using Clock = std::chrono::steady_clock;
  // Events of one key closer together than repeat_gap are auto-repeats.
  explicit ButtonHold(KeyMode mode, Clock::duration repeat_gap = std::chrono::milliseconds(120));

  // A key event for button 1..4 (others are ignored).
  void key(int button, KeyEventKind kind, Clock::time_point now);

  // The buttons held now, at the firmware's frame count and virtual time;
  // at_boundary: the run stopped exactly at a frame boundary, before the
  // firmware's read of the buttons that follows it. Between boundaries
  // (unless the screen is still) the buttons stay as they were.
  std::array<bool, 4> buttons(Clock::time_point now, std::uint64_t frames, board::Time virtual_now,
                              bool at_boundary);
  // Where the current taps end, for the run to stop there: a frame count and
  // a virtual time (UINT64_MAX when no tap is on).
  std::uint64_t next_release_frame() const;
  board::Time next_release_time() const;
  // Forgets every key (pause, focus loss).
  void clear();

  KeyMode mode() const { return mode_; }

  static constexpr board::Time kStillScreen = 100 * board::kMillisecond;
  static constexpr board::Time kStillTap = 100 * board::kMillisecond;

 private:
  struct Key {
    bool down = false;            // between press and release (or within repeats)
    bool repeating = false;       // no releases: repeats seen since the last press
    Clock::time_point last{};     // no releases: the last event
    bool seen = false;            // no releases: `last` is set
    bool tap_pending = false;     // pressed, not yet given to the firmware
    bool tap_on = false;
    std::uint64_t tap_end_frame = 0;
    board::Time tap_end_time = UINT64_MAX;
    bool ignore_hold = false;     // pressed on a still screen: a tap only
  };
  bool down(const Key& k, Clock::time_point now) const;

  KeyMode mode_;
  Clock::duration repeat_gap_;
  std::array<Key, 4> keys_{};
  std::array<bool, 4> applied_{};
  std::uint64_t last_frames_ = 0;
  board::Time last_frame_time_ = 0;
};

}  // namespace ufo::app
