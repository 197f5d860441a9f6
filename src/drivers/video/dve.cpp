// The on-chip video encoder: analog modes and NTSC/PAL programming (see dve.h).
#include "src/drivers/video/dve.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_mode.h"

namespace {

struct analog_timing {
  const char* name;
  uint32_t clock;
  uint8_t code;
  bool interlaced;
  uint16_t clocks, lines0, lines1;
  uint16_t hs, he;
  uint16_t fc0, lc0, fr0, lr0, fc1, lc1, fr1, lr1;
  uint8_t csc_m, csc_c;
  uint16_t width, height, field_lines;
  uint8_t rate;
  uint16_t format_id;  // 0: the caller's
  uint8_t cpp;
};

// By analog mode 1..8.
const analog_timing kAnalog[8] = {
    {"Analog TV 720@60P",
     74175824,
     5,
     false,
     1650,
     750,
     750,
     0,
     1,
     260,
     1539,
     25,
     744,
     260,
     1539,
     25,
     744,
     1,
     1,
     1280,
     720,
     720,
     1,
     0x1009,
     1},
    {"Analog TV 480P",
     27000000,
     2,
     false,
     858,
     525,
     525,
     0,
     1,
     122,
     841,
     36,
     515,
     122,
     841,
     36,
     515,
     1,
     1,
     720,
     480,
     480,
     1,
     0,
     1},
    {"Analog TV 1080I",
     74175824,
     7,
     true,
     2200,
     562,
     563,
     44,
     87,
     192,
     2111,
     20,
     559,
     192,
     2111,
     21,
     560,
     1,
     1,
     1920,
     1080,
     540,
     0,
     0x1009,
     1},
    {"Analog TV 576P",
     27000000,
     4,
     false,
     864,
     625,
     625,
     0,
     1,
     132,
     851,
     44,
     619,
     132,
     851,
     44,
     619,
     1,
     1,
     720,
     576,
     576,
     50,
     0,
     1},
    {"NTSC TV", 27000000, 1,  true, 1716, 263, 262, 0,   1,   273, 1712, 22, 261,
     273,       1712,     21, 260,  0,    0,   720, 480, 240, 0,   0,    2},
    {"PAL TV", 27000000, 3,  true, 1728, 313, 312, 0,   1,   286, 1725, 23, 310,
     286,      1725,     22, 309,  0,    0,   720, 576, 288, 25,  0,    2},
    {"Pipit Analog TV 720@50P",
     74250000,
     6,
     false,
     1980,
     750,
     750,
     0,
     1,
     260,
     1539,
     25,
     744,
     260,
     1539,
     25,
     744,
     1,
     1,
     1280,
     720,
     720,
     50,
     0x1009,
     1},
    {"Analog TV 1080I",
     74250000,
     8,
     true,
     2640,
     562,
     563,
     44,
     87,
     192,
     2111,
     20,
     559,
     192,
     2111,
     21,
     560,
     1,
     1,
     1920,
     1080,
     540,
     25,
     0x1009,
     1},
};

// Encoder register bytes as last written (a first programming starts from 0).
uint8_t g_shadow[256];

void wr(uint32_t reg, uint8_t v) {
  g_shadow[reg & 0xffu] = v;
  vout_dve_write(reg, v);
}

uint8_t upd(uint32_t reg, uint8_t clear, uint8_t set) { return uint8_t((g_shadow[reg & 0xffu] & ~clear) | set); }

void program_sd(uint32_t variant, uint32_t option, bool pal) {
  const bool v1 = variant != 0;
  if (pal) {
    wr(0x23, 0x2a);
    wr(0x22, 0x09);
    wr(0x21, 0x8a);
    wr(0x20, 0xcb);
  } else {
    wr(0x23, 0x21);
    wr(0x22, 0xf0);
    wr(0x21, 0x7c);
    wr(0x20, 0x1f);
  }
  for (uint32_t r = 0x27; r >= 0x24; --r) wr(r, 0);
  wr(0x28, upd(0x28, 0x0f, 0));
  if (pal || v1) {
    wr(0x2a, 0x7e);
    wr(0x2b, 0x7e);
  } else {
    wr(0x2a, 0x8c);
    wr(0x2b, 0x78);
  }
  wr(0x2c, 0x14);
  wr(0x2d, pal && v1 ? 0x10 : 0x08);
  wr(0x2e, upd(0x2e, 0xfc, uint8_t((option == 1 ? 0x20 : 0) | (4 << 2))));
  wr(0x2f, upd(0x2f, 0x0f, uint8_t(v1 ? 0x08 : 0)));
  if (pal) {
    wr(0x32, v1 ? 0 : 0xd3);
    wr(0x33, v1 ? 0 : 0x2d);
  } else {
    wr(0x32, v1 ? 0 : 0xc4);
    wr(0x33, 0);
  }
  wr(0x34, upd(0x34, 0x03, uint8_t(v1 ? 0 : 1)));
  wr(0x38, 0x08);
  wr(0x39, 0);
  for (uint32_t r = 0x3a; r <= 0x3c; ++r) wr(r, 0);
  wr(0x3d, 3);
  wr(0x3e, pal ? 0x5f : 0x59);
  for (uint32_t r = 0x41; r <= 0x45; ++r) wr(r, 0);
  for (uint32_t r = 0x48; r <= 0x4c; ++r) wr(r, 0);
  wr(0x4d, 0);
  for (uint32_t r = 0x4e; r <= 0x57; ++r) wr(r, 0);
  wr(0x58, 0x80);
  wr(0x59, uint8_t((g_shadow[0x59] & 0x08) | 0x5c));
  wr(0x5a, 0);
  wr(0x5b, 0);
  wr(0x60, upd(0x60, 0x03, 0));
  wr(0x61, upd(0x61, 0x7f, uint8_t(v1 ? 0x30 : 0)));
  wr(0x63, upd(0x63, 0x07, uint8_t(v1 ? 0x03 : 0)));
  wr(0x64, 0);
  wr(0x6d, 0);
  wr(0x6e, 0);
  vout_dve_write(0x6f, 0x10000);  // a word register
  if (v1) vout_set_analog_window(1, 1, 184, 784, 784);
}

}  // namespace

