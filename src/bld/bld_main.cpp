// The boot loader's main routine (Tesboot): board bring-up, the device parameters of
// the partition table, the HAL image, then the boot decision (a key on the
// console within 50 ms stops at the console) and the console loop.
#include "src/bld/bld.h"
#include "src/base/byteorder.h"

#include <string.h>

namespace {

// Board outputs driven at start (GPIO 60 high, GPIO 54 low).
constexpr uint32_t kGpioHigh = 60, kGpioLow = 54;

const char kBanner[] =
    "\r\n"
    " _____         _                 _   \r\n"
    "|_   _|__  ___| |__   ___   ___ | |_ \r\n"
    "  | |/ _ \\/ __| '_ \\ / _ \\ / _ \\| __|\r\n"
    "  | |  __/\\__ \\ |_) | (_) | (_) | |_ \r\n"
    "  |_|\\___||___/_.__/ \\___/ \\___/ \\__|\r\n"
    "\r\n";

uint32_t dev_magic(const uint8_t* t) { return load_le32(t + PTB_DEV_PARAM + PTB_DEV_PARAM_SIZE - 4); }

void print_freq(const char* label, uint32_t hz) {
  uart_putstr(label);
  uart_putdec(hz);
  uart_putstr("\r\n");
}

}  // namespace

extern "C" {

void bld_print_banner(void) { uart_putstr(kBanner); }

int bld_main(void) {
  static uint8_t table[PTB_SIZE];
  static char line[1024];
  const uint32_t boot = rct_boot_from();
  gpio_config_sw_out(kGpioHigh);
  gpio_config_sw_out(kGpioLow);
  gpio_set(kGpioHigh);
  gpio_clr(kGpioLow);
  rct_set_sd_pll(48000000u);
  rct_reset_fio();
  fio_exit_random_mode();
  enable_fio_dma();
  vic_init();
  cmd_table_init();
  uart_init();
  uart_putstr("\x1b[4l");
  uart_putstr("\r\n");
  if (boot & 0xf0) {
    // The card in the SD slot holds the partitions and the table.
    (void)sm_dev_init(3);
  } else if (boot & 0x1) {
    if (nand_init() != 0) uart_putstr("NAND flash not found\r\n");
    (void)nand_reset();
  } else if (boot & 0x8000) {
  } else {
    uart_putstr("Unknow boot device\r\n");
    return -1;
  }
  if (flprog_get_part_table(table) == 0 && dev_magic(table) != PTB_MAGIC) {
    memset(table + PTB_DEV_PARAM, 0, PTB_DEV_PARAM_SIZE);
    table[PTB_AUTO_BOOT] = 1;
    strncpy(reinterpret_cast<char*>(table + PTB_CMDLINE), PTB_DEFAULT_CMDLINE, PTB_CMDLINE_MAX);
    const uint32_t m = PTB_MAGIC;
    for (int i = 0; i < 4; ++i) table[PTB_DEV_PARAM + PTB_DEV_PARAM_SIZE - 4 + i] = static_cast<uint8_t>(m >> (8 * i));
    if (flprog_set_part_table(table) == 0) uart_putstr("sanitized ptb.dev\r\n");
  }
  (void)load_hal();
  timer_init();
  static ptb_dev_param dev;
  ptb_dev_param_get(table, &dev);
  int key = 0;
  const bool waited = dev.auto_boot || dev.usbdl_mode;
  if (waited) key = uart_wait_escape(50);
  if (waited && !key && dev.usbdl_mode && usb_vbus_present()) {
    usb_download_mode(dev.usbdl_mode);
  } else {
    usb_phy_off();
  }
  // Without a HAL the kernel cannot run: no automatic boot then (one found
  // in memory after a failed load is mapped and serves).
  if (!key && dev.auto_boot && g_haladdr == HAL_WINDOW) (void)boot_from_flash(dev.cmdline, 0);
  net_init();
  if (!key && dev.auto_dl) {
    uart_putstr("auto-boot from network\r\n");
    (void)netboot(dev.cmdline);
  }
  // No boot: the console is the boot loader's, and a terminal that follows
  // flow control sends to it from now on.
  uart_console_ready();
  bld_print_banner();
  print_freq("arm freq:  ", get_arm_bus_freq_hz());
  print_freq("idsp freq: ", get_idsp_freq_hz());
  print_freq("core freq: ", get_core_bus_freq_hz());
  print_freq("dram freq: ", get_ddr_freq_hz());
  for (;;) {
    uart_putstr("tesboot> ");
    const int n = uart_getcmd(line, sizeof line, 0);
    if (n > 0) (void)cmd_dispatch(line);
  }
}

}  // extern "C"
