// 3A statistics of the image-DSP filter layer: tile set-ups, collection
// switch, focus filters, the per-frame fetch with the near-black pedestal
// correction and the still capture's CFA merge (see img_dsp.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"

namespace {

img_dsp_state_t& st = img_dsp_state;
img_dsp_filter_shadow_t& shadow = img_dsp_filter_shadow;

// Offsets in the AAA set-up body.
enum : unsigned { kAwb = 20, kAe = 40, kAf = 52, kAePix = 68 };

void* g_newest_rgb;
void* g_newest_cfa;
uint8_t g_stored;  // bits 0-2: AWB, AE, AF tile inputs stored

const img_dsp_port* port() { return img_dsp_get_port(); }

int send_setup() {
  uint8_t extra[9];
  store_le32(extra, st.aaa_setup_obj[0]);
  store_le32(extra + 4, st.aaa_setup_obj[1]);
  extra[8] = st.aaa_on[0];
  st.aaa_setup_body[0] = st.aaa_on[0];
  return img_dsp_send(0x2004, IMG_GATE_G, st.aaa_setup_body, extra);
}

// Step 1 of a tile set-up: the two objects' sizes and the gate.
bool objects_fit(uint32_t rgb, uint32_t cfa) {
  const img_dsp_port* p = port();
  if (p == nullptr || rgb == 0 || cfa == 0) return false;  // no statistics objects
  const uint32_t lr = p->obj_length(rgb), lc = p->obj_length(cfa);
  if (lr == 0 || lr == 0xffffffffu || lr % IMG_DSP_RGB_STAT_SIZE != 0) return false;
  if (lc == 0 || lc == 0xffffffffu || lc % IMG_DSP_CFA_STAT_SIZE != 0) return false;
  return img_dsp_gate_open(IMG_GATE_G) != 0;
}

void take_objects(uint32_t rgb, uint32_t cfa) {
  st.aaa_setup_obj[0] = rgb;
  st.aaa_setup_obj[1] = cfa;
  port()->obj_set_purpose(7, rgb);
  port()->obj_set_purpose(8, cfa);
}

int finish_setup() { return st.aaa_sc_enabled ? send_setup() : 0; }

uint16_t u16(const uint8_t* p, unsigned off) { return load_le16(p + off); }

// The block at a DSP address inside an object's ring, or NULL when the
// block would not lie wholly inside it.
const uint8_t* block_in(uint32_t addr, uint32_t obj, uint32_t size) {
  const img_dsp_port* p = port();
  if (obj == 0) return nullptr;
  const uint32_t base = p->obj_base(obj), len = p->obj_length(obj);
  const uint32_t a = addr | 0xc0000000u;
  if (base == 0 || len == 0 || len == 0xffffffffu) return nullptr;
  if (a < base || a - base > len || len - (a - base) < size) return nullptr;
  return static_cast<const uint8_t*>(dram_ptr(a));
}

uint32_t clamp_count(uint32_t n, uint32_t max, const char* msg) {
  if (n <= max) return n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  printk(msg, static_cast<int>(n));
#pragma GCC diagnostic pop
  return max;
}

void sub_floor(uint8_t* p, uint32_t v) {
  const uint32_t x = load_le16(p);
  store_le16(p, static_cast<uint16_t>(x > v ? x - v : 0));
}

}  // namespace

void img_dsp_stat_reset(void) {
  g_newest_rgb = g_newest_cfa = nullptr;
  g_stored = 0;
}

uint32_t img_dsp_near_black_limit(uint32_t limit) {
  if (!img_dsp_misc_state.near_black_enable) return limit;
  const int32_t v = static_cast<int32_t>(limit) - img_dsp_misc_state.near_black_offset[1];
  return static_cast<uint32_t>(v < 0 ? 0 : (v > 0x3fff ? 0x3fff : v));
}

