// The ufoni command as a user meets it: exit codes and one-line errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string output;  // stdout and stderr
};

Result ufoni(const std::string& args, const std::string& input = "") {
  std::string command = std::string(UFONI_BINARY) + " " + args + " 2>&1";
  fs::path in_file;
  if (!input.empty()) {
    // One file per process: the tests of this suite run side by side.
    in_file = fs::temp_directory_path() / ("ufoni_cli_stdin_" + std::to_string(getpid()) + ".scn");
    std::ofstream(in_file) << input;
    command += " < " + in_file.string();
  } else {
    command += " < /dev/null";
  }
  Result r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) r.output.append(buf.data(), n);
  const int raw = pclose(p);
  if (!in_file.empty()) fs::remove(in_file);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ufoni_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Cli, HelpAndVersionSucceed) {
  for (const char* args : {"--help", "--version", "run --help", "play --help", "shot --help", "bench --help"}) {
    const Result r = ufoni(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
    EXPECT_NE(r.output.find("ufoni"), std::string::npos) << args;
  }
}

TEST_F(Cli, BadInputExitsWith2AndOneLineThatSaysWhere) {
  file("small.pbm", "P1\n2 2\n0 0 0 0\n");
  file("garbage.png", "not an image at all");
  const std::string run_host = "run --engine host ";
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
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << "\n" << r.output;
  }
}

TEST_F(Cli, ScenarioResultsAreExitCodes) {
  const Result pass = ufoni("run --engine host -", "wait 2 frames\nexpect state running\n");
  EXPECT_EQ(pass.status, 0) << pass.output;
  const Result fail = ufoni("run --engine host -", "wait 2 frames\nexpect state ended\nexpect pixel 0 0 on\n");
  EXPECT_EQ(fail.status, 1) << fail.output;
  EXPECT_NE(fail.output.find("-:2: expectation failed: firmware is running, expected ended"),
            std::string::npos) << fail.output;
}

TEST_F(Cli, NoTerminalAndNoDisplayIsAClearError) {
  const Result r = ufoni("play --engine host --ui term");  // stdin is /dev/null
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("no terminal"), std::string::npos) << r.output;
}

}  // namespace
