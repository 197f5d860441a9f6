// The NAND block driver of the FAT kit: instance set-up and the kit's driver
// entries (see flprf.h).
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"

namespace {

// Connects the FAT kit's disk driver interface to the two flprf instances. The kit calls the
// entries in kOps with a disk pointer; instance_of matches it against the disk stored in each
// instance's record, and the entry passes the work to the flprf_* or nftl_* functions. flprf_init
// must have opened the disk before a lookup can succeed. It rebuilds the record, opens disk and
// partition, and returns the drive entry kept inside that record.
int instance_of(const pdm_disk* disk) {
  for (int i = 0; i < FLPRF_INSTANCES; ++i)
    if (flprf_drv_of(i)->disk && flprf_drv_of(i)->disk == disk) return i;
  return -1;
}

int32_t drv_init(pdm_disk* disk) { return disk ? (pdm_disk_set_changed(disk), 0) : -1; }
int32_t drv_finalize(pdm_disk* disk) {
  if (!disk) return -1;
  // Held sectors are written out before the disk's changed state is cleared; the flush result does
  // not alter the return value.
  flprf_hold_flush(instance_of(disk));
  pdm_disk_clear_changed(disk);
  return 0;
}
int32_t drv_mount(pdm_disk* disk) { return disk ? 0 : -1; }
// What is held goes to the flash when the kit lets the volume go.
int32_t drv_unmount(pdm_disk* disk) { return disk ? (flprf_hold_flush(instance_of(disk)), 0) : -1; }
int32_t drv_format(pdm_disk* disk, const char* options) {
  const int i = instance_of(disk);
  return i < 0 ? -1 : flprf_format(i, options);
}

int32_t drv_read(pdm_disk* disk, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  const int i = instance_of(disk);
  // Cleared before the instance check, so a call for an unknown disk reports no sectors moved.
  if (done) *done = 0;
  return i < 0 ? -1 : flprf_pread(i, buf, first, count, done);
}

int32_t drv_write(pdm_disk* disk, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  const int i = instance_of(disk);
  if (done) *done = 0;
  return i < 0 ? -1 : flprf_pwrite(i, buf, first, count, done);
}

int32_t drv_info(pdm_disk* disk, pdm_disk_info* info) {
  const int i = instance_of(disk);
  if (i < 0 || !info || !flprf_ready(i)) return -1;
  const uint32_t total = static_cast<uint32_t>(nftl_api_get_total_sectors(flprf_part_of(i)));
  memset(info, 0, sizeof *info);
  info->total_sectors = total;
  info->heads = 16;
  info->sectors_per_track = 63;
  // 16 heads of 63 sectors make 1008 sectors per cylinder, rounded up: 2016 sectors give 2
  // cylinders, 2017 give 3.
  info->cylinders = static_cast<uint16_t>((total - 1) / 1008 + 1);
  info->bytes_per_sector = 512;
  return 0;
}

const pdm_driver_table kOps = {drv_init,   drv_finalize, drv_mount, drv_unmount,
                               drv_format, drv_read,     drv_write, drv_info};

// N is not used in the body; the instance number arrives in arg and is stored as the extension.
template <int N>
int32_t disk_init(pdm_init_record* rec, uintptr_t arg) {
  rec->table = &kOps;
  rec->extension = arg;
  return 0;
}
constexpr int32_t (*kDiskInit[FLPRF_INSTANCES])(pdm_init_record*, uintptr_t) = {disk_init<0>, disk_init<1>};

}  // namespace

pf_drive_entry* flprf_init(int i) {
  if (i < 0 || i >= FLPRF_INSTANCES) return nullptr;
  printk("Initialize FL%d block driver ...", i + 1);
  flprf_drv& d = *flprf_drv_of(i);
  // The cache allocations of an earlier set-up are released by the new one.
  void* const keep[4] = {d.cache_raw, d.cache_buf, d.cache_desc_raw, d.cache_desc};
  const scardmgr_slot_driver slot = d.slot;
  // What is held goes to the flash first; the buffer and its lock stay.
  flprf_hold_flush(i);
  uint8_t* const hold_buf = d.hold_buf;
  void* const hold_raw = d.hold_raw;
  const uint32_t hold_spb = d.hold_spb;
  const int16_t hold_lock = d.hold_lock;
  uint8_t* const behind_buf = d.behind.buf;
  void* const behind_raw = d.behind.raw;
  const int16_t behind_flag = d.behind.flag;
  // Clears every field not saved above. A new field that must survive a repeated set-up needs both
  // a copy before this line and a restore after it.
  memset(&d, 0, sizeof d);
  d.behind.buf = behind_buf;
  d.behind.raw = behind_raw;
  d.behind.flag = behind_flag;
  d.slot = slot;
  d.hold_buf = hold_buf;
  d.hold_raw = hold_raw;
  d.hold_spb = hold_spb;
  d.hold_lock = hold_lock;
  // Runs after the held buffer, its size and its lock are back in the record.
  flprf_hold_setup(i);
  const pdm_disk_open open = {kDiskInit[i], static_cast<uintptr_t>(i)};
  if (pdm_open_disk(&open, &d.disk) != 0) {
    printk("pdm_open_disk failed");
    return nullptr;
  }
  if (pdm_open_partition(d.disk, 0, &d.part) != 0) {
    printk("pdm_open_partition failed");
    return nullptr;
  }
  // Must be back before flprf_setup_cache, which releases the earlier allocations.
  d.cache_raw = keep[0];
  d.cache_buf = keep[1];
  d.cache_desc_raw = keep[2];
  d.cache_desc = keep[3];
  flprf_setup_cache(i);
  d.desc.partition = d.part;
  // The entry points into the instance's own record, so the next flprf_init of the same instance
  // rewrites what the returned pointer refers to.
  d.desc.cache = &d.cache;
  return &d.desc;
}
