// The sm command: the sector-media partition table, and sector reads,
// writes and erases of one partition with test patterns.
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/comsvc/diag_util.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/fio.h"

namespace {

constexpr ID kPool = 1;
constexpr TMO kPoolWaitMs = 1000;  // a buffer the pool cannot give within this counts as no memory
constexpr uint32_t kAll = SM_PARTS;
constexpr uint32_t kSectorSize = 512;

const char* const kPartNames[SM_PARTS] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom",
                                          "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};
const char kPartList[] = "bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal";
const char* const kDevNames[] = {"NA", "NA", "CF", "SD", "SD2", "NA", "NA", "NA", "MS", "CFMS", "CFMS2", "SDIO"};

// The partition number of a name, kAll for "all", or -1.
int find_part(const char* name) {
  for (uint32_t i = 0; i < SM_PARTS; ++i) {
    if (strcmp(name, kPartNames[i]) == 0) return static_cast<int>(i);
  }
  return strcmp(name, "all") == 0 ? static_cast<int>(kAll) : -1;
}

uint32_t sector_size() {
  const sm_ptb* t = ptb_get_table();
  return t && t->sector_size ? t->sector_size : kSectorSize;
}

// Sectors of a partition, or of the whole device for kAll.
uint32_t part_sectors(uint32_t part) { return sm_total_sectors(part); }

// True when sectors [sector, sector + count) lie inside the partition.
bool in_range(uint32_t part, uint32_t sector, uint32_t count) {
  const uint32_t n = part_sectors(part);
  return count <= n && sector <= n - count;
}

// Reads or writes through the sector-media layer; "all" goes to the
// device's own functions from its first sector.
int transfer(bool write, uint32_t part, uint8_t* buf, uint32_t sector, uint32_t count) {
  if (!in_range(part, sector, count)) return -1;
  if (part < SM_PARTS)
    return write ? sm_write_sectors(part, buf, sector, count) : sm_read_sectors(part, buf, sector, count);
  const sm_ptb* t = ptb_get_table();
  const sm_io_fn fn = t ? (write ? t->write : t->read) : nullptr;
  return fn ? fn(buf, sector, count) : -1;
}

int usage_parts(tsrsh_env* env, const char* name) {
  shell_printf(env, "Usage: %s [%s|all]\n", name, kPartList);
  return -1;
}

int usage_rw(tsrsh_env* env, const char* name) {
  shell_printf(env, "Usage: %s [rand|inc|dec|dump] [sector] [sectors] [%s]\n", name, kPartList);
  return -1;
}

int sm_status(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) return usage_parts(env, argv[0]);
  if (ptb_get_dev_param() == 0) shell_printf(env, "sm device is not initialized\n");
  const int part = find_part(argv[1]);
  if (part < 0) return usage_parts(env, argv[0]);
  const uint32_t first = part == static_cast<int>(kAll) ? 0 : static_cast<uint32_t>(part);
  const uint32_t last = part == static_cast<int>(kAll) ? SM_PARTS - 1 : static_cast<uint32_t>(part);
  for (uint32_t i = first; i <= last; ++i) {
    const sm_part* p = ptb_get_part(i);
    shell_printf(env, "--- SM %s partition ---\n", kPartNames[i]);
    shell_printf(env, "ssec:\t\t%d\n", static_cast<int>(p ? p->start : 0));
    shell_printf(env, "nsec:\t\t%d\n", static_cast<int>(p ? p->size : 0));
    shell_printf(env, "\n");
  }
  if (part == static_cast<int>(kAll)) {
    const sm_ptb* t = ptb_get_table();
    const uint32_t dev = t ? t->dev : 0;
    const char* name = dev < sizeof kDevNames / sizeof kDevNames[0] ? kDevNames[dev] : "NA";
    shell_printf(env, "---- SM %s devie ----\n", name);
    shell_printf(env, "totoal_sectors:\t%d\n", static_cast<int>(part_sectors(kAll)));
  }
  return 0;
}

// The words common to rs and ws: sector, count, partition and the buffer.
// 0 with *buf taken, or the command's result.
int rw_setup(tsrsh_env* env, char** argv, uint32_t* sector, uint32_t* count, uint32_t* part, uint8_t** buf) {
  shell_strtoul(argv[2], sector);
  shell_strtoul(argv[3], count);
  const int p = find_part(argv[4]);
  if (p < 0) return usage_parts(env, argv[0]);
  *part = static_cast<uint32_t>(p);
  if (*count == 0) {
    shell_printf(env, "invalid argument!\n");
    return -1;
  }
  const uint64_t bytes = static_cast<uint64_t>(*count) * sector_size();
  VP blk = nullptr;
  if (bytes > 0x7fffffffu || tget_mpl(kPool, static_cast<UINT>(bytes), &blk, kPoolWaitMs) != E_OK || !blk) {
    shell_printf(env, "out of memory!\n");
    return -2;
  }
  *buf = static_cast<uint8_t*>(blk);
  return 0;
}

