// The HAL's clock layer (see pll.h).
#include "hal/pll.h"

#include <bit>

#include "src/arch/arch.h"

namespace {

// Offset 0x000 is a real register, the core PLL's control word, so absence needs a value that no
// offset in the table takes.
constexpr uint16_t kNone = 0xffffu;  // no such register
constexpr uint32_t kRef24 = 24000000u, kRef27 = 27000000u;
// Turns of the empty loop in delay, not units of time: how long they last depends on how fast the
// processor is running.
constexpr uint32_t kSettleTurns = 4095u, kPowerUpTurns = 4095u;
// tsr_get_pll_lock_status uses up one count per unlocked poll and gives up at 1, so a wait makes
// at most 65,535 polls.
constexpr uint32_t kLockPolls = 0xffffu;

// Column numbers of tsr_pll_address_offset_table: the order here must stay that of the table's
// rows.
enum Col { kCtrl, kCtrl2, kCtrl3, kFrac, kPre, kPost, kSrcEnable, kSrcAlt, kSrcSelect, kTenth };

// Adds the offset unchecked. The first four columns exist for every PLL; for a scaler or source
// column the caller must ask has() first, or kNone would be added as if it were an offset.
uint32_t reg(const tsr_hal* h, uint32_t pll, Col c) { return h->rct + tsr_pll_address_offset_table[pll][c]; }
bool has(uint32_t pll, Col c) { return tsr_pll_address_offset_table[pll][c] != kNone; }
uint32_t rd(const tsr_hal* h, uint32_t pll, Col c) { return reg_read32(reg(h, pll, c)); }
void wr(const tsr_hal* h, uint32_t pll, Col c, uint32_t v) { reg_write32(reg(h, pll, c), v); }

uint32_t state(const tsr_hal* h, uint32_t pll, uint32_t w) {
  return h->load(TSR_S_PLL_STATE + TSR_S_PLL_ROW * pll + w);
}
void set_state(const tsr_hal* h, uint32_t pll, uint32_t w, uint32_t v) {
  h->store(TSR_S_PLL_STATE + TSR_S_PLL_ROW * pll + w, v);
}

// The empty asm with its memory clobber keeps the compiler from dropping a loop that computes
// nothing.
void delay(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) __asm__ volatile("" ::: "memory");
}

// The factor between a PLL's post-scaler register and its register image.
uint32_t post_factor(uint32_t pll) {
  // A core post-scaler register holding 3 stands for a division by 6 in the core view and by 12 in
  // the apb view. The DRAM PLL's fixed divide by two is not here, since it has no such register;
  // tsr_get_pll_registers supplies it.
  switch (pll) {
    case TSR_PLL_CORE: return 2;
    case TSR_PLL_APB: return 4;
    default: return 1;
  }
}

// The integer multiplier, the scale multiplier and the output divider are all stored less one, so
// each formula adds 1 to the field and a field of 0 means a factor of 1.
uint32_t mult_int(uint32_t ctrl) { return (ctrl >> 24) & 0x7fu; }
uint32_t mult_scale(uint32_t ctrl) { return (ctrl >> 12) & 0xfu; }
uint32_t out_div(uint32_t ctrl) { return (ctrl >> 16) & 0xfu; }

// A double result as an unsigned count of Hz, to the nearest Hz (a plain
// truncation turns the 27,051,401.99... of a PLL set to 27,051,402 Hz into
// one Hz less, and every set-what-you-read round trip would lose another);
// saturated.
uint32_t to_hz(double f) {
  // Written as a negated test so that a NaN also ends here and never reaches the integer
  // conversion.
  if (!(f > 0.0)) return 0;
  if (f >= 4294967294.5) return 0xffffffffu;
  return static_cast<uint32_t>(f + 0.5);
}

