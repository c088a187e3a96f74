// The GDB stub's protocol against a small fake target: framing, the packets
// GDB sends a Cortex-M target, and what bad input gets.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "engine/arm/gdb/packet.h"
#include "engine/arm/gdb/stub.h"

namespace ufo::engine::arm::gdb {
namespace {

// 4 KiB of read-only memory at 0, 256 bytes of RAM at 0x1FFFF000.
class FakeTarget final : public Target {
 public:
  // The RAM covers 0x1FFFF000 to 0x1FFFF0FF. The edge tests further down are built on these
  // numbers.
  static constexpr std::uint32_t kRomSize = 0x1000, kRamBase = 0x1FFFF000, kRamSize = 0x100;

  FakeTarget() : rom(kRomSize), ram(kRamSize) {
    // Each register starts with a value of its own, so a mix-up of numbers shows: register 15, the
    // pc, holds 0xF011.
    for (int r = 0; r < kRegisterCount; ++r) registers[static_cast<std::size_t>(r)] = 0x1000u * r + 0x11;
    // The pattern makes expected reads easy to work out: address 0x10 holds 0x10 * 7 = 0x70, and
    // the next byte 0x77.
    for (std::uint32_t i = 0; i < kRomSize; ++i) rom[i] = static_cast<std::uint8_t>(i * 7);
  }

  // at() throws on a number outside the array, so a register number that the stub failed to check
  // would not pass unnoticed.
  std::uint32_t read_register(int n) const override { return registers.at(static_cast<std::size_t>(n)); }
  void write_register(int n, std::uint32_t v) override { registers.at(static_cast<std::size_t>(n)) = v; }

  // Copies up to the first unmapped byte and returns how many bytes it got. A short count means
  // the range ran off a region, and 0 means nothing is mapped at its start.
  std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    for (; n < out.size(); ++n) {
      // The sum is 64 bits wide so that it cannot wrap: one past 0xFFFFFFFF is 0x100000000, which
      // is unmapped, and not address 0 in the ROM.
      const std::uint64_t a = std::uint64_t{address} + n;
      if (a < kRomSize) {
        out[n] = rom[a];
      } else if (a >= kRamBase && a < kRamBase + kRamSize) {
        out[n] = ram[a - kRamBase];
      } else {
        break;
      }
    }
    return n;
  }
  // All or nothing: a range that leaves the RAM at either end is refused before a single byte is
  // copied.
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (address < kRamBase || std::uint64_t{address} + bytes.size() > kRamBase + kRamSize) return false;
    std::copy(bytes.begin(), bytes.end(), ram.begin() + (address - kRamBase));
    return true;
  }
  // False when the address already holds a breakpoint. Removal is likewise false when there was
  // none, which the stub passes on as an error.
  bool add_breakpoint(std::uint32_t a) override { return breakpoints.insert(a).second; }
  bool remove_breakpoint(std::uint32_t a) override { return breakpoints.erase(a) == 1; }
  bool add_watchpoint(WatchType t, std::uint32_t a, std::uint32_t len) override {
    watchpoints.insert({t, a, len});
    return a >= kRamBase;  // only RAM can be watched here
  }
  bool remove_watchpoint(WatchType t, std::uint32_t a, std::uint32_t len) override {
    return watchpoints.erase({t, a, len}) == 1;
  }
  void clear_debug_state() override {
    breakpoints.clear();
    watchpoints.clear();
    ++clears;
  }
  // Stands in for a command interpreter: "fail" gives an error, and the last field is set only for
  // "reset halt", after which the stub no longer reports the earlier stop. Other commands print
  // three characters for each of their own, so a test picks the output's length by the command's.
  MonitorReply monitor(std::string_view command) override {
    commands.emplace_back(command);
    if (command == "reset halt") return {true, "reset", true};
    if (command == "fail") return {false, "no such command", false};
    return {true, std::string(command.size() * 3, 'x'), false};  // output of any length
  }
  std::vector<MemoryRegion> memory_map() const override {
    return {{MemoryRegion::Kind::kReadOnly, 0, kRomSize}, {MemoryRegion::Kind::kReadWrite, kRamBase, kRamSize}};
  }

