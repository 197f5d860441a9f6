/*
 * Answers drive-space questions by letter, estimates DSP working memory from a 32-value record,
 * and runs copy requests by processor or graphics DMA. The drive queries turn the letter into a
 * slot; free space asks the card manager when a card is present and ff_getdev otherwise.
 * dsp_mem_estimate cuts its record into smaller ones, feeds them to the size formulas and keeps
 * the largest need. mw_copy_service picks plain memcpy, mw_dma_copy or gdma_copy_2d by code. The
 * only shared data is the constant start configuration.
 */
#include "src/mwcore/mw_space.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/drivers/dma.h"
#include "src/drivers/plat_helpers.h"
#include "src/mwcore/mw_code.h"

namespace {

// Drive index of a letter ('A'-'Z', 'a'-'z'; 27 values accepted), or -1.
int drive_index(int letter) {
  int i = letter >= 'a' ? letter - 'a' : letter - 'A';
  return i >= 0 && i <= 26 ? i : -1;
}

// A failed status query counts as no card, so mw_get_free_space then goes on to ff_getdev.
bool attached(int slot) {
  scardmgr_status st{};
  return scardmgr_get_status(slot, &st) == 0 && st.present != 0;
}

// Rounds up to a multiple of 32, so 1080 becomes 1088. The sum is cut to 16 bits, so 65505 to
// 65535 give 0.
uint32_t A(uint32_t x) { return static_cast<uint16_t>(x + 31u) & 0xffe0u; }  // 16-bit rounding
uint32_t A16(uint32_t x) { return (x + 15u) & ~15u; }
uint32_t q(uint32_t x) { return x * 27u / 32u; }
uint32_t p(uint32_t x) { return x * 65u / 100u; }  // x x 0.65 truncated
uint32_t half(uint32_t x) { return x / 2u; }
uint32_t max2(uint32_t a, uint32_t b) { return a > b ? a : b; }

const uint16_t kStartConfig[DSP_CFG_WORDS] = {4416, 3312, 4416, 3312, 960,  720,  0,    0,   960,  240,  2,
                                              2,    1,    1,    1920, 1080, 1920, 1080, 432, 240,  1920, 1080,
                                              960,  240,  160,  120,  77,   960,  720,  6,   4608, 3456};

}  // namespace

int mw_get_cluster_size(int letter) {
  const int slot = drive_index(letter);
  if (slot < 0) return -1;
  scardmgr_fs_info fs{};
  if (scardmgr_get_fs_info(slot, &fs) != 0) return -1;
  return static_cast<int>(fs.bytes_per_sector * fs.sectors_per_cluster);
}

int mw_get_free_space(int letter) {
  const int slot = drive_index(letter);
  if (slot < 0) return -1;
  if (attached(slot)) {
    scardmgr_fs_info fs{};
    const int r = scardmgr_get_fs_info(slot, &fs);
    if (r != 0) {
      printk("@@@@@@@ mw_get_free_space: scardmgr_get_fs_info return %d @@@@@@@", r);
      return -1;
    }
    const uint32_t k = fs.bytes_per_sector * fs.sectors_per_cluster;
    const uint32_t n = static_cast<uint32_t>(scardmgr_get_ecl(slot));
    // Dividing first keeps the product small in 32 bits. A cluster below 1 KiB would shift to 0,
    // so there the product comes first: 512 bytes x 1000 clusters gives 500 KiB.
    return static_cast<int>(k >= 1024 ? (k >> 10) * n : (k * n) >> 10);
  }
  FF_DEVINFO dev{};
  const int r = ff_getdev(letter, &dev);
  if (r < 0) {
    printk("Fail to ff_getdev(), maybe the drive is not formated yet");
    return r;
  }
  const uint64_t k = static_cast<uint64_t>(dev.bytes_per_sector) * dev.sectors_per_cluster;
  const uint64_t n = dev.empty_clusters;
  return static_cast<int>(k >= 1024 ? n * (k >> 10) : (n * k) >> 10);
}

// The capacity in KiB: bytes per sector x total sectors / 1024 (the sectors
// per cluster take no part: the total is already counted in sectors).
int64_t mw_get_drive_size(int letter) {
  const int slot = drive_index(letter);
  if (slot < 0) return -1;
  scardmgr_fs_info fs{};
  if (scardmgr_get_fs_info(slot, &fs) != 0) return -1;
  return static_cast<int64_t>(fs.bytes_per_sector * fs.total_sectors / 1024u);
}