// The dividers listed here all hang on the core PLL, so their outputs move with it. The list must
// agree with kMoved in tsr_reset_all_clock_dividers; the remaining dividers run from the reference
// clock.
uint32_t divider_source(const tsr_hal* h, uint32_t divider) {
  switch (divider) {
    case TSR_DIV_SSI:
    case TSR_DIV_SSI2:
    case TSR_DIV_PWM:
    case TSR_DIV_HOST: return tsr_get_pll_frequency(h, TSR_PLL_APB);
    case TSR_DIV_SD:
    case TSR_DIV_MS: return tsr_get_pll_frequency_without_postscaler(h, TSR_PLL_CORE);
    default: return tsr_get_reference_clock_frequency(h);
  }
}

// Drives the strobe bit low, high and low again while rewriting the rest of the control word each
// time, so ctrl must already be the complete new value.
void strobe(const tsr_hal* h, uint32_t pll, uint32_t ctrl, uint32_t wait) {
  wr(h, pll, kCtrl, ctrl & ~TSR_PLL_STROBE);
  delay(wait);
  wr(h, pll, kCtrl, ctrl | TSR_PLL_STROBE);
  delay(wait);
  wr(h, pll, kCtrl, ctrl & ~TSR_PLL_STROBE);
}

}  // namespace

// One row per PLL: control, control 2, control 3, fraction, pre-scaler,
// post-scaler, source enable, source alternative, source select, tenth.
const uint16_t tsr_pll_address_offset_table[TSR_PLL_COUNT][10] = {
    {0x0c0, 0x13c, 0x140, 0x0c4, 0x0c8, 0x0cc, 0x0d8, 0x0d4, 0x0d0, 0x18c},  // lcd
    {0x014, 0x130, 0x134, 0x018, 0x01c, 0x0a0, 0x0ac, 0x0b0, 0x0b8, 0x188},  // vout
    {0x024, 0x11c, 0x120, 0x028, 0x04c, 0x030, kNone, kNone, kNone, 0x180},  // sensor
    {0x0e4, 0x108, 0x10c, 0x0e8, kNone, 0x1f4, kNone, kNone, kNone, 0x178},  // idsp
    {0x0dc, 0x110, 0x114, 0x0e0, kNone, kNone, kNone, kNone, kNone, 0x17c},  // ddr
    {0x0dc, 0x110, 0x114, 0x0e0, kNone, kNone, kNone, kNone, kNone, 0x17c},  // ddr, raw
    {0x000, 0x100, 0x104, 0x004, kNone, 0x118, kNone, kNone, kNone, 0x174},  // core
    {0x000, 0x100, 0x104, 0x004, kNone, 0x118, kNone, kNone, kNone, 0x174},  // apb
    {0x000, 0x100, 0x104, 0x004, kNone, 0x118, kNone, kNone, kNone, 0x174},  // core, raw
    {0x054, 0x124, 0x12c, 0x058, 0x060, 0x05c, 0x0a4, 0x0a8, 0x0b4, 0x184},  // audio
};
// Views of one physical PLL share a lock bit: both ddr rows have 0x20, and core, apb and core raw
// have 0x40.
const uint32_t tsr_pll_lock_mask_table[TSR_PLL_COUNT] = {0x01, 0x02, 0x08, 0x10, 0x20, 0x20, 0x40, 0x40, 0x40, 0x80};
const uint32_t tsr_pll_observation_table[TSR_PLL_COUNT] = {20, 17, 18, 21, 22, 0, 16, 0, 0, 19};
const uint16_t tsr_divider_address_offset_table[TSR_DIVIDER_COUNT] = {0x038, 0x040, 0x044, 0x03c, 0x0ec, 0x084,
                                                                      0x09c, 0x048, 0x00c, 0x1cc, 0x1c8};

void tsr_pll_state_defaults(uint32_t pll, uint32_t row[TSR_S_PLL_ROW]) {
  // Set for lcd, vout, sensor and audio. tsr_set_pll_frequency turns the fraction bit on only
  // where this state word is 1; elsewhere the fraction is left out of the calculated frequency and
  // the PLL runs at what its table row gives.
  constexpr uint32_t kFractional[TSR_PLL_COUNT] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 1};
  row[TSR_PS_REF] = kRef27;
  row[TSR_PS_LAST] = 0;
  row[TSR_PS_FRACTIONAL] = kFractional[pll];
  row[3] = 4;
  row[4] = 64;
  row[5] = 0xffff;
  row[TSR_PS_LOCK_COUNTDOWN] = 0;
}