  std::array<std::uint32_t, kRegisterCount> registers{};
  std::vector<std::uint8_t> rom, ram;
  std::set<std::uint32_t> breakpoints;
  std::set<std::tuple<WatchType, std::uint32_t, std::uint32_t>> watchpoints;
  std::vector<std::string> commands;
  // Counts the calls of clear_debug_state(), so a test can tell one clearing from none or several.
  int clears = 0;
};

// A client that frames its packets and acknowledges the stub's.
class Client {
 public:
  // The sink appends whatever the stub sends, acknowledgements included, to wire. It captures
  // this, so a Client must stay where it was built. The session is opened here, and tests start
  // with a connected, halted stub.
  Client() : stub(target, [this](std::string_view b) { wire += b; }) { stub.connect({}); }

  // Sends one packet; returns the packets the stub sent back (acknowledging each).
  std::vector<std::string> exchange(std::string_view payload) {
    return raw(frame_packet(payload));
  }
  // Sends bytes as they are, for bad checksums and the bare Ctrl-C byte. Clearing wire first keeps
  // leftovers of an earlier exchange out of the result.
  std::vector<std::string> raw(std::string_view bytes) {
    wire.clear();
    stub.receive(bytes);
    return collect();
  }
  // The stub's packets in `wire`, acknowledged one by one (the next is sent
  // only after the ack of the one before).
  std::vector<std::string> collect() {
    std::vector<std::string> packets;
    // Each round decodes what is in wire, empties it and acknowledges, which makes the stub append
    // its next packet. A round without a packet ends the loop. The emptying has to come before the
    // acknowledgement, or the next packet would be lost.
    for (;;) {
      std::vector<PacketEvent> events;
      PacketDecoder d;
      d.feed(wire, events);
      wire.clear();
      bool got = false;
      for (const auto& e : events) {
        // These counts run on for the whole life of the Client; they are not reset between
        // exchanges.
        if (e.kind == PacketEvent::Kind::kAck) acks++;
        if (e.kind == PacketEvent::Kind::kNak) naks++;
        if (e.kind == PacketEvent::Kind::kPacket) {
          packets.push_back(e.payload);
          got = true;
        }
      }
      if (!got) return packets;
      stub.receive("+");
    }
  }
  // For requests with exactly one reply. With none it returns a marker, so the caller's comparison
  // fails instead of reading from an empty vector.
  std::string one(std::string_view payload) {
    const auto replies = exchange(payload);
    EXPECT_EQ(replies.size(), 1u) << payload;
    return replies.empty() ? std::string("<none>") : replies.back();
  }

  // The order of the members matters: stub is built from target and from a sink that writes to
  // wire, so both must exist before it and outlive it.
  FakeTarget target;
  std::string wire;
  GdbStub stub;
  int acks = 0, naks = 0;
};

TEST(GdbPacketTest, FramesAndDecodesWithChecksums) {
  // The checksum is the sum of the payload bytes modulo 256 in two hex digits: 'O' 0x4F + 'K' 0x4B
  // = 0x9A.
  EXPECT_EQ(frame_packet("OK"), "$OK#9a");
  EXPECT_EQ(frame_packet(""), "$#00");

  struct Case {
    std::string bytes;
    std::vector<PacketEvent::Kind> kinds;
    std::string last_payload;
  };
  using K = PacketEvent::Kind;
  const std::vector<Case> cases = {
      {"$OK#9a", {K::kPacket}, "OK"},
      {"$OK#9A", {K::kPacket}, "OK"},                  // either case of hex digits
      {"$OK#9b", {K::kBadChecksum}, ""},
      {"$OK#zz", {K::kBadChecksum}, ""},
      {"noise+-\x03$g#67", {K::kAck, K::kNak, K::kInterrupt, K::kPacket}, "g"},
      {"$m0,4$g#67", {K::kPacket}, "g"},               // a restart drops the unfinished packet
      {"$X0,1:\x03#" + std::string(1, "0123456789abcdef"[checksum("X0,1:\x03") >> 4]) +
           std::string(1, "0123456789abcdef"[checksum("X0,1:\x03") & 15]),
       {K::kPacket}, "X0,1:\x03"},                     // 0x03 inside a packet is data
  };
  for (const Case& c : cases) {
    // Whole, and one byte at a time: the same events.
    for (const bool bytewise : {false, true}) {
      // A fresh decoder for each pass, since it keeps a half-read packet between calls of feed().
      // The bytewise pass depends on just that.
      PacketDecoder d;
      std::vector<PacketEvent> events;
      if (bytewise) {
        for (const char ch : c.bytes) d.feed(std::string_view(&ch, 1), events);
      } else {
        d.feed(c.bytes, events);
      }
      // The count must match before the loop indexes kinds with the same i.
      ASSERT_EQ(events.size(), c.kinds.size()) << c.bytes;
      for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind, c.kinds[i]) << c.bytes;
      if (!c.last_payload.empty()) {
        EXPECT_EQ(events.back().payload, c.last_payload);
      }
    }
  }
}

