// The boot loader's console: the table of its 25 commands, the dispatcher
// that splits a typed line into words and runs the command the first word
// names (a unique abbreviation will do), help, and the argument parsers
// the commands share.
#include "src/bld/bld.h"

#include <string.h>

namespace {

// Splits a console line in place into words, looks for the one command whose name begins with the
// first word and hands the words to its handler, whose result is returned to the caller. The
// commands form a linked list threaded through g_cmds; cmd_table_init builds it, and both the
// dispatcher and bld_help call that when the list head is still null. The parsers further down
// keep no state between calls: they report through return codes and an output argument.
constexpr uint32_t kCmdMagic = 0x436d6420u;  // "Cmd "
// Words after the 32nd are dropped without a message.
constexpr int kMaxArgs = 32;

const char kHelpDiag[] =
    "diag [command]\r\n"
    "Run diagnostic code to test various system hardware.\r\n"
    "The available commands are:\r\n"
    "\tdiag adc  - Test ADC.\r\n"
    "\tdiag gpio - Test GPIO.\r\n"
    "\tdiag ir   - Test IR.\r\n"
    "\tdiag mem  - Test DRAM.\r\n"
    "\tdiag mem loop - Test DRAM in forever loop.\r\n"
    "\tdiag nand erase [end_block] - Test NAND erase.\r\n"
    "\tdiag nand read - Test NAND read.\r\n"
    "\tdiag nand prog - Test NAND prog.\r\n"
    "\tdiag nand rclm [init|late|other|all]- Reclaim nand bad blocks.\r\n"
    "\tdiag nand verify [boot|storage|all]- Test NAND read write verify.\r\n"
    "\t\t(boot and all erase the boot area: the board does not boot again;\r\n"
    "\t\t they ask for confirmation on the console)\r\n"
    "\tdiag nand part [partition|all] [times] -\r\n"
    "\t\tWhere partition is bst|bld|pri|bak|rmd|rom|dsp\r\n"
    "\t\tCheck CRC32 for every partition.\r\n"
    "\tdiag nor verify - Test NOR read write verify.\r\n"
    "\tLoop command: \r\n"
    "\tdiag nand erase loop - Test NAND erase in forever loop.\r\n"
    "\tdiag nand read loop - Test NAND read in forever loop.\r\n"
    "\tdiag nand prog loop - Test NAND prog in forever loop.\r\n"
    "\tdiag nand prog verify - Test NAND verify in forever loop.\r\n"
    "\r\n"
    "\tdiag sd read type - Test SD/SDHC/MMC/MoviNAND (PIO/DMA) read.\r\n"
    "\tdiag sd write type - Test SD/SDHC/MMC/MoviNAND (PIO/DMA) write\r\n"
    "\tdiag sd verify type - Test SD/MMC read write verify.\r\n";

const char kHelpErase[] =
    "erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|\r\n"
    "       raw|stg|prf|cal|all|boot]\r\n"
    "Where [boot] means every firmware partition: bst, ptb, bld, hal, pba, pri,\r\n"
    "      sec, bak, rmd, rom, dsp, lnx, swp, add, adc (the board does not boot\r\n"
    "      again; asks for confirmation on the console)\r\n"
    "      [all]  means full chip.Erase a parition as specified\r\n";

const char kHelpSetenv[] =
    "setenv [param] [val]\r\n"
    "sn - Serial number\r\n"
    "auto_boot - Automatic boot\r\n"
    "cmdline - Boot parameters\r\n"
    "eth_mac - MAC address\r\n"
    "lan_ip - LAN IP address\r\n"
    "lan_mask - LAN netmask address\r\n"
    "lan_gw - LAN gateway address\r\n"
    "auto_dl - Automatically try to boot over network\r\n"
    "tftpd - TFTP server address\r\n"
    "pri_addr - RTOS download address\r\n"
    "pri_file - RTOS file name\r\n"
    "pri_comp - RTOS compressed?\r\n"
    "rmd_addr - Ramdisk download address\r\n"
    "rmd_file - Ramdisk file name\r\n"
    "rmd_comp - Ramdisk compressed?\r\n"
    "dsp_addr - DSP download address\r\n"
    "dsp_file - DSP file name\r\n"
    "dsp_comp - DSP compressed?\r\n";

const char kHelpShow[] =
    "\r\n"
    "show logo      - boot loader logo\r\n"
    "show flash     - flash info and allocation scheme\r\n"
    "show ptb       - flash partition table\r\n"
    "show bb\t- show NAND bad blocks\r\n"
    "show netboot   - netboot parameters\r\n"
    "Display various system properties\r\n";

const char kHelpUsbdl[] =
    "The command execute actions over USB\r\n"
    "usbdl (Perform actions controlled by Host)\r\n"
    "usbdl ADDRESS exec (Download image to target address and execute it)\r\n"
    "usbdl fwprog (Download firware and program it into flash)\r\n"
    "usbdl ext (Turn on USB external clock)\r\n"
    "usbdl kernel (Download kernel files and execute it)\r\n"
    "usbdl upload (Upload data to Host by host's request)\r\n"
    "usbdl test [download | pll] (Test download or dll power-on/off)\r\n";

int cmd_help(int argc, char* argv[]);

// List order is array order, which is also the order help prints. The size has to match the
// initialisers: a spare zeroed slot would be linked in with magic 0, and the dispatcher, which
// walks the whole list before running anything, would then return -1 for each command.
bld_cmd g_cmds[25] = {
    {kCmdMagic, "help",
     "help [command]\r\nGet help on [command], or a list of supported commands if a command is omitted.\r\n", cmd_help,
     nullptr},
    {kCmdMagic, "bios", "bios\r\nLoad the PBA image from flash and boot to BIOS\r\n", cmd_bios, nullptr},
    {kCmdMagic, "boot", "boot <param>\r\nLoad images from flash to memory and boot\r\n", cmd_boot, nullptr},
    {kCmdMagic, "diag", kHelpDiag, cmd_diag, nullptr},
    {kCmdMagic, "dump",
     "dump [8|16|32] [start address] - [end address]\r\nDump memory content in either 8-bit, 16-bit, or 32-bit "
     "mode\r\nfrom specified starting and ending addresses\r\n",
     cmd_dump, nullptr},
    {kCmdMagic, "erase", kHelpErase, cmd_erase, nullptr},
    {kCmdMagic, "nand_erase",
     "nand_erase [block] [blocks]\r\nForce to erase nand blocks including initial bad blocks\r\n", cmd_nand_erase,
     nullptr},
    {kCmdMagic, "exec", "exec [address]\r\nExecute program in memory location specified by address\r\n", cmd_exec,
     nullptr},
    {kCmdMagic, "hal", "hal fn [arguments]\r\nInvoke a HAL function\r\n", cmd_hal, nullptr},
    {kCmdMagic, "hotboot", "hotboot <pattern>\r\nThis command is equavalent to boot() with hotboot pattern set\r\n",
     cmd_hotboot, nullptr},
    {kCmdMagic, "netboot", "netboot <cmdline>\r\nLoad images from TFTP server to memory and boot\r\n", cmd_netboot,
     nullptr},
    {kCmdMagic, "ping", "ping [addr]\r\nPING a host\r\n", cmd_ping, nullptr},
    {kCmdMagic, "r8", "r8 [address]\r\nRead an 8-bit data from an address\r\n", cmd_r8, nullptr},
    {kCmdMagic, "r16", "r16 [address]\r\nRead a 16-bit data from an address\r\n", cmd_r16, nullptr},
    {kCmdMagic, "r32", "r32 [address]\r\nRead a 32-bit data from an address\r\n", cmd_r32, nullptr},
    {kCmdMagic, "reboot", "reboot\r\nReboot the system by reseting hardware\r\n", cmd_reboot, nullptr},
    {kCmdMagic, "reset", "reset\r\nReset terminal\r\n", cmd_reset, nullptr},
    {kCmdMagic, "setenv", kHelpSetenv, cmd_setenv, nullptr},
    {kCmdMagic, "setmem",
     "setmem [8|16|32] [start address] - [end address] : [pattern]\r\nSet memory content with 8/16/32-bit a "
     "pattern\r\nfrom specified starting and ending addresses\r\n",
     cmd_setmem, nullptr},
    {kCmdMagic, "show", kHelpShow, cmd_show, nullptr},
    {kCmdMagic, "usbdl", kHelpUsbdl, cmd_usbdl, nullptr},
    {kCmdMagic, "w8", "w8 [address] [value]\r\nWrite an 8-bit data into an address\r\n", cmd_w8, nullptr},
    {kCmdMagic, "w16", "w16 [address] [value]\r\nWrite a 16-bit data into an address\r\n", cmd_w16, nullptr},
    {kCmdMagic, "w32", "w32 [address] [value]\r\nWrite a 32-bit data into an address\r\n", cmd_w32, nullptr},
    {kCmdMagic, "xmdl",
     "xmdl [address] [exec]\r\nxmdl firmware\r\nDownload binary image to target memory address over "
     "UART\r\nusing the XMODEM protocol\r\n",
     cmd_xmdl, nullptr},
};

// Null until cmd_table_init has run; the null is the sign that the next pointers are not linked
// yet.
bld_cmd* g_cmd_list;

// Without an argument it walks g_cmd_list directly, relying on the dispatcher having linked it.
// With one it passes on bld_help's result, so an unknown name gives -1 and prints nothing.
int cmd_help(int argc, char* argv[]) {
  if (argc < 2) {
    uart_putstr("The following commands are supported:\r\n");
    int n = 0;
    for (bld_cmd* c = g_cmd_list; c; c = c->next) {
      uart_putstr(c->name);
      uart_putstr("\t");
      // Four names to a row: 25 commands make six full rows and a last one with a single name.
      if (++n % 4 == 0) uart_putstr("\r\n");
    }
    uart_putstr("\r\n");
    uart_putstr("Use 'help' to get help on a specific command\r\n");
    return 0;
  }
  return bld_help(argv[1]);
}

// Gives the digit's value, or -1 for a character that is no digit in this base. The -1 is what
// ends a number in the parsers: 'a' is 10 in base 16 but stops a decimal number.
int digit(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0' < static_cast<int>(base) ? c - '0' : -1;
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

// Wants the full command name, unlike the dispatcher, which takes abbreviations. It links the
// table itself, so it does not depend on a dispatch having come first.
int bld_help(const char* name) {
  if (!g_cmd_list) cmd_table_init();
  for (bld_cmd* c = g_cmd_list; c; c = c->next)
    if (strcmp(c->name, name) == 0) {
      uart_putstr("Help for '");
      uart_putstr(name);
      uart_putstr("':\r\nUsage: ");
      uart_putstr(c->help);
      return 0;
    }
  return -1;
}

// Links entry 0 to 1 and so on up to 23 to 24. The last entry keeps its null next, which ends the
// list walks. Running it again gives the same list.
void cmd_table_init(void) {
  for (uint32_t i = 0; i + 1 < sizeof g_cmds / sizeof g_cmds[0]; ++i) g_cmds[i].next = &g_cmds[i + 1];
  g_cmd_list = &g_cmds[0];
}

// The line must be writable: separators are overwritten with terminators and argv points into it,
// so the words live only as long as the caller's buffer. A blank line returns 0 without output. A
// result of -1 can come from the dispatcher or from the handler itself.
int cmd_dispatch(char* line) {
  static char empty[1] = {0};
  char* argv[kMaxArgs];
  int argc = 0;
  // With tabs turned into spaces first, the splitter below has a single separator to look for.
  for (char* p = line; *p; ++p)
    if (*p == '\t') *p = ' ';
  for (char* p = line; *p && argc < kMaxArgs;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    argv[argc++] = p;
    while (*p && *p != ' ') ++p;
    // Ends the word and steps past its separator. At the end of the line p stays on the
    // terminator, which stops the outer loop.
    if (*p) *p++ = 0;
  }
  // A handler that looks at a word beyond argc finds an empty string instead of an uninitialised
  // pointer.
  for (int i = argc; i < kMaxArgs; ++i) argv[i] = empty;
  if (argc == 0) return 0;
  if (!g_cmd_list) cmd_table_init();
  const size_t n = strlen(argv[0]);
  int matches = 0;
  // Matches are counted over the whole list before anything runs, so an ambiguous word runs
  // nothing: "r" fits r8, r16, r32, reboot and reset, while "reb" fits only reboot. An exact match
  // gets no preference, so a new command whose name begins with an existing command's full name
  // would make the existing one unreachable.
  for (bld_cmd* c = g_cmd_list; c; c = c->next) {
    if (c->magic != kCmdMagic) return -1;
    if (strncmp(c->name, argv[0], n) == 0) ++matches;
  }
  if (matches == 1)
    for (bld_cmd* c = g_cmd_list; c; c = c->next) {
      if (c->magic != kCmdMagic) return -2;
      if (strncmp(c->name, argv[0], n) == 0) return c->handler(argc, argv);
    }
  uart_putstr("'");
  uart_putstr(argv[0]);
  uart_putstr("' is not a recognized command! ");
  uart_putstr("Type 'help' for help...\r\n");
  return -1;
}

// Returns 0 with the number in *value, or -1 if no digit follows the optional sign and prefix;
// *value then holds the code of the character found there, so "abc" stores 0x61. Parsing stops at
// the first non-digit without complaint: "12ab" gives 12.
int strtoul_bld(const char* s, uint32_t* value) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool neg = false;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  uint32_t base = 10;
  // Only 0x selects another base. A plain leading zero stays decimal, so "010" is 10.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (digit(*s, base) < 0) {
    *value = static_cast<uint8_t>(*s);
    return -1;
  }
  uint64_t v = 0;
  bool over = false;
  for (int d; (d = digit(*s, base)) >= 0; ++s) {
    v = v * base + static_cast<uint32_t>(d);
    // The flag stays set once the value passes 32 bits, so later wrapping of v cannot hide the
    // overflow: 0x100000000 yields 0xffffffff.
    if (v > 0xffffffffull) over = true;
  }
  uint32_t r = over ? 0xffffffffu : static_cast<uint32_t>(v);
  // Negation is modulo 2^32: "-1" becomes 0xffffffff.
  if (neg) r = 0u - r;
  *value = r;
  return 0;
}

