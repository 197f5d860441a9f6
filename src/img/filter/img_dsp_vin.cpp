// The video-input capture window register set (see img_dsp_vin.h).
#include "src/img/filter/img_dsp_vin.h"

#include "src/base/byteorder.h"
#include "src/drivers/video/vin.h"
#include "src/img/filter/img_dsp.h"

namespace {

// Offsets in the record (the 0x2100 body, then the further words).
enum : unsigned {
  kCtrl = 0,
  kInpCfg = 2,
  kVWidth = 6,
  kHWidth = 8,
  kHOffTop = 10,
  kHOffBot = 12,
  kV = 14,
  kH = 16,
  kMinV = 18,
  kMinH = 20,
  kTrig0 = 22,
  kTrig1 = 26,
  kVout0 = 30,
  kCapStartV = 34,
  kCapStartH = 36,
  kCapEndV = 38,
  kCapEndH = 40,
  kBlank = 42,
  kVsync = 44,
  kHsync = 48,
  kMipi1 = 52,
  kMipi2 = 54,
  kBdphy = 56,
  kSdphy = 58,
  kExtraWords = 60,
  kExtraWord = 76,
  kNibbles = 80,
};

uint8_t* rec() { return img_dsp_state.vin_capture_window; }
void put16(unsigned off, uint16_t v) { store_le16(rec() + off, v); }
uint16_t get16(unsigned off) { return load_le16(rec() + off); }
bool gen3() { return img_dsp_state.chip_major == 3; }
bool gen34() { return img_dsp_state.chip_major == 3 || img_dsp_state.chip_major == 4; }

}  // namespace

int img_vin_set_ctrl_reg(uint16_t v) { return put16(kCtrl, v), 0; }
uint16_t img_vin_get_ctrl_reg(void) { return get16(kCtrl); }
int img_vin_set_inp_cfg_reg(uint16_t v) { return put16(kInpCfg, v), 0; }
uint16_t img_vin_get_inp_cfg_reg(void) { return get16(kInpCfg); }

int img_vin_set_width(uint16_t v, uint16_t h) {
  put16(kVWidth, v);
  put16(kHWidth, h);
  return 0;
}
void img_vin_get_width(uint16_t* v, uint16_t* h) {
  if (v) *v = get16(kVWidth);
  if (h) *h = get16(kHWidth);
}
int img_vin_set_h_offset(uint16_t top, uint16_t bottom) {
  put16(kHOffTop, top);
  put16(kHOffBot, bottom);
  return 0;
}
void img_vin_get_h_offset(uint16_t* top, uint16_t* bottom) {
  if (top) *top = get16(kHOffTop);
  if (bottom) *bottom = get16(kHOffBot);
}
int img_vin_set_vh(uint16_t v, uint16_t h) {
  put16(kV, v);
  put16(kH, h);
  return 0;
}
void img_vin_get_vh(uint16_t* v, uint16_t* h) {
  if (v) *v = get16(kV);
  if (h) *h = get16(kH);
}
int img_vin_set_min_vh(uint16_t v, uint16_t h) {
  put16(kMinV, v);
  put16(kMinH, h);
  return 0;
}
void img_vin_get_min_vh(uint16_t* v, uint16_t* h) {
  if (v) *v = get16(kMinV);
  if (h) *h = get16(kMinH);
}
int img_vin_set_trigger(uint32_t index, uint16_t start, uint16_t end) {
  if (index > 1) return 0;
  const unsigned at = index ? kTrig1 : kTrig0;
  put16(at, start);
  put16(at + 2, end);
  return 0;
}
void img_vin_get_trigger(uint32_t index, uint16_t* start, uint16_t* end) {
  if (index > 1) return;
  const unsigned at = index ? kTrig1 : kTrig0;
  if (start) *start = get16(at);
  if (end) *end = get16(at + 2);
}
int img_vin_set_vout_start(uint32_t index, uint16_t value) {
  if (index <= 1) put16(kVout0 + 2 * index, value);
  return 0;
}
uint16_t img_vin_get_vout_start(uint32_t index) { return index <= 1 ? get16(kVout0 + 2 * index) : 0; }
int img_vin_set_capture_window(uint16_t start_h, uint16_t start_v, uint16_t end_h, uint16_t end_v) {
  put16(kCapStartV, start_v);
  put16(kCapStartH, start_h);
  put16(kCapEndV, end_v);
  put16(kCapEndH, end_h);
  return 0;
}
void img_vin_get_capture_window(uint16_t* start_h, uint16_t* start_v, uint16_t* end_h, uint16_t* end_v) {
  if (start_h) *start_h = get16(kCapStartH);
  if (start_v) *start_v = get16(kCapStartV);
  if (end_h) *end_h = get16(kCapEndH);
  if (end_v) *end_v = get16(kCapEndV);
}
int img_vin_set_blank_length(uint16_t v) { return put16(kBlank, v), 0; }
uint16_t img_vin_get_blank_length(void) { return get16(kBlank); }

