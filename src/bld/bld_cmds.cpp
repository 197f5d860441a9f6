// The boot loader's console commands: the boot paths, registers and
// memory (peripheral registers and mapped DRAM only), the partition table's
// device parameters, the flash's properties, erasing partitions and raw
// NAND blocks, running code in DRAM and calling HAL entries.
#include "src/bld/bld.h"

#include <string.h>

#include "hal/hal_image.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kDramStart = 0xc0000000u, kDramEnd = 0xc8000000u;
constexpr uint32_t kExecStart = 0xc0100000u;

char g_joined[1024];

bool no_args(int argc, char* argv[]) {
  if (argc == 1) return true;
  uart_putstr(argv[0]);
  uart_putstr(" does not accept arguments\r\n");
  return false;
}

// The stored command line, or the words from argv[1] on.
const char* command_line(int argc, char* argv[]) {
  static uint8_t table[PTB_SIZE];
  if (argc > 1) {
    join_args(g_joined, sizeof g_joined, argc - 1, argv + 1);
    return g_joined;
  }
  if (flprog_get_part_table(table) != 0) return "";
  table[PTB_CMDLINE + PTB_CMDLINE_MAX] = 0;
  return reinterpret_cast<const char*>(table + PTB_CMDLINE);
}

void put_hex_digits(uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) uart_putchar(kHex[(v >> (4 * i)) & 0xfu]);
}

int read_cmd(int argc, char* argv[], int width) {
  uint32_t addr = 0;
  if (argc != 2) {
    uart_putstr(width == 8    ? "Type 'help r8' for help\r\n"
                : width == 16 ? "Type 'help r16' for help\r\n"
                              : "Type 'help r32' for help\r\n");
    return -1;
  }
  if (strtoul_bld(argv[1], &addr) != 0) {
    uart_putstr("invalid address!\r\n");
    return -2;
  }
  if (!bld_addr_ok(addr, static_cast<uint32_t>(width / 8))) {
    uart_putstr("address out of range!\r\n");
    return -3;
  }
  const uint32_t v = width == 8 ? reg_read8(addr) : width == 16 ? reg_read16(addr) : reg_read32(addr);
  uart_putstr("0x");
  put_hex_digits(addr, 8);
  uart_putstr("  :  0x");
  put_hex_digits(v, width / 4);
  uart_putstr("\r\n");
  return 0;
}

int write_cmd(int argc, char* argv[], int width) {
  uint32_t addr = 0, v = 0;
  if (argc != 3) {
    uart_putstr(width == 8    ? "Type 'help w8' for help\r\n"
                : width == 16 ? "Type 'help w16' for help\r\n"
                              : "Type 'help w32' for help\r\n");
    return -1;
  }
  if (strtoul_bld(argv[1], &addr) != 0) {
    uart_putstr(width == 8 ? "incorrect address!\r\n" : "invalid address!\r\n");
    return -2;
  }
  if (!bld_addr_ok(addr, static_cast<uint32_t>(width / 8))) {
    uart_putstr("address out of range!\r\n");
    return -3;
  }
  if (strtoul_bld(argv[2], &v) != 0) {
    uart_putstr("incorrect value!\r\n");
    return -4;
  }
  if ((width == 8 && v > 0xff) || (width == 16 && v > 0xffff)) {
    uart_putstr("value out of range!\r\n");
    return -5;
  }
  if (width == 8)
    reg_write8(addr, static_cast<uint8_t>(v));
  else if (width == 16)
    reg_write16(addr, static_cast<uint16_t>(v));
  else
    reg_write32(addr, v);
  return 0;
}

int width_of(const char* w) {
  if (strcmp(w, "8") == 0) return 1;
  if (strcmp(w, "16") == 0) return 2;
  if (strcmp(w, "32") == 0) return 4;
  return 0;
}

// Runs code in DRAM: caches cleaned and off, interrupts masked, the MMU
// left on.
int call_code(uint32_t addr) {
  uart_putstr("jumping to 0x");
  uart_puthex(addr);
  uart_putstr(" ...\r\n");
  _clean_flush_all_cache();
  _disable_icache();
  _disable_dcache();
  disable_interrupts();
  (void)arch_call_code(addr, 0, 0, 0, 0);
  _enable_icache();
  _enable_dcache();
  enable_interrupts();
  return 0;
}

