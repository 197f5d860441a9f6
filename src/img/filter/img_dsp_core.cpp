// The image-DSP filter layer's state, command gate, start-up, plain
// commands and the operations this SoC does not support (see img_dsp.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/filter/img_dsp_vin.h"
#include "src/img/filter/img_iso.h"

img_dsp_state_t img_dsp_state;
img_dsp_filter_cfg_t img_dsp_filter_cfg;
img_dsp_filter_shadow_t img_dsp_filter_shadow;
img_dsp_misc_state_t img_dsp_misc_state;
img_dsp_shared_t img_dsp_shared;

namespace {

const img_dsp_port* g_port;

// The shared tables in one DRAM block, each at a 32-byte boundary.
struct SharedLayout {
  uint32_t idsp_config, cc_lut_a, cc_3d_a, cc_lut_c, cc_3d_c, cc_out, median_a, median_c, coring_a, fir1_a, fir1_c,
      alpha_a, mctf_c, zero, coring2, alpha2, hot, dark, fpn, mctf, kernels, total;
};
constexpr uint32_t up32(uint32_t v) { return (v + 31u) & ~31u; }
constexpr SharedLayout layout() {
  SharedLayout l{};
  uint32_t at = 0;
  auto take = [&at](uint32_t n) {
    const uint32_t o = at;
    at = up32(at + n);
    return o;
  };
  l.idsp_config = take(IDSP_CONFIG_SIZE);
  l.cc_lut_a = take(2304);
  l.cc_3d_a = take(16384);
  l.cc_lut_c = take(0x900);
  l.cc_3d_c = take(0x4000);
  l.cc_out = take(0x400);
  l.median_a = take(48);
  l.median_c = take(48);
  l.coring_a = take(256);
  l.fir1_a = take(256);
  l.fir1_c = take(256);
  l.alpha_a = take(512);
  l.mctf_c = take(IMG_DSP_MCTF_CFG);
  l.zero = take(512);
  l.coring2 = take(256);
  l.alpha2 = take(512);
  l.hot = take(IMG_DSP_BAD_PIXEL_MAP);
  l.dark = take(IMG_DSP_BAD_PIXEL_MAP);
  l.fpn = take(IMG_DSP_FPN_INTERCEPTS);
  l.mctf = take(IMG_DSP_MCTF_CFG);
  l.kernels = take(48);
  l.total = at;
  return l;
}
constexpr SharedLayout kLayout = layout();

uint8_t* g_block;  // the shared block (aligned), taken once after power-on
void* g_block_raw;

uint8_t* shared(uint32_t off) { return g_block ? g_block + off : nullptr; }

void put_le32_addr(uint8_t* rec, unsigned off, const uint8_t* p) { store_le32(rec + off, p ? dram_bus(p) : 0); }

// A level control record of idsp_config (32 bytes at off).
void put_level(uint8_t* rec, unsigned off, uint32_t select, uint8_t val) {
  uint8_t* l = rec + off;
  memset(l, 0, 32);
  store_le32(l + 0, 0x2132);
  store_le32(l + 4, 0);
  store_le32(l + 8, select);
  const uint8_t b[10] = {10, 12, 1, val, 20, 22, 1, val, val, 6};
  memcpy(l + 12, b, sizeof b);
  store_le16(l + 22, 0xf000);
  store_le16(l + 24, 0xf000);
  store_le16(l + 26, 0xfff);
  store_le16(l + 28, 0xfff);
}

bool chip31() { return img_dsp_state.chip_major == 3 && img_dsp_state.chip_minor == 1; }

int plain(uint16_t code, int gate, const void* body) {
  if (body == nullptr) return -1;
  return img_dsp_send(code, gate, body, nullptr);
}

int not_supported(const char* name) {
  printk_color(1, "Error: VIREO not support API %s", name);
  return -1;
}

}  // namespace

uint32_t img_dsp_dsp_addr(const void* p) { return p ? dram_bus(p) & 0x1fffffffu : 0; }

void img_dsp_set_port(const img_dsp_port* port) { g_port = port; }
const img_dsp_port* img_dsp_get_port(void) { return g_port; }

int img_dsp_gate_open(int gate) {
  if (g_port == nullptr) return 0;
  if (gate == IMG_GATE_NONE) return 1;
  const uint8_t mode = g_port->dsp_mode();
  const bool collecting = g_port->default_collecting() == 1;
  const bool m058 = mode == 0 || mode == 5 || mode == 8;
  switch (gate) {
    case IMG_GATE_G: return m058 || collecting;
    case IMG_GATE_G11: return m058 || collecting || mode == 11;
    case IMG_GATE_GD: return m058;
    case IMG_GATE_E: return mode == 0 || collecting;
    case IMG_GATE_E0: return mode == 0;
    case IMG_GATE_VIN: return m058 || collecting || mode == 4;
    default: return 0;
  }
}

