// Disk images the system tests take off the camcorder (a LUN the USB host
// read, a card image): where the volume starts.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Copies the volume of a disk image (from its first partition on) to out,
// for the tools that take no offset (fsck.fat); false when it cannot. A card
// image is a GiB or more and mostly holes: only its data is read, and the
// copy keeps the holes.
inline bool copy_volume(const std::string& img, const std::string& out) {
  const off_t from = static_cast<off_t>(first_partition_offset(img));
  const int in = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    ::close(in);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0 && st.st_size >= from && ::ftruncate(to, st.st_size - from) == 0;
  std::vector<char> buf(1 << 20);
  for (off_t at = from; ok && at < st.st_size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    const off_t hole = std::min<off_t>(::lseek(in, data, SEEK_HOLE), st.st_size);
    for (at = data; ok && at < hole;) {
      const ssize_t n = ::pread(in, buf.data(), static_cast<size_t>(std::min<off_t>(hole - at, off_t(buf.size()))), at);
      ok = n > 0 && ::pwrite(to, buf.data(), static_cast<size_t>(n), at - from) == n;
      at += n;
    }
  }
  ok = ::close(to) == 0 && ok;
  ::close(in);
  return ok;
}

}  // namespace systest
