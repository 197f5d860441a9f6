// Key layer: the parts the touch layer uses (see the header).
#include "src/app/hxc_button.h"

#include "src/base/app_log.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kGpioLineBase = 64;

struct KeyState {
  int disabled;
  uint32_t touch_mask;
};
KeyState g_keys = {0, 3};

// Handlers by pin; the request's argument is the pin.
void (*g_pin_handler[GPIO_PIN_COUNT])(void);

void gpio_irq_trampoline(uintptr_t pin) {
  if (pin >= GPIO_PIN_COUNT) return;
  // The line is acknowledged after the handler has run, and also when the pin has none.
  if (g_pin_handler[pin]) g_pin_handler[pin]();
  vic_ackint(kGpioLineBase + static_cast<uint32_t>(pin));
}

// Whether the trampoline is one of the line's handlers already.
bool requested(uint32_t line) {
  const IRQ_LINE* info = irq_line_info(line);
  for (uint32_t i = 0; info && i < IRQ_MAX_HANDLERS; ++i) {
    if (info->slot[i].handler == gpio_irq_trampoline) return true;
  }
  return false;
}

}  // namespace

int HXC_Button_Is_Disabled(void) { return g_keys.disabled ? 1 : 0; }

void HXC_Button_Disable(int flag) { g_keys.disabled = flag; }

// A delta of 0 stores value; otherwise value is ignored and delta is added. From 3, a delta of -5
// gives 1, while -3 gives 0.
void HXC_Button_Touch_Set_Interval(int32_t value, int32_t delta) {
  if (delta == 0) {
    g_keys.touch_mask = static_cast<uint32_t>(value);
    return;
  }
  const int32_t sum = static_cast<int32_t>(g_keys.touch_mask) + delta;
  g_keys.touch_mask = sum < 0 ? 1u : static_cast<uint32_t>(sum);
}

uint32_t HXC_Button_Touch_Get_Interval(void) { return g_keys.touch_mask; }

int HXC_GPIO_Config_Interrupt(uint32_t pin, int type, void (*handler)(void), int enable) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_GPIO_Config_Interrupt(gpio_id(%d), type(%d), enable(%d))", static_cast<int>(pin),
                 type, enable);
  if (pin >= GPIO_PIN_COUNT || !handler) return -1;
  const uint32_t line = kGpioLineBase + pin;
  if (!enable) {
    disable_irq(line, gpio_irq_trampoline);
    return 0;
  }
  gpio_config(pin, GPIO_MODE_INPUT);
  vic_set_type(line, type);
  // Stored before the line is enabled, so the first interrupt finds its handler.
  g_pin_handler[pin] = handler;
  // The check keeps a repeated call from taking a second handler slot.
  if (!requested(line) && request_irq(line, IRQF_MASK_DURING_CALL, gpio_irq_trampoline, pin) != 0) return -1;
  vic_ackint(line);
  enable_irq(line, gpio_irq_trampoline);
  return 0;
}
