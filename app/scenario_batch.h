// Several scenarios in one command: each runs as a child process of the
// command itself (`ufoni run ... FILE`), up to `jobs` at a time, with its
// output captured; then a line per scenario, a total, and on request a JUnit
// XML report for CI servers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ufo::app {

struct ScenarioOutcome {
  std::string file;
  int status = -1;      // the child's exit status; 128+N when a signal ended it; -1 not run
  std::string output;   // its standard output and error, interleaved as written
  double seconds = 0;   // wall time
};

// Runs `command` + FILE for each file, `jobs` at a time; the outcomes come
// in the order of `files`. `on_done` sees each outcome as it finishes.
std::vector<ScenarioOutcome> run_scenario_processes(
    const std::vector<std::string>& command, const std::vector<std::string>& files, std::size_t jobs,
    const std::function<void(const ScenarioOutcome&)>& on_done);

// "passed", "failed" (exit 1), "bad input" (exit 2), "not run", or how it ended.
std::string outcome_word(int status);

// A line per scenario and the total; the worst status (2 over 1 over 0;
// a signal's 128+N over all).
int print_summary(std::ostream& out, const std::vector<ScenarioOutcome>& outcomes);

// JUnit XML: a test case per scenario, exit 1 a failure, anything else
// non-zero an error, with the scenario's output. Throws InputError when the
// file cannot be written.
void write_junit(const std::filesystem::path& path, const std::vector<ScenarioOutcome>& outcomes);
// The same as text (for tests).
std::string junit_xml(const std::vector<ScenarioOutcome>& outcomes);

}  // namespace ufo::app
