// The HAL's chip controls (see rct.h).
#include "hal/rct.h"

#include "src/arch/arch.h"

namespace {

// Reads and writes the chip's control words through the provider record, mostly as
// read-modify-write on the RCT block, with a few calls going to the HDMI, DRAM controller, GPIO
// and UART registers instead. Nothing is cached: getters decode the live word, so they report what
// the hardware holds, not what a setter was asked for. The updates take no lock, so two
// interleaved callers on one word would lose a change. Sequences that need time between their
// writes spin in a counted loop.
constexpr uint32_t kUsb = 0x50, kUsbClock = 0x88, kReset = 0x74, kWatchdog = 0x78, kChipReset = 0x68;
constexpr uint32_t kLvds = 0xf8, kLvdsBits = 0xfc, kSensorPad = 0xbc, kMsDelay = 0x1d0, kMsStatus = 0x21c;
constexpr uint32_t kHdmiIf = 0x600;
constexpr uint32_t kPadWord[TSR_PAD_GROUPS] = {0x1fc, 0x200, 0x204, 0x208, 0x20c, 0x210, 0x214};
constexpr uint32_t kLvdsMask = 0x0f000000u;

// The empty asm with its memory clobber keeps the optimiser from deleting the loop. n counts
// passes, not time, so the real length follows the CPU speed.
void delay(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) __asm__ volatile("" ::: "memory");
}

uint32_t rct(const tsr_hal* h, uint32_t off) { return reg_read32(h->rct + off); }
void set_rct(const tsr_hal* h, uint32_t off, uint32_t v) { reg_write32(h->rct + off, v); }

bool bits(uint32_t w, uint32_t b16, uint32_t b10) { return ((w >> 16) & 1u) == b16 && ((w >> 10) & 1u) == b10; }

}  // namespace

const uint32_t tsr_reset_fio_mask_table[5] = {1, 2, 4, 8, 15};

uint32_t tsr_get_system_configuration(const tsr_hal* h) { return rct(h, TSR_RCT_SYSCONFIG); }

// Bit 11 outranks the rest; after it bits 16 and 10 pick the group, and bit 0 or bit 6 the
// variant. For 0x401 bits 11 and 16 are clear and bits 10 and 0 set, which gives 3. With bits 11,
// 16 and 10 all clear the result is 0.
uint32_t tsr_get_boot_type(const tsr_hal* h) {
  const uint32_t w = tsr_get_system_configuration(h);
  if (w & (1u << 11)) return 1;
  if (bits(w, 0, 1)) return (w & 1u) ? 3 : 2;
  if (bits(w, 1, 1)) return 6;
  if (bits(w, 1, 0)) return (w & (1u << 6)) ? 5 : 4;
  return 0;
}

// The mask keeps bits 20, 19 and 17. Bit 17 must be set for a nonzero type; bits 20 and 19 then
// choose among the four.
uint32_t tsr_get_hif_type(const tsr_hal* h) {
  switch (tsr_get_system_configuration(h) & 0x1a0000u) {
    case 0x020000u: return 2;
    case 0x0a0000u: return 4;
    case 0x120000u: return 1;
    case 0x1a0000u: return 3;
    default: return 0;
  }
}

int tsr_reset_fio_pulse(const tsr_hal* h, uint32_t which) {
  // An index past the table falls back to the last entry, mask 15, instead of reading out of
  // bounds.
  set_rct(h, kReset, tsr_reset_fio_mask_table[which < 5 ? which : TSR_RESET_ALL]);
  delay(65535);
  set_rct(h, kReset, 0);
  delay(65535);
  return 0;
}

int tsr_reset_watchdog(const tsr_hal* h) {
  set_rct(h, kWatchdog, 0);
  return 0;
}

int tsr_reset_chip(const tsr_hal* h) {
  // Writing 2 first puts bit 0 at 0, so the second write raises it whatever the word held before.
  set_rct(h, kChipReset, 2);
  set_rct(h, kChipReset, 3);
  return 0;
}

