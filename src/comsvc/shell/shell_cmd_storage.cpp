// The shell's storage, card and volume commands: cardmgr, drives, format,
// vol, ioerr, ffuc, flashdb, cleandir, volcfg and dll, over the card
// manager, the file API and the FAT kit. A slot and its drive share one
// index (slot n is drive 'A' + n).
#include <stdio.h>
#include <string.h>

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/base/stopwatch.h"
#include "src/fio/sd/debou.h"
#include "src/fio/fs/fast_search.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/nand_chip_table.h"
#include "src/fio/scardmgr.h"

namespace {

const char* const kCardmgrUsage[] = {"\tvalid ops:\n",
                                     "\tinfo - information of card\n",
                                     "\tinsert - software insert\n",
                                     "\teject - software eject\n",
                                     "\tsuspend - suspend card operations\n",
                                     "\tresume - resume card operations\n",
                                     "\tsync - sync card operations\n",
                                     "\ten_ffmon - enable free fall monitor\n",
                                     "\tdis_ffmon - disable free fall monitor\n",
                                     "\tset_susp_act - set suspend action [action]\n",
                                     "\tget_susp_act - get suspend action\n",
                                     "\tmount [slot]\n",
                                     "\tunmount [slot]\n",
                                     "\tfast_ecn [slot] [pages]\n",
                                     "\treinit - re-initialize devices operations\n",
                                     "\t\tSD working frequence:\n",
                                     "\t\t\t[KHz]\n",
                                     "\t\tCF transfer mode list:\n",
                                     "\t\t\tpccard_mem\n",
                                     "\t\t\tpccard_cont_io\n",
                                     "\t\t\tpccard_pri_io\n",
                                     "\t\t\tpccard_sec_io\n",
                                     "\t\t\tide_pio[0|1|2|3|4|5|6]\n",
                                     "\t\t\tide_mdma[0|1|2|3|4]\n",
                                     "\t\t\tide_udma[0|1|2|3|4]\n",
                                     "\tset_pm [val]\n",
                                     "\tget_pm\n",
                                     "\tiostat_enable\n",
                                     "\tiostat_disable\n",
                                     "\tiostat [diagram bar number]\n",
                                     "\tfs_fsi [on|off]\n",
                                     "\tfsi_cache_set [1|0]\n",
                                     "\tfsi_status\n",
                                     "\tfsi_get\n",
                                     "\tfat32_ecl\n",
                                     "\tfsi_sync\n",
                                     "\tfsi_flush\n",
                                     "\tswitch [cf|sd2]\n",
                                     "\tlock\n",
                                     "\tunlock\n",
                                     "\tformat_unit\n",
                                     "\tfinalize\n",
                                     "\tudf\n",
                                     "\tdebou\n"};

const char* const kCfModes[21] = {
    "pccard_mem", "pccard_cont_io", "pccard_pri_io", "pccard_sec_io", "ide_pio0",  "ide_pio1",  "ide_pio2",
    "ide_pio3",   "ide_pio4",       "ide_pio5",      "ide_pio6",      "ide_mdma0", "ide_mdma1", "ide_mdma2",
    "ide_mdma3",  "ide_mdma4",      "ide_udma0",     "ide_udma1",     "ide_udma2", "ide_udma3", "ide_udma4"};

const char* const kCodeModes[3] = {"always", "none", "auto"};

int cardmgr_usage(tsrsh_env* env, const char* name, int rc) {
  shell_printf(env, "Usage: %s [drive] op\n", name);
  for (const char* line : kCardmgrUsage) shell_printf(env, "%s", line);
  return rc;
}

const char* card_type_name(uint32_t t) {
  switch (t) {
    case 1: return "memory";
    case 2: return "I/O";
    case 3: return "memory + I/O combo";
    case 5: return "mechanical memory";
    case 9: return "SD memory";
    case 17: return "MMC memory";
    case 41: return "SDHC memory";
    default: return "unknown";
  }
}

const char* fs_type_name(uint32_t t) {
  switch (t & 0xff) {
    case 1: return "FAT12";
    case 4: return "FAT16S";
    case 5: return "Extended MS-DOS FAT16";
    case 6: return "FAT16";
    case 11: return "FAT32";
    case 12: return "FAT32L";
    case 13: return "EXFAT";
    case 14: return "FAT16L";
    case 15: return "Extended MS-DOS FAT16L";
    case 140: return "ROMFS";
    default: return "UNKNOWN";
  }
}

int slot_of(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// The status check of a cardmgr op: 0 when it may go on, else the code.
int check(tsrsh_env* env, int slot, scardmgr_status* st, int fail, int absent) {
  memset(st, 0, sizeof *st);
  if (scardmgr_get_status(slot, st) < 0) {
    shell_printf(env, "cannot get status!\n");
    return fail;
  }
  if (absent && !st->present) {
    shell_printf(env, "no card in slot!\n");
    return absent;
  }
  return 0;
}

void diagram(tsrsh_env* env, const char* title, const uint32_t* hist, uint32_t bars) {
  shell_printf(env, "%s", title);
  shell_printf(env, "-----------------------------------\n");
  uint64_t total = 0;
  for (int i = 0; i < 16; ++i) total += hist[i];
  if (total < bars) {
    shell_printf(env, "No diagram\n");
  } else {
    for (int i = 0; i < 16; ++i) {
      shell_printf(env, "[--%5d secs] ", 1 << i);
      const uint64_t stars = static_cast<uint64_t>(hist[i]) * bars / total;
      for (uint64_t k = 0; k < stars; ++k) shell_printf(env, "*");
      shell_printf(env, " [%d]\n", static_cast<int>(hist[i]));
    }
  }
  shell_printf(env, "-----------------------------------\n\n");
}

void iostat(tsrsh_env* env, int slot, uint32_t bars) {
  uint64_t rb = 0, wb = 0;
  uint32_t rm = 0, wm = 0, rh[16] = {}, wh[16] = {};
  if (scardmgr_iostat_get(slot, &rb, &wb, &rm, &wm, rh, wh) < 0) {
    shell_printf(env, "Get IO statistics fail!\n");
    return;
  }
  diagram(env, "Read diagram:\n", rh, bars);
  diagram(env, "Write diagram:\n", wh, bars);
  shell_printf(env, "IO statistics:\n");
  shell_printf(env, "-----------------------------------\n");
  shell_printf(env, "bytes read: %u\n", static_cast<unsigned>(rb));
  shell_printf(env, "read time elapsed: %u ms\n", static_cast<unsigned>(rm));
  shell_printf(env, "bytes writen: %u\n", static_cast<unsigned>(wb));
  shell_printf(env, "write time elapsed: %u ms\n", static_cast<unsigned>(wm));
  // Throughput in Mbit/s (bytes x 8 / ms / 1000) to six decimals, from
  // integer figures: the firmware has no floating point.
  const uint64_t r = rm ? rb * 8000 / rm : 0, w = wm ? wb * 8000 / wm : 0;
  shell_printf(env, "Read throughput: %u.%06u Mbit/sec\n", static_cast<unsigned>(r / 1000000),
               static_cast<unsigned>(r % 1000000));
  shell_printf(env, "Write throughput: %u.%06u Mbit/sec\n", static_cast<unsigned>(w / 1000000),
               static_cast<unsigned>(w % 1000000));
  shell_printf(env, "-----------------------------------\n");
}

int debou_usage(tsrsh_env* env, const char* name) {
  shell_printf(env, "Usage: %s op\n", name);
  static const char* const kLines[] = {"\tvalid ops:\n",
                                       "\ton - debou on\n",
                                       "\toff - debou off\n",
                                       "\tmesg_on - debou mesg on\n",
                                       "\tmesg_off - debou mesg off\n",
                                       "\tthresh [ms] - set debou threshold\n",
                                       "\tejalm [ms] - set debou eject alarm\n"};
  for (const char* l : kLines) shell_printf(env, "%s", l);
  return -1;
}

int cardmgr_debou(tsrsh_env* env, int slot, int argc, char** argv) {
  const char* op = argc > 3 ? argv[3] : "";
  uint32_t ms = 0;
  if (argc > 4) shell_strtoul(argv[4], &ms);
  if (strcmp(op, "on") == 0 || strcmp(op, "off") == 0) {
    const int on = strcmp(op, "on") == 0;
    debou_set_enable(slot, on);
    shell_printf(env, on ? "debou on\n" : "debou off\n");
  } else if (strcmp(op, "mesg_on") == 0 || strcmp(op, "mesg_off") == 0) {
    const int on = strcmp(op, "mesg_on") == 0;
    debou_set_debug(slot, on);
    shell_printf(env, on ? "debou mesg on\n" : "debou mesg off\n");
  } else if (strcmp(op, "thresh") == 0 && argc > 4) {
    debou_set_min_interval(slot, ms);
    shell_printf(env, "set debou threshold to %d ms\n", static_cast<int>(ms));
  } else if (strcmp(op, "ejalm") == 0 && argc > 4) {
    debou_set_eject_delay(slot, ms);
    shell_printf(env, "set debou eject alarm to %d ms\n", static_cast<int>(ms));
  } else {
    return debou_usage(env, argv[0]);
  }
  return 0;
}

int cardmgr_reinit(tsrsh_env* env, int slot, const char* value) {
  if (slot == 2) {
    int mode = -1;
    for (int i = 0; i < 21; ++i)
      if (strcmp(value, kCfModes[i]) == 0) mode = i;
    if (mode < 0) {
      cardmgr_usage(env, "cardmgr", 0);
      shell_printf(env, "cannot reinit card!\n");
    } else if (scardmgr_reinit(2, static_cast<uint32_t>(mode)) < 0) {
      shell_printf(env, "cannot reinit card!\n");
    } else if (mode != 9 && mode != 10 && mode != 14 && mode != 15) {
      shell_printf(env, "card reinit to %s mode\n", kCfModes[mode]);
    }
  } else if (slot == 3 || slot == 4 || slot == 11) {
    uint32_t khz = 0;
    shell_strtoul(value, &khz);
    if (scardmgr_reinit(slot, khz) < 0) shell_printf(env, "cannot reinit card!\n");
  } else {
    shell_printf(env, "not supported!\n");
  }
  return 0;
}

void info(tsrsh_env* env, int slot, const scardmgr_status& st) {
  shell_printf(env, "slot '%c' info\n", 'a' + slot);
  shell_printf(env, "present:\t%s\n", st.present ? "yes" : "no");
  if (!st.present) return;
  shell_printf(env, "type:\t\t%s\n", card_type_name(st.card_type));
  if (!(st.card_type & 1)) return;
  shell_printf(env, "name:\t\t%s\n", st.name);
  shell_printf(env, "bus width:\t%d\n", st.bus_width);
  shell_printf(env, "total sectors:\t%d\n", static_cast<int>(st.total_sectors));
  shell_printf(env, "sector size:\t%d\n", st.sector_size);
  shell_printf(env, "write-protect:\t%s\n", st.write_protect ? "yes" : "no");
  shell_printf(env, "format:\t\t%s\n", fs_type_name(st.partition_type));
  shell_printf(env, "speed:\t\t%s\n", st.speed);
}

int cardmgr_op(tsrsh_env* env, int slot, int argc, char** argv) {
  const char* op = argv[2];
  const char* value = argc > 3 ? argv[3] : nullptr;
  scardmgr_status st;
  int rc;
  if (strcmp(op, "info") == 0) {
    if ((rc = check(env, slot, &st, -10, 0))) return rc;
    info(env, slot, st);
  } else if (strcmp(op, "insert") == 0) {
    if ((rc = check(env, slot, &st, -20, 0))) return rc;
    if (st.present) {
      shell_printf(env, "card already present!\n");
      return -21;
    }
    shell_printf(env, scardmgr_insert(slot) < 0 ? "cannot insert card!\n" : "card inserted\n");
  } else if (strcmp(op, "eject") == 0) {
    shell_printf(env, scardmgr_eject(slot) < 0 ? "cannot eject card!\n" : "card ejected\n");
  } else if (strcmp(op, "sync") == 0) {
    if ((rc = check(env, slot, &st, -30, -31))) return rc;
    shell_printf(env, scardmgr_sync(slot) < 0 ? "cannot sync card!\n" : "card sync'ed\n");
  } else if (strcmp(op, "suspend") == 0 || strcmp(op, "resume") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    if (op[0] == 's')
      shell_printf(env, scardmgr_suspend(slot) < 0 ? "cannot suspend card!\n" : "card suspended\n");
    else
      shell_printf(env, scardmgr_resume(slot) < 0 ? "cannot resume card!\n" : "card resumed\n");
  } else if (strcmp(op, "reinit") == 0) {
    if (!value) return cardmgr_usage(env, argv[0], -60);
    if ((rc = check(env, slot, &st, -50, -51))) return rc;
    return cardmgr_reinit(env, slot, value);
  } else if (strcmp(op, "mount") == 0) {
    if (scardmgr_mount(slot) < 0) shell_printf(env, "mount failed!\n");
  } else if (strcmp(op, "unmount") == 0) {
    if (scardmgr_unmount(slot) < 0) shell_printf(env, "unmount failed!\n");
  } else if (strcmp(op, "remount") == 0) {
    scardmgr_unmount(slot);
    if (scardmgr_mount(slot) < 0) shell_printf(env, "remount failed!\n");
  } else if (strcmp(op, "fast_ecn") == 0) {
    if (!value) return -1;
    uint32_t pages = 0;
    shell_strtoul(value, &pages);
    SYSTIM t0{}, t1{};
    get_time_start(&t0);
    const int32_t n = fs_fast_ecn(slot, pages);
    const uint32_t ms = get_time_end(&t0, &t1);
    if (n >= 0) {
      shell_printf(env, "\nTakes %d ms to get free space!\n", static_cast<int>(ms));
      shell_printf(env, "empty clusters: %d\n", static_cast<int>(n));
    }
  } else if (strcmp(op, "set_pm") == 0) {
    if (!value) return cardmgr_usage(env, argv[0], -60);
    if ((rc = check(env, slot, &st, -61, -62))) return rc;
    uint32_t v = 0;
    shell_strtoul(value, &v);
    shell_printf(env, scardmgr_set_pm(slot, v) < 0 ? "cannot set power management!\n" : "power management value set\n");
  } else if (strcmp(op, "get_pm") == 0) {
    if ((rc = check(env, slot, &st, -70, -71))) return rc;
    const int v = scardmgr_get_pm(slot);
    if (v < 0)
      shell_printf(env, "cannot get power management!\n");
    else
      shell_printf(env, "power management value is 0x%.2x\n", v);
  } else if (strcmp(op, "iostat_enable") == 0 || strcmp(op, "iostat_disable") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    const int on = strcmp(op, "iostat_enable") == 0;
    scardmgr_iostat_enable(slot, on);
    shell_printf(env, on ? "IO statistics enabled\n" : "IO statistics disabled\n");
  } else if (strcmp(op, "iostat") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    uint32_t bars = 0;
    if (value) shell_strtoul(value, &bars);
    iostat(env, slot, static_cast<int32_t>(bars) > 0 ? bars : 100);
  } else if (strcmp(op, "fs_fsi") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    if (value) {
      const int on = strcmp(value, "on") == 0;
      if (scardmgr_fsi_set(slot, on) < 0)
        shell_printf(env, "file system fsi fail\n");
      else
        shell_printf(env, on ? "file system fsi turn on\n" : "file system fsi turn off\n");
    } else {
      shell_printf(env, scardmgr_fsi_is_on(slot) ? "file system fsi turn on\n" : "file system fsi turn off\n");
    }
  } else if (strcmp(op, "fsi_cache_set") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    uint32_t n = 0;
    if (value) shell_strtoul(value, &n);
    switch (scardmgr_fsi_cache_set(slot, static_cast<int>(n))) {
      case 0: shell_printf(env, "FSI cache status set\n"); break;
      case -1: shell_printf(env, "Card is not presented!\n"); break;
      case -2: shell_printf(env, "Card is not mechanical type!\n"); break;
      case -3: shell_printf(env, "Don't support on non-FAT32 file system\n"); break;
      default: shell_printf(env, "FSI setting failed\n"); break;
    }
  } else if (strcmp(op, "fsi_status") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    shell_printf(env, "fsi cache status: %u\n", static_cast<unsigned>(scardmgr_fsi_cache_status(slot)));
  } else if (strcmp(op, "fsi_get") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    shell_printf(env, "Free clusters(from cache): %u\n", static_cast<unsigned>(scardmgr_get_ecl(slot)));
  } else if (strcmp(op, "fat32_ecl") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    shell_printf(env, "Free clusters(from FAT32): %u\n", static_cast<unsigned>(scardmgr_fat32_ecl(slot)));
  } else if (strcmp(op, "fsi_sync") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    SYSTIM t0{}, t1{};
    get_time_start(&t0);
    const int r = fsi_sync(slot);
    const uint32_t ms = get_time_end(&t0, &t1);
    if (value && strcmp(value, "time") == 0) shell_printf(env, "\r\n%d(ms)\r\n", static_cast<int>(ms));
    shell_printf(env, r < 0 ? "FSI sync fail!\n" : "FSI sync OK\n");
  } else if (strcmp(op, "fsi_flush") == 0) {
    if ((rc = check(env, slot, &st, -40, -41))) return rc;
    if (scardmgr_fsi_flush(slot) >= 0) shell_printf(env, "FSI flushed\n");
  } else if (strcmp(op, "en_ffmon") == 0 || strcmp(op, "dis_ffmon") == 0) {
  } else if (strcmp(op, "set_susp_act") == 0) {
    if (!value) return cardmgr_usage(env, argv[0], -2);
    uint32_t a = 0;
    shell_strtoul(value, &a);
    scardmgr_set_susp_act(a);
  } else if (strcmp(op, "get_susp_act") == 0) {
    const uint32_t a = scardmgr_get_susp_act();
    shell_printf(env, a == 1   ? "Uncontrolled unload - Wait DMA done.\n"
                      : a == 2 ? "Uncontrolled unload - Force to power off.\n"
                               : "Controlled unload.\n");
  } else if (strcmp(op, "udf") == 0) {
    shell_printf(env, "Unsupported!\n");
    return -1;
  } else if (strcmp(op, "debou") == 0) {
    return cardmgr_debou(env, slot, argc, argv);
  } else {
    return cardmgr_usage(env, argv[0], -2);
  }
  return 0;
}

}  // namespace

TSRSH_CMD(cardmgr) {
  if (argc >= 2 && strcmp(argv[1], "switch") == 0) {
    if (argc != 3) return cardmgr_usage(env, argv[0], -1);
    if (strcmp(argv[2], "cf") != 0 && strcmp(argv[2], "sd2") != 0) return cardmgr_usage(env, argv[0], -2);
    if (scardmgr_switch(strcmp(argv[2], "sd2") == 0 ? 1 : 0) < 0)
      shell_printf(env, "failed!\n");
    else
      shell_printf(env, "ok (media should be ejected)\n");
    return 0;
  }
  const bool debou = argc >= 3 && strcmp(argv[2], "debou") == 0;
  const bool udf = argc >= 3 && strcmp(argv[2], "udf") == 0;
  if (!debou && !udf && !((argc == 3 || argc == 4) && strlen(argv[1]) == 1)) return cardmgr_usage(env, argv[0], -1);
  const int slot = strlen(argv[1]) == 1 ? slot_of(argv[1][0]) : -1;
  if (slot < 0) return cardmgr_usage(env, argv[0], -1);
  return cardmgr_op(env, slot, argc, argv);
}

TSRSH_CMD(drives) {
  (void)argc;
  (void)argv;
  shell_printf(env, "%d drives present in system\n", scardmgr_get_slot_count());
  for (int s = 0; s < SCARDMGR_SLOTS; ++s) {
    scardmgr_slot_info si{};
    if (scardmgr_get_slot_info(s, &si) == 0) shell_printf(env, "drive '%c' - %s\n", 'A' + s, si.name);
  }
  return 0;
}

TSRSH_CMD(format) {
  int drive = -1;
  for (int i = 1; i < argc; ++i)
    if (strlen(argv[i]) == 1 && slot_of(argv[i][0]) >= 0) drive = i;
  if (drive < 0) {
    shell_printf(env, "usage: %s [drive] [param]\n", argv[0]);
    shell_printf(env,
                 "\t[param]: FAT12|FAT16|FAT32|UDF|udf|MS_FULL|MS_QUICK|ll1|ll2|ll3|DVD-RAM|DVD-SINGLE|DVD-MULTI,"
                 "SPC=<num>,BS=<num>\n");
    return -1;
  }
  const char c = argv[drive][0];
  const int slot = slot_of(c);
  scardmgr_status st{};
  if (scardmgr_get_status(slot, &st) < 0 || !st.present) {
    shell_printf(env, "media unavailable!\n");
    return -2;
  }
  const char* params = "";
  if (argc == 3) params = argv[drive == 1 ? 2 : 1];
  if (ff_format('a' + slot, params) < 0) {
    shell_printf(env, "%s: %s!\n", argv[0], shell_file_error_text());
    return -3;
  }
  shell_printf(env, "format successful!\n");
  return 0;
}

TSRSH_CMD(vol) {
  if ((argc != 2 && argc != 3) || strlen(argv[1]) != 1 || slot_of(argv[1][0]) < 0) {
    shell_printf(env, "Usage: %s [drive] [name]\n", argv[0]);
    return -1;
  }
  const char d = argv[1][0];
  if (argc == 3) {
    char label[13];
    snprintf(label, sizeof label, "%.12s", argv[2]);
    if (ff_set_volume_label(d, label) != 0) {
      shell_printf(env, "set volume on %c drive failed: %s!\n", d, shell_file_error_text());
      return -3;
    }
    shell_printf(env, "volume on %c drive changed\n", d);
    return 0;
  }
  char label[256];
  if (ff_get_volume_label(d, label, sizeof label) != 0) label[0] = 0;
  FF_DEVINFO dev{};
  if (ff_getdev(d, &dev) != 0) {
    shell_printf(env, "drive %c volume is not ready!\n", d);
    return -2;
  }
  const uint64_t unit = static_cast<uint64_t>(dev.sectors_per_cluster) * dev.bytes_per_sector;
  shell_printf(env, "volume: %.11s\n", label);
  shell_printf(env, "total clusters: %lld\n", static_cast<long long>(dev.total_clusters));
  shell_printf(env, "empty clusters: %lld\n", static_cast<long long>(dev.empty_clusters));
  shell_printf(env, "bytes per sector: %d\n", static_cast<int>(dev.bytes_per_sector));
  shell_printf(env, "sectors per cluster: %d\n", static_cast<int>(dev.sectors_per_cluster));
  shell_printf(env, "clusters per group: %d\n", static_cast<int>(dev.clusters_per_group));
  shell_printf(env, "empty cluster groups: %d\n", static_cast<int>(dev.empty_cluster_groups));
  shell_printf(env, "total space: %lld KB\n", static_cast<long long>(dev.total_clusters * unit / 1024));
  shell_printf(env, "used space: %lld KB\n",
               static_cast<long long>((dev.total_clusters - dev.empty_clusters) * unit / 1024));
  shell_printf(env, "free space: %lld KB\n", static_cast<long long>(dev.empty_clusters * unit / 1024));
  if (dev.kind == FF_KIND_FAT && dev.fat.fs_type == PF_FMT_FAT32) {
    uint32_t n = 0;
    if (fs_free_dir_entries(d, &n) != 0) {
      shell_printf(env, "get free_directory_entrie faied\n");
      return -2;
    }
    shell_printf(env, "free directory entries: %d\n", static_cast<int>(n));
  }
  return 0;
}

TSRSH_CMD(ioerr) {
  int drive = -1;
  for (int i = 1; i < argc; ++i)
    if (strlen(argv[i]) == 1 && slot_of(argv[i][0]) >= 0) drive = i;
  if (drive < 0) {
    shell_printf(env, "usage: %s [drive]\n", argv[0]);
    return -1;
  }
  const int slot = slot_of(argv[drive][0]);
  scardmgr_status st{};
  if (scardmgr_get_status(slot, &st) < 0 || !st.present) shell_printf(env, "media unavailable!\n");
  scardmgr_log_entry log[SCARDMGR_LOG_ENTRIES];
  memset(log, 0, sizeof log);
  if (scardmgr_get_event_log(slot, log, SCARDMGR_LOG_ENTRIES) < 0) shell_printf(env, "error list unavailable!\n");
  shell_printf(env, "time\terror code\tmessage\n");
  shell_printf(env, "==============================================\n");
  for (const scardmgr_log_entry& e : log) {
    char text[sizeof e.text + 1];
    memcpy(text, e.text, sizeof e.text);
    text[sizeof e.text] = 0;
    shell_printf(env, "%d%d\t%d(0x%08x)\t%s\n", static_cast<int>(e.time_ms >> 32), static_cast<int>(e.time_ms),
                 static_cast<int>(e.code), static_cast<unsigned>(e.code), text);
  }
  return 0;
}

TSRSH_CMD(ffuc) {
  auto mode_name = [](int m) { return m >= 0 && m < 3 ? kCodeModes[m] : "none"; };
  auto mode_index = [](const char* n) {
    for (int i = 0; i < 3; ++i)
      if (strcmp(n, kCodeModes[i]) == 0) return i;
    return -1;
  };
  if (argc == 1) {
    for (ID id = 1; id <= TMAX_TSKID; ++id) {
      T_RTSK r{};
      if (ref_tsk(id, &r) != E_OK || (r.tskstat & TTS_DMT)) continue;
      shell_printf(env, "%3d: %s\n", static_cast<int>(id), mode_name(fs_get_task_codemode(id)));
    }
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "get") == 0) {
    ID id = 0;
    if (get_tid(&id) != E_OK) return -1;
    shell_printf(env, "%3d: %s\n", static_cast<int>(id), mode_name(fs_get_codemode()));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "set") == 0 && mode_index(argv[2]) >= 0) return fs_set_codemode(mode_index(argv[2]));
  if (argc == 4 && strcmp(argv[1], "set") == 0 && mode_index(argv[3]) >= 0) {
    uint32_t task = 0;
    shell_strtoul(argv[2], &task);
    return fs_set_task_codemode(static_cast<int>(task), mode_index(argv[3]));
  }
  shell_printf(env,
               "Usage: %s get\n          set [mode]\n          set [task] [mode]\n  where mode is { none, always, auto "
               "}\n",
               argv[0]);
  return -1;
}

