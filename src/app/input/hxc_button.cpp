// The key layer (see the header).
#include "src/app/input/hxc_button.h"

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/input/button.h"
#include "src/base/app_log.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "src/drivers/ir/ir.h"
#include "src/drivers/irq.h"

namespace {

// Turns polled key pins, ADC channels and remote codes into key reports, and paces the touch tick.
// HXC_Button_Init starts a 10 ms cyclic handler that runs HXC_Button_Poll, where bit masks on a
// tick decide which polls scan the ADC and the GPIO keys. The scans compare their inputs with
// g_keys and report changes through kOps. Remote codes arrive through a driver callback instead
// and give presses without a release. Tunable values sit in g_cfg. Pin interrupts are a separate
// service: one trampoline finds the handler by pin number.
constexpr uint32_t kGpioLineBase = 64;
constexpr uint32_t kNoKey = 0xffff;

// GPIO key rows {key, GPIO}; row i owns bit i of the GPIO key state.
const HXC_GPIO_KEY kGpioKeys[HXC_BUTTON_GPIO_KEYS + 1] = {
    // bit 0 first
    {HXC_KEY_RECORD, 95},
    {HXC_KEY_PAUSE, 37},
    {HXC_KEY_SHUT1, 43},
    {HXC_KEY_SHUT2, 42},
    {HXC_KEY_TELE, 31},
    {HXC_KEY_WIDE, 84},
    {HXC_KEY_PLAYBACK, 74},
    {HXC_KEY_EIS, 82},
    {HXC_KEY_RECPLAY, 41},
    {HXC_KEY_POWER, 30},
    {HXC_KEY_LCD_ROTATE, 62},
    {HXC_KEY_COVER, 29},
    {-1, 0}};

// Key layer configuration (initialised data).
struct KeyConfig {
  // A scan runs on polls whose tick has every bit of its mask set: 2 picks ticks 2, 3, 6, 7 and so
  // on, two polls in four, while 3 would pick one in four and 0 every poll.
  uint32_t adc_mask;
  uint32_t gpio_mask;
  uint32_t touch_mask;
  // Counted in GPIO scans, not polls: with gpio_mask 2 and a 10 ms poll, 8 scans take about 160
  // ms.
  uint32_t gpio_delay;
  uint32_t wheel_delay;
  uint32_t ir_repeat;
  int32_t last_ir;
  uint32_t adc_limit[HXC_BUTTON_ADC_CHANNELS];
};
// The remote's repeat frames repeat only the raw zoom keys.
constexpr uint32_t kIrRepeatKeys = 1u << HXC_KEY_RAW_TELE | 1u << HXC_KEY_RAW_WIDE;
constexpr KeyConfig kConfig = {2, 2, 3, 8, 12, kIrRepeatKeys, -1, {3, 3, 3, 3}};

// ADC key rows {key, channel, minimum, maximum}: one per channel, no key.
struct AdcKey {
  int32_t key;
  uint32_t chan, min, max;
};
constexpr AdcKey kAdcKeys[] = {
    {kNoKey, 0, 0, 0}, {kNoKey, 1, 0, 0}, {kNoKey, 2, 0, 0}, {kNoKey, 3, 0, 0}, {-1, 0, 0, 0}};

// IR key rows {key, remote code} of the three remotes; the first match counts.
const HXC_IR_KEY kIrKeys[HXC_BUTTON_IR_KEYS + 1] = {
    // The raw direction and zoom keys, the keys of the remote only, then the others.
    {HXC_KEY_RAW_UP, 0xa25d8f70},    {HXC_KEY_RAW_UP, 0x00ff906f},
    {HXC_KEY_RAW_UP, 0x40f7609f},    {HXC_KEY_RAW_DOWN, 0xa25db24d},
    {HXC_KEY_RAW_DOWN, 0x00ff8877},  {HXC_KEY_RAW_DOWN, 0x40f720df},
    {HXC_KEY_RAW_LEFT, 0xa25d01fe},  {HXC_KEY_RAW_LEFT, 0x00ff30cf},
    {HXC_KEY_RAW_RIGHT, 0xa25d8a75}, {HXC_KEY_RAW_RIGHT, 0x00ff708f},
    {HXC_KEY_RAW_TELE, 0xa25d7689},  {HXC_KEY_RAW_TELE, 0x00ff00ff},
    {HXC_KEY_RAW_TELE, 0x40f7906f},  {HXC_KEY_RAW_WIDE, 0xa25d8679},
    {HXC_KEY_RAW_WIDE, 0x00ff20df},  {HXC_KEY_RAW_WIDE, 0x40f7f807},
    {HXC_KEY_IR_RETURN, 0xa25dd02f}, {HXC_KEY_IR_RETURN, 0x00ffb04f},
    {HXC_KEY_IR_RETURN, 0x40f750af}, {HXC_KEY_IR_FF, 0xa25d44bb},
    {HXC_KEY_IR_FF, 0x00ff48b7},     {HXC_KEY_IR_RR, 0xa25d847b},
    {HXC_KEY_IR_RR, 0x00ff08f7},     {HXC_KEY_IR_RR, 0x40f740bf},
    {HXC_KEY_IR_DELETE, 0xa25d21de}, {HXC_KEY_IR_DELETE, 0x00ff50af},
    {HXC_KEY_IR_DELETE, 0x40f710ef}, {HXC_KEY_ENTER, 0x40f7a05f},
    {HXC_KEY_RECORD, 0xa25df609},    {HXC_KEY_RECORD, 0x00ff40bf},
    {HXC_KEY_RECORD, 0x40f7708f},    {HXC_KEY_SHUT2, 0xa25dc639},
    {HXC_KEY_SHUT2, 0xa25dc639},     {HXC_KEY_SHUT2, 0x00ff609f},
    {HXC_KEY_SHUT2, 0x40f748b7},     {HXC_KEY_MODE, 0xa25d0ff0},
    {HXC_KEY_RECPLAY, 0xa25d46b9},   {HXC_KEY_RECPLAY, 0x00ffa05f},
    {HXC_KEY_PLAYBACK, 0xa25d0ff0},  {HXC_KEY_PLAYBACK, 0x00ff10ef},
    {HXC_KEY_PAUSE, 0xa25d06f9},     {HXC_KEY_PAUSE, 0x00ff807f},
    {HXC_KEY_PAUSE, 0x40f7e01f},     {-1, 0}};

// Key layer state (zeroed at start).
struct KeyState {
  uint8_t tick;
  int disabled;
  // GPIO scans since the last accepted press, shared by all rows, so one key's press also holds
  // back the next key. Counting stops one above the limit.
  uint32_t gpio_press_delay;
  uint32_t gpio_bits;
  uint32_t gpio_prev;
  uint32_t touch_tick;
  void (*ir_listener)(int key);
  int32_t adc_last[HXC_BUTTON_ADC_CHANNELS];
  uint32_t adc_equal[HXC_BUTTON_ADC_CHANNELS];
  int32_t adc_key[HXC_BUTTON_ADC_CHANNELS];
  uint32_t adc_press_delay[HXC_BUTTON_ADC_CHANNELS];
};
// The ADC keys start at -1 because 0 would count as a key held down, and the first settled idle
// reading would report its release.
constexpr KeyState kFresh = {0, 0, 0, 0, 0, 0, nullptr, {-1, -1, -1, -1}, {}, {-1, -1, -1, -1}, {}};

// The board's hooks around the keys: none is needed on this camera.
void hook_nothing() {}
int hook_zero() { return 0; }

// The key layer's operations: the remote and the shell report through one
// entry, the GPIO and ADC keys through the other.
constexpr HXC_BUTTON_OPS kOps = {
    button_report, button_report, {hook_nothing, hook_nothing, hook_nothing, hook_nothing}, {hook_zero, hook_zero}};

void report_key(int key, int kind) { kOps.report_keys(key, kind); }
void report_ir(int key, int kind) { kOps.report_ir(key, kind); }

KeyConfig g_cfg = kConfig;
KeyState g_keys = kFresh;

// Keys accepted at once, whatever the press delay.
bool never_held_back(int32_t key) {
  return key == HXC_KEY_POWER || key == HXC_KEY_COVER || key == HXC_KEY_LCD_ROTATE || key == HXC_KEY_MACRO_DELAY ||
         key == HXC_KEY_SHUT2;
}

// Debounces each channel: a new row key must be read and then repeated three times, four scans in
// all, before it counts. A change releases the key that was down before pressing the new one.
void poll_adc() {
  for (uint32_t c = 0; c < HXC_BUTTON_ADC_CHANNELS; ++c)
    if (g_keys.adc_press_delay[c] <= g_cfg.adc_limit[c]) ++g_keys.adc_press_delay[c];
  uint32_t reading[HXC_BUTTON_ADC_CHANNELS] = {};
  if (adc_read_all(reading) != 0) return;
  int32_t result[HXC_BUTTON_ADC_CHANNELS] = {-1, -1, -1, -1};
  for (const AdcKey* r = kAdcKeys; r->key != -1; ++r) {
    if (r->chan < HXC_BUTTON_ADC_CHANNELS && reading[r->chan] >= r->min && reading[r->chan] <= r->max)
      result[r->chan] = r->key;
  }
  for (uint32_t c = 0; c < HXC_BUTTON_ADC_CHANNELS; ++c) {
    if (result[c] == -1) continue;
    if (result[c] != g_keys.adc_last[c]) {
      g_keys.adc_last[c] = result[c];
      g_keys.adc_equal[c] = 0;
      continue;
    }
    // Tests for equality because the count runs on past 3 while the reading stays the same; a held
    // key is thus reported once.
    if (++g_keys.adc_equal[c] != 3) continue;
    if (g_keys.adc_key[c] != -1) {
      report_key(g_keys.adc_key[c], BUTTON_KIND_RELEASE);
      app_dbg_printf(APP_DBG_DISP, "adc button:%x released", static_cast<unsigned>(g_keys.adc_key[c]));
      g_keys.adc_key[c] = -1;
    }
    if (result[c] == static_cast<int32_t>(kNoKey)) continue;
    if (g_keys.adc_press_delay[c] < g_cfg.adc_limit[c]) {
      // Steps the count back to 2 so that the next equal reading reaches 3 again and retries the
      // press; otherwise a press inside the delay would be lost.
      --g_keys.adc_equal[c];
      continue;
    }
    g_keys.adc_press_delay[c] = 0;
    g_keys.adc_key[c] = result[c];
    report_key(result[c], BUTTON_KIND_PRESS);
    app_dbg_printf(APP_DBG_DISP, "adc button : %x pressed", static_cast<unsigned>(result[c]));
  }
}

// Reports where a pin differs from its bit in gpio_bits. A press within the delay leaves the bit
// clear, so it is tried again on later scans while the key is held; if the key goes up first,
// neither press nor release is reported. Releases are not delayed.
void poll_gpio() {
  if (g_keys.gpio_press_delay <= g_cfg.gpio_delay) ++g_keys.gpio_press_delay;
  for (int i = 0; kGpioKeys[i].key != -1; ++i) {
    const HXC_GPIO_KEY& k = kGpioKeys[i];
    uint16_t level = 0;
    gpio_get(k.gpio, &level);
    const bool down = k.key == HXC_KEY_POWER ? level == 1 : level == 0;
    const uint32_t bit = 1u << i;
    const bool was = (g_keys.gpio_bits & bit) != 0;
    if (down && !was) {
      if (g_keys.gpio_press_delay >= g_cfg.gpio_delay || never_held_back(k.key)) {
        g_keys.gpio_bits |= bit;
        g_keys.gpio_press_delay = 0;
        report_key(k.key, BUTTON_KIND_PRESS);
        app_dbg_printf(APP_DBG_DISP, "gpio button(%d) pressed", k.gpio);
      }
    } else if (!down && was) {
      g_keys.gpio_bits &= ~bit;
      report_key(k.key, BUTTON_KIND_RELEASE);
      app_dbg_printf(APP_DBG_DISP, "gpio button(%d) released", k.gpio);
    }
  }
  g_keys.gpio_prev = g_keys.gpio_bits;
}

void poll_cyclic(VP_INT) { HXC_Button_Poll(); }

// Handlers by pin; the request's argument is the pin.
void (*g_pin_handler[GPIO_PIN_COUNT])(void);

void gpio_irq_trampoline(uintptr_t pin) {
  if (pin >= GPIO_PIN_COUNT) return;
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

const HXC_GPIO_KEY* HXC_Button_GPIO_Table(void) { return kGpioKeys; }

const HXC_IR_KEY* HXC_Button_IR_Table(void) { return kIrKeys; }

// Row order decides for a code listed twice: 0xa25d0ff0 stands under HXC_KEY_MODE and later under
// HXC_KEY_PLAYBACK, and gives HXC_KEY_MODE. The search stops at the -1 row before comparing its
// code, so code 0 finds nothing.
int HXC_Button_IR_Lookup(uint32_t code) {
  for (const HXC_IR_KEY* r = kIrKeys; r->key != -1; ++r)
    if (r->code == code) return r->key;
  return -1;
}

void HXC_Button_Poll(void) {
  if (g_keys.disabled) return;
  // Wraps from 255 to 0, so a scan mask must keep to the low eight bits; with a higher bit set its
  // scan would never run.
  g_keys.tick = static_cast<uint8_t>(g_keys.tick + 1);
  if ((g_keys.tick & g_cfg.adc_mask) == g_cfg.adc_mask) poll_adc();
  if ((g_keys.tick & g_cfg.gpio_mask) == g_cfg.gpio_mask) poll_gpio();
  ++g_keys.touch_tick;
  // Zeroing the count makes the period equal the mask, since the mask is the first count holding
  // all its bits: 3 gives a tick every third poll, 30 ms, and 1 every poll.
  if ((g_keys.touch_tick & g_cfg.touch_mask) == g_cfg.touch_mask) {
    g_keys.touch_tick = 0;
    app_msg_send(HMSG_TOUCH_PEN);
  }
}

void HXC_Button_IR_Callback(uint32_t code) {
  // A repeat frame reports the last key again if that key's bit is set in ir_repeat. It then falls
  // through to the lookup, which finds no key for 0, so last_ir stays as it was.
  if (code == 0) {
    const int32_t last = g_cfg.last_ir;
    if (last >= 0 && last < 32 && (g_cfg.ir_repeat & (1u << last))) {
      app_dbg_printf(APP_DBG_DISP, "IR key repeated(%d)", static_cast<int>(last));
      report_ir(last, BUTTON_KIND_PRESS);
    }
  }
  const int key = HXC_Button_IR_Lookup(code);
  if (key < 0) return;
  app_dbg_printf(APP_DBG_DISP, "ir key press: %d", key);
  report_ir(key, BUTTON_KIND_PRESS);
  g_cfg.last_ir = key;
}

void HXC_Button_IR_Listener_Callback(uint32_t code) {
  const int key = HXC_Button_IR_Lookup(code);
  if (key >= 0 && g_keys.ir_listener) g_keys.ir_listener(key);
}

// The listener is stored before the callbacks are swapped, so the first code finds it in place.
// Repeat frames have no key and do not reach it.
void HXC_Button_IR_Set_Listener(void (*fn)(int key)) {
  g_keys.ir_listener = fn;
  ir_remove_callback(HXC_Button_IR_Callback);
  ir_add_callback(HXC_Button_IR_Listener_Callback);
}

void HXC_Button_IR_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_IR_Init");
  // The remotes of this camera send NEC frames.
  ir_set_protocol(IR_PROTO_NEC);
  ir_enable();
  ir_add_callback(HXC_Button_IR_Callback);
}

// Meant to run once: each acre_cyc call creates another cyclic handler, and a second one would
// double the poll rate.
void HXC_Button_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_Init()");
  const T_CCYC c{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&poll_cyclic), HXC_BUTTON_POLL_MS, 0};
  acre_cyc(&c);
  HXC_Button_IR_Init();
  for (int i = 0; kGpioKeys[i].key != -1; ++i) gpio_config(kGpioKeys[i].gpio, GPIO_MODE_INPUT);
  HXC_Button_GPIO_Set_Delay(8);
  HXC_Button_Wheel_Set_Delay(12);
}

