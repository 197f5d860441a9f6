// The kit's formatter: chooses the FAT type and cluster size from the volume
// size (or takes them from the options), sizes the FATs, and writes the
// master boot record, boot sector, FSINFO and backup boot sector, both FATs
// and an empty root directory.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_format.h"

namespace {

// Lays out and writes an empty FAT or exFAT volume through the caller's write callback, where a
// negative return means failure. pf_make_volume parses the options, then either hands over to
// make_exfat or lets choose and size_fats settle a Layout. The builders fill zeroed sector buffers
// from that layout without doing I/O. The metadata area is zeroed first, since the later steps
// write only sectors with content. An error stops the run without undoing earlier writes.
// pf_boot_sector_fat_bits stands apart and classifies an existing boot sector.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, but 12 & 11 is 8. Zero is
// refused.
bool pow2(uint32_t x) { return x && !(x & (x - 1)); }

struct Options {
  // Besides 12, 16 and 32, the value 64 selects exFAT.
  uint32_t fat_bits = 0;  // 0: choose
  uint32_t spc = 0;       // 0: choose
  bool mbr = false;
  uint32_t start = 0;  // 0: default when mbr
  // Upper case, padded with spaces and without a terminator. It has no initializer; parse_options
  // fills it in before anything else.
  char label[11];
};

// Splits at commas and ignores case, so "fat32,,spc=8" is valid and its empty item is skipped.
// When an option is repeated the last one wins; an unknown word fails the whole call.
int parse_options(const char* text, Options* o) {
  std::memcpy(o->label, "NO NAME    ", 11);
  std::string s = text ? text : "";
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    std::string tok = s.substr(pos, end - pos), up = tok;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pos = end + 1;
    if (tok.empty()) continue;
    if (up == "FAT12")
      o->fat_bits = 12;
    else if (up == "FAT16")
      o->fat_bits = 16;
    else if (up == "FAT32")
      o->fat_bits = 32;
    else if (up == "EXFAT")
      o->fat_bits = 64;
    else if (up == "MBR")
      o->mbr = true;
    else if (up.rfind("SPC=", 0) == 0)
      o->spc = static_cast<uint32_t>(std::strtoul(tok.c_str() + 4, nullptr, 0));
    else if (up.rfind("BS=", 0) == 0) {
      // Base 0 accepts hex too: BS=0x800 is sector 2048. Giving a start implies a partition table,
      // and a start of 0 falls back to the default.
      o->start = static_cast<uint32_t>(std::strtoul(tok.c_str() + 3, nullptr, 0));
      o->mbr = true;
    } else if (up.rfind("LABEL=", 0) == 0) {
      std::string l = up.substr(6);
      if (l.size() > 11) return -PF_EINVAL;
      std::memset(o->label, ' ', 11);
      std::memcpy(o->label, l.data(), l.size());
    } else {
      return -PF_EINVAL;
    }
  }
  // Checked after the loop because the limit depends on the type, and SPC= may come before EXFAT
  // in the text.
  if (o->spc && (!pow2(o->spc) || o->spc > (o->fat_bits == 64 ? 65536u : 128u))) return -PF_EINVAL;
  return 0;
}

struct Layout {
  // Counts are in sectors except bps, fat_bits, root_ents and clusters. start is measured from the
  // beginning of the medium, and rsvd from start.
  uint32_t bps, fat_bits, spc, start, vsec, rsvd, fatsz, root_ents, root_secs, clusters;
};

// The cluster count alone decides between FAT12 and FAT16 when a volume is read, so a layout must
// fall in its own range: 4084 clusters are FAT12, 4085 are FAT16.
bool type_holds(uint32_t bits, uint32_t clusters) {
  switch (bits) {
    case 12: return clusters >= 1 && clusters <= 4084;
    case 16: return clusters >= 4085 && clusters <= 65524;
    default: return clusters >= 65525 && clusters <= 0x0FFFFFF5;
  }
}

