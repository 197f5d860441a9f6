// The A030DN01 LCD panel driver (see lcd_panel.h).
#include "src/devices/lcd_panel.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_mode.h"

namespace {

// Controls the panel by 16-bit SPI words and programs the video output to match it. Register
// writes pass through a030dn01_write_regs, which also records them in a shadow, and
// a030dn01_read_reg answers from that shadow without using the bus. a030dn01_docmd looks up a
// mode, applies its timing through lcd_apply_config and fills the channel's mode record. The
// direction functions later read that record, so a mode should be set before them.
// a030dn01_register offers all this through the LCD device table.
constexpr uint32_t kLogCat = 0x40000u;

uint8_t g_shadow[0x14];
uint8_t g_shadow_loaded;

// A word carries the register in its high byte and the value in its low byte: 0x0340 stores 0x40
// for register 3. Registers above 0x13, such as the 0x2b written by a030dn01_reg2b_clear, have no
// place in the shadow and are skipped.
void shadow_store(const uint16_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t reg = words[i] >> 8;
    if (reg <= 0x13) g_shadow[reg] = uint8_t(words[i]);
  }
  g_shadow_loaded = 1;
}

void write1(uint16_t w) { a030dn01_write_regs(&w, 1); }

// One row per supported mode. fc to lc and fr to lr are the inclusive active columns and lines,
// and the columns count clocks: 241 to 1680 is 1440, or 360 pixels at a cpp of 4. A new row has to
// keep these in agreement with width and height.
struct panel_mode {
  uint32_t mode;
  const char* debug;
  uint16_t clocks, lines;
  uint16_t fc, lc, fr, lr;
  uint32_t clock;
  uint8_t format, b, a;
  uint16_t width, height;
  uint8_t rate;
  uint16_t field_lines;
  uint8_t cpp;
  const char* name;
};

const panel_mode kModes[] = {
    {0x22, "init_a030dn01_960_240()", 1716, 263, 241, 1200, 21, 260, 27051402, 0, 0, 3, 960, 240, 1, 240, 1,
     "AUO_A030DN01_UPS051"},
    {0x29, "init_a030dn01_960_240_50()", 1728, 313, 241, 1200, 21, 260, 27043200, 0, 0, 3, 960, 240, 50, 240, 1,
     "AUO_A030DN01_UPS051"},
    {0x24, "init_a030dn01_360_240()", 1716, 263, 241, 1680, 21, 260, 27051402, 2, 0, 0, 360, 240, 1, 240, 4,
     "AUO_A030DN01_UPS052_NTSC"},
    {0x25, "init_a030dn01_360_288()", 1728, 313, 241, 1680, 23, 310, 27043200, 2, 0, 0, 360, 288, 50, 288, 4,
     "AUO_A030DN01_UPS052_PAL"},
    {0x26, "init_a030dn01_320_240()", 1716, 263, 241, 1520, 21, 260, 27051402, 2, 0, 0, 320, 240, 1, 240, 4,
     "AUO_A030DN01_UPS052_NTSC"},
};

// The background colours lcd_apply_config accepts, packed as Y, Cb, Cr from the high byte down.
const uint32_t kBackgrounds[] = {0x29f06e, 0x515af0, 0x6acade, 0x913622, 0xaaa610, 0xd21092, 0xeb8080};

// The table's slot-1 operation: the words are given by their DRAM address.
int load_shadow_op(LCD_DEV* dev, uint32_t words, uint32_t count) {
  return a030dn01_load_shadow(dev, words ? static_cast<const uint16_t*>(dram_ptr(words)) : nullptr, count);
}
int docmd_op(LCD_DEV* dev, uint32_t mode, uint32_t format_id) { return a030dn01_docmd(dev, mode, format_id); }
void reg2b_op(LCD_DEV* dev) { a030dn01_reg2b_clear(dev); }

}  // namespace