void img_dsp_init_aaa_defaults(void) {
  uint8_t* b = st.aaa_setup_body;
  const uint16_t awb[10] = {32, 32, 0, 0, 64, 64, 64, 64, 100, 16300};
  for (unsigned i = 0; i < 10; ++i) store_le16(b + kAwb + 2 * i, awb[i]);
  // The AE grid starts at 12 x 8, the most the fetch takes.
  const uint16_t ae[6] = {12, 8, 0, 0, 64, 64};
  for (unsigned i = 0; i < 6; ++i) store_le16(b + kAe + 2 * i, ae[i]);
  const uint16_t af[8] = {8, 5, 0, 0, 90, 96, 90, 96};
  for (unsigned i = 0; i < 8; ++i) store_le16(b + kAf + 2 * i, af[i]);
  st.awb_tile_count = 1024;
  st.ae_tile_count = 96;
  st.af_tile_count = 40;
}

int img_dsp_enable_aaa_sc(uint32_t enable) {
  if (st.aaa_sc_enabled && enable == 1 && st.aaa_on[0] == 1) {
    printk("WARNING!! The aaa sc is already enabled");
    return 0;
  }
  if (!st.tiles_configured) return -1;
  if (enable == 1) {
    st.aaa_sc_enabled = 1;
    st.aaa_on[0] = st.aaa_on[1] = st.aaa_on[2] = 1;
    st.aaa_setup_body[1] = 1;  // auto_shift
  } else if (enable == 0) {
    st.aaa_sc_enabled = 0;
    st.aaa_on[0] = st.aaa_on[1] = st.aaa_on[2] = 0;
  }
  return send_setup();
}

int img_dsp_aaa_sc_enable(uint32_t enable) { return img_dsp_enable_aaa_sc(enable); }

int img_dsp_set_awb_tiles(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[32];
  memcpy(v, in, sizeof v);
  const uint32_t rgb = load_le32(v + 24), cfa = load_le32(v + 28);
  if (!objects_fit(rgb, cfa)) return -1;
  st.tiles_configured = 1;
  const uint16_t col = u16(v, 0), row = u16(v, 2);
  if (col > 32 || row > 32) return -1;
  uint8_t* b = st.aaa_setup_body;
  memcpy(b + kAwb, v, 16);
  store_le16(b + kAwb + 16, static_cast<uint16_t>(load_le32(v + 16)));
  store_le16(b + kAwb + 18, static_cast<uint16_t>(load_le32(v + 20)));
  st.awb_tile_count = static_cast<uint32_t>(col) * row;
  take_objects(rgb, cfa);
  return finish_setup();
}

int img_dsp_set_ae_tiles(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[24];
  memcpy(v, in, sizeof v);
  const uint32_t rgb = load_le32(v + 16), cfa = load_le32(v + 20);
  if (!objects_fit(rgb, cfa)) return -1;
  st.tiles_configured = 1;
  const uint16_t col = u16(v, 0), row = u16(v, 2);
  if (col > 12 || row > 8) return -1;
  uint8_t* b = st.aaa_setup_body;
  memcpy(b + kAe, v, 12);
  memcpy(b + kAePix, v + 12, 4);
  st.ae_tile_count = static_cast<uint32_t>(col) * row;
  take_objects(rgb, cfa);
  return finish_setup();
}

int img_dsp_set_af_tiles(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[24];
  memcpy(v, in, sizeof v);
  const uint32_t rgb = load_le32(v + 16), cfa = load_le32(v + 20);
  if (!objects_fit(rgb, cfa)) return -1;
  st.tiles_configured = 1;
  const uint16_t col = u16(v, 0), row = u16(v, 2);
  if (col > 8 || row > 5) return -1;
  memcpy(st.aaa_setup_body + kAf, v, 16);
  st.af_tile_count = static_cast<uint32_t>(col) * row;
  take_objects(rgb, cfa);
  return finish_setup();
}

namespace {

void awb_setup_of(const uint8_t in[24], uint8_t out[32]) {
  memcpy(out, in, 16);
  store_le32(out + 16, img_dsp_near_black_limit(load_le32(in + 16)));
  store_le32(out + 20, img_dsp_near_black_limit(load_le32(in + 20)));
  store_le32(out + 24, st.rgb_stat_obj);
  store_le32(out + 28, st.cfa_stat_obj);
}
void ae_setup_of(const uint8_t in[16], uint8_t out[24]) {
  memcpy(out, in, 12);
  store_le16(out + 12, static_cast<uint16_t>(img_dsp_near_black_limit(load_le16(in + 12))));
  store_le16(out + 14, static_cast<uint16_t>(img_dsp_near_black_limit(load_le16(in + 14))));
  store_le32(out + 16, st.rgb_stat_obj);
  store_le32(out + 20, st.cfa_stat_obj);
}
void af_setup_of(const uint8_t in[16], uint8_t out[24]) {
  memcpy(out, in, 16);
  store_le32(out + 16, st.rgb_stat_obj);
  store_le32(out + 20, st.cfa_stat_obj);
}

}  // namespace