TEST(GdbPacketTest, OversizedPacketIsDroppedButItsChecksumStillCounts) {
  // The limit of 8 bytes is below the ten digits sent. Their sum is 525, 0x20D, so the right
  // checksum is 0d: the first packet is reported as oversized, while the second, ending in 00,
  // counts as damaged. The third shows that the decoder is ready for a normal packet afterwards.
  PacketDecoder d(8);
  std::vector<PacketEvent> events;
  d.feed(frame_packet("0123456789"), events);
  d.feed("$0123456789#00", events);
  d.feed(frame_packet("short"), events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, PacketEvent::Kind::kOversized);
  EXPECT_TRUE(events[0].payload.empty());
  EXPECT_EQ(events[1].kind, PacketEvent::Kind::kBadChecksum);
  EXPECT_EQ(events[2].payload, "short");
}

TEST(GdbPacketTest, BinaryEscapesRoundTrip) {
  // The first four bytes have a meaning in the protocol and must be escaped; the others cover
  // zero, the Ctrl-C value, the highest byte and plain text.
  const std::vector<std::uint8_t> data = {'#', '$', '}', '*', 0x00, 0x03, 0xFF, 'a'};
  const std::string escaped = escape_binary(data);
  // '}' is left out of this check because it is the escape character itself and does appear in the
  // output.
  EXPECT_EQ(escaped.find_first_of("#$*"), std::string::npos);
  EXPECT_EQ(unescape_binary(escaped), data);
  // An escape at the very end has no byte to apply to, so the whole string is refused.
  EXPECT_EQ(unescape_binary("ab}"), std::nullopt);
}

TEST(GdbStubTest, AcknowledgesResendsOnNakAndNaksBadChecksums) {
  Client c;
  // The sum of "g" is 0x67, so 00 is wrong: the stub answers with a NAK and does not act on the
  // packet.
  auto replies = c.raw("$g#00");
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(c.naks, 1);  // the client resends
  replies = c.exchange("g");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(c.acks, 1);
  // A NAK from the client brings the same packet again, until it is acked.
  c.wire.clear();
  // Calls receive() directly, because exchange() would acknowledge the reply and leave nothing to
  // resend.
  c.stub.receive(frame_packet("?"));
  const std::string first = c.wire;
  c.wire.clear();
  c.stub.receive("-");
  // The first output was the acknowledgement of "?" followed by the reply. A resend answers no new
  // packet, so the "+" is put back for the comparison.
  EXPECT_EQ("+" + c.wire, first);
  c.wire.clear();
  c.stub.receive("+");
  c.stub.receive("-");
  EXPECT_TRUE(c.wire.empty());  // nothing left to resend
}

