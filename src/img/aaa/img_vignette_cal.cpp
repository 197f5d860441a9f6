// The vignette calibration (see img_vignette.h): one stored lens-shading
// table from a raw picture of an evenly lit flat field, and its files on
// the memory card.
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/sensor/img_vignette_core.h"

namespace {

constexpr uint32_t kCols = VIG_MAP_COLS, kRows = VIG_MAP_ROWS;
constexpr uint32_t kSamples = 225;  // a 29 x 29 block holds at most 15 x 15 of one position
constexpr int kHalfBlock = 14;
// The memory card's slot (its drive letter names the files).
constexpr int kCardSlot = 3;

// The work buffers of the four Bayer positions (column parity, row parity
// as index col + 2 * row).
struct Work {
  uint16_t samples[4][kSamples];
  // Indexed j * kCols + i, row by row. measure stores 1 where a level is 0, so write_gains can
  // divide by any entry.
  uint32_t level[4][VIG_GAINS];
};

// Column i sits at i * width / 64, rounded to nearest, then moved down to an even pixel. With
// width 4000, column 1 gives 4032 / 64 = 63 and so 62. The last column uses width - 1 instead,
// which keeps it inside the picture: 3999 becomes 3998.
uint32_t grid_x(uint32_t i, uint32_t width) {
  const uint32_t x = i == kCols - 1 ? width - 1 : (i * width + 32) / 64;
  return x & ~1u;
}
// Same scheme with 48 steps: for height 3000, row 1 gives 3024 / 48 = 63 and so 62, and the last
// row gives 2999 and so 2998.
uint32_t grid_y(uint32_t j, uint32_t height) {
  const uint32_t y = j == kRows - 1 ? height - 1 : (j * height + 24) / 48;
  return y & ~1u;
}

// Which Bayer position (col parity + 2 * row parity) holds each channel:
// red, green of the red rows, green of the blue rows, blue.
bool positions_of(uint8_t bayer, unsigned pos[4]) {
  // The table is the inverse of the pattern drawing: it is indexed by channel and yields a
  // position. In pattern 2 red stands at column 1 of row 0, so pos[0] is 1 + 2 * 0 = 1.
  switch (bayer) {
    case 0: pos[0] = 0, pos[1] = 1, pos[2] = 2, pos[3] = 3; return true;  // R Gr / Gb B
    case 1: pos[0] = 3, pos[1] = 2, pos[2] = 1, pos[3] = 0; return true;  // B Gb / Gr R
    case 2: pos[0] = 1, pos[1] = 0, pos[2] = 3, pos[3] = 2; return true;  // Gr R / B Gb
    case 3: pos[0] = 2, pos[1] = 3, pos[2] = 0, pos[3] = 1; return true;  // Gb B / R Gr
    default: return false;
  }
}

// The levels of every grid point; the largest and smallest per position.
void measure(const vig_cal_req* req, const int16_t black_of_pos[4], Work* w, uint32_t maxv[4], uint32_t minv[4]) {
  // Rows in memory are padded to a multiple of 16 pixels, so a width of 4008 has a pitch of 4016.
  // The pitch counts pixels, not bytes, as it is added to a uint16_t pointer.
  const uint32_t pitch = (req->width + 15u) & ~15u;
  for (unsigned p = 0; p < 4; ++p) {
    maxv[p] = 0;
    minv[p] = 0xffffffffu;
  }
  for (uint32_t i = 0; i < kCols; ++i) {
    const int x = static_cast<int>(grid_x(i, req->width));
    for (uint32_t j = 0; j < kRows; ++j) {
      const int y = static_cast<int>(grid_y(j, req->height));
      uint32_t n[4] = {};
      // The block is cut at the picture's edges rather than shifted. At x = 0 it covers columns 0
      // to 14, so border points take their median from fewer samples.
      const int x0 = x - kHalfBlock < 0 ? 0 : x - kHalfBlock, y0 = y - kHalfBlock < 0 ? 0 : y - kHalfBlock;
      const int x1 = x + kHalfBlock >= req->width ? req->width - 1 : x + kHalfBlock;
      const int y1 = y + kHalfBlock >= req->height ? req->height - 1 : y + kHalfBlock;
      for (int yy = y0; yy <= y1; ++yy) {
        const uint16_t* row = req->raw + static_cast<uint32_t>(yy) * pitch;
        for (int xx = x0; xx <= x1; ++xx) {
          const unsigned p = static_cast<unsigned>((xx & 1) + 2 * (yy & 1));
          // The black value is added, so an offset is taken out by a negative entry: a pixel of
          // 600 with black -512 gives 88. Results below 0 are held at 0 because the samples are
          // unsigned.
          int v = (row[xx] & 0x3fff) + black_of_pos[p];
          if (v < 0) v = 0;
          if (n[p] < kSamples) w->samples[p][n[p]++] = static_cast<uint16_t>(v);
        }
      }
      for (unsigned p = 0; p < 4; ++p) {
        // The level is the median, which single bad pixels hardly move: with 225 samples it is
        // index 112 in sorted order. quick_select reorders the samples in place, which does no
        // harm because the next grid point fills them again.
        uint32_t l = n[p] != 0 ? quick_select(w->samples[p], n[p], n[p] / 2) : 0;
        if (l > maxv[p]) maxv[p] = l;
        if (l < minv[p]) minv[p] = l;
        // Only the stored level is raised from 0 to 1. minv has already seen the real 0, so
        // img_vignette_calibrate can still refuse such a picture.
        w->level[p][j * kCols + i] = l != 0 ? l : 1;
      }
    }
  }
}

// The gains of every grid point into the table's four packed channels.
void write_gains(const vig_cal_req* req, const unsigned chan_pos[4], const Work* w, const uint32_t maxv[4],
                 uint8_t shift) {
  // The ratio is in 1/1024: 1024 lifts each point to its position's maximum, 0 leaves the shading
  // as it is. It must not exceed 1024, because 1024 - c is computed unsigned.
  const uint32_t c = req->compensate_ratio;
  uint16_t group[4][8];
  // Gains are packed eight at a time, so the loop runs to the padded count and the entries from
  // VIG_GAINS on are written as 0.
  for (uint32_t g0 = 0; g0 < VIG_GAINS_PADDED; g0 += 8) {
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t idx = g0 + k;
      uint32_t gain[4] = {};
      if (idx < VIG_GAINS) {
        uint32_t largest = 0;
        for (unsigned p = 0; p < 4; ++p) {
          const uint32_t l = w->level[p][idx];
          // A gain of 1.0 is 128 << shift. With c = 512, a maximum of 4000 and a level of 2000 the
          // target is 3000; with shift 2 the gain is 3000 * 512 / 2000 = 768, which is 1.5 times
          // 512.
          const uint32_t target = static_cast<uint32_t>((uint64_t(c) * maxv[p] + uint64_t(1024 - c) * l) >> 10);
          gain[p] = static_cast<uint32_t>((uint64_t(target) << (7 + shift)) / l);
          if (gain[p] > largest) largest = gain[p];
        }
        // A packed gain has 10 bits. When one exceeds 1023 all four are scaled by the same factor,
        // which keeps the colour balance at this point: 2046 and 1000 become 1023 and 500.
        // Clipping only the largest would tint the corner.
        if (largest >= 1024)
          for (unsigned p = 0; p < 4; ++p) gain[p] = static_cast<uint32_t>(uint64_t(gain[p]) * 1023 / largest);
      }
      // Gains are computed by Bayer position but stored by channel, so the table's layout does not
      // depend on the sensor's pattern.
      for (unsigned ch = 0; ch < 4; ++ch) group[ch][k] = static_cast<uint16_t>(gain[chan_pos[ch]]);
    }
    for (unsigned ch = 0; ch < 4; ++ch) {
      uint16_t words[5];
      vig_pack8(group[ch], words);
      // Eight gains of 10 bits fill five 16-bit words, or 10 bytes. The group starting at gain 16
      // therefore begins at byte 20 of its channel.
      uint8_t* out = req->table + VIG_STORED_GAINS_AT + ch * VIG_STORED_CHANNEL_BYTES + (g0 / 8) * 10;
      for (unsigned i = 0; i < 5; ++i) store_le16(out + 2 * i, words[i]);
    }
  }
}