void dump(tsrsh_env* env, const uint8_t* buf, uint32_t sector, uint32_t count) {
  shell_printf(env, "\n");
  const uint32_t rows = count * (sector_size() / 16);
  const uint32_t rows_per_sector = sector_size() / 16;
  for (uint32_t r = 0; r < rows; ++r) {
    if (r % rows_per_sector == 0) {
      const uint32_t s = sector + r / rows_per_sector;
      shell_printf(env, "\n\tsector %d (0x%x)\n", static_cast<int>(s), static_cast<unsigned>(s));
      shell_printf(env, "\t");
      for (int c = 0; c < 16; ++c) shell_printf(env, "%02X ", c);
      shell_printf(env, "\n");
      shell_printf(env, "\t");
      for (int c = 0; c < 16; ++c) shell_printf(env, "---");
      shell_printf(env, "\n");
    }
    shell_printf(env, "%4X\t", static_cast<unsigned>(r * 16));
    for (int c = 0; c < 16; ++c) shell_printf(env, "%02X ", buf[r * 16 + static_cast<uint32_t>(c)]);
    shell_printf(env, "\n");
  }
}

int sm_rs(tsrsh_env* env, int argc, char** argv) {
  if (argc != 5) return usage_rw(env, argv[0]);
  const char* mode = argv[1];
  const bool inc = strcmp(mode, "inc") == 0, dec = strcmp(mode, "dec") == 0, dmp = strcmp(mode, "dump") == 0;
  if (!inc && !dec && !dmp && strcmp(mode, "rand") != 0) return usage_rw(env, argv[0]);
  uint32_t sector = 0, count = 0, part = 0;
  uint8_t* buf = nullptr;
  const int s = rw_setup(env, argv, &sector, &count, &part, &buf);
  if (s != 0) return s;
  shell_printf(env, "read sector %d with %d sectors... \n", static_cast<int>(sector), static_cast<int>(count));
  int result = transfer(false, part, buf, sector, count);
  if (result < 0) {
    shell_printf(env, "read error!\n");
    rel_mpl(kPool, buf);
    return -3;
  }
  bool failed = false;
  if (inc || dec) {
    const uint32_t ss = sector_size();
    const uint32_t n = count * ss;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t want = static_cast<uint8_t>(inc ? i % 256 : 255 - i % 256);
      if (buf[i] != want) {
        shell_printf(env, "sector %d byte %d is 0x%x but should be 0x%x\n", static_cast<int>(i / ss),
                     static_cast<int>(i % ss), buf[i], want);
        shell_printf(env, "failed!\n");
        failed = true;
        result = -1;
        break;
      }
    }
  }
  if (dmp) dump(env, buf, sector, count);
  if (!failed) shell_printf(env, "success\n");
  rel_mpl(kPool, buf);
  return result;
}

int sm_ws(tsrsh_env* env, int argc, char** argv) {
  if (argc != 5) return usage_rw(env, argv[0]);
  const char* mode = argv[1];
  const bool inc = strcmp(mode, "inc") == 0, dec = strcmp(mode, "dec") == 0, zero = strcmp(mode, "zero") == 0;
  if (!inc && !dec && !zero && strcmp(mode, "rand") != 0) return usage_rw(env, argv[0]);
  uint32_t sector = 0, count = 0, part = 0;
  uint8_t* buf = nullptr;
  const int s = rw_setup(env, argv, &sector, &count, &part, &buf);
  if (s != 0) return s;
  const uint32_t n = count * sector_size();
  for (uint32_t i = 0; i < n; ++i) {
    buf[i] = inc    ? static_cast<uint8_t>(i % 256)
             : dec  ? static_cast<uint8_t>(255 - i % 256)
             : zero ? 0
                    : static_cast<uint8_t>(diag_rand16() & 0xff);
  }
  shell_printf(env, "write sector %d with %d sectors... \n", static_cast<int>(sector), static_cast<int>(count));
  const int result = transfer(true, part, buf, sector, count);
  shell_printf(env, result < 0 ? "failed!\n" : "success\n");
  rel_mpl(kPool, buf);
  return result;
}

// "all" erases every partition of the table in turn.
int sm_erase(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [%s]\n", argv[0], kPartList);
    return -1;
  }
  const int part = find_part(argv[1]);
  if (part < 0) return usage_parts(env, argv[0]);
  int r = 0;
  if (part == static_cast<int>(kAll)) {
    for (uint32_t i = 0; i < SM_PARTS && r >= 0; ++i) r = sm_erase_partition(i);
  } else {
    r = sm_erase_partition(static_cast<uint32_t>(part));
  }
  if (r < 0) {
    shell_printf(env, "erase partition failed\n");
    return -1;
  }
  return 0;
}

const tsrsh_subcmd kSubs[] = {
    {"status", sm_status}, {"rs", sm_rs}, {"ws", sm_ws}, {"erase", sm_erase}, {nullptr, nullptr}};

}  // namespace

int32_t cmd_sm(tsrsh_env* env, int argc, char** argv) { return shell_run_subcmd(env, "sm", kSubs, argc, argv); }
