// The native speed of the functions the page's worker calls, driven as the
// worker drives them flat out (frame by frame), on the no-input game to frame
// 784: the figure the page's speed is compared with. Best of three runs.
//   page_engine_bench [game.elf]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
const char* ufoni_open(const std::uint8_t* bytes, int size, double file_size, const char* name);
int ufoni_run(double until_ns, double frame);
double ufoni_now_ns();
double ufoni_frame();
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : UFONI_FIRMWARE_ELF;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "page_engine_bench: cannot read %s\n", path);
    return 2;
  }
  const std::vector<std::uint8_t> game{std::istreambuf_iterator<char>(in), {}};
  constexpr double kLastFrame = 784;
  double best = 0, virtual_s = 0;
  for (int run = 0; run < 3; ++run) {
    if (const char* error = ufoni_open(game.data(), static_cast<int>(game.size()), 0, "ufoni.elf"); *error) {
      std::fprintf(stderr, "%s\n", error);
      return 2;
    }
    ufoni_run(1e12, 1);  // as the page's figure: from the first frame on
    const double start_ns = ufoni_now_ns();
    const auto start = std::chrono::steady_clock::now();
    while (ufoni_frame() < kLastFrame) ufoni_run(ufoni_now_ns() + 1e9, ufoni_frame() + 1);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    virtual_s = (ufoni_now_ns() - start_ns) / 1e9;
    if (virtual_s / wall > best) best = virtual_s / wall;
  }
  std::printf("page engine, native: %.1f x real time (no-input game to frame 784, %.1f s virtual, best of 3)\n",
              best, virtual_s);
  return 0;
}
