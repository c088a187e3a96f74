#include "web/image_loader.h"

#include <string_view>
#include <utility>

#include "app/file_read.h"
#include "engine/arm/arm_engine.h"
#include "engine/arm/elf_image.h"
#include "engine/arm/image_formats.h"
#include "web/elf_reader.h"

namespace ufo::web {
namespace {

// "1 byte", "1,048,576 bytes", as the command counts them.
std::string byte_count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits + (n == 1 ? " byte" : " bytes");
}

}  // namespace

std::unique_ptr<engine::Engine> load_image(std::span<const std::uint8_t> bytes, std::uint64_t file_size,
                                           const std::string& name, const engine::EngineOptions& options) {
  if (file_size > app::kFirmwareFileLimit) {
    throw engine::EngineError(name + ": is " + byte_count(file_size) + ", larger than any image for this chip (" +
                              byte_count(app::kFirmwareFileLimit) + " at most)");
  }
  try {
    // The format from the name, as the command takes it: HEX, S-records and
    // raw binaries by their extensions, anything else an ELF file.
    const auto format = engine::arm::image_file_format(name);
    if (format != engine::arm::ImageFileFormat::kElf) {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return engine::arm::make_arm_engine(engine::arm::flat_image(format, text, name), options);
    }
    ElfContents contents = read_elf(bytes, name);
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

}  // namespace ufo::web
