// Interrupt line table, the common dispatcher and register-level control of
// the two vectored interrupt controllers and the GPIO interrupt banks.
#include "src/drivers/irq.h"

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"

namespace {

constexpr uint32_t kVicBase[2] = {SOC_VIC0_BASE, SOC_VIC1_BASE};
constexpr uint32_t kGpioBase[3] = {SOC_GPIO0_BASE, SOC_GPIO1_BASE, SOC_GPIO2_BASE};

// Vectored controller registers.
constexpr uint32_t kVicIrqStatus = SOC_VIC_IRQ_STATUS;
constexpr uint32_t kVicSelect = 0x0c;
constexpr uint32_t kVicEnable = SOC_VIC_ENABLE;
constexpr uint32_t kVicEnableClear = SOC_VIC_ENABLE_CLEAR;
constexpr uint32_t kVicSense = 0x24;
constexpr uint32_t kVicBothEdges = 0x28;
constexpr uint32_t kVicEvent = 0x2c;
constexpr uint32_t kVicEdgeClear = 0x38;

// GPIO bank interrupt registers.
constexpr uint32_t kGpioSense = 0x08;
constexpr uint32_t kGpioBothEdges = 0x0c;
constexpr uint32_t kGpioEvent = 0x10;
constexpr uint32_t kGpioIntEnable = SOC_GPIO_INT_ENABLE;
constexpr uint32_t kGpioIntStatus = 0x20;
constexpr uint32_t kGpioIntClear = 0x24;

// First-controller inputs that are not GPIO cascades (10, 11 and 30 are).
constexpr uint32_t kDirectInputs = 0xbffff3ffu;
constexpr uint32_t kFirstGpioLine = 64;

IRQ_LINE g_lines[IRQ_LINE_COUNT];

// Register block and bit of a line (valid lines only).
bool is_gpio_line(uint32_t line) { return line >= kFirstGpioLine; }
uint32_t line_block(uint32_t line) {
  return is_gpio_line(line) ? kGpioBase[(line - kFirstGpioLine) / 32] : kVicBase[line / 32];
}
uint32_t line_bit(uint32_t line) { return 1u << (line & 31); }

// Sets or clears the line's bit of a register by read-modify-write.
void write_bit(uint32_t reg, uint32_t bit, bool on) {
  const uint32_t v = reg_read32(reg);
  reg_write32(reg, on ? (v | bit) : (v & ~bit));
}

// Lowest set bit of a non-zero word.
int lowest_bit(uint32_t x) { return 31 - __builtin_clz(x & (0u - x)); }

// The slot holding handler, or -1.
int find_slot(const IRQ_LINE& l, irq_handler_t handler) {
  for (unsigned i = 0; i < IRQ_MAX_HANDLERS; ++i) {
    if (l.slot[i].handler == handler) return static_cast<int>(i);
  }
  return -1;
}

bool any_enabled(const IRQ_LINE& l) {
  for (const IRQ_SLOT& s : l.slot) {
    if (s.handler && s.enabled) return true;
  }
  return false;
}

// Checks a request against the line's state; prints the refusal.
int check_request(uint32_t line, const IRQ_LINE& l, uint32_t flags) {
  if (l.count >= IRQ_MAX_HANDLERS) {
    printk("irq %d already has %d handlers!", static_cast<int>(line), static_cast<int>(l.count));
    return -2;
  }
  if (flags & IRQF_SHARED) {
    if (l.count > 0 && !l.shared) {
      printk("irq %d was requested without sharing!", static_cast<int>(line));
      return -3;
    }
  } else if (l.count > 0 || l.shared) {
    printk("irq %d was requested with sharing!", static_cast<int>(line));
    return -4;
  }
  return 0;
}

// Disables the slot of handler (and masks the line when it was the last
// enabled one); clears the slot too when release is set. IRQs masked.
void drop_handler_(uint32_t line, irq_handler_t handler, bool release) {
  IRQ_LINE& l = g_lines[line];
  const int i = find_slot(l, handler);
  if (i < 0) return;
  l.slot[i].enabled = 0;
  if (!any_enabled(l)) dis_int(line);
  if (release) {
    l.slot[i] = IRQ_SLOT{};
    if (l.count > 0) --l.count;
  }
}

void drop_handler(uint32_t line, irq_handler_t handler, bool release) {
  if (irq_line_valid(line) != 0 || !handler) return;
  const uint32_t was = arch_irq_save();
  drop_handler_(line, handler, release);
  arch_irq_restore(was);
}

void intc_enable(INTNO line) { vic_enable(line); }
void intc_disable(INTNO line) { vic_disable(line); }

const KERNEL_INTC_OPS kIntcOps = {vic_pending_irq, intc_enable, intc_disable};

}  // namespace

