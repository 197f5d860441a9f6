// A card with a DCF folder of many files made with mcopy, shared by the
// fast search's tests and its benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace fastsearch {

inline constexpr const char* kDir = "D:\\DCIM\\100MEDIA\\";

// A FAT32 image whose DCIM\100MEDIA holds count photos "DSC_nnnn.JPG"
// (short names only) and 100 movies "MVI_nnnn clip.MTS" (long names).
inline std::string make_dcf_card(const std::string& name, int count, uint32_t mib) {
  const std::string img = ffrig::mkfs(name, mib, "32");
  const std::string dir = fstest::scratch(name + "_src/100MEDIA");
  fstest::run("rm -rf " + dir + " && mkdir -p " + dir);
  for (int i = 1; i <= count + 100; ++i) {
    char n[64];
    if (i <= count)
      std::snprintf(n, sizeof n, "DSC_%04d.JPG", i);
    else
      std::snprintf(n, sizeof n, "MVI_%04d clip.MTS", i - count);
    fstest::write_file(dir + "/" + n, std::string(static_cast<size_t>(i % 97), 'd'));
  }
  fstest::run("MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::/DCIM");
  const auto r = fstest::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " -s " + dir + " ::/DCIM/");
  if (r.status != 0) std::fprintf(stderr, "mcopy: %s\n", r.output.c_str());
  return img;
}

// Every entry a search reports, as "short|long|size|attr|date|time".
inline std::vector<std::string> list(const std::string& pattern, FF_DTA* d) {
  std::vector<std::string> out;
  for (int r = ff_fsfirst(pattern.c_str(), 0x7f, d); r == 0; r = ff_fsnext(d)) {
    char row[1200];
    std::snprintf(row, sizeof row, "%s|%s|%llu|%02x|%04x|%04x", reinterpret_cast<const char*>(d->short_name),
                  reinterpret_cast<const char*>(d->long_name), static_cast<unsigned long long>(d->size), d->attr,
                  d->date, d->time);
    out.push_back(row);
  }
  return out;
}

inline uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline void put_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Damages the DCF folder of a card made above: its cluster chain loops
// back to its first cluster, and its 11th entry becomes a long-name entry
// claiming 63 pieces.
inline void damage(const std::string& img) {
  std::string s = fstest::read_file(img);
  const uint32_t bps = static_cast<uint8_t>(s[11]) | static_cast<uint8_t>(s[12]) << 8;
  const uint32_t spc = static_cast<uint8_t>(s[13]);
  const uint32_t rsvd = static_cast<uint8_t>(s[14]) | static_cast<uint8_t>(s[15]) << 8;
  const uint32_t fats = static_cast<uint8_t>(s[16]);
  const uint32_t fatsz = le32(s, 36);
  const uint32_t root = le32(s, 44);
  const size_t fat = size_t(rsvd) * bps;
  const size_t data = fat + size_t(fats) * fatsz * bps;
  auto cluster_at = [&](uint32_t c) { return data + size_t(c - 2) * spc * bps; };
  auto find = [&](uint32_t dir, const char* name11) -> uint32_t {
    for (size_t e = cluster_at(dir); e < cluster_at(dir) + spc * bps; e += 32)
      if (s.compare(e, 11, name11) == 0)
        return (static_cast<uint8_t>(s[e + 20]) | static_cast<uint8_t>(s[e + 21]) << 8) << 16 |
               static_cast<uint8_t>(s[e + 26]) | static_cast<uint8_t>(s[e + 27]) << 8;
    return 0;
  };
  const uint32_t dcim = find(root, "DCIM       ");
  const uint32_t media = dcim ? find(dcim, "100MEDIA   ") : 0;
  if (!media) return;
  uint32_t c = media;
  for (int guard = 0; guard < 100000; ++guard) {
    const uint32_t next = le32(s, fat + c * 4) & 0x0fffffff;
    if (next >= 0x0ffffff8) break;
    c = next;
  }
  for (uint32_t f = 0; f < fats; ++f) put_le32(s, fat + size_t(f) * fatsz * bps + c * 4, media);
  const size_t e = cluster_at(media) + 10 * 32;
  s[e] = static_cast<char>(0x7f);
  s[e + 11] = 0x0f;
  fstest::write_file(img, s);
}

}  // namespace fastsearch
