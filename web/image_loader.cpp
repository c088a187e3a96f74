#include "web/image_loader.h"

#include <utility>

#include "engine/arm/arm_engine.h"
#include "engine/arm/elf_image.h"
#include "web/elf_reader.h"

namespace ufoni::web {

std::unique_ptr<engine::Engine> load_image(std::span<const std::uint8_t> bytes, const std::string& name,
                                           const engine::EngineOptions& options) {
  ElfContents contents = read_elf(bytes, name);
  try {
    auto image = engine::arm::ElfImage::from_bytes(std::move(contents.flash), std::move(contents.ram),
                                                   std::move(contents.symbols));
    return engine::arm::make_arm_engine(std::move(image), options);
  } catch (const engine::EngineError& e) {
    const std::string what = e.what();
    // The command names the file in front of a message that does not.
    if (what.find(name) != std::string::npos) throw;
    throw engine::EngineError(name + ": " + what);
  }
}

std::string refusal_line(const std::string& name, const std::string& what) {
  if (what.find(name) != std::string::npos) return "ufoni: " + what;
  return "ufoni: " + name + ": " + what;
}

}  // namespace ufoni::web