void HXC_Button_ADC_Set_Interval(uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_ADC_Set_Interval(%d)", static_cast<int>(mask));
  g_cfg.adc_mask = mask;
}

void HXC_Button_ADC_Set_Delay(uint32_t chan, uint32_t limit) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_ADC_Set_Delay(chan[%d] = %d)", static_cast<int>(chan),
                 static_cast<int>(limit));
  if (chan < HXC_BUTTON_ADC_CHANNELS) g_cfg.adc_limit[chan] = limit;
}

void HXC_Button_GPIO_Set_Interval(uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_GPIO_Set_Interval(%d)", static_cast<int>(mask));
  g_cfg.gpio_mask = mask;
}

void HXC_Button_GPIO_Set_Delay(uint32_t delay) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_GPIO_Set_Delay(%d)", static_cast<int>(delay));
  g_cfg.gpio_delay = delay;
}

void HXC_Button_Wheel_Set_Delay(uint32_t delay) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_Wheel_Set_Delay(%d)", static_cast<int>(delay));
  g_cfg.wheel_delay = delay;
}

void HXC_Button_IR_Repeat(uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Button_IR_Repeat(%08X)", static_cast<unsigned>(mask));
  g_cfg.ir_repeat = mask;
}

uint32_t HXC_Button_IR_Get_Repeat(void) { return g_cfg.ir_repeat; }

