// PWM outputs.
#include "src/drivers/pwm.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

constexpr uint32_t kPwm0Period = SOC_PWM_BASE;
constexpr uint32_t kPwm0Enable = SOC_PWM_BASE + 0x04u;
constexpr uint32_t kPwm0Ctrl = SOC_PWM_BASE + 0x08u;
constexpr uint32_t kPairCtrl[5] = {0, SOC_PWM_PAIR_BASE + 0x04u, SOC_PWM_PAIR_BASE + 0x0cu, SOC_PWM_PAIR_BASE + 0x14u,
                                   SOC_PWM_PAIR_BASE + 0x1cu};
constexpr uint32_t kPairPeriod[5] = {0, SOC_PWM_PAIR_BASE + 0x20u, SOC_PWM_PAIR_BASE + 0x24u, SOC_PWM_PAIR_BASE + 0x28u,
                                     SOC_PWM_PAIR_BASE + 0x2cu};
constexpr uint32_t kPin[5] = {16, 45, 46, 50, 51};
constexpr uint32_t kBit31 = 0x80000000u;

struct PwmChannel {
  PWM_CFG cfg;
  uint16_t period;
};

struct PwmState {
  int16_t sem;
  PwmChannel ch[PWM_CHANNELS];
  uint32_t apb_hz;
  uint32_t initialised;
} g_pwm;

// The initialised and channel checks every operation starts with.
bool check(uint32_t ch, const char* op) {
  if (!g_pwm.initialised) {
    printk("%s() called before pwm_init() is done", op);
    return false;
  }
  if (ch >= PWM_CHANNELS) {
    printk("Unknow PWM ID");
    return false;
  }
  return true;
}

uint32_t divider_bits(const PWM_CFG& c) { return ((c.divider ? c.divider : 1) - 1) << 1; }

// Programs channel ch from its stored configuration.
void program(uint32_t ch) {
  const PWM_CFG& c = g_pwm.ch[ch].cfg;
  const bool programmed_clock = c.source != 1;
  const bool comp = c.complementary == 1;
  if (ch == 0) {
    gpio_config(kPin[0], GPIO_MODE_HW);
    g_pwm.ch[0].period = c.period;
    reg_write32(kPwm0Period, (static_cast<uint32_t>(c.high - 1) << 16) | static_cast<uint32_t>(c.low - 1));
    reg_write32(kPwm0Ctrl, (programmed_clock ? 1u : 0u) | divider_bits(c));
    return;
  }
  const bool first = (ch == 1 || ch == 3);
  const uint32_t a = first ? ch : ch - 1;  // first channel of the pair
  const uint32_t b = a + 1;                // second channel of the pair
  g_pwm.ch[ch].period = c.period;
  const uint32_t period = (static_cast<uint32_t>(c.high - 1) << 10) | static_cast<uint32_t>(c.low - 1);
  if (first) {
    gpio_config(kPin[a], GPIO_MODE_HW);
    reg_write32(kPairPeriod[ch], period);
    reg_write32(kPairCtrl[a], divider_bits(c) | (programmed_clock ? kBit31 : 0));
    const uint32_t keep = reg_read32(kPairCtrl[b]) & 1u;
    if (comp) gpio_config(kPin[b], GPIO_MODE_HW);
    reg_write32(kPairCtrl[b], divider_bits(c) | keep | (comp ? kBit31 : 0));
  } else {
    gpio_config(kPin[b], GPIO_MODE_HW);
    if (comp) gpio_config(kPin[a], GPIO_MODE_HW);
    reg_write32(kPairPeriod[ch], period);
    reg_write32(kPairCtrl[b], divider_bits(c) | (comp ? kBit31 : 0));
    const uint32_t other = reg_read32(kPairCtrl[a]);
    reg_write32(kPairCtrl[a], programmed_clock ? (other | kBit31) : (other & ~kBit31));
  }
}

bool times_fit(uint32_t ch, const PWM_CFG& c) {
  const uint32_t max = ch == 0 ? 65536u : 1024u;
  return c.high >= 1 && c.low >= 1 && c.high <= max && c.low <= max;
}

void set_enable(uint32_t ch, bool on) {
  KernelCpuLock l;
  if (ch == 0) {
    reg_write32(kPwm0Enable, on ? 1u : 0u);
  } else {
    const uint32_t v = reg_read32(kPairCtrl[ch]);
    reg_write32(kPairCtrl[ch], on ? (v | 1u) : (v & ~1u));
  }
}

}  // namespace

