// Feeds arbitrary bytes to the GDB stub as a client would send them. The
// first byte picks how: raw bytes (framing, checksums, acks, Ctrl-C), or
// newline-separated payloads framed with good checksums, so that the packet
// handlers see most inputs. Whatever comes, the stub must answer within the
// protocol: well-framed packets only, never larger than its packet limit,
// never touching memory outside the target's map.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/arm/gdb/packet.h"
#include "engine/arm/gdb/stub.h"

namespace {

using namespace ufo::engine::arm::gdb;

class FuzzTarget final : public Target {
 public:
  static constexpr std::uint32_t kRamBase = 0x1FFFF000, kRamSize = 0x400;

  std::uint32_t read_register(int n) const override {
    if (n < 0 || n >= kRegisterCount) std::abort();
    return registers_[static_cast<std::size_t>(n)];
  }
  void write_register(int n, std::uint32_t v) override {
    if (n < 0 || n >= kRegisterCount) std::abort();
    registers_[static_cast<std::size_t>(n)] = v;
  }
  std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
    if (out.size() > kMaxPacketPayload) std::abort();
    std::size_t n = 0;
    while (n < out.size() && in_ram(std::uint64_t{address} + n)) {
      out[n] = ram_[address + n - kRamBase];
      ++n;
    }
    return n;
  }
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (bytes.empty() || !in_ram(address) || !in_ram(std::uint64_t{address} + bytes.size() - 1)) return false;
    std::copy(bytes.begin(), bytes.end(), ram_.begin() + (address - kRamBase));
    return true;
  }
  bool add_breakpoint(std::uint32_t a) override { return (a & 1) == 0; }
  bool remove_breakpoint(std::uint32_t a) override { return (a & 1) == 0; }
  bool add_watchpoint(WatchType, std::uint32_t a, std::uint32_t len) override {
    return len > 0 && in_ram(a);
  }
  bool remove_watchpoint(WatchType, std::uint32_t a, std::uint32_t) override { return in_ram(a); }
  void clear_debug_state() override {}
  MonitorReply monitor(std::string_view command) override {
    return {command.size() % 2 == 0, std::string(command), command == "reset halt"};
  }
  std::vector<MemoryRegion> memory_map() const override {
    return {{MemoryRegion::Kind::kReadWrite, kRamBase, kRamSize}};
  }

 private:
  static bool in_ram(std::uint64_t a) { return a >= kRamBase && a < kRamBase + kRamSize; }
  std::array<std::uint32_t, kRegisterCount> registers_{};
  std::array<std::uint8_t, kRamSize> ram_{};
};

// Checks what the stub sent: packets with good checksums within the limit.
void check_output(std::string_view out) {
  PacketDecoder decoder(kMaxPacketPayload + 1);
  std::vector<PacketEvent> events;
  decoder.feed(out, events);
  for (const PacketEvent& e : events) {
    if (e.kind == PacketEvent::Kind::kBadChecksum) std::abort();
    if (e.kind == PacketEvent::Kind::kOversized) std::abort();
    if (e.kind == PacketEvent::Kind::kPacket && e.payload.size() > kMaxPacketPayload) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzTarget target;
  std::string out;
  GdbStub stub(target, [&out](std::string_view bytes) { out += bytes; });
  stub.connect({});
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto deliver = [&](std::string_view bytes) {
    stub.receive(bytes);
    // A resumed target stops at once, so that the next packets are answered.
    if (stub.mode() == GdbStub::Mode::kRunning || stub.mode() == GdbStub::Mode::kStepping) {
      stub.report_stop({static_cast<StopKind>(bytes.size() % 7), 0x1FFFF000, WatchType::kAccess});
    }
    if (stub.mode() == GdbStub::Mode::kDetached || stub.mode() == GdbStub::Mode::kKilled) stub.connect({});
    stub.receive("+");
    check_output(out);
    out.clear();
  };

  if (data[0] % 2 == 0) {
    deliver(input);
  } else {
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      deliver(frame_packet(input.substr(start, end - start)));
      start = end + 1;
    }
  }
  return 0;
}
