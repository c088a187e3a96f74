// An image from bytes to a running engine, as the page opens it: the built-in
// game or a file the user chose, refused with the line the command prints.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/engine.h"

namespace ufoni::web {

// Throws engine::EngineError ("NAME: why") when the bytes are no usable image.
std::unique_ptr<engine::Engine> load_image(std::span<const std::uint8_t> bytes, const std::string& name,
                                           const engine::EngineOptions& options);

// The line `ufoni` prints for an image it refuses, e.g.
// "ufoni: game.elf: truncated: segment 0 extends past the end of the file".
std::string refusal_line(const std::string& name, const std::string& what);

}  // namespace ufoni::web