// FAT size and cluster count for one choice of type and cluster size.
bool size_fats(Layout* l) {
  l->rsvd = l->fat_bits == 32 ? 32 : 1;
  l->root_ents = l->fat_bits == 32 ? 0 : 512;
  // 512 root entries of 32 bytes are 16384 bytes, or 32 sectors of 512.
  l->root_secs = l->root_ents * 32 / l->bps;
  uint32_t fatsz = 1;
  // FAT size and cluster count depend on each other, so the FAT grows until it covers the clusters
  // left beside it. FAT16 on 40960 sectors of 512, one per cluster: a 1-sector FAT leaves 40925
  // clusters, which need 160 sectors; with 160 there are 40607 clusters needing 159, and 160
  // stands.
  for (int i = 0; i < 64; ++i) {
    uint64_t meta = uint64_t(l->rsvd) + 2ull * fatsz + l->root_secs;
    if (meta >= l->vsec) return false;
    uint32_t clusters = static_cast<uint32_t>((l->vsec - meta) / l->spc);
    // The two extra entries are the reserved ones at the start of the FAT. The added byte covers
    // FAT12's half bytes: 3 entries are 4.5 bytes, cut to 4 and raised to 5.
    uint64_t bytes = (uint64_t(clusters) + 2) * l->fat_bits / 8 + 1;
    uint32_t need = static_cast<uint32_t>((bytes + l->bps - 1) / l->bps);
    if (need <= fatsz) {
      l->fatsz = fatsz;
      l->clusters = clusters;
      return type_holds(l->fat_bits, clusters);
    }
    fatsz = need;
  }
  return false;
}

uint32_t default_spc(uint32_t bits, uint64_t bytes, uint32_t bps) {
  uint64_t csize;
  if (bits == 32) {
    csize = bytes < (260ull << 20)  ? 512
            : bytes < (8ull << 30)  ? 4096
            : bytes < (16ull << 30) ? 8192
            : bytes < (32ull << 30) ? 16384
                                    : 32768;
  } else {
    // FAT12 and FAT16 start at the smallest cluster; choose doubles it until the count fits.
    csize = 512;
  }
  // Sectors larger than the wanted cluster would give 0, as 512 / 4096 does, so one sector is the
  // minimum.
  return std::max<uint32_t>(1, static_cast<uint32_t>(csize / bps));
}

int choose(const pf_fmt_geometry& g, const Options& o, Layout* l) {
  l->bps = g.bytes_per_sector;
  uint64_t bytes = uint64_t(g.total_sectors) * l->bps;
  l->start = 0;
  if (o.mbr)
    l->start = o.start ? o.start : static_cast<uint32_t>((bytes >= (16u << 20) ? (1u << 20) : 32768u) / l->bps);
  if (l->start >= g.total_sectors) return -PF_EINVAL;
  l->vsec = g.total_sectors - l->start;
  uint64_t vbytes = uint64_t(l->vsec) * l->bps;
  // The type follows from the volume's own size, after the partition start is taken off: FAT12
  // below 16 MiB, FAT16 below 512 MiB, FAT32 from there.
  uint32_t bits = o.fat_bits ? o.fat_bits : vbytes < (16u << 20) ? 12 : vbytes < (512u << 20) ? 16 : 32;
  l->fat_bits = bits;
  // A requested cluster size is tried alone; if the type cannot count its clusters the call fails
  // rather than picking another size.
  if (o.spc) {
    l->spc = o.spc;
    return size_fats(l) ? 0 : -PF_EINVAL;
  }
  // Smallest cluster that the type can count, from the default upwards.
  for (uint32_t spc = default_spc(bits, vbytes, l->bps); spc <= 128 && spc * l->bps <= 65536; spc *= 2) {
    l->spc = spc;
    if (size_fats(l)) return 0;
    if (bits == 32 || (l->clusters < 4085 && bits == 16)) break;  // too few clusters: larger is worse
  }
  return -PF_EINVAL;
}