// The device parameters: key, offset in the table, size, kind.
enum class Kind { text, flag, line, mac, ip, number };
struct Param {
  const char* key;
  uint32_t at, size;
  Kind kind;
};
const Param kParams[] = {
    {"sn", 896, 32, Kind::text},        {"usbdl_mode", 928, 1, Kind::flag},  {"auto_boot", 929, 1, Kind::flag},
    {"cmdline", 930, 1024, Kind::line}, {"eth_mac", 1960, 6, Kind::mac},     {"lan_ip", 1966, 4, Kind::ip},
    {"lan_mask", 1970, 4, Kind::ip},    {"lan_gw", 1974, 4, Kind::ip},       {"auto_dl", 1978, 1, Kind::flag},
    {"tftpd", 1979, 4, Kind::ip},       {"pri_addr", 1983, 4, Kind::number}, {"pri_file", 1987, 32, Kind::text},
    {"pri_comp", 2019, 1, Kind::flag},  {"rmd_addr", 2020, 4, Kind::number}, {"rmd_file", 2024, 32, Kind::text},
    {"rmd_comp", 2056, 1, Kind::flag},  {"dsp_addr", 2057, 4, Kind::number}, {"dsp_file", 2061, 32, Kind::text},
    {"dsp_comp", 2093, 1, Kind::flag},
};

void show_ip(const char* label, const uint8_t* a) {
  uart_putstr(label);
  for (int i = 0; i < 4; ++i) {
    if (i) uart_putstr(".");
    uart_putdec(a[i]);
  }
  uart_putstr("\r\n");
}

void show_text(const char* label, const uint8_t* t, uint32_t max) {
  uart_putstr(label);
  for (uint32_t i = 0; i < max && t[i]; ++i) uart_putchar(static_cast<char>(t[i]));
  uart_putstr("\r\n");
}

void show_bb(void) {
  static uint32_t lists[3][2048];
  uint32_t n[3] = {0, 0, 0};
  for (uint32_t b = 0; b < g_flnand.blocks; ++b) {
    const int s = nand_is_bad_block(b);
    if (s == 0) continue;
    const int k = s == 1 ? 0 : s == 2 ? 1 : 2;
    lists[k][n[k]++] = b;
    if (n[k] == 2048) break;
  }
  const char* const kTitle[3] = {"----- Initial bad blocks -----", "\r\n----- Late developed bad blocks -----",
                                 "\r\n----- Other bad blocks -----"};
  for (int k = 0; k < 3; ++k) {
    if (!n[k]) continue;
    uart_putstr(kTitle[k]);
    for (uint32_t i = 0; i < n[k]; ++i) {
      uart_putstr(i % 5 == 0 ? "\r\n" : "\t");
      uart_putdec(lists[k][i]);
    }
  }
  const uint32_t total = n[0] + n[1] + n[2];
  if (total) {
    uart_putstr("\r\nTotal bad blocks: ");
    uart_putdec(total);
    uart_putstr("\r\n");
  } else {
    uart_putstr("\r\nNo bad blocks\r\n");
  }
}

void show_layout(bool sm) {
  if (sm) {
    uart_putstr("RCT configured to sector media mode\r\n");
  } else {
    uart_putstr("RCT configured to NAND mode\r\n");
    uart_putstr("main size: ");
    uart_putdec(g_flnand.page_size);
    uart_putstr("\r\npages per block: ");
    uart_putdec(g_flnand.pages_per_block);
    uart_putstr("\r\n");
  }
  for (uint32_t i = 0; i < 15; ++i) {
    const uint32_t first = sm ? G_smdev.part[i].sblk : g_flnand.sblk[i];
    const uint32_t count = sm ? G_smdev.part[i].nblk : g_flnand.nblk[i];
    uart_putstr(g_part_name[i]);
    uart_putstr(" partition blocks: ");
    uart_putdec(first);
    uart_putstr(" - ");
    uart_putdec(first + count);
    uart_putstr("\r\n");
  }
}

}  // namespace

