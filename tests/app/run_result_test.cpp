// What `ufoni run` and `ufoni shot` report about a run besides its
// expectations: a freeze, the board's faults, a frame that cannot come, and
// the steps that reach the firmware by address or wait for it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include "temp_dir_test.h"

namespace {

namespace fs = std::filesystem;

const std::string kImages = UFONI_APP_IMAGES;
const std::string kFrozenImage = kImages + "/undefined_reset.elf";
const std::string kShortPulseImage = kImages + "/short_e_pulse.elf";

struct Result {
  // Stays -1 when the command cannot be started, a value no case expects, so such a run fails its
  // check.
  int status = -1;
  std::string output;  // stdout and stderr
};

struct Case {
  std::string args;
  std::string scenario;
  int status;
  // Searched for independently of each other, so their order in this list does not matter.
  std::vector<std::string> says;  // parts of the output, each must appear
};

class RunResult : public TempDirTest {
 protected:
  RunResult() : TempDirTest("ufoni_run_result_") {}

  // Runs ufoni with args; `scenario`, when given, is written to a file whose
  // path replaces "SCN" in args.
  Result ufoni(std::string args, const std::string& scenario = "") {
    // Replaces the first "SCN" only. The counter moves just for runs that have one, and messages
    // quote the resulting name, so cases can expect texts such as "s1.scn:1:".
    if (const auto at = args.find("SCN"); at != std::string::npos) {
      const fs::path file = dir_ / ("s" + std::to_string(++files_) + ".scn");
      // The temporary stream is closed at the end of this statement, so the scenario is complete
      // on disk before the command reads it.
      std::ofstream(file, std::ios::binary) << scenario;
      args.replace(at, 3, file.string());
    }
    std::string command = std::string(UFONI_BINARY) + " ";
    command += args;
    // The order of the output matters to no check, so both streams share one pipe. The empty stdin
    // keeps a run from waiting for a terminal.
    command += " 2>&1 < /dev/null";
    Result r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    // Reads to the end of the output before pclose(): closing the pipe early could end a child
    // that is still writing, and its exit status would be lost.
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.output.append(buf.data(), n);
    const int raw = pclose(p);
    // pclose() gives a wait status, not the exit code. The code is valid after a normal exit only;
    // anything else becomes -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
  }

  // Runs the cases in order, each as a separate process. The checks are not fatal, so one bad case
  // does not hide the later ones, and each failure prints the arguments, the scenario and the full
  // output.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const Result r = ufoni(c.args, c.scenario);
      EXPECT_EQ(r.status, c.status) << c.args << "\n" << c.scenario << "\n" << r.output;
      for (const std::string& part : c.says) {
        EXPECT_NE(r.output.find(part), std::string::npos) << c.args << "\n" << c.scenario << "\n" << r.output;
      }
    }
  }

  // Starts at 0 for each test, because gtest builds a new fixture object for every TEST_F; the
  // first scenario is therefore s1.scn.
  int files_ = 0;
};



// The same frozen image is run with and without a step that expects the freeze. A plain wait exits
// with 1, while "expect state frozen" or "wait until state frozen" turns the freeze into a pass. A
// shot has no such step, so it fails whether it is asked for by time or by frame.
TEST_F(RunResult, AFreezeFailsAndShowsWhyWhereAndTheRegisters) {
  const std::string run = "run --firmware " + kFrozenImage + " SCN";
  const std::string shot = "shot --firmware " + kFrozenImage + " ";
  const std::string png = (dir_ / "x.png").string();
  check({
            {run, "wait 10 ms\n", 1,
             {"s1.scn:1: expectation failed: the firmware froze: HardFault: undefined instruction", "PC 0x0000", "r0 0000002A",
              "r7 00000007", "xpsr"}},
            {run, "wait 10 ms\nexpect state frozen\n", 0, {"passed"}},
            {run, "wait until state frozen within 1 ms\n", 0, {"passed"}},
            {shot + "--at 10ms " + png, "", 1, {"the firmware froze: HardFault: undefined instruction", "r0 0000002A"}},
            {shot + "--frame 3 " + png, "", 1, {"the firmware froze: HardFault: undefined instruction"}},
        });
}

// A fault on the board does not stop the firmware, so the first case still reaches "expect state
// ended" and fails for the fault alone. Either an allow line or a fault expectation that holds
// accounts for the fault and gives exit status 0; an expectation that does not hold reports the
// count instead.
TEST_F(RunResult, BoardFaultsAreShownAndFailUnlessAllowed) {
  const std::string run = "run --firmware " + kShortPulseImage + " SCN";
  check({
            {run, "wait 10 ms\nexpect state ended\n", 1,
             {"expectation failed: 1 timing fault recorded, the first at t=", "E high width",
              "minimum 450 ns", "PC 0x0000", "allow faults timing"}},
            {run, "allow faults timing\nwait 10 ms\n", 0, {"passed", "allowed: 1 timing fault, the first at t="}},
            {run, "allow faults all\nwait 10 ms\n", 0, {"passed"}},
            {run, "wait 10 ms\nexpect faults timing >= 1\n", 0, {"passed"}},
            {run, "wait 10 ms\nexpect faults timing == 0\n", 1, {"1 timing fault recorded, expected == 0"}},
            {"shot --firmware " + kShortPulseImage + " --at 10ms " + (dir_ / "x.png").string(), "", 1,
             {"1 timing fault, the first at t=", "minimum 450 ns"}},
        });
  EXPECT_TRUE(fs::exists(dir_ / "x.png"));  // the shot is still taken
}

