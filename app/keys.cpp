/*
 * Turns terminal bytes into key events, maps keys and characters to actions, and turns button
 * events into the four levels the firmware reads. The parser keeps unfinished input between calls,
 * and button_of gives the number that ButtonHold::key takes. ButtonHold::key only records what
 * happened on the wall clock; ButtonHold::buttons later decides, from the frame count and virtual
 * time, what the firmware sees. Taps start and end inside buttons(), so the next release frame and
 * time are up to date only after it has been called.
 */
#include "app/keys.h"

#include <algorithm>
#include <charconv>

namespace ufo::app {
namespace {

// The number a CSI parameter field starts with, `fallback` when empty.
unsigned field_number(std::string_view field, unsigned fallback) {
  unsigned value = fallback;
  // Parsing stops at the first non-digit, so "5:3" gives 5. An empty field, a leading letter or a
  // number too large for unsigned gives the fallback.
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end == field.data()) return fallback;
  return value;
}

// The kitty protocol's event type (1 press, 2 repeat, 3 release) from a
// "MODIFIERS:EVENT" field.
KeyEventKind event_kind(std::string_view field) {
  // "1:3" is a release; "5", with no colon, and "1:", with an empty event, are both presses.
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return KeyEventKind::kPress;
  switch (field_number(field.substr(colon + 1), 1)) {
    case 2: return KeyEventKind::kRepeat;
    case 3: return KeyEventKind::kRelease;
    default: return KeyEventKind::kPress;
  }
}

}  // namespace

KeyAction action_for_key(NamedKey key) {
  switch (key) {
    case NamedKey::kLeft: return KeyAction::kSw1;
    case NamedKey::kRight: return KeyAction::kSw2;
    case NamedKey::kUp:
    case NamedKey::kSpace: return KeyAction::kSw3;
    case NamedKey::kEnter: return KeyAction::kSw4;
    case NamedKey::kEscape: return KeyAction::kQuit;
    // Down is a known key without a use; naming it keeps the switch complete, so a compiler can
    // warn when a new key is added.
    case NamedKey::kDown: return KeyAction::kNone;
  }
  return KeyAction::kNone;
}

KeyAction action_for_char(char32_t c) {
  switch (c) {
    case 'a': case 'A': case '1': return KeyAction::kSw1;
    case 'd': case 'D': case '2': return KeyAction::kSw2;
    // Goes through action_for_key so that the letter and the named key cannot drift apart; space
    // and Enter do the same.
    case 'w': case 'W': case '3': return action_for_key(NamedKey::kUp);
    case ' ': return action_for_key(NamedKey::kSpace);
    case '4': case '\n': case '\r': return action_for_key(NamedKey::kEnter);
    case 'p': case 'P': return KeyAction::kPause;
    case 'q': case 'Q': case 27: return KeyAction::kQuit;
    default: return KeyAction::kNone;
  }
}

int button_of(KeyAction action) {
  switch (action) {
    case KeyAction::kSw1: return 1;
    case KeyAction::kSw2: return 2;
    case KeyAction::kSw3: return 3;
    case KeyAction::kSw4: return 4;
    default: return 0;
  }
}

const char* key_mode_text(KeyMode mode) {
  return mode == KeyMode::kPressRelease ? "KEYS: PRESS/RELEASE" : "KEYS: TAP/REPEAT";
}

// ------------------------------------------------------------ terminal input

