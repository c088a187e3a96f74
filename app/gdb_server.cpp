/*
 * Serves one GDB client over loopback TCP and runs the debug target on its behalf, all in the
 * caller's thread. run_for is the centre: it alternates between wait(), which polls the sockets
 * and feeds received bytes to the stub, and short runs of the target. The stub's mode says whether
 * a connected client lets the target go; with no client, hold_without_client_ decides. The stub
 * answers through send(), which only marks a broken connection, and the client is dropped later,
 * outside the stub's call.
 */
#include "app/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/errors.h"
#include "app/stop_signal.h"

namespace ufo::app {
namespace {

namespace gdb = engine::arm::gdb;

// Virtual time run between two looks at the client (for its Ctrl-C).
constexpr board::Time kSlice = 2 * board::kMillisecond;

// Sent as plain text, not as a GDB packet, just before the connection is closed.
constexpr std::string_view kRefused = "ufoni gdb: another debugger is connected; one client at a time\n";

}  // namespace

// Owns a descriptor and closes it on destruction, so resetting client_ is what hangs up.
class GdbServer::Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

GdbServer::GdbServer(gdb::DebugTarget& target, std::uint16_t port, std::ostream& log)
    : target_(target), log_(log), stub_(target, [this](std::string_view bytes) { send(bytes); }) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw InputError(std::string("gdb: no socket: ") + std::strerror(errno));
  // Owned from here on, so that the throw below closes it.
  listener_ = std::make_unique<Socket>(fd);
  // Lets a restarted server bind the port while connections of the previous run linger in the TCP
  // stack.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    throw InputError("gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  // Port 0 asks the system for a free port, so the real number is read back for port().
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() = default;

bool GdbServer::connected() const { return client_ != nullptr; }

// Narrower than held(): firmware that has ended or frozen does not count as halted.
bool GdbServer::halted() const { return held() && target_.state() == engine::FirmwareState::kRunning; }

bool GdbServer::held() const {
  return client_ ? stub_.mode() == gdb::GdbStub::Mode::kHalted : hold_without_client_;
}

bool GdbServer::client_runs_target() const {
  return client_ && (stub_.mode() == gdb::GdbStub::Mode::kRunning || stub_.mode() == gdb::GdbStub::Mode::kStepping);
}

std::optional<engine::StopReason> GdbServer::run(const engine::RunLimit& limit) { return run_for(limit, false); }

// Waits without a timeout while the client only inspects, and enters run_for when it continues or
// steps. run_for comes back once the client is gone or no longer runs the target.
void GdbServer::serve_while_connected() {
  engine::RunLimit open;
  open.stop_on_state_change = true;
  while (client_) {
    if (client_runs_target()) {
      run_for(open, true);
    } else {
      wait(-1);
    }
  }
}

void GdbServer::wait_for_client() {
  while (!client_) wait(-1);
}

// Reports an end or a freeze only to a client that has a continue or step outstanding; a halted
// one expects no stop reply.
void GdbServer::report_state_stop() {
  if (!client_runs_target()) return;
  stub_.report_stop({target_.state() == engine::FirmwareState::kEnded ? gdb::StopKind::kEnded
                                                                       : gdb::StopKind::kFrozen});
}

// Each pass looks at the sockets first, then settles whether the target may run, and only then
// runs a slice or a step. nullopt comes back only when not blocking with the target held. With
// until_client_gone, kTime also means that the client left or stopped running the target, not that
// the limit was reached.
std::optional<engine::StopReason> GdbServer::run_for(const engine::RunLimit& limit, bool until_client_gone) {
  for (;;) {
    wait(0);
    if (until_client_gone && !client_) return engine::StopReason::kTime;
    const bool firmware_runs = target_.state() == engine::FirmwareState::kRunning;
    if (!firmware_runs) report_state_stop();
    if (firmware_runs && held()) {
      // Virtual time stands still while the client (or no client yet) holds the target.
      if (!blocking_) {
        // Gives the client up to 10 ms to resume; if it does, the loop goes on, otherwise the
        // front end gets its turn to draw.
        wait(10);
        if (held()) return std::nullopt;
      } else {
        wait(-1);
      }
      continue;
    }
    if (until_client_gone && !client_runs_target()) return engine::StopReason::kTime;
    if (client_runs_target() && stub_.interrupt_requested()) {
      stub_.report_stop({gdb::StopKind::kInterrupted});
      continue;
    }
    const bool stepping = client_ && stub_.mode() == gdb::GdbStub::Mode::kStepping && firmware_runs;
    engine::RunLimit slice = limit;
    // With the target at 5 ms and the limit at 20 ms the slice ends at 7 ms. Once the limit is
    // reached the slice keeps it unchanged, so the run can report it.
    if (target_.now() < limit.until) slice.until = std::min(limit.until, target_.now() + kSlice);
    if (pace_alone_ && !client_) {
      // Nobody watches: the game runs on at the wall clock's pace, not flat out.
      const auto wall = std::chrono::steady_clock::now();
      // Pairs a wall time with a virtual time as the start of the pacing. From a start at 3 s
      // virtual, 250 ms later on the wall clock the target may reach 3.25 s.
      if (!alone_since_) alone_since_ = std::make_pair(wall, target_.now());
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(wall - alone_since_->first);
      const board::Time allowed =
          alone_since_->second + static_cast<board::Time>(elapsed.count()) * board::kMicrosecond;
      if (target_.now() >= allowed) {
        // Sleeps in poll, so a client that connects ends the pause early.
        wait(5);
        continue;
      }
      slice.until = std::min(slice.until, allowed);
    }
    const gdb::RunOutcome outcome = stepping ? target_.step(limit) : target_.run(slice);
    if (outcome.stop) {
      if (client_runs_target()) stub_.report_stop(*outcome.stop);
      continue;
    }
    if (target_.state() != engine::FirmwareState::kRunning) report_state_stop();
    // Only the slice ran out, not the caller's limit: go round to look at the client again.
    if (outcome.reason == engine::StopReason::kTime && slice.until < limit.until) continue;
    return outcome.reason;
  }
}

// Handles at most one read and one accept. A timeout of 0 only looks, -1 blocks. A poll
// interrupted by a signal returns with nothing done, so callers loop and test their condition
// again.
void GdbServer::wait(int timeout_ms) {
  std::array<pollfd, 2> fds{};
  fds[0] = {listener_->fd(), POLLIN, 0};
  nfds_t count = 1;
  if (client_) {
    fds[1] = {client_->fd(), POLLIN, 0};
    count = 2;
  }
  const int ready = ::poll(fds.data(), count, timeout_ms);
  throw_if_stopped();  // a stop signal ends a wait at once
  if (ready <= 0) return;
  // The client is read before the listener is served: if it has just left, its place is free for a
  // debugger connecting in the same poll.
  if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_client();
  if ((fds[0].revents & POLLIN) != 0) accept_client();
}

void GdbServer::accept_client() {
  const int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Owned before the check below, so a refused connection is closed on return.
  auto socket = std::make_unique<Socket>(fd);
  if (client_) {
    ::send(fd, kRefused.data(), kRefused.size(), MSG_NOSIGNAL);
    log_ << "ufoni gdb: refused a second debugger connection\n" << std::flush;
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // many small packets: no batching delay
  client_ = std::move(socket);
  client_failed_ = false;
  // The next time without a client starts a new pairing; otherwise time spent under the debugger
  // would count as time to catch up.
  alone_since_.reset();
  hold_without_client_ = false;
  gdb::StopEvent stop;
  if (target_.state() == engine::FirmwareState::kEnded) stop.kind = gdb::StopKind::kEnded;
  if (target_.state() == engine::FirmwareState::kFrozen) stop.kind = gdb::StopKind::kFrozen;
  // client_ must be set by now, because send() discards whatever the stub writes while there is
  // none.
  stub_.connect(stop);
  log_ << "ufoni gdb: debugger connected; the target is halted at " << static_cast<double>(target_.now()) / board::kSecond
       << " s\n"
       << std::flush;
}

void GdbServer::read_client() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::recv(client_->fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  // Zero bytes means the peer closed the connection. The errors excepted here only mean that there
  // is nothing to read yet.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    drop_client("the debugger left");
    return;
  }
  if (n < 0) return;
  stub_.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  after_packets();
}

// Acts on the mode the stub was left in by the packets. This happens after receive() has returned,
// so the socket is not destroyed while the stub may still be writing to it.
void GdbServer::after_packets() {
  switch (stub_.mode()) {
    case gdb::GdbStub::Mode::kDetached:
      client_.reset();
      hold_without_client_ = false;
      log_ << "ufoni gdb: debugger detached; the game runs on\n" << std::flush;
      return;
    case gdb::GdbStub::Mode::kKilled:
      client_.reset();
      throw DebuggerKilled();
    default:
      if (client_failed_) drop_client("the connection failed");
      return;
  }
}

void GdbServer::drop_client(const char* why) {
  // A halted target stays halted for the next client; a running one runs on.
  const bool was_halted = stub_.mode() == gdb::GdbStub::Mode::kHalted;
  hold_without_client_ = was_halted;
  target_.clear_debug_state();
  client_.reset();
  const char* target = target_.state() != engine::FirmwareState::kRunning
                           ? "; the firmware is " : was_halted ? "; the target stays halted" : "; the game runs on";
  log_ << "ufoni gdb: " << why << target
       << (target_.state() != engine::FirmwareState::kRunning ? engine::state_name(target_.state()) : "")
       << ", waiting for the next debugger\n"
       << std::flush;
}

// The stub's output path. It repeats until all bytes are out, since a send may take only part of
// them. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
// process.
void GdbServer::send(std::string_view bytes) {
  if (!client_ || client_failed_) return;
  while (!bytes.empty()) {
    const ssize_t n = ::send(client_->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      client_failed_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace ufo::app
