/*
 * Answers a GDB client's packets on behalf of a Target. receive() turns bytes into events and
 * passes each whole packet through handle() to answer(), which picks the command by its first
 * letter and returns the reply text, or nullopt when none is due now. Replies wait in a queue with
 * one packet in flight. A resume command only changes mode_; the owner runs the target and calls
 * report_stop(), which sends the reply the client is waiting for. connect() starts each new client
 * with a clean queue and decoder.
 */
#include "engine/arm/gdb/stub.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ufo::engine::arm::gdb {
namespace {

// Shared by malformed fields and requests the target turns down, so the client learns that a
// command failed but not why.
constexpr const char* kError = "E01";

// Splits "a,b" (or "a,b:rest") into its numbers; nullopt when malformed.
struct AddressLength {
  std::uint32_t address;
  std::uint32_t length;
  std::string_view rest;  // after ':' when there is one
  // Tells "a,b:" with nothing after the colon from "a,b": 'M' and 'X' need the colon, 'm' and the
  // breakpoint packets refuse it.
  bool has_rest;
};

std::optional<AddressLength> parse_address_length(std::string_view args) {
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view length_field = args.substr(comma + 1);
  std::string_view rest;
  bool has_rest = false;
  // Only the first colon after the comma splits, so the binary data of an 'X' packet may hold more
  // of them: "100,2:a:b" gives address 0x100, length 2 and rest "a:b".
  if (const auto colon = length_field.find(':'); colon != std::string_view::npos) {
    rest = length_field.substr(colon + 1);
    length_field = length_field.substr(0, colon);
    has_rest = true;
  }
  const auto address = parse_hex_u32(args.substr(0, comma));
  const auto length = parse_hex_u32(length_field);
  if (!address || !length) return std::nullopt;
  return AddressLength{*address, *length, rest, has_rest};
}

// An object of a qXfer read: the window [offset, offset + length) as
// 'm' (more follows) or 'l' (the last part) with binary escapes.
std::string xfer_window(std::string_view object, std::string_view window) {
  const auto comma = window.find(',');
  if (comma == std::string_view::npos) return kError;
  const auto offset = parse_hex_u32(window.substr(0, comma));
  const auto length = parse_hex_u32(window.substr(comma + 1));
  if (!offset || !length) return kError;
  // An offset at or past the end closes the transfer and is no error. The check also keeps the
  // subtraction below from wrapping.
  if (*offset >= object.size()) return "l";
  // Escapes can double the size: keep the reply within the packet limit.
  const std::size_t room = (kMaxPacketPayload - 1) / 2;
  // With room at 8191, a part made only of escaped bytes takes 16382 characters plus the 'm' or
  // 'l'. A 10000-byte object read with "0,4000" gives 8191 bytes and 'm'; the next read at 1fff
  // gives the other 1809 and 'l'.
  const std::size_t n = std::min<std::size_t>({*length, object.size() - *offset, room});
  const std::string_view part = object.substr(*offset, n);
  const bool last = *offset + n >= object.size();
  return (last ? "l" : "m") +
         escape_binary(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
}

}  // namespace

// Only a reference to the target is kept, so it must outlive the stub.
GdbStub::GdbStub(Target& target, Send send) : target_(target), send_(std::move(send)) {}

// The regnum values are also the numbers in 'p' and 'P' and the field order of 'g' and 'G', so
// they must agree with the kRegister constants.
std::string GdbStub::target_description() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (int r = 0; r <= 12; ++r) {
    xml += "    <reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) +
           "\"/>\n";
  }
  xml +=
      "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
      "    <reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
      "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
      "    <reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
      "  </feature>\n"
      "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
      "    <reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"17\" group=\"system\"/>\n"
      "    <reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"18\" group=\"system\"/>\n"
      "    <reg name=\"primask\" bitsize=\"32\" regnum=\"19\" group=\"system\"/>\n"
      "    <reg name=\"control\" bitsize=\"32\" regnum=\"20\" group=\"system\"/>\n"
      "  </feature>\n"
      "</target>\n";
  return xml;
}

std::string GdbStub::memory_map_xml(const std::vector<MemoryRegion>& regions) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const MemoryRegion& r : regions) {
    char line[128];
    std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n",
                  r.kind == MemoryRegion::Kind::kReadOnly ? "rom" : "ram", r.start, r.length);
    xml += line;
  }
  xml += "</memory-map>\n";
  return xml;
}

// Sends nothing; the client asks for the stop with '?'. A packet left in the queue would hold back
// the first reply, as send_packet() sends at once only when the queue was empty.
void GdbStub::connect(const StopEvent& stop) {
  decoder_.reset();
  outbox_.clear();
  mode_ = Mode::kHalted;
  interrupt_ = false;
  last_stop_ = stop;
}