extern "C" {

int a030dn01_write_regs(const uint16_t* words, uint32_t count) {
  // The bus is set to 16-bit frames before every write, one frame for each register word.
  spi_config(0, 0, 0, 15, 500000);
  spi_write(0, 0, words, count);
  dly_tsk(2);
  shadow_store(words, count);
  return 0;
}

// Updates only the shadow; nothing is sent to the panel.
int a030dn01_load_shadow(LCD_DEV*, const uint16_t* words, uint32_t count) {
  if (!words || !count) return -1;
  shadow_store(words, count);
  return 0;
}

int lcd_apply_config(uint32_t ch, const lcd_config_t* c) {
  vout_set_sync_polarity(ch, VOUT_PATH_DIGITAL, c->hsync_pol & 0xffu, c->vsync_pol & 0xffu);
  if (c->tv_style) {
    // TV timing takes scan 0 or 1 only. This refusal comes after the sync polarity has already
    // been changed.
    if (c->scan > 1) {
      printk("The format %d is not supported", int(c->scan));
      return -1;
    }
    hdtv_set_mode(ch, c->scan ? 6u : 5u, 0, c->lcd_mode, VOUT_PATH_DIGITAL);
  } else if (c->lcd_mode == 0) {
    lcd_mode_rgb_a(ch, c->scan, c->scan_arg, c->pixel_clock);
  } else if (c->lcd_mode == 1) {
    lcd_mode_bt656(ch, c->scan, c->pixel_clock);
  } else {
    lcd_mode_rgb_b(ch, c->scan, c->scan_arg, c->pixel_clock);
  }
  if (c->tv_style) {
    // A tv_format of 0 leaves the digital format and its flags as they were. Otherwise bit i of
    // tv_flags drives flag i, so 0x05 sets flags 0 and 2 and clears the other four.
    if (c->tv_format) {
      vout_set_digital_format(ch, c->divider & 0xffu, c->tv_format & 0xffu, c->fmt_b & 0xffu, c->fmt_a & 0xffu,
                              c->data_option & 0xffu);
      for (uint32_t i = 0; i < 6; ++i) vout_set_digital_flag(ch, i, (c->tv_flags >> i) & 1u);
    }
  } else {
    vout_set_digital_format(ch, c->divider & 0xffu, c->data_format & 0xffu, c->fmt_b & 0xffu, c->fmt_a & 0xffu,
                            c->data_option & 0xffu);
  }
  vout_set_frame_size(ch, c->frame_clocks, c->frame_lines0, c->frame_lines1);
  vout_set_hsync(ch, VOUT_PATH_DIGITAL, c->hsync_start, c->hsync_end);
  vout_set_vsync(ch, VOUT_PATH_DIGITAL, 0, c->vs0_start_col, c->vs0_start_row, c->vs0_end_col, c->vs0_end_row);
  // With scan 2 only the first vsync and active window are programmed; other values also need the
  // vs1 and act1 fields.
  if (c->scan != 2)
    vout_set_vsync(ch, VOUT_PATH_DIGITAL, 1, c->vs1_start_col, c->vs1_start_row, c->vs1_end_col, c->vs1_end_row);
  vout_set_active_top(ch, c->act0_first_col, c->act0_last_col, c->act0_first_row & 0xffffu, c->act0_last_row & 0xffffu);
  if (c->scan != 2)
    vout_set_active_bottom(ch, c->act1_first_col, c->act1_last_col, c->act1_first_row & 0xffffu,
                           c->act1_last_row & 0xffffu);
  bool known = false;
  // A colour outside the table falls back to 16, 128, 128, which is black.
  for (uint32_t bg : kBackgrounds) known = known || bg == c->bg_ycbcr;
  if (known)
    vout_set_bg_color(ch, uint8_t(c->bg_ycbcr >> 16), uint8_t(c->bg_ycbcr >> 8), uint8_t(c->bg_ycbcr));
  else
    vout_set_bg_color(ch, 16, 128, 128);
  return 0;
}

int a030dn01_docmd(LCD_DEV* dev, uint32_t mode, uint32_t format_id) {
  const panel_mode* pm = nullptr;
  for (const panel_mode& m : kModes)
    if (m.mode == mode) pm = &m;
  // An unknown mode is refused before the output or the mode record is touched.
  if (!pm) return -1;
  // The slot number doubles as the video output channel.
  const uint32_t ch = dev ? dev->index : 0u;
  app_dbg_printf(kLogCat, "%s", pm->debug);
  lcd_config_t c;
  // Fields not set below stay 0; tv_style and lcd_mode at 0 select the lcd_mode_rgb_a path.
  memset(&c, 0, sizeof c);
  c.hsync_start = 0;
  c.hsync_end = 1;
  c.frame_clocks = pm->clocks;
  c.frame_lines0 = c.frame_lines1 = pm->lines;
  c.vs0_end_col = c.vs1_end_col = pm->lc;
  c.act0_first_col = c.act1_first_col = pm->fc;
  c.act0_last_col = c.act1_last_col = pm->lc;
  c.act0_first_row = c.act1_first_row = pm->fr;
  c.act0_last_row = c.act1_last_row = pm->lr;
  c.bg_ycbcr = 0x108080;
  c.scan = 2;
  c.data_format = pm->format;
  c.fmt_b = pm->b;
  c.fmt_a = pm->a;
  c.pixel_clock = pm->clock;
  lcd_apply_config(ch, &c);
  vout_mode_info_t* m = dve_get_mode_rec(ch);
  m->width = pm->width;
  m->height = pm->height;
  m->rate = pm->rate;
  m->field_lines = pm->field_lines;
  m->clocks_per_pixel = pm->cpp;
  // Clearing first and copying one byte less than the size keeps the name terminated.
  memset(m->name, 0, sizeof m->name);
  strncpy(m->name, pm->name, sizeof m->name - 1);
  m->mode_id = uint16_t(mode);
  m->format_id = uint16_t(format_id);
  // This field holds the direction for a030dn01_apply_direction, so a mode change returns it to 0.
  m->reserved = 0;
  m->mode_arg = 0;
  return 0;
}

void a030dn01_set_reg3(LCD_DEV*, uint32_t value) { write1(uint16_t(0x0300u | (value & 0xffu))); }
void a030dn01_set_reg13(LCD_DEV*, uint32_t value) { write1(uint16_t(0x0d00u | (value & 0xffu))); }

void a030dn01_set_balance(LCD_DEV*, uint32_t v) {
  uint32_t r0f = 0x40, r11 = 0x40;
  // The multiply and shift divide by 127. 128 leaves both registers at 0x40; above it only
  // register 0x0f rises and below it only 0x11, each up to 0x7f at 255 and 0. For example, 192
  // gives 0x5f in 0x0f, and 64 gives 0x5f in 0x11.
  if (v > 128) r0f = 0x40u + uint32_t((uint64_t(63u * (v - 128u) + 1u) * 0x10204081ull) >> 35);
  if (v < 128) r11 = 0x40u + ((63u * (128u - v)) >> 7);
  const uint16_t words[2] = {uint16_t(0x0f00u + (r0f & 0x7fu)), uint16_t(0x1100u + (r11 & 0x7fu))};
  a030dn01_write_regs(words, 2);
}

void a030dn01_reg2b_clear(LCD_DEV*) { write1(0x2b00); }

void a030dn01_set_direction(LCD_DEV* dev, uint32_t d) {
  // Any nonzero direction becomes 1, as it indexes a two-entry table: 0 sends 0x040b and 1 sends
  // 0x0408.
  d = d ? 1u : 0u;
  static const uint8_t kReg4[2] = {0x03, 0x00};
  write1(uint16_t(kReg4[d] | 0x408u));
  const uint32_t ch = dev ? dev->index : 0u;
  vout_mode_info_t* m = dve_get_mode_rec(ch);
  uint32_t format = 0, b = 0, a = 3;
  // The digital format is set anew from the recorded mode. For direction 0 these values equal the
  // mode's row in kModes; direction 1 changes b and a in the 960-wide modes only.
  switch (m->mode_id) {
    case A030DN01_MODE_960_240:
    case A030DN01_MODE_960_240_50:
      if (d) {
        b = 1;
        a = 5;
      }
      break;
    case A030DN01_MODE_360_240:
    case A030DN01_MODE_360_288:
    case A030DN01_MODE_320_240:
      format = 2;
      a = 0;
      break;
    default: break;
  }
  vout_set_digital_format(ch, 0, format, b, a, 0);
  // Remembered so that a030dn01_apply_direction can send the same setting again.
  m->reserved = uint16_t(d);
}

void a030dn01_apply_direction(LCD_DEV* dev, uint32_t) {
  const uint32_t ch = dev ? dev->index : 0u;
  const vout_mode_info_t* m = dve_get_mode_rec(ch);
  static const uint8_t kReg4[2] = {0x03, 0x00};
  // Rebuilds the register 4 word from the record and ignores the argument. Format 0x403 adds bit
  // 7, turning 0x040b into 0x048b.
  uint16_t w = uint16_t(kReg4[m->reserved ? 1 : 0] | 0x408u);
  if (m->format_id == 0x403) w |= 0x80u;
  write1(w);
}

void a030dn01_write_raw(LCD_DEV*, uint32_t* word) { write1(uint16_t(*word)); }

int a030dn01_read_reg(LCD_DEV*, uint32_t* word) {
  // The register is taken from bits 8 to 15, and the result keeps it above the value: asking with
  // 0x0300 while the shadow holds 0x40 returns 0x0340. A register beyond the shadow gives 0xffff.
  const uint32_t reg = (*word >> 8) & 0xffu;
  if (reg > 0x13) return 0xffff;
  return int((*word & 0xff00u) | g_shadow[reg]);
}

int a030dn01_config_dev(uint32_t, uint32_t, uint32_t) {
  app_dbg_printf(kLogCat, "a030dn01_config_dev(), but not AUO panel now");
  return 0;
}

void a030dn01_register(void) {
  LCD_DEV d;
  memset(&d, 0, sizeof d);
  strncpy(d.name, "AUO_A030DN01", sizeof d.name - 1);
  d.op[0].ab = load_shadow_op;
  d.op[1].ab = docmd_op;
  d.op[2].a = a030dn01_set_reg3;
  d.op[3].a = a030dn01_set_reg13;
  d.op[4].a = a030dn01_set_balance;
  d.op[5].v = reg2b_op;
  d.op[6].a = a030dn01_set_direction;
  // op[7] stays null, so lcd_dev_call8 returns -1 for this panel.
  d.op[8].a = a030dn01_apply_direction;
  d.op[9].pa = a030dn01_write_raw;
  d.op[10].pa_r = a030dn01_read_reg;
  d.op[11].ix = a030dn01_config_dev;
  for (uint32_t slot = 0; slot < 2; ++slot) {
    // Both slots share the operations and differ only in index, which the operations use as their
    // output channel.
    d.index = slot;
    lcd_dev_register(slot, &d);
    dve_get_mode_rec(slot)->format_id = 0x1009;
  }
}

void lcd_panel_register(void) { a030dn01_register(); }

}  // extern "C"
