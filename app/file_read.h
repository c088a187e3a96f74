// Reading input files whole, with a size limit fitting each kind, so that a
// device, a FIFO or a huge file is refused with one line instead of blocking
// or exhausting memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>

namespace ufo::app {

// Largest accepted input of each kind.
inline constexpr std::size_t kScenarioFileLimit = 16u << 20;  // recorded sessions run long
inline constexpr std::size_t kImageFileLimit = 1u << 20;      // a 128 x 64 PNG or PBM with comments
// An image's loadable bytes fit flash (128 KB) and RAM (16 KB); the rest of
// an ELF is its symbols, sections and debug information.
inline constexpr std::size_t kFirmwareFileLimit = (128u + 16u) * 1024 + (8u << 20);

// Refuses, with InputError "FILE: what", a path that is missing, a directory
// or not a regular file (`kind` names what was expected, e.g. "scenario file").
void check_regular_file(const std::filesystem::path& path, const std::string& kind);

// The whole file; InputError when check_regular_file refuses it, it cannot be
// read, or it is longer than `limit` bytes.
std::string read_file(const std::filesystem::path& path, std::size_t limit, const std::string& kind);

// At most `limit` bytes of a stream (standard input); InputError naming
// `name` when there are more.
std::string read_stream(std::istream& in, std::size_t limit, const std::string& name,
                        const std::string& kind);

// "1 byte", "2 bytes", "1,048,576 bytes".
std::string byte_count(std::uint64_t n);

}  // namespace ufo::app