extern "C" {

int pwm_init(void) {
  if (g_pwm.initialised) return 0;
  memset(&g_pwm, 0, sizeof g_pwm);
  g_pwm.initialised = 1;
  g_pwm.apb_hz = get_apb_bus_freq_hz();
  const T_CSEM csem{0, 1, 1};
  const ER_ID id = acre_sem(&csem);
  g_pwm.sem = static_cast<int16_t>(id > 0 ? id : 0);
  clk_notify_register(pwm_clock_changed, nullptr, CLK_EVENT_CORE);
  return 0;
}

int pwm_config(uint32_t ch, const PWM_CFG* cfg) {
  if (!check(ch, "pwm_config") || !cfg) return -1;
  PWM_CFG c = *cfg;
  if (!times_fit(ch, c)) return -1;
  gpio_config(33, GPIO_MODE_OUTPUT);
  gpio_config(34, GPIO_MODE_OUTPUT);
  if (c.divisor == 0) c.divisor = 1;
  if (c.divider == 0) c.divider = 1;
  if (c.source != 1) set_pwm_freq_hz(get_apb_bus_freq_hz() / c.divisor);
  if (g_pwm.sem > 0) wai_sem(g_pwm.sem);
  g_pwm.ch[ch].cfg = c;
  program(ch);
  if (g_pwm.sem > 0) sig_sem(g_pwm.sem);
  return 0;
}

int pwm_set_config(uint32_t ch, const PWM_CFG* cfg) {
  if (!check(ch, "pwm_config") || !cfg) return -1;
  KernelCpuLock l;
  g_pwm.ch[ch].cfg = *cfg;
  return 0;
}

int pwm_set_period(uint32_t ch, uint16_t high, uint16_t low, uint16_t period) {
  if (!check(ch, "pwm_config")) return -1;
  PWM_CFG c;
  {
    KernelCpuLock l;
    c = g_pwm.ch[ch].cfg;
  }
  c.high = high;
  c.low = low;
  c.period = period;
  return pwm_config(ch, &c);
}

int pwm_set_clock(uint32_t ch, uint32_t divisor, uint32_t divider, uint8_t source, uint16_t complementary) {
  if (!check(ch, "pwm_config")) return -1;
  PWM_CFG c;
  {
    KernelCpuLock l;
    c = g_pwm.ch[ch].cfg;
  }
  c.divisor = divisor;
  c.divider = divider;
  c.source = source;
  c.complementary = complementary;
  return pwm_config(ch, &c);
}

int pwm_enable(uint32_t ch) {
  if (!check(ch, "pwm_enable")) return -1;
  set_enable(ch, true);
  return 0;
}

int pwm_disable(uint32_t ch) {
  if (!check(ch, "pwm_disable")) return -1;
  set_enable(ch, false);
  return 0;
}

int pwm_set_lvl(uint32_t ch, uint32_t level) {
  if (!check(ch, "pwm_set_lvl")) return -1;
  const uint32_t period = g_pwm.ch[ch].period;
  if (level == 0 || level >= period) return -1;
  const uint32_t high = level - 1, low = period - level - 1;
  KernelCpuLock l;
  if (ch == 0) {
    reg_write32(kPwm0Period, (high << 16) | (low & 0xffffu));
  } else {
    if (high > 0x3ffu || low > 0x3ffu) return -1;
    reg_write32(kPairPeriod[ch], (high << 10) | low);
  }
  return 0;
}

uint32_t pwm_get_lvl(uint32_t ch) {
  if (!g_pwm.initialised) {
    printk("pwm_get_lvl() called before pwm_init() is done");
    return 0;
  }
  if (ch >= PWM_CHANNELS) {
    printk("Unknow PWM ID");
    return 65535;
  }
  if (ch == 0) return reg_read32(kPwm0Period) >> 16;
  return (reg_read32(kPairPeriod[ch]) >> 10) & 0x3ffu;
}

void pwm_clock_changed(void*, uint32_t, uint32_t) {
  const uint32_t old_hz = g_pwm.apb_hz;
  const uint32_t new_hz = get_apb_bus_freq_hz();
  if (!g_pwm.initialised || old_hz == 0 || new_hz == old_hz) {
    g_pwm.apb_hz = new_hz;
    return;
  }
  for (PwmChannel& pc : g_pwm.ch) {
    if (!pc.cfg.divisor) continue;
    // Ten times the new divisor, in 64 bits: APB x divisor x 10 passes 2^32
    // for ordinary clocks (100 MHz x 10 x 10 = 1e10).
    const uint64_t tenfold = static_cast<uint64_t>(new_hz) * pc.cfg.divisor * 10u / old_hz;
    uint64_t d = tenfold / 10 + ((tenfold % 10) >= 5 ? 1 : 0);
    if (d == 0) d = 1;
    pc.cfg.divisor = d > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(d);
  }
  for (uint32_t ch = 0; ch < PWM_CHANNELS; ++ch) {
    const bool enabled = ch == 0 ? (reg_read32(kPwm0Enable) & 1u) : (reg_read32(kPairCtrl[ch]) & 1u);
    if (enabled && g_pwm.ch[ch].cfg.source != 1) {
      set_pwm_freq_hz(new_hz / g_pwm.ch[ch].cfg.divisor);
      break;
    }
  }
  g_pwm.apb_hz = new_hz;
}

const PWM_CFG* pwm_get_config(uint32_t ch) { return ch < PWM_CHANNELS ? &g_pwm.ch[ch].cfg : nullptr; }

void pwm_reset_state(void) { memset(&g_pwm, 0, sizeof g_pwm); }

}  // extern "C"
