// An image from bytes to a running engine, as the page opens it: the built-in
// game or a file the user chose, refused with the line the command prints.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/engine.h"

namespace ufo::web {

// An ELF file, or Intel HEX, S-records or a raw binary by the name's
// extension, as the command opens them. `file_size` is the whole file's (the
// page hands over no more than the largest accepted). Throws
// engine::EngineError ("NAME: why") when the bytes are no usable image.
std::unique_ptr<engine::Engine> load_image(std::span<const std::uint8_t> bytes, std::uint64_t file_size,
                                           const std::string& name, const engine::EngineOptions& options);

// The line `ufoni` prints for an image it refuses, e.g.
// "ufoni: game.elf: truncated: segment 0 extends past the end of the file".
std::string refusal_line(const std::string& name, const std::string& what);

}  // namespace ufo::web