// mode_ may change between two events of one call: when "c" and 0x03 arrive together, the first
// sets kRunning and the second then counts as an interrupt.
void GdbStub::receive(std::string_view bytes) {
  events_.clear();
  decoder_.feed(bytes, events_);
  for (const PacketEvent& e : events_) {
    switch (e.kind) {
      case PacketEvent::Kind::kAck:
        if (!outbox_.empty()) {
          outbox_.pop_front();
          if (!outbox_.empty()) send_(outbox_.front());
        }
        break;
      case PacketEvent::Kind::kNak:
        // The front packet stays queued until its '+', so it can be sent again unchanged.
        if (!outbox_.empty()) send_(outbox_.front());
        break;
      case PacketEvent::Kind::kBadChecksum: send_("-"); break;
      case PacketEvent::Kind::kInterrupt:
        // This is only a request: the mode stays as it is until the owner stops the target and
        // calls report_stop().
        if (mode_ == Mode::kRunning || mode_ == Mode::kStepping) interrupt_ = true;
        break;
      case PacketEvent::Kind::kOversized:
        // The packet arrived intact, so it is acknowledged; a '-' would ask the client for the
        // same oversized packet again.
        send_("+");
        if (mode_ == Mode::kHalted) send_packet(kError);
        break;
      case PacketEvent::Kind::kPacket:
        send_("+");
        // A client waiting for a stop reply sends nothing but Ctrl-C; anything
        // else while the target runs is dropped.
        if (mode_ == Mode::kHalted) handle(e.payload);
        break;
    }
    if (mode_ == Mode::kKilled || mode_ == Mode::kDetached) break;
  }
}

// Records the stop in every mode but replies only when a continue or step is outstanding; an
// unasked stop reply could be taken for the answer to another packet.
void GdbStub::report_stop(const StopEvent& stop) {
  last_stop_ = stop;
  interrupt_ = false;
  if (mode_ == Mode::kRunning || mode_ == Mode::kStepping) {
    mode_ = Mode::kHalted;
    send_packet(stop_reply(stop));
  }
}

void GdbStub::send_packet(std::string_view payload) {
  // One packet in flight: the next goes out when the client acknowledges it.
  outbox_.push_back(frame_packet(payload));
  // A size of 1 means nothing else awaits an ack. Otherwise the kAck branch of receive() sends
  // this packet in its turn.
  if (outbox_.size() == 1) send_(outbox_.front());
}

// An empty string still goes out, as "$#00"; only nullopt sends nothing.
void GdbStub::handle(const std::string& payload) {
  if (auto reply = answer(payload)) send_packet(*reply);
}

// With pc at 0x08000100 a breakpoint stop starts "T050f:00010008;": signal 05, register number 15
// in hex, then the value in target byte order. An ended program gives "W00" and no register is
// read.
std::string GdbStub::stop_reply(const StopEvent& stop) const {
  char head[8];
  switch (stop.kind) {
    case StopKind::kEnded: return "W00";
    case StopKind::kFrozen: std::snprintf(head, sizeof head, "T0b"); break;
    case StopKind::kInterrupted: std::snprintf(head, sizeof head, "T02"); break;
    default: std::snprintf(head, sizeof head, "T05"); break;
  }
  std::string reply = head;
  // The registers GDB needs first to show where the target stands.
  for (const int r : {kRegisterPc, 13, 7, 14}) {
    char field[8];
    std::snprintf(field, sizeof field, "%02x:", r);
    reply += field + le_hex32(target_.read_register(r)) + ";";
  }
  if (stop.kind == StopKind::kWatchpoint) {
    const char* name = stop.watch_type == WatchType::kWrite ? "watch"
                       : stop.watch_type == WatchType::kRead ? "rwatch"
                                                             : "awatch";
    char field[32];
    // Unlike the register values, the address is a plain hex number, highest digit first: a write
    // watchpoint hit at 0x20000010 adds "watch:20000010;".
    std::snprintf(field, sizeof field, "%s:%x;", name, stop.watch_address);
    reply += field;
  }
  return reply;
}

