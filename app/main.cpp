// ufoni: play the game without the board, script it, see it, trace it.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/bench.h"
#ifdef UFONI_HAVE_ARM_BENCH
#include "bench/game_bench.h"
#endif
#include "app/errors.h"
#ifdef UFONI_HAVE_ARM_ENGINE
#include "app/gdb_command.h"
#endif
#include "app/image_io.h"
#include "app/play.h"
#include "app/run_report.h"
#ifdef UFONI_HAVE_PROFILER
#include "app/profile.h"
#endif
#include "app/scenario.h"
#include "app/scenario_batch.h"
#include "app/sdl_ui.h"
#include "app/session.h"
#include "app/stop_signal.h"
#include "app/symbols.h"
#include "engine/arm/image_formats.h"
#include "app/term_ui.h"

namespace {

using namespace ufo;
using namespace ufo::app;

// Exit codes.
constexpr int kPassed = 0;
// Also the result of `shot` when the firmware froze or the board recorded a fault.
constexpr int kExpectationFailed = 1;
// Also used when the scenario passed but a trace or recording could not be written. Outside these
// codes are 3 for an internal error and 128 plus the signal number for a stop.
constexpr int kBadInput = 2;

// One object is shared by the subcommands. CLI11 keeps references to its fields, so it must stay
// in place until parsing is done. Numbers and times are kept as text and checked afterwards, which
// gives one wording for their errors.
struct CommonOptions {
  EngineChoice engine{"arm", UFONI_FIRMWARE_ELF, 1};
  std::string seed;  // as written; checked by number_option
  // Tells a path the user typed from the built-in default: a wrong typed path is an error even for
  // an engine that would not need the image.
  bool firmware_given = false;
  std::string vcd;
  std::string vcd_from, vcd_to, vcd_signals;
  std::string lcd_log;
  std::string gif;
  // Unset means no debugger at all; "0" is a real value and asks for a free port.
  std::optional<std::string> gdb_port;  // serve the engine to a GDB client on this port
};

// A whole number option, decimal or 0x hex, from 0 to max; anything else
// (a sign, a fraction, a value past max or past 64 bits) is refused.
std::uint64_t number_option(const char* option, const std::string& text, std::uint64_t max) {
  std::string_view digits = text;
  int base = 10;
  // A bare "0x" is too short for the prefix branch; it is read as decimal, stops at the 'x' and is
  // refused. "0x1F" gives 31.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole text has to be used up: "12a" and "1.5" parse a leading number but end too early. A
  // sign fails at once, as from_chars takes no '+' and no '-' for an unsigned type.
  const bool whole = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  if (!whole || value > max) {
    throw InputError(std::string(option) + " must be a whole number from 0 to " + std::to_string(max) +
                     ", not '" + text + "'");
  }
  return value;
}

// A real number option in (0, max].
void check_positive(const char* option, double value, double max) {
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(value > 0.0) || value > max) {
    throw InputError(std::string(option) + " must be above 0 and at most " + std::to_string(static_cast<long>(max)));
  }
}

std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The engine's options as given on the command line, checked.
void resolve_engine_options(CommonOptions& o) {
  // Without --seed the default in o.engine stays. This has to run before the engine choice is used
  // or copied, as bench and profile do.
  if (!o.seed.empty()) o.engine.seed = number_option("--seed", o.seed, UINT64_MAX);
  // The host engine runs the firmware built into ufoni; a given image is
  // still checked, so that a typo is not silently accepted.
  if (o.firmware_given && o.engine.kind == "host") check_firmware_file(o.engine.firmware);
}

