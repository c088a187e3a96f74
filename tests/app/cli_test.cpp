// The ufoni command as a user meets it: exit codes and one-line errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>
#include "temp_dir_test.h"

namespace {

namespace fs = std::filesystem;

// The exit status and the merged output of one run. A status of -1 means that no command was
// started or that it did not exit normally; as the tests expect 0, 1 or 2 from ufoni(), it fails
// whichever of these a test asks for.
struct Result {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs the binary through a shell and waits for its end. The arguments are pasted into the command
// line as they are, so a caller has to quote shell characters itself, as the JUnit test does for a
// file name with an ampersand. Non-empty input reaches the command as a redirected temporary file.
Result ufoni(const std::string& args, const std::string& input = "") {
  // A hang is a failure too: the timeout's status (124) fails the test.
  std::string command = "timeout 60 " + std::string(UFONI_BINARY) + " " + args + " 2>&1";
  fs::path in_file;
  if (!input.empty()) {
    // One file per process: the tests of this suite run side by side.
    in_file = fs::temp_directory_path() / ("ufoni_cli_stdin_" + std::to_string(getpid()) + ".scn");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it for reading.
    std::ofstream(in_file) << input;
    command += " < " + in_file.string();
  } else {
    // Without input the command gets end of file at once. Otherwise it would inherit the test
    // runner's own standard input and could wait on it or find a terminal there.
    command += " < /dev/null";
  }
  Result r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  // Reads until the pipe closes, before pclose waits: a command with more output than the pipe
  // holds would otherwise block on writing while the test waits for it to end. Appending by length
  // keeps zero bytes in the output.
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.output.append(buf.data(), n);
  const int raw = pclose(p);
  if (!in_file.empty()) fs::remove(in_file);
  // pclose returns a wait status, not an exit code. The exit code may be taken out only after a
  // normal exit; other endings become -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Base of the command tests. file() puts a text into the test's directory and returns the path as
// a string, ready to be joined into an argument list. Binary mode writes the text byte for byte,
// and a second call with the same name replaces the earlier contents.
class Cli : public TempDirTest {
 protected:
  Cli() : TempDirTest("ufoni_cli_") {}
  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

TEST_F(Cli, HelpAndVersionSucceed) {
  for (const char* args : {"--help", "--version", "run --help", "play --help", "shot --help", "bench --help",
                           "symbols --help"}) {
    const Result r = ufoni(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
    EXPECT_NE(r.output.find("ufoni"), std::string::npos) << args;
    // The shot command has options that rule each other out (--frame and --at, refused together in
    // the next test), yet its help must not print a note about that.
    EXPECT_EQ(r.output.find("Excludes:"), std::string::npos) << args << "\n" << r.output;
  }
}

TEST_F(Cli, BadInputExitsWith2AndOneLineThatSaysWhere) {
  // A well-formed bitmap of 2 x 2 pixels, so what is wrong with it is its size and not its format.
  // The file after it has only the name of an image.
  file("small.pbm", "P1\n2 2\n0 0 0 0\n");
  file("garbage.png", "not an image at all");
  const std::string run_host = "run --engine host ";
  // The calls to file() run while this table is built, so all scenario files exist before the
  // first command starts. Each row therefore needs its own file name: with a shared one, both rows
  // would see the text written last.
  const struct {
    std::string args;
    std::string input;  // scenario text on standard input, if any
    std::string says;
  } cases[] = {
      {run_host + file("a.scn", "# steps\njump 3\n"), "", "a.scn:2: unknown step 'jump'"},
      {run_host + "-", "wait x ms\n", "-:1: bad number 'x'"},
      {run_host + (dir_ / "missing.scn").string(), "", "missing.scn: no such scenario file"},
      {run_host + file("b.scn", "expect screen garbage.png\n"), "", "b.scn:1: "},
      {run_host + file("c.scn", "wait 1 frames\nexpect screen small.pbm\n"), "", "c.scn:2: "},
      {run_host + file("d.scn", "set no_such_variable 1\n"), "", "d.scn:1: unknown variable"},
      // An ELF that is no ARM executable: this very program.
      {"run --engine arm --firmware " + std::string(UFONI_BINARY) + " -", "wait 1 frames\n", UFONI_BINARY},
      {"run --engine arm --firmware " + (dir_ / "none.elf").string() + " -", "wait 1 frames\n",
       "make firmware"},
      {"run", "", "SCENARIO"},
      {"run --engine z80 -", "", "z80"},
      {"shot out.png", "", "--frame N or --at TIME"},
      {"shot --frame 3 --at 1s out.png", "", "excludes"},
      {"shot --engine host --at 1s out.jpg", "", "out.jpg: image files must end in .png or .pbm"},
      {"play --speed 0 --ui term", "", "--speed"},
      {"fly", "", "fly"},
  };
  for (const auto& c : cases) {
    const Result r = ufoni(c.args, c.input);
    // Status 2 sets bad input apart from a failed expectation, which is 1, and from a hang, which
    // the timeout turns into 124.
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    // Standard output and standard error are counted together, so a usage text or a second message
    // beside the error fails the case too.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << "\n" << r.output;
  }
}

// Numbers out of range and files that cannot be what they are named for:
// each refused at once with exit 2 and one line, never a wrap-around, a
// block on a FIFO or an out-of-memory ending.
TEST_F(Cli, BadNumbersAndUnusableFilesAreRefusedInOneLine) {
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait until the
  // timeout. The file type has to be checked without such an open for the command to answer with
  // 2.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = dir_.string();
  // Only a header, without pixels. Each side is too large for 32 bits and their product, about 10
  // to the 22nd, too large for 64, so a size calculation that wraps could come out small. The
  // expected message repeats both numbers in full.
  file("huge.pbm", "P1\n99999999999 99999999999\n");
  // 17 x 1,048,576 = 17,825,792 bytes, above the limit of 16,777,216 that the message names. It is
  // one long line of comment characters, so its size is the only thing to object to.
  const std::string big_scenario = file("big.scn", std::string(17u << 20, '#'));
  const std::string shot_host = "shot --engine host ";
  const std::string out = (dir_ / "x.png").string();
  // The rows try both sides of each range and the values that slip through simple checks. NaN
  // compares false with every bound, so a check that only rejects what is too low or too high
  // would accept it. The seed's upper limit is the largest unsigned 64-bit number, and the longer
  // seed does not fit into that type at all.
  const struct {
    std::string args;
    std::string input;
    std::string says;
  } cases[] = {
      {shot_host + "--frame -1 " + out, "", "--frame must be a whole number from 0 to 1000000000, not '-1'"},
      {shot_host + "--frame 49806208000 " + out, "", "--frame must be a whole number"},
      {shot_host + "--frame 1.5 " + out, "", "--frame must be a whole number"},
      {shot_host + "--seed -1 --frame 1 " + out, "", "--seed must be a whole number from 0 to 18446744073709551615"},
      {shot_host + "--seed 99999999999999999999999 --frame 1 " + out, "", "--seed must be a whole number"},
      {shot_host + "--at -1s " + out, "", "--at: bad duration"},
      {"play --speed 1001 --ui term", "", "--speed must be above 0 and at most 1000"},
      {"play --speed nan --ui term", "", "--speed must be above 0"},
      {"play --quit-after 3x --ui term", "", "--quit-after: "},
      {"bench --seconds 0", "", "--seconds must be above 0 and at most 3600"},
      {"bench --seconds inf", "", "--seconds must be above 0"},
      {"run --engine host /dev/zero", "", "/dev/zero: is not a regular file, not a scenario file"},
      {"run --engine host " + fifo, "", "fifo: is not a regular file"},
      {"run --engine host " + dir, "", "is a directory, not a scenario file"},
      {"run --engine host " + big_scenario, "", "big.scn: is larger than 16,777,216 bytes"},
      {"run --engine host -", "expect screen /dev/zero\n", "-:1: /dev/zero: is not a regular file"},
      {"run --engine host -", "expect screen " + dir + "/huge.pbm\n", "image is 99999999999 x 99999999999"},
      {"run --firmware " + fifo + " -", "wait 1 frames\n", "fifo: is not a regular file, not a firmware image"},
      {"run --firmware " + dir + " -", "wait 1 frames\n", "is a directory, not a firmware image"},
      {"run --firmware /dev/zero -", "wait 1 frames\n", "/dev/zero: is not a regular file"},
      {"run --engine host --firmware " + (dir_ / "none.elf").string() + " -", "wait 1 frames\n",
       "none.elf: no such firmware image"},
      {"run --engine host --vcd-from 5ms -", "wait 1 frames\n", "give --vcd FILE too"},
      {"run --engine host --vcd " + out + ".vcd --vcd-signals CLK,XYZ -", "wait 1 frames\n",
       "--vcd-signals: no line 'XYZ' (RS, E"},
      {"run --engine host --vcd " + out + ".vcd --vcd-from 2ms --vcd-to 1ms -", "wait 1 frames\n",
       "--vcd-to must be later than --vcd-from"},
      {"run --engine host --vcd " + out + ".vcd --vcd-from 2parsecs -", "wait 1 frames\n", "--vcd-from: "},
  };
  for (const auto& c : cases) {
    const Result r = ufoni(c.args, c.input);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << "\n" << r.output;
  }
}

// The variables a scenario can name, with their sizes and element sizes
// from the image's debug information.
TEST_F(Cli, SymbolsListTheFirmwaresVariables) {
  const Result r = ufoni("symbols");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::map<std::string, std::string> row;  // name -> "size type_size region"
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, size, type_size, region, name;
    // A line counts only when it yields five fields; shorter ones are passed over. A heading of
    // five words would merely add an entry under its last word, which no lookup below uses.
    if (fields >> address >> size >> type_size >> region >> name) {
      std::ostringstream value;
      value << size << ' ' << type_size << ' ' << region;
      row[name] = value.str();
    }
  }
  // Indexing a missing name yields an empty string, so a variable that is absent from the list
  // fails its comparison instead of being skipped.
  EXPECT_EQ(row["hrac"], "12 12 ram");
  // 180 bytes in elements of 12 bytes make 15 elements.
  EXPECT_EQ(row["ufoni"], "180 12 ram");  // an array: its element's size
  EXPECT_EQ(row["GAME_ON"], "1 1 ram");
  EXPECT_EQ(row["konec"], "1 1 ram");
  // Compares the region alone by cutting off the last five characters: "480 1 flash" has 11, so
  // the cut starts at 6 and leaves "flash".
  EXPECT_EQ(row["font"].substr(row["font"].size() - 5), "flash");
  EXPECT_EQ(row.count("main"), 0u) << "functions are no variables";
  const Result bad = ufoni("symbols --firmware " + std::string(UFONI_BINARY));
  EXPECT_EQ(bad.status, 2) << bad.output;
}

// A profile of twenty frames: the table, the three files, the folded
// counts equal to the profiled cycles the table states; bad requests refused.
TEST_F(Cli, ProfileWritesTheTableAndItsFiles) {
  // The scenario runs 30 frames so that the profiled range from 10 to 30 lies within it; 30 - 10
  // gives the 20 frames expected in the output.
  const std::string scenario = file("p.scn", "wait 30 frames\nexpect state running\n");
  const fs::path out = dir_ / "out";
  const Result r = ufoni("profile " + scenario + " --from 10 --to 30 --lines --out " + out.string());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("SR_WriteData"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("over 20 frames"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("glcd.cpp"), std::string::npos) << "the listing names the source file";
  const auto at = r.output.find("profiled: ");
  ASSERT_NE(at, std::string::npos);
  std::string digits;
  // Starts behind the 10 characters of "profiled: " and drops the thousands separators, so
  // "1,234,567" becomes "1234567"; stoull would stop at the first comma. The cast is needed
  // because isdigit is undefined for negative char values.
  for (std::size_t i = at + 10; i < r.output.size() && (std::isdigit(static_cast<unsigned char>(r.output[i])) || r.output[i] == ','); ++i)
    if (r.output[i] != ',') digits += r.output[i];
  // stoull throws on an empty string, so the test stops here with a plain failure if no number
  // followed the label.
  ASSERT_FALSE(digits.empty());
  std::ifstream folded(out / "profile.folded");
  std::uint64_t sum = 0;
  // The count is what follows the last space of a line, so spaces inside the function names do no
  // harm: "a b;c 12" adds 12.
  for (std::string line; std::getline(folded, line);) sum += std::stoull(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(sum, std::stoull(digits));
  // Besides being present, each file must hold more than 100 bytes; file_size throws for a missing
  // one, which fails the test as well.
  for (const char* name : {"profile.speedscope.json", "flame.svg"}) EXPECT_GT(fs::file_size(out / name), 100u) << name;

  // Three refusals: an engine that profile does not accept, a range from 5 to 5 that holds no
  // frame, and a start that is not a number.
  for (const std::string& bad : {std::string("--engine host"), std::string("--from 5 --to 5"), std::string("--from x")}) {
    std::string args = "profile " + scenario;
    args += " " + bad;
    args += " --out " + out.string();
    const Result refused = ufoni(args);
    EXPECT_EQ(refused.status, 2) << bad << ": " << refused.output;
  }
}

// Several scenarios: each one's own output, a line per scenario, a total,
// the worst status, and a JUnit report with a failure and an error.
TEST_F(Cli, SeveralScenariosGiveASummaryAndAJUnitReport) {
  const std::string pass = file("pass.scn", "wait 2 frames\n");
  const std::string fail = file("fail.scn", "wait 1 frames\nexpect state ended\n");
  const std::string bad = file("b&d.scn", "jump\n");
  const std::string junit = (dir_ / "report.xml").string();
  // The quotes around the third path keep the shell from taking its ampersand as the end of a
  // background command. The expected status is that of the worst result: 2 for bad input outranks
  // 1 for the failed expectation.
  const Result r = ufoni("run --engine host --jobs 2 " + pass + " " + fail + " '" + bad + "' --junit " + junit);
  EXPECT_EQ(r.status, 2) << r.output;
  // The result words are padded to ten columns so that the paths line up, and the spaces in these
  // strings have to match that padding.
  for (const std::string& part : {"passed    " + pass, "failed    " + fail, "bad input " + bad,
                                  std::string("3 scenarios: 1 passed, 1 failed, 1 bad input"),
                                  fail + ":2: expectation failed"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
  std::ifstream in(junit);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<testsuites name=\"ufoni\" tests=\"3\" failures=\"1\" errors=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"" + pass + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure message=\"" + fail + ":2: expectation failed"), std::string::npos) << xml;
  EXPECT_NE(xml.find("b&amp;d.scn:1: unknown step 'jump'"), std::string::npos) << xml;  // escaped
  EXPECT_EQ(xml.find("b&d"), std::string::npos) << xml;
  // Naming the same file twice is allowed, while standard input cannot be mixed with scenario
  // files and zero jobs is refused.
  const Result two_passes = ufoni("run --engine host " + pass + " " + pass);
  EXPECT_EQ(two_passes.status, 0) << two_passes.output;
  const Result stdin_too = ufoni("run --engine host - " + pass, "wait 1 frames\n");
  EXPECT_EQ(stdin_too.status, 2) << stdin_too.output;
  EXPECT_EQ(ufoni("run --engine host --jobs 0 " + pass).status, 2);
}

// A host program given as the image: the bench fails instead of skipping
// the ARM engine (after its progress lines, the error is the last line).
TEST_F(Cli, BenchRefusesAnImageThatIsNoArmExecutable) {
  const Result r = ufoni("bench --quick --seconds 0.05 --firmware " + std::string(UFONI_BINARY));
  EXPECT_EQ(r.status, 2) << r.output;
  // Searching back from the second to last character skips the final newline and finds the one
  // before it: in "a\nb\n" the search starts at 2, finds 1 and the cut yields "b\n". With a single
  // line nothing is found, and npos + 1 wraps to 0, which takes the whole output.
  const std::string last = r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1);
  // A reverse search limited to position 0 is a test for the beginning of the string.
  EXPECT_EQ(last.rfind(std::string("ufoni: ") + UFONI_BINARY, 0), 0u) << r.output;
}

// The flat images the build writes run like the ELF (same screen at frame
// 60); they have no symbols, which variable steps and `symbols` say; a bad
// record is refused with its line.
TEST_F(Cli, HexSrecAndBinImagesRunLikeTheElf) {
  const fs::path elf = UFONI_FIRMWARE_ELF;
  const std::string scenario = file("shot.scn", "wait 60 frames\nscreenshot shot.pbm\n");
  std::string reference;
  // The ELF has to come first, as its screen becomes the reference for the other formats. All runs
  // write the same shot.pbm, so each is read before the next image replaces it.
  for (const char* ext : {".elf", ".hex", ".srec", ".bin"}) {
    const fs::path image = fs::path(elf).replace_extension(ext);
    const Result r = ufoni("run --firmware " + image.string() + " --out " + dir_.string() + " " + scenario);
    ASSERT_EQ(r.status, 0) << ext << "\n" << r.output;
    std::ifstream in(dir_ / "shot.pbm", std::ios::binary);
    const std::string shot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (reference.empty()) reference = shot;
    EXPECT_EQ(shot, reference) << ext;
  }
  const std::string hex = fs::path(elf).replace_extension(".hex").string();
  const Result var = ufoni("run --firmware " + hex + " -", "expect hrac 0\n");
  EXPECT_EQ(var.status, 2) << var.output;
  EXPECT_NE(var.output.find("-:1: unknown variable 'hrac' in the firmware (the Intel HEX image has no symbols"),
            std::string::npos) << var.output;
  const Result symbols = ufoni("symbols --firmware " + hex);
  EXPECT_EQ(symbols.status, 2) << symbols.output;
  EXPECT_NE(symbols.output.find("has no symbols"), std::string::npos) << symbols.output;
  const std::string bad = file("bad.hex", ":020000000102FB\n:0200000001FF\n:00000001FF\n");
  const Result broken = ufoni("run --firmware " + bad + " -", "wait 1 frames\n");
  EXPECT_EQ(broken.status, 2) << broken.output;
  EXPECT_NE(broken.output.find("bad.hex:2: record length"), std::string::npos) << broken.output;
}

// The three outcomes stay distinct for scripts: 0 when the expectations hold, 1 when one fails,
// and 2 for bad input as tested above. The failure is reported with its scenario line; "-" stands
// for standard input.
TEST_F(Cli, ScenarioResultsAreExitCodes) {
  const Result pass = ufoni("run --engine host -", "wait 2 frames\nexpect state running\n");
  EXPECT_EQ(pass.status, 0) << pass.output;
  const Result fail = ufoni("run --engine host -", "wait 2 frames\nexpect state ended\nexpect pixel 0 0 on\n");
  EXPECT_EQ(fail.status, 1) << fail.output;
  EXPECT_NE(fail.output.find("-:2: expectation failed: firmware is running, expected ended"),
            std::string::npos) << fail.output;
}

// Stopped by SIGTERM or SIGINT, run and shot finish their trace and
// recording (the GIF's trailer, the VCD's last timestamp) and exit 143 / 130.
TEST_F(Cli, SignalsFinishTheFilesAndExitWithTheSignalsStatus) {
  // The wait is far longer than the test, so it is the signal that ends the command. The shot
  // command below gets the same effect from its capture time of 1000 s.
  const std::string scenario = file("long.scn", "wait 1000 s\n");
  const std::string vcd = (dir_ / "t.vcd").string(), gif = (dir_ / "t.gif").string();
  const std::string files = " --engine host --vcd " + vcd + " --record " + gif + " ";
  const std::string commands[] = {std::string(UFONI_BINARY) + " run" + files + scenario,
                                  std::string(UFONI_BINARY) + " shot --at 1000s" + files +
                                      (dir_ / "x.png").string()};
  // 128 plus the signal number: 15 for TERM and 2 for INT. The shell's wait reports the same
  // values for a process that the signal simply killed, so the status alone proves little; the
  // checks of the file endings show that the signal was handled.
  for (const auto& [signal, status] : {std::pair{"TERM", 143}, std::pair{"INT", 130}}) {
    for (const std::string& command : commands) {
      // A background job of a non-interactive shell ignores SIGINT; trap - undoes that.
      // Signalled once the trace is open: the handlers are in place by then.
      fs::remove(vcd);
      // The files of the previous round must go first. The script polls for a non-empty trace, so
      // an old one would let the signal out before the handlers are in place, and an old GIF could
      // pass the trailer check.
      fs::remove(gif);
      std::ostringstream script;
      // exec makes the command take over the subshell's process, so $p is the command itself and
      // the signal reaches it directly. The poll gives up after 100 rounds of 0.05 s, about 5 s.
      // The script is later wrapped in single quotes and so must not contain any.
      script << "(trap - INT; exec " << command << " 2>/dev/null) & p=$!; i=0; while [ ! -s " << vcd
             << " ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; sleep 0.2; kill -" << signal
             << " $p; wait $p";
      const int raw = std::system(("sh -c '" + script.str() + "'").c_str());
      EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, status) << signal << ": " << command;
      std::ifstream g(gif, std::ios::binary);
      const std::string gif_bytes((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
      // back() on an empty string is undefined, hence the hard stop here. A complete GIF ends with
      // the byte 0x3B, a semicolon.
      ASSERT_FALSE(gif_bytes.empty()) << command << " " << fs::file_size(vcd);
      EXPECT_EQ(gif_bytes.back(), ';') << "GIF without its trailer: " << command;
      std::ifstream v(vcd);
      std::string line, last;
      while (std::getline(v, line)) last = line;
      // Timestamps in a VCD are lines that begin with "#", so the last line of a finished trace
      // has to be one.
      EXPECT_EQ(last.rfind('#', 0), 0u) << "VCD ends '" << last << "': " << command;
    }
  }
}

// Several scenarios stopped by SIGTERM: the running one is stopped in turn,
// the rest are not started, and the summary says so.
TEST_F(Cli, SeveralScenariosStopOnASignal) {
  const std::string a = file("a.scn", "wait 1000 s\n"), b = file("b.scn", "wait 1000 s\n");
  const std::string out = (dir_ / "out.txt").string(), junit = (dir_ / "j.xml").string();
  std::ostringstream script;
  // With one job the second scenario can only start after the first, which is still waiting when
  // the signal arrives after half a second. That gives one stopped and one never started.
  script << UFONI_BINARY << " run --engine host --jobs 1 --junit " << junit << " " << a << " " << b << " > "
         << out << " 2>&1 & p=$!; sleep 0.5; kill -TERM $p; wait $p";
  const int raw = std::system(("sh -c '" + script.str() + "'").c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 143);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("stopped by signal 15 " + a), std::string::npos) << text;
  EXPECT_NE(text.find("not run   " + b), std::string::npos) << text;
  std::ifstream j(junit);
  const std::string xml((std::istreambuf_iterator<char>(j)), std::istreambuf_iterator<char>());
  EXPECT_NE(xml.find("<skipped"), std::string::npos) << xml;
}

// The trace's write error names the file and does not hide the result.
TEST_F(Cli, AnUnwritableTraceNamesTheFileAndKeepsTheResult) {
  // /dev/full can be opened, but writing to it fails for lack of space, so the error appears only
  // once the trace is written. The failed expectation keeps its status 1; in the second run, where
  // the scenario passes, the write error turns 0 into 2.
  const Result fail = ufoni("run --engine host --vcd /dev/full -", "wait 1 frames\nexpect state ended\n");
  EXPECT_EQ(fail.status, 1) << fail.output;
  EXPECT_NE(fail.output.find("-:2: expectation failed"), std::string::npos) << fail.output;
  EXPECT_NE(fail.output.find("/dev/full: cannot be written"), std::string::npos) << fail.output;
  const Result pass = ufoni("run --engine host --vcd /dev/full -", "wait 1 frames\n");
  EXPECT_EQ(pass.status, 2) << pass.output;
  EXPECT_NE(pass.output.find("-: passed"), std::string::npos) << pass.output;
  EXPECT_NE(pass.output.find("/dev/full: cannot be written"), std::string::npos) << pass.output;
}

// The controllers' log on the real image: both controllers switched on and
// fed; a log that cannot be written names its file.
TEST_F(Cli, TheLcdLogDecodesWhatTheControllersTook) {
  const std::string log = (dir_ / "lcd.txt").string();
  const Result r = ufoni("run --lcd-log " + log + " -", "wait 2 frames\n");
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These are the log's own words. In glcd.h SET_Y is the page command and SET_X the column
  // command, so the names do not carry over from the driver.
  for (const char* part : {"CS1 DISPLAY_ON\n", "CS2 DISPLAY_ON\n", "CS1 SET_PAGE ", "CS2 SET_Y ", "CS2 DATA 0x"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // For scale, the frame buffer DDRAM holds 8 x 128 = 1024 bytes.
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 1000);
  const Result full = ufoni("run --engine host --lcd-log /dev/full -", "wait 2 frames\n");
  EXPECT_EQ(full.status, 2) << full.output;
  EXPECT_NE(full.output.find("/dev/full: cannot be written"), std::string::npos) << full.output;
}

TEST_F(Cli, AWindowWithoutADisplayIsAClearError) {
  // The command inherits the environment of this process, so clearing both variables here hides an
  // X server as well as a Wayland one. They stay cleared for whatever runs later in the same
  // process.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Should a window open after all, the time limit ends the run after a second.
  const Result r = ufoni("play --engine host --ui sdl --quit-after 1s");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--ui sdl needs a display"), std::string::npos) << r.output;
}

TEST_F(Cli, NoTerminalAndNoDisplayIsAClearError) {
  // Standard output is no terminal either, as popen connects it to a pipe.
  const Result r = ufoni("play --engine host --ui term");  // stdin is /dev/null
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("no terminal"), std::string::npos) << r.output;
}

}  // namespace