// Joins the two words by value, so the result does not depend on the byte order of the machine.
double multiplier_ratio(const multiplier_entry* e) {
  return std::bit_cast<double>(uint64_t(e->ratio_hi) << 32 | e->ratio_lo);
}

uint32_t tsr_get_reference_clock_frequency(const tsr_hal* h) {
  return (reg_read32(h->rct + TSR_RCT_SYSCONFIG) & TSR_SYSCONFIG_REF24) ? kRef24 : kRef27;
}

// With source 2 or 3 the reference comes from outside and no register tells its frequency, so the
// value tsr_set_clock_source remembered is used.
uint32_t tsr_get_reference_clock_frequency_for_pll(const tsr_hal* h, uint32_t pll) {
  const uint32_t src = tsr_get_clock_source(h, pll);
  return src == 2 || src == 3 ? state(h, pll, TSR_PS_REF) : tsr_get_reference_clock_frequency(h);
}

void tsr_get_pll_registers(const tsr_hal* h, uint32_t pll, pll_registers* out) {
  out->ctrl = rd(h, pll, kCtrl);
  out->ctrl2 = rd(h, pll, kCtrl2);
  out->ctrl3 = rd(h, pll, kCtrl3);
  out->frac = rd(h, pll, kFrac);
  // A scaler register reading 0 counts as 1: the formula never divides by 0.
  const uint32_t pre = has(pll, kPre) ? rd(h, pll, kPre) & 0xffffu : 1;
  // Raw register value here; the view's fixed factor is multiplied in below, and
  // tsr_set_pll_registers divides it out again before writing.
  const uint32_t post = has(pll, kPost) ? rd(h, pll, kPost) & 0xffffu : 1;
  out->pre_scaler = pre ? pre : 1;
  out->post_scaler = (post ? post : 1) * post_factor(pll);
  if (pll == TSR_PLL_DDR) out->post_scaler = 2;
}

// Computes reference / pre * (int + 1 + frac) * (scale + 1) / ((out_div + 1) * post). For example
// 24 MHz, pre 1, int 39, scale 0, out_div 0 and post 2 give 24 * 40 / 2 = 480 MHz. The pre-scaler
// division is an integer one, as in tsr_set_pll_frequency, so both work from the same base.
uint32_t tsr_calculate_pll_frequency(const tsr_hal* h, uint32_t pll, const pll_registers* r, int with_post) {
  if (r->ctrl & (TSR_PLL_PULSE | TSR_PLL_POWER_DOWN)) return 0;
  const uint32_t s = tsr_get_reference_clock_frequency_for_pll(h, pll) / (r->pre_scaler ? r->pre_scaler : 1);
  // The fraction is a signed 32-bit part of one multiplier step: 0xc0000000 counts as -0.25, and
  // the range is -0.5 up to just below 0.5.
  const double frac = (r->ctrl & TSR_PLL_FRACTIONAL) ? static_cast<int32_t>(r->frac) / 4294967296.0 : 0.0;
  const double post = with_post ? r->post_scaler : 1.0;
  const double f = s * (mult_int(r->ctrl) + 1 + frac) * (mult_scale(r->ctrl) + 1) / ((out_div(r->ctrl) + 1) * post);
  return to_hz(f);
}

uint32_t tsr_get_pll_frequency(const tsr_hal* h, uint32_t pll) {
  pll_registers r;
  tsr_get_pll_registers(h, pll, &r);
  return tsr_calculate_pll_frequency(h, pll, &r, 1);
}

uint32_t tsr_get_pll_frequency_without_postscaler(const tsr_hal* h, uint32_t pll) {
  pll_registers r;
  tsr_get_pll_registers(h, pll, &r);
  return tsr_calculate_pll_frequency(h, pll, &r, 0);
}

