// ufoni_arm_bench: prints the ARM engine's figures on the whole no-input game.
// Usage: ufoni_arm_bench [game.elf [store_loop.elf [ram_store_loop.elf]]]
#include <cstdio>
#include <exception>

#include "bench/game_bench.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s [game.elf [store_loop.elf [ram_store_loop.elf]]]\n"
                "Runs the no-input game to its end on the ARM engine (fast-forward on and off)\n"
                "and on the host engine, and prints speed and work figures, then the cost of\n"
                "a port access and of a RAM store from two small store loop images.\n", argv[0]);
    return 0;
  }
  const std::string game = argc > 1 ? argv[1] : UFONI_FIRMWARE_ELF;
  const std::string loop = argc > 2 ? argv[2] : std::string(UFONI_TEST_IMAGE_DIR) + "/store_loop.elf";
  const std::string ram_loop = argc > 3 ? argv[3] : std::string(UFONI_TEST_IMAGE_DIR) + "/ram_store_loop.elf";
  try {
    const auto figures = ufo::bench::run_arm_bench(
        game, loop, ram_loop, [](const std::string& s) { std::fprintf(stderr, "bench: %s\n", s.c_str()); });
    std::fputs(ufo::bench::format_arm_bench(figures).c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ufoni_arm_bench: %s\n", e.what());
    return 1;
  }
}