int img_dsp_send(uint16_t code, int gate, const void* body, const void* extra) {
  if (!img_dsp_gate_open(gate)) return -1;
  return g_port->send(code, body, extra);
}

// ---- start-up ---------------------------------------------------------------

void img_dsp_init_idsp_config(void) {
  uint8_t* c = img_dsp_shared.idsp_config;
  if (c == nullptr) return;
  memset(c, 0, IDSP_CONFIG_SIZE);
  const uint32_t slots[12] = {kLayout.cc_lut_a, kLayout.cc_3d_a,  kLayout.cc_lut_c, kLayout.cc_3d_c,
                              kLayout.median_a, kLayout.median_c, kLayout.coring_a, kLayout.fir1_a,
                              kLayout.fir1_c,   kLayout.alpha_a,  kLayout.mctf_c,   kLayout.zero};
  for (unsigned i = 0; i < 12; ++i) put_le32_addr(c, 24 + 4 * i, shared(slots[i]));
  put_le32_addr(c, 148, shared(kLayout.coring2));
  put_le32_addr(c, 152, shared(kLayout.alpha2));
  uint8_t* alpha = shared(kLayout.alpha_a);
  for (unsigned i = 0; i < 128; ++i) alpha[4 * i] = 32;
  memset(shared(kLayout.median_a), 0xff, 48);
  memset(shared(kLayout.zero), 0, 512);
  memset(shared(kLayout.coring2), 0, 256);
  memset(shared(kLayout.alpha2), 0, 512);
  c[5] = 0;     // debug_mode
  c[6] = 0xff;  // max_up
  c[7] = 0xff;  // max_down
  c[8] = c[9] = 0;
  store_le16(c + 10, 0);
  put_level(c, 72, 8, 0);
  put_level(c, 104, 10, 16);
  put_le32_addr(c, 184, c);
  img_dsp_misc_state.chroma_radius = 32;
  img_dsp_misc_state.option = 1;
  img_dsp_misc_state.lib_initialised = 1;
}

void img_dsp_init(void) {
  img_dsp_state_t& s = img_dsp_state;
  if (g_port != nullptr) {
    g_port->chip_version(&s.chip_major);
    s.rgb_stat_obj = g_port->obj_create(IMG_DSP_RGB_STAT_BITS, IMG_DSP_STAT_DESC);
    s.cfa_stat_obj = g_port->obj_create(IMG_DSP_CFA_STAT_BITS, IMG_DSP_STAT_DESC);
  }
  img_dsp_misc_state.near_black_enable = 1;
  for (int16_t& o : img_dsp_misc_state.near_black_offset) o = -512;
  img_dsp_filter_shadow.anti_aliasing = 0;
  img_dsp_filter_shadow.cfa_leakage[0] = 0;
  if (g_block == nullptr) {
    void* aligned = nullptr;
    if (get_align_buf(&aligned, &g_block_raw, kLayout.total, 32, ALIGN_BUF_POOL_GENERAL) == 0) {
      g_block = static_cast<uint8_t*>(aligned);
      memset(g_block, 0, kLayout.total);
    }
  }
  img_dsp_shared_t& sh = img_dsp_shared;
  sh.idsp_config = shared(kLayout.idsp_config);
  sh.hot_map = shared(kLayout.hot);
  sh.dark_map = shared(kLayout.dark);
  sh.fpn_intercepts = shared(kLayout.fpn);
  sh.mctf_cfg = shared(kLayout.mctf);
  sh.chroma_median_kernels = shared(kLayout.kernels);
  sh.chroma_noise = shared(kLayout.mctf_c);
  sh.chroma_median_copy = shared(kLayout.median_c);
  sh.cc_in_lut = shared(kLayout.cc_lut_c);
  sh.cc_matrix = shared(kLayout.cc_3d_c);
  sh.cc_out_lut = shared(kLayout.cc_out);
  img_dsp_init_idsp_config();
  // The video-input interface writes its register image into the capture
  // window record that 0x2100 carries.
  (void)img_vin_register_ops();
  // MCTF: noise filter strength 1, stabilise 0, the configuration buffer.
  uint8_t* m = img_dsp_filter_cfg.mctf;
  memset(m, 0, sizeof img_dsp_filter_cfg.mctf);
  m[0] = 1;
  store_le32(m + 4, img_dsp_dsp_addr(sh.mctf_cfg));
  // Demosaic of every mode.
  for (uint8_t* d : img_dsp_filter_cfg.demosaic) {
    memset(d, 0, 20);
    store_le16(d + 0, 1);
    store_le32(d + 4, 0x200);
    store_le32(d + 8, 0);
    store_le32(d + 12, 3);
    store_le32(d + 16, 0x1000);
  }
  memset(img_dsp_filter_shadow.luma_hf_strength, 0, sizeof img_dsp_filter_shadow.luma_hf_strength);
  img_dsp_init_sharpening();
  img_dsp_init_aaa_defaults();
  img_high_iso_init();
}

