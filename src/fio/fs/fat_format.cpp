// The FAT formatter (see fat_format.h).
#include "src/fio/fs/fat_format.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/nand/nftl.h"
#include "src/base/byteorder.h"

namespace {

// Lays out FAT12, FAT16, FAT32 and exFAT volumes and writes them through sector callbacks supplied
// by the caller. fat_parse_format_param turns a size in MiB and an option string into type and
// cluster size; fat_format_volume then sizes the FAT, checks the layout and writes the optional
// MBR, the boot area, the FATs and the root directory. For exFAT the last two steps take their
// layout from the finished boot sector instead of the parameters. Nothing is kept between calls:
// state lives in the parameter block, on the stack or in a pool buffer held for one step.
constexpr ID kPool = 1;                 // the general memory pool
constexpr TMO kPoolWait = 5000;         // ms a format waits for its buffers
constexpr uint32_t kFatRun = 32;        // sectors per FAT zeroing write
constexpr uint32_t kExfatFatRun = 176;  // the same for exFAT
constexpr uint32_t kExfatRegion = 12;   // sectors of an exFAT boot region
// The main and backup boot regions fill sectors 0 to 23 of the volume, so an exFAT FAT can start
// at sector 24 at the earliest.
constexpr uint32_t kExfatMinFatOffset = 2 * kExfatRegion;
// The cluster count decides how a volume is read back, so these limits must agree with the 4085
// and 65525 thresholds in fat_detect_type.
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MaxClusters = 0x0ffffff5u - 2;
constexpr uint32_t kExfatMaxClusters = 0xfffffff5u - 2;
// Goes into both the boot sector and the low byte of FAT entry 0, which have to match.
constexpr uint8_t kMedia = 0xf8;
constexpr uint32_t kMaxSpc = 1024;

// The exFAT flash-parameters GUID {0A0C7E46-3399-4021-90C8-FA6D389C4BA2}.
constexpr uint8_t kFlashGuid[16] = {0x46, 0x7e, 0x0c, 0x0a, 0x99, 0x33, 0x21, 0x40,
                                    0x90, 0xc8, 0xfa, 0x6d, 0x38, 0x9c, 0x4b, 0xa2};

void put_sig(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xaa;
}

bool is_exfat(const fat_format_param* p) { return p->fat_width == FAT_WIDTH_EXFAT; }
bool is_fat32(const fat_format_param* p) { return p->fat_width == 32; }

// A zero field selects the default. The 32 sectors of FAT32 leave room for both boot copies, which
// create_fat32_boot_area puts at sectors 0 to 2 and 6 to 8.
uint32_t reserved_of(const fat_format_param* p) {
  if (p->reserved_sectors) return p->reserved_sectors;
  return is_fat32(p) ? 32 : 1;
}

// FAT32 and exFAT keep the root in ordinary clusters, so their fixed root area is empty and
// root_sectors_of yields 0 for them.
uint32_t root_entries_of(const fat_format_param* p) {
  if (is_fat32(p) || is_exfat(p)) return 0;
  return p->root_entries ? p->root_entries : 256;
}

// Entries are 32 bytes and the size rounds up to whole sectors: the default 256 entries take 8192
// bytes, 16 sectors.
uint32_t root_sectors_of(const fat_format_param* p) {
  return (root_entries_of(p) * 32 + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE;
}

// Rounds down, and gives 0 for both 0 and 1. For a valid cluster size it is exact: 64 gives 6.
uint32_t log2_of(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Accepts powers of two from 1 to 1024. Callers rely on it to keep zero out of the divisions by
// the cluster size.
bool valid_spc(uint32_t v) { return v >= 1 && v <= kMaxSpc && (v & (v - 1)) == 0; }

// Whether f sectors of FAT hold n entries of the width.
bool fat_holds(uint32_t width, uint64_t f, uint64_t n) {
  switch (width) {
    // Three sectors hold exactly 1024 12-bit entries. Multiplying before dividing keeps the
    // partial entries: one sector holds 341, three hold 1024 rather than 1023.
    case 12: return f * 1024 / 3 >= n;
    case 16: return f * 256 >= n;
    default: return f * 128 >= n;
  }
}

// The decimal number that follows a prefix of length skip in tok; 0 when the
// token ends before it (a bare "spc" or "bs" never reads past the token).
uint32_t option_value(const char* tok, size_t skip) {
  if (strlen(tok) <= skip) return 0;
  return static_cast<uint32_t>(strtoul(tok + skip, nullptr, 10));
}

// One token of the parameter string; 0 or the result that ends the parse.
int parse_token(uint32_t s, const char* tok, fat_format_param* p) {
  if (!strcmp(tok, "FAT12") || !strcmp(tok, "fat12")) {
    if (s > 4) {
      printk("FAT12 can't support this disk size (%d)", static_cast<int>(s));
      return -1;
    }
    p->partition_type = FAT_PTYPE_FAT12;
  } else if (!strcmp(tok, "FAT16") || !strcmp(tok, "fat16")) {
    if (s < 4 || s > 4096) {
      printk("FAT16 can't support this disk size (%d)", static_cast<int>(s));
      return -1;
    }
    // The size in MiB also selects the MBR type byte: requests below 32 get the small FAT16 type,
    // though the FAT width is 16 either way.
    p->partition_type = s < 32 ? FAT_PTYPE_FAT16_SMALL : FAT_PTYPE_FAT16;
  } else if (!strcmp(tok, "FAT32") || !strcmp(tok, "fat32")) {
    if (s < 32) {
      printk("FAT32 can't support this disk size (%d)", static_cast<int>(s));
      return -1;
    }
    p->partition_type = FAT_PTYPE_FAT32;
  } else if (!strcmp(tok, "EXFAT") || !strcmp(tok, "exfat")) {
    if (s < 32) {
      printk("EXFAT can't support this disk size (%d)", static_cast<int>(s));
      return -1;
    }
    p->partition_type = FAT_PTYPE_EXFAT;
  } else if (!strcmp(tok, "ll1") || !strcmp(tok, "ll2") || !strcmp(tok, "ll3")) {
    // On other media the low-level tokens are accepted and ignored.
    if (p->medium != FAT_MEDIUM_NAND_A && p->medium != FAT_MEDIUM_NAND_G) return 0;
    const int how = tok[2] - '0';
    const int part = p->medium == FAT_MEDIUM_NAND_A ? 2 : 1;  // nftl_stg, nftl_stg2
    // The erase runs during the parse, so it comes before later tokens and the final cluster size
    // checks are looked at.
    if (nftl_api_erase_partition(part, how) < 0) {
      printk("low level %d format failed", how);
      return -2;
    }
  } else if (!strncmp(tok, "spc", 3)) {
    // Skips the three letters and one separator, whatever it is: "spc=8" gives 8. A bare "spc"
    // gives 0, which is invalid and falls back to the automatic size instead of failing the parse.
    const uint32_t v = option_value(tok, 4);
    printk("spc value %d ", static_cast<int>(v));
    if (!valid_spc(v)) {
      printk("invalid SecPerClus value %d", static_cast<int>(v));
      p->sectors_per_cluster = FAT_SPC_AUTO;
    } else {
      p->sectors_per_cluster = static_cast<uint16_t>(v);
    }
  } else if (!strncmp(tok, "bs", 2)) {
    p->requested_start = option_value(tok, 3);
    printk("BootSec value %d ", static_cast<int>(p->requested_start));
  }
  // Unknown tokens end up here as well and are ignored. When several type tokens are given, the
  // last one wins.
  return 0;
}

// Narrower than what parse_token accepts by name: FAT16 stops below 256 MiB here but can be
// requested up to 4096, and exFAT begins here at 32 GiB but can be requested from 32 MiB.
uint16_t auto_type(uint32_t s) {
  if (s < 4) return FAT_PTYPE_FAT12;
  if (s < 32) return FAT_PTYPE_FAT16_SMALL;
  if (s < 256) return FAT_PTYPE_FAT16;
  if (s < 32768) return FAT_PTYPE_FAT32;
  return FAT_PTYPE_EXFAT;
}

// Sectors per cluster for a size in MiB. The result still passes through the limits at the end of
// fat_parse_format_param, so a changed step must stay within max_spc and within the reach of the
// FAT width.
uint16_t auto_spc(uint32_t width, uint32_t s) {
  switch (width) {
    case 12: return 2;
    case 16:
      if (s < 16) return 2;
      if (s < 128) return 4;
      if (s < 256) return 8;
      if (s < 512) return 16;
      if (s < 1024) return 32;
      if (s < 2048) return 64;
      return 128;
    case 32:
      if (s < 260) return 1;
      if (s < 8192) return 8;
      if (s < 16384) return 16;
      if (s < 32768) return 32;
      return 64;
    default:
      if (s < 32768) return 64;
      if (s < 131072) return 256;
      if (s < 524288) return 512;
      return 1024;
  }
}

// The largest cluster size a variant allows for a volume of s MiB.
uint32_t max_spc(uint32_t width, uint32_t s) {
  switch (width) {
    case 12: return 8;
    case 16: return 128;
    case 32:
      // The FAT32 steps keep the cluster count above the FAT16 range: 33 MiB is 67584 sectors,
      // enough at one sector per cluster but not at two. The 0 refuses any cluster size, so FAT32
      // at exactly 32 MiB passes parse_token and is turned down later.
      if (s <= 32) return 0;
      if (s <= 64) return 1;
      if (s <= 128) return 2;
      if (s <= 256) return 4;
      if (s <= 512) return 8;
      if (s <= 1024) return 16;
      if (s <= 2048) return 32;
      if (s <= 4096) return 64;
      return 128;
    default: return kMaxSpc;
  }
}

// ---- exFAT layout -------------------------------------------------------

struct exfat_layout {
  uint32_t volume_start;  // partition offset on the medium
  uint32_t fat_offset;    // sectors from the volume start
  uint32_t fat_length;
  uint32_t heap_offset;
  uint32_t clusters;
  uint32_t spc;
  uint32_t bitmap_bytes;
  uint32_t bitmap_clusters;  // from cluster 2
  uint32_t upcase_clusters;  // after the bitmap
  uint32_t root_cluster;     // after the up-case table
};

// Derives the positions of the bitmap, up-case table and root, which lie back to back from cluster
// 2; clusters and spc must be set first. With 1000000 clusters of 64 sectors the bitmap has 125000
// bytes and fills 4 clusters of 32768, so a one-cluster table puts the root at cluster 7.
void exfat_place(exfat_layout* l) {
  const uint32_t cb = l->spc * FAT_SECTOR_SIZE;
  l->bitmap_bytes = (l->clusters + 7) / 8;
  l->bitmap_clusters = (l->bitmap_bytes + cb - 1) / cb;
  l->upcase_clusters = (EXFAT_UPCASE_BYTES + cb - 1) / cb;
  l->root_cluster = 2 + l->bitmap_clusters + l->upcase_clusters;
}

// The partition offset also fixes the inner layout: its first half goes to the boot regions and
// padding, its second half to the FAT, and the heap follows. With volume_start 32768 the FAT is
// 16384 sectors at offset 16384 and the heap begins at offset 32768. The cluster size must be
// nonzero, as it is a divisor here.
void exfat_layout_of_param(const fat_format_param* p, exfat_layout* l) {
  l->volume_start = p->volume_start;
  l->fat_offset = p->volume_start / 2;
  l->fat_length = p->volume_start / 2;
  l->heap_offset = p->volume_start;
  l->spc = p->sectors_per_cluster;
  l->clusters = p->volume_sectors > p->volume_start ? (p->volume_sectors - p->volume_start) / l->spc : 0;
  exfat_place(l);
}

// The layout an exFAT boot sector describes; false when it is none of ours.
bool exfat_layout_of_boot(const uint8_t* bs, exfat_layout* l) {
  // Takes 512-byte sectors (shift 9) and clusters of up to 1024 sectors (shift 10), the largest
  // size valid_spc allows.
  if (memcmp(bs + 3, "EXFAT   ", 8) || bs[108] != 9 || bs[109] > 10) return false;
  l->volume_start = load_le32(bs + 64);
  l->fat_offset = load_le32(bs + 80);
  l->fat_length = load_le32(bs + 84);
  l->heap_offset = load_le32(bs + 88);
  l->clusters = load_le32(bs + 92);
  l->spc = 1u << bs[109];
  exfat_place(l);
  // The root position is recomputed from the cluster count and compared with the stored one, so a
  // volume that places its bitmap or up-case table differently is refused.
  return l->root_cluster == load_le32(bs + 96);
}

bool exfat_layout_ok(const exfat_layout& l, uint32_t volume_sectors) {
  if (l.fat_offset < kExfatMinFatOffset) return false;
  // Two entries come on top of the clusters because numbering starts at 2. The sums are done in 64
  // bits so that large counts cannot wrap and pass.
  if (static_cast<uint64_t>(l.clusters) + 2 > static_cast<uint64_t>(l.fat_length) * (FAT_SECTOR_SIZE / 4)) return false;
  if (l.fat_offset + l.fat_length > l.heap_offset) return false;
  // Clusters 2 to root_cluster are in use from the start, which makes root_cluster - 1 of them;
  // the heap must hold at least that many.
  if (l.clusters > kExfatMaxClusters || l.clusters < l.root_cluster - 1) return false;
  // The clusters in use at the start are marked in the bitmap's first sector.
  if (l.root_cluster - 1 > FAT_SECTOR_SIZE * 8) return false;
  return static_cast<uint64_t>(l.heap_offset) + static_cast<uint64_t>(l.clusters) * l.spc <= volume_sectors;
}

// ---- buffers and writes ---------------------------------------------------

uint8_t* pool_get(uint32_t bytes) {
  VP blk = nullptr;
  if (tget_mpl(kPool, bytes, &blk, kPoolWait) != E_OK) return nullptr;
  return static_cast<uint8_t*>(blk);
}

int pool_put(uint8_t* blk) { return rel_mpl(kPool, blk) == E_OK ? 0 : -1; }

// Writes count zero sectors from first in runs of at most run sectors from
// buf (zeroed here).
int write_zeros(fat_write_fn write, uint8_t* buf, uint32_t run, uint32_t first, uint32_t count) {
  // The buffer must hold run sectors. A count of 100 with a run of 32 is written as 32, 32, 32 and
  // 4; a count of 0 writes nothing but still clears the buffer.
  memset(buf, 0, run * FAT_SECTOR_SIZE);
  while (count) {
    const uint32_t n = count < run ? count : run;
    const int rc = write(buf, first, n);
    if (rc < 0) return rc;
    first += n;
    count -= n;
  }
  return 0;
}

// CHS bytes of a sector (cylinders above 1023 give the largest address).
void put_chs(uint8_t* e, uint32_t lba, uint32_t heads, uint32_t spt) {
  // Sectors count from 1, cylinders and heads from 0. With 255 heads and 63 sectors per track,
  // sector 8192 becomes cylinder 0, head 130, sector 3.
  uint32_t c = lba / (heads * spt), h = (lba / spt) % heads, s = lba % spt + 1;
  if (c > 1023) {
    c = 1023;
    h = heads - 1;
    s = spt;
  }
  e[0] = static_cast<uint8_t>(h);
  // The cylinder has ten bits; its top two share this byte with the sector number. The clamped
  // address for 255 heads and 63 sectors is stored as fe ff ff.
  e[1] = static_cast<uint8_t>((s & 0x3f) | ((c >> 2) & 0xc0));
  e[2] = static_cast<uint8_t>(c);
}

// Expects a sector already cleared by fat_make_boot_sector, since fields that do not apply are
// simply left zero.
void make_fat_boot_sector(const fat_format_param* p, uint8_t* b) {
  const bool f32 = is_fat32(p);
  b[0] = 0xeb;
  b[1] = f32 ? 0x58 : 0x3c;
  b[2] = 0x90;
  memcpy(b + 3, "MSWIN4.1", 8);
  store_le16(b + 11, FAT_SECTOR_SIZE);
  b[13] = static_cast<uint8_t>(p->sectors_per_cluster);
  store_le16(b + 14, reserved_of(p));
  b[16] = 2;
  store_le16(b + 17, root_entries_of(p));
  // The total goes into exactly one of two fields. Readers such as fat_detect_type take the 16-bit
  // one when it is nonzero, so it has to stay zero for FAT32 and for 65536 sectors or more.
  if (p->volume_sectors < 65536 && !f32)
    store_le16(b + 19, p->volume_sectors);
  else
    store_le32(b + 32, p->volume_sectors);
  b[21] = kMedia;
  store_le16(b + 24, p->sectors_per_track);
  store_le16(b + 26, p->heads);
  store_le32(b + 28, p->volume_start);
  uint8_t* ext = b + 36;
  if (f32) {
    store_le32(b + 36, p->fat_sectors);
    store_le32(b + 44, 2);  // root directory cluster
    store_le16(b + 48, 1);  // FSInfo sector
    store_le16(b + 50, 6);  // backup boot sector
    // FAT32 inserts 28 bytes of its own fields, which moves the common tail with the serial
    // number, label and type name from offset 36 to 64.
    ext = b + 64;
  } else {
    store_le16(b + 22, p->fat_sectors);
  }
  ext[0] = 0x80;
  ext[2] = 0x29;
  store_le32(ext + 3, FAT_SERIAL);
  memcpy(ext + 7, "NO NAME    ", 11);
  memcpy(ext + 18, p->fat_width == 12 ? "FAT12   " : f32 ? "FAT32   " : "FAT16   ", 8);
  put_sig(b);
}

// The volume start and length are 64-bit fields on the medium. The low halves are written here and
// the high halves stay zero from the clearing in fat_make_boot_sector.
void make_exfat_boot_sector(const fat_format_param* p, uint8_t* b) {
  exfat_layout l;
  exfat_layout_of_param(p, &l);
  b[0] = 0xeb;
  b[1] = 0x76;
  b[2] = 0x90;
  memcpy(b + 3, "EXFAT   ", 8);
  store_le32(b + 64, l.volume_start);
  store_le32(b + 72, p->volume_sectors);
  store_le32(b + 80, l.fat_offset);
  store_le32(b + 84, l.fat_length);
  store_le32(b + 88, l.heap_offset);
  store_le32(b + 92, l.clusters);
  store_le32(b + 96, l.root_cluster);
  store_le32(b + 100, EXFAT_SERIAL);
  store_le16(b + 104, 0x0100);
  b[108] = 9;
  b[109] = static_cast<uint8_t>(log2_of(l.spc));
  b[110] = 1;
  b[111] = 0x80;
  put_sig(b);
}

int create_fat32_boot_area(const fat_format_param* p, fat_write_fn write) {
  uint8_t bs[FAT_SECTOR_SIZE] = {}, fsi[FAT_SECTOR_SIZE] = {}, empty[FAT_SECTOR_SIZE] = {};
  fat_make_boot_sector(p, bs);
  store_le32(fsi, 0x41615252);
  store_le32(fsi + 484, 0x61417272);
  store_le32(fsi + 488, 0xffffffffu);  // free count unknown
  store_le32(fsi + 492, 0);
  put_sig(fsi);
  put_sig(empty);
  const uint32_t v = p->volume_start;
  // The second copy must start at sector 6, the backup position recorded in the boot sector at
  // offset 50.
  const uint32_t copies[2] = {v, v + 6};
  for (uint32_t at : copies) {
    int rc = write(bs, at, 1);
    if (rc >= 0) rc = write(fsi, at + 1, 1);
    if (rc >= 0) rc = write(empty, at + 2, 1);
    if (rc < 0) return rc;
  }
  return 0;
}

int create_exfat_boot_area(const fat_format_param* p, fat_write_fn write) {
  const uint32_t bytes = kExfatRegion * FAT_SECTOR_SIZE;
  uint8_t* r = pool_get(bytes);
  if (!r) {
    printk("get_mpl fail in create_boot_area");
    return -1;
  }
  memset(r, 0, bytes);
  fat_make_boot_sector(p, r);
  // Sectors 1 to 8 are the extended boot sectors, empty apart from their signature. Sector 9 takes
  // the flash parameters, sector 10 stays zero and sector 11 the checksum.
  for (uint32_t s = 1; s <= 8; ++s) put_sig(r + s * FAT_SECTOR_SIZE);
  uint8_t* oem = r + 9 * FAT_SECTOR_SIZE;
  memcpy(oem, kFlashGuid, sizeof kFlashGuid);
  store_le32(oem + 16, (p->volume_start / 2) * FAT_SECTOR_SIZE);  // erase block size
  // Covers sectors 0 to 10, so it has to be computed after they are complete. The value is then
  // repeated through the whole of sector 11.
  const uint32_t sum = exfat_boot_checksum(r, 11 * FAT_SECTOR_SIZE);
  for (uint32_t i = 0; i < FAT_SECTOR_SIZE; i += 4) store_le32(r + 11 * FAT_SECTOR_SIZE + i, sum);
  int rc = write(r, p->volume_start, kExfatRegion);
  // The backup region is an identical copy right behind the main one. A failed write skips what is
  // left but still releases the buffer.
  if (rc >= 0) rc = write(r, p->volume_start + kExfatRegion, kExfatRegion);
  pool_put(r);
  return rc < 0 ? rc : 0;
}

// Reserved FAT entries of the first FAT sector.
void fat_head(const fat_format_param* p, uint8_t* s) {
  // The sector must arrive cleared, because the entries not set here have to read as free. For
  // exFAT the chains from cluster 2 on are added later by exfat_make_root.
  switch (p->fat_width) {
    case 12:
      s[0] = kMedia;
      s[1] = s[2] = 0xff;
      break;
    case 16:
      s[0] = kMedia;
      s[1] = s[2] = s[3] = 0xff;
      break;
    case 32:
      store_le32(s, 0x0fffff00u | kMedia);
      store_le32(s + 4, 0x0fffffffu);
      store_le32(s + 8, 0x0fffffffu);  // cluster 2: the root directory
      break;
    default:
      store_le32(s, 0xffffff00u | kMedia);
      store_le32(s + 4, 0xffffffffu);
      break;
  }
}

// Sets FAT entry c (exFAT, 32 bits) to v through a read-modify-write of its
// sector; *cached keeps the sector last read in sec.
int exfat_set_entry(const exfat_layout& l, uint32_t c, uint32_t v, uint8_t* sec, uint32_t* cached, fat_write_fn write,
                    fat_read_fn read) {
  // A sector holds 128 entries: cluster 130 is entry 2 of the second FAT sector, at byte 8.
  const uint32_t at = l.volume_start + l.fat_offset + c / (FAT_SECTOR_SIZE / 4);
  // Moving to another sector first writes the edited one back, so the last sector stays unwritten
  // until the caller flushes it. A *cached of 0 means nothing is held, which works because sector
  // 0 lies before the FAT in a checked layout. After an error the caller must stop without
  // flushing, as sec and *cached may no longer agree.
  if (*cached != at) {
    if (*cached) {
      const int rc = write(sec, *cached, 1);
      if (rc < 0) return rc;
    }
    const int rc = read(sec, at, 1);
    if (rc < 0) return rc;
    *cached = at;
  }
  store_le32(sec + (c % (FAT_SECTOR_SIZE / 4)) * 4, v);
  return 0;
}

// Links clusters first .. first + n - 1 into one chain.
int exfat_chain(const exfat_layout& l, uint32_t first, uint32_t n, uint8_t* sec, uint32_t* cached, fat_write_fn write,
                fat_read_fn read) {
  // Three clusters from 2 give 2 to 3, 3 to 4 and an end mark in 4. A count of 0 changes nothing.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = first + i, next = i + 1 == n ? 0xffffffffu : c + 1;
    const int rc = exfat_set_entry(l, c, next, sec, cached, write, read);
    if (rc < 0) return rc;
  }
  return 0;
}

// Cluster numbers start at 2, so c must not be smaller. With volume start and heap offset both
// 32768 and 64 sectors per cluster, cluster 3 begins at sector 65600.
uint32_t cluster_sector(const exfat_layout& l, uint32_t c) { return l.volume_start + l.heap_offset + (c - 2) * l.spc; }

// Writes n clusters from c: zeros, with the first bytes taken from head.
int exfat_write_clusters(const exfat_layout& l, uint32_t c, uint32_t n, const uint8_t* head, uint32_t head_len,
                         uint8_t* buf, uint32_t buf_sectors, fat_write_fn write) {
  const uint32_t total = n * l.spc;
  for (uint32_t done = 0; done < total;) {
    const uint32_t k = total - done < buf_sectors ? total - done : buf_sectors;
    // Cleared for each run because the buffer still holds the previous one. The head may span
    // several runs, so head must not lie inside buf.
    memset(buf, 0, k * FAT_SECTOR_SIZE);
    const uint32_t off = done * FAT_SECTOR_SIZE;
    if (off < head_len) {
      const uint32_t m = head_len - off < k * FAT_SECTOR_SIZE ? head_len - off : k * FAT_SECTOR_SIZE;
      memcpy(buf, head + off, m);
    }
    const int rc = write(buf, cluster_sector(l, c) + done, k);
    if (rc < 0) return rc;
    done += k;
  }
  return 0;
}

// Bitmap head with the clusters 2 .. last in use; bytes are cleared first.
void exfat_bitmap_head(uint8_t* head, uint32_t bytes, uint32_t used) {
  // Bit 0 stands for cluster 2. Six used clusters, 2 to 7, give a first byte of 3f. The caller
  // keeps used within bytes * 8.
  memset(head, 0, bytes);
  for (uint32_t i = 0; i < used; ++i) head[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}

// Fills three 32-byte entries. The rest of the root cluster is zeroed by exfat_write_clusters, and
// a zero entry type ends the directory.
void exfat_root_entries(const exfat_layout& l, uint8_t* r) {
  memset(r, 0, 96);
  r[0] = 0x03;   // volume label, no label
  r[32] = 0x81;  // allocation bitmap
  store_le32(r + 32 + 20, 2);
  store_le32(r + 32 + 24, l.bitmap_bytes);
  r[64] = 0x82;  // up-case table
  store_le32(r + 64 + 4, EXFAT_UPCASE_CHECKSUM);
  store_le32(r + 64 + 20, 2 + l.bitmap_clusters);
  store_le32(r + 64 + 24, EXFAT_UPCASE_BYTES);
}

}  // namespace

extern "C" {

// Sets the type, width and cluster size and resets the requested start and reserved count; the
// medium must be filled in beforehand because the low-level tokens read it. Returns 0, -1 for an
// unsupported choice or -2 for a failed low-level erase.
int fat_parse_format_param(uint32_t size_mb, char* params, fat_format_param* p) {
  const uint32_t s = size_mb;
  p->partition_type = FAT_TYPE_AUTO;
  p->sectors_per_cluster = FAT_SPC_AUTO;
  p->requested_start = 0;
  p->reserved_sectors = 0;
  // Commas are overwritten with terminators, so params must be writable. A null or empty string
  // leaves the choices automatic, and an empty token ends the parse: in "fat16,,spc=8" the cluster
  // size is not seen.
  for (char* tok = params; tok && *tok;) {
    char* comma = strchr(tok, ',');
    if (comma) *comma = '\0';
    const int rc = parse_token(s, tok, p);
    if (rc) return rc;
    tok = comma ? comma + 1 : nullptr;
  }
  if (p->partition_type == FAT_TYPE_AUTO) p->partition_type = auto_type(s);
  switch (p->partition_type) {
    case FAT_PTYPE_FAT12: p->fat_width = 12; break;
    case FAT_PTYPE_FAT16_SMALL:
    case FAT_PTYPE_FAT16: p->fat_width = 16; break;
    case FAT_PTYPE_EXFAT: p->fat_width = FAT_WIDTH_EXFAT; break;
    default: p->fat_width = 32; break;
  }
  if (p->sectors_per_cluster == FAT_SPC_AUTO) p->sectors_per_cluster = auto_spc(p->fat_width, s);
  if (!is_exfat(p)) {
    // The most MiB the width can address: 2^width clusters of 512 bytes are 2^(width - 11) MiB per
    // sector of cluster size. FAT16 with 4 sectors per cluster reaches 4 << 5 = 128 MiB.
    const uint64_t limit = static_cast<uint64_t>(p->sectors_per_cluster) << (p->fat_width - 11);
    if (s > limit) {
      printk("Can't support this format for this disk size!");
      return -1;
    }
  }
  if (p->sectors_per_cluster > max_spc(p->fat_width, s)) {
    printk("Can't support this spc for this disk size!");
    return -1;
  }
  return 0;
}

uint32_t fat_size_by_sectors(uint32_t width, uint32_t total, uint32_t reserved, uint32_t root_sectors, uint32_t spc) {
  // Returns 0 when no data area is left; the 64-bit sum keeps a large reserved count from wrapping
  // past the test.
  if (!spc || static_cast<uint64_t>(reserved) + root_sectors >= total) return 0;
  const uint32_t data = total - reserved - root_sectors;
  int64_t n = data / spc + (width == 32 ? 3 : 2);
  // Starts by giving the sectors left over after whole clusters to the two FATs, then trades
  // clusters for FAT space until the entries fit. FAT16 with 16384 sectors, 1 reserved, 16 root
  // and 2 per cluster needs 8185 entries at first and settles at 32 sectors, which hold 8192
  // against 8153 needed.
  uint64_t f = (data % spc) / 2;
  while (!fat_holds(width, f, static_cast<uint64_t>(n))) {
    // A one-sector cluster cannot be split between two FATs, so two clusters go at a time, one
    // sector to each copy.
    if (spc == 1) {
      f += 1;
      n -= 2;
    } else {
      f += spc / 2;
      n -= 1;
    }
    if (n <= 2) return 0;
  }
  return static_cast<uint32_t>(f);
}

uint32_t fat_size_by_clusters(uint32_t width, uint32_t clusters, uint32_t step) {
  if (!step) step = 1;
  uint64_t f = 1, n = clusters;
  while (!fat_holds(width, f, n)) {
    ++f;
    // Every step sectors of FAT cost one cluster, which lowers the entries needed. For FAT16 with
    // 1000 clusters and step 4, four sectors hold 1024 entries against 999 and end the search.
    if (f % step == 0) n = clusters > f / step ? clusters - f / step : 0;
  }
  return static_cast<uint32_t>(f);
}

uint32_t fat_layout_clusters(const fat_format_param* p) {
  if (!valid_spc(p->sectors_per_cluster)) return 0;
  if (is_exfat(p)) {
    exfat_layout l;
    exfat_layout_of_param(p, &l);
    return l.clusters;
  }
  // Counts two FAT copies and needs fat_sectors to be set already. Returns 0 when the overhead
  // fills the volume.
  const uint64_t overhead = static_cast<uint64_t>(reserved_of(p)) + root_sectors_of(p) + 2ull * p->fat_sectors;
  if (overhead >= p->volume_sectors) return 0;
  return static_cast<uint32_t>((p->volume_sectors - overhead) / p->sectors_per_cluster);
}

int fat_check_layout(const fat_format_param* p) {
  bool ok = valid_spc(p->sectors_per_cluster) && p->volume_sectors > 0;
  if (ok && is_exfat(p)) {
    exfat_layout l;
    exfat_layout_of_param(p, &l);
    ok = exfat_layout_ok(l, p->volume_sectors);
  } else if (ok) {
    const uint32_t n = fat_layout_clusters(p);
    // The count must fall in the range of the chosen width, because readers derive the type from
    // it: a FAT16 volume with 4084 clusters would be taken for FAT12.
    const uint32_t lo = p->fat_width == 12 ? 1 : p->fat_width == 16 ? kFat12MaxClusters + 1 : kFat16MaxClusters + 1;
    const uint32_t hi = p->fat_width == 12   ? kFat12MaxClusters
                        : p->fat_width == 16 ? kFat16MaxClusters
                                             : kFat32MaxClusters;
    ok = (p->fat_width == 12 || p->fat_width == 16 || p->fat_width == 32) && p->sectors_per_cluster <= 128 && n >= lo &&
         n <= hi && fat_holds(p->fat_width, p->fat_sectors, static_cast<uint64_t>(n) + 2);
  }
  if (!ok) printk("Can't support this format for this disk size!");
  return ok ? 0 : -1;
}

void fat_make_mbr(const fat_format_param* p, uint8_t* s) {
  memset(s, 0, FAT_SECTOR_SIZE);
  // Zero geometry falls back to 255 heads and 63 sectors, which also keeps put_chs from dividing
  // by zero. One partition entry is filled and the other three stay zero.
  const uint32_t heads = p->heads ? p->heads : 255, spt = p->sectors_per_track ? p->sectors_per_track : 63;
  uint8_t* e = s + 446;
  e[0] = 0x80;
  put_chs(e + 1, p->volume_start, heads, spt);
  e[4] = static_cast<uint8_t>(p->partition_type == FAT_PTYPE_EXFAT ? FAT_MBR_TYPE_EXFAT : p->partition_type);
  put_chs(e + 5, p->partition_end, heads, spt);
  store_le32(e + 8, p->volume_start);
  store_le32(e + 12, p->volume_sectors);
  put_sig(s);
}

// Does not check the parameters; the exFAT path divides by the cluster size, so run
// fat_check_layout first.
void fat_make_boot_sector(const fat_format_param* p, uint8_t* s) {
  memset(s, 0, FAT_SECTOR_SIZE);
  if (is_exfat(p))
    make_exfat_boot_sector(p, s);
  else
    make_fat_boot_sector(p, s);
}

int create_boot_area(const fat_format_param* p, fat_write_fn write) {
  // Checked again because this function can be called on its own, before anything is written.
  if (fat_check_layout(p)) return -1;
  if (is_exfat(p)) return create_exfat_boot_area(p, write);
  if (is_fat32(p)) return create_fat32_boot_area(p, write);
  uint8_t bs[FAT_SECTOR_SIZE];
  fat_make_boot_sector(p, bs);
  const int rc = write(bs, p->volume_start, 1);
  return rc < 0 ? rc : 0;
}

int create_fat(const fat_format_param* p, const uint8_t* boot_sector, fat_write_fn write) {
  const bool ex = is_exfat(p);
  const uint32_t run = ex ? kExfatFatRun : kFatRun;
  uint8_t* buf = pool_get(run * FAT_SECTOR_SIZE);
  if (!buf) {
    printk("get_mpl() failed for create_fat buffer");
    return -1;
  }
  const uint32_t v = p->volume_start;
  const uint32_t copies = ex ? 1 : 2;
  const uint32_t length = ex ? load_le32(boot_sector + 84) : p->fat_sectors;
  const uint32_t first = ex ? v + load_le32(boot_sector + 80) : v + reserved_of(p);
  int rc = 0;
  // A FAT length of 0 skips the loop, which also keeps length - 1 from wrapping to a huge count.
  for (uint32_t k = 0; k < copies && rc >= 0 && length; ++k) {
    const uint32_t at = first + k * length;
    rc = write_zeros(write, buf, run, at + 1, length - 1);
    if (rc >= 0) {
      memset(buf, 0, FAT_SECTOR_SIZE);
      fat_head(p, buf);
      rc = write(buf, at, 1);
    }
  }
  // A new volume starts with an empty root directory, whatever the medium
  // held before.
  if (rc >= 0 && !ex) {
    // The root area of FAT12 and FAT16, or cluster 2 of FAT32, starts right behind the second FAT.
    // With 1 reserved sector and 32-sector FATs, the copies are at 1 and 33 and the root at 65
    // from the volume start. The exFAT root is left to exfat_make_root.
    const uint32_t root = first + copies * length;
    rc = is_fat32(p) ? write_zeros(write, buf, run, root + root_sectors_of(p), p->sectors_per_cluster)
                     : write_zeros(write, buf, run, root, root_sectors_of(p));
  }
  if (pool_put(buf)) {
    printk("rel_mpl() failed for create_fat buffer");
    return -1;
  }
  return rc < 0 ? rc : 0;
}

// Run it after create_fat: it edits FAT sectors by reading them back and keeps whatever the other
// entries contain, so the FAT must already be zeroed.
int exfat_make_root(const uint8_t* bs, fat_write_fn write, fat_read_fn read) {
  exfat_layout l;
  if (!exfat_layout_of_boot(bs, &l)) return -1;
  const uint32_t buf_sectors = kExfatFatRun;
  // One block serves three uses: 176 sectors of write buffer, the FAT sector being edited and the
  // head sector.
  uint8_t* buf = pool_get(buf_sectors * FAT_SECTOR_SIZE + 2 * FAT_SECTOR_SIZE);
  if (!buf) return -1;
  uint8_t* sec = buf + buf_sectors * FAT_SECTOR_SIZE;  // FAT sector being edited
  uint8_t* head = sec + FAT_SECTOR_SIZE;               // bitmap or root head
  uint32_t cached = 0;
  const uint32_t up = 2 + l.bitmap_clusters;
  int rc = exfat_chain(l, 2, l.bitmap_clusters, sec, &cached, write, read);
  if (rc >= 0) rc = exfat_chain(l, up, l.upcase_clusters, sec, &cached, write, read);
  if (rc >= 0) rc = exfat_chain(l, l.root_cluster, 1, sec, &cached, write, read);
  // Writes the last edited FAT sector, which exfat_set_entry leaves in memory.
  if (rc >= 0 && cached) rc = write(sec, cached, 1);
  const uint32_t used = l.root_cluster - 1;  // clusters 2 .. root
  // The bitmap head covers the clusters in use (at most 512 * 8 of them).
  if (rc >= 0 && used > FAT_SECTOR_SIZE * 8) rc = -1;
  if (rc >= 0) {
    exfat_bitmap_head(head, FAT_SECTOR_SIZE, used);
    // The head covers the first bitmap sector; the remaining bitmap is written as zeros, marking
    // those clusters free.
    rc = exfat_write_clusters(l, 2, l.bitmap_clusters, head, FAT_SECTOR_SIZE, buf, buf_sectors, write);
  }
  if (rc >= 0)
    rc =
        exfat_write_clusters(l, up, l.upcase_clusters, exfat_upcase_table, EXFAT_UPCASE_BYTES, buf, buf_sectors, write);
  if (rc >= 0) {
    exfat_root_entries(l, head);
    rc = exfat_write_clusters(l, l.root_cluster, 1, head, 96, buf, buf_sectors, write);
  }
  pool_put(buf);
  return rc < 0 ? rc : 0;
}

// Updates fat_sectors and possibly sectors_per_cluster in p. Returns the first negative result,
// and steps already written are not undone.
int fat_format_volume(fat_format_param* p, int with_mbr, fat_write_fn write, fat_read_fn read) {
  if (is_exfat(p)) {
    p->fat_sectors = p->volume_start / 2;
  } else {
    for (;;) {
      p->fat_sectors = fat_size_by_sectors(p->fat_width, p->volume_sectors, reserved_of(p), root_sectors_of(p),
                                           p->sectors_per_cluster);
      // Just above the FAT12 range a FAT16 volume needs smaller clusters.
      if (p->fat_width != 16 || p->sectors_per_cluster <= 1 || fat_layout_clusters(p) > kFat12MaxClusters) break;
      // The FAT size depends on the cluster size, so it is recomputed after each halving. A FAT16
      // volume of 8192 sectors with default reserved and root areas has 4071 clusters at 2 sectors
      // each, too few, and 8111 at 1.
      p->sectors_per_cluster = static_cast<uint16_t>(p->sectors_per_cluster / 2);
    }
  }
  // Comes before the first write, so a refused layout leaves the medium as it was.
  if (fat_check_layout(p)) return -1;
  uint8_t s[FAT_SECTOR_SIZE];
  if (with_mbr) {
    fat_make_mbr(p, s);
    const int rc = write(s, 0, 1);
    if (rc < 0) return rc;
  }
  int rc = create_boot_area(p, write);
  if (rc < 0) return rc;
  // create_boot_area builds its sector in a buffer of its own, so it is made again here for the
  // two steps that read the exFAT layout from it.
  fat_make_boot_sector(p, s);
  if ((rc = create_fat(p, s, write)) < 0) return rc;
  if (is_exfat(p) && (rc = exfat_make_root(s, write, read)) < 0) return rc;
  return 0;
}

int fat_detect_type(const uint8_t* b) {
  if (b[510] != 0x55 || b[511] != 0xaa) return 0;
  const uint32_t bps = load_le16(b + 11);
  // exFAT keeps bytes 11 to 52 zero, so an impossible sector size there points to exFAT, and a
  // nonzero byte in that range rules it out.
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    for (uint32_t i = 11; i <= 52; ++i)
      if (b[i]) return 0;
    // Cluster sizes up to 32 MiB, as exFAT allows them.
    const uint32_t bps_shift = b[108], spc_shift = b[109];
    if (bps_shift < 9 || bps_shift > 12 || bps_shift + spc_shift > 25) return 0;
    return FAT_PTYPE_EXFAT;
  }
  const uint32_t spc = b[13];
  if (spc == 0 || (spc & (spc - 1)) || spc > 128 || spc * bps > 65536) return 0;
  const uint32_t total = load_le16(b + 19) ? load_le16(b + 19) : load_le32(b + 32);
  const uint32_t fat = load_le16(b + 22) ? load_le16(b + 22) : load_le32(b + 36);
  const uint32_t root = (load_le16(b + 17) * 32 + bps - 1) / bps;
  const uint64_t overhead = load_le16(b + 14) + static_cast<uint64_t>(b[16]) * fat + root;
  // Rejects missing fields, and an overhead that would make the subtraction below go negative.
  if (!load_le16(b + 14) || !b[16] || !fat || overhead >= total) return 0;
  const uint32_t clusters = static_cast<uint32_t>((total - overhead) / spc);
  // The type follows from the cluster count and not from the type name in the sector. The small
  // FAT16 type is not told apart and comes back as FAT16.
  if (clusters < 4085) return FAT_PTYPE_FAT12;
  if (clusters < 65525) return FAT_PTYPE_FAT16;
  return FAT_PTYPE_FAT32;
}

uint32_t exfat_boot_checksum(const uint8_t* r, uint32_t bytes) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    // The volume flags (106, 107) and percent in use (112) change while the volume is used, so
    // they are left out. The offsets count from the start of the region and r must therefore begin
    // at the boot sector.
    if (i == 106 || i == 107 || i == 112) continue;
    // Rotates right by one bit and adds the byte, wrapping at 32 bits: a sum of 1 and a byte of 3
    // give 80000003 in hex.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + r[i];
  }
  return sum;
}

}  // extern "C"
