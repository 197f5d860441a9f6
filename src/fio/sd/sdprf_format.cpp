// The SD card format: FAT12/16 up to 2 GiB, FAT32 up to 32 GiB + 128 MiB,
// exFAT above, with the data area on the card's boundary unit as the SD
// memory card file-system rules lay it out; or the FAT formatter's choice
// from an option text. Writes through the block driver's raw transfers.
#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "src/base/byteorder.h"

namespace {

// One run of kRun sectors fills the buffer exactly: 64 * 512 bytes = 32768. Raising kRun without
// kBufBytes would make the zeroing loop in sdprf_format read past the buffer.
constexpr uint32_t kBufBytes = 32 * 1024;
constexpr uint32_t kRun = 64;
constexpr uint32_t kFat16MaxClusters = 65524;

// The FAT formatter's callbacks carry no controller argument, so the number is bound as a template
// parameter and each instance is a plain function pointer.
template <int C>
int wr(const uint8_t* b, uint32_t f, uint32_t n) {
  return sd_pwrite(C, b, f, n);
}
template <int C>
int rd(uint8_t* b, uint32_t f, uint32_t n) {
  return sd_pread(C, b, f, n);
}

// Numbers other than 0 and 1 fall through to controller 2; sdprf_format checks the range first.
fat_write_fn write_of(int c) { return c == 0 ? wr<0> : c == 1 ? wr<1> : wr<2>; }
fat_read_fn read_of(int c) { return c == 0 ? rd<0> : c == 1 ? rd<1> : rd<2>; }

struct Geometry {
  uint16_t heads, spt;
};

// Limits are inclusive, in whole MiB. With an option text the heads stop at 128; without one,
// cards above 4032 MiB get 255.
Geometry geometry(uint32_t mib, bool options) {
  if (mib <= 2) return {2, 16};
  if (mib <= 16) return {2, 32};
  if (mib <= 32) return {4, 32};
  if (mib <= 128) return {8, 32};
  if (mib <= 256) return {16, 32};
  if (mib <= 504) return {16, 63};
  if (mib <= 1008) return {32, 63};
  if (mib <= 2016) return {64, 63};
  if (options || mib <= 4032) return {128, 63};
  return {255, 63};
}

struct AutoRow {
  // Exclusive limit: the first row whose limit is above the card's MiB applies, so rows must stay
  // in ascending order.
  uint32_t below_mib;
  uint16_t width, spc, type;
  uint32_t bu;  // boundary unit (exFAT: hidden sectors)
};

// FAT16 reaches up to and including 2048 MiB: a 2 GiB card as FAT32 would
// have fewer clusters than FAT32 allows.
const AutoRow kAuto[] = {
    {8, 12, 16, 1, 16},           {16, 12, 16, 1, 32},
    {64, 12, 32, 1, 32},          {256, 16, 32, 6, 64},
    {1024, 16, 32, 6, 128},       {2049, 16, 64, 6, 128},
    {32896, 32, 64, 11, 8192},    {131072, 64, 256, 13, 32768},
    {524288, 64, 512, 13, 65536}, {0xffffffffu, 64, 1024, 13, 131072},
};

uint32_t ceil_div(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// The SD file-system layout of FAT12/16/32: reserved sectors, FAT size and
// hidden sectors on the boundary unit. false when it does not settle.
bool sd_layout(uint32_t t, uint32_t width, uint32_t spc, uint32_t bu, uint32_t* rsc_out, uint32_t* sf_out,
               uint32_t* nom_out) {
  const bool f32 = width == 32;
  // First guess, as if the whole card were clusters: a FAT sector holds 4096 bits, an entry takes
  // width bits. The product needs 64 bits.
  uint32_t sf = ceil_div(uint64_t(t) * width, uint64_t(spc) * 4096u);
  uint32_t rsc = 1, ssa = 0, nom = 0;
  bool redo_rsc = true, redo_nom = true;
  for (int guard = 0; guard < 256; ++guard) {
    // Pads the reserved area so that it and both FATs end on a boundary unit, keeping at least 9
    // reserved sectors. With sf = 1023 and bu = 8192, rsc is 8192 - 2046 = 6146.
    if (redo_rsc && f32) {
      uint32_t n = 1;
      while (n * bu <= 2 * sf) ++n;
      rsc = n * bu - 2 * sf;
      if (rsc < 9) rsc += bu;
    }
    if (redo_nom) {
      // The 33 is one reserved sector plus 32 sectors of root directory (512 entries of 32 bytes).
      ssa = f32 ? rsc + 2 * sf : 33 + 2 * sf;
      uint32_t n = 1;
      while (n * bu < ssa) ++n;
      // Hidden sectors bring the data area onto a boundary unit, with a further unit added. A 1
      // GiB card (sf = 128, bu = 128) has ssa = 289, so nom = 384 - 289 + 128 = 223 and data
      // starts at sector 512.
      nom = n * bu - ssa;
      if (nom != bu) nom += bu;
    }
    redo_rsc = redo_nom = false;
    if (uint64_t(nom) + ssa >= t) return false;
    const uint32_t max = (t - nom - ssa) / spc;
    // The 2 covers the reserved entries at the start of a FAT. A 4 GiB card starts with sf = 1024,
    // gets 130816 clusters and needs 1023 sectors, so a second pass with 1023 settles.
    const uint32_t sf2 = ceil_div((uint64_t(max) + 2) * width, 4096u);
    if (sf2 == sf) {
      *rsc_out = rsc;
      *sf_out = sf;
      *nom_out = nom;
      return true;
    }
    // FAT too small: giving up a whole boundary unit lowers the cluster count and keeps the
    // alignment, so neither rsc nor nom is recomputed.
    if (sf2 > sf) {
      if (f32) {
        rsc += bu;
        ssa += bu;
      }
      nom += bu;
    } else if (f32) {
      // FAT too large: shrink by one sector and realign, since rsc depends on sf.
      --sf;
      redo_rsc = redo_nom = true;
    } else {
      sf = sf2;
      redo_nom = true;
    }
  }
  return false;
}

// Returns 0 when the overhead fills the card, so the subtraction can't wrap.
uint32_t fat_clusters(uint32_t t, uint32_t nom, uint32_t rsc, uint32_t sf, uint32_t root, uint32_t spc) {
  const uint64_t used = uint64_t(nom) + rsc + 2ull * sf + root;
  return used >= t ? 0 : static_cast<uint32_t>((t - used) / spc);
}

// Fills the parameter record from the capacity alone. 0 or -1.
int auto_params(uint32_t t, fat_format_param* p) {
  const uint32_t mib = t / 2048u;
  const AutoRow* row = kAuto;
  while (mib >= row->below_mib) ++row;
  const Geometry g = geometry(mib, false);
  p->heads = g.heads;
  p->sectors_per_track = g.spt;
  p->fat_width = row->width;
  p->sectors_per_cluster = row->spc;
  p->partition_type = row->type;
  p->partition_end = t - 1;
  if (row->width == FAT_WIDTH_EXFAT) {
    p->volume_start = row->bu;
    p->fat_sectors = row->bu / 2;
    p->volume_sectors = t - row->bu;
    return 0;
  }
  uint32_t spc = row->spc;
  uint32_t rsc = 0, sf = 0, nom = 0;
  for (;;) {
    if (!sd_layout(t, row->width, spc, row->bu, &rsc, &sf, &nom)) return -1;
    // Just above 2 GiB a FAT32 volume of 64-sector clusters would have too
    // few clusters for FAT32: smaller clusters then.
    if (row->width != 32 || spc <= 8 || fat_clusters(t, nom, rsc, sf, 0, spc) > kFat16MaxClusters) break;
    // The FAT size depends on the cluster size, so the layout is solved again. At 2049 MiB,
    // 64-sector clusters give 65312, too few; 32-sector clusters give 130624 and the loop ends.
    spc /= 2;
  }
  p->sectors_per_cluster = static_cast<uint16_t>(spc);
  p->reserved_sectors = rsc;
  p->fat_sectors = sf;
  p->root_entries = row->width == 32 ? 0 : 512;
  p->volume_start = nom;
  p->volume_sectors = t - nom;
  return 0;
}

int option_params(uint32_t t, const char* options, fat_format_param* p) {
  const uint32_t mib = t / 2048u;
  char text[128];
  strncpy(text, options, sizeof text - 1);
  // strncpy writes no terminator when the text has 127 characters or more; longer texts are cut.
  text[sizeof text - 1] = 0;
  if (fat_parse_format_param(mib, text, p) < 0) return -1;
  const Geometry g = geometry(mib, true);
  p->heads = g.heads;
  p->sectors_per_track = g.spt;
  uint32_t hidden = p->requested_start ? p->requested_start : g.spt;
  // For exFAT the size decides the start, overriding a requested one: a 65536 MiB card gets 32768
  // hidden sectors.
  if (p->fat_width == FAT_WIDTH_EXFAT)
    hidden = mib < 32768 ? 8192 : mib < 131072 ? 32768 : mib < 524288 ? 65536 : 131072;
  // Keeps the volume size below from wrapping or becoming zero.
  if (hidden >= t) return -1;
  p->volume_start = hidden;
  p->partition_end = t - 1;
  p->volume_sectors = t - hidden;
  if (p->fat_width == FAT_WIDTH_EXFAT) {
    p->fat_sectors = hidden / 2;
    p->partition_type = FAT_PTYPE_EXFAT;
    return 0;
  }
  const bool f32 = p->fat_width == 32;
  p->reserved_sectors = f32 ? 32 : 1;
  p->root_entries = f32 ? 0 : 512;
  p->fat_sectors =
      fat_size_by_sectors(p->fat_width, p->volume_sectors, p->reserved_sectors, f32 ? 0 : 32, p->sectors_per_cluster);
  // A type set by the option text is kept; otherwise it follows the FAT width.
  if (p->partition_type == FAT_TYPE_AUTO || p->partition_type == 0)
    p->partition_type = static_cast<uint16_t>(p->fat_width == 12 ? FAT_PTYPE_FAT12
                                              : f32              ? FAT_PTYPE_FAT32
                                                                 : FAT_PTYPE_FAT16);
  return 0;
}

}  // namespace

int sdprf_format(int c, pdm_disk*, const char* options) {
  if (c < 0 || c > 2) return -1;
  fat_write_fn write = write_of(c);
  fat_read_fn read = read_of(c);
  fat_format_param p;
  memset(&p, 0, sizeof p);
  p.medium = static_cast<uint16_t>(c == 0 ? 3 : c == 1 ? 4 : 9);
  SD_HOST* h = sdmmc_get_card(c & 1);
  const int slot = (c >> 1) & 1;
  if (!h || !h->slots[slot].initialised) return -1;
  SD_SLOT& card = h->slots[slot];
  // Write protection is read from the host again, so the decision doesn't rest on the stored flag.
  card.wp = static_cast<uint8_t>(h->ops.get_ro(h, slot) ? 1 : 0);
  if (card.wp) return -1;
  const uint64_t t64 = card.capacity / 512u;
  // Sector numbers are 32-bit from here on, so larger cards are refused.
  if (t64 == 0 || t64 > 0xffffffffu) return -1;
  const uint32_t t = static_cast<uint32_t>(t64);
  const int rc = options && *options ? option_params(t, options, &p) : auto_params(t, &p);
  if (rc < 0) return -1;
  // Nothing has been written yet, so a rejected layout leaves the card's contents as they were.
  if (fat_check_layout(&p) < 0) return -1;
  void *raw = nullptr, *aligned = nullptr;
  if (get_align_buf(&aligned, &raw, kBufBytes, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("get_align_buf() failed for sdprf_format buffer");
    return -1;
  }
  uint8_t* buf = static_cast<uint8_t*>(aligned);
  // Built here just to read back its fields for the size of the area to clear; the memset below
  // wipes it again.
  fat_make_boot_sector(&p, buf);
  uint32_t area;
  if (p.fat_width == FAT_WIDTH_EXFAT) {
    area = 2 * p.volume_start;
  } else if (p.fat_width == 32) {
    // Hidden and reserved sectors, the FATs and one cluster after them. For the 4 GiB layout with
    // two FATs: 8192 + 6146 + 64 + 2046 = 16448 sectors.
    area = p.volume_start + load_le16(buf + 14) + p.sectors_per_cluster + buf[16] * load_le32(buf + 36);
  } else {
    // A sector holds 16 root entries of 32 bytes, hence the division.
    area = p.volume_start + load_le16(buf + 14) + buf[16] * load_le16(buf + 22) + load_le16(buf + 17) / 16;
  }
  memset(buf, 0, kBufBytes);
  int r = 0;
  // The first run also clears sector 0, so the old partition table is gone before the new one is
  // written. The last run may be shorter, and a failed write ends the loop and skips the later
  // steps.
  for (uint32_t s = 0; s < area && r >= 0; s += kRun) r = write(buf, s, area - s < kRun ? area - s : kRun);
  if (r >= 0) {
    fat_make_mbr(&p, buf);
    r = write(buf, 0, 1);
  }
  if (r >= 0) r = create_boot_area(&p, write);
  if (r >= 0) {
    // The buffer held the partition sector, so the boot sector is built again for create_fat.
    fat_make_boot_sector(&p, buf);
    r = create_fat(&p, buf, write);
  }
  if (r >= 0 && p.fat_width == FAT_WIDTH_EXFAT) {
    fat_make_boot_sector(&p, buf);
    r = exfat_make_root(buf, write, read);
  }
  // Reached after failed writes too, so the buffer is released either way. A failed release
  // returns -1 even if the card was formatted.
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("rel_align_buf() failed for sdprf_format buffer");
    return -1;
  }
  return r < 0 ? -1 : 0;
}

int sdprf_format_drive(int c, const char* options) {
  const char letter = sdprf_drive_letter(c);
  // The raw writes go past the mounted file system, so the drive is detached first.
  if (sdprf_attached(c)) pf_unmount(static_cast<uint8_t>(letter), PF_UNMOUNT_FORCE);
  const int rc = sdprf_format(c, sdprf_disk(c), options);
  if (rc < 0) printk("pf_format failed");
  // Done after a failed format as well, because the old volume may already be partly erased and
  // must be classified again.
  if (sdprf_disk(c)) pdm_disk_set_changed(sdprf_disk(c));
  sdprf_check_format(c);
  return rc;
}
