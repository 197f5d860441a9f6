// The NAND block driver: the volume check (see flprf.h).
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "src/base/byteorder.h"

// Finds the FAT type of an instance's volume from sector 0, or from the first partition that
// sector names, and keeps it with copies of both sectors; 0 means not ready, unreadable or no FAT.
int flprf_check_volume(int i) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  flprf_drv& d = *flprf_drv_of(i);
  d.partition_type = 0;
  if (!flprf_ready(i)) return 0;
  void* a = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&a, &raw, 512, 8, ALIGN_BUF_POOL_GENERAL) < 0) return 0;
  uint8_t* s = static_cast<uint8_t*>(a);
  if (nftl_api_read(flprf_part_of(i), s, 0, 1) == 0 && s[510] == 0x55 && s[511] == 0xaa) {
    memcpy(d.sector0, s, 512);
    const int t = fat_detect_type(s);
    if (t > 0) {
      d.partition_type = static_cast<uint32_t>(t);
      memcpy(d.boot, s, 512);
    } else {
      // Sector 0 is now taken as a partition table: its first entry starts at 446, with the type
      // at byte 450 and the start sector at 454.
      d.partition_type = s[446 + 4];
      const uint32_t lba = load_le32(s + 446 + 8);
      if (lba && nftl_api_read(flprf_part_of(i), s, lba, 1) == 0) {
        memcpy(d.boot, s, 512);
        // The detected type replaces the table's type byte.
        d.partition_type = static_cast<uint32_t>(fat_detect_type(s) > 0 ? fat_detect_type(s) : 0);
      } else {
        d.partition_type = 0;
      }
    }
  } else {
    memset(d.sector0, 0, 512);
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return static_cast<int>(d.partition_type);
}