void chs(uint32_t lba, uint32_t heads, uint32_t spt, uint8_t* out) {
  // heads and spt must not be 0; the callers put 255 and 63 in place of zeros. Sectors count from
  // 1: LBA 2048 with that geometry is cylinder 0, head 32, sector 33.
  uint32_t c = lba / (heads * spt), h = (lba / spt) % heads, s = lba % spt + 1;
  // The cylinder field has 10 bits, so a larger one is replaced by a fixed maximum and readers
  // must go by the LBA fields.
  if (c > 1023) {
    out[0] = 0xFE;
    out[1] = 0xFF;
    out[2] = 0xFF;
    return;
  }
  out[0] = static_cast<uint8_t>(h);
  // Cylinder bits 8 and 9 share this byte with the sector: cylinder 300 puts 0x40 here and 0x2C in
  // the next byte.
  out[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
  out[2] = static_cast<uint8_t>(c);
}

// Fills only the first partition entry and the signature, so the buffer must come in zeroed.
void build_mbr(const Layout& l, uint32_t heads, uint32_t spt, uint8_t* s) {
  uint8_t* e = s + 446;
  e[0] = 0x00;
  chs(l.start, heads, spt, e + 1);
  // FAT16 has two type codes, 0x04 for fewer than 65536 sectors and 0x06 otherwise. make_exfat
  // overwrites this byte afterwards.
  e[4] = l.fat_bits == 12 ? 0x01 : l.fat_bits == 16 ? (l.vsec < 65536 ? 0x04 : 0x06) : 0x0C;
  chs(l.start + l.vsec - 1, heads, spt, e + 5);
  put32(e + 8, l.start);
  put32(e + 12, l.vsec);
  s[510] = 0x55;
  s[511] = 0xAA;
}

// Expects a zeroed sector, because fields that do not apply to the type are left untouched and
// must read as 0.
void build_boot(const Layout& l, const Options& o, uint32_t heads, uint32_t spt, uint8_t* b) {
  bool f32 = l.fat_bits == 32;
  b[0] = 0xEB;
  b[1] = f32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "VIREOFAT", 8);
  put16(b + 11, l.bps);
  b[13] = static_cast<uint8_t>(l.spc);
  put16(b + 14, l.rsvd);
  b[16] = 2;
  put16(b + 17, l.root_ents);
  // Exactly one of the two total fields is set; a zero in the 16-bit one sends readers to the
  // 32-bit one.
  if (l.vsec < 65536 && !f32)
    put16(b + 19, l.vsec);
  else
    put32(b + 32, l.vsec);
  b[21] = 0xF8;
  // On FAT32 this stays 0, which is how pf_boot_sector_fat_bits recognizes the type.
  if (!f32) put16(b + 22, l.fatsz);
  put16(b + 24, spt);
  put16(b + 26, heads);
  put32(b + 28, l.start);
  // The extended fields have the same order for both forms but begin at byte 36 on FAT12 and
  // FAT16, and at byte 64 on FAT32.
  uint8_t* x = b + 36;
  if (f32) {
    put32(b + 36, l.fatsz);
    // Root in cluster 2, FSINFO in sector 1, backup boot sector in sector 6. write_fats,
    // write_label and pf_make_volume rely on these same positions.
    put32(b + 44, 2);
    put16(b + 48, 1);
    put16(b + 50, 6);
    x = b + 64;
  }
  x[0] = 0x80;
  x[2] = 0x29;
  // The serial number depends on the sector count alone, so volumes of equal size get equal
  // serials.
  put32(x + 3, 0x56495245u ^ l.vsec);
  std::memcpy(x + 7, o.label, 11);
  std::memcpy(x + 18, l.fat_bits == 12 ? "FAT12   " : l.fat_bits == 16 ? "FAT16   " : "FAT32   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
}

void build_fsinfo(const Layout& l, uint8_t* s) {
  put32(s, 0x41615252);
  put32(s + 484, 0x61417272);
  // Cluster 2 already holds the root directory, so one fewer is free and the search hint begins at
  // 3.
  put32(s + 488, l.clusters - 1);
  put32(s + 492, 3);
  s[510] = 0x55;
  s[511] = 0xAA;
}

int zero_area(pf_fmt_write_fn write, void* ctx, uint32_t bps, uint32_t first, uint32_t count) {
  // Writes go out in blocks of 64 KiB, which is 128 sectors of 512.
  uint32_t chunk = std::max<uint32_t>(1, 65536 / bps);
  std::vector<uint8_t> z(size_t(chunk) * bps, 0);
  while (count > 0) {
    uint32_t n = std::min(chunk, count);
    if (write(ctx, z.data(), first, n) < 0) return -PF_EIO;
    first += n;
    count -= n;
  }
  return 0;
}

int write_fats(const Layout& l, pf_fmt_write_fn write, void* ctx) {
  // Writes just the first sector of both FATs. The rest must already be zero, so zero_area has to
  // run earlier.
  std::vector<uint8_t> s(l.bps, 0);
  if (l.fat_bits == 12) {
    s[0] = 0xF8, s[1] = 0xFF, s[2] = 0xFF;
  } else if (l.fat_bits == 16) {
    s[0] = 0xF8, s[1] = 0xFF, s[2] = 0xFF, s[3] = 0xFF;
  } else {
    put32(&s[0], 0x0FFFFFF8);
    put32(&s[4], 0x0FFFFFFF);
    // Entry 2 ends the root directory's chain after its single cluster.
    put32(&s[8], 0x0FFFFFFF);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t at = l.start + l.rsvd + k * l.fatsz;
    if (write(ctx, s.data(), at, 1) < 0) return -PF_EIO;
  }
  return 0;
}

int write_label(const Layout& l, const Options& o, pf_fmt_write_fn write, void* ctx) {
  // The default text means no label, so the root directory then stays empty.
  if (std::memcmp(o.label, "NO NAME    ", 11) == 0) return 0;
  std::vector<uint8_t> s(l.bps, 0);
  std::memcpy(&s[0], o.label, 11);
  s[11] = PF_ATTR_VOLUME;
  // A DOS date of 1 January 1980: year 0, month 1 shifted left by 5, day 1.
  put16(&s[24], 0x21);
  // The sector behind the FATs begins the fixed root on FAT12 and FAT16. On FAT32 it is the start
  // of cluster 2, where the root also lies, so one formula serves both.
  uint32_t at = l.start + l.rsvd + 2 * l.fatsz;
  return write(ctx, s.data(), at, 1) < 0 ? -PF_EIO : 0;
}

// ---- exFAT ------------------------------------------------------------------

struct XLayout {
  // fat_off and heap are relative to the volume, so writers add start. Cluster numbers begin at 2,
  // the first cluster of the heap.
  uint32_t bps, spc, start, vsec, fat_off, fat_len, heap, clusters;
  uint32_t bitmap_bytes, bitmap_clus, upcase_clus, root_clus, upcase_bytes;
};

uint32_t up_of(uint32_t u) {
  if (u >= 'a' && u <= 'z') return u - 32;
  // 0xF7 is the division sign, which sits among the lower-case letters but has no upper case.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 32;
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F) {
    // Upper and lower case alternate in this block. Usually the odd code is lower case, as 0x101
    // to 0x100; in the two excepted ranges it is the even one, as 0x13A to 0x139.
    bool odd_lower = !(u >= 0x139 && u <= 0x148) && !(u >= 0x179 && u <= 0x17E);
    if (odd_lower) return (u & 1) ? u - 1 : u;
    return (u & 1) ? u : u - 1;
  }
  if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return u - 32;
  if (u >= 0x430 && u <= 0x44F) return u - 32;
  if (u >= 0x450 && u <= 0x45F) return u - 80;
  if (u >= 0xFF41 && u <= 0xFF5A) return u - 32;
  return u;
}

