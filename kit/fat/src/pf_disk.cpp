// The disk manager: disks opened through their driver's initialisation entry,
// their partitions, the changed mark of the medium and the sector transfers
// of the kit, which all go through the driver table.
#include <cstring>
#include <vector>

#include "kit/fat/include/pf_format.h"
#include "kit/fat/src/pf_core.h"

namespace {

constexpr int kMaxDisks = 32;
constexpr int kMaxParts = 32;

// Indexed like g_disks. While present is false, disk_read and disk_write answer -PF_EIO without
// calling the driver.
struct DiskState {
  bool present = false;
};

pdm_disk g_disks[kMaxDisks];
DiskState g_state[kMaxDisks];
pdm_partition g_parts[kMaxParts];

// Maps a handle to its index, which also selects the g_state entry; a pointer outside the table
// gives -1.
int disk_slot(const pdm_disk* d) {
  if (d < g_disks || d >= g_disks + kMaxDisks) return -1;
  return static_cast<int>(d - g_disks);
}

const pdm_driver_table* table_of(const pdm_disk* d) { return d ? d->rec.table : nullptr; }

// Partition types of MBR entry 0 that hold a FAT volume.
bool fat_partition_type(uint8_t t) {
  switch (t) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0b:
    case 0x0c:
    case 0x0e: return true;
    default: return false;
  }
}

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

}  // namespace

extern "C" {

uintptr_t pdm_disk_extension(const pdm_disk* disk) { return disk ? disk->rec.extension : 0; }

// Only resets the tables: no driver's finalize is called, and handles given out earlier then point
// at unused slots.
int32_t pdm_init_diskmanager(void) {
  for (int i = 0; i < kMaxDisks; ++i) {
    g_disks[i] = pdm_disk{};
    g_state[i] = DiskState{};
  }
  for (auto& p : g_parts) p = pdm_partition{};
  return 0;
}

int32_t pdm_open_disk(const pdm_disk_open* open, pdm_disk** disk) {
  if (!open || !open->init_entry || !disk) return -PF_EINVAL;
  for (int i = 0; i < kMaxDisks; ++i) {
    pdm_disk& d = g_disks[i];
    if (d.used) continue;
    d = pdm_disk{};
    d.open = *open;
    if (open->init_entry(&d.rec, open->extension) != 0 || !d.rec.table) return -PF_EDRIVER;
    d.used = true;
    // Cleared before the driver's init runs, so that a medium the driver announces from inside
    // init with pdm_disk_set_changed stays recorded.
    g_state[i] = DiskState{};
    if (d.rec.table->init && d.rec.table->init(&d) < 0) {
      d.used = false;
      return -PF_EDRIVER;
    }
    *disk = &d;
    return 0;
  }
  return -PF_ENOMEM;
}

int32_t pdm_close_disk(pdm_disk* disk) {
  int s = disk_slot(disk);
  // A partition keeps a plain pointer to its disk, so the slot must not be released while one is
  // open.
  if (s < 0 || !disk->used || disk->partitions > 0) return -PF_EINVAL;
  if (disk->rec.table->finalize) disk->rec.table->finalize(disk);
  disk->used = false;
  return 0;
}

int32_t pdm_open_partition(pdm_disk* disk, uint16_t index, pdm_partition** part) {
  if (disk_slot(disk) < 0 || !disk->used || !part || index != 0) return -PF_EINVAL;
  for (auto& p : g_parts) {
    if (p.used) continue;
    p = pdm_partition{};
    p.used = true;
    p.disk = disk;
    p.index = index;
    disk->partitions++;
    *part = &p;
    return 0;
  }
  return -PF_ENOMEM;
}

int32_t pdm_close_partition(pdm_partition* part) {
  if (!part || !part->used) return -PF_EINVAL;
  part->disk->partitions--;
  part->used = false;
  return 0;
}

int32_t pdm_disk_set_changed(pdm_disk* disk) {
  int s = disk_slot(disk);
  if (s < 0) return -PF_EINVAL;
  disk->changed = true;
  // Counts insertions and removals alike: a swap takes it from 4 through 5 to 6, so a saved value
  // still differs once a medium is back.
  ++disk->medium;
  g_state[s].present = true;
  return 0;
}

int32_t pdm_disk_clear_changed(pdm_disk* disk) {
  int s = disk_slot(disk);
  if (s < 0) return -PF_EINVAL;
  disk->changed = false;
  ++disk->medium;
  g_state[s].present = false;
  return 0;
}

}  // extern "C"

