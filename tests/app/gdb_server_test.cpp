// The GDB stub's socket side against a fake machine: one client at a time,
// Ctrl-C over the wire, detach, a client that vanishes, and time that stands
// still while the client holds the target.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "app/errors.h"
#include "app/gdb_server.h"
#include "engine/arm/gdb/packet.h"

namespace ufo::app {
namespace {

namespace gdb = engine::arm::gdb;

// One instruction a microsecond; the PC counts up by 2 from 0x100.
class FakeMachine final : public gdb::DebugTarget {
 public:
  // The PC is the only register with a real value. Stop replies carry it, so the tests can tell
  // from it how far the machine got.
  std::uint32_t read_register(int n) const override { return n == gdb::kRegisterPc ? pc() : 0; }
  void write_register(int, std::uint32_t) override {}
  std::size_t read_memory(std::uint32_t, std::span<std::uint8_t> out) override { return out.size(); }
  bool write_memory(std::uint32_t, std::span<const std::uint8_t>) override { return true; }
  // A duplicate address returns false here, and removing an address that is not set returns false
  // below.
  bool add_breakpoint(std::uint32_t a) override { return breakpoints.insert(a).second; }
  bool remove_breakpoint(std::uint32_t a) override { return breakpoints.erase(a) == 1; }
  bool add_watchpoint(gdb::WatchType, std::uint32_t, std::uint32_t) override { return false; }
  bool remove_watchpoint(gdb::WatchType, std::uint32_t, std::uint32_t) override { return false; }
  void clear_debug_state() override { breakpoints.clear(); }
  gdb::MonitorReply monitor(std::string_view) override { return {true, "time", false}; }
  std::vector<gdb::MemoryRegion> memory_map() const override { return {}; }

  gdb::RunOutcome run(const engine::RunLimit& limit) override {
    if (time_ >= limit.until) return {std::nullopt, engine::StopReason::kTime};
    // Rounded up, so a limit that falls inside a microsecond still gets its instruction and room
    // is at least 1 once the check above has passed.
    const std::uint64_t room = (limit.until - time_ + board::kMicrosecond - 1) / board::kMicrosecond;
    // The first breakpoint ahead (the one at the PC itself is run over).
    std::uint64_t stop_after = room;
    // Distances are counted in instructions from 0x100. For a breakpoint at 0x200 that is 0x100 /
    // 2 = 128, less the instructions already run. The PC never drops below 0x100, so skipping
    // addresses at or behind it also keeps the unsigned subtraction from wrapping. Odd offsets are
    // skipped because the PC never lands on them.
    for (const std::uint32_t b : breakpoints) {
      if (b <= pc() || (b - 0x100) % 2 != 0) continue;
      stop_after = std::min<std::uint64_t>(stop_after, (b - 0x100) / 2 - instructions_);
    }
    instructions_ += stop_after;
    time_ += stop_after * board::kMicrosecond;
    if (stop_after < room) return {gdb::StopEvent{gdb::StopKind::kBreakpoint}};
    // The rounding up may have carried the time past the limit. Setting it back lets a test expect
    // now() to equal the limit exactly.
    time_ = limit.until;
    return {std::nullopt, engine::StopReason::kTime};
  }
  // Breakpoints are not looked at: a step is one instruction and one microsecond, unless the limit
  // has already been reached.
  gdb::RunOutcome step(const engine::RunLimit& limit) override {
    if (time_ >= limit.until) return {std::nullopt, engine::StopReason::kTime};
    time_ += board::kMicrosecond;
    ++instructions_;
    return {gdb::StopEvent{gdb::StopKind::kStep}};
  }
  engine::FirmwareState state() const override { return engine::FirmwareState::kRunning; }
  board::Time now() const override { return time_; }

  std::uint32_t pc() const { return 0x100 + 2 * static_cast<std::uint32_t>(instructions_); }
  // Public so that a test can check what the server left set.
  std::set<std::uint32_t> breakpoints;

 private:
  board::Time time_ = 0;
  std::uint64_t instructions_ = 0;
};

// A client on its own thread, talking the protocol over a real socket.
class Wire {
 public:
  explicit Wire(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};  // a test that goes wrong fails, it does not hang
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Wire() { close(); }
  // Resetting the descriptor makes a second call harmless, so the destructor can follow an
  // explicit close.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL matters when the stub has already closed the connection: without it the write
  // would raise SIGPIPE and end the whole test program.
  void send_raw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends a packet and returns the next packet from the stub (acked).
  std::string ask(std::string_view payload) {
    send_raw(gdb::frame_packet(payload));
    return next();
  }
  // Returns the oldest packet not yet handed out and acknowledges it. Events before it, such as
  // the stub's own acknowledgements, are dropped, while later ones stay queued for the next call.
  // "<closed>" stands for a closed connection, a socket error or five seconds of silence alike.
  std::string next() {
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->kind == gdb::PacketEvent::Kind::kPacket) {
          std::string p = it->payload;
          events_.erase(events_.begin(), it + 1);
          send_raw("+");
          return p;
        }
      }
      events_.clear();
      const std::string bytes = read_some();
      if (bytes.empty()) return "<closed>";
      decoder_.feed(bytes, events_);
    }
  }
  // Raw bytes, bypassing the decoder, for text that is not framed as a packet.
  std::string read_some() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool connected_ = false;
  // Kept across reads, since TCP may deliver one packet in several pieces.
  gdb::PacketDecoder decoder_;
  std::vector<gdb::PacketEvent> events_;
};

// The limit is an absolute machine time, not a duration.
engine::RunLimit until(board::Time t) {
  engine::RunLimit limit;
  limit.until = t;
  return limit;
}

