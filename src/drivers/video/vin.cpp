// Video-input interface over the VIN_OPS register image and the serial
// sensor receiver.
#include "src/drivers/video/vin.h"
#include "src/arch/soc_map.h"

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"

namespace {

// Packs a byte-array configuration into register words and hands them to the hardware through this
// table of function pointers. The table is filled by vin_register; until then its entries are
// null, and the wrappers that need one return -1 or 0 or do nothing. The serial receiver calls
// near the end bypass the table: they write the receiver's registers directly and sleep between
// steps, so they belong in task context. Nothing here takes a lock, so callers must serialise
// changes to the control word themselves.
VIN_OPS g_vin;

constexpr uint32_t kRxCtrl = SOC_PHYS(SOC_VIN_BASE);
constexpr uint32_t kRxLanes = SOC_PHYS(SOC_VIN_RX_LANES);
constexpr uint32_t kRxRestart = SOC_PHYS(SOC_VIN_RX_RESTART);
constexpr uint32_t kRxLock = SOC_PHYS(SOC_VIN_RX_LOCK);
constexpr uint32_t kRxGate = SOC_PHYS(SOC_VIN_GATE);

void null_called() { printk("VIN - NULL function is called!!"); }

// Only the lowest bit of the byte counts, so 2 packs as 0.
uint32_t bit(uint8_t b, unsigned shift) { return static_cast<uint32_t>(b & 1u) << shift; }
uint32_t bits(uint8_t b, unsigned mask, unsigned shift) { return static_cast<uint32_t>(b & mask) << shift; }
uint16_t u16_at(const uint8_t* r, unsigned off) { return load_le16(r + off); }

// Bits 0 to 2 of the result are always 0. These include the two bits vin_enable sets, so
// vin_enable has to come after vin_config. With only r[0] and r[7] set to 1 the word is 0x8080.
uint32_t pack_ctrl(const uint8_t* r) {
  return bit(r[0], 15) | bit(r[1], 14) | bit(r[2], 13) | bit(r[3], 12) | bit(r[4], 10) | bit(r[5], 11) |
         bits(r[6], 3, 8) | bit(r[7], 7) | bit(r[8], 6) | bits(r[9], 3, 4) | bit(r[10], 3);
}

// The mask 0x019f keeps bits 0 to 4, 7 and 8 of the 16-bit value, which leaves 5 and 6 free for
// r[11]. For 0xffff there and r[11] = 2 the result is 0x01df.
uint32_t pack_inp_cfg(const uint8_t* r) {
  return bits(r[11], 3, 5) | (u16_at(r, 12) & 0x019fu) | bits(r[14], 3, 9) | bit(r[15], 11) | bit(r[16], 12) |
         bit(r[17], 13);
}

// The bytes are not masked before shifting, so each must fit the gap to the next shift: r[24] has
// two bits, r[27] five. The final mask clears bits 16 to 21, the highest a byte shifted by 14 can
// reach, so the word stays within 16 bits.
uint32_t pack_mipi1(const uint8_t* r) {
  static const unsigned kShift[8] = {0, 2, 4, 5, 10, 11, 12, 14};
  uint32_t w = 0;
  for (unsigned i = 0; i < 8; ++i) w |= static_cast<uint32_t>(r[24 + i]) << kShift[i];
  return w & ~0x003f0000u;
}

// r[33] must stay below 0x40, or it runs into bits 14 and 15, which belong to r[34] and r[35]. The
// mask again limits the word to 16 bits.
uint32_t pack_mipi2(const uint8_t* r) {
  const uint32_t w = static_cast<uint32_t>(r[32]) | static_cast<uint32_t>(r[33]) << 8 |
                     static_cast<uint32_t>(r[34]) << 14 | static_cast<uint32_t>(r[35]) << 15;
  return w & ~0x007f0000u;
}

}  // namespace

