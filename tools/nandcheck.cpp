// nandcheck: checks a NAND image that a flash programmer wrote against the
// programmer image it ran, independently of the firmware's code: every
// carried partition image read from its partition's blocks past the marked
// ones, the partition table's entries and device-parameter magic, the meta
// block's magic, layout and CRC-32, and the bad-block lists in the last
// block of the rom and dsp partitions.
//
//   nandcheck PROG_IMAGE NAND_IMAGE
//   nandcheck FIRMWARE_FILE NAND_IMAGE
//
// (a firmware file, as "xmdl firmware" takes it, carries the layout block
// at its start, and the images' offsets are from there.)
//
// A block is marked when the first spare byte of one of its pages 0-3 is
// not 0xff; the lines "marked B P..." name each marked block and the pages
// that carry the mark. "ok NAME" for each check passed, "FAIL: ..." for each
// one failed; exit status 0 when nothing failed.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"

namespace {

const char* const kNames[15] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak",
                                "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int failures = 0;
void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  ++failures;
}
void ok(const std::string& what) { std::printf("ok %s\n", what.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nandcheck PROG_IMAGE NAND_IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> img{std::istreambuf_iterator<char>(in), {}};
  // A programmer image names its result block at 0x40 and its layout
  // block's offset at 0x48; a firmware file starts with the layout block.
  const bool prog = img.size() >= 0x60 && rd32(&img[0x40]) == 0xc1310000u;
  const uint32_t layout_at = prog ? rd32(&img[0x48]) : 0;
  if (img.size() < 0x180 || layout_at + 0x180 > img.size() || rd32(&img[layout_at + 0x100]) != 0x33219fbdu) {
    std::fprintf(stderr, "nandcheck: %s is neither a programmer image nor a firmware file\n", argv[1]);
    return 2;
  }
  sim::NandChip chip;
  const std::string e = chip.open_image(argv[2]);
  if (!e.empty()) {
    std::fprintf(stderr, "nandcheck: %s\n", e.c_str());
    return 2;
  }
  const auto& g = chip.geometry();
  const uint32_t ps = g.page_size, ppb = g.pages_per_block, bs = ps * ppb, total = chip.total_blocks();
  const uint8_t* layout = &img[layout_at];
  // The firmware partitions one behind the other, each its size in blocks.
  uint32_t sblk[15] = {}, nblk[15] = {}, next = 0;
  for (uint32_t i = 0; i < 15; ++i) {
    nblk[i] = (rd32(layout + 0x104 + 4 * i) + bs - 1) / bs;
    sblk[i] = nblk[i] ? next : 0;
    next += nblk[i];
  }
  std::vector<bool> marked(total, false);
  for (uint32_t b = 0; b < total; ++b) {
    std::string pages;
    for (uint32_t p = 0; p < 4; ++p)
      if (chip.record(b, p)[ps] != 0xff) pages += " " + std::to_string(p);
    if (!pages.empty()) {
      marked[b] = true;
      std::printf("marked %u%s\n", b, pages.c_str());
    }
  }
  // The carried images, past the marked blocks.
  std::vector<uint32_t> used_end(15, 0);  // one past the last block an image took
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t begin = rd32(layout + 4 * i), end = rd32(layout + 0x80 + 4 * i);
    if (i == 1 || end <= begin) continue;
    const uint8_t* h = &img[begin];
    const uint32_t len = rd32(h + 12);
    std::vector<uint8_t> got;
    uint32_t b = sblk[i];
    for (; b < sblk[i] + nblk[i] && got.size() < len; ++b) {
      if (marked[b]) continue;
      for (uint32_t p = 0; p < ppb && got.size() < len; ++p) {
        const uint8_t* r = chip.record(b, p);
        got.insert(got.end(), r, r + ps);
      }
    }
    used_end[i] = b;
    if (got.size() < len || std::memcmp(got.data(), h + 256, len) != 0)
      fail(std::string(kNames[i]) + " data differs from its image");
    else
      ok(kNames[i]);
  }
  // The table and the meta in the first unmarked block of the ptb partition.
  uint32_t tb = sblk[1];
  while (tb < sblk[1] + nblk[1] && marked[tb]) ++tb;
  if (tb >= sblk[1] + nblk[1]) {
    fail("no good block holds the partition table");
  } else {
    std::vector<uint8_t> blk;
    for (uint32_t p = 0; p * ps < 6144; ++p) {
      const uint8_t* r = chip.record(tb, p);
      blk.insert(blk.end(), r, r + ps);
    }
    bool entries = true;
    for (uint32_t i = 0; i < 12; ++i) {
      const uint8_t* t = &blk[28 * i];
      const uint32_t begin = rd32(layout + 4 * i), end = rd32(layout + 0x80 + 4 * i);
      if (rd32(t + 24) != 0x8732dfe6u) entries = false;
      if (i != 1 && end > begin && std::memcmp(t, &img[begin], 24) != 0) {
        fail(std::string("table entry of ") + kNames[i] + " is not its image's header");
        entries = false;
      }
    }
    if (rd32(&blk[896 + 1200]) != 0x8732dfe6u) fail("device parameters without their magic");
    if (entries) ok("table");
    const uint8_t* meta = &blk[4096];
    bool meta_ok = rd32(meta + 320) == 0x33219fbdu && rd32(meta + 2044) == static_cast<uint32_t>(crc32(0, meta, 2044));
    for (uint32_t i = 0; i < 15; ++i)
      if (rd32(meta + 16 * i) != sblk[i] || rd32(meta + 16 * i + 4) != nblk[i] ||
          std::strncmp(reinterpret_cast<const char*>(meta + 16 * i + 8), kNames[i], 4) != 0)
        meta_ok = false;
    if (meta_ok)
      ok("meta");
    else
      fail("meta block: magic, CRC-32 or layout wrong");
  }
  // The bad-block lists.
  for (uint32_t i : {9u, 10u}) {
    const uint32_t begin = rd32(layout + 4 * i), end = rd32(layout + 0x80 + 4 * i);
    if (end <= begin || nblk[i] == 0) continue;
    const uint32_t last = sblk[i] + nblk[i] - 1;
    std::vector<uint32_t> want;
    for (uint32_t b = sblk[i]; b <= last; ++b)
      if (marked[b]) want.push_back(b);
    const uint8_t* r = chip.record(last, 0);
    const std::string name = std::string(kNames[i]) + " bad-block list";
    if (marked[last] || used_end[i] > last) {
      // No room: the last block is bad or holds the image; no list there.
      if (!marked[last] && used_end[i] > last && rd32(r + 4) == 0x55667788u)
        fail(name + " over the image's last block");
      else
        ok(name + " (none)");
      continue;
    }
    bool good = rd32(r + 4) == 0x55667788u && rd32(r) == want.size();
    for (size_t k = 0; good && k < 126; ++k) good = rd32(r + 8 + 4 * k) == (k < want.size() ? want[k] : 0u);
    if (good)
      ok(name);
    else
      fail(name + " does not list the partition's marked blocks");
  }
  return failures ? 1 : 0;
}
