// System, clock and power commands of the shell.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/version.h"
#include "src/base/cmdline.h"
#include "src/base/mem_map.h"
#include "src/base/text.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/hotboot.h"
#include "src/drivers/rtc.h"
#include "src/fio/fwupdate/fw_morph.h"

namespace {

constexpr uint32_t kUnmapped = 0x20000000u;

// The build configuration kept in the image.
const char kBuildConfig[] =
    "#\n"
    "# Vireo camcorder firmware build configuration\n"
    "#\n"
    "CONFIG_ARCH_VIREO=y\n"
    "CONFIG_DRAM_SIZE=0x08000000\n"
    "CONFIG_TSRSH=y\n"
    "CONFIG_TSRSH_JOB_PRIORITY=120\n"
    "# CONFIG_TEST_COLLECTION is not set\n";

bool nocase_eq(const char* a, const char* b) { return str_nocase_cmp(a, b) == 0; }

// Reads n bytes of the HAL header at offset off into out (NUL-terminated).
void hal_text(uint32_t off, char* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(reg_read8(hal_base + off + i));
  out[n] = '\0';
}

int32_t freq_cmd(tsrsh_env* env, int argc, char** argv, const char* label, void (*set)(uint32_t), uint32_t (*get)(void),
                 const char* usage) {
  if (argc > 2) {
    shell_printf(env, usage, argv[0]);
    return -1;
  }
  // The clock setters leave the clocks unchanged in this system; the
  // frequency read back is printed.
  uint32_t hz = 0;
  if (argc == 2 && shell_strtoul(argv[1], &hz) >= 0) set(hz);
  shell_printf(env, "%s freq: %d\n", label, static_cast<int>(get()));
  return 0;
}

// "%3s %3s %02d %02d:%02d:%02d %04d": weekday, month, day, time, year.
const char* sys_time_text(const TM* tm, char* out) {
  static char text[40];
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char* b = out ? out : text;
  const char* day = tm->tm_wday >= 0 && tm->tm_wday < 7 ? kDays[tm->tm_wday] : "???";
  const char* mon = tm->tm_mon >= 0 && tm->tm_mon < 12 ? kMonths[tm->tm_mon] : "???";
  snprintf(b, sizeof text, "%3s %3s %02d %02d:%02d:%02d %04d", day, mon, static_cast<int>(tm->tm_mday % 100),
           static_cast<int>(tm->tm_hour % 100), static_cast<int>(tm->tm_min % 100), static_cast<int>(tm->tm_sec % 100),
           static_cast<int>(tm->tm_year % 10000));
  return b;
}

// The number in characters [from, from + n) of text.
int32_t field(const char* text, int from, int n) {
  char b[8];
  memcpy(b, text + from, static_cast<size_t>(n));
  b[n] = '\0';
  return static_cast<int32_t>(atol(b));
}

// YYYY/MM/DD and HH:MM:SS from the two words; false when they are missing
// or short.
bool parse_date_time(int n, char** words, TM* tm) {
  if (n < 2 || strlen(words[0]) < 10 || strlen(words[1]) < 8) return false;
  *tm = TM{};
  tm->tm_year = field(words[0], 0, 4);
  tm->tm_mon = field(words[0], 5, 2) - 1;
  tm->tm_mday = field(words[0], 8, 2);
  tm->tm_hour = field(words[1], 0, 2);
  tm->tm_min = field(words[1], 3, 2);
  tm->tm_sec = field(words[1], 6, 2);
  tm->tm_wday = day_of_week(tm->tm_year, tm->tm_mon, tm->tm_mday);
  return true;
}

void date_usage(tsrsh_env* env, const char* a0) {
  shell_printf(env, "Usage: %s [-s YYYY/MM/DD HH:MM:SS]\n", a0);
  shell_printf(env, "Usage: %s [-set_alarm YYYY/MM/DD HH:MM:SS]\n", a0);
  shell_printf(env, "Usage: %s [-get_alarm]\n", a0);
  shell_printf(env, "Usage: %s [-clr_alarm]\n", a0);
}

}  // namespace

int32_t cmd_bp(tsrsh_env* env, int argc, char** argv) {
  if (argc == 1) {
    shell_printf(env, "%s\n", cmdline_get());
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "get_count") == 0) {
    shell_printf(env, "%d\n", cmdline_get_count(argv[2]));
  } else if (argc == 4 && strcmp(argv[1], "get_value") == 0) {
    shell_printf(env, "%s\n", cmdline_get_value(argv[2], 1));
  } else if (argc == 4 && strcmp(argv[1], "exists") == 0) {
    shell_printf(env, cmdline_has_value(argv[2], argv[3]) ? "found\n" : "does not exist!\n");
  } else {
    shell_printf(env, "Usage: %s get_count [key]\n", argv[0]);
    shell_printf(env, "Usage: %s get_value [key] [index]\n", argv[0]);
    shell_printf(env, "Usage: %s exists [key] [value]\n", argv[0]);
  }
  return 0;
}