uint32_t dsp_enc_size_a(const uint16_t* f) {
  // f[11] multiplies the second and third pairs plus 38400, f[10] the first pair narrowed by q.
  // With 4416 x 3312 and f[10] = 2 that last term is 2 x 3312 x A(3726) = 2 x 3312 x 3744 =
  // 24800256.
  return f[11] * (2u * f[3] * A(f[2]) + 2u * f[5] * A(f[4]) + 38400u) + f[10] * f[1] * A(q(f[0])) +
         4u * f[7] * A(f[6]) + 2u * f[9] * A(f[8]);
}

uint32_t dsp_enc_size_b(const uint16_t* f) {
  return max2(2u * f[1] * A(f[0]), 2u * f[3] * A(f[2])) + 2u * f[5] * A(f[4]) + 38400u + 4u * f[7] * A(f[6]) +
         2u * f[9] * A(f[8]) + 2u * f[3] * A(f[2]) + f[1] * A(q(f[0]));
}

uint32_t dsp_enc_size_c(const uint16_t* f) {
  // Both sides shrink to 65% and round up to 16: 4416 x 3312 gives 2870 x 2152, then 2880 x 2160.
  const uint32_t w = A16(p(f[0])), h = A16(p(f[1])), g = f[0] >= 2 ? A16(half(f[0])) : 0;
  const uint32_t s = 2u * f[5] * A(f[4]) + 38400u + max2(2u * f[1] * A(f[0]), 2u * f[3] * A(f[2])) +
                     4u * f[7] * A(f[6]) + 2u * f[9] * A(f[8]);
  const uint32_t u = max2(h * A(w) + 2u * A(w) * half(h) + (f[1] >> 1) * A(g) + (f[1] >> 2) * A(half(g)),
                          max2(f[3] * A(f[2]), f[1] * A(q(f[0]))) + half(h) * half(A(w)));
  return s + 3u * h * A(w) + A(w) * half(h) + u;
}

uint32_t dsp_dec_size_a(const uint16_t* f) {
  uint32_t w = A(f[4]), h = f[5];
  // If either side of the f[4], f[5] pair is 0 while f[6] and f[7] are set, the f[2], f[3] pair
  // stands in, its width not rounded to 32.
  if ((f[4] == 0 || f[5] == 0) && f[6] != 0 && f[7] != 0) {
    w = f[2];
    h = f[3];
  }
  const uint32_t x = 3u * w * h / 2u;
  const uint32_t qq = f[2] < 4 ? 0 : (f[3] >> 2) * A(f[2] >> 2);
  const uint32_t r = f[4] < 2 ? 0 : (h >> 4) * A(f[4] >> 1);
  // Both orientations are tried because only the first side is rounded: 960 x 240 needs 460800
  // upright, but 491520 turned, as 240 rounds to 256.
  const uint32_t m = max2(2u * f[7] * A(f[6]), 2u * f[6] * A(f[7]));
  // f[0] and f[1] act as flags: f[0] selects the larger multipliers, and f[1] adds its own share,
  // which includes qq only when f[0] is set too.
  if (f[0] != 0) return 15u * x + 22u * qq + 4u * r + (f[1] != 0 ? 3u * x + 6u * qq + 358400u : 0) + 5u * m + 100000u;
  return 14u * x + 14u * qq + 4u * r + (f[1] != 0 ? 3u * x + 358400u : 0) + 5u * m + 100000u;
}

uint32_t dsp_dec_size_b(const uint16_t* f) {
  const uint32_t x = 3u * A(f[0]) * f[1] / 2u;
  const uint32_t qq = f[0] < 4 ? 0 : (f[1] >> 2) * A(f[0] >> 2);
  const uint32_t r = f[0] < 2 ? 0 : (f[1] >> 4) * A(f[0] >> 1);
  return 12u * x + 12u * qq + 4u * r + 0x400000u;
}

uint32_t dsp_dec_size_c(const uint16_t* f) { return f[1] * A(q(f[0])) + 2u * f[1] * A(f[0]) + 2u * f[7] * A(f[6]); }

uint32_t dsp_extra_size_a(const uint16_t* f) {
  return f[1] * A(f[0]) * f[2] + f[4] * A(f[3]) * f[5] + f[7] * A(f[6]) + f[9] * A(f[8]) + 44487482u;
}

uint32_t dsp_extra_size_b(const uint16_t* f) { return f[1] * A(f[0]) * f[2] + f[4] * A(f[3]) * f[5] + 72076346u; }