int img_dsp_set_awb_tile_config(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[24], s[32];
  memcpy(v, in, sizeof v);
  awb_setup_of(v, s);
  memcpy(shadow.awb_tile_config, v, sizeof v);
  g_stored |= 1u;
  return img_dsp_set_awb_tiles(s);
}

int img_dsp_set_ae_tile_config(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[16], s[24];
  memcpy(v, in, sizeof v);
  ae_setup_of(v, s);
  memcpy(shadow.ae_tile_config, v, sizeof v);
  g_stored |= 2u;
  return img_dsp_set_ae_tiles(s);
}

int img_dsp_set_af_tile_config(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[16], s[24];
  memcpy(v, in, sizeof v);
  af_setup_of(v, s);
  memcpy(shadow.af_tile_config, v, sizeof v);
  g_stored |= 4u;
  return img_dsp_set_af_tiles(s);
}

int img_dsp_set_all_tile_configs(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[56], awb[32], ae[24], af[24];
  memcpy(v, in, sizeof v);
  awb_setup_of(v, awb);
  ae_setup_of(v + 24, ae);
  af_setup_of(v + 40, af);
  memcpy(shadow.all_tile_configs, v, sizeof v);
  memcpy(shadow.awb_tile_config, v, 24);
  memcpy(shadow.ae_tile_config, v + 24, 16);
  memcpy(shadow.af_tile_config, v + 40, 16);
  g_stored |= 7u;
  const int a = img_dsp_set_awb_tiles(awb);
  const int b = img_dsp_set_ae_tiles(ae);
  const int c = img_dsp_set_af_tiles(af);
  return a < 0 || b < 0 || c < 0 ? -1 : 0;
}

void img_dsp_reapply_tiles(void) {
  // Only set-ups that were made: a tile input never given keeps the
  // start-up grid.
  uint8_t v[24];
  if (g_stored & 1u) memcpy(v, shadow.awb_tile_config, 24), (void)img_dsp_set_awb_tile_config(v);
  if (g_stored & 2u) memcpy(v, shadow.ae_tile_config, 16), (void)img_dsp_set_ae_tile_config(v);
  if (g_stored & 4u) memcpy(v, shadow.af_tile_config, 16), (void)img_dsp_set_af_tile_config(v);
}

int img_dsp_set_af_filter(const void* rec, uint8_t extra) {
  if (rec == nullptr) return -1;
  uint8_t v[76];
  memcpy(v, rec, sizeof v);
  shadow.af_filter_extra = extra;
  memcpy(shadow.af_filter, v, sizeof v);
  uint8_t* f1 = st.af_filter_body;
  uint8_t* f2 = st.af_filter_body + 40;
  memset(st.af_filter_body, 0, sizeof st.af_filter_body);
  memcpy(f1, v, 4);
  memcpy(f1 + 4, v + 4, 14);
  memcpy(f1 + 18, v + 0x12, 8);
  memcpy(f1 + 26, v + 0x1a, 2);
  memcpy(f1 + 30, v + 0x1c, 2);
  memcpy(f2, v + 0x1e, 4);
  memcpy(f2 + 4, v + 0x22, 14);
  memcpy(f2 + 18, v + 0x30, 8);
  memcpy(f2 + 26, v + 0x38, 2);
  memcpy(f2 + 30, v + 0x3a, 2);
  memcpy(f1 + 32, v + 0x3c, 8);
  memcpy(f2 + 32, v + 0x44, 8);
  if (!img_dsp_gate_open(IMG_GATE_G)) return -1;
  const int r1 = img_dsp_send(0x2110, IMG_GATE_G, f1, nullptr);
  if (r1 < 0) return r1;
  return img_dsp_send(0x2111, IMG_GATE_G, f2, nullptr);
}

