// Reading and writing firmware variables by name in host engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/host/host_engine.h"

namespace ufo::engine::host::testing {

// An unknown name throws, so a misspelled variable fails the test instead of reading memory at
// some default address.
inline Symbol symbol(const Engine& engine, std::string_view name) {
  auto s = engine.find_symbol(name);
  if (!s) throw std::runtime_error("no firmware variable " + std::string(name));
  return *s;
}

template <typename T>
T read_var(const Engine& engine, std::string_view name, std::size_t offset = 0) {
  // The offset counts bytes, not elements: the second std::uint32_t of an array is at offset 4.
  const auto bytes = engine.read_memory(symbol(engine, name).address + offset, sizeof(T));
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

template <typename T>
void write_var(Engine& engine, std::string_view name, T value) {
  // T alone sets how many bytes are overwritten, so it must have the width of the firmware
  // variable.
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  engine.write_memory(symbol(engine, name).address, bytes);
}

}  // namespace ufo::engine::host::testing