// Gives a subcommand the engine, trace and recording options, all bound to the same CommonOptions.
// The help texts show the values the fields hold at this moment as the defaults.
void add_engine_options(CLI::App& cmd, CommonOptions& o) {
  cmd.add_option("--engine", o.engine.kind, "CPU that runs the firmware: arm (the real image on the own core), "
                 "unicorn (the same image on the reference emulator) or host")
      ->check(CLI::IsMember({"arm", "unicorn", "host"}))
      ->capture_default_str();
  cmd.add_option("--firmware", o.engine.firmware,
                 "firmware image (ELF) for the arm engine; the host engine runs the firmware built "
                 "into ufoni and only checks that the file exists")
      ->capture_default_str()
      ->each([&o](const std::string&) { o.firmware_given = true; });
  cmd.add_option("--seed", o.seed, "seed of the LCD's power-on RAM contents, 0 to 2^64-1 (default 1)");
  cmd.add_option("--vcd", o.vcd, "write the LCD bus lines and buttons as a VCD trace")->type_name("FILE");
  cmd.add_option("--vcd-from", o.vcd_from, "the trace starts at this virtual time (levels before it dumped there)")
      ->type_name("TIME");
  cmd.add_option("--vcd-to", o.vcd_to, "the trace ends at this virtual time")->type_name("TIME");
  cmd.add_option("--vcd-signals", o.vcd_signals,
                 "only these lines in the trace, e.g. CLK,DAT,STR (RS E CS1 CS2 STR CLK DAT RST SW1-SW4)")
      ->type_name("LIST");
  cmd.add_option("--lcd-log", o.lcd_log,
                 "write every command and data byte the LCD's controllers took, decoded, with its time")
      ->type_name("FILE");
  cmd.add_option("--record", o.gif, "write the display as an animated GIF, one image per frame")
      ->type_name("FILE.gif");
}

// Builds the engine and its session and attaches the wanted outputs before anything runs, so that
// they miss nothing from the start. The caller runs the session and must call finish() on it,
// which is where file errors surface.
std::unique_ptr<Session> open_session(const CommonOptions& o) {
  auto session = std::make_unique<Session>(make_engine(o.engine));
  // The image format matters only where the image is run: the host engine uses built-in firmware.
  // For an image that is not an ELF the session is given the reason, to show when something asks
  // for a variable.
  if (const auto format = engine::arm::image_file_format(o.engine.firmware);
      o.engine.kind != "host" && format != engine::arm::ImageFileFormat::kElf) {
    session->set_no_symbols(std::string("the ") + engine::arm::image_file_format_name(format) +
                            " image has no symbols; use the ELF");
  }
  // Refused rather than ignored, since a trace option without a file would otherwise have no
  // effect and no message.
  if (o.vcd.empty() && !(o.vcd_from.empty() && o.vcd_to.empty() && o.vcd_signals.empty())) {
    throw InputError("--vcd-from, --vcd-to and --vcd-signals shape a trace: give --vcd FILE too");
  }
  if (!o.vcd.empty()) {
    VcdOptions vcd;
    const auto time = [](const char* option, const std::string& text) {
      try {
        return parse_duration(text);
      } catch (const InputError& e) {
        // Puts the option's name in front, because the parser's message cannot know which of the
        // two times was wrong.
        throw InputError(std::string(option) + ": " + e.what());
      }
    };
    if (!o.vcd_from.empty()) vcd.from = time("--vcd-from", o.vcd_from);
    if (!o.vcd_to.empty()) vcd.to = time("--vcd-to", o.vcd_to);
    // Also checked when only one of the two is given, then against the default of the other. Equal
    // times are refused, as the trace would be empty.
    if (vcd.to <= vcd.from) throw InputError("--vcd-to must be later than --vcd-from");
    if (!o.vcd_signals.empty()) vcd.signals = parse_vcd_signals(o.vcd_signals);
    session->trace_vcd(o.vcd, vcd);
  }
  if (!o.lcd_log.empty()) session->log_lcd(o.lcd_log);
  if (!o.gif.empty()) {
    // Only the ending is tested, in either case, so "game.GIF" is accepted.
    if (lower_extension(o.gif) != ".gif") {
      throw InputError(located(o.gif, 0, "a recording must end in .gif"));
    }
    session->record_gif(o.gif);
  }
  return session;
}

#ifdef UFONI_HAVE_ARM_ENGINE
// The session's engine served to a GDB client on the given port, or none.
std::unique_ptr<GdbAttachment> attach_debugger(const CommonOptions& o, Session& session, std::ostream& out,
                                               const char* option) {
  // Callers test the returned pointer; null means that no port was asked for. They declare it
  // after the session, so that it is destroyed first.
  if (!o.gdb_port) return nullptr;
  // The limit of 65535 is what makes the narrowing to 16 bits lossless.
  const auto port = static_cast<std::uint16_t>(number_option(option, *o.gdb_port, 65535));
  return std::make_unique<GdbAttachment>(session, port, out, std::cerr);
}
#endif

// A frozen firmware: why, when, where and the registers, on standard error.
void report_freeze(const engine::Engine& eng) {
  std::cerr << "ufoni: the firmware froze: " << eng.frozen_reason() << '\n';
  for (const std::string& line : freeze_details(eng.freeze_info())) std::cerr << "  " << line << '\n';
}

