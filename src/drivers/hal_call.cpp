// The HAL call interface (see hal_call.h).
#include "src/drivers/hal_call.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/exception.h"
#include "src/base/mem_map.h"

uint32_t hal_base;

namespace {

constexpr char kSignature[] = "Tessarine";
constexpr uint32_t kHdrLength = 0x0c;
constexpr uint32_t kHdrVersion = 0x10;
constexpr uint32_t kHdrVersion2 = 0x14;
constexpr uint32_t kHdrChip = 0x18;
constexpr uint32_t kHdrStepping = 0x20;
constexpr uint32_t kHdrBuildId = 0x28;
constexpr uint32_t kHdrBuildDate = 0x48;
constexpr uint32_t kEntryTable = 0x80;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kPageDesc = 0x3e;  // small page, cached, buffered
constexpr uint32_t kNameMax = 64;     // longest entry name the lookup compares

// The clock and reset block (RCT) through the APB window.
constexpr uint32_t kRct = APB_VIRT_BASE + 0x170000;
constexpr uint32_t kRctPllCtrl = kRct + 0x000;
constexpr uint32_t kRctPllFrac = kRct + 0x004;
constexpr uint32_t kRctPowerCtrl = kRct + 0x050;
constexpr uint32_t kRctPllCtrl2 = kRct + 0x104;
constexpr uint32_t kRctPostDiv = kRct + 0x118;
constexpr uint32_t kRctLcdPllCtrl = kRct + 0x0c0;
constexpr uint32_t kRctLcdPllFrac = kRct + 0x0c4;
constexpr uint32_t kRefHz = 24000000u;

// HAL entries the wrappers call.
enum : uint32_t {
  H_HAL_INIT = 0,
  H_REF_CLOCK = 5,
  H_SYSCONFIG = 6,
  H_BOOT_TYPE = 7,
  H_IDSP_FREQ = 11,
  H_CORE_FREQ = 15,
  H_DDR_FREQ = 19,
  H_SET_SENSOR = 22,
  H_GET_SENSOR = 24,
  H_LCD_SRC = 27,
  H_SET_LCD = 28,
  H_GET_LCD = 30,
  H_VOUT_SRC = 33,
  H_SET_VOUT = 34,
  H_GET_VOUT = 36,
  H_AUDIO_SRC = 39,
  H_SET_AUDIO = 40,
  H_USB_RESET = 45,
  H_USB_STATE = 46,
  H_SET_UART = 49,
  H_GET_UART = 50,
  H_SET_MOTOR = 52,
  H_GET_MOTOR = 53,
  H_SET_IR = 54,
  H_GET_IR = 55,
  H_SET_SSI = 56,
  H_GET_SSI = 57,
  H_SET_SSI2 = 58,
  H_GET_SSI2 = 59,
  H_SET_PWM = 60,
  H_GET_PWM = 61,
  H_SET_ADC = 62,
  H_GET_ADC = 63,
  H_SET_HOST = 64,
  H_GET_HOST = 65,
  H_SET_SD = 66,
  H_GET_SD = 67,
  H_SET_MS = 68,
  H_GET_MS = 69,
  H_MS_STATUS = 75,
  H_RESET_FLASH = 77,
  H_RESET_XD = 78,
  H_RESET_CF = 79,
  H_RESET_FIO = 80,
  H_RESET_ALL = 81,
  H_RESET_CHIP = 83,
  H_LVDS_PAD = 84,
  H_SMIO_DRIVE = 95,
  H_ARM_FREQ = 107,
  H_SENSOR_PAD = 109,
  H_DRAM_ARBITER = 112,
};

// The stored clock words.
struct ClockWords {
  uint32_t audio_hz;
  uint32_t ref_hz;
  uint32_t lcd_hz;
  uint32_t lcd_trim;
  uint32_t lcd_pll_ctrl;
  uint32_t lcd_pll_frac;
  uint32_t vout_src;
  uint32_t lcd_src;
  uint32_t length;  // image length the mapping covers
};
ClockWords g_clk;

// Prints the panic line with this file's name, flushes and halts.
[[noreturn]] void panic(int line);
const char* file_name(const char* path);
// Copies a header text field (at most field - 1 characters) out of the mapped image.
void header_text(uint32_t off, uint32_t field, char* out);
// Maps the image at the window; false when no page table is left.
bool map_image();
// Number from a shell word (decimal, 0x hex, or octal with a leading 0); false when it is not one.
bool parse_number(const char* s, uint32_t* out);
// Entry number of a name in the image's entry table; -1 when absent.
int entry_by_name(const char* name);
uint32_t code_for(uint32_t code, const uint32_t* map, uint32_t count, uint32_t* arg);

const char* file_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void panic(int line) {
  printk("K_PANICS!(%s:%d)", file_name(__FILE__), line);
  printk_flush();
  system_halt();
}

void header_text(uint32_t off, uint32_t field, char* out) {
  uint32_t i = 0;
  for (; i + 1 < field; ++i) {
    out[i] = static_cast<char>(reg_read8(HAL_WINDOW + off + i));
    if (!out[i]) return;
  }
  out[i] = '\0';
}

bool map_image() {
  const uint32_t table = mmu_coarse_table_alloc();
  if (!table) return false;
  const uint8_t* len = static_cast<const uint8_t*>(dram_ptr(HAL_PHYS + kHdrLength));
  const uint32_t length = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
  loc_cpu();
  mmu_disable();
  mmu_set_entry(mmu_l1_table(), HAL_WINDOW >> 20, (table & 0xfffffc00u) | 1u);
  for (uint32_t i = 0; i < 256; ++i) {
    // The image's pages and one more; the rest of the megabyte faults.
    const bool mapped = uint64_t(i) * kPage <= uint64_t(length) + kPage;
    mmu_set_entry(table, i, mapped ? (HAL_PHYS + i * kPage) | kPageDesc : 0);
  }
  g_clk.length = length;
  cp15_write(8, 0, 7, 0, 0);  // invalidate the TLBs
  cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | 1u);
  unl_cpu();
  return true;
}

