// DSP partition into a NAND chip model (see dsp_nand.h).
#include "sim/dsp/dsp_nand.h"

#include <algorithm>
#include <cstring>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_image.h"
#include "sim/soc/flash_io.h"

namespace dsp {

namespace {

// clang-format off
constexpr FwSizes kSizes = {0x800, 0x40000,  0x80000,  0x40000, 0, 0x600000, 0, 0,
                            0,     0xf00000, 0x500000, 0,       0, 0,        0};
// clang-format on
constexpr FwSizes kBackupSizes = {0x800, 0x40000,  0x80000,  0x40000, 0, 0x300000, 0, 0x300000,
                                  0,     0xf00000, 0x500000, 0,       0, 0,        0};
constexpr uint32_t kPtbPart = 1;
// The 12 entries take bytes 0-335 of the table, well below the loader parameters at 896.
constexpr uint32_t kPtbSize = 4096, kEntrySize = 28, kEntries = 12;
constexpr uint32_t kPtbMagic = 0x8732dfe6u, kMetaMagic = 0x33219fbdu, kMetaSize = 2048;
// All four are byte values within the table, and kAutoboot and kCmdline count from the table's
// start, not from kDevParam. The parameters end at 896 + 1204 = 2100, with their magic in the last
// word.
constexpr uint32_t kDevParam = 896, kDevParamSize = 1204, kAutoboot = 929, kCmdline = 930;
constexpr const char* kDefaultCmdline = "demoapp=advthm demoapp=disp_dual lcd=a030dn01";
constexpr const char* kNames[20] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom",
                                    "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool block_bad(sim::NandChip& n, uint32_t b) {
  std::vector<uint8_t> rec(n.record_size());
  // A block whose first page can't be read counts as bad, so callers pass over it.
  if (!n.read_page(b, 0, rec.data())) return true;
  const uint32_t mark = n.geometry().spare_size >= 64 ? 0 : 5;
  return rec[n.geometry().page_size + mark] != 0xff;
}

// Main bytes of a page with the controller's ECC in the spare.
void program(sim::NandChip& n, uint32_t block, uint32_t page, const uint8_t* main) {
  const auto& g = n.geometry();
  std::vector<uint8_t> rec(n.record_size(), 0xff);
  std::memcpy(rec.data(), main, g.page_size);
  // The record starts as all 0xff, so spare bytes outside the check codes stay as erased, the bad
  // block mark that block_bad() reads among them.
  for (uint32_t s = 0; s < g.page_size / 512; ++s)
    sim::flash_ecc512(rec.data() + 512 * s, rec.data() + g.page_size + 16 * s + 8);
  n.program_page(block, page, rec.data(), true);
}

// Reads main bytes (no correction: a rig's chip has no flipped bits).
bool read_main(sim::NandChip& n, uint32_t block, uint32_t page, uint8_t* out) {
  std::vector<uint8_t> rec(n.record_size());
  if (!n.read_page(block, page, rec.data())) return false;
  std::memcpy(out, rec.data(), n.geometry().page_size);
  return true;
}

// Writes bytes from page 0 of block b on (the block erased first).
void write_block(sim::NandChip& n, uint32_t b, const uint8_t* data, uint32_t size) {
  const uint32_t ps = n.geometry().page_size;
  n.erase_block(b, true);
  std::vector<uint8_t> page(ps);
  for (uint32_t p = 0; p * ps < size; ++p) {
    std::memset(page.data(), 0xff, ps);
    std::memcpy(page.data(), data + p * ps, std::min(ps, size - p * ps));
    bool blank = true;
    for (uint8_t c : page) blank = blank && c == 0xff;
    // An all-0xff page is left unprogrammed, since the erase already gave it that content.
    if (!blank) program(n, b, p, page.data());
  }
}

}  // namespace

const FwSizes& default_fw_sizes() { return kSizes; }
const FwSizes& backup_kernel_fw_sizes() { return kBackupSizes; }

void nand_fw_partition(uint32_t block_size, uint32_t part, uint32_t& first, uint32_t& count, const FwSizes& sizes) {
  uint32_t next = 0;
  first = count = 0;
  for (uint32_t i = 0; i < 15; ++i) {
    // Sizes round up to whole blocks. With 128 KiB blocks the default sizes before partition 10
    // take 1 + 2 + 4 + 2 + 48 + 120 blocks, so it starts at block 177 and has 40. An empty
    // partition gives 0 and 0, as does a part above 14.
    const uint32_t n = (sizes[i] + block_size - 1) / block_size;
    if (i == part) {
      first = n ? next : 0;
      count = n;
      return;
    }
    next += n;
  }
}

std::string program_dsp_partition(sim::NandChip& nand, const std::vector<uint8_t>& payload) {
  return program_fw_partition(nand, kNandDspPart, payload);
}

