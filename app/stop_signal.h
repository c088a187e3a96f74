// SIGINT, SIGTERM and SIGHUP as a request to stop: the handler only notes the
// signal; the session and the play loop look at it between steps, finish
// their files and the command exits with 128 + the signal's number.
#pragma once

#include <exception>

namespace ufo::app {

// Installs the handlers (before the terminal library, which then keeps them).
void install_stop_signals();
// The signal that asked to stop, 0 when none did.
int stop_signal();
// Forgets a noted signal (tests).
void clear_stop_signal();

// Thrown where a run notices the signal; the command's top level reports it.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal) : signal_(signal) {}
  int signal() const { return signal_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_;
};

// Throws Interrupted when a stop signal was noted.
void throw_if_stopped();

}  // namespace ufo::app