int img_dsp_get_aaa_statistics(void* rgb_out, void* cfa_out) {
  const img_dsp_port* p = port();
  uint32_t ra = 0, ca = 0;
  if (st.rgb_stat_obj == 0 || st.cfa_stat_obj == 0) return -1;  // the layer has not started
  if (p == nullptr || p->stat_addr == nullptr || p->stat_addr(&ra, &ca) != 0) return -1;
  if (rgb_out == nullptr || cfa_out == nullptr || (ra & 0x3fffffffu) == 0 || (ca & 0x3fffffffu) == 0) return -1;
  // The blocks must lie inside the statistics objects: the DSP's addresses
  // and counts are not trusted beyond them.
  const uint8_t* rgb = block_in(ra, st.rgb_stat_obj, IMG_DSP_RGB_STAT_SIZE);
  const uint8_t* cfa = block_in(ca, st.cfa_stat_obj, IMG_DSP_CFA_STAT_SIZE);
  if (rgb == nullptr || cfa == nullptr) return -1;
  flush_d_cache(ra | 0xc0000000u, IMG_DSP_RGB_STAT_SIZE);
  flush_d_cache(ca | 0xc0000000u, IMG_DSP_CFA_STAT_SIZE);
  const uint32_t awb =
      clamp_count(static_cast<uint32_t>(rgb[0x2e]) * rgb[0x2f], IMG_STAT_AWB_MAX, "ERROR:incorrect awb tile number:%d");
  const uint32_t ae =
      clamp_count(static_cast<uint32_t>(rgb[0x30]) * rgb[0x31], IMG_STAT_AE_MAX, "ERROR:incorrect ae tile number:%d");
  const uint32_t af =
      clamp_count(static_cast<uint32_t>(rgb[0x32]) * rgb[0x33], IMG_STAT_AF_MAX, "ERROR:incorrect af tile number:%d");
  uint8_t* ro = static_cast<uint8_t*>(rgb_out);
  const uint8_t* s = rgb;
  memcpy(ro, s, 128), s += 128;
  memcpy(ro + IMG_STAT_RGB_AF, s, 6 * af), s += 6 * af;
  memcpy(ro + IMG_STAT_RGB_AE, s, 2 * ae), s += 2 * ae;
  memcpy(ro + IMG_STAT_RGB_HIST, s, 1024);
  uint8_t* co = static_cast<uint8_t*>(cfa_out);
  s = cfa;
  memcpy(co, s, 128), s += 128;
  memcpy(co + IMG_STAT_CFA_AWB, s, 10 * awb), s += 10 * awb;
  memcpy(co + IMG_STAT_CFA_AE, s, 6 * ae), s += 6 * ae;
  memcpy(co + IMG_STAT_CFA_AF, s, 6 * af), s += 6 * af;
  memcpy(co + IMG_STAT_CFA_HIST, s, 1024);
  return 0;
}

void img_dsp_stat_pedestal_correction(void* cfa) {
  if (cfa == nullptr) return;
  if (img_dsp_misc_state.near_black_offset[0] != -512) {
    printk_color(1, "Error: Undefined chroma near black setting");
    return;
  }
  uint8_t* c = static_cast<uint8_t*>(cfa);
  uint32_t awb = static_cast<uint32_t>(c[0x2e]) * c[0x2f];
  uint32_t ae = static_cast<uint32_t>(c[0x30]) * c[0x31];
  uint32_t af = static_cast<uint32_t>(c[0x32]) * c[0x33];
  if (awb > IMG_STAT_AWB_MAX) awb = IMG_STAT_AWB_MAX;
  if (ae > IMG_STAT_AE_MAX) ae = IMG_STAT_AE_MAX;
  if (af > IMG_STAT_AF_MAX) af = IMG_STAT_AF_MAX;
  auto pedestal = [c](unsigned a, unsigned b, unsigned s, unsigned extra) {
    const uint32_t sh = u16(c, s) + extra;
    const uint32_t v = (static_cast<uint32_t>(u16(c, a)) * u16(c, b)) << 9;
    return sh >= 32 ? 0u : v >> sh;
  };
  const uint32_t p_wb = pedestal(8, 10, 12, 2);
  for (uint32_t i = 0; i < awb; ++i)
    for (unsigned k = 0; k < 3; ++k) sub_floor(c + IMG_STAT_CFA_AWB + 10 * i + 2 * k, p_wb);
  const uint32_t p_ae = pedestal(0x16, 0x18, 0x1c, 0);
  for (uint32_t i = 0; i < ae; ++i) sub_floor(c + IMG_STAT_CFA_AE + 6 * i, p_ae);
  const uint32_t p_af = pedestal(0x26, 0x28, 0x2c, 0);
  for (uint32_t i = 0; i < af; ++i) sub_floor(c + IMG_STAT_CFA_AF + 6 * i, p_af);
  for (unsigned h = 0; h < 4; ++h) {
    uint8_t* bins = c + IMG_STAT_CFA_HIST + 256 * h;
    memmove(bins, bins + 8, 62 * 4);
    memset(bins + 62 * 4, 0, 8);
  }
}