bool parse_number(const char* s, uint32_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const unsigned long v = strtoul(s, &end, 0);
  if (*end) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int entry_by_name(const char* name) {
  for (uint32_t n = 0; n < HAL_ENTRIES; ++n) {
    const uint32_t rec = HAL_WINDOW + kEntryTable + 8 * n;
    const uint32_t fn = reg_read32(rec);
    const uint32_t str = reg_read32(rec + 4);
    if (fn == 0 && str == 0) break;
    uint32_t i = 0;
    for (; i < kNameMax; ++i) {
      const char c = static_cast<char>(reg_read8(HAL_WINDOW + str + i));
      if (c != name[i]) break;
      if (!c) return static_cast<int>(n);
    }
  }
  return -1;
}

// Source-code translation of set_vout_clk_src / set_lcd_clk_src: map holds
// {caller code, HAL code, 1 when the audio frequency goes along}.
uint32_t code_for(uint32_t code, const uint32_t* map, uint32_t count, uint32_t* arg) {
  for (uint32_t i = 0; i < count; ++i) {
    if (map[3 * i] == code) {
      *arg = map[3 * i + 2] ? g_clk.audio_hz : 0;
      return map[3 * i + 1];
    }
  }
  return 0xffffffffu;
}

uint32_t call0(uint32_t n) { return hal_call(n, 0, 0, 0, 0); }
int call1(uint32_t n, uint32_t a) { return static_cast<int>(hal_call(n, a, 0, 0, 0)); }

}  // namespace

// ---- loader and calling convention -------------------------------------------------------------

uint32_t hal_call(uint32_t n, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  if (n >= HAL_ENTRIES) return 0xffffffffu;
  const uint32_t off = reg_read32(HAL_WINDOW + kEntryTable + 8 * n);
  return arch_call_code(HAL_WINDOW + off, a0, a1, a2, a3);
}