// The file names s9.scn to s13.scn in the expected texts come from the position in the table,
// counting the cases whose arguments contain SCN. The first case, a shot, is not counted. A new
// scenario case put before them shifts those numbers. In the summaries a repeat block counts as
// one step but its frames count each time round: 3 * (2 + 1) gives "2 steps, 9 frames".
TEST_F(RunResult, StepsOnTheGame) {
  const std::string arm = "run --firmware " UFONI_FIRMWARE_ELF " SCN";
  const std::string host = "run --engine host SCN";
  check({
            // A frame past the game's end: the end screen runs on without
            // frames, so the wait gives up 10 s after the last one.
            {"shot --engine host --frame 790 " + (dir_ / "y.png").string(), "", 2,
             {"frame 790 never comes: after 784 of 790 frames no frame came within 10 s of virtual time"}},
            {host, "press SW2\nwait until hrac+0:4 == 81 within 2s\nexpect hrac+0:4 81\n", 0, {"passed"}},
            {host, "wait until hrac+0:4 == 200 within 1s\n", 1, {"hrac+0:4 is 63 after 1 s, expected == 200"}},
            {host, "wait 3 frames\nexpect hrac+0:4 7\n", 1, {"hrac+0:4 is 63, expected == 7"}},
            {host, "wait until state ended within 1 s\n", 1, {"firmware is running after 1 s, expected ended"}},
            {host, "\xEF\xBB\xBFwait 1 frames\n", 0, {"passed"}},
            {host, "wait 0x10 ms\nwait 20us\n", 0, {"passed"}},
            {host, "press SW2\nwait 5 frames\nreset\nwait 5 frames\nexpect hrac+0:4 > 63\nexpect state running\n", 0,
             {"passed (6 steps, 10 frames"}},
            {host, "repeat 3 {\n  press SW2\n  wait 2 frames\n  release SW2\n  wait 1 frames\n}\nexpect hrac+0:4 > 63\n",
             0, {"passed (2 steps, 9 frames"}},
            {arm, "wait 2 frames\npoke 0x1FFFF498 0x11 1\npeek 0x1FFFF498 4\n", 0, {"s9.scn:3: peek 0x1FFFF498 4: "}},
            // Ranges the engine cannot reach: refused before the run, with file and line.
            {arm, "wait 1 frames\nset g_vectors+4:4 0\n", 2, {"s10.scn:2: set g_vectors+4:4: cannot write 4 bytes"}},
            {arm, "expect __StackTop:1 0\n", 2, {"s11.scn:1: __StackTop:1: cannot read 1 bytes at 0x20003000"}},
            {host, "peek 0x1FFFF000 4\n", 2, {"s12.scn:1: peek and poke take the chip's RAM addresses, which only the arm engine has"}},
            {host, "wait 1000000000 frames\n", 2, {"s13.scn:1: frame count 1000000000 is more than 30 days of frames"}},
            {host, "wait 5 lightyears\n", 2, {"unknown unit 'lightyears' (us, ms, s or frames)"}},
            {"shot --engine host --at 5frames " + (dir_ / "y.png").string(), "", 2, {"(us, ms or s)"}},
        });
}

// A power-cycle in the middle: the trace's time goes on from where it was.
TEST_F(RunResult, AResetKeepsTheTraceInOrder) {
  const std::string vcd = (dir_ / "r.vcd").string();
  const Result r = ufoni("run --engine host --vcd " + vcd + " SCN", "wait 3 frames\nreset\nwait 3 frames\n");
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(vcd);
  std::uint64_t last = 0;
  int stamps = 0;
  for (std::string line; std::getline(in, line);) {
    // In a VCD file a line starting with '#' is a time stamp; the rest are declarations and value
    // changes.
    if (line.empty() || line[0] != '#') continue;
    const std::uint64_t t = std::stoull(line.substr(1));
    // Equal stamps are accepted; only a step backwards, such as a restart from 0 at the reset,
    // fails.
    EXPECT_GE(t, last) << "time goes back at stamp " << stamps;
    last = t;
    ++stamps;
  }
  // Without a lower bound, a trace with no stamps would pass, since the loop would have compared
  // nothing.
  EXPECT_GT(stamps, 100);
  EXPECT_GT(last, 200'000'000u);  // ns: both power-ons' frames
}

}  // namespace
