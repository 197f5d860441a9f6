// Electronic image stabiliser framework (see eis.h).
#include "src/devices/eis.h"
#include "src/arch/soc_map.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/gyro.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"

namespace {

// Samples a gyro on a timer, keeps the rates in rings and turns each frame's samples into a crop
// window move, or keeps a set-up block for the DSP stabiliser instead. eis_init picks the mode and
// EIS_CMD_START creates the sampling objects; from then on sample_tick wakes gyro_task, which
// stores a sample and, when eis_frame_tick has moved the frame counter, runs on_frame. A services
// table can take over start, stop and the frame step. Callers and the task share eis_ctrl, with a
// semaphore around delayed starts and stops.
constexpr PRI kTaskPriStart = 100, kTaskPri = 17;
constexpr SIZE kTaskStack = 4096;
constexpr uint32_t kLineCounter0 = SOC_PHYS(SOC_DSP_EIS_LINE0), kLineCounter1 = SOC_PHYS(SOC_DSP_EIS_LINE1);
constexpr uint32_t kFifo0 = SOC_PHYS(SOC_DSP_EIS_FIFO), kFifo1 = kFifo0 + 4, kFifo2 = kFifo0 + 8, kFifo3 = kFifo0 + 12;
constexpr uint32_t kGate = SOC_PHYS(SOC_VIN_GATE), kOffsetLo = SOC_PHYS(SOC_VIN_RX_EIS_Y_LO),
                   kOffsetHi = SOC_PHYS(SOC_VIN_RX_EIS_Y_HI);
constexpr uint32_t kDefaultPeriodMs = 2;

// dis_setup fields.
constexpr unsigned kDisMode = 0x28, kDisThrA = 0x2c, kDisThrB = 0x30, kDisDecayA = 0x34, kDisDecayB = 0x38,
                   kDisPercent = 0x3c;

alignas(8) uint8_t g_task_stack[kTaskStack];
uint16_t g_ring_mem[4][EIS_MAX_RING];

struct Runtime {
  gyro_info gyro;
  ID gyro_flag, task, cyclic;
  uint32_t fps, frame_period, offset, vblank_ms;
  uint32_t start_ms;
  uint32_t frames_since_start;
  uint32_t frame_seen;
  uint32_t samples;
  uint32_t focal_x256, cell_w_x256, cell_h_x256;
  uint32_t line_limit;
  uint8_t zoom_capable;
  uint8_t warm;
  uint8_t mode2_started;
  uint32_t dis_sent;
  uint32_t attempts;
  eis_log_request* log;
  uint32_t frame_start; /* ring write index at the last frame */
  const eis_services* svc;
};
Runtime g;

volatile uint32_t g_frames;  // the image pipeline's frame counter

void put32(unsigned off, uint32_t v) { store_le32(eis_dis_setup + off, v); }

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

void dis_defaults() {
  memset(eis_dis_setup, 0, sizeof eis_dis_setup);
  put32(kDisMode, 2);
  put32(kDisThrA, 10);
  put32(kDisThrB, 6);
  put32(kDisDecayA, 1000);
  put32(kDisDecayB, 500);
  put32(kDisPercent, 4);
}

// The DSP's stabiliser set-up goes out with the image pipeline's command
// set; here it is counted as sent and no longer dirty.
void send_dis() {
  ++g.dis_sent;
  eis_ctrl.dis_dirty = 0;
}

// Bit 7 is a switch and the low seven bits are a strength owned by set_strength, so each function
// preserves the other's part. The change stays marked dirty until send_dis.
void set_bit7(unsigned byte, uintptr_t on) {
  if (on)
    eis_dis_setup[byte] |= 0x80;
  else
    eis_dis_setup[byte] &= 0x7f;
  eis_ctrl.dis_dirty = 1;
}

void set_strength(unsigned byte, uintptr_t v) {
  eis_dis_setup[byte] = static_cast<uint8_t>((eis_dis_setup[byte] & 0x80) | (v & 0x7f));
  eis_ctrl.dis_dirty = 1;
}

bool vin_running() {
  sensor_status st{};
  return sensor_get_status(&st) == 0;
}

uint32_t current_fps() {
  sensor_status st{};
  if (sensor_get_status(&st) < 0 || st.fps_code == 0) return 30;
  return st.fps_code;
}

void level(uint32_t mode, uint32_t lv) {
  struct Row {
    uint32_t a, b, da, db;
  };
  static const Row kLevels[6] = {{0, 0, 0, 0},     {12, 8, 1500, 1000}, {10, 6, 1000, 500},
                                 {8, 4, 800, 400}, {6, 4, 600, 300},    {5, 4, 500, 250}};
  printk_level(4, "mode = %d, level =%d", static_cast<int>(mode), static_cast<int>(lv));
  // Level 0 writes mode 0 and leaves the thresholds as they were. Levels 1 to 5 load a row: level
  // 2 gives 10, 6, 1000 and 500, the same values as dis_defaults.
  put32(kDisMode, lv == 0 ? 0 : mode);
  if (lv >= 1 && lv <= 5) {
    put32(kDisThrA, kLevels[lv].a);
    put32(kDisThrB, kLevels[lv].b);
    put32(kDisDecayA, kLevels[lv].da);
    put32(kDisDecayB, kLevels[lv].db);
  }
  send_dis();
}

void sample_tick(VP_INT) { iset_flg(g.gyro_flag, 2); }

void take_sample() {
  uint16_t x = 0x8000, y = 0x8000;
  gyro_read_rates(&x, &y);
  // Channels without a gyro axis record 0x8000, mid-scale of 16 bits, so all the rings advance
  // together and one index fits them all.
  uint16_t v[4] = {0x8000, 0x8000, 0x8000, 0x8000};
  v[g.gyro.x_chan & 3u] = x;
  v[g.gyro.y_chan & 3u] = y;
  for (unsigned c = 0; c < 4; ++c) {
    eis_ring& r = eis_rings[c];
    if (!r.size) continue;
    r.base[r.write] = v[c];
    r.write = (r.write + 1) % r.size;
  }
  eis_log_request* log = g.log;
  if (log && log->mode && log->channels) {
    for (unsigned c = 0; c < 4; ++c) {
      eis_ring& ch = log->channels[c];
      // write counts samples up to count and is wrapped just for the store. With size 100 and
      // count 250, the final sample lands in slot 49 and the last 100 remain.
      if (!ch.size || !ch.base || ch.write >= log->count) continue;
      ch.base[ch.write % ch.size] = v[c];
      ch.write = ch.write + 1;
    }
  }
  eis_mean[0] = eis_track_mean(eis_mean[0], x, eis_cfg.mean_shift);
  eis_mean[1] = eis_track_mean(eis_mean[1], y, eis_cfg.mean_shift);
  ++g.samples;
}

// The frame's motion from the samples since the last frame: the shift of
// the gyro arithmetic becomes the crop window's offset and skew.
void frame_motion() {
  const uint32_t size = eis_rings[0].size;
  const uint32_t write = eis_rings[0].write;
  const uint32_t start = g.frame_start;
  // Moved on before the checks below, so samples taken while stabilising is off are skipped rather
  // than fed into the first frame after it is enabled.
  g.frame_start = write;
  if (!g.svc || !g.svc->set_window || !size || write == start) return;
  if (!eis_ctrl.enable || !eis_ctrl.mc_enable || !eis_ctrl.rsc_enable || !eis_cfg.gyro_allowed) return;
  // write is the next free slot, so the last sample lies one before it. With size 132 and write 0,
  // end is 131.
  const int32_t end = static_cast<int32_t>((write + size - 1) % size);
  // The zero rates are the tracked means (the dead zones stay).
  static eis_offset_block tracked;
  // Copied only when the pointer leads elsewhere, which keeps the dead zones of a newly set block.
  // Static storage is needed because eis_gyro_params holds on to the address after the return.
  if (eis_gyro_params.offsets && eis_gyro_params.offsets != &tracked) tracked = *eis_gyro_params.offsets;
  tracked.offset_x = static_cast<int32_t>(eis_mean[0]);
  tracked.offset_y = static_cast<int32_t>(eis_mean[1]);
  eis_gyro_params.offsets = &tracked;
  int32_t vel[2] = {0, 0};
  uint16_t line_delay = 0;
  eis_process_frame(vel, eis_rings, static_cast<int32_t>(start), end, 1, &line_delay);
  eis_st.x = static_cast<uint16_t>(vel[0]);
  eis_st.y = static_cast<uint16_t>(vel[1]);
  int32_t offset[2] = {eis_limits.trans_x, eis_limits.trans_y};
  int32_t skew[2] = {eis_limits.rsc_x, eis_limits.rsc_y};
  g.svc->set_window(offset, skew);
}

// Runs in gyro_task, at most once per sample: several frame ticks between two samples give one
// call. With a pending_step service the built-in start and stop handling below is bypassed.
void on_frame() {
  if (g.svc && g.svc->pending_step) {
    g.svc->pending_step();
    if (g.svc->follow_lens) g.svc->follow_lens();
    frame_motion();
    return;
  }
  if (g.frames_since_start < g.fps) ++g.frames_since_start;
  wai_sem(eis_ctrl.mutex);
  // A delayed start waits for a full second of frames and for zoom_pause to clear. The preference
  // is copied into rsc_enable before it is cleared for the next request.
  if (eis_ctrl.start_pending && g.frames_since_start >= g.fps && !eis_ctrl.zoom_pause) {
    eis_ctrl.start_pending = 0;
    eis_ctrl.enable = eis_st.enabled = 1;
    eis_ctrl.rsc_enable = eis_st.valid = eis_ctrl.rsc_enable_pref;
    eis_ctrl.enable_pref = eis_ctrl.rsc_enable_pref = 0;
  }
  if (eis_ctrl.stop_pending) {
    eis_ctrl.stop_pending = 0;
    eis_ctrl.enable = eis_ctrl.mc_enable = eis_ctrl.rsc_enable = 0;
    eis_st.enabled = eis_st.valid = 0;
  }
  sig_sem(eis_ctrl.mutex);
}

void gyro_task(VP_INT) {
  chg_pri(TSK_SELF, kTaskPri);
  for (;;) {
    while (!vin_running()) dly_tsk(200);
    // The warm-up counts from eis_init, not from here, so time already spent waiting for the
    // sensor is credited. It is waited out once until eis_reset.
    if (!g.warm) {
      while (now_ms() - g.start_ms < g.gyro.warmup_ms) dly_tsk(1);
      g.warm = 1;
    }
    FLGPTN p = 0;
    // TA_CLR on the flag clears the bit as the wait ends, so ticks that arrive during a slow pass
    // merge into one sample.
    if (wai_flg(g.gyro_flag, 2, TWF_ORW, &p) != E_OK) continue;
    take_sample();
    const uint32_t f = g_frames;
    if (f != g.frame_seen) {
      g.frame_seen = f;
      on_frame();
    }
  }
}

int start_mode2() {
  g.fps = current_fps();
  // Room for about four frames of samples at one per millisecond: 30 fps gives 4 * 33 = 132
  // entries, before the cap at EIS_MAX_RING.
  const uint32_t ring = 4u * (1000u / g.fps);
  // Made on the first start and kept, so a later start at another frame rate keeps the ring size.
  // The rings and the flag come before the task because it uses both.
  if (!g.mode2_started) {
    g.mode2_started = 1;
    for (unsigned c = 0; c < 4; ++c)
      eis_rings[c] = eis_ring{g_ring_mem[c], ring < EIS_MAX_RING ? ring : EIS_MAX_RING, 0, 0};
    const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
    g.gyro_flag = static_cast<ID>(acre_flg(&cflg));
    const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&gyro_task), kTaskPriStart, kTaskStack, g_task_stack};
    g.task = static_cast<ID>(acre_tsk(&ctsk));
  }
  dis_defaults();
  g.frame_period = eis_frame_period(g.fps);
  g.offset = eis_sampling_offset(g.fps);
  sensor_frame_timing ft{};
  // line_limit also unlocks eis_dsp_offset_write, which refuses while it is 0. Blanking is the
  // lines beyond the output height times the row time: 45 lines of 29630 ns are stored as 1 ms.
  if (sensor_get_frame_timing(&ft) == 0) {
    g.line_limit = ft.frame_length;
    if (ft.frame_length > ft.info.out_h)
      g.vblank_ms =
          static_cast<uint32_t>(static_cast<uint64_t>(ft.frame_length - ft.info.out_h) * ft.row_time_ns / 1000000u);
  }
  // 31416 / 1800000 is pi / 180, so this turns degrees into radians in 1/256 steps: 250 gives
  // 1117, or 4.36. The product is 64 bits wide because a full scale of 1000 would already overflow
  // 32.
  const uint32_t rad = static_cast<uint32_t>(static_cast<uint64_t>(g.gyro.full_scale) * 256u * 31416u / 1800000u);
  eis_st.full_scale_x = eis_st.full_scale_y = static_cast<uint16_t>(rad);
  g.frames_since_start = 0;
  // Remade on each start to pick up the present period. adc_sampling_rate serves as that period in
  // milliseconds, not as a frequency, and the handler needs the flag created above.
  if (g.cyclic) del_cyc(g.cyclic);
  const T_CCYC ccyc{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&sample_tick), eis_ctrl.adc_sampling_rate, 5};
  g.cyclic = static_cast<ID>(acre_cyc(&ccyc));
  return 0;
}

}  // namespace