int img_vin_set_vsync_timeout(uint32_t v) {
  if (!gen34()) return -1;
  store_le32(rec() + kVsync, v);
  return 0;
}
uint32_t img_vin_get_vsync_timeout(void) { return load_le32(rec() + kVsync); }
int img_vin_set_hsync_timeout(uint32_t v) {
  if (!gen34()) return -1;
  store_le32(rec() + kHsync, v);
  return 0;
}
uint32_t img_vin_get_hsync_timeout(void) { return load_le32(rec() + kHsync); }

int img_vin_set_mipi_cfg1(uint16_t v) { return put16(kMipi1, v), 0; }
uint16_t img_vin_get_mipi_cfg1(void) { return get16(kMipi1); }
int img_vin_set_mipi_cfg2(uint16_t v) { return put16(kMipi2, v), 0; }
uint16_t img_vin_get_mipi_cfg2(void) { return get16(kMipi2); }
int img_vin_set_mipi_bdphyctl(uint16_t v) { return put16(kBdphy, v), 0; }
uint16_t img_vin_get_mipi_bdphyctl(void) { return get16(kBdphy); }
int img_vin_set_mipi_sdphyctl(uint16_t v) { return put16(kSdphy, v), 0; }
uint16_t img_vin_get_mipi_sdphyctl(void) { return get16(kSdphy); }

int img_vin_set_extra_words(const uint32_t words[4]) {
  if (!gen3() || words == nullptr) return -1;
  for (unsigned i = 0; i < 4; ++i) store_le32(rec() + kExtraWords + 4 * i, words[i]);
  return 0;
}
const uint8_t* img_vin_get_extra_words(void) { return rec() + kExtraWords; }
int img_vin_set_extra_word(uint32_t v) {
  if (!gen3()) return -1;
  store_le32(rec() + kExtraWord, v);
  return 0;
}
uint32_t img_vin_get_extra_word(void) { return load_le32(rec() + kExtraWord); }
int img_vin_set_nibbles(uint32_t low, uint32_t high) {
  if (!gen3()) return -1;
  const uint32_t w = load_le32(rec() + kNibbles) & ~0xffu;
  store_le32(rec() + kNibbles, w | (low & 0xfu) | ((high & 0xfu) << 4));
  return 0;
}
void img_vin_get_nibbles(uint32_t* low, uint32_t* high) {
  const uint32_t w = load_le32(rec() + kNibbles);
  if (low) *low = w & 0xfu;
  if (high) *high = (w >> 4) & 0xfu;
}

int img_vin_send_capture_window(void) { return img_dsp_send(0x2100, IMG_GATE_VIN, rec(), nullptr); }

