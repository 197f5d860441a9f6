// Clock services of the video outputs (see vout_clk.h).
#include "src/drivers/video/vout_clk.h"
#include "src/arch/soc_map.h"

#include "src/arch/arch.h"

namespace {

// Moves the video PLL by the difference between successive offsets, so the offset remembered here
// has to match what the divider already contains. The HDMI words are merely stored and read back.
constexpr uint32_t kPllInt = SOC_RCT_BASE + 0xc0u;
constexpr uint32_t kPllFrac = SOC_RCT_BASE + 0xc4u;

uint32_t g_last_offset;
uint32_t g_delta;
uint32_t g_hdmi_sel;
uint32_t g_hdmi_hz;

int64_t signed_of(uint32_t sm) { return (sm & 0x80000000u) ? -int64_t(sm & 0x7fffffffu) : int64_t(sm); }

}  // namespace

extern "C" {

void vout_pll_fine_adjust(uint32_t offset) {
  if (offset == g_last_offset) return;
  // The divider already holds the previous offset, so only the difference is added: going from
  // 0x10 to 0x80000010 gives -0x20.
  const int64_t delta = signed_of(offset) - signed_of(g_last_offset);
  g_last_offset = offset;
  g_delta = uint32_t(delta < 0 ? -delta : delta);
  uint32_t integer = reg_read32(kPllInt) >> 24;
  int64_t frac = int64_t(reg_read32(kPllFrac) & 0x7fffffffu) + delta;
  // The fraction is 31 bits wide: 0x7ffffff0 + 0x20 wraps to 0x10 and carries one into the
  // integer.
  while (frac > 0x7fffffff) {
    frac -= 0x80000000ll;
    ++integer;
  }
  while (frac < 0) {
    frac += 0x80000000ll;
    --integer;
  }
  reg_write32(kPllFrac, uint32_t(frac));
  const uint32_t ctl = (integer & 0xffu) << 24 | 0x8u;
  reg_write32(kPllInt, ctl);
  // Bit 0 is pulsed once both parts are written.
  reg_write32(kPllInt, ctl | 1u);
  reg_write32(kPllInt, ctl);
}

uint32_t vout_pll_fine_get(void) { return g_last_offset; }
uint32_t vout_clock_delta_get(void) { return g_delta; }

void hdmi_clock_select(uint32_t value) { g_hdmi_sel = value; }
uint32_t hdmi_clock_selection(void) { return g_hdmi_sel; }
void hdmi_clock_set_frequency(uint32_t hz) { g_hdmi_hz = hz; }
uint32_t hdmi_clock_frequency(void) { return g_hdmi_hz; }

}  // extern "C"
