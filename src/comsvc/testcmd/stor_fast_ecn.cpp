// The fast empty-cluster count check: a FAT32 card formatted to a size,
// filled file by file, and after each file the kit's free-cluster count
// against the firmware's fast count.
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/scardmgr.h"

namespace {

constexpr uint32_t kFiles = 16u;
constexpr uint32_t kBlocks = 16u;
constexpr uint32_t kUnit = 512u * 1024u;
constexpr uint32_t kZeroChunk = 32u;  // sectors per write of the system area

const char kUsage[] = "Usage: %s [slot]\nUsage: %s [slot] [size(GB)]\nUsage: %s [status]\nUsage: %s [on|off]\n";

int g_slot;  // the slot the formatter's sector writes go to

int slot_write(const uint8_t* buf, uint32_t first, uint32_t count) {
  return scardmgr_pwrite(g_slot, buf, first, count) < 0 ? -1 : 0;
}

struct Chs {
  uint32_t upto_mb;
  uint16_t heads, spt;
};
const Chs kChs[] = {{2, 2, 16},    {16, 2, 32},    {32, 4, 32},    {128, 8, 32},   {256, 16, 32},
                    {504, 16, 63}, {1008, 32, 63}, {2016, 64, 63}, {4096, 128, 63}};

// The FAT32 layout of a card of mb MiB (the check needs 2048 MiB or more):
// 64 sectors a cluster, the volume and the data area on 8192-sector
// boundaries, the reserved sectors filling the system area up to one.
void fat32_layout(uint32_t mb, fat_format_param* p) {
  memset(p, 0, sizeof *p);
  p->heads = 255;
  p->sectors_per_track = 63;
  for (const Chs& c : kChs)
    if (mb <= c.upto_mb) {
      p->heads = c.heads;
      p->sectors_per_track = c.spt;
      break;
    }
  const uint32_t total = mb * 2048u, bu = 8192u, spc = 64u;
  uint32_t sf = ((total / spc + 2u) * 4u + 511u) / 512u;
  uint32_t rsc = 0;
  for (;;) {
    rsc = bu - (2u * sf) % bu;
    if (rsc < 9u) rsc += bu;
    const uint32_t clusters = (total - bu - rsc - 2u * sf) / spc;
    const uint32_t need = ((clusters + 2u) * 4u + 511u) / 512u;
    if (need <= sf) break;
    sf = need;
  }
  p->volume_start = bu;
  p->volume_sectors = total - bu;
  p->partition_end = total - 1u;
  p->reserved_sectors = rsc;
  p->fat_sectors = sf;
  p->sectors_per_cluster = static_cast<uint16_t>(spc);
  p->fat_width = 32;
  p->partition_type = FAT_PTYPE_FAT32;
  p->medium = 0xffffu;
}

// Formats the slot to mb MiB; 0 or negative.
int format_to(int slot, char letter, uint32_t mb) {
  test_printf("format to %d mb\n", static_cast<int>(mb));
  fat_format_param p;
  fat32_layout(mb, &p);
  void *raw = nullptr, *mem = nullptr;
  if (get_align_buf(&mem, &raw, kZeroChunk * 512u, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("test_fast_ecn_format get_align_buf() failed");
    return -1;
  }
  uint8_t* buf = static_cast<uint8_t*>(mem);
  pf_unmount(letter, PF_UNMOUNT_FORCE);
  g_slot = slot;
  int rc = 0;
  memset(buf, 0, kZeroChunk * 512u);
  const uint32_t system_end = p.volume_start + p.reserved_sectors + 2u * p.fat_sectors + p.sectors_per_cluster;
  for (uint32_t s = 0; s < system_end && rc == 0; s += kZeroChunk) {
    const uint32_t n = system_end - s < kZeroChunk ? system_end - s : kZeroChunk;
    rc = slot_write(buf, s, n);
  }
  if (rc == 0) {
    fat_make_mbr(&p, buf);
    rc = slot_write(buf, 0, 1);
  }
  if (rc == 0) rc = create_boot_area(&p, slot_write);
  if (rc == 0) {
    fat_make_boot_sector(&p, buf);
    rc = create_fat(&p, buf, slot_write);
  }
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) != 0) printk("rel_align_buf() failed for sdprf_format buffer");
  // The block driver learns the new layout before the kit mounts it.
  if (slot == SCARDMGR_SLOT_FL || slot == SCARDMGR_SLOT_FL2 || slot == 3 || slot == 11) fs_check_format(slot);
  if (pf_mount(letter) != 0) {
    test_printf("pf_mount fail on %c\n", letter);
    return -1;
  }
  return rc;
}

int remount(int slot) {
  scardmgr_unmount(slot);
  return scardmgr_mount(slot);
}

