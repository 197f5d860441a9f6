// Disk images the system tests take off the camcorder (a LUN the USB host
// read, a card image): where the volume starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace systest {

// Byte offset of the first partition of a disk image with a partition
// table; 0 for a volume without one (its first sector a boot sector).
inline std::uint64_t first_partition_offset(const std::string& img) {
  unsigned char s[512] = {};
  std::FILE* f = std::fopen(img.c_str(), "rb");
  if (f == nullptr) return 0;
  const std::size_t n = std::fread(s, 1, sizeof s, f);
  std::fclose(f);
  if (n != sizeof s || s[510] != 0x55 || s[511] != 0xaa) return 0;
  if (s[0] == 0xeb || s[0] == 0xe9) return 0;  // a boot sector's jump
  std::uint32_t lba = 0;
  for (int i = 3; i >= 0; --i) lba = lba << 8 | s[0x1c6 + i];
  return static_cast<std::uint64_t>(lba) * 512;
}

}  // namespace systest