// A UTF-16 path: the prefix with the drive letter, the number, the extension.
void utf16_name(uint16_t* out, size_t n, char drive, const char* prefix, uint32_t number, const char* ext) {
  char name[64];
  snprintf(name, sizeof name, "%s%u%s", prefix, static_cast<unsigned>(number), ext);
  // The drive letter overwrites the first character of the prefix, so each prefix must begin with
  // a one-letter placeholder.
  name[0] = drive;
  size_t i = 0;
  // Each byte is widened to one UTF-16 unit, which is right for ASCII names only. The bound keeps
  // one unit free for the terminator, so n must be at least 1.
  for (; name[i] != '\0' && i + 1 < n; ++i) out[i] = static_cast<uint8_t>(name[i]);
  out[i] = 0;
}

void write_text(FF_FILE* f, const char* s) { ff_fwrite(s, 1, static_cast<uint32_t>(std::strlen(s)), f); }

}  // namespace

extern "C" {

// Returns the value that index k would have after sorting, and leaves the array partly reordered.
// It needs n of at least 1 and k below n. For {5, 3, 8} and k = 1 the pivot 5 lands at index 1 and
// is returned after one round.
uint16_t quick_select(uint16_t* a, uint32_t n, uint32_t k) {
  uint32_t lo = 0, hi = n;  // the part [lo, hi) holds index k
  while (hi - lo > 1) {
    const uint16_t pivot = a[lo];
    uint32_t i = lo + 1, j = hi - 1;
    for (;;) {
      while (i <= j && a[i] <= pivot) ++i;
      while (j >= i && a[j] > pivot) --j;
      if (i >= j) break;
      const uint16_t t = a[i];
      a[i] = a[j];
      a[j] = t;
    }
    // a[lo + 1 .. j] <= pivot < a[j + 1 ..]: the pivot belongs at j.
    a[lo] = a[j];
    a[j] = pivot;
    // The pivot is now at its final sorted place, so only the side that holds k is searched
    // further.
    if (j == k) return pivot;
    if (k < j)
      hi = j;
    else
      lo = j + 1;
  }
  return a[lo];
}

int img_vignette_calibrate(vig_cal_req* req) {
  // At least two columns and two rows are needed so that every block holds a sample of each Bayer
  // position.
  if (req == nullptr || req->raw == nullptr || req->table == nullptr || req->width < 2 || req->height < 2) return -1;
  SYSTIM start{}, end{};
  get_time_start(&start);
  void* raw_buf = nullptr;
  void* buf = nullptr;
  // buf is the aligned address to work in, raw_buf the one to give back. From here on no path may
  // return before rel_align_buf at the end.
  if (get_align_buf(&buf, &raw_buf, sizeof(Work), 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("Error: no memory for the vignette calibration");
    return -1;
  }
  Work* w = static_cast<Work*>(buf);
  int result = -1;
  unsigned chan_pos[4] = {};
  const bool pattern_ok = positions_of(req->bayer, chan_pos);
  int16_t black_of_pos[4] = {};
  if (pattern_ok)
    for (unsigned ch = 0; ch < 4; ++ch) black_of_pos[chan_pos[ch]] = req->black[ch];
  uint32_t maxv[4], minv[4];
  measure(req, black_of_pos, w, maxv, minv);
  bool zero = false;
  for (unsigned p = 0; p < 4; ++p) {
    const unsigned cp = p & 1u, rp = p >> 1;
    printk("Channel[%d][%d]: max %d min %d", cp, rp, static_cast<int>(maxv[p]), static_cast<int>(minv[p]));
    // A minimum of 0 would be the divisor of the shading ratio below. The loop goes on regardless,
    // so the log shows the figures of all four positions.
    if (minv[p] == 0) {
      printk("ERR: raw data min val in channel[%d][%d] = 0", cp, rp);
      zero = true;
    }
  }
  uint8_t shift = req->lookup_shift;
  uint32_t ratio = 0;
  if (!zero) {
    for (unsigned p = 0; p < 4; ++p) {
      // The ratio is in 1/1024: a maximum of 3000 over a minimum of 1000 gives 3072. The worst
      // position decides.
      const uint32_t r = static_cast<uint32_t>((uint64_t(maxv[p]) << 10) / minv[p]);
      if (r > ratio) ratio = r;
    }
    printk("Max Shading Ratio:%d", static_cast<int>(ratio));
    req->max_ratio = static_cast<uint16_t>(ratio > 0xffff ? 0xffff : ratio);
  }
  uint32_t window[5] = {};
  if (zero) {
    // failed above
  } else if (req->threshold != 0 && req->threshold <= ratio) {
    printk("Calibration fail: Max/Min ratio exceed threshold %d", req->threshold);
    req->table[0] = 0;
  } else {
    // 255 asks for an automatic shift, the finest one whose 10-bit gains still reach the ratio. At
    // 3072, or 3.0, shift 1 is taken: 1.0 is 256 and the largest gain 768. Shift 2 would need
    // 1536.
    if (shift == 255) shift = ratio >= 4096 ? 0 : ratio >= 2048 ? 1 : 2;
    printk("gain_shift %d", shift);
    if (shift > 3 || img_vignette_get_geometry(100, window) != 0) {
      printk("Error: Sensor driver not support vignette calibration!!!");
      req->table[0] = 0;
    } else {
      req->table[0] = 1;
      req->table[1] = shift;
      for (unsigned i = 0; i < 5; ++i) store_le32(req->table + 4 + 4 * i, window[i]);
      if (pattern_ok)
        write_gains(req, chan_pos, w, maxv, shift);
      else
        printk("Error: Unknown bayer pattern!");
      printk("Vignette compensation takes %d ms", static_cast<int>(get_time_end(&start, &end)));
      result = 0;
      if (req->file_flags != 0) {
        // The files are written from img_vignette_full_view and not from req->table, so this table
        // goes through the blend as its single entry before the save.
        vig_blend_req b{};
        b.count = 1;
        b.weight[0] = 256;
        b.table[0] = req->table;
        img_vignette_blend(&b);
        img_vignette_save_files(req);
      }
    }
  }
  rel_align_buf(raw_buf, ALIGN_BUF_POOL_GENERAL);
  return result;
}

void img_vignette_save_files(const vig_cal_req* req) {
  ID task = 0;
  get_tid(&task);
  // The code mode belongs to the calling task. The old one is read first and put back at the end,
  // and the function has no early return that would skip this.
  const int old_mode = fs_get_codemode();
  fs_set_task_codemode(static_cast<int>(task), 1);
  if (img_vignette_lock() != E_OK) printk("Wait vignette data lock fail, ErrorCode: %d", -1);
  scardmgr_slot_info slot{};
  char drive = 'D';
  if (scardmgr_get_slot_info(kCardSlot, &slot) == 0) drive = slot.drive;
  printk_color(5, "VIGCAL MW: SD drive letter: %c", drive);
  const vig_full_view* fv = img_vignette_full_view();
  // Read once, so all files of one save carry the same number.
  const uint32_t number = img_vignette_file_number();
  // R, B, Ge, Go.
  static const char* const kPrefix[4] = {"D:\\vigcal_gain_R_", "D:\\vigcal_gain_B_", "D:\\vigcal_gain_Ge_",
                                         "D:\\vigcal_gain_Go_"};
  // Entry i selects the map for kPrefix[i], so the two arrays must keep the same order: the B file
  // takes map 3, Ge map 1 and Go map 2.
  static const unsigned kChannel[4] = {0, 3, 1, 2};
  uint16_t path[80];
  for (unsigned i = 0; i < 4; ++i) {
    const uint16_t* map = fv->in[kChannel[i]];
    if (map == nullptr) continue;
    if (req->file_flags & 1u) {
      utf16_name(path, 80, drive, kPrefix[i], number, ".bin");
      if (FF_FILE* f = ff_fopen(path, "w")) {
        // The binary file holds the padded count of gains in memory order, while the text file
        // below has just the grid's rows and columns.
        ff_fwrite(map, 2, VIG_GAINS_PADDED, f);
        ff_fclose(f);
      }
    }
    if (req->file_flags & 2u) {
      utf16_name(path, 80, drive, kPrefix[i], number, ".txt");
      if (FF_FILE* f = ff_fopen(path, "w")) {
        // A 16-bit gain takes at most five digits and a tab, so seven bytes a column are enough.
        // This matters because n adds up the lengths snprintf returns, which would run past the
        // buffer if a line were cut.
        char line[VIG_MAP_COLS * 7 + 2];
        for (unsigned r = 0; r < VIG_MAP_ROWS; ++r) {
          unsigned n = 0;
          for (unsigned c = 0; c < VIG_MAP_COLS; ++c)
            n += static_cast<unsigned>(snprintf(line + n, sizeof line - n, "%d\t", map[r * VIG_MAP_COLS + c]));
          snprintf(line + n, sizeof line - n, "\n");
          write_text(f, line);
        }
        ff_fclose(f);
      }
    }
  }
  if (req->file_flags & 4u) {
    utf16_name(path, 80, drive, "D:\\vigcal_info_", number, ".txt");
    if (FF_FILE* f = ff_fopen(path, "w")) {
      static const char* const kGeo[5] = {"startX", "startY", "width", "height", "downsample"};
      char line[96];
      for (unsigned i = 0; i < 5; ++i) {
        snprintf(line, sizeof line, "Vignette geometry %s: %d\n", kGeo[i], static_cast<int>(fv->window[i]));
        write_text(f, line);
      }
      snprintf(line, sizeof line, "Vignette gain shift: %d\n", fv->gain_shift);
      write_text(f, line);
      snprintf(line, sizeof line, "Vignette compensate ratio: %d\n", req->compensate_ratio);
      write_text(f, line);
      snprintf(line, sizeof line, "Vignette max_min_ratio: %d\n", req->max_ratio);
      write_text(f, line);
      static const char* const kBlc[4] = {"R", "Gr", "Gb", "B"};
      for (unsigned i = 0; i < 4; ++i) {
        snprintf(line, sizeof line, "Vignette calibration blc %s: %d\n", kBlc[i], req->black[i]);
        write_text(f, line);
      }
      ff_fclose(f);
    }
  }
  const int er = img_vignette_unlock();
  if (er != E_OK) printk("Unlock vignette data fail, ErrorCode: %d", er);
  fs_set_task_codemode(static_cast<int>(task), old_mode);
}

}  // extern "C"