int32_t cmd_config(tsrsh_env* env, int, char**) {
  shell_write(env, kBuildConfig, static_cast<int>(sizeof kBuildConfig - 1));
  return 0;
}

int32_t cmd_pref(tsrsh_env*, int, char**) { return 0; }
int32_t cmd_dramcfg(tsrsh_env*, int, char**) { return 0; }

int32_t cmd_eeprom(tsrsh_env* env, int, char**) {
  shell_printf(env, "EEPROM does not support on this platform!\n");
  return -1;
}

int32_t cmd_mkboot(tsrsh_env* env, int, char**) {
  shell_printf(env, "MKBOOT not supported on platform!\n");
  return -1;
}

int32_t cmd_date(tsrsh_env* env, int argc, char** argv) {
  TM tm{};
  if (argc == 1) {
    if (sys_get_time(&tm) == 0) shell_printf(env, "%s\n", sys_time_text(&tm, nullptr));
    return 0;
  }
  bool decided = false;
  for (int i = 1; i < argc && !decided; ++i) {
    const char* w = argv[i];
    if (strcmp(w, "-h") == 0) break;
    const bool set = strcmp(w, "-s") == 0;
    const bool alarm = strcmp(w, "-set_alarm") == 0;
    if (set || alarm) {
      // The date and time must follow in full; else the usage is printed.
      if (!parse_date_time(argc - i - 1, argv + i + 1, &tm)) break;
      decided = true;
      if (set) {
        sys_set_time(&tm);
      } else {
        TM now{};
        sys_get_time(&now);
        sys_set_time(&now);
        sys_set_alarm(&tm);
      }
    } else if (strcmp(w, "-get_alarm") == 0) {
      decided = true;
      if (sys_get_alarm(&tm) == 0) shell_printf(env, "%s\n", sys_time_text(&tm, nullptr));
    } else if (strcmp(w, "-clr_alarm") == 0) {
      decided = true;
      sys_clr_alarm();
    }
  }
  if (!decided) date_usage(env, argv[0]);
  return 0;
}

int32_t cmd_cpu(tsrsh_env* env, int argc, char** argv) {
  if (argc == 1) {
    shell_printf(env, "icache = %s\n", _icache_is_enabled() ? "on" : "off");
    shell_printf(env, "dcache = %s\n", _dcache_is_enabled() ? "on" : "off");
    return 0;
  }
  if (argc != 3) {
    shell_printf(env, "Usage: %s [icache|dcache|standby] [on|off]\n", argv[0]);
    return -1;
  }
  const bool ic = nocase_eq(argv[1], "icache");
  const bool dc = nocase_eq(argv[1], "dcache");
  if (ic || dc) {
    const bool on = nocase_eq(argv[2], "on");
    if (!on && !nocase_eq(argv[2], "off")) {
      shell_printf(env, "Usage: %s [icache|dcache|standby] [on|off]\n", argv[0]);
      return -3;
    }
    loc_cpu();
    if (ic) {
      if (on)
        icache_enable();
      else
        icache_disable();
    } else if (on) {
      dcache_enable();
    } else {
      clean_flush_dcache();
      dcache_disable();
    }
    unl_cpu();
    return 0;
  }
  if (nocase_eq(argv[1], "standby")) {
    loc_cpu();
    arch_wait_for_interrupt();
    unl_cpu();
    shell_printf(env, "back from standby mode.\n");
    return 0;
  }
  shell_printf(env, "Usage: %s [icache|dcache|standby] [on|off]\n", argv[0]);
  return -2;
}

int32_t cmd_corefreq(tsrsh_env* env, int argc, char** argv) {
  if (argc > 2) {
    shell_printf(env, "Usage: %s [freq]!\n", argv[0]);
    return -1;
  }
  uint32_t hz = 0;
  if (argc == 2 && shell_strtoul(argv[1], &hz) >= 0) core_freq_set(hz);
  shell_printf(env, "core freq: %d\n", static_cast<int>(get_core_bus_freq_hz()));
  if (argc == 1) shell_printf(env, "arm  freq: %d\n", static_cast<int>(get_arm_freq_hz()));
  return 0;
}

int32_t cmd_idspfreq(tsrsh_env* env, int argc, char** argv) {
  return freq_cmd(env, argc, argv, "idsp", idsp_freq_set, get_idsp_freq_hz, "Usage: %s [freq]\n");
}

int32_t cmd_dramfreq(tsrsh_env* env, int argc, char** argv) {
  return freq_cmd(env, argc, argv, "dram", ddr_freq_set, get_ddr_freq_hz, "Usage: %s [freq]\n");
}

int32_t cmd_reboot(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: reboot [yes]\n");
    return -1;
  }
  if (strcmp(argv[1], "yes") == 0) {
    shell_history_flush(env);
    shell_printf(env, "rebooting...\r\n\r\n\r\n");
    shell_flush(env);
    rct_reset_chip();
  }
  return 0;
}