extern "C" {

// The table is copied whole, so the caller's need not outlive the call. Entries left null are
// allowed, and each wrapper tests the ones it uses.
int vin_register(const VIN_OPS* ops) {
  if (!ops) return -1;
  g_vin = *ops;
  return 0;
}

// Points at the live copy and is never null, though its entries may be. A later vin_register shows
// through the same pointer.
const VIN_OPS* vin_get_ops(void) { return &g_vin; }

// Replaces the whole control word, so the vin_enable bits are cleared as well.
void vin_reset(void) {
  if (g_vin.set_ctrl) g_vin.set_ctrl(1);
}

// r must hold at least 38 bytes, as indices up to 37 are read. The control word goes out before
// the other entries are checked, so a -1 after the log message means it has already been written.
int vin_config(const uint8_t* r) {
  if (!r || !g_vin.set_ctrl) return -1;
  g_vin.set_ctrl(pack_ctrl(r));
  if (!g_vin.set_inp_cfg || !g_vin.set_vsync_timeout || !g_vin.set_hsync_timeout || !g_vin.set_lanes ||
      !g_vin.set_mipi_cfg1 || !g_vin.set_mipi_cfg2 || !g_vin.set_mipi_bdphyctl || !g_vin.set_mipi_sdphyctl) {
    null_called();
    return -1;
  }
  g_vin.set_inp_cfg(pack_inp_cfg(r));
  if (g_vin.get_vsync_timeout) (void)g_vin.get_vsync_timeout();
  // The upper half is set to ones: 0x1234 becomes 0xffff1234. The vertical timeout is at bytes 20
  // and 21, the horizontal one at 18 and 19.
  g_vin.set_vsync_timeout(0xffff0000u | u16_at(r, 20));
  if (g_vin.get_hsync_timeout) (void)g_vin.get_hsync_timeout();
  g_vin.set_hsync_timeout(0xffff0000u | u16_at(r, 18));
  g_vin.set_lanes(r[22], r[23]);
  g_vin.set_mipi_cfg1(pack_mipi1(r));
  g_vin.set_mipi_cfg2(pack_mipi2(r));
  g_vin.set_mipi_bdphyctl(r[36]);
  g_vin.set_mipi_sdphyctl(r[37]);
  // r[15] takes precedence and selects mode 2. Failing that, bit 0 of r[12] or r[26] equal to 1
  // selects mode 1, and anything else mode 0.
  uint32_t pad = 0;
  if (r[15])
    pad = 2;
  else if ((u16_at(r, 12) & 1u) || r[26] == 1)
    pad = 1;
  set_lvds_pad_mode(pad);
  return 0;
}

// The vertical value goes first and is sent minus one, while the horizontal one is sent unchanged:
// h = 44, v = 5 becomes (4, 44). A v of 0 wraps to 0xffff.
int vin_set_sync_width(uint32_t h, uint32_t v) {
  if (!g_vin.set_sync_width) return -1;
  g_vin.set_sync_width((v - 1u) & 0xffffu, h & 0xffffu);
  return 0;
}

// The arguments reach the table entry in reverse order.
int vin_set_offset(uint32_t a, uint32_t b) {
  if (!g_vin.set_h_offset) return -1;
  g_vin.set_h_offset(b, a);
  return 0;
}

// Both totals are sent minus one, vertical first: h = 2200, v = 1125 becomes (1124, 2199). Zero
// wraps to 0xffff.
int vin_set_sync_total(uint32_t h, uint32_t v) {
  if (!g_vin.set_sync_total) return -1;
  g_vin.set_sync_total((v - 1u) & 0xffffu, (h - 1u) & 0xffffu);
  return 0;
}

int vin_set_min_active(uint32_t h, uint32_t v) {
  if (!g_vin.set_min_active) return -1;
  g_vin.set_min_active((v - 1u) & 0xffffu, (h - 1u) & 0xffffu);
  return 0;
}

// The start word holds a 14-bit position, the polarity at bit 14 and the enable at bit 15:
// enabled, polarity 0, start 100 gives 0x8064. The enable is not masked and must be 0 or 1.
int vin_set_trigger(uint32_t which, const vin_trigger* t) {
  if (!g_vin.set_trigger || !t || which > 1) return -1;
  const uint32_t start =
      static_cast<uint32_t>(t->enable) << 15 | static_cast<uint32_t>(t->polarity & 1u) << 14 | (t->start & 0x3fffu);
  g_vin.set_trigger(which, start, t->end);
  return 0;
}

int vin_set_trigger0(const vin_trigger* t) { return vin_set_trigger(0, t); }
int vin_set_trigger1(const vin_trigger* t) { return vin_set_trigger(1, t); }

int vin_set_capture_window(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  if (!g_vin.set_capture) return -1;
  g_vin.set_capture(x0, y0, x1, y1);
  return 0;
}

int vin_get_capture_window(uint32_t* x0, uint32_t* y0, uint32_t* x1, uint32_t* y1) {
  if (!g_vin.get_capture) return -1;
  return g_vin.get_capture(x0, y0, x1, y1);
}

// Succeeds for any non-null out, even before registration, when the control word reads as 0.
// Enabled is reported only if both bits of 0x6 are set.
int vin_get_status(vin_status* out) {
  if (!out) return -1;
  *out = vin_status{};
  out->tick_clock_hz = VIN_TICK_CLOCK_HZ;
  out->ctrl = g_vin.get_ctrl ? g_vin.get_ctrl() : 0;
  out->enabled = (out->ctrl & 0x6u) == 0x6u ? 1 : 0;
  if (g_vin.get_capture) g_vin.get_capture(&out->cap_x0, &out->cap_y0, &out->cap_x1, &out->cap_y1);
  return 0;
}

// A read-modify-write that keeps the other control bits, so both the getter and the setter are
// needed.
int vin_enable(void) {
  if (!g_vin.get_ctrl || !g_vin.set_ctrl) return -1;
  g_vin.set_ctrl(g_vin.get_ctrl() | 0x6u);
  return 0;
}

int vin_disable(void) {
  if (!g_vin.get_ctrl || !g_vin.set_ctrl) return -1;
  g_vin.set_ctrl(g_vin.get_ctrl() & ~0x6u);
  return 0;
}

int vin_set_vout_start(uint32_t which, uint32_t line) {
  if (!g_vin.set_vout_start) return -1;
  g_vin.set_vout_start(which, line);
  return 0;
}

// Bit 15 is stripped, so 0x8010 reads as 0x10. A result of 0 can also mean that the entry is
// absent.
uint32_t vin_get_vout_start(uint32_t which) {
  return g_vin.get_vout_start ? g_vin.get_vout_start(which) & ~0x8000u : 0;
}

int vin_set_blank(uint32_t value) {
  if (!g_vin.set_blank) return -1;
  g_vin.set_blank(value);
  return 0;
}

uint16_t vin_get_blank(void) { return g_vin.get_blank ? static_cast<uint16_t>(g_vin.get_blank()) : 0; }

// Passes the value unchanged, whereas vin_config fills the upper half with ones.
int vin_set_hsync_timeout(uint32_t value) {
  if (!g_vin.set_hsync_timeout) return -1;
  g_vin.set_hsync_timeout(value);
  return 0;
}

int vin_set_vsync_timeout(uint32_t value) {
  if (!g_vin.set_vsync_timeout) return -1;
  g_vin.set_vsync_timeout(value);
  return 0;
}

uint32_t vin_get_hsync_timeout(void) { return g_vin.get_hsync_timeout ? g_vin.get_hsync_timeout() : 0; }
uint32_t vin_get_vsync_timeout(void) { return g_vin.get_vsync_timeout ? g_vin.get_vsync_timeout() : 0; }

int vin_set_frame_length(uint32_t lines) {
  if (!g_vin.set_frame_length) {
    null_called();
    return -1;
  }
  g_vin.set_frame_length(lines);
  return 0;
}

uint32_t vin_get_frame_length(void) {
  if (!g_vin.get_frame_length) {
    null_called();
    return 0;
  }
  return g_vin.get_frame_length();
}

int vin_set_phy_words(const uint32_t* four) {
  if (!g_vin.set_phy_words) {
    null_called();
    return -1;
  }
  g_vin.set_phy_words(four);
  return 0;
}

int vin_get_phy_words(uint32_t* four) {
  if (!g_vin.get_phy_words) {
    null_called();
    return -1;
  }
  return g_vin.get_phy_words(four);
}

int vin_get_lanes(uint32_t* low, uint32_t* high) {
  if (!g_vin.get_lanes) {
    null_called();
    return -1;
  }
  return g_vin.get_lanes(low, high);
}

int vin_serial_reset(void) {
  reg_write32(kRxGate, 0x100u);
  dly_tsk(1);
  reg_write32(kRxRestart, 0x10u);
  dly_tsk(1);
  return 0;
}

// The count sits at bit 9, so 2 lanes writes 0x400 and zeroes the rest of that register. It is
// written after the gate and before the restart. A count above 2 is refused before any register is
// touched.
int vin_set_lanes(uint32_t n) {
  if (n > 2) {
    printk("Exceeding the lane number limit.");
    return -1;
  }
  reg_write32(kRxGate, 0x100u);
  dly_tsk(1);
  reg_write32(kRxLanes, n << 9);
  reg_write32(kRxRestart, 0x10u);
  dly_tsk(1);
  return 0;
}

int vin_resync(void) {
  // The lock poll below sleeps, which is not allowed outside a task, so such a caller gets 0 with
  // nothing done.
  if (sns_ctx()) return 0;
  reg_write32(kRxGate, 0x100u);
  const uint32_t ctrl = reg_read32(kRxCtrl);
  const uint32_t lanes = (reg_read32(kRxLanes) >> 9) & 3u;
  static const uint32_t kLocked[3] = {0x3d7u, 0x357u, 0x157u};
  // The two-bit field can read 3, which has no entry in kLocked; that value skips the wait.
  if (lanes < 3) {
    // The receiver locks within a few lines once the sensor streams; a
    // sensor that never locks must not hang the caller.
    uint32_t n = 0;
    while (reg_read32(kRxLock) != kLocked[lanes]) {
      // Giving up here leaves the gate written but the control register unchanged.
      if (++n >= VIN_RESYNC_POLLS) {
        printk("VIN resync: no lock");
        return -1;
      }
      dly_tsk(1);
    }
  }
  // Pulses bit 0 high then low around the saved value: 0x8086 is written as 0x8087, then 0x8086.
  // Bit 0 ends clear even if it was set before.
  reg_write32(kRxCtrl, (ctrl | 1u) & 0xffffu);
  reg_write32(kRxCtrl, ctrl & 0xfffeu);
  return 0;
}

}  // extern "C"

// Plain storage that starts at zero. No code in the functions above reads it.
static uint32_t g_vin_param[2];

extern "C" {
int vin_set_param(uint32_t index, uint32_t value) {
  if (index > 1) return -1;
  g_vin_param[index] = value;
  return 0;
}

// An index above 1 reads as 0, the same as a parameter that was never set.
uint32_t vin_get_param(uint32_t index) { return index > 1 ? 0 : g_vin_param[index]; }
}
