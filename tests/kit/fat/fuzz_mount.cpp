// libFuzzer target for the mount and directory-walk paths (built with
// -DVIREO_FAT_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include "tests/kit/fat/fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (4u << 20)) return 0;
  fat_test::fuzz_walk_image(data, size, "/tmp/fat_fuzz_" + std::to_string(getpid()) + ".img");
  return 0;
}