// Runs one scenario in this process: load, open the session, attach a debugger if wanted, run the
// steps, finish the files, then report. Results go to standard output and failures to standard
// error. A failed expectation decides the exit code ahead of a file error, though both are
// printed.
int run_scenario(const CommonOptions& o, const std::string& file, const std::string& out_dir) {
  const Scenario scenario = load_scenario(file);  // bad scenario: exit 2 before any run
  auto session = open_session(o);
#ifdef UFONI_HAVE_ARM_ENGINE
  const auto debugger = attach_debugger(o, *session, std::cout, "--port");
#endif
  RunnerOptions options;
  if (!out_dir.empty()) {
    options.out_dir = out_dir;
    options.diff_dir = out_dir;
    std::error_code ec;
    // The error code is not looked at; the test below decides. A directory that already exists is
    // fine, and a plain file of that name is not.
    std::filesystem::create_directories(out_dir, ec);
    if (!std::filesystem::is_directory(out_dir, ec)) {
      throw InputError(located(out_dir, 0, "cannot create the output directory"));
    }
  }
  const char* regen = std::getenv("UFONI_REGENERATE");
  // Only the exact value "1" switches regeneration on; "0", "yes" or an empty variable leave it
  // off.
  options.regenerate = regen != nullptr && std::string(regen) == "1";
  // Holds a reference to the scenario, which lives until the end of this function and so outlasts
  // the runner.
  options.note = [&scenario](int line, const std::string& text) {
    std::cout << located(scenario.file, line, text) << '\n';
  };
  ScenarioRunner runner(*session, options);
  const auto failures = runner.run(scenario);
  // A trace or recording that cannot be written does not hide the result.
  std::string file_error;
  try {
    // Finished before the report, so that a file error is known by then; it is kept as text and
    // printed after the scenario's own result.
    session->finish();
  } catch (const InputError& e) {
    file_error = e.what();
  }
  for (const Failure& f : failures) {
    std::cerr << located(scenario.file, f.line, "expectation failed: " + f.what) << '\n';
    for (const std::string& d : f.details) std::cerr << "  " << d << '\n';
  }
  if (failures.empty()) {
    // std::endl flushes here because, with a debugger attached, the process may go on serving its
    // client long after this line.
    std::cout << scenario.file << ": passed (" << scenario.steps.size() << " steps, " << session->frames()
              << " frames, " << static_cast<double>(session->elapsed()) / board::kSecond << " s virtual, "
              << session->engine().name() << " engine)" << std::endl;
    // With no failures left, the faults still recorded are those the scenario allows, so they are
    // listed without changing the result.
    for (const std::string& line : session->faults().lines()) std::cout << "  allowed: " << line << '\n';
  }
  if (!file_error.empty()) std::cerr << "ufoni: " << file_error << '\n';
#ifdef UFONI_HAVE_ARM_ENGINE
  // The scenario is done; its debugger's client may go on looking until it leaves.
  if (debugger) debugger->server().serve_while_connected();
#endif
  // Failed expectations win over a file that could not be written: 1 rather than 2.
  if (!failures.empty()) return kExpectationFailed;
  return file_error.empty() ? kPassed : kBadInput;
}

// Highest frame `shot --frame` takes: far more than a game has, and within
// what the frame wait's time limit can express.
constexpr std::uint64_t kMaxShotFrame = 1'000'000'000;

// Runs to a frame boundary or a virtual time, saves the display and reports the board's faults.
// Exactly one of frame_text and at is given; run_command_line has checked that. Arguments are
// checked before the session opens, so a bad one costs no run.
int shot(const CommonOptions& o, const std::optional<std::string>& frame_text, const std::string& at,
         const std::string& out) {
  std::optional<std::uint64_t> frame;
  if (frame_text) frame = number_option("--frame", *frame_text, kMaxShotFrame);
  // Called only for its exception: a wrong extension is refused now instead of after the run. The
  // format itself is found again by write_image.
  format_for_path(out);
  std::optional<board::Time> until;
  try {
    if (!frame) until = parse_duration(at);
  } catch (const InputError& e) {
    throw InputError(std::string("--at: ") + e.what());
  }
  auto session = open_session(o);
  if (frame) {
    const auto why = wait_frames(*session, *frame);
    // A freeze on the way to the frame is the firmware's failure and returns 1 without an image.
    // Any other reason is treated as a frame number that cannot be reached, and ends with 2.
    if (why && session->engine().state() == engine::FirmwareState::kFrozen) {
      for (const std::string& line : session->faults().lines()) std::cerr << "ufoni: " << line << '\n';
      report_freeze(session->engine());
      return kExpectationFailed;
    }
    if (why) throw InputError("frame " + std::to_string(*frame) + " never comes: " + *why);
  } else {
    engine::RunLimit limit;
    // Without this the run could end at a change of the firmware's state, before the requested
    // time.
    limit.stop_on_state_change = false;
    limit.until = *until;
    session->run(limit);
  }
  // With --at the image is written even if the firmware froze on the way, since the freeze is
  // looked at only afterwards.
  write_image(out, session->screen());
  session->finish();
  const auto faults = session->faults().lines();
  for (const std::string& line : faults) std::cerr << "ufoni: " << line << '\n';
  if (session->engine().state() == engine::FirmwareState::kFrozen) {
    report_freeze(session->engine());
    return kExpectationFailed;
  }
  // There is no scenario to allow a fault here, so one recorded fault is enough for exit code 1.
  return faults.empty() ? kPassed : kExpectationFailed;
}