// Not a pure query: each unlocked call consumes one count of the PLL's state row. The countdown
// must be set before a wait, because a leftover of 0 or 1 reports a timeout at once.
int tsr_get_pll_lock_status(const tsr_hal* h, uint32_t pll) {
  if (reg_read32(h->rct + TSR_RCT_PLL_LOCK) & tsr_pll_lock_mask_table[pll]) return 0;
  const uint32_t n = state(h, pll, TSR_PS_LOCK_COUNTDOWN);
  if (n <= 1) return -1;
  set_state(h, pll, TSR_PS_LOCK_COUNTDOWN, n - 1);
  return -2;
}

uint32_t tsr_search_pll_multiplier_table(double ratio, uint32_t rows, const multiplier_entry* table) {
  // Rows are numbered from 1; row r is table[r - 1].
  uint32_t lo = 0, hi = rows + 1, step = (hi - lo) / 2;
  // Needs rows in ascending order of ratio. lo and hi start on the imaginary rows 0 and rows + 1,
  // so mid stays within 1 to rows, and the loop ends with hi = lo + 1. With ratios 1, 2, 4 and a
  // request of 3.5, mid is 2, then 3, leaving lo = 2.
  while (step > 0) {
    const uint32_t mid = lo + step;
    const double r = multiplier_ratio(&table[mid - 1]);
    if (r == ratio) return mid;
    if (r > ratio) {
      hi = mid;
    } else {
      lo = mid;
    }
    step = (hi - lo) / 2;
  }
  // Below the first row there is no row 0 to compare with: no row.
  if (lo == 0) return 0;
  // Picks the nearer neighbour; a tie keeps the lower row. In the example 3.5 is 1.5 above row 2
  // and 0.5 below row 3, so 3 is returned. A ratio beyond the last row returns that row however
  // far off it is, and the caller has to check the distance.
  if (lo < rows) {
    const double below = ratio - multiplier_ratio(&table[lo - 1]);
    const double above = multiplier_ratio(&table[lo]) - ratio;
    if ((above < 0 ? -above : above) < (below < 0 ? -below : below)) return lo + 1;
  }
  return lo;
}

// Writes a complete image and waits for lock, returning 0 or -1. The old image serves only to tell
// whether the PLL was powered down, which adds the power-up sequence and longer strobe waits.
int tsr_set_pll_registers(const tsr_hal* h, uint32_t pll, const pll_registers* old_image,
                          const pll_registers* new_image) {
  const bool was_down = (old_image->ctrl & TSR_PLL_POWER_DOWN) != 0;
  // Values for the duration of the change only: bit 20 of control 3 and the low half of control 2
  // are taken away again after the first strobe.
  uint32_t c3 = (new_image->ctrl3 & ~0x18u) | 0x8u | TSR_PLL_BIT20;
  uint32_t c2 = (new_image->ctrl2 & 0xffff0000u) | 16u;
  wr(h, pll, kCtrl3, c3);
  wr(h, pll, kCtrl2, c2);
  uint32_t c = new_image->ctrl;
  // Power-up: clear both bits, wait, pulse bit 4, wait, release. A running PLL skips this, so its
  // new control word is first written by the strobe below, after the fraction and scalers are in
  // place.
  if (was_down) {
    c &= ~(TSR_PLL_PULSE | TSR_PLL_POWER_DOWN);
    wr(h, pll, kCtrl, c);
    delay(kPowerUpTurns);
    wr(h, pll, kCtrl, c | TSR_PLL_PULSE);
    delay(kPowerUpTurns);
    wr(h, pll, kCtrl, c);
  }
  wr(h, pll, kFrac, new_image->frac);
  if (has(pll, kPre)) wr(h, pll, kPre, new_image->pre_scaler & 0xffffu);
  if (has(pll, kPost)) {
    // The image counts the core and apb views' fixed factors; the register does not.
    const uint32_t p = new_image->post_scaler / post_factor(pll);
    wr(h, pll, kPost, (p ? p : 1) & 0xffffu);
  }
  strobe(h, pll, c, was_down ? kSettleTurns : 0);
  c3 &= ~TSR_PLL_BIT20;
  c2 &= 0xffff0000u;
  wr(h, pll, kCtrl3, c3);
  wr(h, pll, kCtrl2, c2);
  wr(h, pll, kCtrl, c & ~TSR_PLL_PULSE);
  wr(h, pll, kCtrl, c | TSR_PLL_PULSE);
  wr(h, pll, kCtrl, c & ~TSR_PLL_PULSE);
  wr(h, pll, kCtrl3, c3 & ~0x18u);
  for (int i = 0; i < 8; ++i) strobe(h, pll, c, 0);
  // For a fractional PLL control 2 therefore ends at this value and not at the one in new_image.
  if (c & TSR_PLL_FRACTIONAL) wr(h, pll, kCtrl2, 0x3ff10000u);
  // Refilled for every change, since the previous wait left the countdown partly or wholly used.
  set_state(h, pll, TSR_PS_LOCK_COUNTDOWN, kLockPolls);
  int r;
  while ((r = tsr_get_pll_lock_status(h, pll)) == -2) {
  }
  return r;
}

