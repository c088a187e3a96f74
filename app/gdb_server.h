// The GDB stub on a TCP socket: listens on 127.0.0.1 only, serves one client
// at a time (a second is refused with a message), and runs the target for the
// client. It takes the engine's place in Session::run, so a scenario's steps
// and the play loop go on in virtual time while the client lets the target
// run, and virtual time stands still while the client holds it halted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/arm/gdb/debug_target.h"
#include "engine/arm/gdb/stub.h"
#include "engine/engine.h"

namespace ufo::app {

// The client killed the program: the command ends.
class DebuggerKilled : public std::runtime_error {
 public:
  DebuggerKilled() : std::runtime_error("killed by the debugger") {}
};

class GdbServer {
 public:
  // Throws InputError when the port cannot be had.
  GdbServer(engine::arm::gdb::DebugTarget& target, std::uint16_t port, std::ostream& log);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Blocking (the default): a halted target holds run() until the client
  // resumes it. Not blocking (a front end that must keep drawing): run()
  // returns within a few milliseconds while the target is halted.
  void set_blocking(bool blocking) { blocking_ = blocking; }
  // With no client and nothing else to follow (no scenario), a target left
  // running runs at the wall clock's pace rather than as fast as it can.
  void set_pace_alone(bool pace) { pace_alone_ = pace; }

  // Runs the target toward the limit as the client allows; the engine's
  // StopReason once the limit or a state change is reached, nullopt when it
  // returns early, not blocking, with the target halted. Until the first
  // client connects the target stands halted at its reset vector. Throws
  // DebuggerKilled when the client kills the program, Interrupted on a stop
  // signal.
  std::optional<engine::StopReason> run(const engine::RunLimit& limit);

  // While a client is connected, serves it: runs the target when it asks
  // (with no limit of time) and answers it while halted; returns when it has
  // detached or left. Throws DebuggerKilled as run() does.
  void serve_while_connected();
  // Waits, the target halted, until a client connects.
  void wait_for_client();

  bool connected() const;
  // A client holds the running firmware stopped.
  bool halted() const;

 private:
  class Socket;

  bool held() const;
  bool client_runs_target() const;
  std::optional<engine::StopReason> run_for(const engine::RunLimit& limit, bool until_client_gone);
  void report_state_stop();
  void wait(int timeout_ms);
  void accept_client();
  void read_client();
  void drop_client(const char* why);
  void after_packets();
  void send(std::string_view bytes);

  engine::arm::gdb::DebugTarget& target_;
  std::ostream& log_;
  std::unique_ptr<Socket> listener_;
  std::unique_ptr<Socket> client_;
  std::uint16_t port_ = 0;
  engine::arm::gdb::GdbStub stub_;
  bool blocking_ = true;
  // Halted with no client: at the start, or after a client left a halted target.
  bool hold_without_client_ = true;
  bool client_failed_ = false;  // a send failed: drop the client once the stub is done
  bool pace_alone_ = false;
  std::optional<std::pair<std::chrono::steady_clock::time_point, board::Time>> alone_since_;
};

}  // namespace ufo::app