int tsr_set_pad_drive_strength(const tsr_hal* h, uint32_t group, uint32_t value) {
  if (group >= TSR_PAD_GROUPS) return -1;
  // Only the low two bits change, so a value of 5 is stored as 1; the pull bits live in the same
  // word and must survive.
  set_rct(h, kPadWord[group], (rct(h, kPadWord[group]) & ~3u) | (value & 3u));
  return 0;
}

int tsr_set_pad_pullupdown(const tsr_hal* h, uint32_t group, uint32_t state) {
  if (group >= TSR_PAD_GROUPS) return -1;
  uint32_t w = rct(h, kPadWord[group]);
  if (state == 1) {
    w |= 0x30u;
  } else if (state == 2) {
    w = (w | 0x10u) & ~0x20u;
  } else {
    // Bit 4 alone turns the pull off. Bit 5 may stay set, which the getter ignores while bit 4 is
    // clear.
    w &= ~0x10u;
  }
  set_rct(h, kPadWord[group], w);
  return 0;
}

uint32_t tsr_get_pad_configuration(const tsr_hal* h, uint32_t group, uint32_t out[4]) {
  // An unknown group decodes as the word 0, so the caller gets four zeros and no error.
  const uint32_t w = group < TSR_PAD_GROUPS ? rct(h, kPadWord[group]) : 0;
  out[0] = w & 3u;
  out[1] = !(w & 0x10u) ? 0 : (w & 0x20u) ? 1 : 2;
  out[2] = (w >> 3) & 1u;
  out[3] = (w >> 2) & 1u;
  return out[0];
}

int tsr_set_lvds_pad_mode(const tsr_hal* h, uint32_t mode) {
  if (mode > 2) return -1;
  set_rct(h, kLvds, mode == 2 ? 0xffffffffu : 0);
  const uint32_t b = rct(h, kLvdsBits) & ~kLvdsMask;
  set_rct(h, kLvdsBits, mode == 1 ? b | kLvdsMask : b);
  return 0;
}

uint32_t tsr_get_lvds_pad_mode(const tsr_hal* h) {
  if (rct(h, kLvds) == 0x000100ffu) return 2;
  return (rct(h, kLvdsBits) & kLvdsMask) ? 1 : 0;
}

int tsr_set_sensor_clock_pad_mode(const tsr_hal* h, uint32_t mode) {
  set_rct(h, kSensorPad, mode & 1u);
  return 0;
}

uint32_t tsr_get_sensor_clock_pad_mode(const tsr_hal* h) { return rct(h, kSensorPad) & 1u; }

// State 3 also sets bit 2, but the getter tests bit 1 alone, so it reads back as 1, and state 0 as
// 2. Other values write nothing and still return 0.
int tsr_set_usb_interface_state(const tsr_hal* h, uint32_t state) {
  const uint32_t w = rct(h, kUsb);
  switch (state) {
    case 1: set_rct(h, kUsb, w | 2u); break;
    case 3: set_rct(h, kUsb, w | 6u); break;
    case 0:
    case 2: set_rct(h, kUsb, w & ~6u); break;
    default: break;
  }
  return 0;
}

uint32_t tsr_get_usb_interface_state(const tsr_hal* h) { return (rct(h, kUsb) & 2u) ? 1 : 2; }

int tsr_set_usb_clock_source(const tsr_hal* h, uint32_t source) {
  constexpr uint32_t kCode[7] = {0x58, 0x59, 0x5a, 0x48, 0x49, 0x4a, 0x40};
  if (rct(h, kUsb) & 2u) return -1;
  // Clears bits 0, 1, 3 and 4 before the new code goes in: source 3 (0x48) sets bits 3 and 6. A
  // source of 7 or more changes nothing, yet returns 0.
  if (source < 7) set_rct(h, kUsbClock, (rct(h, kUsbClock) & ~0x1bu) | kCode[source]);
  return 0;
}

int tsr_usb_subsystem_soft_reset(const tsr_hal* h) {
  const uint32_t saved = rct(h, kUsb);
  set_rct(h, kUsb, saved | 4u);
  delay(256);
  set_rct(h, kUsbClock, rct(h, kUsbClock) | (1u << 29));
  delay(256);
  set_rct(h, kUsbClock, rct(h, kUsbClock) & ~(1u << 29));
  delay(256);
  // Restored only after the bit 29 pulse has ended, so the interface state from before the reset
  // comes back.
  set_rct(h, kUsb, saved);
  delay(256);
  return 0;
}

