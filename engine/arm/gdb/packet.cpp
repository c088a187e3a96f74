/*
 * Turns payloads into framed packets of GDB's remote protocol and incoming bytes back into events.
 * For sending, escape_binary() comes before frame_packet(), since the checksum covers the escaped
 * bytes; for receiving, PacketDecoder checks the sum over the bytes as they came and leaves
 * unescape_binary() to the caller. The hex helpers serve the fields inside a payload: to_hex() and
 * from_hex() work byte by byte, parse_hex_u32() reads a plain number, and the two little-endian
 * functions handle a 32-bit value with its lowest byte first.
 */
#include "engine/arm/gdb/packet.h"

namespace ufo::engine::arm::gdb {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_escape(std::uint8_t b) { return b == '#' || b == '$' || b == '}' || b == '*'; }

}  // namespace

std::uint8_t checksum(std::string_view payload) {
  std::uint8_t sum = 0;
  // The sum wraps modulo 256: "OK" is 0x4F + 0x4B = 0x9A, so frame_packet() gives $OK#9a.
  for (const char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

std::string frame_packet(std::string_view payload) {
  const std::uint8_t sum = checksum(payload);
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 0xF];
  return out;
}

std::string escape_binary(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (const std::uint8_t b : data) {
    if (needs_escape(b)) {
      out += '}';
      // '#' (0x23) goes out as '}' and 0x03; unescape_binary() undoes it with the same XOR.
      out += static_cast<char>(b ^ 0x20);
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<std::uint8_t>(data[i]);
    if (b == '}') {
      // A '}' at the end has lost the byte it belongs to, so the data is refused.
      if (++i == data.size()) return std::nullopt;
      b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) ^ 0x20);
    }
    out.push_back(b);
  }
  return out;
}

void PacketDecoder::reset() {
  // The sums and oversized_ need no reset: the next '$' or checksum digit sets them.
  state_ = State::kIdle;
  payload_.clear();
}

// The state lives in the members, so a packet may arrive split over several calls, and one call
// may append several events.
void PacketDecoder::feed(std::string_view bytes, std::vector<PacketEvent>& events) {
  for (const char c : bytes) {
    switch (state_) {
      case State::kIdle:
        if (c == '$') {
          state_ = State::kBody;
          payload_.clear();
          sum_ = 0;
          oversized_ = false;
        } else if (c == '+') {
          events.push_back({PacketEvent::Kind::kAck, {}});
        } else if (c == '-') {
          events.push_back({PacketEvent::Kind::kNak, {}});
        } else if (c == '\x03') {
          events.push_back({PacketEvent::Kind::kInterrupt, {}});
        }
        // Anything else between packets is line noise: dropped.
        break;
      case State::kBody:
        if (c == '#') {
          state_ = State::kChecksumHigh;
        } else if (c == '$') {
          // A new start inside a packet: the client gave up on the old one.
          payload_.clear();
          sum_ = 0;
          oversized_ = false;
        } else {
          // Bytes past max_payload_ are dropped but still summed, so an intact packet that is too
          // long is reported as kOversized, not as a bad checksum.
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < max_payload_) {
            payload_ += c;
          } else {
            oversized_ = true;
          }
        }
        break;
      case State::kChecksumHigh: {
        const int v = hex_value(c);
        sent_sum_valid_ = v >= 0;
        // A bad digit is only remembered: the second one is still consumed, so it is not taken for
        // a byte between packets.
        sent_sum_ = v < 0 ? 0 : v << 4;
        state_ = State::kChecksumLow;
        break;
      }
      case State::kChecksumLow: {
        const int v = hex_value(c);
        state_ = State::kIdle;
        if (!sent_sum_valid_ || v < 0 || (sent_sum_ | v) != sum_) {
          events.push_back({PacketEvent::Kind::kBadChecksum, {}});
        } else if (oversized_) {
          events.push_back({PacketEvent::Kind::kOversized, {}});
        } else {
          events.push_back({PacketEvent::Kind::kPacket, std::move(payload_)});
        }
        // A moved-from string holds an unspecified value; clearing makes it empty again.
        payload_.clear();
        break;
      }
    }
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view field) {
  // Eight digits fill 32 bits exactly, so the shifts below lose nothing.
  if (field.empty() || field.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : field) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

std::string le_hex32(std::uint32_t value) {
  // The lowest byte goes first: 0x20001000 becomes "00100020".
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return to_hex(std::span(bytes));
}

std::optional<std::uint32_t> parse_le_hex32(std::string_view eight_digits) {
  // from_hex() would take any even length; the four bytes indexed below need exactly eight digits.
  if (eight_digits.size() != 8) return std::nullopt;
  const auto bytes = from_hex(eight_digits);
  if (!bytes) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
         static_cast<std::uint32_t>((*bytes)[2]) << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

}  // namespace ufo::engine::arm::gdb
