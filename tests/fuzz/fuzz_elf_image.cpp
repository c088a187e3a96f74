// Feeds arbitrary bytes to the firmware image loader. The loader takes a
// path, so the bytes go into an in-memory file opened through /proc. A
// refusal (EngineError) is the expected answer to a bad image; anything else
// escaping, a crash, a leak or a hang is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/arm/elf_image.h"
#include "engine/engine.h"

namespace {

using ufo::engine::EngineError;
using ufo::engine::arm::ElfImage;

// One in-memory file for the whole run, rewritten for every input.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz_elf_image", MFD_CLOEXEC)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void fill(const std::uint8_t* data, std::size_t size) const {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile kFile;
  static const std::string kPath = kFile.path();
  kFile.fill(data, size);
  try {
    const ElfImage image = ElfImage::load(kPath);
    // An accepted image always fills the chip's whole flash and RAM.
    if (image.flash().size() != ufo::engine::arm::kFlashSize ||
        image.ram().size() != ufo::engine::arm::kRamSize)
      std::abort();
    for (const auto& symbol : image.symbols()) {
      // A name may grow when demangled, but not without bound.
      if (symbol.name.size() > 64 * size + 64) std::abort();
      const auto found = image.find(symbol.name);
      if (!found || found->name != symbol.name) std::abort();
    }
  } catch (const EngineError& e) {
    // The refusal names the file first.
    if (std::string(e.what()).rfind(kPath, 0) != 0) std::abort();
  }
  return 0;
}
