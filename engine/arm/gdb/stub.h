// The protocol side of the GDB stub: takes the client's bytes, answers its
// packets from a Target, and tells its owner when the client wants the target
// to run, step, be left alone (detach) or ended (kill). The owner runs the
// target and hands each stop back through report_stop(). No sockets, no
// threads: the owner moves the bytes.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/arm/gdb/packet.h"
#include "engine/arm/gdb/target.h"

namespace ufo::engine::arm::gdb {

class GdbStub {
 public:
  enum class Mode : std::uint8_t {
    kHalted,    // answering the client's packets
    kRunning,   // the client waits for a stop reply (continue)
    kStepping,  // the client waits for a stop reply after one instruction
    kDetached,  // the client left the target to run on
    kKilled,    // the client asked for the program to end
  };

  using Send = std::function<void(std::string_view bytes)>;
  GdbStub(Target& target, Send send);

  // A client connected: a fresh protocol state, the target halted with `stop`
  // as the reason the client will be told.
  void connect(const StopEvent& stop);
  // The client's next bytes.
  void receive(std::string_view bytes);
  // The target, run or stepped, has stopped: the client gets the stop reply.
  void report_stop(const StopEvent& stop);

  Mode mode() const { return mode_; }
  // The client pressed Ctrl-C while the target runs; cleared by report_stop.
  bool interrupt_requested() const { return interrupt_; }
  const StopEvent& last_stop() const { return last_stop_; }

  static std::string target_description();
  static std::string memory_map_xml(const std::vector<MemoryRegion>& regions);

 private:
  void handle(const std::string& payload);
  // The reply to a packet; nullopt when the reply is a later stop (or none).
  std::optional<std::string> answer(const std::string& payload);
  std::string stop_reply(const StopEvent& stop) const;
  std::string read_registers() const;
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view args) const;
  std::string write_register(std::string_view args);
  std::string read_memory(std::string_view args);
  std::string write_memory_hex(std::string_view args);
  std::string write_memory_binary(std::string_view args);
  std::string breakpoint(std::string_view args, bool insert);
  std::string query(const std::string& payload);
  std::string monitor(std::string_view hex_command);
  std::optional<std::string> resume(std::string_view address, bool step);
  std::optional<std::string> vcont(std::string_view actions);
  void send_packet(std::string_view payload);

  Target& target_;
  Send send_;
  PacketDecoder decoder_;
  std::vector<PacketEvent> events_;
  std::deque<std::string> outbox_;  // framed packets; the front one awaits its ack
  Mode mode_ = Mode::kHalted;
  bool interrupt_ = false;
  StopEvent last_stop_;
};

}  // namespace ufo::engine::arm::gdb