// Returns 0, -1 for malformed text or -2 for text that ends too early: "1..2" gives -1, "1.2.3"
// gives -2. The bytes are gathered in b, so out is untouched unless the whole address parses.
int str_to_ipaddr(const char* s, uint8_t* out) {
  if (!*s) return -2;
  uint8_t b[4];
  int groups = 0;
  uint32_t v = 0;
  bool have = false;
  for (;; ++s) {
    if (*s >= '0' && *s <= '9') {
      v = v * 10 + static_cast<uint32_t>(*s - '0');
      // Checked after each digit, which also keeps v from growing past 2559 however long the input
      // is.
      if (v > 255) return -1;
      have = true;
    } else if (*s == '.' || *s == 0) {
      if (!have) return *s ? -1 : -2;
      // A fifth group is refused before it could be stored past the end of b.
      if (groups == 4) return -1;
      b[groups++] = static_cast<uint8_t>(v);
      v = 0;
      have = false;
      if (*s == 0) break;
    } else {
      return -1;
    }
  }
  if (groups != 4) return -2;
  memcpy(out, b, 4);
  return 0;
}

// Takes six groups of one or two hex digits, with optional colons: "1:2:3:4:5:6" and
// "010203040506" give the same bytes. Returns -1 on bad input, leaving out alone; otherwise the
// code of the first unread character, which is 0 when the whole text was used.
int str_to_hwaddr(const char* s, uint8_t* out) {
  uint8_t b[6];
  for (int g = 0; g < 6; ++g) {
    if (g > 0 && *s == ':') ++s;
    const int d0 = digit(*s, 16);
    if (d0 < 0) return -1;
    ++s;
    const int d1 = digit(*s, 16);
    if (d1 >= 0) {
      b[g] = static_cast<uint8_t>(d0 << 4 | d1);
      ++s;
    } else {
      // A one-digit group must be closed by a colon or the end of the text. If the text ends
      // before the sixth group, the next round finds no digit and fails.
      if (*s != ':' && *s != 0) return -1;
      b[g] = static_cast<uint8_t>(d0);
    }
  }
  memcpy(out, b, 6);
  return static_cast<uint8_t>(*s);
}

// Joins the words with single spaces and cuts what does not fit. The buffer is cleared first and
// its last byte never written again, so the result is terminated: with size 8, "boot" and "linux"
// become "boot li".
void join_args(char* buf, uint32_t size, int count, char* const* words) {
  memset(buf, 0, size);
  uint32_t n = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && n + 1 < size) buf[n++] = ' ';
    for (const char* w = words[i]; *w && n + 1 < size; ++w) buf[n++] = *w;
  }
}

}  // extern "C"