// The check on a slot at mb MiB (formatting first when asked): 0, -1.
int check_at(int slot, char letter, uint32_t mb, bool format, uint8_t* data) {
  if (format && format_to(slot, letter, mb) != 0) return -1;
  test_printf("%d files to be tested\n\n", static_cast<int>(kFiles));
  for (uint32_t i = 0; i < kFiles; ++i) {
    char path[32];
    snprintf(path, sizeof path, "%c:\\test%u.bin", letter, static_cast<unsigned>(i));
    test_printf("write to file---%s\n", path);
    pf_file* f = pf_fopen(path, "w");
    if (!f) {
      test_printf("fopen fail\n");
      return -1;
    }
    uint64_t total = 0;
    bool ok = true;
    for (uint32_t b = 0; b < kBlocks && ok; ++b) {
      const uint32_t units = stor_rand() % 16u;
      const uint32_t size = units ? units * kUnit : 128u * 1024u;
      for (uint32_t done = 0; done < size && ok; done += kUnit) {
        const uint32_t n = size - done < kUnit ? size - done : kUnit;
        ok = pf_fwrite(data, 1, n, f) == n;
      }
      if (ok) total += size;
    }
    if (!ok) {
      test_printf("prf2 write fail\n");
      pf_fclose(f);
      return -1;
    }
    test_printf("write block size %d Byte\n", static_cast<int>(total));
    pf_fclose(f);

    remount(slot);
    fs_set_fast_ecn(0);
    SYSTIM t0{}, t1{};
    pf_dev_inf dev;
    memset(&dev, 0, sizeof dev);
    get_time_start(&t0);
    const int32_t r = pf_getdev(letter, &dev);
    test_printf("PrFile2 %d ms\n", static_cast<int>(get_time_end(&t0, &t1)));
    remount(slot);
    get_time_start(&t0);
    const int32_t fast = fs_fast_ecn(slot, 0);
    test_printf("TSRA %d ms\n", static_cast<int>(get_time_end(&t0, &t1)));
    if (r == 0 && fast >= 0 && dev.empty_clusters == static_cast<uint32_t>(fast)) {
      test_printf("empty clusters: %d..........ok\n\n", static_cast<int>(fast));
    } else {
      test_printf("Fail!!\n");
      test_printf("empty clusters :\nFrom PF2: %d\nFrom TSRA: \t%d\n", static_cast<int>(dev.empty_clusters),
                  static_cast<int>(fast));
      return -1;
    }
  }
  return 0;
}

// size_gb 0: `all` (4 to 32 GiB doubling); else one size, or none for a
// check without formatting (format false).
int fast_ecn_check(int slot, uint32_t size_gb, bool format) {
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  scardmgr_get_status(slot, &st);
  const uint32_t slot_mb = st.total_sectors / 2048u;
  if (slot_mb < 2048u) {
    test_printf("Fast ecn only used on FAT32 storage over 2GB\n");
    return -1;
  }
  const char letter = static_cast<char>('a' + slot);
  uint32_t mb = size_gb ? size_gb * 1024u : 4096u;
  const uint32_t limit = size_gb ? mb : 32768u;
  void *raw = nullptr, *data = nullptr;
  if (get_align_buf(&data, &raw, kUnit, 32u, ALIGN_BUF_POOL_GENERAL) != 0) return -1;
  int rc = 0;
  for (;;) {
    if (mb > slot_mb) mb = slot_mb;
    rc = check_at(slot, letter, mb, format, static_cast<uint8_t*>(data));
    if (rc != 0 || !format || mb >= slot_mb) break;
    mb *= 2u;
    if (mb > limit) break;
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

}  // namespace

extern "C" int fast_ecn_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "fast_ecn";
  if (argc != 2 && argc != 3) {
    test_printf(kUsage, self, self, self, self);
    return -1;
  }
  if (argc == 2 && strcmp(argv[1], "status") == 0) {
    test_printf("fast_ecn mode = %d\n", fs_get_fast_ecn());
    return 0;
  }
  if (argc == 2 && (strcmp(argv[1], "on") == 0 || strcmp(argv[1], "off") == 0)) {
    const int on = argv[1][1] == 'n';
    fs_set_fast_ecn(on);
    test_printf(on ? "fast_ecn mode turns on\n" : "fast_ecn mode turns off\n");
    return 0;
  }
  const int slot = stor_slot_of(argv[1]);
  if (slot < 0 || (argv[1][1] != '\0' && argv[1][1] != ':')) {
    test_printf(kUsage, self, self, self, self);
    return -2;
  }
  if (argc == 2) {
    fast_ecn_check(slot, 0, false);
    test_printf("test_fast_ecn completed!\n");
    return 0;
  }
  uint32_t gb = 0;
  if (strcmp(argv[2], "all") == 0) {
    gb = 0;
  } else if (!stor_parse_u32(argv[2], &gb) || gb < 3u || gb > 32u) {
    return 0;  // another size does nothing
  }
  fast_ecn_check(slot, gb, true);
  test_printf("test_fast_ecn completed!\n");
  return 0;
}
