// Stepper-motor controller set-up: the driver's lock, motor clock,
// interrupt line and clock-change callback, and the repeat-bit helper.
#include "src/drivers/stepper.h"

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

// Programs pattern engines and micro-step engines through memory-mapped registers, with the
// task-side calls serialised by one semaphore that stepper_init creates. A pattern channel is
// configured first, then given a count by stepper_set, which adds the flags saved by the last
// configuration, and started by stepper_enable. A micro-step channel takes its table and divider
// from stepper_ms_config and its count from stepper_ms_set. Interrupts reach a single client
// callback, and a change of bus clock rescales the micro-step dividers from the bus clock on
// record.
constexpr uint32_t kPatBlock = SOC_STEPPER_BASE;
constexpr uint32_t kMsBlock = SOC_STEPPER_BASE + 0x400u;
constexpr uint32_t kMsTable = SOC_STEPPER_BASE + 0x800u;
// The interrupt registers lie inside pattern channel 2's 0x100 stride, above the highest offset
// used per channel (0x40).
constexpr uint32_t kIrqStatus = SOC_STEPPER_BASE + 0x280u;
constexpr uint32_t kIrqEnable = SOC_STEPPER_BASE + 0x284u;
constexpr uint32_t kPinRouting = SOC_AHB_MISC_BASE + 0x4cu;
constexpr uint32_t kPatControl = 0x00u, kPatCount = 0x2cu, kPatStatus = 0x30u, kPatPrecount = 0x40u;
constexpr uint32_t kMsPwm = 0x04u, kMsCount = 0x0cu, kMsStatus = 0x10u, kMsPrecount = 0x14u;
constexpr uint32_t kChannelStride = 0x100u;
constexpr uint32_t kMsControl = 0x0u;
constexpr uint32_t kMsRepeat = 0x8u;
constexpr uint32_t kDividerMask = 0xfu;

uint32_t ms_reg(uint32_t channel, uint32_t reg) { return kMsBlock + kChannelStride * channel + reg; }
uint32_t pat_reg(uint32_t channel, uint32_t reg) { return kPatBlock + kChannelStride * channel + reg; }

// Holds the semaphore for a scope. Its count is 1, so a function with a Lock must not call another
// that takes one: the task would wait for itself.
struct Lock {
  Lock() { wai_sem(stepper_state.sem); }
  ~Lock() { sig_sem(stepper_state.sem); }
};

void route_pins() {
  reg_write32(kPinRouting, 0);
  gpio_config(33, GPIO_MODE_OUTPUT);
  gpio_config(34, GPIO_MODE_OUTPUT);
}

// Flags keep their register position: active_flg is 0 or 0x08000000, so test for non-zero, not for
// 1.
void fill_status(uint32_t status, uint32_t precount, uint32_t count_mask, STEPPER_STATUS* out) {
  out->precount = precount & count_mask;
  out->active_flg = status & (1u << 27);
  out->repeat_first_flg = status & (1u << 26);
  out->repeat_flg = status & (1u << 25);
  out->repeat_last_flg = status & (1u << 24);
  out->repeat_count = status & count_mask;
}

}  // namespace