int img_low_iso_get_config(uint32_t* out) {
  if (!img_dsp_misc_state.lib_initialised || img_dsp_shared.idsp_config == nullptr) {
    printk_color(1, "Error: Start low ISO before init IMGDSP library!");
    return -1;
  }
  if (out) *out = dram_bus(img_dsp_shared.idsp_config);
  return 0;
}

void img_low_iso_set_debug_mode(uint8_t value) {
  if (img_dsp_shared.idsp_config) img_dsp_shared.idsp_config[5] = value;
}

void img_dsp_reset(void) {
  memset(&img_dsp_state, 0, sizeof img_dsp_state);
  memset(&img_dsp_filter_cfg, 0, sizeof img_dsp_filter_cfg);
  memset(&img_dsp_filter_shadow, 0, sizeof img_dsp_filter_shadow);
  memset(&img_dsp_misc_state, 0, sizeof img_dsp_misc_state);
  memset(&img_dsp_shared, 0, sizeof img_dsp_shared);
  g_block = nullptr;
  g_block_raw = nullptr;
  img_dsp_stat_reset();
  img_dsp_sharp_reset();
  img_dsp_cc_reset_state();
  img_iso_reset();
}

// ---- plain commands ------------------------------------------------------------

#define IMG_DSP_PLAIN(name, code, gate) \
  int name(const void* body) { return plain(code, gate, body); }
IMG_DSP_PLAIN(img_dsp_set_amplifier_linearization, 0x2101, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_pixel_shuffle, 0x2102, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_black_level_correction, 0x2103, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_black_level_state_table, 0x2104, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_black_level_detection_window, 0x2105, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_fpn_correction, 0x2106, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_local_exposure_cmd, 0x2109, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_demosaic_filter, 0x210a, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_rgb_noise_filter, 0x210b, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_color_correction_cmd, 0x210c, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_chroma_scale_cmd, 0x210e, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpening, 0x210f, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_aaa_pseudo_y, 0x2112, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_aaa_histogram, 0x2113, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_raw_compression, 0x2114, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_raw_decompression, 0x2115, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_rolling_shutter_compensation, 0x2116, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_zoom_factor, 0x2117, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_anti_aliasing_cmd, 0x211b, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_fpn_calibration, 0x211c, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_black_level_global_offset_cmd, 0x211d, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_rgb_directional_noise_filter, 0x211e, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_hdr_mixer, 0x211f, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpening_linearization, 0x2120, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpening_fir, 0x2121, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpening_low_noise_luma, 0x2122, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpening_tone_control, 0x2123, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_bad_pixel_correction_cmd, 0x200a, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_bad_pixel_mask_cropping, 0xff06, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_vignette_compensation, 0x2003, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_rgb_gain_cmd, 0x2002, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_rgb_to_rgb, 0x2006, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_cfa_leakage_filter_cmd, 0x200c, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_cfa_noise_filter_cmd, 0x2107, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_digital_gain_saturation_cmd, 0x2108, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_chroma_median_filter_cmd, 0x210d, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_direction_filter, 0xf004, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_luma_sharpness, 0xf005, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_mctf_mv_stabilizer, 0x200d, IMG_GATE_G11)
IMG_DSP_PLAIN(img_dsp_set_mctf_gmv, 0x2010, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_set_dis, 0x2011, IMG_GATE_G)
IMG_DSP_PLAIN(img_dsp_update_idsp_config, 0xff09, IMG_GATE_E)
IMG_DSP_PLAIN(img_dsp_set_act_win_center, 0x2128, IMG_GATE_E0)
IMG_DSP_PLAIN(img_dsp_set_sensor_input, 0x2001, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_debug_0, 0xff00, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_debug_1, 0xff01, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_debug_1_dump, 0xff07, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_debug_1_param, 0xff08, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_special, 0xff03, IMG_GATE_NONE)
IMG_DSP_PLAIN(img_dsp_set_aaa_statistics_debug3, 0x2118, IMG_GATE_G)
#undef IMG_DSP_PLAIN

// Chip 3.1 only.
#define IMG_DSP_PLAIN31(name, code, gate) \
  int name(const void* body) { return chip31() ? plain(code, gate, body) : -1; }