namespace pfk {

// lba counts from the start of the partition: with start 63, sector 0 is read from disk sector 63.
// A transfer shorter than count is an error even when the driver reports success.
int disk_read(pdm_partition* part, uint32_t lba, uint32_t count, uint8_t* buf) {
  const pdm_driver_table* t = table_of(part->disk);
  if (!t || !t->physical_read) return -PF_EDRIVER;
  int s = disk_slot(part->disk);
  if (s < 0 || !g_state[s].present) return -PF_EIO;
  uint32_t done = 0;
  if (t->physical_read(part->disk, buf, part->start + lba, count, &done) < 0 || done != count) return -PF_EIO;
  return 0;
}

int disk_write(pdm_partition* part, uint32_t lba, uint32_t count, const uint8_t* buf) {
  const pdm_driver_table* t = table_of(part->disk);
  if (!t || !t->physical_write) return -PF_EDRIVER;
  int s = disk_slot(part->disk);
  if (s < 0 || !g_state[s].present) return -PF_EIO;
  uint32_t done = 0;
  if (t->physical_write(part->disk, buf, part->start + lba, count, &done) < 0 || done != count) return -PF_EIO;
  return 0;
}

int disk_info(pdm_partition* part, pdm_disk_info* info) {
  const pdm_driver_table* t = table_of(part->disk);
  if (!t || !t->get_disk_info) return -PF_EDRIVER;
  // Fields the driver leaves alone read as zero.
  std::memset(info, 0, sizeof *info);
  if (t->get_disk_info(part->disk, info) < 0) return -PF_EIO;
  return 0;
}

// Reads and clears the mark in one step, so a change is reported once, to the first partition of
// the disk that asks.
bool disk_take_changed(pdm_partition* part) {
  bool c = part->disk->changed;
  part->disk->changed = false;
  return c;
}

// Needs bps of at least 512, as the signature is taken from bytes 510 and 511.
int partition_probe(pdm_partition* part, uint32_t bps, uint32_t disk_sectors) {
  std::vector<uint8_t> sec(bps);
  // disk_read adds start, so it must be 0 here for the read to reach the disk's first sector.
  part->start = 0;
  part->sectors = disk_sectors;
  int rc = disk_read(part, 0, 1, sec.data());
  if (rc) return rc;
  if (sec[510] != 0x55 || sec[511] != 0xAA) return -PF_ENOEXEC;
  // A boot sector and a partition table both end in 55 AA, so the boot sector is tried first; if
  // it matches, the volume spans the whole disk as set above.
  if (pf_boot_sector_fat_bits(sec.data(), bps) != 0) return 0;
  const uint8_t* e = &sec[446];
  if (!fat_partition_type(e[4])) return -PF_ENOEXEC;
  uint32_t start = le32(e + 8), count = le32(e + 12);
  if (start == 0 || start >= disk_sectors || count == 0) return -PF_ENOEXEC;
  // Cuts an entry that runs past the disk: start 63 and count 2000 on 1000 sectors leave 937.
  // Subtracting cannot wrap, since start is below disk_sectors, whereas start + count could.
  if (count > disk_sectors - start) count = disk_sectors - start;
  part->start = start;
  part->sectors = count;
  return 0;
}

}  // namespace pfk