std::optional<std::string> GdbStub::answer(const std::string& payload) {
  if (payload.empty()) return "";
  const std::string_view args = std::string_view(payload).substr(1);
  switch (payload[0]) {
    case '?': return stop_reply(last_stop_);
    case 'g': return read_registers();
    case 'G': return write_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory_hex(args);
    case 'X': return write_memory_binary(args);
    case 'Z': return breakpoint(args, true);
    case 'z': return breakpoint(args, false);
    case 'c': return resume(args, false);
    case 's': return resume(args, true);
    case 'C':
    case 'S': {
      // The signal is not delivered (a bare-metal core has none): continue or step.
      const auto semicolon = args.find(';');
      // In "C05;8000100" the address follows the semicolon; "C05" alone resumes at the current pc.
      return resume(semicolon == std::string_view::npos ? "" : args.substr(semicolon + 1), payload[0] == 'S');
    }
    case 'H':  // one thread: any thread selection holds
    case 'T':  // and it is alive
      return "OK";
    case 'D':
      // Breakpoints are cleared because the target runs on with no client to handle a hit. The
      // "OK" still goes out, as send_packet() does not look at the mode.
      target_.clear_debug_state();
      mode_ = Mode::kDetached;
      return "OK";
    case 'k':
      mode_ = Mode::kKilled;
      return std::nullopt;
    case 'q':
    case 'Q': return query(payload);
    case 'v':
      if (payload.starts_with("vCont?")) return "vCont;c;C;s;S";
      if (payload.starts_with("vCont;")) return vcont(std::string_view(payload).substr(6));
      if (payload.starts_with("vKill")) {
        // Queued here because this branch returns nullopt; plain 'k' gets no reply beyond the '+'.
        send_packet("OK");
        mode_ = Mode::kKilled;
        return std::nullopt;
      }
      return "";
    default: return "";  // not supported: the empty reply
  }
}

std::string GdbStub::read_registers() const {
  std::string out;
  out.reserve(kRegisterCount * 8);
  for (int r = 0; r < kRegisterCount; ++r) out += le_hex32(target_.read_register(r));
  return out;
}

std::string GdbStub::write_registers(std::string_view hex) {
  if (hex.size() != kRegisterCount * 8) return kError;
  std::array<std::uint32_t, kRegisterCount> values{};
  // All fields are parsed before the first register is written, so a bad digit in the last one
  // leaves the registers as they were.
  for (int r = 0; r < kRegisterCount; ++r) {
    const auto v = parse_le_hex32(hex.substr(static_cast<std::size_t>(r) * 8, 8));
    if (!v) return kError;
    values[static_cast<std::size_t>(r)] = *v;
  }
  for (int r = 0; r < kRegisterCount; ++r) target_.write_register(r, values[static_cast<std::size_t>(r)]);
  return "OK";
}

std::string GdbStub::read_register(std::string_view args) const {
  const auto n = parse_hex_u32(args);
  if (!n || *n >= kRegisterCount) return kError;
  return le_hex32(target_.read_register(static_cast<int>(*n)));
}

// The number is plain hex but the value is in target byte order: "f=00010008" sets pc to
// 0x08000100.
std::string GdbStub::write_register(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return kError;
  const auto n = parse_hex_u32(args.substr(0, eq));
  const auto v = parse_le_hex32(args.substr(eq + 1));
  if (!n || *n >= kRegisterCount || !v) return kError;
  target_.write_register(static_cast<int>(*n), *v);
  return "OK";
}

std::string GdbStub::read_memory(std::string_view args) {
  const auto al = parse_address_length(args);
  if (!al || al->has_rest) return kError;
  // The reply holds two hex digits a byte; a longer request gets what fits.
  const std::uint32_t length = std::min<std::uint32_t>(al->length, kMaxPacketPayload / 2);
  if (length == 0) return "";
  std::vector<std::uint8_t> bytes(length);
  // A read that runs off mapped memory gives a shorter reply; only an unmapped first byte is an
  // error.
  const std::size_t n = target_.read_memory(al->address, bytes);
  if (n == 0) return kError;
  return to_hex(std::span(bytes.data(), std::min<std::size_t>(n, bytes.size())));
}

std::string GdbStub::write_memory_hex(std::string_view args) {
  const auto al = parse_address_length(args);
  if (!al || !al->has_rest) return kError;
  const auto bytes = from_hex(al->rest);
  if (!bytes || bytes->size() != al->length) return kError;
  return target_.write_memory(al->address, *bytes) ? "OK" : kError;
}

std::string GdbStub::write_memory_binary(std::string_view args) {
  const auto al = parse_address_length(args);
  if (!al || !al->has_rest) return kError;
  // The length counts bytes after unescaping: a single '#' (0x23) arrives as '}' and 0x03, two
  // characters for a length of 1.
  const auto bytes = unescape_binary(al->rest);
  if (!bytes || bytes->size() != al->length) return kError;
  if (bytes->empty()) return "OK";  // the client's probe for X support
  return target_.write_memory(al->address, *bytes) ? "OK" : kError;
}