// The up-case table, compressed: runs of unchanged characters as 0xFFFF, n.
std::vector<uint8_t> upcase_table() {
  std::vector<uint16_t> t;
  uint32_t u = 0, last = 0;
  // The table stops at the last character that changes, since exfat_load_tables_ maps whatever
  // follows to itself.
  for (uint32_t c = 0; c < 65536; ++c)
    if (up_of(c) != c) last = c;
  while (u <= last) {
    uint32_t run = 0;
    while (u + run <= last && up_of(u + run) == u + run && run < 0xFFFF) ++run;
    // A run costs two units, so one or two unchanged characters are cheaper or equal as plain
    // values. The table opens with 0xFFFF, 97 for the codes before 'a', followed by 0x41 for 'a'
    // itself.
    if (run > 2) {
      t.push_back(0xFFFF);
      t.push_back(static_cast<uint16_t>(run));
      u += run;
    } else if (run > 0) {
      t.push_back(static_cast<uint16_t>(u++));
    } else {
      t.push_back(static_cast<uint16_t>(up_of(u++)));
    }
  }
  std::vector<uint8_t> b(t.size() * 2);
  for (size_t i = 0; i < t.size(); ++i) put16(&b[2 * i], t[i]);
  return b;
}

// Takes a starting sum so that several pieces can be chained. In the boot sector the volume flags
// and the use percentage are left out, which lets exfat_set_dirty_ change the flags without a new
// checksum.
uint32_t checksum32(const uint8_t* p, size_t n, uint32_t cs, bool boot) {
  for (size_t i = 0; i < n; ++i) {
    if (boot && (i == 106 || i == 107 || i == 112)) continue;
    cs = ((cs & 1) ? 0x80000000u : 0) + (cs >> 1) + p[i];
  }
  return cs;
}

