// GPIO pins: software and hardware-function modes, output drive, input
// sampling, the board's pin map at start-up, and the SoC variant pins.
#include "src/drivers/gpio.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kBankBase[3] = {SOC_GPIO0_BASE, SOC_GPIO1_BASE, SOC_GPIO2_BASE};

// A bank's registers (one bank per 32 pins), by byte offset from its base.
enum GPIO_BANK : uint32_t {
  kRegData = 0x00,
  kRegDir = 0x04,
  kRegAfsel = 0x18,
  kRegIntClear = 0x24,
  kRegMask = 0x28,
  kRegEnable = 0x2c,
};

// The board's pin map, bank by bank.
struct BankSetup {
  uint32_t afsel;
  uint32_t dir;  // also the mask
  uint32_t data;
};
constexpr BankSetup kBoardPins[3] = {
    {0x0000c07fu, 0x00020700u, 0x40001800u},
    {0x00038089u, 0x88400006u, 0x08400000u},
    {0x0fc3fffeu, 0x703c0000u, 0x30000000u},
};

// Interrupt lines of the three banks in the first controller.
constexpr uint32_t kBankLine[3] = {10, 11, 30};

uint32_t reg(uint32_t pin, uint32_t offset) { return kBankBase[pin / 32] + offset; }
uint32_t bit(uint32_t pin) { return 1u << (pin & 31); }

void set_bits(uint32_t addr, uint32_t bits, bool on) {
  const uint32_t v = reg_read32(addr);
  reg_write32(addr, on ? (v | bits) : (v & ~bits));
}

// Read-modify-write of a data bit under the CPU lock of the caller's
// context; a lock already held (or interrupts already masked in a task)
// is left as it is.
void drive(uint32_t pin, bool high) {
  if (pin >= GPIO_PIN_COUNT) return;
  enum { kNone, kTask, kHandler } how = kNone;
  if (sns_ctx()) {
    if (!sns_loc() && iloc_cpu() == E_OK) how = kHandler;
  } else if (!sns_loc() && !arch_irq_masked()) {
    if (loc_cpu() == E_OK) how = kTask;
  }
  set_bits(reg(pin, kRegData), bit(pin), high);
  if (how == kTask) {
    unl_cpu();
  } else if (how == kHandler) {
    iunl_cpu();
  }
}

}  // namespace

extern "C" {

void gpio_config(uint32_t pin, int mode) {
  if (pin >= GPIO_PIN_COUNT) return;
  const uint32_t b = bit(pin);
  if (mode == GPIO_MODE_HW) {
    set_bits(reg(pin, kRegAfsel), b, true);
    set_bits(reg(pin, kRegMask), b, false);
  } else if (mode == GPIO_MODE_INPUT || mode == GPIO_MODE_OUTPUT) {
    set_bits(reg(pin, kRegAfsel), b, false);
    set_bits(reg(pin, kRegMask), b, true);
    set_bits(reg(pin, kRegDir), b, mode == GPIO_MODE_OUTPUT);
  }
  set_bits(reg(pin, kRegMask), b, true);
}

void gpio_set(uint32_t pin) { drive(pin, true); }
void gpio_clr(uint32_t pin) { drive(pin, false); }

void gpio_get(uint32_t pin, uint16_t* level) {
  if (pin >= GPIO_PIN_COUNT || !level) return;
  *level = static_cast<uint16_t>((reg_read32(reg(pin, kRegData)) >> (pin & 31)) & 1u);
}

int gpio_get_status(uint32_t pin, uint8_t* is_hw, uint8_t* level, uint8_t* is_output) {
  if (pin >= GPIO_PIN_COUNT) return 0;
  const unsigned shift = pin & 31;
  if (is_hw) *is_hw = static_cast<uint8_t>((reg_read32(reg(pin, kRegAfsel)) >> shift) & 1u);
  if (level) *level = static_cast<uint8_t>((reg_read32(reg(pin, kRegData)) >> shift) & 1u);
  if (is_output) *is_output = static_cast<uint8_t>((reg_read32(reg(pin, kRegDir)) >> shift) & 1u);
  return 0;
}

int gpio_pin_count(void) { return static_cast<int>(GPIO_PIN_COUNT); }

void gpio_bank_isr(uintptr_t) {}

void gpio_init(void) {
  for (unsigned n = 0; n < 3; ++n) {
    const uint32_t base = kBankBase[n];
    reg_write32(base + kRegEnable, 1);
    reg_write32(base + kRegAfsel, kBoardPins[n].afsel);
    reg_write32(base + kRegDir, kBoardPins[n].dir);
    reg_write32(base + kRegMask, kBoardPins[n].dir);
    reg_write32(base + kRegData, kBoardPins[n].data);
    reg_write32(base + kRegIntClear, 0xffffffffu);
  }
  for (uint32_t line : kBankLine) {
    vic_set_type(line, IRQ_TYPE_HIGH);
    request_irq(line, IRQF_MASK_DURING_CALL | IRQF_SHARED, gpio_bank_isr, 0);
    enable_irq(line, gpio_bank_isr);
  }
}

}  // extern "C"