TEST(GdbServerTest, ServesOneClientBreakpointsCtrlCAndDetach) {
  FakeMachine machine;
  std::ostringstream log;
  GdbServer server(machine, 0, log);
  ASSERT_NE(server.port(), 0);  // port 0: the system picked one
  std::string stop_at_start, at_breakpoint, second_client, after_interrupt, detached;
  // Starts at 1 so that the check for 0 below passes only if the client thread really stored the
  // halted time.
  board::Time time_while_halted = 1;
  std::thread client([&] {
    Wire w(server.port());
    ASSERT_TRUE(w.connected());
    stop_at_start = w.ask("?");
    // Halted: the machine's time stays where it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    time_while_halted = machine.now();
    w.ask("Z0,200,2");
    // Sent without ask() because the reply to a continue comes only when the target stops, and
    // next() waits for that stop.
    w.send_raw(gdb::frame_packet("c"));
    at_breakpoint = w.next();
    {
      Wire other(server.port());
      second_client = other.read_some();  // the message, then the stub closes it
    }
    w.ask("z0,200,2");
    w.send_raw(gdb::frame_packet("vCont;c"));
    // Leaves the server time to resume the target, so that the interrupt meets a running machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The interrupt is a single bare byte in the protocol, with no packet framing around it.
    w.send_raw("\x03");
    after_interrupt = w.next();
    detached = w.ask("D");
  });
  const auto reason = server.run(until(600 * board::kSecond));
  // The strings the client filled are compared only after the join, so they need no lock.
  client.join();
  EXPECT_EQ(reason, engine::StopReason::kTime);
  EXPECT_EQ(machine.now(), 600 * board::kSecond);  // detached, it ran on to the limit
  // The two digits after T are the signal number in hex: 05 is a trap, as for a breakpoint, and 02
  // further down is the interrupt.
  EXPECT_EQ(stop_at_start.substr(0, 3), "T05");
  EXPECT_EQ(time_while_halted, 0u);
  EXPECT_EQ(at_breakpoint.substr(0, 3), "T05");
  // Register 0f is number 15, the PC, sent low byte first: 0x200 becomes 00020000.
  EXPECT_NE(at_breakpoint.find("0f:" + gdb::le_hex32(0x200)), std::string::npos) << at_breakpoint;
  EXPECT_NE(second_client.find("one client at a time"), std::string::npos) << second_client;
  EXPECT_EQ(after_interrupt.substr(0, 3), "T02");
  EXPECT_EQ(detached, "OK");
  EXPECT_FALSE(server.connected());
  EXPECT_NE(log.str().find("refused"), std::string::npos);
}

TEST(GdbServerTest, AClientThatVanishesLeavesTheTargetForTheNext) {
  FakeMachine machine;
  std::ostringstream log;
  GdbServer server(machine, 0, log);
  std::string second_stop;
  board::Time when_second_connected = 0;
  std::thread client([&] {
    {
      Wire w(server.port());
      w.ask("Z0,300,2");
      w.send_raw(gdb::frame_packet("c"));
      w.next();  // at the breakpoint
      w.send_raw(gdb::frame_packet("c"));
    }  // gone while the target runs: it runs on, its breakpoints gone
    // Until the server has seen the first one go (before, it refuses).
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Wire w(server.port());
      // A refused connection yields no packet, so ask() ends with "<closed>" and the loop tries
      // again, up to 100 times with 20 ms before each.
      second_stop = w.ask("?");
      if (second_stop == "<closed>") continue;
      when_second_connected = machine.now();
      // The kill request is what ends run() on the main thread, by way of the exception expected
      // there.
      w.ask("k");
      break;
    }
  });
  EXPECT_THROW(server.run(until(3600 * board::kSecond)), DebuggerKilled);
  client.join();
  // Neither client sends a z0, so an empty set means the server itself cleared the breakpoint.
  EXPECT_TRUE(machine.breakpoints.empty());
  // The breakpoint at 0x300 lies 256 instructions, so 256 microseconds, from the start. A later
  // time shows that the machine moved on after the first client left.
  EXPECT_GT(when_second_connected, (0x300 - 0x100) / 2 * board::kMicrosecond);
  EXPECT_EQ(second_stop.substr(0, 3), "T05");
  EXPECT_NE(log.str().find("the game runs on"), std::string::npos) << log.str();
}

TEST(GdbServerTest, StepsAndNonBlockingReturnWhileHalted) {
  FakeMachine machine;
  std::ostringstream log;
  GdbServer server(machine, 0, log);
  server.set_blocking(false);
  // No client yet: the target stands halted and run() comes back at once.
  EXPECT_EQ(server.run(until(board::kSecond)), std::nullopt);
  EXPECT_TRUE(server.halted());
  // Atomic because the main thread polls it while the client thread is still running.
  std::atomic<bool> done{false};
  std::string stepped;
  std::thread client([&] {
    Wire w(server.port());
    w.ask("?");
    w.send_raw(gdb::frame_packet("s"));
    stepped = w.next();
    w.ask("D");
    done = true;
  });
  while (!done || server.connected()) server.run(until(board::kSecond));
  client.join();
  // One step from 0x100 moves the PC by 2.
  EXPECT_NE(stepped.find("0f:" + gdb::le_hex32(0x102)), std::string::npos) << stepped;
  EXPECT_EQ(server.run(until(board::kSecond)), engine::StopReason::kTime);
  EXPECT_EQ(machine.now(), board::kSecond);
}

TEST(GdbServerTest, APortInUseIsAClearError) {
  FakeMachine machine;
  std::ostringstream log;
  // The system picks a free port for the first server, which still holds it when the second one
  // asks for the same number.
  GdbServer first(machine, 0, log);
  try {
    GdbServer second(machine, first.port(), log);
    FAIL() << "a second server on the same port";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace ufo::app
