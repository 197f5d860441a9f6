// System, clock and power commands of the shell.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "src/arch/arch.h"
#include "src/comsvc/printk.h"
#include "src/comsvc/shell_cmds.h"
#include "src/comsvc/version.h"
#include "src/init/cmdline.h"
#include "src/init/mem_map.h"
#include "src/peripheral/hal_call.h"

namespace {

constexpr uint32_t kHotbootRecord = 0xc007fff0u;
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

bool nocase_eq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads n bytes of the HAL header at offset off into out (NUL-terminated).
void hal_text(uint32_t off, char* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<char>(reg_read8(hal_base + off + i));
  out[n] = '\0';
}

int32_t freq_cmd(tsrsh_env* env, int argc, char** argv, const char* label, uint32_t (*get)(void), const char* usage) {
  if (argc > 2) {
    shell_printf(env, usage, argv[0]);
    return -1;
  }
  // The clock setters leave the clocks unchanged in this system; the
  // frequency read back is printed.
  shell_printf(env, "%s freq: %d\n", label, static_cast<int>(get()));
  return 0;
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
  bool decided = false;
  for (int i = 1; i < argc && !decided; ++i) {
    const char* w = argv[i];
    if (strcmp(w, "-h") == 0) break;
    const bool needs_time = strcmp(w, "-s") == 0 || strcmp(w, "-set_alarm") == 0;
    if (needs_time || strcmp(w, "-get_alarm") == 0 || strcmp(w, "-clr_alarm") == 0) {
      // A date and a time must follow a setting option; without them the
      // usage is printed.
      if (needs_time && (i + 2 >= argc || strlen(argv[i + 1]) < 10 || strlen(argv[i + 2]) < 8)) break;
      decided = true;
      // The calendar clock is not there yet.
      shell_printf(env, "not implemented!\n");
    }
  }
  if (argc == 1) shell_printf(env, "not implemented!\n");
  else if (!decided) date_usage(env, argv[0]);
  return 0;
}

int32_t cmd_cpu(tsrsh_env* env, int argc, char** argv) {
  if (argc == 1) {
    shell_printf(env, "icache = %s\n", icache_is_enabled() ? "on" : "off");
    shell_printf(env, "dcache = %s\n", dcache_is_enabled() ? "on" : "off");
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
      if (on) icache_enable();
      else icache_disable();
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
  shell_printf(env, "core freq: %d\n", static_cast<int>(get_core_bus_freq_hz()));
  if (argc == 1) shell_printf(env, "arm  freq: %d\n", static_cast<int>(get_arm_freq_hz()));
  return 0;
}

int32_t cmd_idspfreq(tsrsh_env* env, int argc, char** argv) {
  return freq_cmd(env, argc, argv, "idsp", get_idsp_freq_hz, "Usage: %s [freq]\n");
}

int32_t cmd_dramfreq(tsrsh_env* env, int argc, char** argv) {
  return freq_cmd(env, argc, argv, "dram", get_ddr_freq_hz, "Usage: %s [freq]\n");
}

int32_t cmd_reboot(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: reboot [yes]\n");
    return -1;
  }
  if (strcmp(argv[1], "yes") == 0) {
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
  // The hot-boot record the boot loader reads on the next start.
  uint8_t* rec = static_cast<uint8_t*>(dram_ptr(kHotbootRecord));
  if (rec) {
    put_le32(rec, 0x14cd78a0u);
    put_le32(rec + 4, value);
    put_le32(rec + 8, 0);
    put_le32(rec + 12, 0x319837fbu);
  }
  rct_reset_chip();
  return 0;
}

int32_t cmd_morph(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3) {
    shell_printf(env, "Usage: %s [file] [address]\n", argv[0]);
    return -1;
  }
  const char* file = argv[1];
  if (!(file[0] && file[1] == ':') && strlen(env->cwd) + strlen(file) >= TSRSH_DIR_SIZE) {
    shell_printf(env, "%s: string is too long\n", file);
    return -1;
  }
  // Starting another image from a file needs the file API, which is not
  // there yet: the image fails to start.
  printk("morph: cannot start '%s'", file);
  return -2;
}

int32_t cmd_hal(tsrsh_env* env, int argc, char** argv) {
  if (argc > 1) {
    shell_printf(env, "result = %d\n", hal_call_by_args(argc - 1, argv + 1));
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
    char name[33];
    hal_text(reg_read32(hal_base + 128 + 8 * i + 4), name, 32);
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

int32_t cmd_usbclass(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2 || (strcmp(argv[1], "bsc") != 0 && strcmp(argv[1], "msc") != 0)) {
    shell_printf(env, "Usage: %s [bsc|msc]\n", argv[0]);
    shell_printf(env, "bsc - bitstream class.\n");
    shell_printf(env, "msc - mass storage class.\n");
    return -1;
  }
  // The USB device functions are not there yet: the class start fails.
  shell_printf(env, "usb init %s failed!\n", argv[1]);
  return 0;
}

int32_t cmd_trap(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [res|pre|dat|und|swi|div0|fdiv0]\n", argv[0]);
    return -1;
  }
  const char* w = argv[1];
  if (nocase_eq(w, "res")) arch_call_code(0, 0, 0, 0, 0);
  else if (nocase_eq(w, "pre")) arch_call_code(kUnmapped, 0, 0, 0, 0);
  else if (nocase_eq(w, "dat")) reg_write8(kUnmapped, 0);
  else if (nocase_eq(w, "und")) arch_undefined_instruction();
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
