// Microphone calibration curve and power meter.
#include "src/audio/audio_calib.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/aacdec/aac_tables.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/dectools/acodec_fft.h"
#include "src/audio/audio_event.h"
#include "src/base/printk.h"
#include "src/fio/nand/nvd.h"

namespace {

uint8_t g_store[AUDIO_CALIB_BYTES];
aenc_calib_t g_aac_calib;
uint32_t g_pwr_cfg[2];
uint32_t g_pwr_param[11];
audio_effect_stage_t g_pwr_stage;

constexpr uint32_t kMethodAac = 5, kMethodInput = 3;

// The calibration effect's work areas: two 2048-sample windows, the
// magnitude accumulator, two overlap stores of 1024 16-bit values.
constexpr uint32_t kM = 1024;
int16_t g_window[2][2 * kM];
uint32_t g_accum[kM];
uint32_t g_overlap[2][kM / 2];
int32_t g_bins[2][kM];
int32_t g_time[2 * kM];
static_assert(sizeof(g_window) == 8192 && sizeof(g_accum) == 4096 && sizeof(g_overlap) == 4096);

// Sine window of 2048 points, Q31.
int32_t win(uint32_t n) { return aacdec::aac_win_sine_long[n < kM ? n : 2 * kM - 1 - n]; }
int32_t mulq31(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 31); }
int32_t shift_sat(int64_t v, int s) {
  if (s >= 0) {
    if (s > 62) s = 62;
    v = v >= (INT64_MAX >> s) ? INT64_MAX : v <= (INT64_MIN >> s) ? INT64_MIN : v << s;
  } else {
    v = -s > 62 ? (v < 0 ? -1 : 0) : v >> -s;
  }
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
int redundant(int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? ~v : v);
  return m == 0 ? 31 : __builtin_clz(m) - 1;
}
const int8_t* bytes_at(uint32_t bus) { return static_cast<const int8_t*>(dram_ptr(bus)); }

}  // namespace