std::vector<KeyEvent> TermKeyParser::feed(std::string_view bytes, bool escape_at_end) {
  // Works through pending_ from the front and erases only what was consumed. A break leaves i on
  // the ESC of an unfinished sequence, which is then parsed again from its start with the next
  // bytes.
  pending_ += bytes;
  std::vector<KeyEvent> out;
  std::size_t i = 0;
  const std::string& b = pending_;
  while (i < b.size()) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c != 0x1b) {
      // Ctrl-C arrives as byte 3 when the terminal does not turn it into a signal. Bytes from 0x80
      // up, such as UTF-8 parts, are dropped.
      if (c == 0x03) out.push_back({KeyAction::kInterrupt, KeyEventKind::kPress});
      else if (c < 0x80) out.push_back({action_for_char(c), KeyEventKind::kPress});
      ++i;
      continue;
    }
    if (i + 1 == b.size()) {  // Escape alone
      if (!escape_at_end) break;
      out.push_back({KeyAction::kQuit, KeyEventKind::kPress});
      ++i;
      continue;
    }
    if (b[i + 1] == 'O') {  // SS3: cursor keys in application mode
      if (i + 2 == b.size()) break;
      switch (b[i + 2]) {
        case 'A': out.push_back({action_for_key(NamedKey::kUp), KeyEventKind::kPress}); break;
        case 'C': out.push_back({action_for_key(NamedKey::kRight), KeyEventKind::kPress}); break;
        case 'D': out.push_back({action_for_key(NamedKey::kLeft), KeyEventKind::kPress}); break;
        case 'M': out.push_back({action_for_key(NamedKey::kEnter), KeyEventKind::kPress}); break;
        default: break;
      }
      i += 3;
      continue;
    }
    if (b[i + 1] != '[') {  // Escape, then another key
      out.push_back({KeyAction::kQuit, KeyEventKind::kPress});
      // Consumes only the ESC; the byte after it is handled as a key of its own in the next round.
      ++i;
      continue;
    }
    // Looks for the final byte, the first one outside 0x20 to 0x3F. For ESC [ 1;1:3 C the
    // parameters are "1;1:3" and the final is 'C', a release of Right.
    std::size_t j = i + 2;
    while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 && static_cast<unsigned char>(b[j]) <= 0x3F) ++j;
    if (j == b.size()) {
      // A cut sequence waits for its end, unless it is far too long to be one.
      if (j - i > 64) i = j;
      break;
    }
    csi(std::string_view(b).substr(i + 2, j - i - 2), b[j], out);
    i = j + 1;
  }
  // Must come after the loop, since b refers to pending_ and csi gets views into it.
  pending_.erase(0, i);
  std::erase_if(out, [](const KeyEvent& e) { return e.action == KeyAction::kNone; });
  return out;
}

void TermKeyParser::csi(std::string_view params, char final, std::vector<KeyEvent>& out) {
  // Replies to queries start with '?'. They are noted for the caller to ask about and never become
  // key events.
  if (!params.empty() && params[0] == '?') {
    if (final == 'u') protocol_flags_ = static_cast<int>(field_number(params.substr(1), 0));
    if (final == 'c') attributes_seen_ = true;
    return;
  }
  const std::size_t semi = params.find(';');
  const std::string_view first = params.substr(0, semi);
  const std::string_view second = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
  const KeyEventKind kind = event_kind(second);
  // The protocol sends the modifier bits plus one, so Ctrl (bit 4) arrives as 5: "99;5" with final
  // 'u' is Ctrl-C.
  const unsigned modifiers = field_number(second, 1) - 1;
  KeyAction action = KeyAction::kNone;
  switch (final) {
    case 'A': action = action_for_key(NamedKey::kUp); break;
    case 'B': action = action_for_key(NamedKey::kDown); break;
    case 'C': action = action_for_key(NamedKey::kRight); break;
    case 'D': action = action_for_key(NamedKey::kLeft); break;
    case 'u': {
      // The key field may carry alternate codes after a colon; only the first counts, so "97:65"
      // is 97, 'a'.
      const unsigned key = field_number(first.substr(0, first.find(':')), 0);
      if ((modifiers & 4) != 0) {  // Ctrl: only Ctrl-C means something (stop)
        if (key == 'c' && kind == KeyEventKind::kPress) action = KeyAction::kInterrupt;
        break;
      }
      if (key == 13 || key == 57414) action = action_for_key(NamedKey::kEnter);  // Enter, keypad Enter
      else if (key == 27) action = action_for_key(NamedKey::kEscape);
      else if (key == 32) action = action_for_key(NamedKey::kSpace);
      else if (key < 128) action = action_for_char(key);
      break;
    }
    default: break;
  }
  // Only presses of the keys that are not buttons count (quit, pause).
  if (button_of(action) == 0 && kind != KeyEventKind::kPress) return;
  out.push_back({action, kind});
}

