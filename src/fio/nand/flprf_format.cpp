// The NAND block driver: formatting a drive (see flprf.h).
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"

namespace {

constexpr uint32_t kZeroRun = 32;

// Sector access of the formatter, one pair per instance.
template <int N>
int fmt_write(const uint8_t* buf, uint32_t first, uint32_t count) {
  return nftl_api_write(flprf_part_of(N), buf, first, count) == 0 ? 0 : -1;
}
template <int N>
int fmt_read(uint8_t* buf, uint32_t first, uint32_t count) {
  return nftl_api_read(flprf_part_of(N), buf, first, count) == 0 ? 0 : -1;
}
constexpr fat_write_fn kFmtWrite[FLPRF_INSTANCES] = {fmt_write<0>, fmt_write<1>};
constexpr fat_read_fn kFmtRead[FLPRF_INSTANCES] = {fmt_read<0>, fmt_read<1>};

}  // namespace

int flprf_format(int i, const char* options) {
  if (i < 0 || i >= FLPRF_INSTANCES || !flprf_ready(i)) return -1;
  flprf_hold_flush(i);  // the format's writes come after what is held
  const uint32_t total = static_cast<uint32_t>(nftl_api_get_total_sectors(flprf_part_of(i)));
  fat_format_param p;
  memset(&p, 0, sizeof p);
  p.medium = static_cast<uint16_t>(i == 0 ? FAT_MEDIUM_NAND_A : FAT_MEDIUM_NAND_G);
  char text[128] = {};
  if (options) strncpy(text, options, sizeof text - 1);
  if (fat_parse_format_param(total / 2048, text, &p) < 0) return -1;
  const bool f32 = p.fat_width == 32;
  p.reserved_sectors = f32 ? 32 : 1;
  p.root_entries = f32 ? 0 : 256;
  const uint32_t root = f32 ? 0 : 16;
  p.fat_sectors = fat_size_by_sectors(p.fat_width, total, p.reserved_sectors, root, p.sectors_per_cluster);
  // The data area starts on a cluster boundary of the medium, and on a
  // block boundary of the translation layer: a cluster run written in
  // whole blocks then goes into a block of its own (rewritten, it needs no
  // copy of the block's other pages), and the blocks of the FATs and the
  // root directory hold no file data, so a FAT update copies only them.
  const uint32_t sys = 2 * p.fat_sectors + (f32 ? 32 : 17);
  const nftl_partition* np = nftl_get_partition(flprf_part_of(i));
  const uint32_t spb = np && np->sectors_per_block ? np->sectors_per_block : 1;
  uint32_t unit = p.sectors_per_cluster ? p.sectors_per_cluster : 1;
  // The smaller of the two divides the larger: both are powers of two.
  if (spb > unit && spb % unit == 0) unit = spb;
  const uint32_t spc = p.sectors_per_cluster ? p.sectors_per_cluster : 1;
  // The hidden sectors a cluster boundary alone asks for are zeroed; the
  // rest of the gap up to the block boundary is left unwritten (it reads
  // as erased flash): sectors that were never written are not copied when
  // the translation layer moves the block of the FATs.
  uint32_t zeroed = (sys + spc - 1) / spc * spc - sys;
  if (!zeroed) zeroed = spc;
  uint32_t hidden = p.requested_start;
  if (!hidden) hidden = (sys + unit - 1) / unit * unit - sys;
  if (!hidden) hidden = unit;
  // The formatter sizes the FATs for the volume behind the hidden sectors:
  // the system sectors of that size decide where the data area starts.
  for (int k = 0; k < 4 && !p.requested_start; ++k) {
    const uint32_t fat =
        fat_size_by_sectors(p.fat_width, total - hidden, p.reserved_sectors, root, p.sectors_per_cluster);
    const uint32_t sys2 = 2 * fat + (f32 ? 32 : 17);
    uint32_t h = (sys2 + unit - 1) / unit * unit - sys2;
    if (!h) h = unit;
    if (h == hidden) break;
    hidden = h;
  }
  p.heads = 16;
  p.sectors_per_track = 63;
  p.volume_start = hidden;
  p.volume_sectors = total - hidden;
  p.partition_end = total - 1;
  if (p.partition_type == 0)
    p.partition_type = static_cast<uint16_t>(f32                 ? FAT_PTYPE_FAT32
                                             : p.fat_width == 12 ? FAT_PTYPE_FAT12
                                                                 : FAT_PTYPE_FAT16);
  void* a = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&a, &raw, 16384, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("get_align_buf() failed for fl%dprf_format() buffer", i + 1);
    return -1;
  }
  memset(a, 0, 16384);
  int r = 0;
  if (p.requested_start || zeroed > hidden) zeroed = hidden;
  for (uint32_t s = 0; s < zeroed && r == 0; s += kZeroRun)
    r = kFmtWrite[i](static_cast<uint8_t*>(a), s, zeroed - s < kZeroRun ? zeroed - s : kZeroRun);
  if (r == 0) r = fat_format_volume(&p, 1, kFmtWrite[i], kFmtRead[i]);
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("rel_align_buf() failed for fl%dprf_format() buffer", i + 1);
    return -1;
  }
  if (r < 0) return -1;
  // The FAT kit reads the new volume afresh.
  flprf_media_changed(i);
  return 0;
}

int flprf_slot_format(int i, const char* options) {
  if (i < 0 || i >= FLPRF_INSTANCES) return -1;
  const int slot = flprf_slot_of(i);
  if (fs_is_attached(slot) && pf_unmount(static_cast<uint8_t>('a' + slot), 0) != 0) printk("pf_unmount failed");
  const int rc = flprf_format(i, options);
  if (rc < 0) printk("pf_format failed");
  if ((*flprf_drv_of(i)).disk) pdm_disk_set_changed((*flprf_drv_of(i)).disk);
  flprf_check_volume(i);
  return rc;
}

int flprf2_format_drive(const char* options) { return flprf_slot_format(0, options); }
int fl2prf2_format_drive(const char* options) { return flprf_slot_format(1, options); }
