// The "Image Stabilizer" task and the motion-vector histogram statistics
// of the DSP's own stabiliser (see img_eis.h).
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_eis.h"

namespace {

constexpr PRI kTaskPriStart = 100, kTaskPri = 17;
constexpr SIZE kTaskStack = 8 * 1024;
alignas(8) uint8_t g_stack[kTaskStack];
ID g_task = 0;
void* g_ring_raw = nullptr;

constexpr unsigned kBinsX = 128, kBinsY = 64;
constexpr unsigned kHistX = 12, kHistY = 12 + 4 * kBinsX;
// dis_setup fields.
constexpr unsigned kFocal = 6, kCellW = 8, kCellH = 10, kRingAddr = 12, kRingSize = 16, kResX = 20, kResY = 22;

constexpr const char* kInitFail = "ERROR: TSRA_EIS can't init task!!!";
constexpr const char* kRingFail = "ERROR: TSRA_EIS can't create memory (img_eis_set_dis_hist_buf)!!!";

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

// The signed top four bits of a resolution word.
int32_t resolution(unsigned byte) {
  const uint16_t w = load_le16(eis_dis_setup + byte);
  const int32_t r = static_cast<int32_t>(w >> 12);
  return r >= 8 ? r - 16 : r;
}

int16_t scaled(int32_t d, int32_t r) { return static_cast<int16_t>(r >= 0 ? d * (1 << r) : d >> -r); }

// One axis of an entry: the median and the mode (scaled from the centre).
void axis_stats(const uint8_t* bins_le, unsigned n, int32_t r, int16_t* median, int16_t* mode, uint32_t* total,
                uint32_t* sorted, uint8_t* index) {
  uint32_t bins[kBinsX];
  for (unsigned i = 0; i < n; ++i) bins[i] = load_le32(bins_le + 4 * i);
  *total = img_eis_hist_sum(bins, static_cast<int>(n));
  const int32_t centre = static_cast<int32_t>(n / 2);
  *median = scaled(img_eis_hist_median(bins, *total, n) - centre, r);
  memcpy(sorted, bins, n * 4);
  img_eis_sort_bins(sorted, index, n);
  *mode = scaled(static_cast<int32_t>(index[0]) - centre, r);
}

void print_axis(const uint32_t* sorted, const uint8_t* index, uint32_t total, int16_t mode, int16_t median) {
  img_eis_print_bins(sorted, index);
  printk_color(4, "hist_sum=%4d", static_cast<int>(total));
  const int32_t d = mode - median;
  if (d >= -4 && d <= 4)
    printk_color(5, "mode=%3d,med=%3d", mode, median);
  else
    printk_color(1, "mode=%6d,med=%6d", mode, median);
}

// |mode| x 256 x cell x f / (focal x 1000), with the mode's sign.
int16_t angular(int16_t mode, uint32_t cell) {
  const uint32_t f = eis_ctx.fps2;
  const uint32_t den = eis_ctx.focal * 1000u;
  if (den == 0) return 0;  // no focal length: no rate
  const uint32_t m = static_cast<uint32_t>(mode < 0 ? -mode : mode);
  const uint32_t v = (m * 256u * (cell * f)) / den;
  return static_cast<int16_t>(mode < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
}

// Steps 4-6: the lens's focal length, the sensor's binning, the DIS send.
void follow_lens_and_binning() {
  if (eis_ctx.lens_zoom) {
    lens_zoom_status zs{};
    if (lens_get_zoom_status(&zs) == 0 && zs.status != 0 && zs.status != 3) {
      eis_ctx.zoom_focal = zs.focal;
      eis_ctx.focal = zs.focal * 256u / 100u;
      store_le16(eis_dis_setup + kFocal, static_cast<uint16_t>(eis_ctx.focal));
      eis_ctrl.dis_dirty = 1;
      const uint32_t ratio = eis_ctx.focal_min ? zs.focal / eis_ctx.focal_min : 1;
      if (ratio != eis_cfg.zoom_ratio_index &&
          ((eis_ctx.keep_margin && !eis_ctx.blocked) || (!eis_ctx.keep_margin && eis_ctrl.enable))) {
        img_eis_set_range(eis_ctx.start_pct, eis_ctx.end_pct, 0);
        eis_cfg.zoom_ratio_index = static_cast<uint8_t>(ratio);
      }
    }
  }
  uint8_t raw[24] = {};
  if (sensor_get_cur_geometry(raw) == 0) {
    const uint32_t c = load_le32(raw + 20);
    if (c != eis_ctx.last_binning) {
      const uint32_t h = c >= 0x10000 ? (c >> 8) & 0xffu : c & 0xffu, v = c & 0xffu;
      eis_ctx.bin_h = static_cast<uint8_t>(h);
      eis_ctx.bin_v = static_cast<uint8_t>(v);
      eis_ctx.scaled_cell_w = h * eis_ctx.cell_w / 100u;
      eis_ctx.scaled_cell_h = v * eis_ctx.cell_h / 100u;
      eis_ctx.last_binning = c;
      store_le16(eis_dis_setup + kCellW, static_cast<uint16_t>((load_le16(eis_dis_setup + kCellW) & 0xf000u) |
                                                               (eis_ctx.scaled_cell_w & 0xfffu)));
      store_le16(eis_dis_setup + kCellH, static_cast<uint16_t>((load_le16(eis_dis_setup + kCellH) & 0xf000u) |
                                                               (eis_ctx.scaled_cell_h & 0xfffu)));
      eis_ctrl.dis_dirty = 1;
    }
  }
  if (eis_ctrl.dis_dirty) {
    img_dsp_set_dis(eis_dis_setup);
    eis_ctrl.dis_dirty = 0;
  }
}

// Step 9 for the DSP's stabiliser: the modes into the debug log.
void log_modes(uint32_t kind, int16_t mode_x, int16_t mode_y) {
  eis_log_request* log = eis_log_get();
  if (!log || !log->channels) return;
  eis_log_channel* ch = log->channels;
  const unsigned a = kind == 0 ? 0 : 2;
  const int16_t v[2] = {mode_x, mode_y};
  for (unsigned i = 0; i < 2; ++i) {
    eis_log_channel& c = ch[a + i];
    if (!c.base || !c.size) continue;
    c.base[c.write % c.size] = static_cast<uint16_t>(v[i]);
    ++c.write;
  }
  for (unsigned i = 0; i < 4; ++i)
    if (ch[i].size) ch[i].write %= ch[i].size;
  if (ch[3].write >= log->count) {
    eis_ctx.log_frames = 0;
    log->mode = 0;
  }
}

}  // namespace

extern "C" {

void img_eis_sort_bins(uint32_t* values, uint8_t* index, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) index[i] = static_cast<uint8_t>(i);
  if (n <= 1) return;
  uint32_t gap = n;
  do {
    gap /= 2;
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (uint32_t i = 0; i + gap < n; ++i) {
        if (values[i + gap] > values[i]) {
          const uint32_t v = values[i];
          values[i] = values[i + gap];
          values[i + gap] = v;
          const uint8_t x = index[i];
          index[i] = index[i + gap];
          index[i + gap] = x;
          exchanged = true;
        }
      }
    }
  } while (gap > 1);
}