extern "C" {

namespace {
constexpr eis_config kCfgDefaults = {
    1,    1,    1,
    1,    1,    0x06,
    0x42, 0x21, 8192,
    9,    40,   128,
    200,  256,  {0, 0, 0, 0, 0, 25, 25, 25, 25, 25, 50, 50, 50, 50, 50, 75, 75, 75, 75, 75, 100, 100, 100, 0, 0}};
}  // namespace

eis_config eis_cfg = kCfgDefaults;
eis_control eis_ctrl;
eis_status eis_st;
uint8_t eis_dis_setup[EIS_DIS_SETUP_SIZE];
eis_ring eis_rings[4];
uint64_t eis_mean[2];
eis_dis_config eis_dis_cfg;

void dis_set_hist_null(void) {
  eis_dis_cfg.hist_buf = 0;
  eis_ctrl.dis_dirty = 1;
}

void dis_get_hist_bins(uint32_t* x, uint32_t* y) {
  if (x) *x = EIS_DIS_HIST_BINS_X;
  if (y) *y = EIS_DIS_HIST_BINS_Y;
}

void dis_set_print_hist(uint32_t dir, uint32_t blk, uint32_t enable, uint32_t bins) {
  if (dir > 1 || blk > 1) return;
  // Enabling clears the whole table first, so at most one direction and block pair prints at a
  // time; disabling clears just the pair given.
  if (enable) memset(eis_dis_cfg.print, 0, sizeof eis_dis_cfg.print);
  eis_dis_cfg.print[dir][blk] = static_cast<uint8_t>(enable != 0);
  eis_dis_cfg.print_bins = bins;
  eis_ctrl.dis_dirty = 1;
}

void dis_set_me_lamda(uint32_t lamda) {
  eis_dis_cfg.me_lamda = static_cast<uint8_t>(lamda);
  eis_ctrl.dis_dirty = 1;
}

void dis_set_mc_beta(uint32_t beta) {
  eis_dis_cfg.mc_beta = static_cast<uint8_t>(beta & 0x7fu);
  eis_ctrl.dis_dirty = 1;
}

void dis_set_blk(uint32_t blk) {
  eis_dis_cfg.blk = static_cast<uint8_t>(blk & 1u);
  eis_ctrl.dis_dirty = 1;
}

void dis_set_blk_pos(uint32_t blk, uint32_t start, uint32_t height) {
  if (height == 0 || blk > 1) return;
  eis_dis_cfg.blk_start[blk] = static_cast<uint16_t>(start & 0xfffu);
  eis_dis_cfg.blk_height[blk] = static_cast<uint16_t>(height & 0xfffu);
  eis_ctrl.dis_dirty = 1;
}

namespace {
// A 4-bit signed resolution.
int8_t res4(int32_t v) {
  const int32_t r = v & 0xf;
  return static_cast<int8_t>(r >= 8 ? r - 16 : r);
}
// Scales by a power of two with saturation. 1117 by 2 steps is 4468 and by -2 steps is 279; 0x8000
// by 1 step would need 17 bits and is held at 0xffff.
uint16_t rescale(uint16_t v, int32_t steps) {
  if (steps >= 16 || steps <= -16) return steps > 0 ? 0xffffu : 0;
  const uint32_t r = steps >= 0 ? static_cast<uint32_t>(v) << steps : static_cast<uint32_t>(v) >> -steps;
  return static_cast<uint16_t>(r > 0xffffu ? 0xffffu : r);
}
}  // namespace

void dis_set_me_res(int32_t x_res, int32_t y_res) {
  const int8_t x = res4(x_res), y = res4(y_res);
  // The full scale moves by the difference from the previous resolution, so this must come before
  // me_res_x and me_res_y are overwritten. Going from 0 to 2 multiplies it by four.
  eis_st.full_scale_x = rescale(eis_st.full_scale_x, x - eis_dis_cfg.me_res_x);
  eis_st.full_scale_y = rescale(eis_st.full_scale_y, y - eis_dis_cfg.me_res_y);
  eis_dis_cfg.me_res_x = x;
  eis_dis_cfg.me_res_y = y;
  // me_x_res and me_y_res: the top four bits of the words at 20 and 22.
  store_le16(eis_dis_setup + 20, static_cast<uint16_t>((load_le16(eis_dis_setup + 20) & 0x0fffu) | ((x & 0xf) << 12)));
  store_le16(eis_dis_setup + 22, static_cast<uint16_t>((load_le16(eis_dis_setup + 22) & 0x0fffu) | ((y & 0xf) << 12)));
  eis_ctrl.dis_dirty = 1;
}

void eis_print_dbg(void) {}
void eis_me_bin(void) {}

uint32_t eis_frame_period(uint32_t fps) { return 1000u / (fps ? fps : 30u) + 1u; }

// 30 fps gives 34 - 27 = 7 ms and 15 fps gives 67 - 50 = 17. Unlisted rates are reported and get
// half a period, for example 4 ms at 120 fps.
uint32_t eis_sampling_offset(uint32_t fps) {
  const uint32_t period = eis_frame_period(fps);
  switch (fps) {
    case 15: return period - 50;
    case 20: return period - 44;
    case 24:
    case 25: return period - 34;
    case 30: return period - 27;
    case 50: return period - 14;
    case 60: return period - 11;
    default: printk_color(1, "ERROR: unsupported frame rate = %d", static_cast<int>(fps)); return period / 2;
  }
}

// Exponential average in 1/256 counts: each sample pulls the mean by 1/2^k of the distance. With k
// = 1, a mean of 32768 * 256 and a sample of 33024 give 32896 * 256. With k = 0 the sample
// replaces the mean.
uint64_t eis_track_mean(uint64_t mean, uint16_t sample, uint32_t k) {
  if (k > 31) k = 31;
  return (((1ull << k) - 1u) * mean + static_cast<uint64_t>(sample) * 256u) >> k;
}

void eis_frame_tick(void) { g_frames = g_frames + 1; }
uint32_t eis_samples(void) { return g.samples; }

// Also clears initialised, which lets eis_init run again, and drops the services table, which must
// then be set again.
void eis_reset(void) {
  // A new boot has a new kernel: the old kernel objects are forgotten, not
  // deleted (their ids may be another's now).
  g = Runtime{};
  eis_ctrl = eis_control{};
  eis_st = eis_status{};
  memset(eis_rings, 0, sizeof eis_rings);
  memset(eis_dis_setup, 0, sizeof eis_dis_setup);
  eis_mean[0] = eis_mean[1] = 0;
  eis_dis_cfg = eis_dis_config{};
  eis_cfg = kCfgDefaults;
  eis_gyro_reset();
}

int eis_init(void) {
  if (eis_ctrl.initialised) return -1;
  const T_CSEM csem{0, 1, 1};
  const ER_ID sem = acre_sem(&csem);
  if (sem <= 0) {
    printk("TSRA_EIS can't create mutex");
    return -1;
  }
  eis_ctrl.mutex = static_cast<ID>(sem);
  eis_ctrl.initialised = 1;
  eis_ctrl.adc_sampling_rate = kDefaultPeriodMs;
  eis_st = eis_status{};
  eis_st.factor = 0x00010000u;
  gyro_open(&g.gyro);
  eis_ctrl.stabilizer_type = eis_st.mode = EIS_MODE_OFF;
  if (g.gyro.id == GYRO_ID_FAILED) return 0;
  LENS_INFO li{};
  lens_zoom_status zs{};
  if (lens_get_info(&li) == 0) g.zoom_capable = li.capability & 1u;
  const uint32_t focal = lens_get_zoom_status(&zs) == 0 && zs.status != 3 ? zs.focal : li.focal_wide;
  g.focal_x256 = focal * 256u / 100u;
  sensor_name_info ni{};
  sensor_get_name(&ni);
  if (ni.cell_w == 0 || ni.cell_h == 0) {
    printk_color(1, "ERROR: TSRA_EIS gets error sensor cell size!!!");
    if (!ni.cell_w) ni.cell_w = 100;
    if (!ni.cell_h) ni.cell_h = 100;
  }
  g.cell_w_x256 = ni.cell_w * 256u;
  g.cell_h_x256 = ni.cell_h * 256u;
  eis_ctrl.stabilizer_type = eis_st.mode = g.gyro.id == 0 ? EIS_MODE_DSP : EIS_MODE_GYRO;
  if (g.gyro.interface == 0) eis_ctrl.adc_sampling_rate = 1;
  const gyro_cal_data none{};
  gyro_params p{};
  gyro_init_params(1, &none);
  gyro_init_params(0, &none);
  gyro_get_params(&p);
  eis_mean[0] = p.MEAN_X;
  eis_mean[1] = p.MEAN_Y;
  g.start_ms = now_ms();
  return 0;
}

// Without a start service, -1 covers three cases: mode off, already enabled, and a start put off
// for on_frame to complete. The enabled field of the status tells whether it is on.
int eis_enable(void) {
  if (eis_ctrl.stabilizer_type == EIS_MODE_OFF) return -1;
  if (g.svc && g.svc->start) return g.svc->start();
  wai_sem(eis_ctrl.mutex);
  int r = 0;
  if (eis_ctrl.enable) {
    r = -1;
  } else if (!vin_running() || eis_ctrl.zoom_pause || g.frames_since_start < g.fps) {
    eis_ctrl.start_pending = 1;
    if (!eis_ctrl.enable_pref && !eis_ctrl.rsc_enable_pref) eis_ctrl.enable_pref = eis_ctrl.rsc_enable_pref = 1;
    r = -1;
  } else {
    eis_ctrl.enable = eis_st.enabled = 1;
  }
  sig_sem(eis_ctrl.mutex);
  return r;
}

int eis_disable(void) {
  if (eis_ctrl.stabilizer_type == EIS_MODE_OFF) return -1;
  if (g.svc && g.svc->stop) return g.svc->stop();
  wai_sem(eis_ctrl.mutex);
  eis_ctrl.enable = eis_ctrl.mc_enable = eis_ctrl.rsc_enable = 0;
  eis_st.enabled = eis_st.valid = 0;
  // Cancels a delayed start too, or on_frame would switch the stabiliser on again after this call.
  eis_ctrl.start_pending = 0;
  sig_sem(eis_ctrl.mutex);
  return 0;
}

int eis_cmd(uint32_t cmd, uintptr_t p1, uintptr_t p2) {
  const bool off = eis_ctrl.stabilizer_type == EIS_MODE_OFF;
  // With the mode off, three commands remain: status, start, and select mode, the one that can
  // turn it on again.
  if (off && cmd != EIS_CMD_GET_STATUS && cmd != EIS_CMD_START && cmd != EIS_CMD_SELECT_MODE) return -1;
  const bool gyro = eis_ctrl.stabilizer_type == EIS_MODE_GYRO;
  switch (cmd) {
    case EIS_CMD_ENABLE: return p1 ? eis_enable() : eis_disable();
    case EIS_CMD_SET_ACTIVE:
      eis_ctrl.mc_enable = static_cast<uint8_t>(p1 != 0);
      if (eis_ctrl.stabilizer_type == EIS_MODE_DSP) set_bit7(2, p1);
      return 0;
    case EIS_CMD_SET_VALID:
      eis_ctrl.rsc_enable = eis_st.valid = static_cast<uint8_t>(p1 != 0);
      if (eis_ctrl.stabilizer_type == EIS_MODE_DSP) set_bit7(3, p1);
      return 0;
    case EIS_CMD_GET_STATUS:
      if (!p1) return -1;
      memcpy(reinterpret_cast<void*>(p1), &eis_st, sizeof eis_st);
      return 0;
    case EIS_CMD_SET_PENDING:
      eis_ctrl.enable_pref = static_cast<uint8_t>(p1);
      eis_ctrl.rsc_enable_pref = static_cast<uint8_t>(p2);
      return 0;
    case EIS_CMD_GET_PENDING:
      if (p1) *reinterpret_cast<uint32_t*>(p1) = eis_ctrl.enable_pref;
      if (p2) *reinterpret_cast<uint32_t*>(p2) = eis_ctrl.rsc_enable_pref;
      return 0;
    case EIS_CMD_START:
      if (off) {
        eis_st.factor = 0x00010000u;
        eis_st.offset = 0;
        eis_st.reserved2 = 0;
        return 0;
      }
      if (gyro) start_mode2();
      return g.svc && g.svc->configure ? g.svc->configure() : 0;
    // The request is kept by address and updated by gyro_task, so it and its channels must stay
    // valid until a request with mode 0 ends the capture. A null pointer is refused and does not
    // stop it.
    case EIS_CMD_CAPTURE_RAW: {
      eis_log_request* r = reinterpret_cast<eis_log_request*>(p1);
      if (!r || (r->mode && !r->channels)) return -1;
      g.log = r->mode ? r : nullptr;
      return 0;
    }
    case EIS_CMD_SET_STRENGTH:
      if (gyro) {
        eis_set_mc_strength(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
      } else {
        set_strength(2, p1);
        set_strength(3, p2);
      }
      return 0;
    case EIS_CMD_ZOOM_RANGE:
      if (g.svc && g.svc->set_range) return g.svc->set_range(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2), 1);
      return p1 <= p2 ? 0 : -1;
    case EIS_CMD_MOTION_SET:
      if (!gyro || !g.svc || !g.svc->set_window) return -1;
      return g.svc->set_window(reinterpret_cast<int32_t*>(p1), reinterpret_cast<int32_t*>(p2));
    case EIS_CMD_MOTION_RUN:
      if (!gyro || !g.svc || !g.svc->update_geometry) return -1;
      return g.svc->update_geometry();
    case EIS_CMD_GET_OFFSETS:
      if (!gyro) return -1;
      if (p1) memcpy(reinterpret_cast<void*>(p1), eis_ctx.win_offset, sizeof eis_ctx.win_offset);
      if (p2) memcpy(reinterpret_cast<void*>(p2), eis_ctx.win_skew, sizeof eis_ctx.win_skew);
      return 0;
    case EIS_CMD_SET_STRENGTH2:
      if (gyro) {
        // The two rolling-shutter strength bytes of the state, then the
        // gyro path's strengths.
        eis_ctrl.rsc_str[0] = static_cast<uint8_t>(p1);
        eis_ctrl.rsc_str[1] = static_cast<uint8_t>(p2);
        eis_set_rsc_strength(eis_ctrl.rsc_str[0], eis_ctrl.rsc_str[1]);
      } else {
        set_strength(4, p1);
        set_strength(5, p2);
      }
      return 0;
    case EIS_CMD_SEND_DIS:
      if (eis_ctrl.stabilizer_type != EIS_MODE_DSP) return -1;
      send_dis();
      return 0;
    case EIS_CMD_SELECT_MODE:
      // Exactly (1, 0) selects the gyro and (0, 1) the DSP; other pairs turn the mode off, as does
      // asking for a gyro that failed to open.
      if (p1 == 1 && p2 == 0)
        eis_ctrl.stabilizer_type = g.gyro.id == GYRO_ID_FAILED ? EIS_MODE_OFF : EIS_MODE_GYRO;
      else if (p1 == 0 && p2 == 1)
        eis_ctrl.stabilizer_type = EIS_MODE_DSP;
      else
        eis_ctrl.stabilizer_type = EIS_MODE_OFF;
      eis_st.mode = eis_ctrl.stabilizer_type;
      return 0;
    case EIS_CMD_SET_LEVEL: level(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2)); return 0;
    case EIS_CMD_SET_PERCENT: {
      // Saturated before the cast, since a 64-bit value such as 0x100000001 would otherwise shrink
      // to 1 and pass the range check.
      uint32_t pct = p1 > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(p1);
      if (pct > 4) {
        printk_color(1, "2nd_perct = %d out off range(0~4),it set to be four.\n", static_cast<int>(pct));
        pct = 4;
      }
      put32(kDisPercent, pct);
      send_dis();
      return 0;
    }
    case EIS_CMD_GET_PERIOD:
      if (!p1) return -1;
      *reinterpret_cast<uint32_t*>(p1) = eis_ctrl.adc_sampling_rate;
      return 0;
    case EIS_CMD_ALLOW_GYRO:
      if (gyro) eis_cfg.gyro_allowed = static_cast<uint8_t>(p1 != 0);
      return 0;
    case EIS_CMD_ROLLING_SHUTTER:
      if (gyro) {
        eis_cfg.rs_x = static_cast<uint8_t>(p1 != 0);
        eis_cfg.rs_y = static_cast<uint8_t>(p2 != 0);
        eis_cfg.rs_active = static_cast<uint8_t>(p1 || p2);
      }
      return 0;
    case EIS_CMD_FREEZE: eis_ctrl.zoom_pause = static_cast<uint8_t>(p1 != 0); return 0;
    default: return -1;
  }
}

