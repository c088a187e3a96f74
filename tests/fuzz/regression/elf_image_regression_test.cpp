// Image files that once made the loader misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/arm/elf_image.h"

namespace ufo::engine::arm {
namespace {

const std::string kInputs = UFONI_FUZZ_INPUTS;

// A variable whose 220-byte mangled name demangles to 18 MB (and, ten
// levels deeper, to 18 GB): the loader must not let a name grow without
// bound, and must still demangle the ordinary names of the same image.
TEST(ElfImageRegression, NameThatDemanglesExponentiallyStaysBounded) {
  const std::string path = kInputs + "/regressions/fuzz_elf_image/demangle_blowup.elf";
  const auto file_size = std::filesystem::file_size(path);
  const ElfImage image = ElfImage::load(path);

  const auto get_time = image.find("Get_Time");
  ASSERT_TRUE(get_time.has_value());
  EXPECT_TRUE(get_time->function);
  EXPECT_TRUE(image.find("my_time").has_value());

  std::size_t longest = 0;
  for (const auto& s : image.symbols()) longest = std::max(longest, s.name.size());
  EXPECT_LE(longest, 64 * file_size) << "a name of " << longest << " bytes from a file of " << file_size;

  // The variable itself is still listed, under some name: one symbol more
  // than the same image without it.
  const ElfImage seed = ElfImage::load(kInputs + "/corpus/fuzz_elf_image/tiny.elf");
  EXPECT_EQ(image.symbols().size(), seed.symbols().size() + 1);
}

}  // namespace
}  // namespace ufo::engine::arm
