// `ufoni gdb` and `ufoni play --gdb`: the session's engine served to a GDB
// client as a Cortex-M target.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "app/gdb_server.h"
#include "app/session.h"

namespace ufo::engine::arm::gdb {
class ArmTarget;
}

namespace ufo::app {

// The session's engine as a GDB target, with the front end's monitor
// commands, and the server that serves it in the session's run(). Throws
// InputError when the engine is not the ARM engine or the port cannot be had.
class GdbAttachment {
 public:
  // Says on `out` where it listens; the server's messages go to `log`.
  GdbAttachment(Session& session, std::uint16_t port, std::ostream& out, std::ostream& log);
  ~GdbAttachment();
  GdbAttachment(const GdbAttachment&) = delete;
  GdbAttachment& operator=(const GdbAttachment&) = delete;

  GdbServer& server() { return *server_; }

 private:
  Session& session_;
  std::unique_ptr<engine::arm::gdb::ArmTarget> target_;
  std::unique_ptr<GdbServer> server_;
};

// Without a scenario: serves clients, one after the other, until one kills
// the program (DebuggerKilled); the target runs only when a client lets it.
[[noreturn]] void serve_gdb_clients(GdbServer& server);

}  // namespace ufo::app
