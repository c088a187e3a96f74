// ufoni_arm_bench: prints the ARM engine's figures on the whole no-input game.
// Usage: ufoni_arm_bench [game.elf [store_loop.elf [ram_store_loop.elf]]]
//        ufoni_arm_bench --once on|off [game.elf]   (one game, for perf stat)
#include <cstdio>
#include <exception>

#include "bench/game_bench.h"

// Returns 0 on success or help, 1 when the benchmark throws and 2 for a bad --once mode. Results
// go to stdout, progress and errors to stderr, so the figures can be redirected by themselves.
int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s [game.elf [store_loop.elf [ram_store_loop.elf]]]\n"
                "       %s --once on|off [game.elf]\n"
                "Runs the no-input game to its end on the ARM engine (fast-forward on and off)\n"
                "and on the host engine, and prints speed and work figures, then the cost of\n"
                "a port access and of a RAM store from two small store loop images.\n"
                "--once plays the game once on the own core with fast-forward on or off and\n"
                "prints its wall time and work, for counting host instructions from outside.\n",
                argv[0], argv[0]);
    return 0;
  }
  // Recognised only as the first argument; anywhere else it would be taken as an image path.
  if (argc > 1 && std::string(argv[1]) == "--once") {
    // A missing mode becomes an empty string and fails the same check as a wrong one.
    const std::string mode = argc > 2 ? argv[2] : "";
    if (mode != "on" && mode != "off") {
      std::fprintf(stderr, "ufoni_arm_bench: --once needs on or off (fast-forward)\n");
      return 2;
    }
    try {
      // The mode takes argv[2], so the image path moves to argv[3] here.
      const auto g = ufo::bench::play_arm_game_once(argc > 3 ? argv[3] : UFONI_FIRMWARE_ELF, mode == "on");
      std::printf("fast-forward %s: %.3f s wall, %.3f virtual s, %.2f x real time, %llu cycles, %llu instructions, "
                  "%llu device accesses\n",
                  mode.c_str(), g.wall_seconds, g.virtual_seconds, g.virtual_seconds / g.wall_seconds,
                  static_cast<unsigned long long>(g.cycles), static_cast<unsigned long long>(g.instructions),
                  static_cast<unsigned long long>(g.device_accesses));
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ufoni_arm_bench: %s\n", e.what());
      return 1;
    }
  }
  const std::string game = argc > 1 ? argv[1] : UFONI_FIRMWARE_ELF;
  // The paths go by position, so naming a loop image means naming the game first. An empty
  // argument stays empty and makes run_arm_bench() skip that loop.
  const std::string loop = argc > 2 ? argv[2] : std::string(UFONI_TEST_IMAGE_DIR) + "/store_loop.elf";
  const std::string ram_loop = argc > 3 ? argv[3] : std::string(UFONI_TEST_IMAGE_DIR) + "/ram_store_loop.elf";
  try {
    // The number of runs is left at its default of 3; the callback prints each finished stage.
    const auto figures = ufo::bench::run_arm_bench(
        game, loop, ram_loop, [](const std::string& s) { std::fprintf(stderr, "bench: %s\n", s.c_str()); });
    // The text is already formatted, so it must not pass through printf as a format again.
    std::fputs(ufo::bench::format_arm_bench(figures).c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ufoni_arm_bench: %s\n", e.what());
    return 1;
  }
}