std::string GdbStub::breakpoint(std::string_view args, bool insert) {
  // type,address,kind (or length), optionally ;conditions we do not evaluate.
  if (const auto semicolon = args.find(';'); semicolon != std::string_view::npos) args = args.substr(0, semicolon);
  // The type must be a single character before the comma, which is why the address starts at index
  // 2.
  if (args.size() < 2 || args[1] != ',') return kError;
  const char type = args[0];
  const auto al = parse_address_length(args.substr(2));
  if (!al || al->has_rest) return kError;
  switch (type) {
    case '0':
    case '1': {
      // Insert and remove clear the bit alike, so "Z0,8000101,2" and "z0,8000100,2" name the same
      // address.
      const std::uint32_t address = al->address & ~1u;  // a Thumb address may carry bit 0
      return (insert ? target_.add_breakpoint(address) : target_.remove_breakpoint(address)) ? "OK" : kError;
    }
    case '2':
    case '3':
    case '4': {
      if (al->length == 0) return kError;
      const WatchType w = type == '2' ? WatchType::kWrite : type == '3' ? WatchType::kRead : WatchType::kAccess;
      return (insert ? target_.add_watchpoint(w, al->address, al->length)
                     : target_.remove_watchpoint(w, al->address, al->length))
                 ? "OK"
                 : kError;
    }
    default: return "";  // a kind of point we do not have
  }
}

// Only sets state; the owner sees the new mode and does the running. A malformed address returns
// an error before anything changes, so the stub stays halted.
std::optional<std::string> GdbStub::resume(std::string_view address, bool step) {
  if (!address.empty()) {
    const auto pc = parse_hex_u32(address);
    if (!pc) return kError;
    target_.write_register(kRegisterPc, *pc);
  }
  mode_ = step ? Mode::kStepping : Mode::kRunning;
  // A Ctrl-C meant for an earlier run must not stop this one.
  interrupt_ = false;
  return std::nullopt;
}

std::optional<std::string> GdbStub::vcont(std::string_view actions) {
  // One thread: the first action applies to it (any thread id names it).
  const std::string_view action = actions.substr(0, actions.find(';'));
  // For "s:1;c" the action is "s:1" and the verb "s", so the target steps and the "c" is ignored.
  // "C05" and "S05" need both hex digits, but the signal itself is dropped.
  const std::string_view verb = action.substr(0, action.find(':'));
  if (verb == "c" || (verb.size() == 3 && verb[0] == 'C' && parse_hex_u32(verb.substr(1)))) {
    return resume("", false);
  }
  if (verb == "s" || (verb.size() == 3 && verb[0] == 'S' && parse_hex_u32(verb.substr(1)))) {
    return resume("", true);
  }
  return kError;
}

std::string GdbStub::query(const std::string& payload) {
  const std::string_view p = payload;
  if (p.starts_with("qSupported")) {
    // vContSupported+: the client may trust vCont? and step with 's' rather
    // than planting its own breakpoints at the next instructions.
    char reply[128];
    // The size is sent in hex, so 16384 reads "4000".
    std::snprintf(reply, sizeof reply, "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;vContSupported+",
                  kMaxPacketPayload);
    return reply;
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:";
  constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
  if (p.starts_with(kFeatures)) {
    const std::string_view rest = p.substr(kFeatures.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return kError;
    if (rest.substr(0, colon) != "target.xml") return "E00";
    return xfer_window(target_description(), rest.substr(colon + 1));
  }
  if (p.starts_with(kMemoryMap)) {
    // The text is built anew for each window, so successive windows fit together only while
    // memory_map() returns the same regions.
    return xfer_window(memory_map_xml(target_.memory_map()), p.substr(kMemoryMap.size()));
  }
  if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
  if (p == "qSymbol::") return "OK";  // no symbols wanted
  return "";
}

std::string GdbStub::monitor(std::string_view hex_command) {
  const auto bytes = from_hex(hex_command);
  if (!bytes) return kError;
  const std::string command(bytes->begin(), bytes->end());
  MonitorReply reply = target_.monitor(command);
  if (!reply.output.empty() && reply.output.back() != '\n') reply.output += '\n';
  // Console output in parts that fit a packet.
  const std::size_t part = (kMaxPacketPayload - 1) / 2;
  // The 'O' packets are queued before handle() queues the final reply, so the client gets the text
  // first. A part of 8191 bytes makes 16382 digits plus the 'O'.
  for (std::size_t at = 0; at < reply.output.size(); at += part) {
    send_packet("O" + to_hex(std::string_view(reply.output).substr(at, part)));
  }
  // The old stop no longer describes a target that was reset; a later '?' now reports a plain
  // halt.
  if (reply.reset) last_stop_ = StopEvent{};
  return reply.ok ? "OK" : kError;
}

}  // namespace ufo::engine::arm::gdb