// Checks the options, chooses the front end, then hands session and front end to play(). The
// session's files are finished before a stop signal is reported, so an interrupted game still
// leaves complete files.
int play_command(const CommonOptions& o, const std::string& ui, double speed, const std::string& quit_after,
                 const std::string& capture, const std::string& save_scenario) {
  PlayOptions options;
  options.speed = speed;
  check_positive("--speed", speed, 1000.0);
  if (!quit_after.empty()) {
    try {
      options.quit_after = parse_duration(quit_after);
    } catch (const InputError& e) {
      throw InputError(std::string("--quit-after: ") + e.what());
    }
  }
  if (!capture.empty()) options.capture = capture;
  if (!save_scenario.empty()) options.save_scenario = save_scenario;
  std::string chosen = ui;
  // Without --ui a window is used when there is a display, otherwise the terminal; only an
  // explicit sdl without a display is an error.
  if (chosen.empty()) chosen = SdlUi::display_available() ? "sdl" : "term";
  if (chosen == "sdl" && !SdlUi::display_available()) {
    throw InputError("--ui sdl needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "use --ui term to play in the terminal");
  }
  auto session = open_session(o);
#ifdef UFONI_HAVE_ARM_ENGINE
  // With a debugger the window keeps drawing while its client holds the target.
  const auto debugger = attach_debugger(o, *session, std::cerr, "--gdb");
  if (debugger) {
    // A blocking server would stop the loop that draws the window while the client holds the
    // target.
    debugger->server().set_blocking(false);
    // Captures the local pointer by reference, so options must not be used after this function
    // returns.
    options.debugger_halted = [&debugger] { return debugger->server().halted(); };
  }
#endif
  // Each front end lives only inside its block, so it is gone before the session is finished and
  // messages are printed.
  if (chosen == "sdl") {
    SdlUi window;
    play(*session, window, options);
  } else {
    TermUi terminal;
    play(*session, terminal, options);
  }
  session->finish();
  // Turns a stop signal into Interrupted, which run_command_line reports as 128 plus the signal
  // number. It comes after finish() so that the files are complete by then.
  throw_if_stopped();
  return kPassed;
}

#ifdef UFONI_HAVE_ARM_ENGINE
// `ufoni gdb`: the image halted at its reset vector, served to GDB clients;
// with a scenario its steps run as the client lets the target run.
int gdb_command(CommonOptions o, const std::string& scenario_file, const std::string& out_dir) {
  if (o.engine.kind != "arm") {
    throw InputError("ufoni gdb runs the arm engine (the real image on the own core), not --engine " +
                     o.engine.kind + "; the host build is debugged with the host's own gdb (see the README)");
  }
  // The default is set as text, so it takes the same path through number_option as a port that was
  // typed in.
  if (!o.gdb_port) o.gdb_port = "3333";
  // run_scenario attaches the debugger itself, because gdb_port is now set in any case; o is a
  // copy, so the caller's options do not change.
  if (!scenario_file.empty()) return run_scenario(o, scenario_file, out_dir);
  auto session = open_session(o);
  const auto debugger = attach_debugger(o, *session, std::cout, "--port");
  serve_gdb_clients(debugger->server());
}
#endif

int bench_command(const CommonOptions& o, double seconds, bool quick) {
  // Checked before the conversion below, because turning NaN or a negative number into an unsigned
  // time is undefined.
  check_positive("--seconds", seconds, 3600.0);
  const auto virtual_time = static_cast<board::Time>(seconds * board::kSecond);
  std::vector<BenchResult> results;
  for (const char* kind : {"host", "arm", "unicorn"}) {
    // A copy for each engine: only the kind differs, while firmware and seed are the same for all,
    // which keeps the figures comparable.
    EngineChoice choice = o.engine;
    choice.kind = kind;
    std::cerr << "bench: " << kind << " engine, " << seconds << " s of virtual time...\n";
    try {
      results.push_back(bench_engine(choice, virtual_time));
    } catch (const InputError& e) {
      // Only a missing default image or an engine this build lacks is
      // skipped; an image that is there but unusable is an error.
      const bool lacking = std::string(e.what()).find("this build of ufoni has no") != std::string::npos;
      std::error_code ec;
      // A path given by the user counts as there even when it is not, so a typo in --firmware ends
      // the benchmark instead of skipping an engine.
      const bool image_there = o.firmware_given || std::filesystem::exists(o.engine.firmware, ec);
      // A plain throw passes the caught exception on unchanged. An error from the host engine
      // never gets here; it is skipped with a message.
      if (std::string(kind) != "host" && image_there && !lacking) throw;
      std::cerr << "bench: " << kind << " engine skipped: " << e.what() << '\n';
    }
  }
  // Reached when every engine was skipped; an empty table would look like a success.
  if (results.empty()) throw InputError("no engine could be benchmarked");
  print_bench_table(std::cout, results);
#ifdef UFONI_HAVE_ARM_BENCH
  if (!quick) {
    // The whole no-input game on both engines: speed with and without the
    // idle fast-forward, the firmware's work per frame, cost per access.
    std::cerr << "bench: the no-input game on both engines, three runs each (about a minute)...\n";
    const std::string loops = UFONI_ARM_BENCH_IMAGES;
    // An image that is not there becomes an empty path in place of a file name that cannot be
    // opened.
    auto exists = [](const std::string& p) { return std::filesystem::exists(p) ? p : std::string(); };
    const auto figures = bench::run_arm_bench(
        o.engine.firmware, exists(loops + "/store_loop.elf"), exists(loops + "/ram_store_loop.elf"),
        [](const std::string& line) { std::cerr << "bench: " << line << '\n'; });
    std::cout << '\n' << bench::format_arm_bench(figures);
  }
#else
  (void)quick;
#endif
  return kPassed;
}

constexpr std::uint64_t kMaxJobs = 256;

// Several scenarios (or one with --junit): each in a child process running
// this command line with that one file, then the summary.
int run_scenarios(const CommonOptions& o, int argc, char** argv, const std::vector<std::string>& files,
                  const std::string& junit, std::size_t jobs) {
  // Each scenario gets a process of its own, and one standard input cannot be handed to several of
  // them.
  for (const std::string& f : files) {
    if (f == "-") throw InputError("standard input (-) is a scenario of its own: run it alone");
  }
  // Every child would be given the same output file and overwrite the others' trace or recording.
  if (files.size() > 1 && (!o.vcd.empty() || !o.gif.empty())) {
    throw InputError("--vcd and --record take one scenario, not " + std::to_string(files.size()));
  }
  // The child's command: this program and its arguments without the files,
  // --junit and --jobs.
  std::vector<std::string> command{std::filesystem::read_symlink("/proc/self/exe").string()};
  // A working copy from which each file is struck off once. A scenario named twice is therefore
  // removed from the command twice, yet still run twice, as files is unchanged.
  std::vector<std::string> left = files;
  // From `ufoni run --jobs 4 a.scn b.scn --seed 7` the command keeps the program, run, --seed and
  // 7.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // In this form the value is the next argument, so both are skipped. Dropping --junit is
    // essential: a child with one file and --junit would come back to this function and start a
    // child of its own.
    if (a == "--junit" || a == "--jobs") {
      ++i;
      continue;
    }
    if (a.rfind("--junit=", 0) == 0 || a.rfind("--jobs=", 0) == 0) continue;
    if (const auto f = std::find(left.begin(), left.end(), a); f != left.end()) {
      left.erase(f);
      continue;
    }
    command.push_back(a);
  }
  const auto outcomes = run_scenario_processes(command, files, jobs, [](const ScenarioOutcome& done) {
    // Printed as each scenario is done and flushed at once, so progress shows while others are
    // still running.
    std::cout << done.output << std::flush;
  });
  std::cout << '\n';
  const int status = print_summary(std::cout, outcomes);
  // Written before the stop check below, so an interrupted batch still leaves its results.
  if (!junit.empty()) write_junit(junit, outcomes);
  throw_if_stopped();
  return status;
}

