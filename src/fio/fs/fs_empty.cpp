// Empty-drive driver and the kit's time stamps (see fs_empty.h).
#include "src/fio/fs/fs_empty.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/drivers/rtc.h"

namespace {

// Cache setting shared by all empty drives: they never transfer a sector, so
// the smallest cache serves them.
constexpr uint32_t kCacheArea = 0x600;
// Splits the shared area: the management buffer gets the first 0x500 bytes, the page buffer the
// remaining 0x600 - 0x500 = 0x100.
constexpr uint32_t kCachePagesAt = 0x500;

// One record per drive letter. desc.cache points at the cache member of the same record, so a
// record must not move once set up; the static array below guarantees that.
struct empty_drive {
  const pdm_driver_table* ops;
  int32_t (*disk_init)(pdm_init_record*, uintptr_t);
  uintptr_t disk_arg;
  pdm_disk* disk;
  pdm_partition* part;
  uint8_t status[2];
  pf_drive_entry desc;
  pf_cache_setting cache;
};

uint8_t empty_cache_area[kCacheArea] __attribute__((aligned(32)));
empty_drive empty_drives[EMPTY_DRIVE_COUNT];

// The record whose disk handle is disk, or NULL.
empty_drive* empty_record_of(const pdm_disk* disk) {
  for (empty_drive& d : empty_drives)
    if (d.disk && d.disk == disk) return &d;
  return nullptr;
}

int32_t empty_init(pdm_disk* disk) {
  if (!disk) return -1;
  pdm_disk_set_changed(disk);
  return 0;
}

int32_t empty_finalize(pdm_disk* disk) {
  if (!disk) return -1;
  pdm_disk_clear_changed(disk);
  // empty_drive_setup stores the handle only after pdm_open_disk has returned, so a finalize
  // arriving before that finds no record and just clears the mark.
  if (empty_drive* d = empty_record_of(disk)) d->status[0] = d->status[1] = 0;
  return 0;
}

int32_t empty_mount(pdm_disk*) { return 0; }
int32_t empty_unmount(pdm_disk*) { return 0; }
int32_t empty_format(pdm_disk*, const char*) { return -1; }

int32_t empty_read(pdm_disk*, uint8_t*, uint32_t, uint32_t, uint32_t* done) {
  // The count is cleared as well, so a caller that looks only at done sees no sector transferred.
  if (done) *done = 0;
  return -1;
}

int32_t empty_write(pdm_disk*, const uint8_t*, uint32_t, uint32_t, uint32_t* done) {
  if (done) *done = 0;
  return -1;
}

// An empty disk: no sectors (the kit zeroes the record before asking).
int32_t empty_disk_info(pdm_disk*, pdm_disk_info*) { return 0; }

// Disk-initialisation functions, one per index: they hand the kit the
// operations of that index and the argument given at open.
template <int N>
int32_t empty_disk_init(pdm_init_record* rec, uintptr_t arg) {
  // arg cannot tell the drives apart, since empty_drive_setup passes 0 for each of them; the
  // template index N selects the record instead.
  empty_drives[N].disk_arg = arg;
  rec->table = empty_drives[N].ops;
  rec->extension = arg;
  return 0;
}

using disk_init_fn = int32_t (*)(pdm_init_record*, uintptr_t);
// Position and template argument must agree: entry 3 has to be the instance for N = 3, or drive D:
// would use another letter's record.
constexpr disk_init_fn empty_disk_inits[EMPTY_DRIVE_COUNT] = {
    empty_disk_init<0>,  empty_disk_init<1>,  empty_disk_init<2>,  empty_disk_init<3>, empty_disk_init<4>,
    empty_disk_init<5>,  empty_disk_init<6>,  empty_disk_init<7>,  empty_disk_init<8>, empty_disk_init<9>,
    empty_disk_init<10>, empty_disk_init<11>, empty_disk_init<12>,
};

bool valid_index(int index) { return index >= 0 && index < EMPTY_DRIVE_COUNT; }

}  // namespace

extern "C" {

const pdm_driver_table empty_drive_ops = {
    empty_init, empty_finalize, empty_mount, empty_unmount, empty_format, empty_read, empty_write, empty_disk_info,
};

pf_drive_entry* empty_drive_setup(int index) {
  if (!valid_index(index)) return nullptr;
  empty_drive& d = empty_drives[index];
  memset(&d, 0, sizeof d);
  // ops must be in place before pdm_open_disk, because the disk-initialisation function hands it
  // on from the record.
  d.ops = &empty_drive_ops;
  d.disk_init = empty_disk_inits[index];
  const pdm_disk_open open = {d.disk_init, 0};
  pdm_disk* disk = nullptr;
  if (pdm_open_disk(&open, &disk) != 0) {
    printk("pdm_open_disk failed");
    disk = nullptr;
  }
  d.disk = disk;
  pdm_partition* part = nullptr;
  // Without a disk the partition open is skipped but still logged as failed, so one disk failure
  // gives two log lines.
  if (!disk || pdm_open_partition(disk, 0, &part) != 0) {
    printk("pdm_open_partition failed");
    part = nullptr;
  }
  d.part = part;
  d.cache.management_buffer = empty_cache_area;
  d.cache.page_buffer = empty_cache_area + kCachePagesAt;
  d.cache.fat_pages = 16;
  d.cache.data_pages = 16;
  d.cache.fat_buffers = 4;
  d.cache.data_buffers = 4;
  d.desc.partition = part;
  d.desc.cache = &d.cache;
  // Returned even when an open failed, then with a NULL partition: fs_glue_init dereferences the
  // entry of each volume and relies on getting one.
  return &d.desc;
}

pf_drive_entry* empty_drive_descriptor(int index) { return valid_index(index) ? &empty_drives[index].desc : nullptr; }

pdm_disk* empty_drive_disk(int index) { return valid_index(index) ? empty_drives[index].disk : nullptr; }

void fs_get_date_time(pf_sys_date* date, pf_sys_time* time) {
  TM tm;
  memset(&tm, 0, sizeof tm);
  if (sys_get_time(&tm) != 0) {
    tm.tm_year = 1980;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  }
  if (date) {
    // tm_year already holds the full year, while tm_mon counts from 0: a tm_mon of 2 gives month
    // 3, and the fallback's 0 gives January.
    date->year = static_cast<uint16_t>(tm.tm_year);
    date->month = static_cast<uint16_t>(tm.tm_mon + 1);
    date->day = static_cast<uint16_t>(tm.tm_mday);
  }
  if (time) {
    time->hour = static_cast<uint16_t>(tm.tm_hour);
    time->minute = static_cast<uint16_t>(tm.tm_min);
    time->second = static_cast<uint16_t>(tm.tm_sec);
    time->fine = 1;
    time->utc_flags = 128;
    // 540 / 60 = 9 hours, a fixed offset that the fallback stamp carries as well.
    time->utc_offset = 540;
  }
}

int fs_hook_init(void) { return 0; }

int fs_hook_drive_u(const void*) { return 0; }

}  // extern "C"
