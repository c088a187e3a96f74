// GDB remote serial protocol framing: "$payload#cs" packets with a modulo-256
// checksum, '+'/'-' acknowledgements and the 0x03 interrupt byte. The client's
// bytes are untrusted: the decoder takes any byte sequence and never keeps
// more than its payload limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ufo::engine::arm::gdb {

// The largest payload taken from the client (advertised as PacketSize).
inline constexpr std::size_t kMaxPacketPayload = 16384;

std::uint8_t checksum(std::string_view payload);
// "$" payload "#" two hex digits. The payload must not hold '$' or '#'
// (hex text does not; binary data goes through escape_binary first).
std::string frame_packet(std::string_view payload);

// Binary data as packets carry it: '#', '$', '}' and '*' become '}' and the
// byte XOR 0x20.
std::string escape_binary(std::span<const std::uint8_t> data);
// The reverse; nullopt when the data ends inside an escape.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

struct PacketEvent {
  enum class Kind : std::uint8_t {
    kPacket,       // a whole packet with a good checksum: payload holds it (escapes kept)
    kBadChecksum,  // a packet whose checksum did not match or was no hex: NAK it
    kOversized,    // a good packet longer than the limit: its payload was dropped
    kInterrupt,    // 0x03 between packets
    kAck,          // '+'
    kNak,          // '-': resend the last packet
  };
  Kind kind;
  std::string payload;
};

class PacketDecoder {
 public:
  explicit PacketDecoder(std::size_t max_payload = kMaxPacketPayload) : max_payload_(max_payload) {}

  // Takes the next bytes from the client and appends the events they finish.
  void feed(std::string_view bytes, std::vector<PacketEvent>& events);
  // Forgets a packet in progress (a new client).
  void reset();

 private:
  enum class State : std::uint8_t { kIdle, kBody, kChecksumHigh, kChecksumLow };

  std::size_t max_payload_;
  State state_ = State::kIdle;
  std::string payload_;
  std::uint8_t sum_ = 0;
  bool oversized_ = false;
  int sent_sum_ = 0;
  bool sent_sum_valid_ = true;
};

// Hex text helpers for the packets' fields.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A whole field of hex digits (at most 8) as a number; nullopt otherwise.
std::optional<std::uint32_t> parse_hex_u32(std::string_view field);
// A 32-bit value as the target's memory holds it: 8 hex digits, little-endian.
std::string le_hex32(std::uint32_t value);
std::optional<std::uint32_t> parse_le_hex32(std::string_view eight_digits);

}  // namespace ufo::engine::arm::gdb