int32_t cmd_poweroff(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: poweroff [yes]\n");
    return -1;
  }
  if (strcmp(argv[1], "yes") == 0) {
    shell_history_flush(env);
    shell_printf(env, "powering off...\r\n\r\n\r\n");
    shell_flush(env);
    pwc_power_off();
  }
  return 0;
}

int32_t cmd_hotboot(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [val]\n", argv[0]);
    return -1;
  }
  uint32_t value = 0;
  shell_strtoul(argv[1], &value);
  shell_printf(env, "hotbooting 0x%.8x...\r\n\r\n\r\n", static_cast<unsigned>(value));
  shell_flush(env);
  hotboot_reset(value);
  return 0;
}

int32_t cmd_morph(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3) {
    shell_printf(env, "Usage: %s [file] [address]\n", argv[0]);
    return -1;
  }
  const char* file = argv[1];
  const bool drive_path = file[0] && file[1] == ':';
  if (!drive_path && strlen(env->cwd) + strlen(file) >= TSRSH_DIR_SIZE) {
    shell_printf(env, "%s: string is too long\n", file);
    return -1;
  }
  char name[TSRSH_DIR_SIZE];
  snprintf(name, sizeof name, "%s%s", drive_path ? "" : env->cwd, file);
  char16_t wide[TSRSH_DIR_SIZE];
  size_t i = 0;
  for (; name[i] && i + 1 < TSRSH_DIR_SIZE; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  wide[i] = 0;
  uint32_t address = 0;
  shell_strtoul(argv[2], &address);
  shell_flush(env);
  // Returns only when the image does not start (it printed why).
  fw_morph(wide, address);
  return -2;
}

int32_t cmd_hal(tsrsh_env* env, int argc, char** argv) {
  if (argc > 1) {
    shell_printf(env, "result = %d\n", hal_call_entry(argc - 1, argv + 1));
    return 0;
  }
  if (!hal_base) return 0;
  char sig[17], name1[9], name2[9], build_id[33], build_date[33];
  hal_text(0, sig, 16);
  hal_text(24, name1, 8);
  hal_text(32, name2, 8);
  hal_text(40, build_id, 32);
  hal_text(72, build_date, 32);
  shell_printf(env, "HAL (%s) %d.%d\n", sig, static_cast<int>(reg_read32(hal_base + 16)),
               static_cast<int>(reg_read32(hal_base + 20)));
  shell_printf(env, "%s-%s\n", name1, name2);
  shell_printf(env, "build id: %s\n", build_id);
  shell_printf(env, "build date: %s\n", build_date);
  for (uint32_t i = 0; i < HAL_ENTRIES; ++i) {
    const uint32_t fn = reg_read32(hal_base + 128 + 8 * i);
    if (fn == 0) break;
    char name[65];
    hal_text(reg_read32(hal_base + 128 + 8 * i + 4), name, 64);
    shell_printf(env, "%.3d 0x%.8x %s\n", static_cast<int>(i), static_cast<unsigned>(fn), name);
  }
  return 0;
}

int32_t cmd_ver(tsrsh_env* env, int, char**) {
  const uint32_t n = ver_get_count();
  for (uint32_t i = 0; i < n; ++i) {
    const char* name = ver_get_name(i);
    const char* v = ver_find_component(name);
    if (v) shell_printf(env, "%16s: %s\n", name, v);
  }
  return 0;
}

namespace {
shell_usb_class_fn g_usb_class_start;
}  // namespace

int32_t cmd_usbclass(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "bsc") != 0 && strcmp(argv[1], "msc") != 0)) {
    shell_printf(env, "Usage: %s [bsc|msc]\n", argv[0]);
    shell_printf(env, "bsc - bitstream class.\n");
    shell_printf(env, "msc - mass storage class.\n");
    return -1;
  }
  const uint8_t id = strcmp(argv[1], "bsc") == 0 ? 3 : 1;
  const bool ok = g_usb_class_start != nullptr && g_usb_class_start(id) == 0;
  shell_printf(env, ok ? "usb init %s successfully\n" : "usb init %s failed!\n", argv[1]);
  return 0;
}

void shell_set_usb_class_start(shell_usb_class_fn fn) { g_usb_class_start = fn; }

int32_t cmd_trap(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [res|pre|dat|und|swi|div0|fdiv0]\n", argv[0]);
    return -1;
  }
  const char* w = argv[1];
  if (nocase_eq(w, "res"))
    arch_call_code(0, 0, 0, 0, 0);
  else if (nocase_eq(w, "pre"))
    arch_call_code(kUnmapped, 0, 0, 0, 0);
  else if (nocase_eq(w, "dat"))
    reg_write8(kUnmapped, 0);
  else if (nocase_eq(w, "und"))
    arch_undefined_instruction();
  else if (nocase_eq(w, "swi")) {
    // No software-interrupt helper on this core model yet.
    shell_printf(env, "not implemented!\n");
    return -1;
  } else if (!nocase_eq(w, "div0") && !nocase_eq(w, "fdiv0")) {
    shell_printf(env, "Usage: %s [res|pre|dat|und|swi|div0|fdiv0]\n", argv[0]);
    return -2;
  }
  return 0;
}
