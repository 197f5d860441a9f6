// libFuzzer target for the mount and directory-walk paths (built by
// tools/fuzz/fatmount_fuzz.sh, or with -DVIREO_FAT_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/kit/fat/fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512 || size > (4u << 20)) return 0;
  // The volume goes through an image file in TMPDIR (else /tmp).
  static const std::string scratch =
      std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fat_fuzz_" + std::to_string(getpid()) + ".img";
  fat_test::fuzz_walk_image(data, size, scratch);
  return 0;
}