namespace {

// The video-input interface's operations over the register set: slot 12
// (frame length) is the extra word, slot 13 (the lane fields) the two 4-bit
// fields, slot 14 (the physical-layer words) the four extra words.
uint16_t lo16(uint32_t v) { return static_cast<uint16_t>(v); }

int op_set_ctrl(uint32_t w) { return img_vin_set_ctrl_reg(lo16(w)); }
int op_set_inp_cfg(uint32_t w) { return img_vin_set_inp_cfg_reg(lo16(w)); }
int op_set_sync_width(uint32_t v, uint32_t h) { return img_vin_set_width(lo16(v), lo16(h)); }
int op_set_h_offset(uint32_t top, uint32_t bottom) { return img_vin_set_h_offset(lo16(top), lo16(bottom)); }
int op_set_sync_total(uint32_t v, uint32_t h) { return img_vin_set_vh(lo16(v), lo16(h)); }
int op_set_min_active(uint32_t v, uint32_t h) { return img_vin_set_min_vh(lo16(v), lo16(h)); }
int op_set_trigger(uint32_t which, uint32_t start, uint32_t end) {
  return img_vin_set_trigger(which, lo16(start), lo16(end));
}
int op_set_vout_start(uint32_t which, uint32_t line) { return img_vin_set_vout_start(which, lo16(line)); }
int op_set_capture(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  return img_vin_set_capture_window(lo16(x0), lo16(y0), lo16(x1), lo16(y1));
}
int op_set_blank(uint32_t v) { return img_vin_set_blank_length(lo16(v)); }
int op_set_frame_length(uint32_t lines) { return img_vin_set_extra_word(lines); }
int op_set_lanes(uint32_t low, uint32_t high) { return img_vin_set_nibbles(low, high); }
int op_set_phy_words(const uint32_t* four) { return img_vin_set_extra_words(four); }

uint32_t op_get_ctrl() { return img_vin_get_ctrl_reg(); }
uint32_t op_get_inp_cfg() { return img_vin_get_inp_cfg_reg(); }
template <void (*Get)(uint16_t*, uint16_t*)>
int op_get_pair(uint32_t* a, uint32_t* b) {
  uint16_t x = 0, y = 0;
  Get(&x, &y);
  if (a) *a = x;
  if (b) *b = y;
  return 0;
}
int op_get_trigger(uint32_t which, uint32_t* start, uint32_t* end) {
  uint16_t s = 0, e = 0;
  img_vin_get_trigger(which, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return 0;
}
uint32_t op_get_vout_start(uint32_t which) { return img_vin_get_vout_start(which); }
int op_get_capture(uint32_t* x0, uint32_t* y0, uint32_t* x1, uint32_t* y1) {
  uint16_t sh = 0, sv = 0, eh = 0, ev = 0;
  img_vin_get_capture_window(&sh, &sv, &eh, &ev);
  if (x0) *x0 = sh;
  if (y0) *y0 = sv;
  if (x1) *x1 = eh;
  if (y1) *y1 = ev;
  return 0;
}
uint32_t op_get_blank() { return img_vin_get_blank_length(); }
uint32_t op_get_frame_length() { return img_vin_get_extra_word(); }
int op_get_lanes(uint32_t* low, uint32_t* high) {
  img_vin_get_nibbles(low, high);
  return 0;
}
int op_get_phy_words(uint32_t* four) {
  if (four == nullptr) return -1;
  const uint8_t* w = img_vin_get_extra_words();
  for (unsigned i = 0; i < 4; ++i) four[i] = load_le32(w + 4 * i);
  return 0;
}
int op_set_mipi1(uint32_t w) { return img_vin_set_mipi_cfg1(lo16(w)); }
int op_set_mipi2(uint32_t w) { return img_vin_set_mipi_cfg2(lo16(w)); }
int op_set_bdphy(uint32_t w) { return img_vin_set_mipi_bdphyctl(lo16(w)); }
int op_set_sdphy(uint32_t w) { return img_vin_set_mipi_sdphyctl(lo16(w)); }
uint32_t op_get_mipi1() { return img_vin_get_mipi_cfg1(); }
uint32_t op_get_mipi2() { return img_vin_get_mipi_cfg2(); }
uint32_t op_get_bdphy() { return img_vin_get_mipi_bdphyctl(); }
uint32_t op_get_sdphy() { return img_vin_get_mipi_sdphyctl(); }

const VIN_OPS kVinOps = {
    op_set_ctrl,
    op_set_inp_cfg,
    op_set_sync_width,
    op_set_h_offset,
    op_set_sync_total,
    op_set_min_active,
    op_set_trigger,
    op_set_vout_start,
    op_set_capture,
    op_set_blank,
    img_vin_set_vsync_timeout,
    img_vin_set_hsync_timeout,
    op_set_frame_length,
    op_set_lanes,
    op_set_phy_words,
    op_get_ctrl,
    op_get_inp_cfg,
    op_get_pair<img_vin_get_width>,
    op_get_pair<img_vin_get_h_offset>,
    op_get_pair<img_vin_get_vh>,
    op_get_pair<img_vin_get_min_vh>,
    op_get_trigger,
    op_get_vout_start,
    op_get_capture,
    op_get_blank,
    img_vin_get_vsync_timeout,
    img_vin_get_hsync_timeout,
    op_get_frame_length,
    op_get_lanes,
    op_get_phy_words,
    op_set_mipi1,
    op_set_mipi2,
    op_set_bdphy,
    op_set_sdphy,
    op_get_mipi1,
    op_get_mipi2,
    op_get_bdphy,
    op_get_sdphy,
};

}  // namespace

int img_vin_register_ops(void) { return vin_register(&kVinOps); }
