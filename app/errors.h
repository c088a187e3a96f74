// The errors the ufoni command reports: bad input (exit 2) as one line that
// names the file and, where there is one, the line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ufo::app {

// Bad command line, scenario, image or file: the command exits with 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: what" (LINE left out when it is 0).
inline std::string located(const std::string& file, int line, const std::string& what) {
  return line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what;
}

// A token of the user's as a message quotes it: in single quotes, cut after
// 40 bytes, control bytes and malformed UTF-8 written as \xNN so that
// nothing in it reaches the terminal as a command.
std::string quote_token(std::string_view token);

}  // namespace ufo::app