int hal_load(void) {
  const void* sig = dram_ptr(HAL_PHYS);
  if (!sig || memcmp(sig, kSignature, sizeof kSignature) != 0) {
    printk("HAL is not present in system!");
    panic(__LINE__);
  }
  if (!map_image()) {
    printk("HAL: no page table left to map the image");
    panic(__LINE__);
  }
  if (hal_call(H_HAL_INIT, APB_VIRT_BASE, AHB_VIRT_BASE, 0, 0) != 0) {
    printk("tsr_hal_init() failed");
    panic(__LINE__);
  }
  hal_base = HAL_WINDOW;
  char chip[8], stepping[8], build_id[32], build_date[56];
  header_text(kHdrChip, sizeof chip, chip);
  header_text(kHdrStepping, sizeof stepping, stepping);
  header_text(kHdrBuildId, sizeof build_id, build_id);
  header_text(kHdrBuildDate, sizeof build_date, build_date);
  printk("HAL (%d.%d)", static_cast<int>(reg_read32(HAL_WINDOW + kHdrVersion)),
         static_cast<int>(reg_read32(HAL_WINDOW + kHdrVersion2)));
  printk("chip name: %s, chip stepping: %s", chip, stepping);
  printk("build id: %s, build date: %s", build_id, build_date);
  printk_flush();
  dram_arbiter_setup();
  return 0;
}

int hal_call_entry(int argc, char** argv) {
  if (argc < 1 || !argv || !argv[0]) return -1;
  if (hal_base != HAL_WINDOW) {
    printk("HAL is not loaded");
    return -1;
  }
  uint32_t n = 0;
  if (!parse_number(argv[0], &n)) {
    const int e = entry_by_name(argv[0]);
    if (e < 0) return -1;
    n = static_cast<uint32_t>(e);
  }
  if (n >= HAL_ENTRIES) return -1;
  uint32_t a[4] = {0, 0, 0, 0};
  for (int i = 1; i < argc && i <= 4; ++i) {
    if (!parse_number(argv[i], &a[i - 1])) a[i - 1] = 0;
  }
  return static_cast<int>(hal_call(n, a[0], a[1], a[2], a[3]));
}

void core_freq_set(uint32_t) {}
void idsp_freq_set(uint32_t) {}
void ddr_freq_set(uint32_t) {}

uint32_t core_freq_from_pll(void) {
  if (reg_read32(kRctPllFrac) & 0x7fffffffu) return 0;  // fractional mode
  const uint32_t ctrl = reg_read32(kRctPllCtrl);
  const uint64_t a = (reg_read32(kRctPllCtrl2) >> 6) & 1u;
  const uint64_t mul = ((ctrl >> 24) & 0x7fu) + 1 + a;
  const uint64_t sdiv = ((ctrl >> 16) & 0xfu) + 1;
  const uint64_t sout = ((ctrl >> 12) & 0xfu) + 1;
  const uint64_t post = reg_read32(kRctPostDiv) & 0xfu;
  if (post == 0) return 0;  // no valid setting: frequency unknown
  // 64 bits: the reference times both multipliers exceeds 32 bits.
  return static_cast<uint32_t>(uint64_t(kRefHz) * mul * sout / sdiv / post / 2);
}

void dram_arbiter_setup(void) {
  if (hal_base == HAL_WINDOW) hal_call(H_DRAM_ARBITER, 2, 0, 0, 0);
}

void hal_call_reset(void) {
  hal_base = 0;
  g_clk = ClockWords{};
}

// ---- clocks ------------------------------------------------------------------------------------

int hal_clock_init(void) {
  g_clk.ref_hz = call0(H_REF_CLOCK);
  hal_call(H_AUDIO_SRC, 0, 0, 0, 0);
  call1(H_SET_AUDIO, 12288000);
  call1(H_SENSOR_PAD, 0);
  return call1(H_SET_SENSOR, 24000000);
}