TSRSH_CMD(flashdb) {
  (void)argc;
  (void)argv;
  for (const nand_chip_rec* const* r = G_nand_db; *r; ++r)
    shell_printf(env, "%s (%d, %d)\n", (*r)->name, static_cast<int>((*r)->one), static_cast<int>((*r)->banks));
  return 0;
}

TSRSH_CMD(cleandir) {
  if (argc != 3) {
    shell_printf(env, "Usage: %s [path] [pattern]\n", argv[0]);
    return -1;
  }
  uint32_t count = 0;
  return ff_cleandir(argv[1], argv[2], 0x20020, &count);
}

TSRSH_CMD(volcfg) {
  const bool set = argc == 5 && strcmp(argv[1], "set") == 0;
  const bool get = argc >= 3 && strcmp(argv[1], "get") == 0;
  if (!set && !get) {
    shell_printf(env, "Usage: %s set [drive] -fat value \n                      -data value \n\t\t get [drive]\n",
                 argv[0]);
    return -1;
  }
  const int drive = argv[2][0];
  pf_vol_cfg cfg{};
  int rc = pf_get_volcfg(drive, &cfg);
  if (rc != 0) {
    shell_printf(env, "get volume configuration failed!\n");
    return rc;
  }
  if (set) {
    uint32_t value = 0;
    shell_strtoul(argv[4], &value);
    if (strcmp(argv[3], "-fat") == 0) {
      cfg.mode = PF_VOLCFG_SET_FAT_CACHE;
      cfg.fat_cache_size = value;
    } else if (strcmp(argv[3], "-data") == 0) {
      cfg.mode = PF_VOLCFG_SET_DATA_CACHE;
      cfg.data_cache_size = value;
    }
    if ((rc = pf_set_volcfg(drive, &cfg)) != 0) {
      shell_printf(env, "set volume configuration failed!\n");
      return rc;
    }
    return 0;
  }
  if (cfg.mode & PF_VOLCFG_SET_FAT_CACHE)
    shell_printf(env, "set FAT cache size\n");
  else if (cfg.mode & PF_VOLCFG_SET_DATA_CACHE)
    shell_printf(env, "set data cache size\n");
  else if (cfg.mode & PF_VOLCFG_NO_CHAR_CHECK)
    shell_printf(env, "disables illegal character checking\n");
  else if (cfg.mode & PF_VOLCFG_CHAR_CHECK)
    shell_printf(env, "enables illegal character checking\n");
  if (cfg.access_date & PF_VOLCFG_ADATE_OFF)
    shell_printf(env, "prohibits access date update\n");
  else if (cfg.access_date & PF_VOLCFG_ADATE_ON)
    shell_printf(env, "permits access date update\n");
  shell_printf(env, "FAT cache size : %d\n", static_cast<int>(cfg.fat_cache_size));
  shell_printf(env, "data cache size : %d\n", static_cast<int>(cfg.data_cache_size));
  return 0;
}

TSRSH_CMD(dll) {
  (void)env;
  (void)argv;
  return argc == 1 ? 0 : -1;
}