// Finds the nearest table row for hz / (reference / pre-scaler), makes up the remainder with the
// fraction, writes the registers and then updates what depends on the PLL. The pre-scaler is taken
// as it stands.
int tsr_set_pll_frequency(const tsr_hal* h, uint32_t pll, uint32_t hz) {
  if (pll >= TSR_PLL_COUNT) return -1;
  if (hz == 0) {
    // Only the power-down bit changes and the remembered frequency is kept, so
    // tsr_reset_pll_clock_frequency can bring the PLL back. Views that share a control register go
    // down together.
    wr(h, pll, kCtrl, rd(h, pll, kCtrl) | TSR_PLL_POWER_DOWN);
    return 0;
  }
  // Refreshes vout's remembered reference and its pre-scaler. This has to precede reading the
  // image, whose pre-scaler sets the base for the ratio.
  if (pll == TSR_PLL_VOUT && tsr_get_clock_source(h, pll) == 0) (void)tsr_set_clock_source(h, pll, 0, 0);
  pll_registers old_image;
  tsr_get_pll_registers(h, pll, &old_image);
  const uint32_t now = tsr_calculate_pll_frequency(h, pll, &old_image, 1);
  // Already within 1 Hz: nothing is written, so the PLL is not disturbed and the remembered
  // frequency stays as it was.
  if ((now > hz ? now - hz : hz - now) <= 1) return 0;
  const uint32_t s = tsr_get_reference_clock_frequency_for_pll(h, pll) / old_image.pre_scaler;
  // The pre-scaler in the image is at least 1; s is 0 only when the remembered reference is
  // smaller than it.
  if (s == 0) return -1;
  const double ratio = static_cast<double>(hz) / s;
  const bool vout = pll == TSR_PLL_VOUT;
  const multiplier_entry* table = vout ? h->vout_table : h->pll_table;
  const uint32_t rows = vout ? h->vout_rows : h->pll_rows;
  const uint32_t row = tsr_search_pll_multiplier_table(ratio, rows, table);
  if (row == 0 || row > rows) return -1;
  const uint32_t set = table[row - 1].settings;
  const uint32_t mi = set & 0x7fu, ms = (set >> 7) & 0xfu, od = (set >> 11) & 0xfu;
  const uint32_t post = ((set >> 15) & 0xffffu) ? (set >> 15) & 0xffffu : 1;
  // 64-bit: the product of the reference and the multipliers exceeds 32 bits for fast sources.
  const uint64_t t64 = uint64_t(s) * (mi + 1) * (ms + 1) / (uint64_t(post) * (od + 1));
  const uint32_t t = t64 > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(t64);
  uint32_t frac = 0;
  if (t != hz) {
    // Signed, because the nearest row may lie above the request. With s = 27 MHz, a multiplier of
    // 10 and all other factors 1, t is 270 MHz; a request for 270.135 MHz leaves 135 kHz, which is
    // 0.005 of a step and gives a fraction of 21,474,836.
    const double diff = static_cast<double>(static_cast<int64_t>(hz) - static_cast<int64_t>(t));
    const double units = diff * (od + 1) * post / (static_cast<double>(s) * (ms + 1));
    // The fraction register holds a signed part of one multiplier step: a
    // row too far from the request (above the last row) cannot be reached.
    if (units >= 0.5 || units <= -0.5) return -1;
    frac = static_cast<uint32_t>(static_cast<int64_t>(units * 4294967296.0));
  }
  // Starting from the old image keeps the pre-scaler and the control bits outside the masked
  // fields, including power-down, which tsr_set_pll_registers clears itself.
  pll_registers new_image = old_image;
  const bool fractional = state(h, pll, TSR_PS_FRACTIONAL) & 1u;
  new_image.ctrl = (new_image.ctrl & ~(TSR_PLL_FRACTIONAL | (0xfu << 16) | (0x7fu << 24) | (0xfu << 12))) |
                   (fractional ? TSR_PLL_FRACTIONAL : 0) | (od << 16) | (mi << 24) | (ms << 12) | TSR_PLL_BIT20;
  new_image.ctrl2 = 0x3f770000u;
  new_image.ctrl3 = fractional ? 0x69300u : 0x68300u;
  new_image.frac = frac;
  new_image.post_scaler = post;
  const int r = tsr_set_pll_registers(h, pll, &old_image, &new_image);
  // After a lock timeout the new registers stay written, but the dividers and the remembered
  // frequency are not updated.
  if (r != 0) return r;
  if (pll == TSR_PLL_CORE || pll == TSR_PLL_APB || pll == TSR_PLL_CORE_RAW) tsr_reset_all_clock_dividers(h);
  // Remembers the frequency asked for, not the one reached, so a later reset repeats the same
  // request.
  set_state(h, pll, TSR_PS_LAST, hz);
  return 0;
}

