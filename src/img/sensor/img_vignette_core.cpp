// The vignette core (see img_vignette_core.h).
#include "src/img/sensor/img_vignette_core.h"

#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"

namespace {

// Keeps one vignette configuration per pipe and one full-view map record, and derives a window's
// gain tables from that map. The usual path is to store the full view, resample it into the tables
// a caller's configuration names, then set and issue that configuration; the resample itself
// neither stores nor issues it. Records hold table addresses, not gains, so the tables and maps
// must stay in place in DRAM while a stored record refers to them.
struct vig_core_state {
  uint8_t cfg[VIG_PIPES][VIG_CFG_BYTES];
  // Nonzero once a configuration has passed the checks of vignette_core_set; get and issue refuse
  // the pipe until then.
  uint8_t valid[VIG_PIPES];
  uint8_t full_view[VIG_FULL_VIEW_BYTES];
};
vig_core_state g;

const char* const kPipeName[VIG_PIPES] = {"video", "still"};
const char* const kChannelName[4] = {"RED", "GREEN_EVEN", "GREEN_ODD", "BLUE"};

// A window as five words.
struct Window {
  uint32_t x, y, w, h, binning;
};

// Loads byte by byte because the geometry in the full-view record starts at byte 2, where a word
// pointer would be misaligned.
Window window_at(const uint8_t* p) {
  return Window{load_le32(p), load_le32(p + 4), load_le32(p + 8), load_le32(p + 12), load_le32(p + 16)};
}

uint16_t* table_at(uint32_t bus) { return bus != 0 ? static_cast<uint16_t*>(dram_ptr(bus)) : nullptr; }

// Must come before any use of pipe as an index into the state or kPipeName.
bool pipe_ok(uint32_t pipe) {
  if (pipe < VIG_PIPES) return true;
  printk_color(1, "Vignette Core Error! Unknown vignette mode!");
  return false;
}

void print_geometry(const Window& w) {
  printk("\tstart_x    %d", static_cast<int>(w.x));
  printk("\tstart_y    %d", static_cast<int>(w.y));
  printk("\twidth      %d", static_cast<int>(w.w));
  printk("\theight     %d", static_cast<int>(w.h));
  printk("\tdownsample %d", static_cast<int>(w.binning));
}

void dump_geometry(const Window& full, const Window& win) {
  printk_color(1, "-- Full View  Geo info --");
  print_geometry(full);
  printk_color(1, "-- User Input Geo info --");
  print_geometry(win);
  printk_color(1, "-------");
}

// The sample places along one direction: for each of the 33 output points
// the map index (times `stride`) and the weight of that neighbour in 1/16.
// `scale` is the 14-bit fixed-point step of one map interval per pixel,
// `last` the last map index.
// A window that reaches past the full view (`full_size` pixels of the
// window's kind from `full_start`) samples the map's edge there.
void sample_axis(uint32_t win_start, uint32_t win_size, uint32_t win_factor, uint32_t full_start, uint32_t full_size,
                 uint32_t scale, uint32_t last, uint32_t stride, uint32_t* index, uint32_t* weight) {
  // There are 33 points for 32 intervals, so the shift by 5 divides by 32 and the last point lands
  // on the window's far edge.
  for (uint32_t i = 0; i < VIG_TABLE_SIDE; ++i) {
    // Signed 64-bit arithmetic lets a window that starts before the full view give a negative
    // place, which the next line clamps to 0.
    const int64_t at = int64_t(win_start) + ((int64_t(i) * win_size * win_factor + 16) >> 5) - int64_t(full_start);
    const uint32_t p = at < 0 ? 0 : at > int64_t(full_size) ? full_size : uint32_t(at);
    // The added 1 makes up for the step's truncation, so the far edge reaches the last index. With
    // a full size of 4096 the scale is 256; pixel 100 gives 25700, which is index 1 and fraction
    // 9316.
    const uint32_t v = p * (scale + 1);
    const uint32_t c = (v >> 14) < last ? v >> 14 : last, f = (v >> 14) < last ? v & 0x3fffu : 0;
    index[i] = c * stride;
    // The weight belongs to the nearer index and rounds to sixteenths: fraction 9316 gives 16 - 9
    // = 7. At the last index it is 16, so no neighbour beyond the map is read.
    weight[i] = (f != 0 && c < last) ? 16 - ((f + 0x200) >> 10) : 16;
  }
}

// Starts are in unbinned units while sizes are multiplied by their binning factor. A full view
// 2000 wide at factor 2 from 0 ends at 4000, so a window 1000 wide at factor 4 fits from 0 but not
// from 2.
bool window_fits(const Window& full, uint32_t hf, uint32_t vf, const Window& win, uint32_t hw, uint32_t vw) {
  if (hw < hf || vw < vf) return false;
  if (win.x < full.x || win.y < full.y) return false;
  const uint64_t full_right = full.x + uint64_t(full.w) * hf, full_bottom = full.y + uint64_t(full.h) * vf;
  return win.x + uint64_t(win.w) * hw <= full_right && win.y + uint64_t(win.h) * vw <= full_bottom;
}

// One output table from one map: the four neighbours weighted; a weight of
// 16 leaves the next neighbour out (it may lie past the map's edge).
void resample_table(const uint16_t* map, uint16_t* out, const uint32_t* col, const uint32_t* wc, const uint32_t* row,
                    const uint32_t* wr) {
  for (uint32_t r = 0; r < VIG_TABLE_SIDE; ++r) {
    for (uint32_t c = 0; c < VIG_TABLE_SIDE; ++c) {
      const uint16_t* p = map + row[r] + col[c];
      const int32_t g00 = p[0];
      const int32_t g01 = wc[c] < 16 ? p[1] : g00;
      const int32_t g10 = wr[r] < 16 ? p[VIG_MAP_COLS] : g00;
      // A neighbour left out takes the value of the one beside it, so the difference it is
      // weighted with becomes 0 and the formula needs no special case.
      const int32_t g11 = wr[r] < 16 ? (wc[c] < 16 ? p[VIG_MAP_COLS + 1] : g10) : g01;
      const int32_t top = int32_t(wc[c]) * (g00 - g01) + 16 * g01;
      const int32_t bottom = int32_t(wc[c]) * (g10 - g11) + 16 * g11;
      // Both directions carry a factor of 16, hence the shift by 8. Gains 1000 and 1160 with
      // column weight 7 and row weight 16 give top 17440 and a result of 1090.
      out[r * VIG_TABLE_SIDE + c] = static_cast<uint16_t>((int32_t(wr[r]) * (top - bottom) + 16 * bottom) >> 8);
    }
  }
}

}  // namespace

