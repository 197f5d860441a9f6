// Video-output channels: channel records, register layer, colour tables and
// clock loops (see vout.h).
#include "src/drivers/video/vout.h"

#include <string.h>
#include "src/arch/soc_map.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/video/vout_clk.h"

namespace {

constexpr uint32_t kFreeCounter = SOC_TIMER_BASE + 0x10u;  // timer 2: down-counter on the APB clock
constexpr uint32_t kIrqDspFrame = 39, kIrqCh1 = 1, kIrqCh0 = 44;

// Clock-loop state.
struct vout_swpll_t {
  // Interrupt counts per source. The loops use them as gates: the TV loop waits for a first DSP
  // frame, the LCD loop for more than ten channel 1 interrupts.
  uint32_t n_dsp, n_ch1, n_ch0;
  // Counter values taken at the latest interrupt of each source; the counter runs down, so a later
  // stamp is normally the smaller number.
  uint32_t t_dsp, t_ch1, t_ch0;
  uint32_t period, unit;  // APB Hz, APB / 1024
  int32_t tv_ref;
  // Running signed sum of the TV loop's steps; it is turned into sign and magnitude only when
  // handed to the PLL.
  int32_t tv_fine;
  uint32_t tv_hold;
  // LCD clock read at the first counted channel 0 interrupt after a loop reset. Corrections are
  // computed from it, not from the last set value, so they do not add up.
  uint32_t lcd_base;
  uint32_t lcd_hold;
  // Phase target and tolerance windows in counter ticks, derived from the APB clock by
  // pll_windows.
  int32_t target, small_win, large_win;
  uint32_t spare[2];
};

struct vout_state {
  uint32_t irq_enabled;
  uint32_t tv_loop_ch;
  uint32_t lcd_freq;  // last LCD clock set by the loop
  vout_reg_ops_t ops;
  vout_channel_t ch[2];
  vout_swpll_t pll;
};

// Shared by task code and the three interrupt handlers. The channel records are shadows of the
// registers, and the TV loop reads the shadow control word directly.
vout_state g_vo;
// The LCD clock as it was before the loop first moved it (restored by the
// channel 0 loop reset).
uint32_t g_lcd_saved;

uint32_t base_of(uint32_t ch) { return (ch ? VOUT_CH1_BASE : VOUT_CH0_BASE) + g_vo.ch[ch & 1u].reg_base; }

void wr_ch(uint32_t ch, uint32_t off, uint32_t v) { vout_reg_write(base_of(ch) + off, v); }
uint32_t rd_ch(uint32_t ch, uint32_t off) { return vout_reg_read(base_of(ch) + off); }
// The analog and HDMI registers exist only in the channel 1 block, so their setters come here
// whatever channel they were given.
void wr1(uint32_t off, uint32_t v) { vout_reg_write(VOUT_CH1_BASE + off, v); }

// Two 14-bit fields in one word, a in the high half; larger values are cut silently. pair(2199,
// 1124) gives 0x08970464.
uint32_t pair(uint32_t a, uint32_t b) { return (a & 0x3fffu) << 16 | (b & 0x3fffu); }

// Sends the whole shadow control word, including bits that other setters changed only in the
// shadow.
void write_ctrl(uint32_t ch) { wr_ch(ch, VOUT_REG_CTRL, g_vo.ch[ch].ctrl); }

// Packs w0..w15 into the digital output-control word.
uint32_t pack_dig(const vout_out_fields_t& f) {
  // Layout: w0-w5 in bits 0-5, w6 in 6-12, w7-w12 in 13-18, w13 in 21-23, w14 in 24-26, w15 in
  // 27-31. Bits 19 and 20 have no field and come out as 0.
  uint32_t v = 0;
  for (unsigned i = 0; i < 6; ++i) v |= (f.w[i] & 1u) << i;
  v |= (f.w[6] & 0x7fu) << 6;
  for (unsigned i = 7; i <= 12; ++i) v |= (f.w[i] & 1u) << (13u + (i - 7u));
  v |= (f.w[13] & 7u) << 21;
  v |= (f.w[14] & 7u) << 24;
  v |= (f.w[15] & 0x1fu) << 27;
  return v;
}

// Inverse of pack_dig. It leaves w16 and above alone, because those hold the analog and HDMI
// settings and have no place in this word.
void unpack_dig(uint32_t v, vout_out_fields_t& f) {
  for (unsigned i = 0; i < 6; ++i) f.w[i] = (v >> i) & 1u;
  f.w[6] = (v >> 6) & 0x7fu;
  for (unsigned i = 7; i <= 12; ++i) f.w[i] = (v >> (13u + (i - 7u))) & 1u;
  f.w[13] = (v >> 21) & 7u;
  f.w[14] = (v >> 24) & 7u;
  f.w[15] = (v >> 27) & 0x1fu;
}

// Rebuilds the word from dig_fields, so a setter that changes dig_ctrl directly must update the
// matching field too, or the next call here undoes it.
void write_dig(uint32_t ch) {
  vout_channel_t& c = g_vo.ch[ch];
  c.dig_ctrl = pack_dig(c.dig_fields);
  wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
}

// Digital colour converter tables.
const uint32_t kDigMatrix[6][6] = {
    {0x005103a8, 0x1f950008, 0x1fbb04b0, 0x00220009, 0x7ff603d5, 0x00017ff4},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
    {0x1e6f04a8, 0x04a81cbf, 0x1fff0812, 0x1ffe04a8, 0x00880662, 0x7f217eeb},
    {0x1fb60458, 0x00631ff2, 0x003c0362, 0x1fe31ff2, 0x000a042b, 0x7fff000b},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
    {0x1f2604a8, 0x04a81ddd, 0x00010874, 0x1fff04a8, 0x004d072b, 0x7f087edf},
};
// Rows are picked by the clamp index of vout_set_csc. The limits checked there are literal
// numbers, so adding or removing a row in one of these tables means changing the check as well.
const uint32_t kDigClamp[10][3] = {
    {0x03ff0000, 0x03ff0000, 0x03ff0000},
    {0x03ac0040, 0x03c00040, 0x03c00040},
    {0x00ff0000, 0x00ff0000, 0x00ff0000},
    {0x00ff0000, 0x00ff0000, 0x00ff0000},
    {0x00ff0000, 0x00ff0000, 0x00ff0000},
    {0x00eb0010, 0x00f00010, 0x00f00010},
    {0x00ff0000, 0x00ff0000, 0x00ff0000},
    {0x00eb0010, 0x00f00010, 0x00f00010},
    {0, 0, 0},
    {0, 0, 0},
};
const uint32_t kAnaMatrix[2][6] = {
    {0x04000400, 0x00000400, 0x00000000, 0x03ff0000, 0x03ff0000, 0x03ff0000},
    {0x02710280, 0x00d40271, 0x00c700c7, 0x03ff0000, 0x03ff0000, 0x03ff0000},
};
// Analog rows hold six words where the digital and HDMI clamp rows hold three; the copy loops
// depend on that width.
const uint32_t kAnaClamp[4][6] = {
    {0x04c004c0, 0x000004c0, 0x00000000, 0x03ac0040, 0x03c00040, 0x03c00040},
    {0x04c004c0, 0x000004c0, 0x00000000, 0x03ac0040, 0x03c00040, 0x03c00040},
    {0x03d003d0, 0x000003d0, 0x00000000, 0x03ac0040, 0x03c00040, 0x03c00040},
    {0x04000400, 0x00000400, 0x00000000, 0x03ac0040, 0x03c00040, 0x03c00040},
};
const uint32_t kHdmiMatrix[8][6] = {
    {0x1ea70400, 0x04001d35, 0x000006ed, 0x00000400, 0x0084057b, 0x7f507f22},
    {0x1e6f04a8, 0x04a81cbf, 0x1fff0812, 0x1ffe04a8, 0x00880662, 0x7f217eeb},
    {0x1f450400, 0x04001e2a, 0x00000743, 0x00000400, 0x00520629, 0x7f3b7f1b},
    {0x1f2604a8, 0x04a81ddd, 0x00010874, 0x1fff04a8, 0x004d072b, 0x7f087edf},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
    {0x00000400, 0x00000000, 0x00000400, 0x00000000, 0x00000400, 0x00000000},
};
const uint32_t kHdmiClamp[12][3] = {
    {0x00fe0001, 0x00fe0001, 0x00fe0001}, {0x00ff0000, 0x00ff0000, 0x00ff0000}, {0x0fef0010, 0x0fef0010, 0x0fef0010},
    {0x00eb0010, 0x00f00010, 0x00f00010}, {0x00eb0010, 0x00eb0010, 0x00eb0010}, {0x0eb00100, 0x0f000100, 0x0f000100},
    {0x00fe0001, 0x00fe0001, 0x00fe0001}, {0x00ff0000, 0x00ff0000, 0x00ff0000}, {0x0fef0010, 0x0fef0010, 0x0fef0010},
    {0x00eb0010, 0x00f00010, 0x00f00010}, {0x00eb0010, 0x00eb0010, 0x00eb0010}, {0x0eb00100, 0x0f000100, 0x0f000100},
};

// ---- clock loops --------------------------------------------------------------------------

uint32_t stamp_isr() {
  // The interrupt-context form of the kernel's CPU lock, since this runs only from the loop
  // handlers.
  iloc_cpu();
  const uint32_t t = reg_read32(kFreeCounter);
  iunl_cpu();
  return t;
}

// Time from stamp a (earlier) to stamp b on the down-counter.
uint32_t elapsed(uint32_t a, uint32_t b, uint32_t period) { return b >= a ? period - b + a : a - b; }

// One unit is 1/1048576 s: n units = n * (APB / 1024) / 1024 counter ticks.
int32_t units(uint32_t n) { return int32_t((uint64_t(n) * g_vo.pll.unit) >> 10); }

// Must run after anything that clears the loop state, as the handlers divide time by these values.
// With an APB clock of 102400000 Hz, unit is 100000, target is 9000 * 100000 / 1024 = 878906
// ticks, small_win 78125 and large_win 244140.
void pll_windows() {
  vout_swpll_t& p = g_vo.pll;
  p.period = get_apb_bus_freq_hz();
  p.unit = p.period / 1024u;
  p.target = units(9000);
  p.small_win = units(800);
  p.large_win = units(2500);
}

}  // namespace