// A remembered 0, as in the default state row, powers the PLL down. tsr_init_pll_state_table
// replaces it with the running frequency.
int tsr_reset_pll_clock_frequency(const tsr_hal* h, uint32_t pll) {
  return tsr_set_pll_frequency(h, pll, state(h, pll, TSR_PS_LAST));
}

// Codes 2 and 3 take an external reference of hz; 0 returns to the reference clock; 4 and 5 ignore
// hz and keep the remembered reference. Any other code is refused before anything is written. The
// multiplier is not touched, so the output may change until tsr_set_pll_frequency is called.
int tsr_set_clock_source(const tsr_hal* h, uint32_t pll, uint32_t code, uint32_t hz) {
  if (pll >= TSR_PLL_COUNT || !has(pll, kSrcEnable)) return -1;
  uint32_t enable = 0, alt = 0, select = 0;
  switch (code) {
    case 0: set_state(h, pll, TSR_PS_REF, tsr_get_reference_clock_frequency(h)); break;
    case 2:
    case 3:
      set_state(h, pll, TSR_PS_REF, hz);
      enable = 1;
      select = code - 1;
      break;
    case 4: alt = 1; break;
    case 5: break;
    default: return -1;
  }
  const uint32_t f = state(h, pll, TSR_PS_REF);
  // Rounds to the nearest divisor that brings the reference close to 25 MHz, or 6.25 MHz for vout.
  // A 74.25 MHz source gives 86.75 / 25 = 3, hence 24.75 MHz; vout at 27 MHz gives 30.125 / 6.25 =
  // 4, hence 6.75 MHz.
  uint32_t pre = pll == TSR_PLL_VOUT ? (f + 3125000u) / 6250000u : (f + 12500000u) / 25000000u;
  if (pre == 0) pre = 1;
  if ((rd(h, pll, kPre) & 0xffffu) != pre) wr(h, pll, kPre, pre);
  wr(h, pll, kSrcSelect, select);
  wr(h, pll, kSrcAlt, alt);
  wr(h, pll, kSrcEnable, enable);
  if (pll == TSR_PLL_LCD) reg_write32(h->rct + TSR_RCT_LCD_SOURCE5, code == 5 ? 1 : 0);
  return 0;
}

