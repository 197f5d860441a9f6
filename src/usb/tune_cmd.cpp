// The tuning class's command handlers and the four command groups:
// group 0 memory, group 1 camera facts, group 2 3A control, statistics and
// sensor-image settings, group 3 the image-pipeline parameters of the
// sensor-image manager, one get/set pair each. Every handler runs its own
// data phases (IN on pipe 3, OUT on pipe 2) and fills the reply block; the
// task has acknowledged the command before it calls the handler.
//
// Lengths and addresses that the host chooses are bounded here: a send
// never reads past the buffer it names and a receive never writes past
// the record or table it fills. A refused data phase is answered by the
// failure reply in its place (the host reads the reply where it expected
// the data); an OUT phase too long for its destination is read and
// dropped, so the next command block is read whole.
#include <string.h>

#include <array>

#include "kit/kernel/include/kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/iav/iav_task.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/usb/usb_aaa.h"

namespace {

constexpr uint8_t kIn = 3, kOut = 2;
constexpr uint32_t kXferBufSize = 0x20000;
constexpr uint32_t kStatRgbSize = 0x800, kStatCfaSize = 0x3080;
constexpr uint32_t kVignetteRec = 20;

// The transfer buffer (nothing writes it: it holds zeros) and the
// statistics destinations.
alignas(32) uint8_t g_xfer[kXferBufSize];
alignas(32) uint8_t g_stat_rgb[kStatRgbSize];
alignas(32) uint8_t g_stat_cfa[kStatCfaSize];

int si(uint32_t code, uint32_t mode, void* p) { return QMV_sensor_img_cmd(code, mode, mw_arg_of(p)); }
int si_value(uint32_t code, uint32_t mode, uint8_t v) { return QMV_sensor_img_cmd(code, mode, v); }

int ok(usrp_reply_t* r) {
  usrp_reply_ok(r);
  return 0;
}
int err(usrp_reply_t* r) {
  usrp_reply_err(r);
  return 254;
}
int by(bool good, usrp_reply_t* r) { return good ? ok(r) : err(r); }

bool send(const void* p, uint32_t n) { return usb_aaa_send(kIn, p, n, nullptr) == 0; }
bool recv(void* p, uint32_t n) {
  uint32_t got = 0;
  return usb_aaa_recv(kOut, p, n, &got) == 0 && got == n;
}

// Reads and drops an OUT phase of n bytes (one that has no place).
void drain(uint32_t n) {
  uint8_t scratch[512];
  while (n > 0) {
    const uint32_t k = n < sizeof scratch ? n : static_cast<uint32_t>(sizeof scratch);
    uint32_t got = 0;
    if (usb_aaa_recv(kOut, scratch, k, &got) != 0 || got == 0) return;
    n -= got < n ? got : n;
  }
}

// A DRAM region the manager references, as a pointer: null unless all of
// [addr, addr + n) lies in DRAM.
uint8_t* region(uint32_t addr, uint32_t n) {
  if (addr == 0) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(dram_ptr(addr));
  if (p == nullptr || (n > 0 && dram_ptr(addr + n - 1) == nullptr)) return nullptr;
  return p;
}

// ---- group 0: memory ------------------------------------------------------

int h_nop(const usrp_cmd_t*, usrp_reply_t*) { return 0; }
int h_ok(const usrp_cmd_t*, usrp_reply_t* r) { return ok(r); }
int h_fail(const usrp_cmd_t*, usrp_reply_t* r) { return err(r); }

// 0x001: the phase has no destination; it is read and dropped.
int h_001(const usrp_cmd_t* c, usrp_reply_t* r) {
  drain(c->size[0]);
  return err(r);
}

// 0x003: the host's length from the DSP picture buffer of the last raw
// capture (status word 0x38), at most the whole raw picture (its pitch
// times its height); nothing when the DSP is not encoding or holds no raw
// picture.
int h_003(const usrp_cmd_t* c, usrp_reply_t* r) {
  const uint32_t addr = iav_get_enc_word38();
  uint32_t raw[4] = {};
  if (addr == 0 || iav_get_raw_info(raw) != 0 || raw[0] != addr) return err(r);
  const uint64_t picture = static_cast<uint64_t>(raw[1]) * raw[3];
  if (c->size[0] > picture) return err(r);
  const uint8_t* p = region(addr, c->size[0]);
  if (p == nullptr) return err(r);
  return by(send(p, c->size[0]), r);
}

// 0x004: the current picture's two buffers (luma, then chroma), each at
// most the picture's pitch times its height; the reply follows the
// second send only.
int h_004(const usrp_cmd_t* c, usrp_reply_t* r) {
  uint32_t pic[5] = {};
  if (iav_get_enc_pic_info(pic) != 0) return err(r);
  const uint64_t plane = static_cast<uint64_t>(pic[2]) * pic[4];
  if (c->size[0] > plane || c->size[1] > plane) return err(r);
  const uint8_t* y = region(pic[0], c->size[0]);
  const uint8_t* uv = region(pic[1], c->size[1]);
  if (y == nullptr || uv == nullptr) return err(r);
  (void)send(y, c->size[0]);
  return by(send(uv, c->size[1]), r);
}

// 0x005: the host's length from the transfer buffer, at most all of it.
int h_005(const usrp_cmd_t* c, usrp_reply_t* r) {
  if (c->size[0] > kXferBufSize) return err(r);
  return by(send(g_xfer, c->size[0]), r);
}

// ---- group 1: camera facts ---------------------------------------------------

int h_100(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t b[4];
  store_le32(b, 5100);
  return by(send(b, 4), r);
}

int h_101(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t a[4], b[4];
  store_le32(a, 0x00020004u);
  store_le32(b, 1);
  if (!send(a, 4)) return err(r);
  return by(send(b, 4), r);
}

// 0x103: the video-input status record with the DSP's sizes in it.
int h_103(const usrp_cmd_t*, usrp_reply_t* r) {
  uint32_t enc[5] = {}, pic[5] = {};
  const bool have_enc = iav_get_enc_info(enc) == 0;
  const bool have_pic = iav_get_enc_pic_info(pic) == 0;
  uint8_t rec[40] = {};
  if (QMV_sensor_img_cmd(IS2_GET_VIN_STATUS, mw_arg_of(rec), 0) < 0) memset(rec, 0, sizeof rec);
  if (have_enc) {
    store_le16(rec + 12, static_cast<uint16_t>(enc[3]));
    store_le16(rec + 14, static_cast<uint16_t>(enc[4]));
    store_le16(rec + 24, static_cast<uint16_t>(enc[2]));
  }
  if (have_pic) {
    store_le16(rec + 20, static_cast<uint16_t>(pic[3]));
    store_le16(rec + 22, static_cast<uint16_t>(pic[4]));
    store_le16(rec + 26, static_cast<uint16_t>(pic[2]));
  }
  return by(send(rec, sizeof rec), r);
}

int h_104(const usrp_cmd_t*, usrp_reply_t* r) {
  sensor_agc_info a{};
  uint8_t b[32] = {};
  if (sensor_get_agc_info(&a) >= 0) {
    store_le16(b, a.steps);
    store_le16(b + 2, a.per_double);
    store_le16(b + 4, a.index_0db);
    store_le16(b + 6, a.one);
    memcpy(b + 8, a.reserved, sizeof a.reserved);
  }
  return by(send(b, sizeof b), r);
}

int h_10b(const usrp_cmd_t*, usrp_reply_t* r) {
  sensor_shutter_info s{};
  uint8_t b[32] = {};
  if (sensor_get_shutter_info(&s) >= 0)
    for (unsigned i = 0; i < 16; ++i) store_le16(b + 2 * i, s.w[i]);
  return by(send(b, sizeof b), r);
}

int h_10c(const usrp_cmd_t*, usrp_reply_t* r) {
  LENS_INFO l{};
  (void)lens_get_info(&l);
  uint8_t b[10] = {};
  b[0] = (l.capability & 0x08u) ? 1 : 0;
  b[1] = (l.capability & 0x18u) == 0x18u ? 1 : 0;
  store_le16(b + 2, l.iris_range);
  store_le16(b + 4, l.iris_open);
  store_le16(b + 6, l.iris_smallest);
  store_le16(b + 8, l.iris_double);
  return by(send(b, sizeof b), r);
}

// ---- group 2: 3A control, statistics, sensor-image settings ----------------------

int h_200(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t b[8] = {};
  (void)QMV_img_algo_cmd(0xc5001041u, mw_arg_of(b), 0);
  return by(send(b, 8), r);
}

int h_201(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t b[8];
  if (!recv(b, 8)) return err(r);
  return by(QMV_img_algo_cmd(0xc5001040u, mw_arg_of(b), 0) >= 0, r);
}

int h_205(const usrp_cmd_t*, usrp_reply_t* r) {
  (void)QMV_sensor_img_cmd(IS2_AAA_STAT_SETUP, mw_arg_of(g_stat_rgb), mw_arg_of(g_stat_cfa));
  if (!send(g_stat_rgb, kStatRgbSize)) return err(r);
  return by(send(g_stat_cfa, kStatCfaSize), r);
}

int h_206(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t b[76] = {};
  (void)is2_get_param(IS2_PARAM_AF_FILTER, b);
  return by(send(b, sizeof b), r);
}

int h_207(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t b[76];
  if (!recv(b, sizeof b)) return err(r);
  (void)is2_set_param(IS2_PARAM_AF_FILTER, b);
  uint8_t t[28] = {};
  (void)si(IS2_GET_AF_TILE_CONFIG, 0, t);
  t[18] = b[30];
  memcpy(t + 20, b + 60, 2);
  memcpy(t + 22, b + 62, 2);
  memcpy(t + 24, b + 68, 2);
  memcpy(t + 26, b + 70, 2);
  (void)si(IS2_SET_AF_TILE_CONFIG, 0, t);
  return ok(r);
}

// The tile configuration's first eight fields in the wire's order.
constexpr unsigned kTileOrder[8] = {4, 5, 0, 1, 2, 3, 6, 7};

int h_215(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t t[28] = {}, w[24] = {};
  (void)si(IS2_GET_AF_TILE_CONFIG, 0, t);
  for (unsigned i = 0; i < 8; ++i) memcpy(w + 2 * i, t + 2 * kTileOrder[i], 2);
  return by(send(w, sizeof w), r);
}

int h_216(const usrp_cmd_t*, usrp_reply_t* r) {
  uint8_t t[28] = {}, w[24];
  if (!recv(w, sizeof w)) return err(r);
  (void)si(IS2_GET_AF_TILE_CONFIG, 0, t);
  for (unsigned i = 0; i < 8; ++i) memcpy(t + 2 * kTileOrder[i], w + 2 * i, 2);
  return by(si(IS2_SET_AF_TILE_CONFIG, 0, t) >= 0, r);
}

int h_217(const usrp_cmd_t* c, usrp_reply_t* r) {
  uint8_t b[22] = {};
  (void)QMV_img_algo_cmd(0xc500105au, usb_aaa_mode(c), mw_arg_of(b));
  return by(send(b, sizeof b), r);
}

void still_note(const usrp_cmd_t* c) {
  if (usb_aaa_mode(c) != 0) printk("IA2-EXP module doesn't support setting still parameters");
}

// 0x218 and 0x21a: the exposure record of the IA-EXP module. 0x218's
// declared phase is 22 bytes: it is read whole, its first 16 applied.
int apply_exp(const usrp_cmd_t* c, usrp_reply_t* r, uint32_t len) {
  still_note(c);
  uint8_t b[22] = {};
  if (!recv(b, len)) return err(r);
  return by(QMV_img_algo_cmd(0xc50010d0u, 1, mw_arg_of(b)) >= 0, r);
}
int h_218(const usrp_cmd_t* c, usrp_reply_t* r) { return apply_exp(c, r, 22); }
int h_21a(const usrp_cmd_t* c, usrp_reply_t* r) { return apply_exp(c, r, 16); }

int h_219(const usrp_cmd_t* c, usrp_reply_t* r) {
  still_note(c);
  uint8_t b[16] = {};
  (void)QMV_img_algo_cmd(0xc50010a5u, 1, mw_arg_of(b));
  return usrp_reply_by_flag(r, send(b, sizeof b) ? 1 : 0);
}

// ---- group 3: image-pipeline parameters ------------------------------------------

// One plain get/set pair: the command codes (0xGII), the manager's codes,
// the record size, always mode 0, the set passes the value itself, an
// image-algorithm code with the mode as argument.
struct Pair {
  uint16_t get, set;
  uint32_t get_code, set_code;
  uint16_t size;
  bool mode0;
  bool value;
  bool algo;
};

constexpr Pair kPairs[] = {
    {0x211, 0x212, IS2_GET_AE_TILE_CONFIG, IS2_SET_AE_TILE_CONFIG, 24, true, false, false},
    {0x213, 0x214, IS2_GET_AWB_TILE_CONFIG, IS2_SET_AWB_TILE_CONFIG, 32, true, false, false},
    {0x300, 0x301, IS2_GET_STATIC_BLACK_LEVEL, IS2_SET_STATIC_BLACK_LEVEL, 8, false, false, false},
    {0x302, 0x303, IS2_GET_AUTO_BAD_PIXEL_CORRECTION, IS2_SET_AUTO_BAD_PIXEL_CORRECTION, 3, false, false, false},
    {0x304, 0x305, 0xc50010a4u, 0xc50010a3u, 6, false, false, true},
    {0x30a, 0x30b, IS2_GET_TONE_CURVE, IS2_SET_TONE_CURVE, 1540, false, false, false},
    {0x30c, 0x30d, IS2_GET_RGB_TO_YUV_MATRIX, IS2_SET_RGB_TO_YUV_MATRIX, 28, false, false, false},
    {0x314, 0x315, IS2_GET_CFA_NOISE_FILTER, IS2_SET_CFA_NOISE_FILTER, 56, false, false, false},
    {0x316, 0x317, IS2_GET_DGAIN_SATURATION, IS2_SET_DGAIN_SATURATION, 20, true, false, false},
    {0x318, 0x319, IS2_GET_CHROMA_MEDIAN_FILTER, IS2_SET_CHROMA_MEDIAN_FILTER, 8, false, false, false},
    {0x31e, 0x31f, IS2_GET_CFA_LEAKAGE_FILTER, IS2_SET_CFA_LEAKAGE_FILTER, 8, false, false, false},
    {0x320, 0x321, IS2_GET_ANTI_ALIASING, IS2_SET_ANTI_ALIASING, 1, false, true, false},
    {0x324, 0x325, IS2_GET_LOCAL_EXPOSURE, IS2_SET_LOCAL_EXPOSURE, 518, false, false, false},
    {0x326, 0x327, IS2_GET_CHROMA_SCALE, IS2_SET_CHROMA_SCALE, 258, false, false, false},
    {0x328, 0x329, 0xb60010a9u, 0xb60010a8u, 13, false, false, false},
    {0x35a, 0x35b, IS2_GET_LUMA_HF_NOISE_REDUCTION, IS2_SET_LUMA_HF_NOISE_REDUCTION, 1, false, true, false},
    {0x35c, 0x35d, IS2_GET_SHARPENING_FIR, IS2_SET_SHARPENING_FIR, 24, false, false, false},
    {0x35e, 0x35f, IS2_GET_SHARPENING_CORING, IS2_SET_SHARPENING_CORING, 256, false, false, false},
    {0x360, 0x361, IS2_GET_SHARPEN_SIGNAL_RETAIN_LEVEL, IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, 1, false, true, false},
    {0x362, 0x363, IS2_GET_SHARPENING_LEVEL_MINIMUM, IS2_SET_SHARPENING_LEVEL_MINIMUM, 7, false, false, false},
    {0x364, 0x365, IS2_GET_SHARPENING_LEVEL_OVERALL, IS2_SET_SHARPENING_LEVEL_OVERALL, 7, false, false, false},
    {0x366, 0x367, IS2_GET_SHARPENING_MAX_CHANGE, IS2_SET_SHARPENING_MAX_CHANGE, 2, false, false, false},
    {0x368, 0x369, IS2_GET_SPATIAL_FILTER, IS2_SET_SPATIAL_FILTER, 4, false, false, false},
    {0x36a, 0x36b, IS2_GET_VIDEO_MCTF_SIMPLE, IS2_SET_VIDEO_MCTF_SIMPLE, 8, false, false, false},
    {0x36c, 0x36d, IS2_GET_LUMA_HF_NOISE_REDUCTION, IS2_SET_LUMA_HF_NOISE_REDUCTION, 1, false, true, false},
};
constexpr uint32_t kRecordMax = 1540;

uint16_t code_of(const usrp_cmd_t* c) { return static_cast<uint16_t>(c->command & 0xfffu); }

const Pair* pair_of(uint16_t code, bool set) {
  for (const Pair& p : kPairs)
    if ((set ? p.set : p.get) == code) return &p;
  return nullptr;
}

int call(const Pair& p, uint32_t mode, void* rec) {
  if (p.algo) return QMV_img_algo_cmd(p.get_code, mode, mw_arg_of(rec));
  return si(p.get_code, mode, rec);
}

int h_get(const usrp_cmd_t* c, usrp_reply_t* r) {
  const Pair* p = pair_of(code_of(c), false);
  if (p == nullptr) return err(r);
  static uint8_t rec[kRecordMax];
  memset(rec, 0, p->size);
  const uint32_t mode = p->mode0 ? 0 : usb_aaa_mode(c);
  (void)call(*p, mode, rec);
  return by(send(rec, p->size), r);
}

int h_set(const usrp_cmd_t* c, usrp_reply_t* r) {
  const Pair* p = pair_of(code_of(c), true);
  if (p == nullptr) return err(r);
  static uint8_t rec[kRecordMax];
  if (!recv(rec, p->size)) return err(r);
  const uint32_t mode = p->mode0 ? 0 : usb_aaa_mode(c);
  int res;
  if (p->algo)
    res = QMV_img_algo_cmd(p->set_code, mode, mw_arg_of(rec));
  else if (p->value)
    res = si_value(p->set_code, mode, rec[0]);
  else
    res = si(p->set_code, mode, rec);
  return by(res >= 0, r);
}

// Vignette: the 20-byte record and its four tables of 2,178 bytes.
int h_306(const usrp_cmd_t* c, usrp_reply_t* r) {
  uint8_t rec[kVignetteRec] = {};
  if (si(IS2_GET_VIGNETTE, usb_aaa_mode(c), rec) < 0) memset(rec, 0, sizeof rec);
  if (!send(rec, sizeof rec)) return err(r);
  if (rec[0] == 0) return ok(r);
  uint8_t* t[4];
  for (unsigned i = 0; i < 4; ++i) {
    t[i] = region(load_le32(rec + 4 + 4 * i), IS2_VIGNETTE_TABLE);
    if (t[i] == nullptr) return ok(r);
  }
  for (uint8_t* p : t)
    if (!send(p, IS2_VIGNETTE_TABLE)) return err(r);
  return ok(r);
}

// The set honours the host's enable byte (the record's bytes 0-3); the
// tables come into the manager's own tables, or when the stored record
// names none yet, into a block of pool 1, from which the manager copies
// them into its own.
int h_307(const usrp_cmd_t* c, usrp_reply_t* r) {
  const uint8_t mode = usb_aaa_mode(c);
  uint8_t host[kVignetteRec];
  if (!recv(host, sizeof host)) return err(r);
  uint8_t rec[kVignetteRec] = {};
  if (si(IS2_GET_VIGNETTE, mode, rec) < 0) memset(rec, 0, sizeof rec);
  memcpy(rec, host, 4);
  VP staging = nullptr;
  bool good = true;
  if (rec[0] != 0) {
    for (unsigned i = 0; i < 4 && good; ++i) {
      uint8_t* t = region(load_le32(rec + 4 + 4 * i), IS2_VIGNETTE_TABLE);
      if (t == nullptr) {
        if (staging == nullptr && pget_mpl(1, 4 * IS2_VIGNETTE_TABLE, &staging) != E_OK) staging = nullptr;
        if (staging == nullptr) {
          drain((4 - i) * IS2_VIGNETTE_TABLE);
          return err(r);
        }
        t = static_cast<uint8_t*>(staging) + i * IS2_VIGNETTE_TABLE;
        store_le32(rec + 4 + 4 * i, dram_bus(t));
      }
      good = recv(t, IS2_VIGNETTE_TABLE);
    }
  }
  if (good) good = si(IS2_SET_VIGNETTE, mode, rec) >= 0;
  if (staging != nullptr) rel_mpl(1, staging);
  return by(good, r);
}

// Colour correction: the 4-byte record (the colour table's address), the
// register table (18,752 bytes) and the colour table (17,536 bytes).
int h_308(const usrp_cmd_t* c, usrp_reply_t* r) {
  const uint8_t mode = usb_aaa_mode(c);
  uint8_t cc[4] = {}, reg[4] = {};
  (void)si(IS2_GET_COLOR_CORRECTION, mode, cc);
  (void)si(IS2_GET_CC_REG_BUF, mode, reg);
  const uint8_t* table = region(load_le32(cc), IS2_CC3D_SIZE);
  const uint8_t* regs = region(load_le32(reg), IS2_CC_REG_SIZE);
  if (!send(cc, 4)) return err(r);
  if (regs == nullptr || table == nullptr) return err(r);
  if (!send(regs, IS2_CC_REG_SIZE)) return err(r);
  return by(send(table, IS2_CC3D_SIZE), r);
}

int h_309(const usrp_cmd_t* c, usrp_reply_t* r) {
  const uint8_t mode = usb_aaa_mode(c);
  uint8_t cc[4] = {}, reg[4] = {}, unused[4];
  (void)si(IS2_GET_COLOR_CORRECTION, mode, cc);
  (void)si(IS2_GET_CC_REG_BUF, mode, reg);
  uint8_t* table = region(load_le32(cc), IS2_CC3D_SIZE);
  uint8_t* regs = region(load_le32(reg), IS2_CC_REG_SIZE);
  if (!recv(unused, 4)) return err(r);
  if (regs == nullptr || table == nullptr) {
    drain(IS2_CC_REG_SIZE);
    drain(IS2_CC3D_SIZE);
    return err(r);
  }
  if (!recv(regs, IS2_CC_REG_SIZE)) return err(r);
  if (!recv(table, IS2_CC3D_SIZE)) return err(r);
  if (si(IS2_SET_COLOR_CORRECTION, mode, cc) < 0) return err(r);
  return by(si(IS2_SET_CC_REG, mode, reg) >= 0, r);
}

// Fixed-pattern noise: the 16-byte record and its map, whose size follows
// from the map mode, the width (rounded up to 256) and the height.
uint32_t fpn_map_size(uint8_t mode, uint16_t w, uint16_t h) {
  const uint32_t wr = (static_cast<uint32_t>(w) + 255u) & ~255u;
  switch (mode) {
    case 0: return 0;
    case 1: return wr * h;
    case 2: return wr * h / 2;
    case 3: return wr * h / 8;
    default: printk("unsupportted fpn mode\r\n"); return 0;
  }
}

int h_322(const usrp_cmd_t* c, usrp_reply_t* r) {
  uint8_t rec[16] = {};
  (void)si(IS2_GET_FPN_LEVEL, usb_aaa_mode(c), rec);
  const uint32_t size = fpn_map_size(rec[0], load_le16(rec + 2), load_le16(rec + 4));
  if (!send(rec, sizeof rec)) return err(r);
  if (rec[0] == 0 || size == 0) return ok(r);
  const uint8_t* map = region(load_le32(rec + 8), size);
  if (map == nullptr) return err(r);
  return by(send(map, size), r);
}

// The host's count of the map phase (word 6) fills the stored map only up
// to the size that the stored width and height give for the mode: a
// longer count is read and dropped, nothing applied.
int h_323(const usrp_cmd_t* c, usrp_reply_t* r) {
  const uint8_t mode = usb_aaa_mode(c);
  uint8_t host[16];
  if (!recv(host, sizeof host)) return err(r);
  uint8_t rec[16] = {};
  (void)si(IS2_GET_FPN_LEVEL, mode, rec);
  rec[0] = host[0];
  if (rec[0] != 0) {
    const uint32_t count = c->size[2];
    const uint32_t size = fpn_map_size(rec[0], load_le16(rec + 2), load_le16(rec + 4));
    uint8_t* map = region(load_le32(rec + 8), size);
    if (map == nullptr || count > size) {
      printk("fpn map of %u bytes refused (room %u)", static_cast<unsigned>(count),
             static_cast<unsigned>(map ? size : 0));
      drain(count);
      return err(r);
    }
    if (!recv(map, count)) return err(r);
  }
  return by(si(IS2_CONFIG_FPN_LEVEL, mode, rec) >= 0, r);
}

// ---- the tables -------------------------------------------------------------------------

struct Row {
  uint16_t id;
  aaa_cmd_handler h;
  uint32_t phases;
  int32_t s0, s1, s2;
};
constexpr int32_t kAny = -1;

template <size_t N, size_t M>
constexpr std::array<aaa_cmd_entry, N> table(uint32_t base, const Row (&rows)[M]) {
  std::array<aaa_cmd_entry, N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = aaa_cmd_entry{base + static_cast<uint32_t>(i), usrp_not_supported, 0, {}};
  for (const Row& r : rows) t[r.id] = aaa_cmd_entry{base + r.id, r.h, r.phases, {r.s0, r.s1, r.s2, 0}};
  return t;
}

constexpr Row kG0[] = {
    {0x00, h_ok, 0, 0, 0, 0},     {0x01, h_001, 1, kAny, 0, 0},    {0x02, h_fail, 0, 0, 0, 0},
    {0x03, h_003, 1, kAny, 0, 0}, {0x04, h_004, 2, kAny, kAny, 0}, {0x05, h_005, 1, kAny, 0, 0},
};
constexpr Row kG1[] = {
    {0x00, h_100, 1, 4, 0, 0},     {0x01, h_101, 2, 4, 4, 0},  {0x02, h_nop, 1, 20, 0, 0},
    {0x03, h_103, 1, 40, 0, 0},    {0x04, h_104, 1, 32, 0, 0}, {0x05, h_nop, 1, 22324, 0, 0},
    {0x06, h_nop, 1, 22324, 0, 0}, {0x07, h_nop, 0, 0, 0, 0},  {0x08, h_nop, 1, 4, 0, 0},
    {0x09, h_nop, 1, 76, 0, 0},    {0x0a, h_nop, 0, 0, 0, 0},  {0x0b, h_10b, 1, 32, 0, 0},
    {0x0c, h_10c, 1, 10, 0, 0},
};
constexpr Row kG2[] = {
    {0x00, h_200, 1, 8, 0, 0},        {0x01, h_201, 1, 8, 0, 0},  {0x04, h_nop, 3, 24, 32, 24},
    {0x05, h_205, 2, 2048, 12416, 0}, {0x06, h_206, 1, 76, 0, 0}, {0x07, h_207, 1, 76, 0, 0},
    {0x11, h_get, 1, 24, 0, 0},       {0x12, h_set, 1, 24, 0, 0}, {0x13, h_get, 1, 32, 0, 0},
    {0x14, h_set, 1, 32, 0, 0},       {0x15, h_215, 1, 24, 0, 0}, {0x16, h_216, 1, 24, 0, 0},
    {0x17, h_217, 1, 22, 0, 0},       {0x18, h_218, 1, 22, 0, 0}, {0x19, h_219, 1, 16, 0, 0},
    {0x1a, h_21a, 1, 16, 0, 0},
};
constexpr Row kG3[] = {
    {0x00, h_get, 1, 8, 0, 0},         {0x01, h_set, 1, 8, 0, 0},        {0x02, h_get, 3, 3, 768, 768},
    {0x03, h_set, 3, 3, 768, 768},     {0x04, h_get, 2, 1, 6, 0},        {0x05, h_set, 2, 1, 6, 0},
    {0x06, h_306, 2, 1, 20, 0},        {0x07, h_307, 2, 1, 20, 0},       {0x08, h_308, 3, 4, 18752, 17536},
    {0x09, h_309, 3, 4, 18752, 17536}, {0x0a, h_get, 1, 1540, 0, 0},     {0x0b, h_set, 1, 1540, 0, 0},
    {0x0c, h_get, 1, 28, 0, 0},        {0x0d, h_set, 1, 28, 0, 0},       {0x0e, h_nop, 1, 8, 0, 0},
    {0x0f, h_nop, 1, 8, 0, 0},         {0x10, h_nop, 1, 18, 0, 0},       {0x11, h_nop, 1, 18, 0, 0},
    {0x12, h_nop, 1, 18, 0, 0},        {0x13, h_nop, 2, 18, 528, 0},     {0x14, h_get, 1, 56, 0, 0},
    {0x15, h_set, 1, 56, 0, 0},        {0x16, h_get, 1, 20, 0, 0},       {0x17, h_set, 1, 20, 0, 0},
    {0x18, h_get, 1, 8, 0, 0},         {0x19, h_set, 1, 8, 0, 0},        {0x1e, h_get, 1, 8, 0, 0},
    {0x1f, h_set, 1, 8, 0, 0},         {0x20, h_get, 1, 1, 0, 0},        {0x21, h_set, 1, 1, 0, 0},
    {0x22, h_322, 3, 16, 1024, kAny},  {0x23, h_323, 3, 16, 1024, kAny}, {0x24, h_get, 1, 518, 0, 0},
    {0x25, h_set, 1, 518, 0, 0},       {0x26, h_get, 1, 258, 0, 0},      {0x27, h_set, 1, 258, 0, 0},
    {0x28, h_get, 1, 13, 0, 0},        {0x29, h_set, 1, 13, 0, 0},       {0x3c, h_nop, 1, 8, 0, 0},
    {0x3d, h_nop, 1, 8, 0, 0},         {0x3e, h_nop, 1, 286, 0, 0},      {0x3f, h_nop, 1, 286, 0, 0},
    {0x5a, h_get, 1, 1, 0, 0},         {0x5b, h_set, 1, 1, 0, 0},        {0x5c, h_get, 1, 24, 0, 0},
    {0x5d, h_set, 1, 24, 0, 0},        {0x5e, h_get, 1, 256, 0, 0},      {0x5f, h_set, 1, 256, 0, 0},
    {0x60, h_get, 1, 1, 0, 0},         {0x61, h_set, 1, 1, 0, 0},        {0x62, h_get, 1, 7, 0, 0},
    {0x63, h_set, 1, 7, 0, 0},         {0x64, h_get, 1, 7, 0, 0},        {0x65, h_set, 1, 7, 0, 0},
    {0x66, h_get, 1, 2, 0, 0},         {0x67, h_set, 1, 2, 0, 0},        {0x68, h_get, 1, 4, 0, 0},
    {0x69, h_set, 1, 4, 0, 0},         {0x6a, h_get, 1, 8, 0, 0},        {0x6b, h_set, 1, 8, 0, 0},
    {0x6c, h_get, 1, 1, 0, 0},         {0x6d, h_set, 1, 1, 0, 0},
};

constexpr auto kGroup0 = table<6>(0x000, kG0);
constexpr auto kGroup1 = table<13>(0x000, kG1);
constexpr auto kGroup2 = table<27>(0x000, kG2);
constexpr auto kGroup3 = table<110>(0x300, kG3);

}  // namespace

extern "C" const aaa_group aaa_groups[4] = {
    {0, 5, kGroup0.data()},
    {1, 0x0c, kGroup1.data()},
    {2, 0x1a, kGroup2.data()},
    {3, 0x6d, kGroup3.data()},
};