extern "C" {

// Code 0x10402 gives 4 and 2, code 2 gives 2 and 2. Neither result is ever 0, which the divisions
// in resample rely on.
void vignette_binning_factors(uint32_t code, uint32_t* h, uint32_t* v) {
  uint32_t fh = code, fv = code;
  if (code >= 0x10000u) {
    fh = (code >> 8) & 0xffu;
    fv = code & 0xffu;
  }
  *h = fh != 0 ? fh : 1;
  *v = fv != 0 ? fv : 1;
}

int vignette_core_set(uint32_t pipe, const void* cfg) {
  if (!pipe_ok(pipe)) return -1;
  const uint8_t* c = static_cast<const uint8_t*>(cfg);
  if (c == nullptr) {
    printk_color(1, "Vignette Core Error! Invalid vignette gain table!");
    return -1;
  }
  // All four addresses are required even when the enable byte is 0. The checks precede the copy,
  // so a refused configuration leaves the previous one in force.
  for (unsigned i = 0; i < 4; ++i) {
    if (load_le32(c + 4 + 4 * i) == 0) {
      printk_color(1, "Vignette Core Error! Invalid vignette gain table!");
      return -1;
    }
  }
  if (c[1] > 3) {
    printk_color(1, "Vignette Core Error! Invalid vignette gain shift!");
    return -1;
  }
  std::memcpy(g.cfg[pipe], c, VIG_CFG_BYTES);
  g.valid[pipe] = 1;
  return 0;
}

int vignette_core_get(uint32_t pipe, void* out) {
  if (!pipe_ok(pipe)) return -1;
  if (out == nullptr) {
    printk_color(1, "Vignette Core Error! Invalid vignette gain table address!");
    return -1;
  }
  if (g.valid[pipe] == 0) {
    printk_color(1, "Vignette Core Error! Please update %s vignette before getting it!", kPipeName[pipe]);
    return -1;
  }
  std::memcpy(out, g.cfg[pipe], VIG_CFG_BYTES);
  return 0;
}

int vignette_core_issue(uint32_t pipe) {
  if (!pipe_ok(pipe)) return -1;
  if (g.valid[pipe] == 0) {
    printk_color(1, "Vignette Core Error! Please update %s vignette before issuing command!", kPipeName[pipe]);
    return -1;
  }
  // The configuration stays stored and valid, so it can be issued again without another set.
  return img_dsp_set_vignette(g.cfg[pipe]);
}

void vignette_print_channel(unsigned channel, const uint16_t* table, unsigned rows, unsigned cols) {
  printk("----  %s  ----", kChannelName[channel & 3u]);
  if (table == nullptr) return;
  for (unsigned r = 0; r < rows; ++r) {
    // Six characters hold the widest u16 gain, 65535, and its space; the extra byte is for the
    // terminator.
    char line[VIG_MAP_COLS * 6 + 1];
    unsigned n = 0;
    // Columns past 65 are not printed, but the row stride remains cols.
    for (unsigned c = 0; c < cols && c < VIG_MAP_COLS; ++c)
      n += static_cast<unsigned>(snprintf(line + n, sizeof line - n, "%4d ", table[r * cols + c]));
    printk("%s", line);
  }
}

int vignette_core_dump(void) {
  // Without a stored full view the addresses are 0, and just the channel names are printed.
  for (unsigned ch = 0; ch < 4; ++ch)
    vignette_print_channel(ch, table_at(load_le32(g.full_view + 24 + 4 * ch)), VIG_MAP_ROWS, VIG_MAP_COLS);
  return 0;
}

// Contents are not checked here; resample refuses a record whose valid byte, width or height is 0.
int vignette_core_set_full_view(const void* rec) {
  if (rec == nullptr) return -1;
  std::memcpy(g.full_view, rec, VIG_FULL_VIEW_BYTES);
  return 0;
}

namespace {

int resample(void* cfg, const void* window, bool reach) {
  const uint8_t* fv = g.full_view;
  const Window full = window_at(fv + 2);
  if (fv[0] == 0 || full.w == 0 || full.h == 0) {
    printk_color(1, "Vignette Core Error: Sensor full-view map does not exist or is not valid");
    return -1;
  }
  uint8_t* out = static_cast<uint8_t*>(cfg);
  if (out == nullptr || window == nullptr) return -1;
  const Window win = window_at(static_cast<const uint8_t*>(window));
  uint32_t hf = 1, vf = 1, hw = 1, vw = 1;
  vignette_binning_factors(full.binning, &hf, &vf);
  vignette_binning_factors(win.binning, &hw, &vw);
  // The reaching variant drops only the position check, since sample_axis clamps places outside
  // the full view.
  if (reach ? (hw < hf || vw < vf) : !window_fits(full, hf, vf, win, hw, vw)) {
    dump_geometry(full, win);
    return -1;
  }
  const uint16_t* maps[4];
  uint16_t* tables[4];
  // All eight addresses are checked before anything is written, so a refusal leaves the caller's
  // configuration and tables untouched.
  for (unsigned i = 0; i < 4; ++i) {
    maps[i] = table_at(load_le32(fv + 24 + 4 * i));
    tables[i] = table_at(load_le32(out + 4 + 4 * i));
    if (maps[i] == nullptr || tables[i] == nullptr) {
      printk_color(1, "Vignette Core Error! Invalid vignette gain table!");
      return -1;
    }
  }
  out[0] = fv[0];
  out[1] = fv[1];
  // 0x100000 is 64 column intervals and 0xc0000 is 48 row intervals, each shifted left by 14. A
  // width of 2000 at factor 2 gives 1048576 / 4000 = 262.
  const uint32_t sx = 0x100000u / (full.w * hf), sy = 0xc0000u / (full.h * vf);
  uint32_t col[VIG_TABLE_SIDE], wc[VIG_TABLE_SIDE], row[VIG_TABLE_SIDE], wr[VIG_TABLE_SIDE];
  sample_axis(win.x, win.w, hw, full.x, full.w * hf, sx, VIG_MAP_COLS - 1, 1, col, wc);
  sample_axis(win.y, win.h, vw, full.y, full.h * vf, sy, VIG_MAP_ROWS - 1, VIG_MAP_COLS, row, wr);
  for (unsigned i = 0; i < 4; ++i) resample_table(maps[i], tables[i], col, wc, row, wr);
  return 0;
}

}  // namespace

int vignette_core_resample(void* cfg, const void* window) { return resample(cfg, window, false); }

int vignette_core_resample_reaching(void* cfg, const void* window) { return resample(cfg, window, true); }

// Clears the full view as well, so resample also refuses until a new one is stored.
void vignette_core_reset(void) { g = vig_core_state{}; }

}  // extern "C"