// Derives the code from the registers, and the order of the tests matters: the lcd's own switch
// wins over the alternative source, which wins over the enable. An enabled source with an unknown
// selection reads as 1, a code tsr_set_clock_source does not accept.
uint32_t tsr_get_clock_source(const tsr_hal* h, uint32_t pll) {
  if (pll >= TSR_PLL_COUNT || !has(pll, kSrcEnable)) return 0;
  if (pll == TSR_PLL_LCD && reg_read32(h->rct + TSR_RCT_LCD_SOURCE5) != 0) return 5;
  if (rd(h, pll, kSrcAlt) != 0) return 4;
  if (rd(h, pll, kSrcEnable) == 0) return 0;
  const uint32_t select = rd(h, pll, kSrcSelect);
  return select == 1 ? 2 : select == 2 ? 3 : 1;
}

void tsr_get_pll_configuration(const tsr_hal* h, uint32_t pll, pll_configuration* out) {
  pll_registers r;
  tsr_get_pll_registers(h, pll, &r);
  out->fractional = (r.ctrl & TSR_PLL_FRACTIONAL) ? 1 : 0;
  out->mult_int = mult_int(r.ctrl);
  out->mult_scale = mult_scale(r.ctrl);
  out->out_div = out_div(r.ctrl);
  out->frac = r.frac;
  out->pre_scaler = r.pre_scaler;
  out->post_scaler = r.post_scaler;
  out->source = tsr_get_clock_source(h, pll);
  out->lock_countdown = state(h, pll, TSR_PS_LOCK_COUNTDOWN);
}

int tsr_enable_clock_observation(const tsr_hal* h, uint32_t pll) {
  reg_write32(h->rct + TSR_RCT_OBSERVE, tsr_pll_observation_table[pll]);
  return 0;
}

int tsr_disable_clock_observation(const tsr_hal* h) {
  reg_write32(h->rct + TSR_RCT_OBSERVE, 0);
  return 0;
}

void tsr_set_post_scaler(const tsr_hal* h, uint32_t pll, uint32_t value) {
  if (!has(pll, kPost)) return;
  if (rd(h, pll, kPost) != value) wr(h, pll, kPost, value);
}

// Half a multiplier step, measured at the output, which is how far the fraction alone can move the
// PLL. A 27 MHz reference with pre 1, post 2, scale 0 and out_div 0 gives 27 MHz / 4 = 6.75 MHz.
uint32_t tsr_calculate_pll_fractional_change_limit(const tsr_hal* h, uint32_t pll, const pll_registers* r) {
  const uint64_t den = uint64_t(r->post_scaler) * r->pre_scaler * 2 * (out_div(r->ctrl) + 1);
  return den ? static_cast<uint32_t>(uint64_t(state(h, pll, TSR_PS_REF)) * (mult_scale(r->ctrl) + 1) / den) : 0;
}

void tsr_init_pll_state_table(const tsr_hal* h, uint32_t pll) {
  // The reference goes first because the frequency calculation on the next line may read it back
  // from the state row.
  set_state(h, pll, TSR_PS_REF, tsr_get_reference_clock_frequency(h));
  set_state(h, pll, TSR_PS_LAST, tsr_get_pll_frequency(h, pll));
}

// The divisor is rounded down, so the output is never below the request: 27 MHz for 115,200 Hz
// gives 234 and thus about 115,385 Hz. It must also fit 16 bits, which at 27 MHz refuses requests
// below 412 Hz.
int tsr_set_clock_frequency(const tsr_hal* h, uint32_t divider, uint32_t hz) {
  if (divider >= TSR_DIVIDER_COUNT) return -1;
  const uint32_t src = divider_source(h, divider);
  if (src < hz || hz == 0 || (divider == TSR_DIV_TICK && hz > 3000)) return -1;
  // The adc divider runs at twice the requested rate, and tsr_get_clock_frequency halves it again.
  // The 64-bit product cannot overflow.
  const uint64_t want = divider == TSR_DIV_ADC ? 2ull * hz : hz;
  const uint64_t value = src / want;
  if (value == 0 || value >= 0x10000u) return -1;
  reg_write32(h->rct + tsr_divider_address_offset_table[divider],
              divider == TSR_DIV_SSI2 ? static_cast<uint32_t>(value) | (1u << 24) : static_cast<uint32_t>(value));
  // The wanted rate is kept, not the rounded one, so repeated resets do not drift.
  h->store(TSR_S_CLOCK_FREQ + divider, static_cast<uint32_t>(want));
  return 0;
}

