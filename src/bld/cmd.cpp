// The boot loader's console commands, as far as they are built: boot,
// hotboot and reboot. The rest of the command table (help, memory and
// register access, downloads, the partition table's parameters, the
// diagnostics) is not there yet; a word that names no command returns -1.
#include "src/bld/bld.h"

#include <string.h>

namespace {

constexpr int kMaxArgs = 16;

int split(char* line, char** argv) {
  int argc = 0;
  char* p = line;
  while (*p && argc < kMaxArgs) {
    while (*p == ' ' || *p == '\t') *p++ = 0;
    if (!*p) break;
    argv[argc++] = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  return argc;
}

bool parse_number(const char* s, uint32_t* out) {
  uint32_t v = 0, base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (!*s) return false;
  for (; *s; ++s) {
    uint32_t d;
    if (*s >= '0' && *s <= '9')
      d = static_cast<uint32_t>(*s - '0');
    else if (base == 16 && *s >= 'a' && *s <= 'f')
      d = static_cast<uint32_t>(*s - 'a' + 10);
    else if (base == 16 && *s >= 'A' && *s <= 'F')
      d = static_cast<uint32_t>(*s - 'A' + 10);
    else
      return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

// The stored command line, or the words from argv[1] on joined by spaces.
const char* command_line(int argc, char** argv, char* buf, uint32_t size) {
  static uint8_t table[PTB_SIZE];
  if (argc < 2) {
    if (flprog_get_part_table(table) != 0) return "";
    table[PTB_CMDLINE + PTB_CMDLINE_MAX] = 0;
    return reinterpret_cast<const char*>(table + PTB_CMDLINE);
  }
  uint32_t n = 0;
  for (int i = 1; i < argc; ++i) {
    for (const char* s = argv[i]; *s && n + 1 < size; ++s) buf[n++] = *s;
    if (i + 1 < argc && n + 1 < size) buf[n++] = ' ';
  }
  buf[n] = 0;
  return buf;
}

}  // namespace

extern "C" {

int cmd_dispatch(char* line) {
  char* argv[kMaxArgs];
  const int argc = split(line, argv);
  if (argc == 0) return 0;
  static char joined[PTB_CMDLINE_MAX + 1];
  if (strcmp(argv[0], "boot") == 0) return boot_from_flash(command_line(argc, argv, joined, sizeof joined), 1);
  if (strcmp(argv[0], "hotboot") == 0) {
    uint32_t pattern = 0;
    if (argc < 2) {
      uart_putstr("pattern argument is required\r\n");
      return -1;
    }
    if (!parse_number(argv[1], &pattern)) {
      uart_putstr("invalid parameter!\r\n");
      return -1;
    }
    hotboot_pattern = pattern;
    hotboot_flag = 1;
    return boot_from_flash(command_line(1, argv, joined, sizeof joined), 1);
  }
  if (strcmp(argv[0], "reboot") == 0) {
    if (argc > 1) {
      uart_putstr("reboot does not accept arguments\r\n");
      return -1;
    }
    rct_reset_chip();
    return 0;
  }
  return -1;
}

}  // extern "C"