TEST(GdbStubTest, SupportedFeaturesTargetDescriptionAndMemoryMap) {
  Client c;
  const std::string supported = c.one("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  // The size is in hex: 0x4000 is 16384 bytes.
  EXPECT_NE(supported.find("PacketSize=4000"), std::string::npos);
  EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
  EXPECT_NE(supported.find("qXfer:memory-map:read+"), std::string::npos);
  EXPECT_NE(supported.find("vContSupported+"), std::string::npos);

  // Read in small windows, the parts add up to the whole document.
  auto read_object = [&](const std::string& prefix) {
    std::string whole;
    // The offset moves on by a full window each time, so the parts join up only if each reply
    // marked 'm' (more follows) carries all 0x40 bytes. 'l' marks the last part.
    for (std::uint32_t offset = 0;; offset += 0x40) {
      char window[32];
      std::snprintf(window, sizeof window, "%x,40", offset);
      const std::string part = c.one(prefix + window);
      EXPECT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
      const auto bytes = unescape_binary(part.substr(1));
      whole.append(bytes->begin(), bytes->end());
      if (part[0] != 'm') return whole;
    }
  };
  const std::string xml = read_object("qXfer:features:read:target.xml:");
  EXPECT_EQ(xml, GdbStub::target_description());
  EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  // The numbers must follow this order without gaps, because the "g" packet lays the registers out
  // by number.
  int regnum = 0;
  for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp",
                           "lr", "pc", "xpsr", "msp", "psp", "primask", "control"}) {
    const std::string reg = "name=\"" + std::string(name) + "\"";
    const auto at = xml.find(reg);
    ASSERT_NE(at, std::string::npos) << name;
    // Skips the 8 characters of regnum=" and compares up to the closing quote, so that 1 is not
    // taken for the start of 10.
    EXPECT_EQ(xml.substr(xml.find("regnum=\"", at) + 8, std::to_string(regnum).size() + 1),
              std::to_string(regnum) + "\"")
        << name;
    ++regnum;
  }
  EXPECT_EQ(regnum, kRegisterCount);
  const std::string map = read_object("qXfer:memory-map:read::");
  EXPECT_NE(map.find("<memory type=\"rom\" start=\"0x0\" length=\"0x1000\"/>"), std::string::npos);
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x1ffff000\" length=\"0x100\"/>"), std::string::npos);
  EXPECT_EQ(c.one("qXfer:features:read:other.xml:0,10"), "E00");
  // An offset past the end is no error: the reply is the end mark with no data.
  EXPECT_EQ(c.one("qXfer:features:read:target.xml:ffff,10"), "l");
}

TEST(GdbStubTest, RegistersAllAndOneByOne) {
  Client c;
  const std::string all = c.one("g");
  // Eight hex digits for each register, so register n starts at digit 8 * n; the pc is at 120.
  ASSERT_EQ(all.size(), kRegisterCount * 8u);
  EXPECT_EQ(all.substr(15 * 8, 8), le_hex32(c.target.registers[15]));
  EXPECT_EQ(c.one("p10"), le_hex32(c.target.registers[16]));  // xpsr is register 0x10

  // Values travel in target byte order, low byte first: 78563412 is 0x12345678.
  EXPECT_EQ(c.one("P3=78563412"), "OK");
  EXPECT_EQ(c.target.registers[3], 0x12345678u);
  // "G" replaces the full set, so the block just read is sent back with only r0 changed.
  std::string changed = all;
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(c.one("G" + changed), "OK");
  EXPECT_EQ(c.target.registers[0], 0xDEADBEEFu);
  EXPECT_EQ(c.one("g"), changed);

  // Numbers are in hex: p15 asks for register 21, one past the last. The others lack digits, a
  // value or part of the register block.
  for (const char* bad : {"p15", "pzz", "p", "P15=00000000", "P1=123", "P1", "G00", "G" }) {
    EXPECT_EQ(c.one(bad), "E01") << bad;
  }
}