extern "C" {

// ---- register access --------------------------------------------------------------------

int vout_register_ops(const vout_reg_ops_t* ops) {
  // The table is copied, so the caller's structure need not outlive the call. NULL leaves the
  // previous table in place.
  if (!ops) return -1;
  memcpy(&g_vo.ops, ops, sizeof g_vo.ops);
  return 0;
}

// Splits an absolute address into a block number and a word index: channel 1 base + 0x54 becomes
// block 1, word 21. This relies on the channel 1 block lying above channel 0.
void vout_reg_write(uint32_t addr, uint32_t value) {
  if (addr < VOUT_CH0_BASE) {
    printk("FATAL ERROR in vout programming!");
    return;
  }
  // Until a table is registered, writes are dropped silently, although the setters have already
  // updated their shadows.
  if (!g_vo.ops.disp_write) return;
  if (addr >= VOUT_CH1_BASE)
    g_vo.ops.disp_write(1, (addr - VOUT_CH1_BASE) / 4u, value);
  else
    g_vo.ops.disp_write(0, (addr - VOUT_CH0_BASE) / 4u, value);
}

// Returns 0 for an address below the blocks or with no read hook, so a caller that merges bits
// into the result then starts from 0.
uint32_t vout_reg_read(uint32_t addr) {
  if (addr < VOUT_CH0_BASE || !g_vo.ops.disp_read) return 0;
  return addr >= VOUT_CH1_BASE ? g_vo.ops.disp_read(1, (addr - VOUT_CH1_BASE) / 4u)
                               : g_vo.ops.disp_read(0, (addr - VOUT_CH0_BASE) / 4u);
}

void vout_dve_write(uint32_t reg, uint32_t value) {
  if (g_vo.ops.dve_write) g_vo.ops.dve_write(1, reg, value);
}

// ---- accessors ------------------------------------------------------------------------------

vout_channel_t* vout_channel(uint32_t ch) { return &g_vo.ch[ch & 1u]; }
vout_mode_info_t* dve_get_mode_rec(uint32_t ch) { return &g_vo.ch[ch & 1u].mode; }
// Hands out the live shadow word. A change made through the pointer reaches the register only at
// the next control write for that channel.
uint32_t* vout_get_control(uint32_t ch) { return &g_vo.ch[ch & 1u].ctrl; }

void vout_get_size(uint32_t ch, uint16_t* width, uint16_t* height) {
  *width = g_vo.ch[ch & 1u].mode.width;
  *height = g_vo.ch[ch & 1u].mode.height;
}

void vout_get_format_id(uint32_t ch, uint16_t* format_id) { *format_id = g_vo.ch[ch & 1u].mode.format_id; }
// Copies a fixed 40 bytes and adds no terminator, so dst needs room for all 40.
void vout_get_name(char* dst, uint32_t ch) { memcpy(dst, g_vo.ch[ch & 1u].mode.name, 40); }
int vout_analog_enabled(uint32_t ch) { return int((g_vo.ch[ch & 1u].ctrl >> 28) & 1u); }
// Only stores the record; no register is touched.
void vout_set_mode_info(uint32_t ch, const vout_mode_info_t* info) { g_vo.ch[ch & 1u].mode = *info; }
void vout_hook_a(uint32_t) {}
void vout_hook_b(uint32_t) {}
void vout_hook_c(uint32_t) {}

// ---- setters ----------------------------------------------------------------------------------

void vout_set_frame_size(uint32_t ch, uint32_t clocks, uint32_t lines0, uint32_t lines1) {
  // The setters index the record with ch unmasked, unlike the accessors above, so ch must be 0 or
  // 1.
  vout_channel_t& c = g_vo.ch[ch];
  // The registers hold the last index, not the count: 2200 clocks by 1125 lines is stored as 2199
  // and 1124. A count of 0 would wrap to 0x3fff.
  c.frame_size = pair(clocks - 1u, lines0 - 1u);
  // The second field's line count goes in the low 14 bits; the rest of the word is kept.
  c.frame_size_b = (c.frame_size_b & ~0x3fffu) | ((lines1 - 1u) & 0x3fffu);
  wr_ch(ch, VOUT_REG_FRAME, c.frame_size);
  wr_ch(ch, VOUT_REG_FRAME_B, c.frame_size_b);
}

void vout_set_active_top(uint32_t ch, uint32_t fc, uint32_t lc, uint32_t fr, uint32_t lr) {
  vout_channel_t& c = g_vo.ch[ch];
  // The start word takes arguments one and three (fc, fr) and the end word two and four (lc, lr),
  // so the argument order is not start pair, then end pair.
  c.active_top_start = pair(fc, fr);
  c.active_top_end = pair(lc, lr);
  wr_ch(ch, VOUT_REG_ACT_TOP_START, c.active_top_start);
  wr_ch(ch, VOUT_REG_ACT_TOP_END, c.active_top_end);
}

void vout_set_active_bottom(uint32_t ch, uint32_t fc, uint32_t lc, uint32_t fr, uint32_t lr) {
  vout_channel_t& c = g_vo.ch[ch];
  c.active_bot_start = pair(fc, fr);
  c.active_bot_end = pair(lc, lr);
  wr_ch(ch, VOUT_REG_ACT_BOT_START, c.active_bot_start);
  wr_ch(ch, VOUT_REG_ACT_BOT_END, c.active_bot_end);
}

void vout_set_hsync(uint32_t ch, uint32_t path, uint32_t start, uint32_t end) {
  vout_channel_t& c = g_vo.ch[ch];
  const uint32_t v = pair(start, end);
  // The shadow is kept in the given channel's record for each path, but only the digital path
  // writes to that channel's own block.
  switch (path) {
    case VOUT_PATH_DIGITAL:
      c.dig_hsync = v;
      wr_ch(ch, 0x28, v);
      break;
    case VOUT_PATH_ANALOG:
      c.ana_hsync = v;
      wr1(0x7c, v);
      break;
    case VOUT_PATH_HDMI:
      c.hdmi_hsync = v;
      wr1(0x108, v);
      break;
    default: printk("Unknown path: %d", int(path)); break;
  }
}

void vout_set_vsync(uint32_t ch, uint32_t path, uint32_t field, uint32_t sc, uint32_t sr, uint32_t ec, uint32_t er) {
  vout_channel_t& c = g_vo.ch[ch];
  uint32_t* sh;
  uint32_t base;
  switch (path) {
    case VOUT_PATH_DIGITAL:
      sh = c.dig_vsync;
      base = base_of(ch) + 0x2c;
      break;
    case VOUT_PATH_ANALOG:
      sh = c.ana_vsync;
      base = VOUT_CH1_BASE + 0x80;
      break;
    case VOUT_PATH_HDMI:
      sh = c.hdmi_vsync;
      base = VOUT_CH1_BASE + 0x10c;
      break;
    default: printk("Unknown path: %d", int(path)); return;
  }
  // The shadow holds both starts, then both ends, while the registers alternate start and end per
  // field. For digital field 1, sh[1] goes to offset 0x34 and sh[3] to 0x38.
  const unsigned f = field ? 1u : 0u;
  sh[f] = pair(sc, sr);
  sh[2 + f] = pair(ec, er);
  vout_reg_write(base + 8u * f, sh[f]);
  vout_reg_write(base + 8u * f + 4u, sh[2 + f]);
}

void vout_set_bg_color(uint32_t ch, uint8_t y, uint8_t cb, uint8_t cr) {
  g_vo.ch[ch].bg_color = uint32_t(y) << 16 | uint32_t(cb) << 8 | cr;
  wr_ch(ch, VOUT_REG_BG, g_vo.ch[ch].bg_color);
}

int vout_path_enable(uint32_t ch, uint32_t path, uint32_t on) {
  if (path > VOUT_PATH_HDMI) {
    printk("The path is not supported!");
    return -1;
  }
  vout_channel_t& c = g_vo.ch[ch];
  if (on)
    c.ctrl |= VOUT_CTRL_PATH(path);
  else
    c.ctrl &= ~VOUT_CTRL_PATH(path);
  write_ctrl(ch);
  return 0;
}

void vout_set_sync_polarity(uint32_t ch, uint32_t path, uint32_t h, uint32_t v) {
  vout_channel_t& c = g_vo.ch[ch];
  // Only the low byte decides, so 0x100 counts as zero.
  h &= 0xffu;
  v &= 0xffu;
  const uint32_t bits = (h ? 1u : 0u) | (v ? 2u : 0u);
  switch (path) {
    case VOUT_PATH_DIGITAL:
      // Merges into the register's current value, then mirrors the two bits into the field record
      // so that a later write_dig keeps them.
      c.dig_ctrl = (rd_ch(ch, VOUT_REG_DIG_CTRL) & ~3u) | bits;
      c.dig_fields.w[0] = bits & 1u;
      c.dig_fields.w[1] = bits >> 1;
      wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
      break;
    case VOUT_PATH_ANALOG:
      c.ana_ctrl = (vout_reg_read(VOUT_CH1_BASE + VOUT_REG_ANA_CTRL) & ~3u) | bits;
      // Analog polarity sits in w16 and w17, HDMI polarity in w18 and w19; vout_set_out_fields
      // later builds its words from these.
      c.dig_fields.w[16] = bits & 1u;
      c.dig_fields.w[17] = bits >> 1;
      wr1(VOUT_REG_ANA_CTRL, c.ana_ctrl);
      break;
    case VOUT_PATH_HDMI:
      c.hdmi_ctrl = (vout_reg_read(VOUT_CH1_BASE + VOUT_REG_HDMI_CTRL) & ~3u) | bits;
      c.dig_fields.w[18] = bits & 1u;
      c.dig_fields.w[19] = bits >> 1;
      wr1(VOUT_REG_HDMI_CTRL, c.hdmi_ctrl);
      break;
    default: printk("The selected path does not exist"); break;
  }
}

vout_out_fields_t* vout_get_out_fields(uint32_t ch) {
  vout_channel_t& c = g_vo.ch[ch];
  // Refreshes w0-w15 from the shadow word before returning the live record. The caller may edit it
  // and pass the same pointer to vout_set_out_fields.
  unpack_dig(c.dig_ctrl, c.dig_fields);
  return &c.dig_fields;
}

void vout_set_out_fields(uint32_t ch, const vout_out_fields_t* f) {
  vout_channel_t& c = g_vo.ch[ch];
  // The copy is skipped when the caller passes back the record obtained from vout_get_out_fields.
  if (f != &c.dig_fields) c.dig_fields = *f;
  write_dig(ch);
  // The analog and HDMI words are tied to channel 1; for channel 0, w16-w20 are stored but not
  // sent.
  if (ch == 1) {
    c.ana_ctrl = (c.ana_ctrl & ~3u) | (f->w[16] & 1u) | (f->w[17] & 1u) << 1;
    wr1(VOUT_REG_ANA_CTRL, c.ana_ctrl);
    // Replaces bits 0, 1 and 29-31 and keeps the rest of the shadow word.
    c.hdmi_ctrl = (c.hdmi_ctrl & ~0xe0000003u) | (f->w[18] & 1u) | (f->w[19] & 1u) << 1 | (f->w[20] & 7u) << 29;
    wr1(VOUT_REG_HDMI_CTRL, c.hdmi_ctrl);
  }
}

void vout_set_digital_flag(uint32_t ch, uint32_t n, uint32_t on) {
  if (n > 5) return;
  vout_channel_t& c = g_vo.ch[ch];
  // Flags count downwards: n = 0 is bit 18 (field w12) and n = 5 is bit 13 (field w7).
  const uint32_t bit = 1u << (18u - n);
  c.dig_ctrl = rd_ch(ch, VOUT_REG_DIG_CTRL);
  c.dig_ctrl = on ? c.dig_ctrl | bit : c.dig_ctrl & ~bit;
  // Bringing the fields back in line keeps the flag alive through the next write_dig.
  unpack_dig(c.dig_ctrl, c.dig_fields);
  wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
}

// Works from the shadow word without reading the register; vout_set_digital_bit5 refreshes the
// shadow first and then comes here.
void vout_set_digital_bit5_nr(uint32_t ch, uint32_t on) {
  vout_channel_t& c = g_vo.ch[ch];
  c.dig_ctrl = on ? c.dig_ctrl | 0x20u : c.dig_ctrl & ~0x20u;
  c.dig_fields.w[5] = on ? 1u : 0u;
  wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
}

void vout_set_digital_bit5(uint32_t ch, uint32_t on) {
  g_vo.ch[ch].dig_ctrl = rd_ch(ch, VOUT_REG_DIG_CTRL);
  vout_set_digital_bit5_nr(ch, on);
}

void vout_set_digital_bit2(uint32_t ch, uint32_t on) {
  vout_channel_t& c = g_vo.ch[ch];
  c.dig_ctrl = on ? c.dig_ctrl | 0x4u : c.dig_ctrl & ~0x4u;
  c.dig_fields.w[2] = on ? 1u : 0u;
  wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
}

namespace {
// Changes the divider registers and the fields, but not the digital control word; the caller must
// follow with write_dig. Mode 0 turns the divider off and leaves registers 0x44-0x50 as they were.
void clock_divider_fields(uint32_t ch, uint32_t mode) {
  vout_channel_t& c = g_vo.ch[ch];
  if (mode == 0) {
    c.dig_fields.w[6] = 0;
    c.dig_fields.w[3] = 0;
    return;
  }
  // Mode 1 divides by 2, any other non-zero mode by 4. The register and w6 take the divisor less
  // one, so mode 2 stores 3.
  const uint32_t div = mode == 1 ? 2u : 4u;
  wr_ch(ch, 0x50, 0);
  wr_ch(ch, 0x4c, 0);
  wr_ch(ch, 0x48, 0);
  wr_ch(ch, 0x44, div - 1u);
  c.dig_fields.w[6] = div - 1u;
  c.dig_fields.w[3] = 1;
}
}  // namespace

void vout_set_clock_divider(uint32_t ch, uint32_t mode) {
  clock_divider_fields(ch, mode);
  write_dig(ch);
}

void vout_set_digital_format(uint32_t ch, uint32_t divider, uint32_t format, uint32_t b, uint32_t a,
                             uint32_t data_option) {
  vout_channel_t& c = g_vo.ch[ch];
  // The fields are all set first, so that write_dig sends divider and format together in one word.
  clock_divider_fields(ch, divider);
  c.dig_fields.w[15] = format & 0x1fu;
  c.dig_fields.w[13] = b & 7u;
  c.dig_fields.w[14] = a & 7u;
  write_dig(ch);
  // Once the channel has been started, the word also goes through the dout_write hook, if one is
  // registered.
  if (!c.started)
    wr_ch(ch, VOUT_REG_DIG_CTRL, c.dig_ctrl);
  else if (g_vo.ops.dout_write)
    g_vo.ops.dout_write(ch, c.dig_ctrl);
  c.ctrl = data_option ? c.ctrl | VOUT_CTRL_DATA_OPTION : c.ctrl & ~VOUT_CTRL_DATA_OPTION;
  write_ctrl(ch);
}

void vout_set_frame_lock(uint32_t ch, uint32_t on) {
  // Changes only the shadow. The TV loop tests this bit in the shadow, so the loop reacts at its
  // next interrupt, while the register waits for the next control write.
  uint32_t& w = g_vo.ch[ch].ctrl;
  w = on ? w | VOUT_CTRL_FRAME_LOCK : w & ~VOUT_CTRL_FRAME_LOCK;
}

void vout_set_ctrl_bit25(uint32_t ch, uint32_t on) {
  uint32_t& w = g_vo.ch[ch].ctrl;
  w = on ? w | VOUT_CTRL_BIT25 : w & ~VOUT_CTRL_BIT25;
}

void vout_set_control(uint32_t ch, const uint32_t* word) {
  // Bits 25-31 and 0-6 come from the caller; bits 7-24 keep their shadow value.
  constexpr uint32_t kMask = 0xfe000000u | 0x7fu;
  uint32_t& w = g_vo.ch[ch].ctrl;
  w = (w & ~kMask) | (*word & kMask);
  write_ctrl(ch);
}

void vout_set_window(uint32_t ch, uint32_t a, uint32_t b, uint32_t c) {
  vout_channel_t& r = g_vo.ch[ch];
  // The low five control bits are cleared and written out before the window registers change, and
  // they stay cleared afterwards.
  r.ctrl &= ~0x1fu;
  write_ctrl(ch);
  r.window_a = a << 16 | (b & 0xffffu);
  r.window_b = (r.window_b & ~0x3fffu) | (c & 0x3fffu);
  wr_ch(ch, 0x3c, r.window_a);
  wr_ch(ch, 0x40, r.window_b);
}

void vout_set_analog_window(uint32_t ch, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  vout_channel_t& r = g_vo.ch[ch];
  r.ana_window_a = (a & 1u) << 16 | (b & 0x7ffu);
  r.ana_window_b = (c & 0x7ffu) << 16 | (d & 0x7ffu);
  wr1(0xfc, r.ana_window_a);
  wr1(0x100, r.ana_window_b);
}

// Chooses the channel whose frame-lock bit gates the TV loop.
void vout_swpll_select(uint32_t ch) { g_vo.tv_loop_ch = ch & 1u; }

// ---- channel control ------------------------------------------------------------------------

int vout_init(void) {
  for (uint32_t ch = 0; ch < 2; ++ch) {
    vout_channel_t& c = g_vo.ch[ch];
    c.initialised = 1;
    c.started = 0;
    c.reg_base = 0;
    c.ctrl = 0;
    c.spare = 0;
    T_CFLG f{};
    f.flgatr = TA_TPRI | TA_CLR;
    f.iflgptn = 0;
    const ER_ID id = acre_flg(&f);
    // acre_flg returns a positive ID or a negative error. 0 is stored on failure, and
    // initialisation carries on without the flag.
    c.flag_id = int16_t(id > 0 ? id : 0);
    if (id > 0) clr_flg(id, 0);
  }
  // A non-zero stamp means a loop handler has already run, so the handlers are removed before the
  // state they write is cleared.
  if (g_vo.pll.t_dsp || g_vo.pll.t_ch0 || g_vo.pll.t_ch1) vout_isr_remove();
  memset(&g_vo.pll, 0, sizeof g_vo.pll);
  g_lcd_saved = 0;
  // Has to follow the memset, which also wiped the period and windows.
  pll_windows();
  vout_isr_install();
  return 0;
}

int vout_channel_reset(uint32_t ch) {
  vout_channel_t& c = g_vo.ch[ch];
  if (!c.initialised) return -1;
  // Done before the record is wiped; for channel 0 this also puts back the LCD clock if the loop
  // had captured one.
  vout_swpll_reset(ch == 0 ? 0u : 1u);
  // The event flag belongs to the kernel and is not created again here, so its ID must survive the
  // memset.
  const int16_t flag = c.flag_id;
  memset(&c, 0, sizeof c);
  c.flag_id = flag;
  c.initialised = 1;
  c.bg_color = 0x108080u;
  return 0;
}

void vout_channel_start(uint32_t ch, uint32_t enable) {
  vout_channel_t& c = g_vo.ch[ch];
  // The first start of either channel unmasks all three lines; vout_isr_install leaves them
  // masked.
  if (!g_vo.irq_enabled) {
    enable_irq(kIrqDspFrame, vout_dsp_frame_isr);
    enable_irq(kIrqCh0, vout_lcd_loop_isr);
    enable_irq(kIrqCh1, vout_tv_loop_isr);
    g_vo.irq_enabled = 1;
  }
  c.out_enable = (c.out_enable & ~1u) | (enable ? 1u : 0u);
  wr_ch(ch, VOUT_REG_OUT_ENABLE, c.out_enable);
  write_ctrl(ch);
  // The update bit goes out last, after the output enable and control words.
  c.update |= 1u;
  wr_ch(ch, VOUT_REG_UPDATE, c.update);
  // Set even when enable is 0. It steers vout_set_digital_format and tells the LCD loop that
  // channel 0 is in use.
  c.started = 1;
}

void vout_channel_soft_reset(uint32_t ch) {
  vout_channel_t& c = g_vo.ch[ch];
  c.ctrl |= VOUT_CTRL_SOFT_RESET;
  write_ctrl(ch);
  // Polls status bit 30 for at most 200 reads with no delay between them. The reset bit is
  // released either way, and a timeout is not reported.
  for (int i = 0; i < 200; ++i) {
    c.status = rd_ch(ch, VOUT_REG_STATUS);
    if (c.status & (1u << 30)) break;
  }
  c.ctrl &= ~VOUT_CTRL_SOFT_RESET;
  write_ctrl(ch);
}

// ---- colour tables -----------------------------------------------------------------------

uint32_t vout_rgb_to_ycbcr(const uint8_t rgb[3], uint8_t alpha, uint32_t raw) {
  const uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
  if (raw) return uint32_t(alpha) << 24 | r << 16 | g << 8 | b;
  // Fixed point with 24 fraction bits. The weights (about 0.299, 0.587 and 0.114) add up to
  // exactly 2^24, so white gives 255 << 24, which still fits 32 bits unsigned.
  int32_t y = int32_t((5016387u * r + 2u * 4924113u * g + 1912603u * b) >> 24);
  // Adding 0x80000000 is the chroma offset of 128, and unsigned wrap-around handles negative
  // differences. Pure red has y = 76, so cb = (-76 * 9479127 + 2^31) >> 24 = 85, and cr = 255.
  int32_t cb = int32_t(uint32_t(uint32_t(int32_t(b) - y) * 9479127u + 0x80000000u) >> 24);
  int32_t cr = int32_t(uint32_t(uint32_t(int32_t(r) - y) * 11962155u + 0x80000000u) >> 24);
  // Clamping comes last so that chroma is computed from the unlimited luma. Pure red ends as
  // 0x4c55f0 below the alpha byte, its cr limited from 255 to 240.
  y = y < 16 ? 16 : y > 235 ? 235 : y;
  cb = cb < 16 ? 16 : cb > 240 ? 240 : cb;
  cr = cr < 16 ? 16 : cr > 240 ? 240 : cr;
  return uint32_t(alpha) << 24 | uint32_t(y) << 16 | uint32_t(cb) << 8 | uint32_t(cr);
}

void vout_set_clut_entry(uint32_t ch, uint32_t index, const uint8_t* palette, const uint8_t* alpha, uint32_t raw) {
  if (!g_vo.ops.clut_write || index > 255) return;
  // The palette has three bytes per entry and alpha one: entry 10 uses palette bytes 30-32 and
  // alpha byte 10.
  g_vo.ops.clut_write(ch, index, vout_rgb_to_ycbcr(palette + 3 * index, alpha[index], raw));
}

// Reads 768 palette bytes and 256 alpha bytes, so both arrays must be full size.
void vout_load_clut(uint32_t ch, const uint8_t* palette, const uint8_t* alpha, uint32_t raw) {
  for (uint32_t i = 0; i < 256; ++i) vout_set_clut_entry(ch, i, palette, alpha, raw);
}

void vout_set_csc(uint32_t ch, uint32_t path, uint32_t matrix, uint32_t clamp) {
  // Indexes outside a table are refused (callers use the mode tables' values).
  switch (path) {
    case VOUT_PATH_DIGITAL:
      // Both indexes are checked before the first write, so a refused pair leaves the converter as
      // it was rather than half loaded.
      if (matrix >= 6 || clamp >= 10) return;
      for (unsigned i = 0; i < 6; ++i) wr_ch(ch, 0x54 + 4 * i, kDigMatrix[matrix][i]);
      for (unsigned i = 0; i < 3; ++i) wr_ch(ch, 0x6c + 4 * i, kDigClamp[clamp][i]);
      break;
    case VOUT_PATH_ANALOG:
      if (matrix >= 2 || clamp >= 4) return;
      printk_color(1, ">>>>>>>>>>>> csc_clamp = %d", int(clamp));
      for (unsigned i = 0; i < 6; ++i) wr1(0xcc + 4 * i, kAnaMatrix[matrix][i]);
      for (unsigned i = 0; i < 6; ++i) wr1(0xe4 + 4 * i, kAnaClamp[clamp][i]);
      break;
    case VOUT_PATH_HDMI:
      if (matrix >= 8 || clamp >= 12) return;
      for (unsigned i = 0; i < 6; ++i) wr1(0x11c + 4 * i, kHdmiMatrix[matrix][i]);
      for (unsigned i = 0; i < 3; ++i) wr1(0x134 + 4 * i, kHdmiClamp[clamp][i]);
      break;
    default: break;
  }
}

void vout_load_csc(uint32_t ch, uint32_t path, const uint32_t* matrix, const uint32_t* clamp) {
  // path also indexes the three small tables below, so it is bounded before they are used.
  if (!g_vo.ops.csc_write || path > VOUT_PATH_HDMI) return;
  static const uint16_t kMatrixAt[3] = {0x54, 0xcc, 0x11c};
  static const uint16_t kClampAt[3] = {0x6c, 0xe4, 0x134};
  static const uint8_t kClampWords[3] = {3, 6, 3};
  // Only the digital converter exists per channel; analog and HDMI go to block 1.
  const uint32_t blk = path == VOUT_PATH_DIGITAL ? ch : 1u;
  if (matrix)
    for (unsigned i = 0; i < 6; ++i) g_vo.ops.csc_write(blk, path, kMatrixAt[path] / 4u + i, matrix[i]);
  // The caller's clamp array must hold six words for the analog path and three for the others. A
  // NULL matrix or clamp skips that part.
  if (clamp)
    for (unsigned i = 0; i < kClampWords[path]; ++i) g_vo.ops.csc_write(blk, path, kClampAt[path] / 4u + i, clamp[i]);
  // This closing write of 0 to word 0xbf ends each load, even when only one of the two tables was
  // given.
  g_vo.ops.csc_write(blk, path, 0xbf, 0);
}

// ---- clock loops ---------------------------------------------------------------------------

void vout_dsp_frame_isr(uintptr_t) {
  // The reference point from which the TV loop measures channel 1's delay.
  g_vo.pll.t_dsp = stamp_isr();
  ++g_vo.pll.n_dsp;
}

void vout_tv_loop_isr(uintptr_t) {
  vout_swpll_t& p = g_vo.pll;
  p.t_ch1 = stamp_isr();
  ++p.n_ch1;
  // Without a DSP stamp there is nothing to measure against. The channel 1 stamp and count above
  // are still kept up, because the LCD loop needs them.
  if (!p.n_dsp || !(g_vo.ch[g_vo.tv_loop_ch].ctrl & VOUT_CTRL_FRAME_LOCK)) return;
  if (p.tv_hold) {
    --p.tv_hold;
    return;
  }
  // The counter runs down, so the delay is t_dsp - t_ch1. If the later stamp is not smaller, the
  // counter wrapped once: stamps 1000 and then period - 500 give 1500 ticks.
  const int32_t e = int32_t(elapsed(p.t_dsp, p.t_ch1, p.period)) - p.tv_ref;
  if (e > p.small_win || e < -p.small_win) {
    // Steps add up from one correction to the next, unlike those of the LCD loop.
    p.tv_fine += e > 0 ? 0x5c00000 : -0x5c00000;
    const uint32_t mag = uint32_t(p.tv_fine < 0 ? -p.tv_fine : p.tv_fine);
    // The PLL call takes sign and magnitude, not two's complement: a sum of -0x5c00000 is passed
    // as 0x85c00000.
    vout_pll_fine_adjust(p.tv_fine < 0 ? (mag | 0x80000000u) : mag);
    // The next ten interrupts only count down, so the effect of a step is measured on the
    // eleventh.
    p.tv_hold = 10;
  }
}

void vout_lcd_loop_isr(uintptr_t) {
  vout_swpll_t& p = g_vo.pll;
  p.t_ch0 = stamp_isr();
  // The LCD loop measures against channel 1, so it idles until that channel has given more than
  // ten interrupts, and again after a TV loop reset clears the count. If channel 0 has meanwhile
  // been reset, any leftover loop state is cleared.
  if (p.n_ch1 <= 10) {
    if (!g_vo.ch[0].started && p.n_ch0) vout_swpll_reset(0);
    return;
  }
  if (++p.n_ch0 == 1) {
    p.lcd_base = get_lcd_freq_hz();
    // What the reset restores: the clock before the loop moved it.
    if (!g_lcd_saved) g_lcd_saved = p.lcd_base;
  }
  if (p.lcd_hold) {
    --p.lcd_hold;
    return;
  }
  const int32_t e = int32_t(elapsed(p.t_ch1, p.t_ch0, p.period)) - p.target;
  if (e > p.large_win || e < -p.large_win) {
    // A step is 1/32768 of the base clock: from 148500000 Hz it is 4531 Hz, giving 148504531 or
    // 148495469. A late channel 0 gets the faster clock.
    const uint32_t f = e > 0 ? p.lcd_base + (p.lcd_base >> 15) : p.lcd_base - (p.lcd_base >> 15);
    set_lcd_freq_hz(f);
    g_vo.lcd_freq = f;
    p.lcd_hold = 20;
  } else {
    // Inside the window the clock stays at its last setting and the next check waits for 60
    // interrupts, against 20 after a change.
    p.lcd_hold = 60;
  }
}

uint32_t vout_lcd_loop_freq(void) { return g_vo.lcd_freq; }

void vout_swpll_reset(uint32_t which) {
  vout_swpll_t& p = g_vo.pll;
  // 1 resets the TV loop and 0 the LCD loop; any other value clears the state of both without
  // restoring the LCD clock.
  if (which == 1) {
    printk("reset swpll %d, 0x%d", 1, int(vout_clock_delta_get()));
    p.n_ch1 = 0;
    p.t_ch1 = 0;
    p.tv_fine = 0;
  } else if (which == 0) {
    printk("reset swpll %d, 0x%d", 0, int(vout_pll_fine_get()));
    p.n_ch0 = 0;
    p.t_ch0 = 0;
    p.lcd_hold = 0;
    p.spare[0] = p.spare[1] = 0;
    // Only a frequency the loop captured before moving the clock is put
    // back; before the first capture there is nothing to restore.
    if (g_lcd_saved) {
      // The saved value is kept after the restore, so later resets return to the same clock until
      // vout_init clears it.
      set_lcd_freq_hz(g_lcd_saved);
      g_vo.lcd_freq = g_lcd_saved;
    }
  } else {
    memset(&p, 0, sizeof p);
  }
  // Needed after the full clear, and it also picks up an APB clock that changed since the last
  // call.
  pll_windows();
}

void vout_isr_install(void) {
  vic_set_type(kIrqDspFrame, 1);
  request_irq(kIrqDspFrame, 3, vout_dsp_frame_isr, 0);
  vic_set_type(kIrqCh1, 0);
  request_irq(kIrqCh1, 3, vout_tv_loop_isr, 0);
  vic_set_type(kIrqCh0, 0);
  request_irq(kIrqCh0, 3, vout_lcd_loop_isr, 0);
  // The lines stay masked until the first channel start.
  disable_irq(kIrqDspFrame, vout_dsp_frame_isr);
  disable_irq(kIrqCh1, vout_tv_loop_isr);
  disable_irq(kIrqCh0, vout_lcd_loop_isr);
  // Makes the next channel start unmask the lines again.
  g_vo.irq_enabled = 0;
}

void vout_isr_remove(void) {
  // All lines are masked before the first handler is released.
  disable_irq(kIrqDspFrame, vout_dsp_frame_isr);
  disable_irq(kIrqCh1, vout_tv_loop_isr);
  disable_irq(kIrqCh0, vout_lcd_loop_isr);
  free_irq(kIrqDspFrame, vout_dsp_frame_isr);
  free_irq(kIrqCh1, vout_tv_loop_isr);
  free_irq(kIrqCh0, vout_lcd_loop_isr);
  g_vo.irq_enabled = 0;
}

}  // extern "C"
