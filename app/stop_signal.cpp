#include "app/stop_signal.h"

#include <csignal>
#include <initializer_list>

namespace ufo::app {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int signal) { g_signal = signal; }

}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or sleep returns early and the loop looks.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

int stop_signal() { return g_signal; }

void clear_stop_signal() { g_signal = 0; }

void throw_if_stopped() {
  if (const int s = g_signal) throw Interrupted(s);
}

}  // namespace ufo::app