uint32_t img_eis_hist_sum(const uint32_t* bins, int n) {
  uint32_t sum = 0;
  for (int16_t i = 0; i < n; ++i) sum += bins[i];
  return sum;
}

int16_t img_eis_hist_median(const uint32_t* bins, uint32_t total, uint32_t n) {
  if (n == 0) return 0;
  const uint32_t half = total / 2;
  uint32_t run = 0;
  for (uint32_t i = 0; i < n; ++i) {
    run += bins[i];
    if (run >= half) return static_cast<int16_t>(i);
  }
  return static_cast<int16_t>(n);
}

void img_eis_print_bins(const uint32_t* values, const uint8_t* index) {
  const unsigned rows = eis_dis_cfg.print_bins / 4u;
  for (unsigned k = 0; k < rows; ++k) {
    printk_cont("index: ");
    for (unsigned i = 0; i < 4; ++i) printk_cont(" %3u", static_cast<unsigned>(index[4 * k + i]));
    printk_cont("value: ");
    for (unsigned i = 0; i < 4; ++i) printk_cont(" %5u", static_cast<unsigned>(values[4 * k + i]));
    printk("%s", "");
  }
}

int img_eis_set_dis_hist_buf(void) {
  if (g_ring_raw) rel_align_buf(g_ring_raw, ALIGN_BUF_POOL_GENERAL);
  g_ring_raw = nullptr;
  eis_ctx.ring_base = eis_ctx.ring_cur = nullptr;
  void* ring = nullptr;
  const uint32_t size = eis_cfg.work_size;
  if (size < DIS_HIST_ENTRY_SIZE || get_align_buf(&ring, &g_ring_raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    g_ring_raw = nullptr;
    printk_color(1, "%s", kRingFail);
    return -1;
  }
  memset(ring, 0, size);
  eis_ctx.ring_base = eis_ctx.ring_cur = static_cast<uint8_t*>(ring);
  store_le32(eis_dis_setup + kRingAddr, dram_bus(ring));
  store_le32(eis_dis_setup + kRingSize, size);
  eis_ctrl.dis_dirty = 1;
  return 0;
}

void img_eis_dis_frame(void) {
  int16_t mode_x = 0, mode_y = 0;
  uint32_t kind = 0;
  if (eis_ctrl.stabilizer_type == EIS_MODE_DSP) {
    img_eis_pending_step();
    const uint32_t now = now_ms();
    if (now - eis_ctx.stamp > eis_ctx.frame_period) eis_ctx.stamp = now;
    follow_lens_and_binning();
    uint8_t* e = eis_ctx.ring_cur;
    if (e != nullptr) {
      const uint32_t size = eis_cfg.work_size;
      flush_d_cache(dram_bus(eis_ctx.ring_base), size);
      kind = (load_le32(e) >> 8) & 3u;
      uint32_t sx[kBinsX], sy[kBinsY], tx = 0, ty = 0;
      uint8_t ix[kBinsX], iy[kBinsY];
      int16_t med_x = 0, med_y = 0;
      axis_stats(e + kHistX, kBinsX, resolution(kResX), &med_x, &mode_x, &tx, sx, ix);
      axis_stats(e + kHistY, kBinsY, resolution(kResY), &med_y, &mode_y, &ty, sy, iy);
      if (kind != 0) {
        eis_st.x = static_cast<uint16_t>(angular(mode_x, eis_ctx.scaled_cell_w));
        eis_st.y = static_cast<uint16_t>(angular(mode_y, eis_ctx.scaled_cell_h));
      }
      // dis_print_hist's choice: [x 0, y 1][kind 0, other kinds].
      const unsigned k = kind == 0 ? 0 : 1;
      if (eis_dis_cfg.print[0][k]) print_axis(sx, ix, tx, mode_x, med_x);
      if (eis_dis_cfg.print[1][k]) print_axis(sy, iy, ty, mode_y, med_y);
      uint8_t* next = e + DIS_HIST_ENTRY_SIZE;
      eis_ctx.ring_cur = eis_ctx.ring_base + size > next + DIS_HIST_ENTRY_SIZE ? next : eis_ctx.ring_base;
    }
    // The gyro's log is written by the Gyro Task sample by sample.
    log_modes(kind, mode_x, mode_y);
  }
}

void img_eis_task(VP_INT) {
  chg_pri(TSK_SELF, kTaskPri);
  for (;;) {
    const ID f = eis_ctrl.stabilizer_type == EIS_MODE_GYRO ? eis_ctx.gyro_frame_flag : eis_ctx.dis_flag;
    FLGPTN p = 0;
    wai_flg(f, 1, TWF_ORW, &p);
    img_eis_dis_frame();
  }
}

int img_eis_task_start(void) {
  if (g_task > 0) return 0;
  const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
  const ER_ID a = acre_flg(&cflg);
  const ER_ID b = a > 0 ? acre_flg(&cflg) : a;
  if (b <= 0) {
    printk_color(1, "%s", kInitFail);
    return -1;
  }
  eis_ctx.gyro_frame_flag = static_cast<ID>(a);
  eis_ctx.dis_flag = static_cast<ID>(b);
  const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&img_eis_task), kTaskPriStart, kTaskStack, g_stack};
  const ER_ID t = acre_tsk(&ctsk);
  if (t <= 0) {
    printk_color(1, "%s", kInitFail);
    return -1;
  }
  g_task = static_cast<ID>(t);
  task_set_name(g_task, "Image Stabilizer");
  return 0;
}

void img_eis_frame_event(void) {
  eis_frame_tick();
  if (eis_ctx.gyro_frame_flag > 0) set_flg(eis_ctx.gyro_frame_flag, 1);
  // The DSP's frame information marks each new histogram entry; its
  // frame interrupt comes with the frame here.
  if (eis_ctx.dis_flag > 0) set_flg(eis_ctx.dis_flag, 1);
}

void img_eis_reset(void) {
  g_task = 0;
  g_ring_raw = nullptr;
  eis_set_services(nullptr);
}

}  // extern "C"
