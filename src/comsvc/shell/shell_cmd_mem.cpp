// Raw memory commands (readb/w/l, writeb/w/l, savebin) and the RAM disk
// command. The accesses go to the bus address unchanged, so they reach
// registers and any mapped memory. An address is first checked against the
// page table (mapped, writable, aligned); an access to a peripheral window
// runs guarded, so a register block that is not there is answered as an
// error instead of stopping the camera.
#include <stdlib.h>
#include <string.h>

#include "src/arch/arch.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/fio/scardmgr.h"
#include "src/base/exception.h"
#include "src/base/mem_map.h"
#include "src/fio/ramdisk.h"

namespace {

// An address or value word: a number in C notation and nothing else.
bool parse_word(const char* text, uint32_t* out) {
  if (!text || !*text || *text == '-') return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 0);
  if (*end != '\0' || v > 0xfffffffful) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Checks the access against the memory map; prints the reason and returns
// false when it cannot be made. *device: the address is a peripheral's.
bool access_ok(tsrsh_env* env, const char* name, uint32_t addr, int width, int write, bool* device) {
  const int r = mem_access_check(addr, static_cast<uint32_t>(width), write);
  *device = r == MEM_ACCESS_DEVICE;
  if (r >= 0) return true;
  const char* why = r == MEM_ACCESS_READ_ONLY    ? "is read-only"
                    : r == MEM_ACCESS_MISALIGNED ? "is not aligned"
                                                 : "is not mapped";
  shell_printf(env, "%s: address 0x%.8x %s\n", name, static_cast<unsigned>(addr), why);
  return false;
}

// Ends a guarded peripheral access: false (and the error printed) when no
// register block answered.
bool guard_done(tsrsh_env* env, const char* name, uint32_t addr, bool guarded) {
  if (!guarded) return true;
  if (!exc_guard_end(nullptr)) return true;
  shell_printf(env, "%s: no register at 0x%.8x\n", name, static_cast<unsigned>(addr));
  return false;
}

int32_t read_cmd(tsrsh_env* env, int argc, char** argv, int width) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s <addr>\n", argv[0]);
    return -1;
  }
  uint32_t addr = 0;
  if (!parse_word(argv[1], &addr)) {
    shell_printf(env, "%s: '%s' is not an address\n", argv[0], argv[1]);
    return -2;
  }
  bool device = false;
  if (!access_ok(env, argv[0], addr, width, 0, &device)) return -3;
  const bool guarded = device && exc_guard_begin() == 0;
  uint32_t v = 0;
  if (width == 1)
    v = reg_read8(addr);
  else if (width == 2)
    v = reg_read16(addr);
  else
    v = reg_read32(addr);
  if (!guard_done(env, argv[0], addr, guarded)) return -3;
  if (width == 1)
    shell_printf(env, "0x%.2x\n", static_cast<unsigned>(v));
  else if (width == 2)
    shell_printf(env, "0x%.4x\n", static_cast<unsigned>(v));
  else
    shell_printf(env, "0x%.8x\n", static_cast<unsigned>(v));
  return 0;
}

int32_t write_cmd(tsrsh_env* env, int argc, char** argv, int width) {
  if (argc != 3) {
    shell_printf(env, "Usage: %s <addr> <val>\n", argv[0]);
    return -1;
  }
  uint32_t addr = 0, val = 0;
  if (!parse_word(argv[1], &addr)) {
    shell_printf(env, "%s: '%s' is not an address\n", argv[0], argv[1]);
    return -2;
  }
  if (!parse_word(argv[2], &val)) {
    shell_printf(env, "%s: '%s' is not a value\n", argv[0], argv[2]);
    return -2;
  }
  bool device = false;
  if (!access_ok(env, argv[0], addr, width, 1, &device)) return -3;
  const bool guarded = device && exc_guard_begin() == 0;
  if (width == 1)
    reg_write8(addr, static_cast<uint8_t>(val));
  else if (width == 2)
    reg_write16(addr, static_cast<uint16_t>(val));
  else
    reg_write32(addr, val);
  return guard_done(env, argv[0], addr, guarded) ? 0 : -3;
}

void ramdisk_usage(tsrsh_env* env, const char* a0) {
  shell_printf(env,
               "Usage: %s setup <size in KB>\n       %s create <file>\n       %s save <file>\n       %s status\n       "
               "%s destroy\n",
               a0, a0, a0, a0, a0);
}

}  // namespace

int32_t cmd_readb(tsrsh_env* env, int argc, char** argv) { return read_cmd(env, argc, argv, 1); }
int32_t cmd_readw(tsrsh_env* env, int argc, char** argv) { return read_cmd(env, argc, argv, 2); }
int32_t cmd_readl(tsrsh_env* env, int argc, char** argv) { return read_cmd(env, argc, argv, 4); }
int32_t cmd_writeb(tsrsh_env* env, int argc, char** argv) { return write_cmd(env, argc, argv, 1); }
int32_t cmd_writew(tsrsh_env* env, int argc, char** argv) { return write_cmd(env, argc, argv, 2); }
int32_t cmd_writel(tsrsh_env* env, int argc, char** argv) { return write_cmd(env, argc, argv, 4); }