extern "C" {

int bld_addr_ok(uint32_t addr, uint32_t len) {
  const uint64_t end = uint64_t(addr) + (len ? len : 1);
  if (addr >= 0x60000000u && end <= 0x80000000ull) return 1;
  return addr >= kDramStart && end <= kDramEnd ? 1 : 0;
}

int bld_confirm(const char* what) {
  // A confirmation is typed after the question: anything already waiting
  // (a script's lines sent ahead) refuses it.
  bool ahead = false;
  while (uart_poll()) {
    (void)uart_read();
    ahead = true;
  }
  if (ahead) {
    uart_putstr("refused: confirm on the console, not from a script\r\n");
    return 0;
  }
  uart_putstr(what);
  uart_putstr("type 'yes' to go on: ");
  static char answer[16];
  const int n = uart_getcmd(answer, sizeof answer, 30);
  if (n == 3 && strcmp(answer, "yes") == 0) return 1;
  uart_putstr("\r\ncancelled\r\n");
  return 0;
}

int cmd_boot(int argc, char* argv[]) { return boot_from_flash(command_line(argc, argv), 1); }
int cmd_bios(int argc, char* argv[]) { return boot_pba(command_line(argc, argv), 1); }

int cmd_hotboot(int argc, char* argv[]) {
  uint32_t pattern = 0;
  if (argc < 2) {
    uart_putstr("pattern argument is required\r\n");
    return -1;
  }
  if (strtoul_bld(argv[1], &pattern) != 0) {
    uart_putstr("invalid parameter!\r\n");
    return -1;
  }
  hotboot_pattern = pattern;
  hotboot_flag = 1;
  return boot_from_flash(command_line(1, argv), 1);
}

int cmd_netboot(int argc, char* argv[]) {
  const int rc = netboot(command_line(argc, argv));
  if (argc < 2) uart_putstr("failed! ...\r\n");
  return rc;
}

int cmd_ping(int argc, char* argv[]) {
  uint8_t ip[4];
  if (argc != 2) {
    uart_putstr("Type 'help ping' for help\r\n");
    return -1;
  }
  if (str_to_ipaddr(argv[1], ip) != 0) {
    uart_putstr("IP addr error!\r\n");
    return -1;
  }
  return net_ping(ip);
}

int cmd_usbdl(int argc, char* argv[]) {
  if (argc > 3) {
    uart_putstr("Invalid parameter\r\n");
    return -1;
  }
  uint32_t target = kExecStart, run = 0, mode = 0;
  if (argc >= 2) {
    if (strcmp(argv[1], "fwprog") == 0) {
      run = 1;
      mode = 1;
    } else if (strcmp(argv[1], "kernel") == 0) {
      run = 1;
      mode = 2;
    } else if (strcmp(argv[1], "upload") == 0) {
      mode = 16;
    } else if (strcmp(argv[1], "ext") == 0) {
      uart_putstr("Using external osc for USB\r\n");
      usb_ext_osc = 1;
      return 0;
    } else if (strcmp(argv[1], "test") == 0) {
      if (argc == 2 || strcmp(argv[2], "download") == 0) {
        mode = 256;
      } else if (strcmp(argv[2], "pll") == 0) {
        mode = 512;
      } else {
        uart_putstr("Invalid test\r\n");
        return -1;
      }
    } else if (strtoul_bld(argv[1], &target) != 0 || target < kDramStart || target >= kDramEnd) {
      uart_putstr("Invalid hex address\r\n");
      return -1;
    } else {
      mode = 4;
      run = argc == 3 && (strcmp(argv[2], "exec") == 0 || strcmp(argv[2], "1") == 0);
    }
  }
  uart_putstr("Start transferring using USB...\r\n");
  usb_phy_on();
  vic_disable(12);
  const int n = usb_download(target, run, mode);
  vic_enable(12);
  if (n < 0) {
    uart_putstr("\r\ntransfer failed!\r\n");
    return -1;
  }
  uart_putstr("\r\nSuccessfully transferred ");
  uart_putdec(static_cast<uint32_t>(n));
  uart_putstr(" bytes.\r\n");
  return 0;
}

int cmd_exec(int argc, char* argv[]) {
  uint32_t addr = 0;
  if (argc != 2 || strtoul_bld(argv[1], &addr) != 0) {
    uart_putstr("address (eg. 0xc0100000) is required\r\n");
    return -1;
  }
  if (addr < kExecStart || addr >= kDramEnd) {
    uart_putstr("address out of range!\r\n");
    return -1;
  }
  return call_code(addr);
}

int cmd_hal(int argc, char* argv[]) {
  if (g_haladdr != HAL_WINDOW) return -1;
  // The entry table: {function offset, name offset} records up to an
  // all-zero one.
  auto entry = [](uint32_t i, uint32_t* fn, uint32_t* name) {
    *fn = reg_read32(g_haladdr + HAL_ENTRY_TABLE + 8 * i);
    *name = reg_read32(g_haladdr + HAL_ENTRY_TABLE + 8 * i + 4);
    return *fn != 0 || *name != 0;
  };
  uint32_t fn = 0, name = 0;
  if (argc < 2) {
    for (uint32_t i = 0; entry(i, &fn, &name); ++i) {
      uart_putdec(i);
      uart_putstr(" ");
      uart_puthex(fn);
      uart_putstr(" ");
      for (uint32_t k = 0; k < 64; ++k) {
        const char c = static_cast<char>(reg_read8(g_haladdr + name + k));
        if (!c) break;
        uart_putchar(c);
      }
      uart_putstr("\r\n");
    }
    return 0;
  }
  uint32_t index = 0;
  if (strtoul_bld(argv[1], &index) != 0) {
    bool found = false;
    for (uint32_t i = 0; !found && entry(i, &fn, &name); ++i) {
      uint32_t k = 0;
      for (; argv[1][k] && reg_read8(g_haladdr + name + k) == static_cast<uint8_t>(argv[1][k]); ++k) {
      }
      if (!argv[1][k] && reg_read8(g_haladdr + name + k) == 0) {
        index = i;
        found = true;
      }
    }
    if (!found) return -1;
  }
  for (uint32_t i = 0; i <= index; ++i)
    if (!entry(i, &fn, &name)) return -1;
  uint32_t a[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && i + 2 < argc; ++i) (void)strtoul_bld(argv[i + 2], &a[i]);
  const uint32_t r = arch_call_code(g_haladdr + fn, a[0], a[1], a[2], a[3]);
  uart_putstr("result = ");
  uart_putdec(r);
  uart_putstr("\r\n");
  return 0;
}

int cmd_reboot(int argc, char* argv[]) {
  if (!no_args(argc, argv)) return -1;
  rct_reset_chip();
  return 0;
}

int cmd_reset(int argc, char* argv[]) {
  if (!no_args(argc, argv)) return -1;
  uart_putstr(
      "          \x1b"
      "c");
  for (int i = 0; i < 100; ++i) uart_putstr("\r\n");
  uart_putstr(
      "\x1b"
      "c");
  return 0;
}

int cmd_r8(int argc, char* argv[]) { return read_cmd(argc, argv, 8); }
int cmd_r16(int argc, char* argv[]) { return read_cmd(argc, argv, 16); }
int cmd_r32(int argc, char* argv[]) { return read_cmd(argc, argv, 32); }
int cmd_w8(int argc, char* argv[]) { return write_cmd(argc, argv, 8); }
int cmd_w16(int argc, char* argv[]) { return write_cmd(argc, argv, 16); }
int cmd_w32(int argc, char* argv[]) { return write_cmd(argc, argv, 32); }

int cmd_dump(int argc, char* argv[]) {
  if (argc != 3 && argc != 5) {
    uart_putstr("Type 'help dump' for help\r\n");
    return -1;
  }
  const int w = width_of(argv[1]);
  if (!w) {
    uart_putstr("2nd argument be [8|16|32]!\r\n");
    return -1;
  }
  uint32_t start = 0, end = 0;
  if (strtoul_bld(argv[2], &start) != 0) {
    uart_putstr("invalid start sddress!\r\n");
    return -1;
  }
  if (!bld_addr_ok(start, 1)) {
    uart_putstr("start address out of range!\r\n");
    return -1;
  }
  if (argc == 5) {
    if (strcmp(argv[3], "-") != 0) {
      uart_putstr("syntax error!\r\n");
      return -1;
    }
    if (strtoul_bld(argv[4], &end) != 0) {
      uart_putstr("invalid end address!\r\n");
      return -1;
    }
  } else {
    end = start + static_cast<uint32_t>(w) - 1;
  }
  // The whole range must lie in one mapped window.
  if (end < start) {
    uart_putstr("end address must be larger than ");
    uart_putstr("start address\r\n");
    return -1;
  }
  if (!bld_addr_ok(start, end - start + 1)) {
    uart_putstr("end address out of range!\r\n");
    return -1;
  }
  for (uint32_t a = start; a <= end && a >= start;) {
    if ((a - start) % 16 == 0) {
      if (a != start) uart_putstr("\r\n");
      uart_putstr("0x");
      put_hex_digits(a, 8);
      uart_putstr(" ");
    }
    for (int i = 0; i < w; ++i) {
      put_hex_digits(reg_read8(a + static_cast<uint32_t>(i)), 2);
      uart_putstr(" ");
    }
    if (a + static_cast<uint32_t>(w) < a) break;
    a += static_cast<uint32_t>(w);
  }
  uart_putstr("\r\n");
  return 0;
}

int cmd_setmem(int argc, char* argv[]) {
  if (argc != 7) {
    uart_putstr("Type 'help setmem' for help\r\n");
    return -1;
  }
  const int w = width_of(argv[1]);
  uint32_t start = 0, end = 0, pattern = 0;
  if (!w) {
    uart_putstr("2nd argument must be [8|16|32]!\r\n");
    return -1;
  }
  if (strtoul_bld(argv[2], &start) != 0) {
    uart_putstr("invalid start address!\r\n");
    return -1;
  }
  if (!bld_addr_ok(start, 1)) {
    uart_putstr("start address out of range!\r\n");
    return -1;
  }
  if (strcmp(argv[3], "-") != 0) {
    uart_putstr("syntax error!\r\n");
    return -1;
  }
  if (strtoul_bld(argv[4], &end) != 0) {
    uart_putstr("incorrect ending address\r\n");
    return -1;
  }
  if (end < start) {
    uart_putstr("end address must be larger than ");
    uart_putstr("start address\r\n");
    return -1;
  }
  // The last write (at least one word of the 32-bit form) ends inside the
  // same window.
  const uint32_t last = end - start + 1 < static_cast<uint32_t>(w) ? start + static_cast<uint32_t>(w) - 1 : end;
  if (!bld_addr_ok(start, last - start + 1)) {
    uart_putstr("end address out of range!\r\n");
    return -1;
  }
  if (strcmp(argv[5], ":") != 0) {
    uart_putstr("syntax error!\r\n");
    return -1;
  }
  if (strtoul_bld(argv[6], &pattern) != 0 || (w == 1 && pattern > 0xff) || (w == 2 && pattern > 0xffff)) {
    uart_putstr("invalid pattern!\r\n");
    return -1;
  }
  uint32_t a = start;
  do {
    for (int i = 0; i < w; ++i) reg_write8(a + static_cast<uint32_t>(i), static_cast<uint8_t>(pattern >> (8 * i)));
    a += static_cast<uint32_t>(w);
  } while (a <= end && a + static_cast<uint32_t>(w) - 1 <= last && a > start);
  return 0;
}

int cmd_erase(int argc, char* argv[]) {
  if (argc != 2) {
    uart_putstr("partition needs to be specified!\r\n");
    return -1;
  }
  if (strcmp(argv[1], "boot") == 0) {
    if (!bld_confirm("erase boot erases every firmware partition (bst to adc, the boot loader and the HAL "
                     "too): the board does not boot again.\r\n"))
      return -1;
    int rc = 0;
    for (uint32_t i = 0; i < 15; ++i) rc |= flprog_erase_partition(i);
    return rc;
  }
  if (strcmp(argv[1], "all") == 0) return flprog_erase_partition(20);
  for (uint32_t i = 0; i < 20; ++i)
    if (strcmp(argv[1], g_part_name[i]) == 0) return flprog_erase_partition(i);
  uart_putstr("parition name not recognized!\r\n");
  return -1;
}

int cmd_nand_erase(int argc, char* argv[]) {
  uint32_t block = 0, blocks = 0;
  if (argc != 3 || strtoul_bld(argv[1], &block) != 0 || strtoul_bld(argv[2], &blocks) != 0) {
    uart_putstr("nand_erase [block] [blocks]!\r\n");
    uart_putstr("Total blocks: ");
    uart_putdec(g_flnand.blocks);
    uart_putstr("\r\n");
    return -1;
  }
  uart_putstr("erase nand blocks including any bad blocks...\r\n");
  uart_putstr("press enter to start!\r\n");
  uart_putstr("press any key to terminate!\r\n");
  while (!uart_wait_escape(1000)) {
  }
  for (uint32_t i = 0; i < blocks && block + i < g_flnand.blocks && !uart_poll(); ++i) {
    if (nand_erase_block(block + i) != 0) {
      uart_putstr("\r\nfailed at block ");
      uart_putdec(block + i);
      uart_putstr("\r\n");
    }
    bld_progress(i, blocks);
  }
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

void bld_progress(uint32_t i, uint32_t count) {
  uart_putstr(".");
  if ((i + 1) % 16 == 0) {
    uart_putstr(" ");
    uart_putdec(i);
    uart_putstr("/");
    uart_putdec(count);
    uart_putstr(" (");
    uart_putdec(count ? i * 100 / count : 100);
    uart_putstr("%)\t\t\r");
  }
}

int cmd_setenv(int argc, char* argv[]) {
  static uint8_t table[PTB_SIZE];
  if (argc < 2) {
    uart_putstr("Type 'help setenv' for help\r\n");
    return -1;
  }
  const Param* p = nullptr;
  for (const Param& k : kParams)
    if (strcmp(argv[1], k.key) == 0) p = &k;
  if (!p) {
    uart_putstr("Type 'help setenv' for help\r\n");
    return -1;
  }
  if (flprog_get_part_table(table) != 0) {
    uart_putstr("PTB load error!\r\n");
    return -1;
  }
  // Device parameters without their magic get the defaults first, so the
  // value is not cleared with them when the table is written.
  ptb_sanitize(table);
  uint8_t* f = table + p->at;
  const char* v = argv[2];
  switch (p->kind) {
    case Kind::text: {
      memset(f, 0, p->size);
      for (uint32_t i = 0; i < p->size && v[i]; ++i) f[i] = static_cast<uint8_t>(v[i]);
      break;
    }
    case Kind::flag: f[0] = strcmp(v, "1") == 0 ? 1 : 0; break;
    case Kind::line:
      join_args(reinterpret_cast<char*>(f), p->size, argc - 2, argv + 2);
      f[p->size - 1] = 0;
      break;
    case Kind::mac: {
      uint8_t mac[6];
      if (str_to_hwaddr(v, mac) != 0) {
        uart_putstr("hwaddr error!\r\n");
        return -1;
      }
      memcpy(f, mac, 6);
      break;
    }
    case Kind::ip: {
      uint8_t ip[4];
      if (str_to_ipaddr(v, ip) != 0) {
        uart_putstr("IP addr error!\r\n");
        return -1;
      }
      memcpy(f, ip, 4);
      break;
    }
    case Kind::number: {
      uint32_t n = 0;
      if (strtoul_bld(v, &n) != 0) {
        uart_putstr("incorrect value!\r\n");
        return -1;
      }
      store_le32(f, n);
      break;
    }
  }
  if (flprog_set_part_table(table) != 0) {
    uart_putstr("PTB save error!\r\n");
    return -1;
  }
  return 0;
}

int cmd_show(int argc, char* argv[]) {
  static uint8_t table[PTB_SIZE];
  static uint8_t meta[2048];
  if (argc != 2) {
    uart_putstr("requires an argument!\r\n");
    return -1;
  }
  const uint32_t boot = rct_boot_from();
  const char* what = argv[1];
  if (strcmp(what, "logo") == 0) {
    bld_print_banner();
  } else if (strcmp(what, "bb") == 0) {
    show_bb();
  } else if (strcmp(what, "flash") == 0) {
    if (boot & 0x1) show_layout(false);
  } else if (strcmp(what, "sm") == 0) {
    if ((boot & 0xf0) || (boot & 0x4)) show_layout(true);
  } else if (strcmp(what, "ptb") == 0) {
    (void)flprog_get_part_table(table);
    for (uint32_t i = 0; i < 12; ++i) {
      if (i == PART_PTB) continue;
      ptb_part e;
      ptb_part_get(table, i, &e);
      print_ptb_entry(g_part_name[i], &e);
    }
    uart_putstr("S/N: ");
    for (uint32_t i = 0; i < 32 && table[896 + i]; ++i) uart_putchar(static_cast<char>(table[896 + i]));
    uart_putstr("\r\nusbdl_mode: ");
    uart_putdec(table[PTB_USBDL_MODE]);
    uart_putstr("\r\nauto_boot: ");
    uart_putdec(table[PTB_AUTO_BOOT]);
    uart_putstr("\r\ncmdline: \"");
    // Shown only when it ends inside its 1024 bytes.
    uint32_t len = 0;
    while (len < 1024 && table[PTB_CMDLINE + len]) ++len;
    if (len < 1024) uart_putstr(reinterpret_cast<const char*>(table + PTB_CMDLINE));
    uart_putstr("\"\r\n");
  } else if (strcmp(what, "meta") == 0) {
    static ptb_meta m;
    const bool read = flprog_get_meta(meta) == 0;
    ptb_meta_parse(meta, &m);
    if (!read || m.magic != FW_LAYOUT_MAGIC) {
      uart_putstr("meta appears damaged...\r\n");
      return -1;
    }
    for (uint32_t i = 0; i < 20; ++i) {
      uart_putstr(m.part_info[i].name);
      uart_putstr("  sblk: ");
      uart_putdec(m.part_info[i].sblk);
      uart_putstr("\t nblk: ");
      uart_putdec(m.part_info[i].nblk);
      uart_putstr("\r\n");
    }
    uart_putstr("\r\ncrc32: 0x");
    uart_puthex(m.crc32);
    uart_putstr("\r\n");
  } else if (strcmp(what, "netboot") == 0) {
    (void)flprog_get_part_table(table);
    uart_putstr("eth_mac: ");
    for (int i = 0; i < 6; ++i) {
      if (i) uart_putstr(":");
      put_hex_digits(table[1960 + i], 2);
    }
    uart_putstr("\r\n");
    show_ip("lan_ip: ", table + 1966);
    show_ip("lan_mask: ", table + 1970);
    show_ip("lan_gw: ", table + 1974);
    uart_putstr("auto_dl: ");
    uart_putdec(table[1978]);
    uart_putstr("\r\n");
    show_ip("tftpd: ", table + 1979);
    const char* const kName[3] = {"pri", "rmd", "dsp"};
    const uint32_t kAt[3] = {1983, 2020, 2057};
    for (int k = 0; k < 3; ++k) {
      uart_putstr(kName[k]);
      uart_putstr("_addr: 0x");
      uart_puthex(load_le32(table + kAt[k]));
      uart_putstr("\r\n");
      uart_putstr(kName[k]);
      show_text("_file: ", table + kAt[k] + 4, 32);
      uart_putstr(kName[k]);
      uart_putstr("_comp: ");
      uart_putdec(table[kAt[k] + 36]);
      uart_putstr("\r\n");
    }
  } else {
    uart_putstr("show '");
    uart_putstr(what);
    uart_putstr("' is not recognized...\r\n");
    return -1;
  }
  return 0;
}

}  // extern "C"