// Sends v to the offset registers and then 2 * v, each once its FIFO pair has drained far enough.
// The CPU is locked so that no interrupt or task switch breaks the sequence, and retry_limit
// bounds the polling. Returns 0 only after both writes.
int eis_dsp_offset_write(uint32_t v) {
  int ok = -1;
  uint32_t n = 0;
  loc_cpu();
  const uint32_t c0 = (reg_read32(kLineCounter0) >> 8) & 0x7ffffu;
  const uint32_t c1 = (reg_read32(kLineCounter1) >> 8) & 0x7ffffu;
  const uint32_t lim = g.line_limit;
  // One counter must be nonzero and at least line_margin below the limit: with 1125 lines and a
  // margin of 40, 1 to 1085. The first comparison keeps the unsigned subtraction from wrapping.
  const bool window =
      lim > eis_cfg.line_margin && ((c0 && c0 <= lim - eis_cfg.line_margin) || (c1 && c1 <= lim - eis_cfg.line_margin));
  bool first = false;
  for (; window && n < eis_cfg.retry_limit; ++n) {
    reg_write32(kGate, 0x2d0);
    // The two writes take separate passes, so success needs a retry_limit of at least 2. Values
    // split into 16 low and 7 high bits: 0x18000 goes out as 0x8000 and 1, then doubled as 0 and
    // 3.
    if (!first) {
      if ((reg_read32(kFifo0) & 0x3fffu) <= 128 && (reg_read32(kFifo1) & 0x3fffu) <= 128) {
        reg_write32(kOffsetLo, v & 0xffffu);
        reg_write32(kOffsetHi, (v >> 16) & 0x7fu);
        reg_write32(kGate, 0x2e0);
        first = true;
      }
      continue;
    }
    if ((reg_read32(kFifo2) & 0x3fffu) <= 256 && (reg_read32(kFifo3) & 0x3fffu) <= 256) {
      reg_write32(kOffsetLo, (2u * v) & 0xffffu);
      reg_write32(kOffsetHi, ((2u * v) >> 16) & 0x7fu);
      reg_write32(kGate, 0x2e0);
      ok = 0;
      break;
    }
  }
  unl_cpu();
  g.attempts = n;
  return ok;
}

// Just the address is kept, so the table must outlive its use; null returns to the built-in
// handling.
void eis_set_services(const eis_services* s) { g.svc = s; }
eis_log_request* eis_log_get(void) { return g.log; }
const eis_ring* eis_sample_rings(void) { return g.mode2_started ? eis_rings : nullptr; }

const EIS_OPS* eis_get_ops(void) {
  static const EIS_OPS kOps = {eis_init, eis_enable, eis_disable, nullptr, nullptr, eis_cmd, nullptr};
  return &kOps;
}

}  // extern "C"
