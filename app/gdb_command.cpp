/*
 * Puts a GDB server between a session and its ARM engine. GdbAttachment wraps the engine in a
 * debug target, adds the screen command and installs a runner, so that the session's runs go
 * through GdbServer::run. serve_gdb_clients drives the same server when there is no scenario to
 * follow.
 */
#include "app/gdb_command.h"

#include "app/errors.h"
#include "app/image_io.h"
#include "engine/arm/arm_engine.h"
#include "engine/arm/gdb/arm_target.h"

namespace ufo::app {

namespace gdb = engine::arm::gdb;

GdbAttachment::GdbAttachment(Session& session, std::uint16_t port, std::ostream& out, std::ostream& log)
    : session_(session) {
  auto* arm = dynamic_cast<engine::arm::ArmEngine*>(&session.engine());
  if (arm == nullptr) {
    throw InputError(std::string("the GDB stub runs on the arm engine, not the ") + session.engine().name() +
                     " engine; the host build is debugged with the host's own gdb (see the README)");
  }
  target_ = std::make_unique<gdb::ArmTarget>(*arm);
  target_->add_monitor_command(
      "screen", "screen FILE.png      save the display (.png or .pbm)", [this](std::string_view file) {
        if (file.empty()) return gdb::MonitorReply{false, "screen: which file? e.g. monitor screen shot.png", false};
        try {
          write_image(std::string(file), session_.screen());
        } catch (const InputError& e) {
          return gdb::MonitorReply{false, std::string("screen: ") + e.what(), false};
        }
        return gdb::MonitorReply{true, "wrote " + std::string(file), false};
      });
  server_ = std::make_unique<GdbServer>(*target_, port, log);
  // Installed last: if the server cannot get its port, the constructor throws with the session's
  // runner untouched.
  session_.set_runner([this](const engine::RunLimit& limit) { return server_->run(limit); });
  out << "ufoni gdb: listening on 127.0.0.1:" << server_->port() << "; the target is halted at its reset vector"
      << std::endl;
}

// The runner captures this attachment, so it is removed before the members go; server_ is then
// destroyed before the target_ it refers to.
GdbAttachment::~GdbAttachment() { session_.set_runner(nullptr); }

// Leaves only by an exception, such as DebuggerKilled or the one for a stop signal. Once the
// firmware has ended or frozen, a connected client can still inspect it, and so can the next one.
void serve_gdb_clients(GdbServer& server) {
  server.set_pace_alone(true);
  engine::RunLimit open;
  open.stop_on_state_change = true;
  for (;;) {
    server.run(open);  // until the firmware ends or freezes
    server.serve_while_connected();
    server.wait_for_client();
  }
}

}  // namespace ufo::app