TEST(GdbStubTest, MemoryReadsWritesAndTheMapsEdges) {
  Client c;
  EXPECT_EQ(c.one("m10,4"), "70777e85");
  // A read running past the end of RAM gets the mapped part.
  EXPECT_EQ(c.one("m1ffff0fe,4"), "0000");
  // Reading no bytes is a valid request and gives no data instead of an error.
  EXPECT_EQ(c.one("m1ffff0fe,0"), "");

  EXPECT_EQ(c.one("M1ffff010,4:01020304"), "OK");
  EXPECT_EQ(c.one("m1ffff010,4"), "01020304");
  // Binary data with escaped bytes.
  const std::vector<std::uint8_t> special = {'#', '}', '$', '*', 0x03};
  // The length counts the bytes after unescaping, 5 here, and not the longer form on the wire.
  EXPECT_EQ(c.one("X1ffff020,5:" + escape_binary(special)), "OK");
  EXPECT_EQ(c.one("m1ffff020,5"), "237d242a03");
  EXPECT_EQ(c.one("X1ffff020,0:"), "OK");  // the probe for X

  for (const char* bad : {
           "m20000000,4",          // nothing mapped there
           "mffffffff,10",         // wraps past the top of the address space
           "M0,2:0102",            // read-only memory
           "M1ffff0ff,2:0102",     // runs past the end of RAM
           "M1ffff010,4:0102",     // fewer bytes than it says
           "M1ffff010,2:zzzz", "M1ffff010,2", "X1ffff010,2:a", "X1ffff010,1:}",
           "m", "m10", "mzz,4", "m10,4:00", "m123456789,4",
       }) {
    EXPECT_EQ(c.one(bad), "E01") << bad;
  }
  EXPECT_EQ(c.target.ram[0xF0], 0);  // nothing written by the refused ones
  // ROM byte 0 starts as 0 * 7 = 0; the refused write to address 0 would have made it 1.
  EXPECT_EQ(c.target.rom[0], 0);
}

TEST(GdbStubTest, BreakpointsAndWatchpointsAreHeldByTheTarget) {
  Client c;
  // A copy to compare with later: a breakpoint made by patching an instruction would change the
  // ROM.
  const auto rom = c.target.rom;
  EXPECT_EQ(c.one("Z0,1a4,2"), "OK");
  EXPECT_EQ(c.one("Z1,1b1,2"), "OK");  // a Thumb address with bit 0 set
  EXPECT_EQ(c.target.breakpoints, (std::set<std::uint32_t>{0x1a4, 0x1b0}));
  EXPECT_EQ(c.target.rom, rom);  // never written into memory
  EXPECT_EQ(c.one("z0,1a4,2"), "OK");
  // The point is already gone, so the target returns false and the client gets an error.
  EXPECT_EQ(c.one("z0,1a4,2"), "E01");

  EXPECT_EQ(c.one("Z2,1ffff010,4"), "OK");
  EXPECT_EQ(c.one("Z3,1ffff014,1"), "OK");
  EXPECT_EQ(c.one("Z4,1ffff018,2;X2,0"), "OK");  // conditions after ';' are ignored
  EXPECT_EQ(c.one("Z2,100,4"), "E01");           // the target refuses
  EXPECT_EQ(c.target.watchpoints.count({WatchType::kWrite, 0x1ffff010, 4}), 1u);
  EXPECT_EQ(c.target.watchpoints.count({WatchType::kRead, 0x1ffff014, 1}), 1u);
  EXPECT_EQ(c.target.watchpoints.count({WatchType::kAccess, 0x1ffff018, 2}), 1u);
  EXPECT_EQ(c.one("z3,1ffff014,1"), "OK");

  // An empty reply says "not supported", unlike E01, which says that a known packet was malformed
  // or refused.
  EXPECT_EQ(c.one("Z5,100,4"), "");  // no such kind of point
  // The stub itself has to refuse the watchpoint of length 0, since the fake target accepts any
  // length in RAM.
  for (const char* bad : {"Z", "Z0", "Z0,", "Z0,zz,2", "Z01a4,2", "Z2,1ffff010,0", "Z0,1a4"}) {
    EXPECT_EQ(c.one(bad), "E01") << bad;
  }
}