int img_aaa_stat_setup(void* rgb_out, void* cfa_out) {
  const int r = img_dsp_get_aaa_statistics(rgb_out, cfa_out);
  if (r == 0 && img_dsp_misc_state.near_black_enable) img_dsp_stat_pedestal_correction(cfa_out);
  g_newest_rgb = rgb_out;
  g_newest_cfa = cfa_out;
  return r;
}

int img_dsp_merge_still_cfa_stat(void* out) {
  if (out == nullptr) {
    printk("Input still CFA memory address == NULL");
    return -1;
  }
  const img_dsp_port* p = port();
  uint32_t ra = 0, ca = 0;
  if (p == nullptr || p->stat_addr == nullptr || p->stat_addr(&ra, &ca) != 0 || (ca & 0x3fffffffu) == 0) {
    printk("Output still CFA memory address == NULL");
    return -1;
  }
  if (st.cfa_stat_obj == 0) return -1;
  const uint32_t base = p->obj_base(st.cfa_stat_obj), len = p->obj_length(st.cfa_stat_obj);
  const uint32_t cur = ca | 0xc0000000u;
  if (base == 0 || len < IMG_DSP_CFA_STAT_SIZE || len == 0xffffffffu || cur < base || cur - base >= len) return -1;
  flush_d_cache(base, len);
  const uint8_t* blk[4];
  for (unsigned b = 0; b < 4; ++b) {
    uint32_t off = cur - base + b * IMG_DSP_CFA_STAT_SIZE;
    if (off >= len) off -= len;  // past the end: from the buffer start
    if (len - off < IMG_DSP_CFA_STAT_SIZE) return -1;
    blk[b] = static_cast<const uint8_t*>(dram_ptr(base + off));
    if (blk[b] == nullptr) return -1;
  }
  uint8_t* o = static_cast<uint8_t*>(out);
  memset(o, 0, IMG_DSP_CFA_STAT_SIZE);
  memcpy(o, blk[0], 128);
  o[0x2e] = 32;
  o[0x30] = 12;
  for (unsigned b = 0; b < 4; ++b) {
    for (unsigned r = 0; r < 32; ++r)
      for (unsigned c = 0; c < 8; ++c)
        memcpy(o + IMG_STAT_CFA_AWB + (r * 32 + 8 * b + c) * 10, blk[b] + 0x80 + (r * 8 + c) * 10, 10);
    for (unsigned r = 0; r < 8; ++r)
      for (unsigned c = 0; c < 3; ++c)
        memcpy(o + IMG_STAT_CFA_AE + (r * 12 + 3 * b + c) * 6, blk[b] + 0xa80 + (r * 3 + c) * 6, 6);
  }
  return 0;
}

int img_dsp_get_still_cfa_stat(void* out) {
  const int r = img_dsp_merge_still_cfa_stat(out);
  if (r == 0 && img_dsp_misc_state.near_black_enable) img_dsp_stat_pedestal_correction(out);
  g_newest_cfa = out;
  return r;
}

void* img_dsp_newest_rgb_stat(void) { return g_newest_rgb; }
void* img_dsp_newest_cfa_stat(void) { return g_newest_cfa; }