extern "C" {

STEPPER_STATE stepper_state;

void stepper_irq(uintptr_t) {
  if (stepper_state.client_callback) stepper_state.client_callback();
  vic_ackint(STEPPER_LINE);
}

void stepper_clock_changed(void*, uint32_t, uint32_t) {
  const uint32_t bus = get_apb_bus_freq_hz();
  const uint32_t old = stepper_state.bus_hz;
  for (uint32_t ch = 0; old && bus && ch < STEPPER_MS_CHANNELS; ++ch) {
    const uint32_t ctrl = reg_read32(ms_reg(ch, kMsControl));
    if (ctrl == 0) continue;
    // Micro-step clock = bus / (divider + 1); keep it.
    const uint32_t ms_clock = old / ((ctrl & kDividerMask) + 1u);
    // From 60 MHz with divider field 5 the micro-step clock is 10 MHz; at 120 MHz the quotient is
    // 12 and the field becomes 11. Division rounds down, so at 25 MHz the field is 1 and the clock
    // 12.5 MHz.
    uint32_t div = ms_clock ? bus / ms_clock : 1u;
    div = div ? div - 1u : 0u;
    if (div > kDividerMask) div = kDividerMask;
    reg_write32(ms_reg(ch, kMsControl), (ctrl & ~kDividerMask) | div);
  }
  stepper_state.bus_hz = bus;
}

int stepper_init(void) {
  stepper_state = STEPPER_STATE{};
  const T_CSEM csem{0, 1, 1};
  const ER_ID sem = acre_sem(&csem);
  stepper_state.sem = static_cast<ID>(sem > 0 ? sem : 0);
  set_motor_freq_hz(STEPPER_MOTOR_HZ);
  // Recorded before the callback is registered, so the first clock change already has an old value
  // to scale from.
  stepper_state.bus_hz = get_apb_bus_freq_hz();
  clk_notify_register(stepper_clock_changed, reinterpret_cast<void*>(&stepper_clock_changed), CLK_EVENT_CORE);
  vic_set_type(STEPPER_LINE, IRQ_TYPE_HIGH);
  const int r = request_irq(STEPPER_LINE, IRQF_MASK_DURING_CALL | IRQF_SHARED, stepper_irq, 0);
  return sem < 0 ? sem : r;
}

void stepper_ms_or_repeat(uint32_t channel, uint8_t repeat_last, uint8_t repeat_first) {
  if (channel >= STEPPER_MS_CHANNELS) return;
  wai_sem(stepper_state.sem);
  reg_set32(ms_reg(channel, kMsRepeat), static_cast<uint32_t>(repeat_last) | static_cast<uint32_t>(repeat_first) << 8);
  sig_sem(stepper_state.sem);
}

namespace {

// Control, last-state word and pattern words of a pattern engine (the
// caller holds the lock).
void write_pattern(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config, uint32_t div) {
  // The whole register is written with bit 31 clear, so a channel needs stepper_enable again after
  // each configuration. Lengths are stored less one: 32 bits gives 31 in bits 16-20.
  const uint32_t control = div | static_cast<uint32_t>(pattern->bit_length - 1u) << 16 |
                           static_cast<uint32_t>(config->set_last & 1u) << 13 |
                           static_cast<uint32_t>(config->hold_last & 1u) << 12;
  stepper_state.last_state = static_cast<uint32_t>(config->repeat_first & 1u) << 24 |
                             static_cast<uint32_t>(config->repeat_last & 1u) << 23 |
                             static_cast<uint32_t>(config->rewind & 1u) << 16;
  reg_write32(pat_reg(ch, kPatControl), control);
  for (uint32_t p = 0; p < STEPPER_PINS; ++p) {
    reg_write32(pat_reg(ch, 0x04u + 8u * p), pattern->pins[p][0]);
    reg_write32(pat_reg(ch, 0x08u + 8u * p), pattern->pins[p][1]);
  }
}

// A length of 0 would wrap in the length-minus-one field. The pulse rate is left to
// stepper_config, since stepper_config_div does not use it.
bool pattern_ok(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config) {
  return ch < STEPPER_CHANNELS && pattern && config && pattern->bit_length != 0 && pattern->bit_length <= 32;
}

}  // namespace

int stepper_config(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config) {
  if (!pattern_ok(ch, pattern, config) || config->pulse_rate == 0) return -1;
  Lock lock;
  route_pins();
  const uint32_t clock = get_motor_freq_hz();
  // The rate is capped because doubling 0x80000000 would wrap to 0 and divide by zero. With a
  // 13183 Hz motor clock and a rate of 100, q is 65 and the divider field 64; rates too fast for
  // the clock get 0.
  uint32_t q = clock / (2u * (config->pulse_rate > 0x7fffffffu ? 0x7fffffffu : config->pulse_rate));
  uint32_t div = q ? q - 1u : 0u;
  // The field is 12 bits wide; a larger value would run into hold_last at bit 12.
  if (div > 0xfffu) div = 0xfffu;
  write_pattern(ch, pattern, config, div);
  return 0;
}

int stepper_config_div(uint32_t ch, const STEPPER_PATTERN* pattern, const STEPPER_CONFIG* config, uint32_t divider) {
  if (!pattern_ok(ch, pattern, config) || divider == 0 || divider > 0x1000u) return -1;
  Lock lock;
  write_pattern(ch, pattern, config, divider - 1u);
  return 0;
}

int stepper_set(uint32_t ch, uint32_t count) {
  if (ch >= STEPPER_CHANNELS || count == 0 || count > 0x10000u) return -1;
  Lock lock;
  // Counts are stored less one, so 1 becomes 0 and 0x10000 becomes 0xffff, just below the flags
  // that start at bit 16.
  reg_write32(pat_reg(ch, kPatCount), ((count - 1u) & 0xffffu) | stepper_state.last_state);
  return 0;
}

int stepper_stop(uint32_t ch) {
  if (ch >= STEPPER_CHANNELS) return -1;
  Lock lock;
  reg_clr32(pat_reg(ch, kPatCount), 0xffffu);
  return 0;
}

int stepper_enable(uint32_t ch) {
  if (ch >= STEPPER_CHANNELS) return -1;
  Lock lock;
  reg_set32(pat_reg(ch, kPatControl), 1u << 31);
  return 0;
}

int stepper_status(uint32_t ch, STEPPER_STATUS* out) {
  if (ch >= STEPPER_CHANNELS || !out) return -1;
  Lock lock;
  fill_status(reg_read32(pat_reg(ch, kPatStatus)), reg_read32(pat_reg(ch, kPatPrecount)), 0xffffu, out);
  return 0;
}

int stepper_config_acc_mode(uint32_t ch, const STEPPER_ACC* acc) {
  if (ch >= STEPPER_CHANNELS || !acc || acc->count == 0) return -1;
  Lock lock;
  reg_write32(pat_reg(ch, 0x34u), acc->type << 16 | ((acc->count - 1u) & 0xffffu));
  reg_write32(pat_reg(ch, 0x38u), (acc->clkdiv0 & 0xffffu) | acc->clkdiv1 << 16);
  reg_write32(pat_reg(ch, 0x3cu), (acc->clkdiv2 & 0xffffu) | acc->clkdiv3 << 16);
  return 0;
}

int stepper_ms_config(uint32_t ch, const uint32_t* table, const STEPPER_MS_CONFIG* c) {
  if (ch >= STEPPER_MS_CHANNELS || !table || !c || c->pulse_rate == 0 || c->pwm_period == 0 || c->pwm_number == 0)
    return -1;
  Lock lock;
  route_pins();
  const uint32_t bus = get_apb_bus_freq_hz();
  // stepper_clock_changed derives the old micro-step clock from this value, so it must match the
  // divider written below.
  stepper_state.bus_hz = bus;
  const uint32_t q = bus / c->pulse_rate;
  uint32_t div = q ? q - 1u : 0u;
  if (div > kDividerMask) div = kDividerMask;
  const uint32_t control = static_cast<uint32_t>(c->ms3_en & 1u) << 11 | static_cast<uint32_t>(c->ms1_en & 1u) << 10 |
                           static_cast<uint32_t>(c->con_rpt & 1u) << 7 | static_cast<uint32_t>(c->set_last & 1u) << 6 |
                           static_cast<uint32_t>(c->hold_last & 1u) << 5 | static_cast<uint32_t>(c->pwm_inv & 1u) << 4 |
                           div;
  // Writing the whole register also clears bit 8, which stepper_ms_stop sets and stepper_ms_set
  // leaves alone.
  reg_write32(ms_reg(ch, kMsControl), control);
  reg_write32(ms_reg(ch, kMsRepeat), static_cast<uint32_t>(c->repeat_first) << 8 | c->repeat_last);
  reg_write32(ms_reg(ch, kMsPwm),
              static_cast<uint32_t>(c->pwm_period - 1u) << 16 | static_cast<uint32_t>(c->pwm_number - 1u));
  // Each channel owns 0x200 bytes of table, exactly its 128 words.
  for (uint32_t i = 0; i < STEPPER_MS_WORDS; ++i) reg_write32(kMsTable + 0x200u * ch + 4u * i, table[i]);
  return 0;
}

int stepper_ms_set(uint32_t ch, uint32_t count, uint32_t rewind) {
  if (ch >= STEPPER_MS_CHANNELS || count > 0x1000000u) return -1;
  Lock lock;
  // Unlike stepper_set, a count of 0 is accepted and treated as 1; without this, n - 1 would wrap
  // to the largest count.
  const uint32_t n = count ? count : 1u;
  reg_write32(ms_reg(ch, kMsCount), ((n - 1u) & 0xffffffu) | (rewind & 1u) << 24);
  return 0;
}

int stepper_ms_stop(uint32_t ch) {
  if (ch >= STEPPER_MS_CHANNELS) return -1;
  Lock lock;
  reg_set32(ms_reg(ch, kMsControl), 1u << 8);
  return 0;
}

int stepper_ms_status(uint32_t ch, STEPPER_STATUS* out) {
  if (ch >= STEPPER_MS_CHANNELS || !out) return -1;
  Lock lock;
  fill_status(reg_read32(ms_reg(ch, kMsStatus)), reg_read32(ms_reg(ch, kMsPrecount)), 0xffffffu, out);
  return 0;
}

void stepper_set_callback(void (*callback)(void), uint32_t mask, uint32_t bits) {
  // Stored before the line is enabled, so an interrupt that is already pending finds its callback.
  stepper_state.client_callback = callback;
  // The extra bits count only when the mask has one of bits 6-8: mask 0x41 with bits 0x200 writes
  // 0x241, mask 0x01 writes 0x01.
  reg_write32(kIrqEnable, (mask & 0x1c0u) ? mask | bits : mask);
  enable_irq(STEPPER_LINE, stepper_irq);
}

// The bits to clear go out as 0 and the rest as 1: a mask of 0x2 writes 0xfffffffd.
void stepper_clear_irq(uint32_t mask) { reg_write32(kIrqStatus, ~mask); }

uint32_t stepper_get_irq(void) { return reg_read32(kIrqStatus); }

}  // extern "C"