// ----------------------------------------------------------------- buttons

ButtonHold::ButtonHold(KeyMode mode, Clock::duration repeat_gap) : mode_(mode), repeat_gap_(repeat_gap) {}

void ButtonHold::key(int button, KeyEventKind kind, Clock::time_point now) {
  if (button < 1 || button > 4) return;
  Key& k = keys_[button - 1];
  // A release leaves tap_pending and tap_on alone, so a press and release between two boundaries
  // still reaches the firmware for a frame.
  if (kind == KeyEventKind::kRelease) {
    k.down = false;
    k.repeating = false;
    k.ignore_hold = false;
    return;
  }
  if (mode_ == KeyMode::kPressRelease) {
    // Only a press of a key that is up starts a tap. A repeat just marks the key as down, which
    // also restores a held key after clear().
    if (kind == KeyEventKind::kPress && !k.down) {
      k.tap_pending = true;
      k.ignore_hold = false;
    }
    k.down = true;
    return;
  }
  // Without releases, an event soon after the last is an auto-repeat;
  // anything else is a new press.
  const bool repeat = k.seen && now - k.last <= repeat_gap_;
  if (!repeat) {
    k.tap_pending = true;
    k.repeating = false;
    k.ignore_hold = false;
  } else {
    k.repeating = true;
  }
  k.seen = true;
  k.last = now;
}

bool ButtonHold::down(const Key& k, Clock::time_point now) const {
  if (mode_ == KeyMode::kPressRelease) return k.down;
  // With no release to see, a hold ends by itself once repeat_gap_ has passed without another
  // repeat.
  return k.repeating && now - k.last <= repeat_gap_;
}

std::array<bool, 4> ButtonHold::buttons(Clock::time_point now, std::uint64_t frames,
                                        board::Time virtual_now, bool at_boundary) {
  // A changed count is first noticed here, so the frame's time is that of this call.
  if (frames != last_frames_) {
    last_frames_ = frames;
    last_frame_time_ = virtual_now;
  }
  const bool still = virtual_now >= last_frame_time_ + kStillScreen;
  if (!at_boundary && !still) return applied_;
  std::array<bool, 4> held{};
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    Key& k = keys_[i];
    // Old taps end before new ones start, so a press waiting at the same boundary gets a full tap
    // of its own.
    if (k.tap_on && (frames >= k.tap_end_frame || virtual_now >= k.tap_end_time)) k.tap_on = false;
    if (k.tap_pending) {
      k.tap_pending = false;
      k.tap_on = true;
      if (still) {
        // The end screen acts on the press at once; the game it starts must
        // not see the key.
        k.tap_end_frame = frames + 1;
        k.tap_end_time = virtual_now + kStillTap;
        k.ignore_hold = true;
      } else {
        // Read once, right after this boundary.
        k.tap_end_frame = frames + 1;
        k.tap_end_time = UINT64_MAX;
      }
    }
    // The tap covers a short press and down() a longer one; ignore_hold mutes the second until the
    // key is released or pressed anew.
    held[i] = k.tap_on || (down(k, now) && !k.ignore_hold);
  }
  applied_ = held;
  return held;
}

std::uint64_t ButtonHold::next_release_frame() const {
  std::uint64_t frame = UINT64_MAX;
  for (const Key& k : keys_) {
    if (k.tap_on) frame = std::min(frame, k.tap_end_frame);
  }
  return frame;
}

board::Time ButtonHold::next_release_time() const {
  board::Time t = UINT64_MAX;
  for (const Key& k : keys_) {
    if (k.tap_on) t = std::min(t, k.tap_end_time);
  }
  return t;
}

// applied_ is kept, so the firmware sees the keys let go at the next boundary, or at once on a
// still screen.
void ButtonHold::clear() { keys_ = {}; }

}  // namespace ufo::app