int32_t cmd_savebin(tsrsh_env* env, int argc, char** argv) {
  if (argc != 5) {
    shell_printf(env, "Usage: %s [filename] [from] to/l [to/len]\n", argv[0]);
    return -1;
  }
  const char* file = argv[1];
  if (file[0] == '\0' || file[1] != ':') {
    shell_printf(env, "no drive assigned\n");
    return -2;
  }
  char letter = file[0];
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  scardmgr_status st{};
  if (letter < 'a' || letter > 'z' || scardmgr_get_status(letter - 'a', &st) != 0 || !st.present) {
    shell_printf(env, "media unavailable!\n");
    return -3;
  }
  uint32_t from = 0, arg = 0, length = 0;
  if (!parse_word(argv[2], &from) || !parse_word(argv[4], &arg)) {
    shell_printf(env, "%s: '%s' is not a number\n", argv[0], parse_word(argv[2], &from) ? argv[4] : argv[2]);
    return -4;
  }
  if (strcmp(argv[3], "to") == 0) {
    if (arg < from) {
      shell_printf(env, "%s: the end 0x%.8x lies before the start 0x%.8x\n", argv[0], static_cast<unsigned>(arg),
                   static_cast<unsigned>(from));
      return -4;
    }
    length = arg - from + 1;  // 0 for the whole 4 GiB: refused below
  } else if (strcmp(argv[3], "l") == 0)
    length = arg;
  else {
    shell_printf(env, "unknown syntax!\n");
    return -4;
  }
  if (length == 0 || length - 1 > 0xffffffffu - from) {
    shell_printf(env, "%s: the range does not fit the address space\n", argv[0]);
    return -4;
  }
  // The whole range must be readable before the file is made: mappings
  // are at least 1 KiB, so its first byte and each 1 KiB boundary in it
  // are checked.
  for (uint32_t a = from;;) {
    bool device = false;
    if (!access_ok(env, argv[0], a, 1, 0, &device)) return -6;
    const uint32_t next = (a | 0x3ffu) + 1;
    if (next == 0 || next - from >= length) break;
    a = next;
  }
  shell_file* f = shell_fopen(file, "w");
  bool ok = f != nullptr;
  bool bus_error = false;
  // The range is read through the bus in pieces, so registers and DRAM
  // alike can be saved; a peripheral window is read guarded, so a block
  // that does not answer ends the save with an error.
  uint8_t piece[256];
  for (uint32_t done = 0; ok && done < length;) {
    const uint32_t n = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
    bool device = false;
    access_ok(env, argv[0], from + done, 1, 0, &device);
    const bool guarded = device && exc_guard_begin() == 0;
    for (uint32_t i = 0; i < n; ++i) piece[i] = reg_read8(from + done + i);
    if (!guard_done(env, argv[0], from + done, guarded)) {
      bus_error = true;
      break;
    }
    ok = shell_fwrite(f, piece, static_cast<int>(n)) == static_cast<int>(n);
    done += n;
  }
  if (bus_error) {
    if (f) shell_fclose(f);
    return -6;
  }
  if (f && shell_fclose(f) != 0) ok = false;
  if (!ok) {
    shell_printf(env, "%s: '%s' %s!\n", argv[0], file, shell_file_error_text());
    return -5;
  }
  return 0;
}

int32_t cmd_ramdisk(tsrsh_env* env, int argc, char** argv) {
  if (argc < 2) {
    ramdisk_usage(env, argv[0]);
    return -1;
  }
  const char* w = argv[1];
  const bool with_arg = strcmp(w, "setup") == 0 || strcmp(w, "create") == 0 || strcmp(w, "save") == 0;
  const bool without = strcmp(w, "status") == 0 || strcmp(w, "destroy") == 0;
  if (!((with_arg && argc == 3) || (without && argc == 2))) {
    ramdisk_usage(env, argv[0]);
    return -2;
  }
  int r = 0;
  if (strcmp(w, "setup") == 0) {
    uint32_t kb = 0;
    shell_strtoul(argv[2], &kb);
    // A size whose bytes do not fit 32 bits is refused as too large.
    const uint32_t bytes = kb > 0xffffffffu / 1024u ? 0xffffffffu : kb * 1024u;
    r = rd_setup(bytes);
    if (r < 0) shell_printf(env, "rd_setup(%d) failed (%d)\n", static_cast<int>(bytes), r);
  } else if (strcmp(w, "create") == 0) {
    r = rd_create_from_file(argv[2]);
    if (r < 0) shell_printf(env, "rd_create_from_file() failed (%d)\n", r);
  } else if (strcmp(w, "save") == 0) {
    r = rd_save_to_file(argv[2]);
    if (r < 0) shell_printf(env, "rd_save_to_file() failed (%d)\n", r);
  } else if (strcmp(w, "status") == 0) {
    RAMDISK_INFO info{};
    r = rd_status(&info);
    if (r < 0) {
      shell_printf(env, "rd_status() failed (%d)\n", r);
    } else {
      shell_printf(env, "rdptr:\t0x%.8x\n", static_cast<unsigned>(info.rdptr));
      shell_printf(env, "size:\t\t%d KB\n", static_cast<int>(info.size / 1024u));
      shell_printf(env, "bs:\t\t%d Bytes\n", static_cast<int>(info.bs));
      shell_printf(env, "ns:\t\t%d sectors\n", static_cast<int>(info.ns));
      shell_printf(env, "nswrite:\t%d times\n", static_cast<int>(info.nswrite));
      shell_printf(env, "nsread:\t%d times\n", static_cast<int>(info.nsread));
    }
  } else {
    r = rd_destroy();
    if (r < 0) shell_printf(env, "rd_destroy() failed (%d)\n", r);
  }
  return r;
}