TEST(GdbStubTest, ResumingWaitsForTheStopAndCtrlCAsksForOne) {
  struct Case {
    const char* packet;
    GdbStub::Mode mode;
  };
  // Signal numbers and thread ids do not change the outcome; only continue or step does. In
  // "vCont;s:1;c" the step for thread 1 decides, although a continue follows. Each case gets a new
  // Client because a resume changes the stub's mode.
  for (const Case& k : {Case{"c", GdbStub::Mode::kRunning}, Case{"s", GdbStub::Mode::kStepping},
                        Case{"C05", GdbStub::Mode::kRunning}, Case{"S0b;0", GdbStub::Mode::kStepping},
                        Case{"vCont;c", GdbStub::Mode::kRunning}, Case{"vCont;s:1;c", GdbStub::Mode::kStepping},
                        Case{"vCont;C02:-1", GdbStub::Mode::kRunning},
                        Case{"vCont;S05", GdbStub::Mode::kStepping}}) {
    Client c;
    // A resume is acknowledged but gets no reply yet: the stop reply, sent by report_stop(), is
    // its answer.
    EXPECT_TRUE(c.exchange(k.packet).empty()) << k.packet;
    EXPECT_EQ(c.stub.mode(), k.mode) << k.packet;
    // Packets other than Ctrl-C while the target runs are not answered.
    EXPECT_TRUE(c.exchange("g").empty());
    EXPECT_FALSE(c.stub.interrupt_requested());
    // Ctrl-C is a single byte outside any packet. The stub only notes the request; the mode stays
    // as it is until whoever runs the target reports the stop.
    c.raw("\x03");
    EXPECT_TRUE(c.stub.interrupt_requested());
    c.wire.clear();
    c.stub.report_stop({StopKind::kInterrupted});
    const auto replies = c.collect();
    ASSERT_EQ(replies.size(), 1u);
    // Signal 2 is SIGINT, which GDB shows as an interrupt by the user.
    EXPECT_EQ(replies[0].substr(0, 3), "T02");
    EXPECT_FALSE(c.stub.interrupt_requested());
    EXPECT_EQ(c.stub.mode(), GdbStub::Mode::kHalted);
  }
  Client c;
  c.raw("\x03");  // Ctrl-C at a halted target: nothing to stop
  EXPECT_FALSE(c.stub.interrupt_requested());
  EXPECT_EQ(c.one("vCont?"), "vCont;c;C;s;S");
  EXPECT_EQ(c.one("vCont;x"), "E01");
  EXPECT_EQ(c.one("czz"), "E01");
  EXPECT_EQ(c.stub.mode(), GdbStub::Mode::kHalted);
  EXPECT_TRUE(c.exchange("c1c0").empty());  // continue at an address
  // The address is hex and goes into the pc before the target runs on.
  EXPECT_EQ(c.target.registers[kRegisterPc], 0x1c0u);
}

TEST(GdbStubTest, StopRepliesNameTheSignalThePcAndTheWatchedAddress) {
  struct Case {
    StopEvent stop;
    std::string head, tail;
  };
  // Signal 05 is SIGTRAP, for stops the debugger asked for; 0b is 11, SIGSEGV, for a frozen
  // firmware.
  const std::vector<Case> cases = {
      {{StopKind::kBreakpoint}, "T05", ""},
      {{StopKind::kStep}, "T05", ""},
      {{StopKind::kWatchpoint, 0x1ffff010, WatchType::kWrite}, "T05", "watch:1ffff010;"},
      {{StopKind::kWatchpoint, 0x1ffff011, WatchType::kRead}, "T05", "rwatch:1ffff011;"},
      {{StopKind::kWatchpoint, 0x40038004, WatchType::kAccess}, "T05", "awatch:40038004;"},
      {{StopKind::kFrozen}, "T0b", ""},
  };
  for (const Case& k : cases) {
    Client c;
    c.exchange("c");
    c.stub.report_stop(k.stop);
    const auto replies = c.collect();
    ASSERT_EQ(replies.size(), 1u);
    const std::string& r = replies[0];
    EXPECT_EQ(r.substr(0, 3), k.head) << r;
    // Register 15 is written as 0f, followed by its value low byte first: 0xF011 gives
    // "0f:11f00000;".
    EXPECT_NE(r.find("0f:" + le_hex32(c.target.registers[15]) + ";"), std::string::npos) << r;
    // Tests that the reply ends with the tail. The size is compared first because the unsigned
    // subtraction would wrap for a shorter reply.
    EXPECT_EQ(r.size() >= k.tail.size() && r.compare(r.size() - k.tail.size(), k.tail.size(), k.tail) == 0, true)
        << r;
    EXPECT_EQ(c.one("?"), r);  // asked again, the same answer
  }
  Client c;
  EXPECT_EQ(c.one("?").substr(0, 3), "T05");  // halted for the new client
  c.exchange("s");
  c.stub.report_stop({StopKind::kEnded});
  // An ended program is reported as an exit with code 0, not as a stop with a signal.
  EXPECT_EQ(c.collect(), std::vector<std::string>{"W00"});
}