extern "C" {

uint8_t* audio_calib_store(void) { return g_store; }
aenc_calib_t* aenc_aac_calib(void) { return &g_aac_calib; }

int aenc_load_calib_curve(uint8_t type, const aenc_calib_setup_t* rec) {
  if (!rec) return -1;
  const bool aac = type == 0x20;
  const uint32_t index = rec->index & 3u;
  const uint32_t enable = rec->mode == 0 ? rec->enable : 0;
  const bool active = enable == 1 || rec->mode == 1;
  if (aac) {
    aenc_calib_t& k = g_aac_calib;
    k = aenc_calib_t{};
    k.mode = rec->mode;
    k.index = index;
    k.enable = enable;
    if (active) {
      k.param[0] = reinterpret_cast<const void*>(static_cast<uintptr_t>(rec->param[0]));
      k.param[1] = reinterpret_cast<const void*>(static_cast<uintptr_t>(rec->param[1]));
      k.curve = g_store + index * 1024u;
      k.method = kMethodAac;
    }
    aenc_ctx()->calib = &g_aac_calib;
  } else {
    uint32_t* c = ain_ctx()->cal_params;
    memset(c, 0, 9 * sizeof(uint32_t));
    c[0] = rec->mode;
    c[1] = index;
    c[3] = enable;
    if (active) {
      c[4] = rec->param[0];
      c[5] = rec->param[1];
      c[6] = index * 1024u;  // offset of the curve in the store
      c[8] = kMethodInput;
      ain_set_cal_curve();  // the input's calibration effect takes them
    }
  }
  if (!active) return 0;
  printk_color(1, "load audio calibre curve.........................");
  const int r = nvd_api_load(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, g_store, AUDIO_CALIB_BYTES);
  return r < 0 ? r : 0;
}

void audio_calib_save(audio_effect_t* e) {
  uint32_t* w = e ? static_cast<uint32_t*>(e->param) : nullptr;
  if (!w) return;
  if (w[2] == 1) {
    nvd_info info{};
    nvd_api_get_info(AUDIO_CALIB_STORE, &info);
    printk_color(1, "save audio calibre curve.........................");
    nvd_api_save(AUDIO_CALIB_STORE, AUDIO_CALIB_OBJECT, g_store, AUDIO_CALIB_BYTES);
    w[2] = 0;
    ain_ctx()->cal_params[2] = 0;
    audio_event_notify(0xa1000001u, 0, 0);
    printk("[CALIBRATION] ..........DONE!!");
  } else if (w[2] == 2) {
    audio_event_notify(0xa1000002u, 0, 0);
    printk("[CALIBRATION] ..........FAIL!!");
    w[2] = 0;  // reported once
  }
}

int audio_calib_analysis(const int16_t* window, int32_t* work, int32_t* exp, uint32_t ch, uint32_t* prm) {
  const bool calibrating = prm[0] == 1;
  // Pre-scale: the window's 16-bit values moved up to 11 bits higher, none
  // while calibrating (the levels are measured at one fixed scale).
  int s = 0;
  if (!calibrating) {
    s = acodec::acodec_headroom16(window, 2 * kM, 1) - 16;  // spare bits of the 16-bit values
    s = s < 0 ? 0 : s > 11 ? 11 : s;
  }
  // Windowed and folded into the DCT-IV input (halved: the fold adds two).
  // z = [a b c d]: u = [-c_r - d, a - b_r].
  auto z = [&](uint32_t n) { return mulq31(static_cast<int32_t>(window[n]) << (15 + s), win(n)); };
  for (uint32_t n = 0; n < kM / 2; ++n) {
    work[n] = static_cast<int32_t>((-static_cast<int64_t>(z(3 * kM / 2 - 1 - n)) - z(3 * kM / 2 + n)) >> 1);
    work[kM / 2 + n] = static_cast<int32_t>((static_cast<int64_t>(z(n)) - z(kM - 1 - n)) >> 1);
  }
  int t = 0;
  acodec::acodec_imdct_long(work, &t);
  *exp = t + 1 - 15 - s;
  if (calibrating && ch == 0) {
    const uint32_t k = prm[8] < 16 ? prm[8] : 15;
    for (uint32_t i = 0; i < kM; ++i) {
      const int32_t v = work[i];
      const uint32_t mag = static_cast<uint32_t>(shift_sat(v < 0 ? -static_cast<int64_t>(v) : v, *exp));
      const uint64_t sum = static_cast<uint64_t>(g_accum[i]) + (mag >> k);
      g_accum[i] = sum > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(sum);
    }
    if (++prm[7] >= (1u << k) + 1u) {
      const int8_t* ref = bytes_at(prm[4]);
      const int8_t* lim = bytes_at(prm[5]);
      int8_t* curve = reinterpret_cast<int8_t*>(g_store + (prm[6] < AUDIO_CALIB_BYTES ? prm[6] & ~1023u : 0));
      prm[2] = 1;
      for (uint32_t i = 0; i < kM; ++i) {
        const int32_t avg = static_cast<int32_t>(g_accum[i] >> k);
        const int level = redundant(avg) - (ref ? ref[i] : 0);
        curve[i] = static_cast<int8_t>(level < 0 ? -level : 0);
        if (lim && curve[i] > lim[i]) {
          prm[2] = 2;
          break;
        }
      }
      if (prm[2] == 1) prm[3] = 1;
      prm[0] = 0;
      prm[7] = 0;
      memset(g_accum, 0, sizeof(g_accum));
    }
  } else if (!calibrating && prm[3] == 1) {
    const int8_t* curve = reinterpret_cast<const int8_t*>(g_store + (prm[6] < AUDIO_CALIB_BYTES ? prm[6] & ~1023u : 0));
    for (uint32_t i = 0; i < kM; ++i) {
      const int c = curve[i];
      if (c > 0) {
        work[i] >>= c > 31 ? 31 : c;
      } else if (c < 0) {
        int up = -c, room = redundant(work[i]) - 2;
        if (up > room) up = room;
        if (up > 0) work[i] = static_cast<int32_t>(static_cast<uint32_t>(work[i]) << up);
      }
    }
  }
  return 0;
}

void audio_calib_synthesis(int32_t* work, int32_t* time, uint32_t* overlap, int32_t* out, const int32_t* exp,
                           uint32_t count) {
  // u = DCT-IV(X) / 512 in the window's units; the full block from the
  // symmetry [u2, -u2_r, -u1_r, -u1], windowed again.
  int t = 0;
  acodec::acodec_imdct_long(work, &t);
  const int e = t + *exp - 9;
  for (uint32_t n = 0; n < kM / 2; ++n) {
    const int32_t u1 = work[n], u2 = work[kM / 2 + n];
    time[n] = u2;
    time[kM - 1 - n] = -u2;
    time[kM + kM / 2 - 1 - n] = -u1;
    time[kM + kM / 2 + n] = -u1;
  }
  int16_t* keep = reinterpret_cast<int16_t*>(overlap);
  for (uint32_t n = 0; n < kM && n < count; ++n) {
    // First half plus the previous frame's kept half, 16-bit values in the
    // upper half of each output word.
    const int64_t v = static_cast<int64_t>(mulq31(time[n], win(n)));
    const int32_t cur = shift_sat(v, e + 16);
    const int64_t sum = static_cast<int64_t>(cur) + (static_cast<int64_t>(keep[n]) << 16);
    out[n] = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
  }
  for (uint32_t n = 0; n < kM; ++n) {
    const int32_t v = shift_sat(static_cast<int64_t>(mulq31(time[kM + n], win(kM + n))), e + 1);
    const int32_t r = (v >> 1) + (v & 1);  // rounded to 16 bits
    keep[n] = static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
  }
}

void audio_calib_clear_work(void) {
  memset(g_window, 0, sizeof(g_window));
  memset(g_accum, 0, sizeof(g_accum));
  memset(g_overlap, 0, sizeof(g_overlap));
}

void audio_eff_spectral(audio_effect_t* e) {
  uint32_t* prm = static_cast<uint32_t*>(e->param);
  const uint32_t n = e->hdr.n, cin = e->hdr.cin;
  if (!prm || n != kM || cin < 1 || cin > 2) return;
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  for (uint32_t c = 0; c < cin; ++c) {
    int16_t* w = g_window[c];
    memmove(w, w + kM, kM * sizeof(int16_t));
    for (uint32_t k = 0; k < kM; ++k) w[kM + k] = static_cast<int16_t>(in[c * n + k] >> 16);
    int32_t exp = 0;
    audio_calib_analysis(w, g_bins[c], &exp, c, prm);
    audio_calib_synthesis(g_bins[c], g_time, g_overlap[c], out + c * n, &exp, n);
  }
}

void ain_pwr_meter_start(uint32_t period) {
  if (!ain_effect_table()->fx[AIN_FX_PWR]) {
    printk("please install AIN_Effect_Pwr_Meter");
    return;
  }
  g_pwr_cfg[0] = ain_ctx()->frame_samples / 512u;
  g_pwr_cfg[1] = period;
  memset(g_pwr_param, 0, sizeof(g_pwr_param));
  g_pwr_param[0] = g_pwr_cfg[0];  // the meter's block count
  g_pwr_stage.hdr = audio_effect_hdr_t{};
  g_pwr_stage.param = g_pwr_param;
  ain_effect_config(AIN_FX_PWR, &g_pwr_stage);
  ain_effect_on(AIN_FX_PWR);
}

void ain_pwr_meter_stop(void) { ain_effect_off(AIN_FX_PWR); }

void ain_pwr_meter_store(audio_effect_t* e) {
  const uint32_t* prm = e ? static_cast<const uint32_t*>(e->param) : nullptr;
  if (!prm) return;
  ain_ctx()->level_l = prm[3];
  ain_ctx()->level_r = prm[6];
}

void ain_pwr_meter_get_level(int32_t* out, uint32_t count) {
  for (uint32_t c = 0; c < count && c < 2; ++c) out[c] = -static_cast<int32_t>(ain_level_index(c));
}

}  // extern "C"
