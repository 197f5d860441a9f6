// The mount and directory-walk paths run on an arbitrary image: mount, walk
// every directory (bounded), read every file, create and remove one file,
// unmount. Used by the seeded mutation test and by the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fat_test {
void fuzz_walk_image(const uint8_t* data, size_t size, const std::string& scratch);
}