extern "C" {

int irq_line_valid(uint32_t line) { return line < IRQ_LINE_COUNT ? 0 : -1; }

void irq_table_init(void) {
  const uint32_t was = arch_irq_save();
  for (IRQ_LINE& l : g_lines) l = IRQ_LINE{};
  kernel_set_intc(&kIntcOps);
  arch_irq_restore(was);
}

const IRQ_LINE* irq_line_info(uint32_t line) { return irq_line_valid(line) == 0 ? &g_lines[line] : nullptr; }

// ---- trigger types and masks ----------------------------------------------------------------

void vic_set_type(uint32_t line, int type) {
  if (irq_line_valid(line) != 0 || type < IRQ_TYPE_RISING || type > IRQ_TYPE_HIGH) return;
  const bool sense = type == IRQ_TYPE_LOW || type == IRQ_TYPE_HIGH;
  const bool both = type == IRQ_TYPE_BOTH;
  const bool event = type == IRQ_TYPE_RISING || type == IRQ_TYPE_HIGH;
  const uint32_t base = line_block(line);
  const uint32_t bit = line_bit(line);
  const bool gpio = is_gpio_line(line);
  const uint32_t was = arch_irq_save();
  write_bit(base + (gpio ? kGpioSense : kVicSense), bit, sense);
  write_bit(base + (gpio ? kGpioBothEdges : kVicBothEdges), bit, both);
  write_bit(base + (gpio ? kGpioEvent : kVicEvent), bit, event);
  arch_irq_restore(was);
}

void vic_enable(uint32_t line) {
  if (irq_line_valid(line) != 0) return;
  const uint32_t base = line_block(line);
  if (!is_gpio_line(line)) {
    reg_write32(base + kVicEnable, line_bit(line));
    return;
  }
  const uint32_t was = arch_irq_save();
  write_bit(base + kGpioIntEnable, line_bit(line), true);
  arch_irq_restore(was);
}

void vic_disable(uint32_t line) {
  if (irq_line_valid(line) != 0) return;
  const uint32_t base = line_block(line);
  if (!is_gpio_line(line)) {
    reg_write32(base + kVicEnableClear, line_bit(line));
    return;
  }
  const uint32_t was = arch_irq_save();
  write_bit(base + kGpioIntEnable, line_bit(line), false);
  reg_write32(base + kGpioIntClear, line_bit(line));
  arch_irq_restore(was);
}

int vic_ackint(uint32_t line) {
  if (irq_line_valid(line) != 0) return 0;
  const uint32_t base = line_block(line);
  reg_write32(base + (is_gpio_line(line) ? kGpioIntClear : kVicEdgeClear), line_bit(line));
  return 0;
}

void vic_enable_mask(uint32_t controller, uint32_t mask) {
  if (controller > VIC_CONTROLLER_1) return;
  const uint32_t was = arch_irq_save();
  reg_write32(kVicBase[controller] + kVicEnable, mask);
  arch_irq_restore(was);
}

void vic_disable_mask(uint32_t controller, uint32_t mask) {
  if (controller > VIC_CONTROLLER_1) return;
  const uint32_t was = arch_irq_save();
  reg_write32(kVicBase[controller] + kVicEnableClear, mask);
  arch_irq_restore(was);
}

uint32_t vic_get_enabled(uint32_t controller) {
  return controller > VIC_CONTROLLER_1 ? 0u : reg_read32(kVicBase[controller] + kVicEnable);
}

int vic_save_and_mask(uint32_t* mask1, uint32_t* mask2) {
  uint32_t* const out[2] = {mask1, mask2};
  const uint32_t was = arch_irq_save();
  for (unsigned c = 0; c < 2; ++c) {
    if (!out[c]) continue;
    *out[c] = reg_read32(kVicBase[c] + kVicEnable);
    reg_write32(kVicBase[c] + kVicEnableClear, *out[c]);
  }
  arch_irq_restore(was);
  return 0;
}

int vic_restore(const uint32_t* mask1, const uint32_t* mask2) {
  const uint32_t* const in[2] = {mask1, mask2};
  const uint32_t was = arch_irq_save();
  for (unsigned c = 0; c < 2; ++c) {
    if (in[c]) reg_write32(kVicBase[c] + kVicEnable, *in[c]);
  }
  arch_irq_restore(was);
  return 0;
}

void vic_reset(void) {
  for (uint32_t base : kVicBase) {
    reg_write32(base + kVicSense, 0);
    reg_write32(base + kVicEvent, 0);
    reg_write32(base + kVicSelect, 0);
    reg_write32(base + kVicEnableClear, 0xffffffffu);
    reg_write32(base + kVicEdgeClear, 0xffffffffu);
  }
}

int vic_pending_irq(void) {
  const uint32_t s0 = reg_read32(kVicBase[0] + kVicIrqStatus);
  if (s0 & kDirectInputs) return lowest_bit(s0 & kDirectInputs);
  const uint32_t s1 = reg_read32(kVicBase[1] + kVicIrqStatus);
  if (s1) return 32 + lowest_bit(s1);
  if (!s0) return -1;
  const int cascade = lowest_bit(s0);
  const unsigned bank = cascade == 10 ? 0u : cascade == 11 ? 1u : 2u;
  const uint32_t pins = reg_read32(kGpioBase[bank] + kGpioIntStatus);
  if (!pins) return -1;
  return static_cast<int>(kFirstGpioLine + 32 * bank) + lowest_bit(pins);
}

// ---- handlers -------------------------------------------------------------------------------

int request_irq(uint32_t line, uint32_t flags, irq_handler_t handler, uintptr_t arg) {
  if (irq_line_valid(line) != 0 || !handler) return -1;
  const uint32_t was = arch_irq_save();
  IRQ_LINE& l = g_lines[line];
  int result = check_request(line, l, flags);
  if (result == 0) {
    if (flags & IRQF_SHARED) l.shared = 1;
    if (flags & IRQF_OPTION) l.option = 1;
    for (IRQ_SLOT& s : l.slot) {
      if (s.handler) continue;
      s = IRQ_SLOT{0, (flags & IRQF_MASK_DURING_CALL) ? 1u : 0u, handler, arg};
      break;
    }
    ++l.count;
    if (!l.installed) {
      dis_int(line);
      const T_DINH dinh{TA_HLNG, reinterpret_cast<FP>(&irq_dispatch)};
      def_inh(line, &dinh);
      l.installed = 1;
    }
  }
  arch_irq_restore(was);
  return result;
}

void enable_irq(uint32_t line, irq_handler_t handler) {
  if (irq_line_valid(line) != 0 || !handler) return;
  const uint32_t was = arch_irq_save();
  IRQ_LINE& l = g_lines[line];
  const int i = find_slot(l, handler);
  if (i >= 0) {
    l.slot[i].enabled = 1;
    ena_int(line);
  }
  arch_irq_restore(was);
}

void disable_irq(uint32_t line, irq_handler_t handler) { drop_handler(line, handler, false); }

void free_irq(uint32_t line, irq_handler_t handler) { drop_handler(line, handler, true); }

void ack_irq(uint32_t line, int do_ack) {
  if (do_ack) vic_ackint(line);
}

void irq_dispatch(uint32_t line) {
  if (irq_line_valid(line) != 0) return;
  IRQ_LINE& l = g_lines[line];
  if (++l.dispatch_lo == 0) ++l.dispatch_hi;
  unsigned ran = 0;
  for (const IRQ_SLOT& s : l.slot) {
    if (!s.handler || !s.enabled) continue;
    if (s.mask_during_call) vic_disable(line);
    s.handler(s.arg);
    if (s.mask_during_call) vic_enable(line);
    ++ran;
  }
  if (ran == 0) {
    printk("spurious interrupt on %d ...!", static_cast<int>(line));
    printk_flush();
  }
}

// ---- statistics -----------------------------------------------------------------------------

int irq_get_stats(IRQ_STATS* out, int out_count, int first, int n) {
  if (!out) return -1;
  if (out_count < 1) return -2;
  if (n > out_count) return -3;
  if (first < 0 || first > static_cast<int>(IRQ_LINE_COUNT) - 1) return -4;
  if (n < 0 || first + n > static_cast<int>(IRQ_LINE_COUNT)) return -5;
  const uint32_t was = arch_irq_save();
  for (int i = 0; i < n; ++i) {
    const uint32_t line = static_cast<uint32_t>(first + i);
    const IRQ_LINE& l = g_lines[line];
    uint32_t flags = 0;
    uint32_t enabled = 0;
    for (const IRQ_SLOT& s : l.slot) {
      if (s.handler && s.mask_during_call) flags |= 0x1u;
      if (s.handler && s.enabled) ++enabled;
    }
    if (l.shared) flags |= 0x2u;
    if (l.option) flags |= 0x4u;
    out[i] = IRQ_STATS{line, l.installed, flags, enabled, l.dispatch_hi, l.dispatch_lo};
  }
  arch_irq_restore(was);
  return n;
}

void irq_reset_stats(void) {
  const uint32_t was = arch_irq_save();
  for (IRQ_LINE& l : g_lines) l.dispatch_hi = l.dispatch_lo = 0;
  arch_irq_restore(was);
}

// ---- CPU interrupt mask ---------------------------------------------------------------------

void cpu_irq_disable(void) { arch_irq_disable(); }
void cpu_irq_enable(void) { arch_irq_enable(); }

int in_isr(void) { return kernel_in_isr() ? 1 : 0; }

}  // extern "C"