const HXC_BUTTON_OPS* HXC_Button_Ops(void) { return &kOps; }

// Also clears the disabled flag and the IR listener, but leaves the cyclic handler, the driver
// callbacks and the pin handlers in place.
void HXC_Button_Reset(void) {
  g_cfg = kConfig;
  g_keys = kFresh;
}

int HXC_Button_Is_Disabled(void) { return g_keys.disabled ? 1 : 0; }

void HXC_Button_Disable(int flag) { g_keys.disabled = flag; }

// Adding a large delta and taking it away again restores the old mask: 3 + 999 is 1002, a tick
// about every 10 s, and 1002 - 999 is 3. Taking 999 from 3 gives -996, which becomes 1.
void HXC_Button_Touch_Set_Interval(int32_t value, int32_t delta) {
  if (delta == 0) {
    g_cfg.touch_mask = static_cast<uint32_t>(value);
    return;
  }
  const int32_t sum = static_cast<int32_t>(g_cfg.touch_mask) + delta;
  g_cfg.touch_mask = sum < 0 ? 1u : static_cast<uint32_t>(sum);
}

uint32_t HXC_Button_Touch_Get_Interval(void) { return g_cfg.touch_mask; }

// Can also replace a pin's handler: once the trampoline is requested for the line, only the table
// entry changes. A disable needs a non-null handler too, and leaves the entry in place.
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
  // Set before the line is requested and enabled, so the first interrupt finds its handler.
  g_pin_handler[pin] = handler;
  if (!requested(line) && request_irq(line, IRQF_MASK_DURING_CALL, gpio_irq_trampoline, pin) != 0) return -1;
  vic_ackint(line);
  enable_irq(line, gpio_irq_trampoline);
  return 0;
}
