/*
 * Starts one child process per scenario file, gathers what the children write, and turns the
 * results into console text or JUnit XML. The run loop fills free job slots, polls the children's
 * pipes, and reaps a child when its pipe reaches end of file. Each child carries the index of its
 * file, so outcomes keep the input order although children may finish in another. The report
 * functions work on the finished outcomes alone and share one status code, which outcome_word puts
 * into words.
 */
#include "app/scenario_batch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "app/errors.h"
#include "app/stop_signal.h"

extern char** environ;

namespace ufo::app {
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  int fd = -1;
  Clock::time_point start;
};

Child start_child(const std::vector<std::string>& command, const std::string& file, std::size_t index) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the other children. A sibling holding a write end
  // would delay end of file, and with it the reaping of this child, until that sibling exits too.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw InputError(std::string("cannot start a scenario: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copies, so the child keeps the pipe as its standard
  // output and error and loses the original descriptors at exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<std::string> args = command;
  args.push_back(file);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into args, so args must not change from here until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  child.index = index;
  child.start = Clock::now();
  // There is no PATH search: command[0] must be a path to the program. posix_spawn returns the
  // error number itself, so errno is not consulted.
  const int error = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or read would not see end of file when the child
  // exits.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    throw InputError(std::string("cannot start a scenario: ") + std::strerror(error));
  }
  child.fd = pipe_fds[0];
  return child;
}

int exit_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // As in a shell: SIGTERM, signal 15, gives 143.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// XML 1.0 text: markup escaped, control bytes (which XML cannot hold) as '?'.
std::string xml_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': case '\t': out += c; break;
      default:
        // The unsigned cast matters where char is signed: UTF-8 bytes from 0x80 up would count as
        // negative and turn into '?'. A carriage return does become '?'.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  }
  return out;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

std::vector<ScenarioOutcome> run_scenario_processes(
    const std::vector<std::string>& command, const std::vector<std::string>& files, std::size_t jobs,
    const std::function<void(const ScenarioOutcome&)>& on_done) {
  std::vector<ScenarioOutcome> outcomes(files.size());
  std::vector<Child> running;
  std::size_t next = 0;
  bool forwarded = false;
  for (std::size_t i = 0; i < files.size(); ++i) outcomes[i].file = files[i];
  while ((!forwarded && next < files.size()) || !running.empty()) {
    // A stop signal: passed on to the running scenarios (which finish their
    // files), and no new one starts.
    if (const int sig = stop_signal(); sig != 0 && !forwarded) {
      for (const Child& c : running) kill(c.pid, sig);
      forwarded = true;
    }
    // At least one slot, so jobs = 0 runs the files one after another.
    while (!forwarded && running.size() < std::max<std::size_t>(jobs, 1) && next < files.size()) {
      running.push_back(start_child(command, files[next], next));
      ++next;
    }
    // Reached when a stop signal comes while no child is running; poll on no descriptors and
    // without a timeout would block.
    if (running.empty()) break;
    std::vector<pollfd> fds;
    fds.reserve(running.size());
    for (const Child& c : running) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;  // a signal: the children see it too and finish
      throw InputError(std::string("waiting for scenarios: ") + std::strerror(errno));
    }
    // From the back, because erasing running[i] shifts the later entries; the lower indexes still
    // match fds.
    for (std::size_t i = fds.size(); i-- > 0;) {
      // Any event counts: a closed pipe may report POLLHUP without POLLIN, and read then returns
      // 0.
      if (fds[i].revents == 0) continue;
      Child& c = running[i];
      char buf[4096];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n > 0) {
        outcomes[c.index].output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(c.fd);
      int raw = 0;
      while (waitpid(c.pid, &raw, 0) < 0 && errno == EINTR) {
      }
      ScenarioOutcome& o = outcomes[c.index];
      o.status = exit_status(raw);
      o.seconds = std::chrono::duration<double>(Clock::now() - c.start).count();
      if (on_done) on_done(o);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return outcomes;
}

std::string outcome_word(int status) {
  switch (status) {
    case 0: return "passed";
    case 1: return "failed";
    case 2: return "bad input";
    case -1: return "not run";
    default: return status > 128 ? "stopped by signal " + std::to_string(status - 128)
                                 : "exit " + std::to_string(status);
  }
}

int print_summary(std::ostream& out, const std::vector<ScenarioOutcome>& outcomes) {
  std::map<std::string, int> counts;
  int worst = 0;
  double total = 0;
  for (const ScenarioOutcome& o : outcomes) {
    const std::string word = outcome_word(o.status);
    // Pads the word to ten columns: "passed" gets four spaces, and a longer word such as "stopped
    // by signal 15" gets one.
    out << word << std::string(word.size() < 10 ? 10 - word.size() : 1, ' ') << o.file << "  ("
        << seconds_text(o.seconds) << " s)\n";
    ++counts[word];
    total += o.seconds;
    // Not run is -1, below the starting 0, so it leaves the result as it is.
    const auto rank = [](int s) { return s > 2 ? 1000 + s : s; };
    if (rank(o.status) > rank(worst)) worst = o.status;
  }
  out << outcomes.size() << (outcomes.size() == 1 ? " scenario: " : " scenarios: ") << counts["passed"]
      << " passed, " << counts["failed"] << " failed, " << counts["bad input"] << " bad input";
  const std::size_t other = outcomes.size() - counts["passed"] - counts["failed"] - counts["bad input"];
  if (other > 0) out << ", " << other << " ended otherwise";
  out << " (" << seconds_text(total) << " s of scenario time)\n";
  return worst;
}

std::string junit_xml(const std::vector<ScenarioOutcome>& outcomes) {
  int failures = 0, errors = 0;
  double total = 0;
  for (const ScenarioOutcome& o : outcomes) {
    failures += o.status == 1;
    // Exit 2, other codes and signals are errors; -1 is neither and shows up as a skipped test
    // case.
    errors += o.status != 0 && o.status != 1 && o.status != -1;
    total += o.seconds;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string counts = " tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" time=\"" + seconds_text(total) + "\"";
  xml += "<testsuites name=\"ufoni\"" + counts + ">\n";
  xml += "  <testsuite name=\"scenarios\"" + counts + ">\n";
  for (const ScenarioOutcome& o : outcomes) {
    xml += "    <testcase classname=\"scenarios\" name=\"" + xml_text(o.file) + "\" file=\"" + xml_text(o.file) +
           "\" time=\"" + seconds_text(o.seconds) + "\"";
    if (o.status == 0) {
      xml += ">\n      <system-out>" + xml_text(o.output) + "</system-out>\n    </testcase>\n";
      continue;
    }
    if (o.status == -1) {
      xml += ">\n      <skipped message=\"not run: the run was stopped\"/>\n    </testcase>\n";
      continue;
    }
    const char* tag = o.status == 1 ? "failure" : "error";
    xml += ">\n      <" + std::string(tag) + " message=\"" + xml_text(first_line(o.output)) + "\" type=\"" +
           xml_text(outcome_word(o.status)) + "\">" + xml_text(o.output) + "</" + tag + ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

void write_junit(const std::filesystem::path& path, const std::vector<ScenarioOutcome>& outcomes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << junit_xml(outcomes);
  // Closing first flushes the buffer, so the check below also catches a write that fails late,
  // along with a failed open.
  out.close();
  if (!out) throw InputError(located(path.string(), 0, "cannot be written"));
}

}  // namespace ufo::app
