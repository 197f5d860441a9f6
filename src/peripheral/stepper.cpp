// Stepper-motor controller set-up: the driver's lock, motor clock,
// interrupt line and clock-change callback, and the repeat-bit helper.
#include "src/peripheral/stepper.h"

#include "src/arch/arch.h"
#include "src/peripheral/hal_call.h"
#include "src/peripheral/irq.h"
#include "src/peripheral/sys_timer.h"

namespace {

constexpr uint32_t kMsBlock = 0xd9004400u;
constexpr uint32_t kChannelStride = 0x100u;
constexpr uint32_t kMsControl = 0x0u;
constexpr uint32_t kMsRepeat = 0x8u;
constexpr uint32_t kDividerMask = 0xfu;

uint32_t ms_reg(uint32_t channel, uint32_t reg) { return kMsBlock + kChannelStride * channel + reg; }

}  // namespace

extern "C" {

STEPPER_STATE stepper_state;

void stepper_isr(uintptr_t) {
  if (stepper_state.client_callback) stepper_state.client_callback();
  vic_ackint(STEPPER_LINE);
}

// Works from two bus rates: at 54 MHz a divider field of 3 gives a 13.5 MHz micro-step clock; at
// 108 MHz the quotient is 8, so the field becomes 7.
void stepper_clock_changed(void*, uint32_t, uint32_t) {
  const uint32_t bus = get_apb_bus_freq_hz();
  const uint32_t old = stepper_state.bus_hz;
  // With an old or new rate of 0 there is no clock to keep, so the channels are left alone, but
  // the new rate is still recorded below.
  for (uint32_t ch = 0; old && bus && ch < STEPPER_MS_CHANNELS; ++ch) {
    const uint32_t ctrl = reg_read32(ms_reg(ch, kMsControl));
    if (ctrl == 0) continue;
    // Micro-step clock = bus / (divider + 1); keep it.
    const uint32_t ms_clock = old / ((ctrl & kDividerMask) + 1u);
    uint32_t div = ms_clock ? bus / ms_clock : 1u;
    // The field holds one less than the divisor. A quotient of 0 stays 0, and the cap at 15 keeps
    // the value out of the other control bits.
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
  // A failed creation leaves 0 here and set-up carries on; the kernel's code comes back in the
  // final return.
  stepper_state.sem = static_cast<ID>(sem > 0 ? sem : 0);
  set_motor_freq_hz(STEPPER_MOTOR_HZ);
  // Recorded before the callback is registered, because the callback needs the old rate.
  stepper_state.bus_hz = get_apb_bus_freq_hz();
  clk_notify_register(stepper_clock_changed, reinterpret_cast<void*>(&stepper_clock_changed), CLK_EVENT_CORE);
  vic_set_type(STEPPER_LINE, IRQ_TYPE_HIGH);
  const int r = request_irq(STEPPER_LINE, IRQF_MASK_DURING_CALL | IRQF_SHARED, stepper_isr, 0);
  return sem < 0 ? sem : r;
}

void stepper_ms_or_repeat(uint32_t channel, uint8_t repeat_last, uint8_t repeat_first) {
  if (channel >= STEPPER_MS_CHANNELS) return;
  wai_sem(stepper_state.sem);
  // Repeat-last 3 and repeat-first 2 set the bits 0x203.
  reg_set32(ms_reg(channel, kMsRepeat), static_cast<uint32_t>(repeat_last) | static_cast<uint32_t>(repeat_first) << 8);
  sig_sem(stepper_state.sem);
}

}  // extern "C"