int choose_exfat(const pf_fmt_geometry& g, const Options& o, XLayout* l) {
  l->bps = g.bytes_per_sector;
  uint64_t bytes = uint64_t(g.total_sectors) * l->bps;
  l->start = 0;
  if (o.mbr)
    l->start = o.start ? o.start : static_cast<uint32_t>((bytes >= (16u << 20) ? (1u << 20) : 32768u) / l->bps);
  if (l->start >= g.total_sectors) return -PF_EINVAL;
  l->vsec = g.total_sectors - l->start;
  uint64_t vbytes = uint64_t(l->vsec) * l->bps;
  uint32_t csize = vbytes <= (256ull << 20) ? 4096 : vbytes <= (32ull << 30) ? 32768 : 131072;
  l->spc = o.spc ? o.spc : std::max<uint32_t>(1, csize / l->bps);
  // 32 KiB into the volume, but no less than the 24 sectors of the two boot regions: 64 with
  // 512-byte sectors, 24 with 4096-byte ones.
  l->fat_off = std::max<uint32_t>(24, 32768 / l->bps);
  l->fat_len = 1;
  // Lengthens the FAT until it covers the heap's clusters, with the heap start rounded up to a
  // whole cluster. For 131072 sectors of 512 and 8 per cluster, the second pass settles at a FAT
  // of 128 sectors, heap at 192 and 16360 clusters.
  for (int i = 0; i < 64; ++i) {
    uint64_t heap = (uint64_t(l->fat_off) + l->fat_len + l->spc - 1) / l->spc * l->spc;
    if (heap >= l->vsec) return -PF_EINVAL;
    l->heap = static_cast<uint32_t>(heap);
    l->clusters = static_cast<uint32_t>((l->vsec - heap) / l->spc);
    uint32_t need = static_cast<uint32_t>(((uint64_t(l->clusters) + 2) * 4 + l->bps - 1) / l->bps);
    if (need <= l->fat_len) break;
    l->fat_len = need;
  }
  uint32_t bpc = l->spc * l->bps;
  l->bitmap_bytes = (l->clusters + 7) / 8;
  l->upcase_bytes = static_cast<uint32_t>(upcase_table().size());
  uint32_t nb = (l->bitmap_bytes + bpc - 1) / bpc, nu = (l->upcase_bytes + bpc - 1) / bpc;
  // Bitmap, table and root need room, and at least one cluster must remain for content.
  if (l->clusters < nb + nu + 2) return -PF_EINVAL;
  // The three lie back to back in this order; write_exfat_tables gets their lengths by subtracting
  // these numbers, so a gap would be counted as part of an object.
  l->bitmap_clus = 2;
  l->upcase_clus = 2 + nb;
  l->root_clus = 2 + nb + nu;
  return 0;
}

