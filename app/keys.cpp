#include "app/keys.h"

namespace ufoni::app {

KeyAction action_for_key(NamedKey key) {
  switch (key) {
    case NamedKey::kLeft: return KeyAction::kSw1;
    case NamedKey::kRight: return KeyAction::kSw2;
    case NamedKey::kUp:
    case NamedKey::kSpace: return KeyAction::kSw3;
    case NamedKey::kEnter: return KeyAction::kSw4;
    case NamedKey::kEscape: return KeyAction::kQuit;
    case NamedKey::kDown: return KeyAction::kNone;
  }
  return KeyAction::kNone;
}

KeyAction action_for_char(char32_t c) {
  switch (c) {
    case 'a': case 'A': case '1': return KeyAction::kSw1;
    case 'd': case 'D': case '2': return KeyAction::kSw2;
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

KeyHold::KeyHold(Clock::duration first_hold, Clock::duration repeat_hold)
    : first_hold_(first_hold), repeat_hold_(repeat_hold) {}

void KeyHold::key_event(int button, Clock::time_point now) {
  if (button < 1 || button > 4) return;
  Hold& h = holds_[button - 1];
  // A repeat extends a running hold; an event after the hold ran out is a new press.
  h.repeating = held(button, now);
  h.active = true;
  h.last = now;
}

bool KeyHold::held(int button, Clock::time_point now) const {
  if (button < 1 || button > 4) return false;
  const Hold& h = holds_[button - 1];
  if (!h.active) return false;
  return now - h.last <= (h.repeating ? repeat_hold_ : first_hold_);
}

void KeyHold::clear() { holds_ = {}; }

}  // namespace ufoni::app
