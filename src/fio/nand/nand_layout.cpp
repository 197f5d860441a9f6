// NAND storage layout and flash media slots (see nand_layout.h).
#include "src/fio/nand/nand_layout.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/drivers/hal_call.h"

namespace {

// Picks the boot medium from flag bits and places the five storage partitions on the NAND,
// measured in whole blocks. nand_calc_layout packs prf and cal at the top of the chip, raw and
// stg2 upward from the first free block, and gives stg what remains between. nand_apply_layout
// turns that plan into the device's partition records through nand_setup_partition. The erase
// modes work from those records, so they need a probed device with a layout applied.
uint32_t g_boot_kind;
uint32_t g_boot_flags;
// Indexed by the NAND_PART_ numbers, so the order must follow those defines.
const char* const kPartNames[NAND_PARTS] = {"raw", "stg2", "stg", "pref", "calib"};
constexpr uint32_t kPrfBytes = 0x40000, kCalBytes = 0x80000, kRawBytes = 0xc00000, kStg2Bytes = 0x2800000;

uint32_t div_up(uint32_t a, uint32_t b) { return (a + b - 1) / b; }
uint32_t zones_of(uint32_t n) { return n <= 1000 ? 1 : div_up(n, 1000); }
// Spare blocks per zone: 2.4 % of a zone's blocks, rounded up. A zone here has at most 1000
// blocks, so the percentage never exceeds 24 and a minimum of 24 decides the result; with minimum
// 5, n = 250 gives 6.
uint32_t spare_of(uint32_t n, uint32_t minimum) {
  const uint32_t s = div_up((n / zones_of(n)) * 24, 1000);
  return s > minimum ? s : minimum;
}

void out_of_space(nand_device* dev) {
  dev->out_of_space = 1;
  printk_color(1, "NAND is out of space for partitinos");
}

// Walks the blocks of a storage partition for the erase modes.
struct part_range {
  uint32_t start, end;
};
// The end is exclusive, and the range includes the table blocks ahead of the zones, so erasing a
// partition removes its table copies too.
part_range range_of(uint32_t index) {
  nand_device* d = nand_get_dev();
  if (!d || index >= NAND_PARTS) return {0, 0};
  return {d->part[index].start, d->part[index].start + d->part[index].blocks};
}

// Marks a block that failed a step of the erase modes; false ends the mode.
bool mark_failed(uint32_t b) {
  if (flash_ops.mark_bad_block(b) < 0) {
    printk("nand_mark_bad_blkfailed at %d", static_cast<int>(b));
    return false;
  }
  return true;
}

// Tests each block destructively with zeros, first the main area, then the spare. `verify` adds
// only the main-area comparison; the spare is compared in both modes. A block that fails is marked
// bad and the walk goes on, unless marking fails.
int blank_(uint32_t index, bool verify) {
  nand_device* d = nand_get_dev();
  if (!d || !d->probed || index >= NAND_PARTS || d->part[index].blocks == 0) return -1;
  const part_range r = range_of(index);
  const uint32_t bytes = d->pages_per_block * d->page_size;
  void *zero = nullptr, *zraw = nullptr, *ff = nullptr, *fraw = nullptr;
  if (get_align_buf(&zero, &zraw, bytes, 32, ALIGN_BUF_POOL_GENERAL) < 0 ||
      get_align_buf(&ff, &fraw, bytes, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("get_align_buf failed");
    if (zraw) rel_align_buf(zraw, ALIGN_BUF_POOL_GENERAL);
    return -1;
  }
  uint8_t *z = static_cast<uint8_t*>(zero), *f = static_cast<uint8_t*>(ff);
  int rc = 0;
  for (uint32_t b = r.start; b < r.end; ++b) {
    const int t = flash_ops.is_bad_block(b);
    if (t & (SLC_BAD_INITIAL | SLC_BAD_UNKNOWN)) {
      fw_output_bad_block(b, t);
      continue;
    }
    memset(z, 0, bytes);
    bool ok = flash_ops.erase_raw(b) == 0 && flash_ops.program(b, 0, d->pages_per_block, z, NAND_XFER_MAIN_ECC) == 0 &&
              flash_ops.read(b, 0, d->pages_per_block, f, NAND_XFER_MAIN_ECC) == 0;
    if (ok && verify) ok = memcmp(f, z, bytes) == 0;
    // The erase between the passes is needed because programming cannot turn zeros back into ones.
    // The last erase matters as well: a zero left in the spare's mark byte would make the mount
    // scan take the block for bad.
    ok = ok && flash_ops.erase_raw(b) == 0 && flash_ops.program(b, 0, d->pages_per_block, z, NAND_XFER_SPARE) == 0 &&
         flash_ops.read(b, 0, d->pages_per_block, f, NAND_XFER_SPARE) == 0 &&
         memcmp(f, z, d->pages_per_block * d->spare_size) == 0 && flash_ops.erase_raw(b) == 0;
    if (!ok && !mark_failed(b)) {
      rc = -1;
      break;
    }
  }
  rel_align_buf(zraw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(fraw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

}  // namespace

extern "C" {

void nand_layout_reset_state(void) { g_boot_kind = g_boot_flags = 0; }

void flash_set_boot_device(void) {
  // Kind 0 also stands for flags that match no known bit, so in that case the next call reads them
  // again.
  if (g_boot_kind == 0) flash_set_boot_flags(rct_get_boot_device());
}

void flash_set_boot_flags(uint32_t f) {
  g_boot_flags = f;
  // The first match wins: flags 0x102 give kind 3, not 2.
  g_boot_kind = (f & 0x1u) ? 1 : (f & 0x2u) ? 3 : (f & 0x100u) ? 2 : (f & 0x200u) ? 4 : 0;
}

uint32_t flash_get_boot_device(void) { return g_boot_kind; }
uint32_t flash_get_boot_flags(void) { return g_boot_flags; }
nand_device* flash_get_dev(void) { return g_boot_kind == 1 ? nand_get_dev() : nullptr; }
int flash_is_probed(void) { return g_boot_kind == 1 ? nand_is_probed() : 0; }

int nand_calc_layout(nand_device* dev, nand_layout* lay, uint32_t first) {
  memset(lay, 0, sizeof *lay);
  const uint32_t planes = 1;
  const uint32_t total = dev->geometry[2] * dev->banks / planes;
  const uint32_t bbytes = dev->page_size * dev->pages_per_block;
  if (first >= total) return out_of_space(dev), 1;
  const uint32_t sizes[2] = {kPrfBytes, kCalBytes};
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t i = NAND_PART_PRF + k, n = div_up(sizes[k], bbytes);
    if (n == 0) continue;
    lay->spare[i] = spare_of(n, 5);
    lay->blocks[i] = n + lay->spare[i];
    lay->zones[i] = zones_of(n);
  }
  if (lay->blocks[NAND_PART_PRF] + lay->blocks[NAND_PART_CAL] > total) return out_of_space(dev), 1;
  // With 128 KiB blocks, prf takes 2 + 5 and cal 4 + 5 blocks; on a 3072-block chip prf starts at
  // 3056 and cal at 3063.
  lay->start[NAND_PART_PRF] = total - lay->blocks[NAND_PART_PRF] - lay->blocks[NAND_PART_CAL];
  lay->start[NAND_PART_CAL] = total - lay->blocks[NAND_PART_CAL];
  const uint32_t prf = lay->start[NAND_PART_PRF];
  if (first >= prf) return out_of_space(dev), 1;
  uint32_t n = div_up(kRawBytes, bbytes);
  lay->spare[NAND_PART_RAW] = spare_of(n, 24);
  lay->blocks[NAND_PART_RAW] = n + lay->spare[NAND_PART_RAW];
  lay->zones[NAND_PART_RAW] = zones_of(n);
  lay->start[NAND_PART_RAW] = first;
  const uint32_t raw_end = first + lay->blocks[NAND_PART_RAW];
  n = div_up(kStg2Bytes, bbytes);
  lay->spare[NAND_PART_STG2] = spare_of(n, 24);
  lay->blocks[NAND_PART_STG2] = n + lay->spare[NAND_PART_STG2];
  lay->zones[NAND_PART_STG2] = zones_of(n);
  lay->tbl_copies[NAND_PART_STG2] = 16;
  lay->start[NAND_PART_STG2] = raw_end;
  const uint32_t stg2_end = raw_end + lay->blocks[NAND_PART_STG2];
  // prf and cal keep their places when space runs out. stg2 is dropped first, and raw only if it
  // would itself run into prf; a block count of 0 marks a partition as absent.
  if (raw_end >= prf || stg2_end > prf) {
    lay->blocks[NAND_PART_STG2] = 0;
    if (raw_end > prf) lay->blocks[NAND_PART_RAW] = 0;
    return out_of_space(dev), 1;
  }
  if (stg2_end == prf) return 0;
  uint32_t start = stg2_end, cnt = prf - stg2_end;
  const uint32_t k = zones_of(cnt), r = spare_of(cnt, 24);
  // Rounds the end of stg down to a multiple of the zone count, matching the zone start that
  // nand_setup_partition rounds up, so the zones divide evenly. With prf at 3056, start 504 and 3
  // zones, the end becomes 3054 and cnt 2550.
  if (prf % k) cnt = prf - (prf % k) - start;
  if (k * r < cnt) {
    lay->start[NAND_PART_STG] = start;
    lay->blocks[NAND_PART_STG] = cnt;
    lay->spare[NAND_PART_STG] = r;
    lay->zones[NAND_PART_STG] = k;
    lay->tbl_copies[NAND_PART_STG] = 16;
  }
  return 0;
}

void nand_apply_layout(nand_device* dev, const nand_layout* lay) {
  const uint32_t order[NAND_PARTS] = {NAND_PART_PRF, NAND_PART_CAL, NAND_PART_RAW, NAND_PART_STG, NAND_PART_STG2};
  memset(dev->part, 0, sizeof dev->part);
  for (uint32_t i : order)
    if (lay->blocks[i])
      nand_setup_partition(dev, i, lay->start[i], lay->start[i] + lay->blocks[i], lay->zones[i], lay->spare[i],
                           lay->tbl_copies[i]);
}

void nand_setup_partition(nand_device* dev, uint32_t i, uint32_t start, uint32_t end, uint32_t k, uint32_t r,
                          uint32_t c) {
  const uint32_t total = dev->geometry[2] * dev->banks;
  const uint32_t bbytes = dev->page_size * dev->pages_per_block;
  if (end > total) {
    printk("Error: %s exceeds NAND capacity!!!", kPartNames[i]);
    dev->out_of_space = 1;
  }
  nand_part_geo& g = dev->part[i];
  memset(&g, 0, sizeof g);
  if (k == 0) k = 1;
  g.start = start;
  if (c) {
    // Room for c table copies, each with two bytes per block, 4096 bytes more and two extra pages,
    // plus four blocks. For 344 blocks in one zone, 2 KiB pages and 16 copies: 1 + 2 + 2 = 5
    // pages, so 2 + 4 = 6 blocks.
    const uint32_t bpz = (end - start) / k;
    g.tbl_pages = div_up(bpz * k * 2, dev->page_size) + div_up(4096, dev->page_size) + 2;
    g.tbl_blocks = div_up(g.tbl_pages * dev->page_size * c, bbytes) + 4;
    g.tbl_start = start;
  }
  uint32_t zs = start + g.tbl_blocks;
  if (zs % k) zs += k - zs % k;
  g.zone_start = zs;
  g.zone_blocks = end > zs ? end - zs : 0;
  g.zones = k;
  g.blocks = end - start;
  g.blocks_per_zone = g.zone_blocks / k;
  g.lblocks_per_zone = g.blocks_per_zone > r ? g.blocks_per_zone - r : 0;
  g.spare_per_zone = r;
  // A zone area no larger than one zone's spare cannot hold data. Clearing the record leaves
  // blocks at 0, which the erase functions and the translation layer's mount refuse.
  if (g.zone_blocks <= r) memset(&g, 0, sizeof g);
}

int nand_erase_partition(uint32_t index, int skip_bad) {
  const nand_device* d = nand_get_dev();
  if (!d || !d->probed || index >= NAND_PARTS || d->part[index].blocks == 0) return -1;
  const part_range r = range_of(index);
  for (uint32_t b = r.start; b < r.end; ++b) {
    const int t = flash_ops.is_bad_block(b);
    // With skip_bad set, any block not reported good is left alone; otherwise only the initial and
    // unknown kinds are kept, and blocks with other marks are erased.
    if (t != SLC_GOOD && skip_bad) continue;
    if (t == SLC_BAD_INITIAL || t == SLC_BAD_UNKNOWN) {
      fw_output_bad_block(b, t);
      continue;
    }
    if (flash_ops.erase_raw(b) != 0 && !mark_failed(b)) return -1;
  }
  return 0;
}

int nand_blank_partition(uint32_t index) { return blank_(index, false); }
int nand_blank_verify_partition(uint32_t index) { return blank_(index, true); }

}  // extern "C"