TEST(GdbStubTest, DetachAndKill) {
  Client c;
  // Gives the detach something to clear, so that an empty set afterwards proves the clearing.
  c.one("Z0,100,2");
  EXPECT_EQ(c.one("D"), "OK");
  EXPECT_EQ(c.stub.mode(), GdbStub::Mode::kDetached);
  EXPECT_TRUE(c.target.breakpoints.empty());
  EXPECT_EQ(c.target.clears, 1);

  Client k;
  // The plain "k" packet has no reply, whereas vKill is answered with OK; both leave the stub in
  // the same mode.
  EXPECT_TRUE(k.exchange("k").empty());
  EXPECT_EQ(k.stub.mode(), GdbStub::Mode::kKilled);
  Client v;
  EXPECT_EQ(v.one("vKill;1"), "OK");
  EXPECT_EQ(v.stub.mode(), GdbStub::Mode::kKilled);
}

TEST(GdbStubTest, MonitorCommandsPrintOnTheConsole) {
  Client c;
  auto replies = c.exchange("qRcmd," + to_hex(std::string_view("time")));
  ASSERT_EQ(replies.size(), 2u);
  // Four letters give twelve x's, and the stub ends the text with a newline. Console text goes out
  // hex-encoded in "O" packets ahead of the final result.
  EXPECT_EQ(replies[0], "O" + to_hex(std::string_view("xxxxxxxxxxxx\n")));
  EXPECT_EQ(replies[1], "OK");
  EXPECT_EQ(c.target.commands.back(), "time");

  // Output longer than a packet comes in several.
  const std::string long_command(8000, 'a');
  // The command takes 16000 hex digits plus the 6 characters of "qRcmd,", still below the
  // announced 0x4000. Its reply is 24001 bytes of text, twice that in hex, so it has to be split.
  replies = c.exchange("qRcmd," + to_hex(long_command));
  ASSERT_GE(replies.size(), 3u);
  std::string text;
  // The last reply is the closing OK and is left out. Writing i + 1 avoids a wrap of the unsigned
  // size if there were no replies.
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    ASSERT_EQ(replies[i][0], 'O');
    ASSERT_LE(replies[i].size(), kMaxPacketPayload);
    // Each part is decoded on its own, so a split must not fall between the two digits of a byte.
    const auto bytes = from_hex(replies[i].substr(1));
    text.append(bytes->begin(), bytes->end());
  }
  EXPECT_EQ(text, std::string(24000, 'x') + "\n");

  replies = c.exchange("qRcmd," + to_hex(std::string_view("fail")));
  EXPECT_EQ(replies.back(), "E01");
  EXPECT_EQ(c.one("qRcmd,zz"), "E01");

  // Makes the freeze the current stop first; otherwise the T05 below would prove nothing about the
  // reset.
  c.exchange("c");
  c.stub.report_stop({StopKind::kFrozen});
  c.collect();
  c.exchange("qRcmd," + to_hex(std::string_view("reset halt")));
  EXPECT_EQ(c.one("?").substr(0, 3), "T05");  // no longer the freeze
}

TEST(GdbStubTest, UnknownAndOversizedPacketsGetTheirReplies) {
  Client c;
  for (const char* unknown : {"qFooBar", "vMustReplyEmpty", "vFile:open:x", "!", "R00", "bogus", "QNonStop:1",
                              "qTStatus", "i"}) {
    EXPECT_EQ(c.one(unknown), "") << unknown;
  }
  // The empty packet is treated like an unknown one.
  EXPECT_EQ(c.one(""), "");
  // A good packet too long to keep: acknowledged, refused with an error.
  const std::string huge = "X1ffff000,1:" + std::string(kMaxPacketPayload + 10, 'a');
  // The client still gets an answer, so it need not wait for a timeout or send the same packet
  // again.
  EXPECT_EQ(c.one(huge), "E01");
  EXPECT_EQ(c.target.ram[0], 0);
  EXPECT_EQ(c.one("m1ffff000,1"), "00");  // and the stub goes on
}

}  // namespace
}  // namespace ufo::engine::arm::gdb