int tsr_set_hdmi_interface_state(const tsr_hal* h, uint32_t state) {
  const uint32_t reg = h->hdmi + kHdmiIf, old = reg_read32(reg);
  if (state == 0) {
    reg_write32(reg, old & ~0x21u);
  } else if (state == 1) {
    // The whole word goes to zero here; old was read beforehand so that its other bits return with
    // the next write.
    reg_write32(reg, 0);
    delay(65535);
    reg_write32(reg, old | 0x20u);
    delay(65535);
    reg_write32(reg, old | 0x21u);
    delay(65535);
  } else {
    return -1;
  }
  return 0;
}

uint32_t tsr_get_hdmi_interface_state(const tsr_hal* h) {
  return (reg_read32(h->hdmi + kHdmiIf) & 0x21u) == 0x21u ? 1 : 0;
}

int tsr_hdmi_soft_reset(const tsr_hal* h) {
  (void)h;
  return -1;
}

int tsr_set_ms_delay(const tsr_hal* h, uint32_t field, uint32_t value) {
  uint32_t w = rct(h, kMsDelay);
  switch (field) {
    case 0: w = (w & ~(7u << 8)) | (value & 7u) << 8; break;
    case 1: w = (w & ~(7u << 16)) | (value & 7u) << 16; break;
    case 2: w = (w & ~(7u << 24)) | (value & 7u) << 24; break;
    // This field is four bits wide, the others three. The shift itself drops the excess: 0x1f is
    // stored as 0xf.
    case 3: w = (w & 0x0fffffffu) | value << 28; break;
    default: return -1;
  }
  set_rct(h, kMsDelay, w);
  return 0;
}

void tsr_get_ms_delay_configuration(const tsr_hal* h, uint32_t out[4]) {
  const uint32_t w = rct(h, kMsDelay);
  out[0] = (w >> 8) & 7u;
  out[1] = (w >> 16) & 7u;
  out[2] = (w >> 24) & 7u;
  out[3] = w >> 28;
}

int tsr_set_ms_status(const tsr_hal* h, uint32_t value) {
  if (value == 1) set_rct(h, kMsStatus, rct(h, kMsStatus) | 1u);
  if (value == 0) set_rct(h, kMsStatus, rct(h, kMsStatus) & 2u);
  return 0;
}

uint32_t tsr_get_ms_status(const tsr_hal* h) { return rct(h, kMsStatus) & 1u; }

int tsr_uart_init(const tsr_hal* h, uint32_t gpio0, uint32_t uart0) {
  (void)tsr_set_clock_frequency(h, TSR_DIV_UART, 1800000u);
  reg_write32(gpio0 + 0x04, (reg_read32(gpio0 + 0x04) | (1u << 14)) & ~(1u << 15));
  reg_write32(gpio0 + 0x18, reg_read32(gpio0 + 0x18) | (3u << 14));
  reg_write32(gpio0 + 0x2c, reg_read32(gpio0 + 0x2c) | 1u);
  (void)tsr_set_clock_frequency(h, TSR_DIV_UART, 1800000u);
  // On a 16550-style UART 0x80 opens the divisor latch, so the next two writes set divisor 1
  // (1800000 / 16 = 112500 baud). Writing 7 closes the latch again and sets the line format.
  reg_write32(uart0 + 0x0c, 0x80);
  reg_write32(uart0 + 0x00, 1);
  reg_write32(uart0 + 0x04, 0);
  reg_write32(uart0 + 0x0c, 7);
  return 0;
}

int tsr_set_dram_arbiter_priority(const tsr_hal* h, uint32_t type) {
  constexpr uint32_t kWords[5][2] = {
      {0x100, 0x10000e00u}, {0x200, 0x10001e00u}, {0x100, 0x10000f00u}, {0x100, 0x08001f00u}, {0x100, 0x10001000u}};
  if (type > 4) return -1;
  reg_write32(h->ddrc + 0x48, kWords[type][0]);
  reg_write32(h->ddrc + 0x88, kWords[type][1]);
  return 0;
}