uint32_t get_core_bus_freq_hz(void) { return hal_base != HAL_WINDOW ? core_freq_from_pll() : call0(H_CORE_FREQ); }
uint32_t get_ahb_bus_freq_hz(void) { return get_core_bus_freq_hz(); }
uint32_t get_apb_bus_freq_hz(void) { return get_core_bus_freq_hz() / 2; }

uint32_t get_arm_freq_hz(void) { return call0(H_ARM_FREQ); }
uint32_t get_ddr_freq_hz(void) { return call0(H_DDR_FREQ); }
uint32_t get_idsp_freq_hz(void) { return call0(H_IDSP_FREQ); }
uint32_t get_vout_freq_hz(void) { return call0(H_GET_VOUT); }
uint32_t get_lcd_freq_hz(void) { return call0(H_GET_LCD); }
uint32_t get_adc_freq_hz(void) { return call0(H_GET_ADC); }
uint32_t get_uart_freq_hz(void) { return call0(H_GET_UART); }
uint32_t get_ssi_freq_hz(void) { return call0(H_GET_SSI); }
uint32_t get_ssi2_freq_hz(void) { return call0(H_GET_SSI2); }
uint32_t get_motor_freq_hz(void) { return call0(H_GET_MOTOR); }
uint32_t get_ms_freq_hz(void) { return call0(H_GET_MS); }
uint32_t get_pwm_freq_hz(void) { return call0(H_GET_PWM); }
uint32_t get_ir_freq_hz(void) { return call0(H_GET_IR); }
uint32_t get_host_freq_hz(void) { return call0(H_GET_HOST); }
uint32_t get_sd_freq_hz(void) { return call0(H_GET_SD); }
uint32_t get_sensor_freq_hz(void) { return call0(H_GET_SENSOR); }
uint32_t get_audio_freq_hz(void) { return g_clk.audio_hz; }
int set_audio_freq_hz(uint32_t hz) {
  g_clk.audio_hz = hz;
  return 0;
}
uint32_t get_ref_freq_hz(void) { return g_clk.ref_hz; }

int set_sd_freq_hz(uint32_t hz) { return call1(H_SET_SD, hz); }
int set_host_freq_hz(uint32_t hz) { return call1(H_SET_HOST, hz); }
int set_sensor_freq_hz(uint32_t hz) { return call1(H_SET_SENSOR, hz); }
int set_vout_freq_hz(uint32_t hz) { return call1(H_SET_VOUT, hz); }
int set_motor_freq_hz(uint32_t hz) { return call1(H_SET_MOTOR, hz); }
int set_pwm_freq_hz(uint32_t hz) { return call1(H_SET_PWM, hz); }
int set_ms_freq_hz(uint32_t hz) { return call1(H_SET_MS, hz); }
int set_adc_freq_hz(uint32_t hz) { return call1(H_SET_ADC, hz); }
uint32_t set_core_freq_hz(uint32_t hz) { return hz; }
uint32_t set_dram_freq_hz(uint32_t hz) { return hz; }
uint32_t set_arm_freq_hz(uint32_t hz) { return hz; }

uint32_t set_uart_freq_24mhz(void) { return hal_call(H_SET_UART, 24000000, 0, 0, 0); }
int set_ir_freq_13khz(void) { return call1(H_SET_IR, 13000); }
int set_ssi_freq_13m5(void) { return call1(H_SET_SSI, 13500000); }
int set_ssi2_freq_13m5(void) { return call1(H_SET_SSI2, 13500000); }
int set_smio_drive_3(void) { return call1(H_SMIO_DRIVE, 3); }
int usb_if_state_1(void) { return call1(H_USB_STATE, 1); }
int usb_if_state_2(void) { return call1(H_USB_STATE, 2); }

int usb_if_suspend(void) {
  const int r = call1(H_USB_STATE, 1);
  volatile uint32_t spin = 0;
  for (uint32_t i = 0; i < 0x25000u; ++i) spin = i;  // let the interface settle
  (void)spin;
  return r;
}