uint32_t tsr_get_clock_frequency(const tsr_hal* h, uint32_t divider) {
  if (divider >= TSR_DIVIDER_COUNT) return 0;
  uint32_t value = reg_read32(h->rct + tsr_divider_address_offset_table[divider]);
  // Drops bit 24, which tsr_set_clock_frequency sets beside the divisor.
  if (divider == TSR_DIV_SSI2) value &= 0xffffffu;
  // A divider never set reads 0: no output to report (and no division by 0).
  if (value == 0) return 0;
  const uint32_t f = divider_source(h, divider) / value;
  return divider == TSR_DIV_ADC ? f / 2 : f;
}

void tsr_init_clock_frequency_table(const tsr_hal* h, uint32_t divider) {
  h->store(TSR_S_CLOCK_FREQ + divider, tsr_get_clock_frequency(h, divider));
}

int tsr_reset_clock_frequency(const tsr_hal* h, uint32_t divider) {
  uint32_t hz = h->load(TSR_S_CLOCK_FREQ + divider);
  // The adc divider remembers the doubled request.
  if (divider == TSR_DIV_ADC) hz /= 2;
  return tsr_set_clock_frequency(h, divider, hz);
}

// Run after the core PLL has moved, to work out again the divisors that depend on it. Failures are
// ignored: a divider with a remembered 0 is refused by tsr_set_clock_frequency and keeps its
// register.
void tsr_reset_all_clock_dividers(const tsr_hal* h) {
  constexpr uint32_t kMoved[] = {TSR_DIV_SSI, TSR_DIV_SSI2, TSR_DIV_PWM, TSR_DIV_HOST, TSR_DIV_SD, TSR_DIV_MS};
  for (uint32_t d : kMoved) (void)tsr_reset_clock_frequency(h, d);
}

namespace {
// The ARM clock comes from the core or the idsp PLL, each with its own scaler register; the system
// configuration bit decides which one is in effect.
uint32_t arm_scaler_reg(const tsr_hal* h) {
  return h->rct + ((reg_read32(h->rct + TSR_RCT_SYSCONFIG) & TSR_SYSCONFIG_ARM_CORE) ? TSR_RCT_ARM_SCALER_CORE
                                                                                     : TSR_RCT_ARM_SCALER_IDSP);
}
}  // namespace

uint32_t tsr_get_arm_scaler(const tsr_hal* h) {
  const uint32_t v = reg_read32(arm_scaler_reg(h));
  return v ? v : 1;
}

void tsr_set_arm_scaler(const tsr_hal* h, uint32_t value) {
  const uint32_t v = value ? value : 1;
  // Compares with the raw register, so one holding 0 is still rewritten as 1 although
  // tsr_get_arm_scaler reports 1 for both.
  if (reg_read32(arm_scaler_reg(h)) != v) reg_write32(arm_scaler_reg(h), v);
}

uint32_t tsr_get_arm_clock_frequency(const tsr_hal* h) {
  const bool core = (reg_read32(h->rct + TSR_RCT_SYSCONFIG) & TSR_SYSCONFIG_ARM_CORE) != 0;
  return tsr_get_pll_frequency_without_postscaler(h, core ? TSR_PLL_CORE : TSR_PLL_IDSP) / tsr_get_arm_scaler(h);
}

uint32_t tsr_get_hdmi_clock_frequency(const tsr_hal* h) {
  pll_registers r;
  tsr_get_pll_registers(h, TSR_PLL_VOUT, &r);
  const uint32_t s = tsr_get_reference_clock_frequency_for_pll(h, TSR_PLL_VOUT) / r.pre_scaler;
  const double frac = (r.ctrl & TSR_PLL_FRACTIONAL) ? static_cast<int32_t>(r.frac) / 4294967296.0 : 0.0;
  return to_hz(s * (mult_int(r.ctrl) + 1 + frac) * (mult_scale(r.ctrl) + 1));
}