int write_exfat_boot(const XLayout& l, const Options& o, pf_fmt_write_fn write, void* ctx) {
  const uint32_t bps = l.bps;
  // A region is the boot sector, eight extended boot sectors, two zero sectors and one checksum
  // sector.
  std::vector<uint8_t> r(size_t(12) * bps, 0);
  uint8_t* b = r.data();
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  std::memcpy(b + 3, "EXFAT   ", 8);
  put32(b + 64, l.start);
  put32(b + 72, l.vsec);
  put32(b + 80, l.fat_off);
  put32(b + 84, l.fat_len);
  put32(b + 88, l.heap);
  put32(b + 92, l.clusters);
  put32(b + 96, l.root_clus);
  put32(b + 100, 0x56495245u ^ l.vsec);
  put16(b + 104, 0x0100);
  uint32_t shift = 0, spc_shift = 0;
  while ((1u << shift) < bps) ++shift;
  while ((1u << spc_shift) < l.spc) ++spc_shift;
  b[108] = static_cast<uint8_t>(shift);
  b[109] = static_cast<uint8_t>(spc_shift);
  b[110] = 1;
  b[111] = 0x80;
  b[510] = 0x55, b[511] = 0xAA;
  for (int s = 1; s <= 8; ++s) {
    uint8_t* x = b + size_t(s) * bps;
    // These signatures sit at the end of the sector whatever its size, unlike the boot sector's,
    // which stays at byte 510.
    x[bps - 2] = 0x55, x[bps - 1] = 0xAA;
  }
  (void)o;
  // Summed once the first 11 sectors are complete; a field set after this would not match. The sum
  // then fills the twelfth sector over and over.
  uint32_t cs = checksum32(b, bps, 0, true);
  cs = checksum32(b + bps, size_t(10) * bps, cs, false);
  for (uint32_t i = 0; i < bps / 4; ++i) put32(b + size_t(11) * bps + 4 * i, cs);
  if (write(ctx, r.data(), l.start, 12) < 0 || write(ctx, r.data(), l.start + 12, 12) < 0) return -PF_EIO;
  return 0;
}