// ---- SoC variant ------------------------------------------------------------------------------

namespace {

// The chip family's variant numbers, by the code the bonding pins give.
constexpr int kVariantsThreePins[4] = {0x5510, 0x5511, 0x5520, 0x5521};  // HAL 5.x: pins 64, 9, 10
constexpr int kVariantsTwoPins[4] = {0x2210, 0x2211, 0x2220, 0x2221};    // HAL 2.1/2.2: pins 58, 64
constexpr int kVariantOnePin = 0x2200;                                   // HAL 2.0: pin 64

constexpr const char kVariantLibText[] = "Vireo SoC variant detection 1.0";

void variant_alarm(VP_INT flag) { iset_flg(static_cast<ID>(flag), 0x1); }

// Waits for the next millisecond step of the pacing alarm.
void variant_step(ID alarm, ID flag) {
  FLGPTN p = 0;
  sta_alm(alarm, 1);
  wai_flg(flag, 0x1, TWF_ORW, &p);
}

// Code of the pins (bit i = level of pins[i]).
uint32_t variant_read(const uint32_t* pins, unsigned n, ID alarm, ID flag) {
  void (*const steps[3])(uint32_t) = {
      [](uint32_t p) { set_bits(reg(p, kRegAfsel), bit(p), false); },
      [](uint32_t p) { set_bits(reg(p, kRegMask), bit(p), true); },
      [](uint32_t p) { set_bits(reg(p, kRegDir), bit(p), false); },
  };
  for (auto step : steps) {
    variant_step(alarm, flag);
    for (unsigned i = 0; i < n; ++i) step(pins[i]);
  }
  variant_step(alarm, flag);  // the pins settle for 1 ms more
  uint32_t code = 0;
  for (unsigned i = 0; i < n; ++i) code |= ((reg_read32(reg(pins[i], kRegData)) >> (pins[i] & 31)) & 1u) << i;
  return code;
}

// The two- and three-pin bonding reads.
uint32_t soc_variant_read_pins2(const uint32_t* pins, ID alarm, ID flag) { return variant_read(pins, 2, alarm, flag); }
uint32_t soc_variant_read_pins3(const uint32_t* pins, ID alarm, ID flag) { return variant_read(pins, 3, alarm, flag); }

}  // namespace

extern "C" {

int soc_variant_detect(void) {
  uint32_t major = 0, minor = 0, patch = 0;
  rct_get_hal_version(&major, &minor, &patch);
  static constexpr uint32_t kPins5[3] = {64, 9, 10};
  static constexpr uint32_t kPins2[2] = {58, 64};
  static constexpr uint32_t kPins1[1] = {64};
  const uint32_t* pins = nullptr;
  unsigned n = 0;
  if (major == 5) {
    pins = kPins5;
    n = 3;
  } else if (major <= 2 && (minor == 1 || minor == 2)) {
    pins = kPins2;
    n = 2;
  } else if (major <= 2 && minor == 0) {
    pins = kPins1;
    n = 1;
  }
  if (!pins) return 0;  // HAL 3.x and unknown versions
  const T_CFLG cflg{TA_CLR, 0};
  const ER_ID flag = acre_flg(&cflg);
  if (flag < 0) return 0;
  const T_CALM calm{TA_HLNG, static_cast<VP_INT>(flag), reinterpret_cast<FP>(&variant_alarm)};
  const ER_ID alarm = acre_alm(&calm);
  if (alarm < 0) {
    del_flg(flag);
    return 0;
  }
  const uint32_t code = n == 3   ? soc_variant_read_pins3(pins, alarm, flag)
                        : n == 2 ? soc_variant_read_pins2(pins, alarm, flag)
                                 : variant_read(pins, n, alarm, flag);
  del_alm(alarm);
  del_flg(flag);
  if (n == 1) return kVariantOnePin;
  return code < 4 ? (n == 3 ? kVariantsThreePins[code] : kVariantsTwoPins[code]) : 0;
}

void soc_variant_lib_version(const char** text, uint32_t* date, uint32_t* time) {
  if (text) *text = kVariantLibText;
  if (date) *date = 20100724u;
  if (time) *time = 1279959012u;
}

}  // extern "C"