IMG_DSP_PLAIN31(img_dsp_set_warp_control, 0x2129, IMG_GATE_G)
IMG_DSP_PLAIN31(img_dsp_set_sharpen_edge_ctrl, 0x2130, IMG_GATE_E0)
IMG_DSP_PLAIN31(img_dsp_set_sharpen_blend_ctrl, 0x2131, IMG_GATE_E0)
IMG_DSP_PLAIN31(img_dsp_set_sharpen_level_ctrl, 0x2132, IMG_GATE_E0)
IMG_DSP_PLAIN31(img_dsp_set_sharpen_misc_ctrl, 0x2133, IMG_GATE_E0)
IMG_DSP_PLAIN31(img_dsp_set_aaa_early_wb_gain, 0x2134, IMG_GATE_E0)
#undef IMG_DSP_PLAIN31

int img_dsp_set_noise_filter(uint32_t strength) {
  if (strength > 0x1ffff) return -1;
  uint8_t body[4];
  store_le32(body, strength);
  return img_dsp_send(0x2009, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_luma_sharpen_strength(uint32_t strength) {
  if (strength > 5) return -1;
  const uint8_t body[1] = {static_cast<uint8_t>(strength)};
  return img_dsp_send(0x2005, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_slow_shutter_upsampling(const void* body) {
  if (body == nullptr) return -1;
  const int r = img_dsp_send(0x200e, IMG_GATE_GD, body, nullptr);
  if (r >= 0) img_dsp_state.slow_shutter_upsampling = *static_cast<const uint8_t*>(body);
  return r;
}
uint8_t img_dsp_get_slow_shutter_upsampling(void) { return img_dsp_state.slow_shutter_upsampling; }

int img_dsp_set_main_resampler_bandwidth(uint32_t luma, uint32_t chroma) {
  if (luma > 20 || chroma > 20) {
    printk("Legal value is 0 - 20");
    return -1;
  }
  const uint8_t body[2] = {static_cast<uint8_t>(luma), static_cast<uint8_t>(chroma)};
  return img_dsp_send(0xf006, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_cfa_resampler_bandwidth(uint32_t strength) {
  if (strength > 20) {
    printk("Legal value is 0 - 20");
    return -1;
  }
  const uint8_t body[1] = {static_cast<uint8_t>(strength)};
  return img_dsp_send(0xf007, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_alpha_channel(const void* body) {
  if (body == nullptr) return -1;
  const uint8_t* b = static_cast<const uint8_t*>(body);
  if ((load_le32(b) & 31u) != 0 || (load_le32(b + 4) & 31u) != 0) return -1;
  if ((load_le16(b + 8) & 31u) != 0 || (load_le16(b + 14) & 31u) != 0) return -1;
  if ((load_le16(b + 12) & 15u) != 0 || (load_le16(b + 18) & 15u) != 0) return -1;
  return img_dsp_send(0x2126, IMG_GATE_E, body, nullptr);
}

int img_dsp_modify_frame_buffer(const void* body) {
  if (body == nullptr || g_port == nullptr) return -1;
  if ((load_le32(static_cast<const uint8_t*>(body)) & 31u) != 0) return -1;
  if (g_port->enc_state() != 0) return -1;
  return img_dsp_send(0x2127, IMG_GATE_E0, body, nullptr);
}

int img_dsp_set_fast_aaa_capture(uint32_t width, uint32_t height) {
  img_dsp_state.fast_aaa.width = static_cast<uint16_t>(width);
  img_dsp_state.fast_aaa.height = static_cast<uint16_t>(height);
  uint8_t body[8];
  store_le16(body, img_dsp_state.fast_aaa.width);
  store_le16(body + 2, img_dsp_state.fast_aaa.height);
  store_le32(body + 4, img_dsp_state.fast_aaa.start_record_id);
  return img_dsp_send(0x3002, IMG_GATE_G, body, nullptr);
}

int img_dsp_vout_switch_in_eis(uint32_t on) {
  const uint8_t body[1] = {static_cast<uint8_t>(on)};
  return img_dsp_send(0x100c, IMG_GATE_GD, body, nullptr);
}

#define IMG_DSP_NOT_SUPPORTED(name) \
  int name(const void*) { return not_supported(#name); }
IMG_DSP_NOT_SUPPORTED(img_dsp_set_3d_noise_reduction)
IMG_DSP_NOT_SUPPORTED(img_dsp_set_still_mctf_mode)
IMG_DSP_NOT_SUPPORTED(img_dsp_get_video_mctf_mode)
IMG_DSP_NOT_SUPPORTED(img_dsp_get_video_mctf_addr)
IMG_DSP_NOT_SUPPORTED(img_dsp_get_still_mctf_mode)
IMG_DSP_NOT_SUPPORTED(img_dsp_get_still_mctf_addr)
IMG_DSP_NOT_SUPPORTED(img_dsp_set_video_stabilizer_mode)
IMG_DSP_NOT_SUPPORTED(img_dsp_update_video_stabilizer_mode)
IMG_DSP_NOT_SUPPORTED(img_dsp_set_strong_3d_noise_reduction)
#undef IMG_DSP_NOT_SUPPORTED
