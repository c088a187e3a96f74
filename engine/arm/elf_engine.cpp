// The engine on an image read from an ELF file.
#include "engine/arm/arm_engine.h"

namespace ufo::engine::arm {
ArmEngine::ArmEngine(const std::string& elf_path, const EngineOptions& options)
    : ArmEngine(ElfImage::load(elf_path), options) {}
}  // namespace ufo::engine::arm

namespace ufo::engine {
std::unique_ptr<Engine> make_arm_engine(const std::string& elf_path, const EngineOptions& options) {
  return std::make_unique<arm::ArmEngine>(elf_path, options);
}
}  // namespace ufo::engine
