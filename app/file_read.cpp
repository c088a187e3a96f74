/*
 * Reads a whole file or stream into a string and turns each refusal into a one-line InputError.
 * read_file first checks the path's type and reported size, then shares read_limited with
 * read_stream, which enforces the limit on the bytes that really arrive.
 */
#include "app/file_read.h"

#include <fstream>

#include "app/errors.h"

namespace ufo::app {
namespace {

namespace fs = std::filesystem;

// Reads in 64 KB blocks, so at most one block beyond the limit is ever held. An input of exactly
// `limit` bytes is accepted.
std::string read_limited(std::istream& in, std::size_t limit, const std::string& name,
                         const std::string& kind) {
  std::string text;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last block is usually short and sets the stream's fail state, yet its bytes count; hence
    // gcount() and not the state decides what is kept.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (text.size() + n > limit) {
      throw InputError(located(name, 0, "is larger than " + byte_count(limit) + ", too large for a " + kind));
    }
    text.append(buf, n);
  }
  if (in.bad()) throw InputError(located(name, 0, "cannot be read"));
  return text;
}

}  // namespace

std::string byte_count(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Inserts from the right so that positions further left stay valid: 1048576 becomes 1048,576 at
  // i = 4, then 1,048,576 at i = 1.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits + (n == 1 ? " byte" : " bytes");
}

void check_regular_file(const fs::path& path, const std::string& kind) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // Tested before ec, which may be set for a missing path too and would give the vaguer message.
  if (st.type() == fs::file_type::not_found) throw InputError(located(path.string(), 0, "no such " + kind));
  if (ec) throw InputError(located(path.string(), 0, "cannot be read (" + ec.message() + ")"));
  if (st.type() == fs::file_type::directory) {
    throw InputError(located(path.string(), 0, "is a directory, not a " + kind));
  }
  // A FIFO or device would block or never end; only plain files are read.
  if (st.type() != fs::file_type::regular) {
    throw InputError(located(path.string(), 0, "is not a regular file, not a " + kind));
  }
}

std::string read_file(const fs::path& path, std::size_t limit, const std::string& kind) {
  check_regular_file(path, kind);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // Refuses a huge file before reading it. A failed size query is no error here, since
  // read_limited checks again.
  if (!ec && size > limit) {
    throw InputError(located(path.string(), 0, "is larger than " + byte_count(limit) + ", too large for a " + kind));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(located(path.string(), 0, "cannot be read"));
  return read_limited(in, limit, path.string(), kind);
}

std::string read_stream(std::istream& in, std::size_t limit, const std::string& name,
                        const std::string& kind) {
  return read_limited(in, limit, name, kind);
}

}  // namespace ufo::app