int symbols_command(const CommonOptions& o) {
  // Comes first, so that a missing file is reported as such and not as one of the wrong format.
  check_firmware_file(o.engine.firmware);
  if (const auto format = engine::arm::image_file_format(o.engine.firmware);
      format != engine::arm::ImageFileFormat::kElf) {
    throw InputError(located(o.engine.firmware, 0, std::string("the ") + engine::arm::image_file_format_name(format) +
                                                       " image has no symbols; list them from the ELF"));
  }
  print_variables(std::cout, firmware_variables(o.engine.firmware));
  return kPassed;
}

// Sets up the options of every subcommand, parses, and runs the one chosen, turning each outcome
// into an exit code. Nothing runs during parsing: CLI11 only fills the local variables, and the
// second try block does the work. The variables bound to options have to be declared out here, as
// the parser writes to them through references.
int run_command_line(int argc, char** argv) {
  CLI::App app{"ufoni: play the game without the board, script it, see it, trace it.\n"
               "Exit status: 0 done (all expectations held), 1 an expectation failed, the firmware "
               "froze or the board recorded a fault, 2 bad command line, scenario, image or file."};
  app.set_version_flag("--version", std::string("ufoni ") + UFONI_VERSION);
  // Exactly one subcommand is parsed, so at most one of the parsed() branches below applies.
  app.require_subcommand(1);

  CommonOptions common;

  auto* play_cmd = app.add_subcommand("play", "play the game, paced to the wall clock");
  add_engine_options(*play_cmd, common);
  std::string ui, quit_after, capture, save_scenario;
  double speed = 1.0;
  play_cmd->add_option("--ui", ui, "sdl (a window) or term (the terminal); default: a window when "
                                   "a display is available")
      ->check(CLI::IsMember({"sdl", "term"}));
  play_cmd->add_option("--speed", speed, "scale of virtual to wall-clock time, above 0 and at most 1000")
      ->capture_default_str()
      ->type_name("X");
  play_cmd->add_option("--quit-after", quit_after, "quit at this virtual time (e.g. 5s), for scripted runs")
      ->type_name("TIME");
  play_cmd->add_option("--capture", capture,
                       "on quitting, save what the front end shows: the window as .png or its panel as "
                       ".pbm; the terminal as text")
      ->type_name("FILE");
  play_cmd->add_option("--save-scenario", save_scenario,
                       "on quitting, write what was pressed, per frame, as a scenario that replays the game")
      ->type_name("FILE.scn");

  auto* run_cmd = app.add_subcommand(
      "run", "run scenarios headless, as fast as possible; several in processes of their own");
  run_cmd->footer(
      "Scenario steps, one a line (# starts a comment):\n"
      "  press SWn | release SWn|all | wait N us|ms|s|frames | reset\n"
      "  wait until VAR [OP] VALUE [within DURATION] | wait until state S [within DURATION]\n"
      "  screenshot FILE | expect screen FILE | expect pixel X Y on|off | expect state S\n"
      "  expect VAR [OP] VALUE | set VAR VALUE | peek ADDR SIZE | poke ADDR VALUE [SIZE]\n"
      "  expect faults KIND|all [OP] N | allow faults KIND|all ... | repeat N { ... }\n"
      "A run fails (exit 1) on a failed expectation, a freeze of the firmware, or a board fault\n"
      "of a kind the scenario does not allow. The README's Scenarios section says more.");
  add_engine_options(*run_cmd, common);
  std::vector<std::string> scenario_files;
  std::string out_dir, junit;
  // Text rather than a number, so that number_option checks it and words the error like the
  // others.
  std::string jobs = "1";
  run_cmd->add_option("SCENARIO", scenario_files, "scenario files, or - for standard input (alone)")
      ->required();
  run_cmd->add_option("--out", out_dir, "directory for screenshots and diff images")->type_name("DIR");
  run_cmd->add_option("--junit", junit, "also write the results as JUnit XML, for CI servers")
      ->type_name("FILE");
  run_cmd->add_option("--jobs", jobs, "run this many scenarios at once, each in its own process")
      ->type_name("N");

  auto* shot_cmd = app.add_subcommand("shot", "save the display at a frame or a time");
  add_engine_options(*shot_cmd, common);
  // Optional because frame 0 is a valid request and must differ from no --frame at all.
  std::optional<std::string> frame;
  std::string at, out;
  // One of the two, checked below (CLI11's own "Excludes" note reads badly in --help).
  auto* frame_opt = shot_cmd->add_option("--frame", frame, "at the boundary of this frame (0 to 10^9); "
                                         "or --at")->type_name("N");
  auto* at_opt = shot_cmd->add_option("--at", at, "at this virtual time (e.g. 1500ms, 2s); or --frame")
                     ->type_name("TIME");
  shot_cmd->add_option("OUT", out, "image file: .png or .pbm")->required();

  auto* bench_cmd = app.add_subcommand("bench", "benchmark figures of both engines");
  double bench_seconds = 10.0;
  // Bench takes only the image from the engine options: it goes through the engines itself and
  // writes no traces.
  bench_cmd->add_option("--firmware", common.engine.firmware, "firmware image for the arm engine")
      ->capture_default_str()
      ->type_name("FILE")
      ->each([&common](const std::string&) { common.firmware_given = true; });
  bench_cmd->add_option("--seconds", bench_seconds, "virtual time each engine runs, above 0 and at most 3600")
      ->capture_default_str()
      ->type_name("S");
  bool bench_quick = false;
  bench_cmd->add_flag("--quick", bench_quick, "only the throughput table, not the whole game's figures");

#ifdef UFONI_HAVE_ARM_ENGINE
  // Fills the same gdb_port as the gdb command's --port; only one of the two commands can be
  // parsed in a run.
  play_cmd->add_option("--gdb", common.gdb_port,
                       "serve the engine to a GDB client on 127.0.0.1 at this port (0: a free one); "
                       "the game waits, halted, until the client lets it run")
      ->type_name("PORT");
  auto* gdb_cmd = app.add_subcommand(
      "gdb", "debug the real image with GDB: halted at its reset vector, served on 127.0.0.1");
  add_engine_options(*gdb_cmd, common);
  std::string gdb_scenario, gdb_out;
  gdb_cmd->add_option("SCENARIO", gdb_scenario, "scenario whose steps run while the client lets the target run");
  gdb_cmd->add_option("--port", common.gdb_port, "TCP port on 127.0.0.1 (default 3333; 0: a free one, printed)")
      ->type_name("PORT");
  gdb_cmd->add_option("--out", gdb_out, "directory for the scenario's screenshots and diff images");
#endif

  auto* symbols_cmd = app.add_subcommand(
      "symbols", "the firmware's variables: address, size, size of the type's element, region, name");
  symbols_cmd->add_option("--firmware", common.engine.firmware, "firmware image (ELF)")
      ->capture_default_str()
      ->type_name("FILE");

#ifdef UFONI_HAVE_PROFILER
  auto* profile_cmd = app.add_subcommand("profile", "run a scenario and show where the core's cycles go");
  ProfileOptions profile;
  std::string profile_from, profile_to;
  bool no_fast_forward = false;
  profile_cmd->add_option("SCENARIO", profile.scenario, "scenario file, or - for standard input")->required();
  profile_cmd->add_option("--engine", common.engine.kind, "only arm: the own core counts the cycles")
      ->capture_default_str();
  profile_cmd->add_option("--firmware", common.engine.firmware, "firmware image (ELF)")->capture_default_str();
  profile_cmd->add_option("--seed", common.seed, "seed of the LCD's power-on RAM contents (default 1)");
  profile_cmd->add_option("--out", profile.out_dir,
                          "directory for profile.speedscope.json, profile.folded and flame.svg")
      ->capture_default_str();
  profile_cmd->add_option("--from", profile_from, "count from this frame's boundary (default: from reset)")
      ->type_name("FRAME");
  profile_cmd->add_option("--to", profile_to, "count up to this frame's boundary (default: the scenario's end)")
      ->type_name("FRAME");
  profile_cmd->add_flag("--lines", profile.lines, "also each source line of the hottest functions with its cycles");
  profile_cmd->add_flag("--no-fast-forward", no_fast_forward,
                        "run idle waits instruction by instruction (their cycles are the wait loop's, not idle)");
#endif

  // Tested ahead of the parser to give an unknown command a message that lists the commands.
  // Arguments starting with '-' are left to CLI11, as --help and --version come in that way.
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands([&](CLI::App* sub) {
        return sub->get_name() == argv[1];
      }).empty()) {
    std::cerr << "ufoni: unknown command '" << argv[1] << "' (play, run, shot, gdb, bench, symbols or profile; see ufoni --help)\n";
    return kBadInput;
  }
  try {
    app.parse(argc, argv);
    // Thrown inside the try block on purpose: ValidationError is a ParseError, so it gets the same
    // message form and exit code 2 as the parser's own errors.
    if (shot_cmd->parsed() && frame_opt->count() + at_opt->count() == 0) {
      throw CLI::ValidationError("shot: one of --frame N or --at TIME is required");
    }
    if (shot_cmd->parsed() && frame_opt->count() > 0 && at_opt->count() > 0) {
      throw CLI::ValidationError("shot: --frame excludes --at; give one of them");
    }
  } catch (const CLI::Success& e) {  // --help, --version
    // Success derives from ParseError, so this handler must stay before the next one, or --help
    // would end as an error. exit() prints the text and returns 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ufoni: " << e.what() << " (see ufoni --help)\n";
    return kBadInput;
  }

  try {
    resolve_engine_options(common);
    // Stopped by a signal, these commands finish their files first.
    if (run_cmd->parsed() || shot_cmd->parsed() || play_cmd->parsed()) install_stop_signals();
#ifdef UFONI_HAVE_ARM_ENGINE
    if (gdb_cmd->parsed()) {
      // Installed before the session is opened, so that a stop during start-up is caught as well.
      install_stop_signals();
      return gdb_command(common, gdb_scenario, gdb_out);
    }
#endif
    if (run_cmd->parsed()) {
      const auto job_count = static_cast<std::size_t>(number_option("--jobs", jobs, kMaxJobs));
      // number_option allows 0, which would start no scenario at all, so the lower bound is
      // checked apart. This holds for a single scenario too.
      if (job_count == 0) throw InputError("--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs));
      // One file without --junit runs in this process. The children of run_scenarios take this
      // same path, since their command has one file and no --junit.
      if (scenario_files.size() == 1 && junit.empty()) return run_scenario(common, scenario_files[0], out_dir);
      return run_scenarios(common, argc, argv, scenario_files, junit, job_count);
    }
    if (shot_cmd->parsed()) return shot(common, frame, at, out);
    if (play_cmd->parsed()) return play_command(common, ui, speed, quit_after, capture, save_scenario);
    if (bench_cmd->parsed()) return bench_command(common, bench_seconds, bench_quick);
#ifdef UFONI_HAVE_PROFILER
    if (profile_cmd->parsed()) {
      install_stop_signals();
      // Copied only after resolve_engine_options, so the checked seed is included.
      profile.engine = common.engine;
      profile.fast_forward = !no_fast_forward;
      // Left out, the option keeps the default in ProfileOptions; the upper limit is the one `shot
      // --frame` uses.
      if (!profile_from.empty()) profile.from = number_option("--from", profile_from, kMaxShotFrame);
      if (!profile_to.empty()) profile.to = number_option("--to", profile_to, kMaxShotFrame);
      return profile_command(profile, std::cout, std::cerr);
    }
#endif
    if (symbols_cmd->parsed()) return symbols_command(common);
#ifdef UFONI_HAVE_ARM_ENGINE
  } catch (const DebuggerKilled&) {
    // A kill from the debugger is a normal way to end the session, so the exit code is 0.
    std::cout << "ufoni gdb: killed by the debugger" << std::endl;
    return kPassed;
#endif
  } catch (const Interrupted& e) {
    std::cerr << "ufoni: stopped by SIG" << sigabbrev_np(e.signal()) << "; files written up to here\n";
    // The shell's convention for a process ended by a signal: SIGINT, number 2, gives 130.
    return 128 + e.signal();
  } catch (const InputError& e) {
    std::cerr << "ufoni: " << e.what() << '\n';
    return kBadInput;
  } catch (const engine::EngineError& e) {
    std::cerr << "ufoni: " << e.what() << '\n';
    return kBadInput;
  } catch (const std::exception& e) {
    // Has to stay the last handler: C++ takes the first one that matches, and this would catch the
    // more specific errors and report them as internal.
    std::cerr << "ufoni: internal error: " << e.what() << '\n';
    return 3;
  }
  return kBadInput;
}

}  // namespace

// Catches what escapes run_command_line, for instance an exception thrown while the options are
// being set up, before its own try blocks. Either way the exit code is 3.
int main(int argc, char** argv) {
  try {
    return run_command_line(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ufoni: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "ufoni: internal error\n";
  }
  return 3;
}