int write_exfat_tables(const XLayout& l, const Options& o, pf_fmt_write_fn write, void* ctx) {
  const uint32_t bps = l.bps, bpc = l.spc * bps;
  std::vector<uint8_t> up = upcase_table();
  uint32_t nb = l.upcase_clus - l.bitmap_clus, nu = l.root_clus - l.upcase_clus;
  // FAT: media and end entries, the chains of bitmap, table and root.
  std::vector<uint8_t> fat(size_t((l.root_clus + 1) * 4 + bps - 1) / bps * bps, 0);
  put32(&fat[0], 0xFFFFFFF8u);
  put32(&fat[4], 0xFFFFFFFFu);
  for (uint32_t c = 2; c <= l.root_clus; ++c) {
    // A chain ends at the cluster before the next object starts, and the root is one cluster long.
    // With a 2-cluster bitmap, cluster 2 points to 3 and 3 is an end.
    bool end = c + 1 == l.upcase_clus || c + 1 == l.root_clus || c == l.root_clus;
    put32(&fat[c * 4], end ? 0xFFFFFFFFu : c + 1);
  }
  if (write(ctx, fat.data(), l.start + l.fat_off, static_cast<uint32_t>(fat.size() / bps)) < 0) return -PF_EIO;
  std::vector<uint8_t> heap(size_t(nb + nu + 1) * bpc, 0);
  // Marks the clusters used so far: with one cluster each for bitmap, table and root, the first
  // byte becomes 0x07.
  for (uint32_t c = 2; c <= l.root_clus; ++c) heap[(c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
  std::memcpy(&heap[size_t(nb) * bpc], up.data(), up.size());
  uint8_t* root = &heap[size_t(nb + nu) * bpc];
  std::string label = std::memcmp(o.label, "NO NAME    ", 11) ? std::string(o.label, 11) : "";
  while (!label.empty() && label.back() == ' ') label.pop_back();
  // An unlabelled volume still gets an unused label entry, because exfat_set_label_ can only fill
  // an existing slot.
  root[0] = label.empty() ? 0x03 : 0x83;
  root[1] = static_cast<uint8_t>(label.size());
  for (size_t i = 0; i < label.size(); ++i) put16(root + 2 + 2 * i, static_cast<uint8_t>(label[i]));
  root[32] = 0x81;
  put32(root + 32 + 20, l.bitmap_clus);
  put32(root + 32 + 24, l.bitmap_bytes);
  root[64] = 0x82;
  // Covers the compressed bytes as stored, not the expanded table.
  put32(root + 64 + 4, checksum32(up.data(), up.size(), 0, false));
  put32(root + 64 + 20, l.upcase_clus);
  put32(root + 64 + 24, static_cast<uint32_t>(up.size()));
  uint32_t lba = l.start + l.heap;
  if (write(ctx, heap.data(), lba, static_cast<uint32_t>(heap.size() / bps)) < 0) return -PF_EIO;
  return 0;
}

int make_exfat(const pf_fmt_geometry& g, const Options& o, pf_fmt_write_fn write, void* ctx, pf_fmt_result* res) {
  XLayout l{};
  int rc = choose_exfat(g, o, &l);
  if (rc) return rc;
  // Clears the old boot region first and writes the new one last, so a run that fails in between
  // leaves no exFAT boot sector behind.
  if ((rc = zero_area(write, ctx, l.bps, l.start, l.fat_off + l.fat_len))) return rc;
  if (o.mbr) {
    std::vector<uint8_t> s(l.bps, 0);
    // A borrowed FAT layout carrying just what build_mbr reads; its FAT32 type byte is replaced by
    // 0x07 below.
    Layout ml{};
    ml.start = l.start;
    ml.vsec = l.vsec;
    ml.fat_bits = 32;
    build_mbr(ml, g.heads ? g.heads : 255, g.sectors_per_track ? g.sectors_per_track : 63, s.data());
    s[446 + 4] = 0x07;
    if (write(ctx, s.data(), 0, 1) < 0) return -PF_EIO;
  }
  if ((rc = write_exfat_tables(l, o, write, ctx)) || (rc = write_exfat_boot(l, o, write, ctx))) return rc;
  if (res) *res = pf_fmt_result{64, l.spc, l.start, l.vsec, l.fat_off, l.fat_len, l.clusters};
  return 0;
}

}  // namespace

extern "C" int32_t pf_make_volume(const pf_fmt_geometry* g, const char* options, pf_fmt_write_fn write, void* ctx,
                                  pf_fmt_result* result) {
  if (!g || !write || !pow2(g->bytes_per_sector) || g->bytes_per_sector < 512 || g->bytes_per_sector > 4096)
    return -PF_EINVAL;
  Options o;
  int rc = parse_options(options, &o);
  if (rc == 0 && o.fat_bits == 64) return make_exfat(*g, o, write, ctx, result);
  Layout l{};
  if (rc == 0) rc = choose(*g, o, &l);
  if (rc) return rc;
  uint32_t heads = g->heads ? g->heads : 255, spt = g->sectors_per_track ? g->sectors_per_track : 63;
  // The area to clear includes the root directory: one cluster on FAT32, the fixed root sectors
  // otherwise.
  uint32_t meta = l.rsvd + 2 * l.fatsz + (l.fat_bits == 32 ? l.spc : l.root_secs);
  if ((rc = zero_area(write, ctx, l.bps, l.start, meta))) return rc;
  std::vector<uint8_t> s(l.bps, 0);
  if (o.mbr) {
    build_mbr(l, heads, spt, s.data());
    if (write(ctx, s.data(), 0, 1) < 0) return -PF_EIO;
  }
  // The buffer may still hold the partition entry from the boot record, which would end up inside
  // the boot sector.
  std::fill(s.begin(), s.end(), 0);
  build_boot(l, o, heads, spt, s.data());
  if (write(ctx, s.data(), l.start, 1) < 0) return -PF_EIO;
  if (l.fat_bits == 32) {
    // Backup copies go 6 sectors behind their originals, as the backup field in build_boot
    // announces.
    if (write(ctx, s.data(), l.start + 6, 1) < 0) return -PF_EIO;
    std::fill(s.begin(), s.end(), 0);
    build_fsinfo(l, s.data());
    if (write(ctx, s.data(), l.start + 1, 1) < 0 || write(ctx, s.data(), l.start + 7, 1) < 0) return -PF_EIO;
  }
  if ((rc = write_fats(l, write, ctx))) return rc;
  if ((rc = write_label(l, o, write, ctx))) return rc;
  if (result) {
    *result = pf_fmt_result{l.fat_bits, l.spc, l.start, l.vsec, l.rsvd, l.fatsz, l.clusters};
  }
  return 0;
}

// Returns 12, 16, 32 or 64 for exFAT, and 0 for anything it does not recognize. The master boot
// record built here begins with a zero byte and so gives 0 at the jump check.
extern "C" int32_t pf_boot_sector_fat_bits(const uint8_t* b, uint32_t size) {
  if (!b || size < 512 || b[510] != 0x55 || b[511] != 0xAA) return 0;
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
    for (int i = 11; i < 64; ++i)
      if (b[i]) return 0;
    return b[108] >= 9 && b[108] <= 12 && b[109] <= 25 - b[108] ? 64 : 0;
  }
  if (b[0] != 0xEB && b[0] != 0xE9) return 0;
  uint32_t bps = le16(b + 11), spc = b[13], rsvd = le16(b + 14), nfats = b[16];
  if (!pow2(bps) || bps < 512 || bps > 4096 || !pow2(spc) || spc > 128) return 0;
  if (rsvd == 0 || nfats == 0 || nfats > 4 || (b[21] != 0xF0 && b[21] < 0xF8)) return 0;
  uint32_t total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
  uint32_t fat16 = le16(b + 22), fatsz = fat16 ? fat16 : le32(b + 36);
  uint32_t root = (le16(b + 17) * 32 + bps - 1) / bps;
  // Summed in 64 bits, so large FAT sizes cannot wrap and slip under the total.
  uint64_t meta = uint64_t(rsvd) + uint64_t(nfats) * fatsz + root;
  if (total == 0 || fatsz == 0 || meta >= total) return 0;
  if (fat16 == 0) return 32;
  uint32_t clusters = static_cast<uint32_t>((total - meta) / spc);
  // Whole clusters behind the metadata decide the type, with the same 4085 limit as type_holds.
  return clusters < 4085 ? 12 : 16;
}