int usb_soft_reset(void) { return static_cast<int>(call0(H_USB_RESET)); }
int ms_status_on(void) { return call1(H_MS_STATUS, 1); }
int ms_status_off(void) { return call1(H_MS_STATUS, 0); }

int set_sensor_clk_pad_mode(uint32_t mode) { return mode <= 1 ? call1(H_SENSOR_PAD, mode) : 0; }

int set_vout_clk_src(uint32_t src) {
  static const uint32_t map[] = {0, 0, 0, 2, 2, 1, 4, 3, 1, 3, 4, 0};
  uint32_t arg = 0;
  const uint32_t code = code_for(src, map, 4, &arg);
  if (code == 0xffffffffu) return 0;
  g_clk.vout_src = src;
  return static_cast<int>(hal_call(H_VOUT_SRC, code, arg, 0, 0));
}

int set_lcd_clk_src(uint32_t src) {
  static const uint32_t map[] = {0, 0, 0, 2, 2, 1, 4, 3, 1, 3, 4, 0, 5, 5, 0};
  uint32_t arg = 0;
  const uint32_t code = code_for(src, map, 5, &arg);
  if (code == 0xffffffffu) return 0;
  g_clk.lcd_src = src;
  return static_cast<int>(hal_call(H_LCD_SRC, code, arg, 0, 0));
}

int set_lvds_pad_mode(uint32_t mode) {
  static const uint32_t codes[3] = {2, 0, 1};
  return mode <= 2 ? call1(H_LVDS_PAD, codes[mode]) : 0;
}

int set_lcd_freq_hz(uint32_t hz) {
  const int r = call1(H_SET_LCD, hz);
  g_clk.lcd_hz = hz;
  g_clk.lcd_trim = 0;
  g_clk.lcd_pll_ctrl = reg_read32(kRctLcdPllCtrl);
  g_clk.lcd_pll_frac = reg_read32(kRctLcdPllFrac);
  return r;
}

uint32_t get_lcd_clk_trim(void) { return g_clk.lcd_trim; }
uint32_t get_vout_clk_src(void) { return g_clk.vout_src; }
uint32_t get_lcd_clk_src(void) { return g_clk.lcd_src; }

// ---- chip ----------------------------------------------------------------------------------------

uint32_t rct_get_boot_device(void) {
  switch (call0(H_BOOT_TYPE) & 0xffu) {
    case 0:
    case 2: return 0x1;
    case 3: return 0x2;
    case 4:
    case 6: return 0x4;
    case 5: return 0x4000;
    default: return 0;
  }
}

void rct_get_hal_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (major) *major = 5;
  if (minor) *minor = 1;
  if (patch) *patch = 0;
}

int rct_sysconfig_bit7(void) { return (call0(H_SYSCONFIG) & 0x80u) ? 1 : 0; }
int rct_reset_chip(void) { return static_cast<int>(call0(H_RESET_CHIP)); }
int rct_reset_all(void) { return static_cast<int>(call0(H_RESET_ALL)); }
int rct_reset_fio(void) { return static_cast<int>(call0(H_RESET_FIO)); }
int rct_reset_cf(void) { return static_cast<int>(call0(H_RESET_CF)); }
int rct_reset_flash(void) { return static_cast<int>(call0(H_RESET_FLASH)); }
int rct_reset_xd(void) { return static_cast<int>(call0(H_RESET_XD)); }

namespace {
pwc_power_off_hook_fn g_power_off_hook = nullptr;
}  // namespace

void pwc_set_power_off_hook(pwc_power_off_hook_fn fn) { g_power_off_hook = fn; }

void pwc_power_off(void) {
  // The hook runs once: a second switch-off while it runs goes straight on.
  const pwc_power_off_hook_fn hook = g_power_off_hook;
  g_power_off_hook = nullptr;
  if (hook) hook();
  reg_set32(kRctPowerCtrl, 1u << 5);
  g_power_off_hook = hook;
}