uint32_t dsp_mem_estimate(const uint16_t* c) {
  // The two multipliers f[10] and f[11] are fixed at 2 here, so c[10] and c[11] do not affect the
  // estimate.
  const uint16_t e[12] = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], 2, 2};
  const uint16_t d1[8] = {c[12], c[13], c[14], c[15], c[16], c[17], c[22], c[23]};
  const uint16_t d2[2] = {c[18], c[19]};
  const uint16_t d3[8] = {c[14], c[15], c[20], c[21], 0, 0, 160, 120};
  // The c[30], c[31] pair is passed twice, so dsp_extra_size_a counts that area two times.
  const uint16_t f1[10] = {c[24], c[25], c[26], c[27], c[28], c[29], c[30], c[31], c[30], c[31]};
  const uint16_t f2[6] = {c[24], c[25], c[26], c[27], c[28], c[29]};
  // The encoder formulas compete and the largest wins, while the decoder needs below add up; each
  // side gets 1 MiB on top.
  const uint32_t enc = max2(max2(dsp_enc_size_a(e), dsp_enc_size_b(e)), dsp_enc_size_c(e)) + 0x100000u;
  const uint32_t dec = dsp_dec_size_a(d1) + dsp_dec_size_b(d2) + dsp_dec_size_c(d3) + 0x100000u;
  return max2(max2(enc, dec), max2(dsp_extra_size_a(f1), dsp_extra_size_b(f2)));
}

const uint16_t* dsp_mem_config() { return kStartConfig; }

int dsp_mem_current(uint16_t* out) {
  if (out != nullptr)
    for (uint32_t i = 0; i < DSP_CFG_WORDS; ++i) out[i] = kStartConfig[i];
  return static_cast<int>(dsp_mem_estimate(kStartConfig));
}

int dsp_mem_for(const uint16_t* cfg) { return cfg == nullptr ? -1 : static_cast<int>(dsp_mem_estimate(cfg)); }

int mw_dma_copy(const void* src, void* dst, uint32_t len, uint32_t block, uint32_t block_w, uint32_t block_h) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  // Bytes to the next word boundary of the destination: an address ending in 1 gives 3, an aligned
  // one 0. The source may stay unaligned.
  const uint32_t head = (4u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d))) & 3u;
  if (head != 0) {
    if (len < head) {
      std::memcpy(d, s, len);
      return 0;
    }
    std::memcpy(d, s, head);
    s += head;
    d += head;
    len -= head;
  }
  if (len == 0) return 0;
  const uint32_t step = block_w * block_h;
  // A zero block or step skips the loop, which could otherwise never end. block must not be below
  // step, or len could wrap; both calls in mw_copy_service pass them equal. A last full block is
  // left to the row copy.
  while (block != 0 && step != 0 && len > block) {
    gdma_memcpy_large(s, d, step);
    s += step;
    d += step;
    len -= step;
  }
  if (len == 0) return 0;
  // With 20005 bytes left, 2 rows take 16384, the word copy 3620 and the processor the last byte.
  const uint32_t rows = len >> 13;
  if (rows != 0) {
    gdma_memcpy_large(s, d, rows << 13);
    s += rows << 13;
    d += rows << 13;
    len -= rows << 13;
  }
  if (len == 0) return 0;
  const uint32_t words = len & ~3u;
  int r = 0;
  if (words != 0) r = gdma_memcpy_large(s, d, words);
  std::memcpy(d + words, s + words, len - words);
  return r;
}

int mw_copy_service(uint32_t code, const void* req) {
  if (req == nullptr) return -1;
  // Tested first because this code's request has a different layout from MW_COPY_REQ.
  if (code == MW_SYS_COPY_PITCHED) {
    const auto* q2 = static_cast<const MW_COPY_2D_REQ*>(req);
    if (q2->row_len == 0 || q2->rows == 0) return 0;
    return gdma_copy_2d(q2->src, q2->src_pitch, q2->dst, q2->dst_pitch, q2->row_len, static_cast<int>(q2->rows));
  }
  const auto* r = static_cast<const MW_COPY_REQ*>(req);
  // This precedes the code check, so an empty request gives 0 even for an unknown code.
  if (r->len == 0) return 0;
  // At or above the threshold the small variants fall through to the same DMA path as their plain
  // counterparts.
  const bool small = (code == MW_SYS_COPY_SMALL || code == MW_SYS_COPY_BLOCKS_SMALL) && r->len < r->threshold;
  if (small) {
    std::memcpy(r->dst, r->src, r->len);
    return 0;
  }
  if (code == MW_SYS_COPY || code == MW_SYS_COPY_SMALL)
    return mw_dma_copy(r->src, r->dst, r->len, 32u << 20, 8192, 4096);
  if (code == MW_SYS_COPY_BLOCKS || code == MW_SYS_COPY_BLOCKS_SMALL) {
    // Rounding keeps each block a multiple of 4 bytes, so the destination stays word-aligned. A
    // side below 4 becomes 0, and mw_dma_copy then goes straight to rows.
    const uint32_t w = r->width & ~3u, h = r->height & ~3u;
    return mw_dma_copy(r->src, r->dst, r->len, w * h, w, h);
  }
  return -1;
}