extern "C" {

int dve_docmd(VOUT_DEV* dev, uintptr_t mode_arg, uintptr_t format_arg, uintptr_t variant_arg, uintptr_t) {
  const uint32_t mode = uint32_t(mode_arg), format_id = uint32_t(format_arg), variant = uint32_t(variant_arg);
  if (mode == 0 || mode > 8) {
    printk("Unsupported TVE mode");
    return -1;
  }
  const uint32_t ch = dev ? dev->channel : 1u;
  const analog_timing& t = kAnalog[mode - 1];
  const bool sd = mode == 5 || mode == 6;
  vout_set_pixel_clock(ch, -1, t.clock);
  uint32_t word = (*vout_get_control(ch) & ~0x3fu) | VOUT_CTRL_PATH(VOUT_PATH_ANALOG) | t.code |
                  (t.interlaced ? VOUT_CTRL_INTERLACED : 0u);
  vout_set_control(ch, &word);
  vout_out_fields_t* f = vout_get_out_fields(ch);
  f->w[2] = f->w[3] = 0;
  f->w[4] = sd ? 0u : 1u;
  f->w[5] = f->w[16] = f->w[17] = sd ? 1u : 0u;
  vout_set_out_fields(ch, f);
  vout_mode_info_t* m = dve_get_mode_rec(ch);
  m->path_mask |= 2u;
  vout_set_frame_size(ch, t.clocks, t.lines0, t.lines1);
  vout_set_hsync(ch, VOUT_PATH_ANALOG, t.hs, t.he);
  if (sd) {
    vout_set_vsync(ch, VOUT_PATH_ANALOG, 0, 0, 0, 8, 0);
    vout_set_vsync(ch, VOUT_PATH_ANALOG, 1, 0, 16383, 1, 16383);
  } else {
    vout_set_vsync(ch, VOUT_PATH_ANALOG, 0, 0, 0, 0, 1);
    if (t.interlaced) vout_set_vsync(ch, VOUT_PATH_ANALOG, 1, 0, 0, 0, 1);
  }
  vout_set_active_top(ch, t.fc0, t.lc0, t.fr0, t.lr0);
  if (t.interlaced) vout_set_active_bottom(ch, t.fc1, t.lc1, t.fr1, t.lr1);
  vout_set_csc(ch, VOUT_PATH_ANALOG, t.csc_m, t.csc_c);
  if (mode == 5) vout_dev_op(DVE_DEVICE_NUMBER, 4, variant, 0, 0, 0);
  if (mode == 6) vout_dev_op(DVE_DEVICE_NUMBER, 5, variant, 0, 0, 0);
  if (mode == 2 || mode == 4) vout_set_analog_levels(ch, mode, format_id, 1);
  if (sd) vout_set_analog_levels(ch, mode, format_id, variant);
  m->width = t.width;
  m->height = t.height;
  m->rate = t.rate;
  m->field_lines = t.field_lines;
  m->clocks_per_pixel = t.cpp;
  memset(m->name, 0, sizeof m->name);
  strncpy(m->name, t.name, sizeof m->name - 1);
  m->mode_id = uint16_t(mode);
  m->mode_arg = uint16_t(variant);
  m->format_id = t.format_id ? t.format_id : uint16_t(format_id);
  m->reserved = 0;
  return 0;
}

int dve_hook(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }

int dve_set_option(VOUT_DEV*, uintptr_t on, uintptr_t, uintptr_t, uintptr_t) {
  wr(0x2e, upd(0x2e, 0x20, uint8_t(on ? 0x20 : 0)));
  return 0;
}

int dve_set_levels(VOUT_DEV* dev, uintptr_t level, uintptr_t, uintptr_t, uintptr_t) {
  const uint32_t ch = dev ? dev->channel : 1u;
  const vout_mode_info_t* m = dve_get_mode_rec(ch);
  vout_set_analog_levels(ch, m->mode_id, uint32_t(level), m->mode_arg);
  return 0;
}

int dve_program_ntsc(VOUT_DEV*, uintptr_t variant, uintptr_t option, uintptr_t, uintptr_t) {
  program_sd(uint32_t(variant), uint32_t(option), false);
  return 0;
}

int dve_program_pal(VOUT_DEV*, uintptr_t variant, uintptr_t option, uintptr_t, uintptr_t) {
  program_sd(uint32_t(variant), uint32_t(option), true);
  return 0;
}

int vout_dve_register(void) {
  VOUT_DEV d;
  memset(&d, 0, sizeof d);
  strncpy(d.name, DVE_DEVICE_NAME, sizeof d.name - 1);
  d.channel = 1;
  d.reserved = 0;
  d.ops[0] = dve_docmd;
  d.ops[1] = dve_hook;
  d.ops[2] = dve_set_option;
  d.ops[3] = dve_set_levels;
  d.ops[4] = dve_program_ntsc;
  d.ops[5] = dve_program_pal;
  dev_table_clear(DVE_DEVICE_NUMBER);
  return dev_table_register(DVE_DEVICE_NUMBER, &d);
}

uint8_t dve_shadow(uint32_t reg) { return g_shadow[reg & 0xffu]; }

}  // extern "C"