std::string program_fw_partition(sim::NandChip& nand, uint32_t part, const std::vector<uint8_t>& payload,
                                 uint32_t mem_addr, uint32_t flag, const FwSizes& sizes) {
  if (part >= kEntries || part == kPtbPart) return "not a firmware partition that holds an image";
  const auto& g = nand.geometry();
  const uint32_t ps = g.page_size, bs = g.page_size * g.pages_per_block;
  uint32_t first = 0, count = 0;
  nand_fw_partition(bs, part, first, count, sizes);
  // The partition's good blocks, in order.
  uint32_t need = uint32_t((payload.size() + bs - 1) / bs), written = 0;
  for (uint32_t b = first; b < first + count && written < need; ++b) {
    if (block_bad(nand, b)) continue;
    // Payload block k goes into the k-th good block. 300000 bytes in 128 KiB blocks need three,
    // and the last one takes the remaining 37856 bytes.
    write_block(nand, b, payload.data() + written * bs, uint32_t(std::min<size_t>(bs, payload.size() - written * bs)));
    ++written;
  }
  if (written < need) return std::string(kNames[part]) + " partition does not fit its good blocks";

  uint32_t pfirst = 0, pcount = 0;
  // The table is found with the default sizes, whatever layout was passed, and set_fw_cmdline()
  // finds it the same way. Both built-in layouts agree on partitions 0 and 1, so the place is the
  // same for either.
  nand_fw_partition(bs, kPtbPart, pfirst, pcount);
  uint32_t pb = pfirst;
  while (pb < pfirst + pcount && block_bad(nand, pb)) ++pb;
  if (pb >= pfirst + pcount) return "no good block for the partition table";
  std::vector<uint8_t> blk(kPtbSize + kMetaSize, 0xff);
  // A page that fails to read stays 0xff here and is then treated like an erased one.
  for (uint32_t p = 0; p * ps < kPtbSize; ++p) read_main(nand, pb, p, blk.data() + p * ps);
  uint8_t* t = blk.data();
  uint8_t* dp = t + kDevParam;
  if (rd32(dp + kDevParamSize - 4) != kPtbMagic) {
    std::memset(dp, 0, kDevParamSize);
    t[kAutoboot] = 1;
    // The limit of 1023 leaves the last byte of the zeroed field as terminator.
    std::strncpy(reinterpret_cast<char*>(t + kCmdline), kDefaultCmdline, 1023);
    wr32(dp + kDevParamSize - 4, kPtbMagic);
  }
  for (uint32_t i = 0; i < kEntries; ++i) {
    uint8_t* e = t + kEntrySize * i;
    // The magic marks an entry as in use or already initialised; only entries without it are
    // cleared.
    if (rd32(e + 24) == kPtbMagic) continue;
    std::memset(e, 0, kEntrySize);
    wr32(e + 24, kPtbMagic);
  }
  uint8_t* e = t + kEntrySize * part;
  wr32(e + 0, crc32(payload.data(), payload.size()));
  wr32(e + 4, 1);
  wr32(e + 8, 0);
  wr32(e + 12, uint32_t(payload.size()));
  wr32(e + 16, mem_addr);
  wr32(e + 20, flag);
  wr32(e + 24, kPtbMagic);
  // The meta block behind the table.
  uint8_t* mb = t + kPtbSize;
  std::memset(mb, 0, kMetaSize);
  // Each 16-byte record holds first block, block count and a name of up to four characters. The
  // last five names have no size in the layout, so their block fields stay 0. The 20 records end
  // at byte 320, where the magic follows.
  for (uint32_t i = 0; i < 20; ++i) {
    uint8_t* m = mb + 16 * i;
    if (i < 15) {
      uint32_t f = 0, c = 0;
      nand_fw_partition(bs, i, f, c, sizes);
      wr32(m, f);
      wr32(m + 4, c);
    }
    std::strncpy(reinterpret_cast<char*>(m + 8), kNames[i], 4);
  }
  wr32(mb + 320, kMetaMagic);
  // The checksum covers everything before its own word, the magic included, so it must be computed
  // last.
  wr32(mb + 2044, crc32(mb, 2044));
  // The rest of the table's block is kept as it was.
  std::vector<uint8_t> rest(size_t(g.pages_per_block) * ps, 0xff);
  // The division rounds down: with 4096-byte pages 6144 / 4096 gives 1, so the page that the table
  // and meta block fill only in part is read too. The copy over it must come after the reads, or
  // its new first half would be lost.
  const uint32_t keep_from = uint32_t(blk.size() / ps);
  for (uint32_t p = keep_from; p < g.pages_per_block; ++p) read_main(nand, pb, p, rest.data() + p * ps);
  std::memcpy(rest.data(), blk.data(), blk.size());
  write_block(nand, pb, rest.data(), uint32_t(rest.size()));
  return "";
}

std::string set_fw_cmdline(sim::NandChip& nand, const std::string& cmdline) {
  constexpr size_t kCmdlineBytes = 1024;
  // One of the 1024 bytes is kept for the terminating zero.
  if (cmdline.size() >= kCmdlineBytes) return "longer than the boot loader's 1023 characters";
  const auto& g = nand.geometry();
  const uint32_t ps = g.page_size, bs = g.page_size * g.pages_per_block;
  uint32_t pfirst = 0, pcount = 0;
  nand_fw_partition(bs, kPtbPart, pfirst, pcount);
  uint32_t pb = pfirst;
  while (pb < pfirst + pcount && block_bad(nand, pb)) ++pb;
  if (pb >= pfirst + pcount) return "no good block for the partition table";
  std::vector<uint8_t> blk(size_t(g.pages_per_block) * ps, 0xff);
  // The whole block is read because write_block() erases it before writing, and the entries and
  // meta block must survive.
  for (uint32_t p = 0; p < g.pages_per_block; ++p) read_main(nand, pb, p, blk.data() + p * ps);
  uint8_t* t = blk.data();
  uint8_t* dp = t + kDevParam;
  // No parameters are created here, so an erased chip has to get its table from
  // program_fw_partition() first.
  if (rd32(dp + kDevParamSize - 4) != kPtbMagic) return "the partition table has no boot loader parameters";
  // Clearing the full field first removes the tail of a longer earlier line and supplies the
  // terminator. No checksum needs renewing: the meta block's covers only itself, and an entry's
  // covers its payload.
  std::memset(t + kCmdline, 0, kCmdlineBytes);
  std::memcpy(t + kCmdline, cmdline.data(), cmdline.size());
  write_block(nand, pb, blk.data(), uint32_t(blk.size()));
  return "";
}

}  // namespace dsp
