// Firmware update from a file with backup and restore (see fw_update.h).
#include "src/fio/fwupdate/fw_update.h"

#include <stdio.h>
#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/nand/nvd.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

constexpr const char* kPartName[NAND_PARTS] = {"mp-raw", "mp-stg2", "mp-stg", "mp-pref", "mp-calib"};
constexpr uint32_t kStoreIds[2] = {5, 32};
constexpr uint32_t kPathUnits = 64;  // paths built here, in either code mode
// Drives that can take the backups, in the order they are tried.
constexpr int kBackupDrives[3] = {'d', 'a', 'g'};

uint32_t div_up(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

bool nand_boot() { return flash_get_boot_device() == FLASH_BOOT_NAND; }

struct align_buf {
  void *p = nullptr, *raw = nullptr;
  explicit align_buf(uint32_t n) {
    if (get_align_buf(&p, &raw, n ? n : 32, 32, ALIGN_BUF_POOL_GENERAL) < 0) p = raw = nullptr;
  }
  ~align_buf() {
    if (raw && rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) < 0) printk("rel_align_buf failed");
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(p); }
};

// ---- paths in the caller's code mode ----

bool wide() { return fs_get_codemode() == 1; }

// An ASCII text as a path of the caller's code mode.
struct mode_path {
  uint16_t units[kPathUnits];
  explicit mode_path(const char* s) {
    uint8_t* b = reinterpret_cast<uint8_t*>(units);
    uint32_t i = 0;
    for (; s[i] && i + 1 < kPathUnits; ++i) {
      if (wide())
        units[i] = static_cast<uint8_t>(s[i]);
      else
        b[i] = static_cast<uint8_t>(s[i]);
    }
    if (wide())
      units[i] = 0;
    else
      b[i] = 0;
  }
  const void* get() const { return units; }
};

// A path of the caller's code mode as bytes (units above 0xff as '?'),
// at most n - 1 characters, terminated.
void narrow(const void* path, char* out, uint32_t n) {
  uint32_t i = 0;
  if (wide()) {
    const uint8_t* p = static_cast<const uint8_t*>(path);
    for (; i + 1 < n; ++i) {
      const uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
      if (!u) break;
      out[i] = u < 0x100 ? static_cast<char>(u) : '?';
    }
  } else {
    const char* p = static_cast<const char*>(path);
    for (; i + 1 < n && p[i]; ++i) out[i] = p[i];
  }
  out[i] = 0;
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The drive of a path: its own letter, else the current drive's.
int drive_of(const char* path) {
  if (path[0] && path[1] == ':') return lower(path[0]);
  const int l = ff_get_drive_letter(mode_path("x").get());
  return l < 0 ? 'a' : lower(l);
}

void backup_name(char* out, int drive, int store) {
  snprintf(out, 16, "%c:\\%s%u.bin", drive & 0x7f, "nvd_", static_cast<unsigned>(store) % 10u);
}

// ---- the context as a file record ----

bool terminated(const char* s, uint32_t n) { return memchr(s, 0, n) != nullptr; }

// ---- storage layout from a firmware header ----

struct layout_params {
  uint64_t bytes[NAND_PARTS];
  uint32_t zone_limit[NAND_PARTS], spare_ratio[NAND_PARTS], min_spare[NAND_PARTS], copies[NAND_PARTS];
};

void params_of(const uint8_t* h, layout_params* p) {
  for (uint32_t k = 0; k < NAND_PARTS; ++k) {
    p->bytes[k] = load_le32(h + 260 + 4 * (15 + k));
    p->zone_limit[k] = load_le32(h + 388 + 4 * k);
    p->spare_ratio[k] = load_le32(h + 428 + 4 * k);
    p->min_spare[k] = load_le32(h + 468 + 4 * k);
    p->copies[k] = load_le32(h + 508 + 4 * k);
  }
}

uint32_t zones_of(uint32_t n, uint32_t z) { return n <= z ? 1 : div_up(n, z); }
uint32_t spare_of(uint32_t n, const layout_params& p, uint32_t k) {
  const uint32_t s =
      div_up(static_cast<uint64_t>(n / zones_of(n, p.zone_limit[k])) * p.spare_ratio[k], p.zone_limit[k]);
  return s > p.min_spare[k] ? s : p.min_spare[k];
}

// End of the firmware partitions the header's sizes of ids 0-14 give.
uint64_t firmware_end(const nand_device* dev, const uint8_t* h) {
  const uint64_t bb = static_cast<uint64_t>(dev->page_size) * dev->pages_per_block;
  uint64_t end = 0;
  for (uint32_t i = 0; i < FW_PART_FIRMWARE; ++i) end += (load_le32(h + 260 + 4 * i) + bb - 1) / bb;
  return end;
}

// Files a header's partition into a layout with its own parameters.
void layout_part(nand_layout* lay, const layout_params& p, uint32_t n, uint32_t k) {
  if (n == 0) return;
  lay->spare[k] = spare_of(n, p, k);
  lay->blocks[k] = n + lay->spare[k];
  lay->zones[k] = zones_of(n, p.zone_limit[k]);
  lay->tbl_copies[k] = p.copies[k];
}

bool same_layout(const nand_layout& a, const nand_layout& b, uint32_t k) {
  return a.start[k] == b.start[k] && a.blocks[k] == b.blocks[k] && a.spare[k] == b.spare[k] &&
         a.zones[k] == b.zones[k] && a.tbl_copies[k] == b.tbl_copies[k];
}

// The drives the post-process erases by a layout's changed flags.
bool drive_erased(int drive, const uint8_t changed[NAND_PARTS]) {
  return (drive == 'a' && changed[NAND_PART_STG]) || (drive == 'g' && changed[NAND_PART_STG2]);
}

// The changed flags a firmware file gives against the current layout: 0,
// 1 layout does not fit, -1 no such layout, -2 file not readable.
int plan_file(const void* path, uint8_t changed[NAND_PARTS]) {
  memset(changed, 0, NAND_PARTS);
  const nand_device* dev = flash_get_dev();
  if (!dev) return -1;
  uint8_t h[FW_FILE_HEADER_SIZE];
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return -2;
  const bool ok = ff_fread(h, 1, sizeof h, f) == sizeof h;
  ff_fclose(f);
  if (!ok || fw_check_file_header(h) < 0) return -2;
  nand_layout lay;
  const int r = fw_plan_layout(dev, h, &lay);
  if (r != 0) return r;
  for (uint32_t k = 0; k < NAND_PARTS; ++k) changed[k] = same_layout(lay, dev->layout, k) ? 0 : 1;
  return 0;
}

// ---- backup files ----

// Reads a backup file's context and checks it whole (size, record, CRC):
// true for a complete backup of store.
bool read_backup(const char* name, int store, fw_update_ctx* out) {
  mode_path p(name);
  FF_STAT st;
  if (ff_fstat(p.get(), &st) < 0 || st.size < FW_BACKUP_DATA) return false;
  FF_FILE* f = ff_fopen(p.get(), "r");
  if (!f) return false;
  uint8_t rec[FW_CTX_SIZE + 8];
  bool ok = ff_fread(rec, 1, sizeof rec, f) == sizeof rec && fw_ctx_decode(rec, out) == 0 &&
            crc32_compute(rec, FW_CTX_SIZE) == load_le32(rec + FW_CTX_SIZE);
  const fw_store_rec& s = out->store[store];
  ok = ok && s.count == kStoreIds[store] && st.size == FW_BACKUP_DATA + static_cast<uint64_t>(s.total) &&
       strcmp(s.path, name) == 0;
  ok = ok && crc32_file(f, FW_BACKUP_DATA, static_cast<int32_t>(s.total)) == load_le32(rec + FW_CTX_SIZE + 4);
  ff_fclose(f);
  return ok;
}

// True when every object the store holds equals its copy in the backup.
bool store_within_backup(int store, const fw_store_rec& s, const nvd_info& info) {
  mode_path p(s.path);
  FF_FILE* f = ff_fopen(p.get(), "r");
  if (!f) return false;
  bool ok = true;
  for (uint32_t id = 0; ok && id < info.id_count && id < 32; ++id) {
    const uint32_t n = info.obj[id].size;
    if (!n) continue;
    align_buf live(n), saved(n);
    ok = live.p && saved.p && n == s.size[id] && nvd_api_load(store, static_cast<int>(id), live.p, n) == 0 &&
         ff_fseek(f, FW_BACKUP_DATA + static_cast<int64_t>(s.offset[id]), 0) == 0 && ff_fread(saved.p, 1, n, f) == n &&
         memcmp(live.p, saved.p, n) == 0;
  }
  ff_fclose(f);
  return ok;
}

// Writes the backup file of one store: 0 or -17 (-18 for the final seek,
// the close's code when the close fails). The data goes first, then the
// context and the two CRC-32s (context, data) that mark the file complete.
int write_backup(int store, fw_update_ctx* ctx) {
  const char* sname = nvd_store_name(store);
  fw_store_rec& s = ctx->store[store];
  align_buf buf(s.largest);
  if (!buf.p) return -17;
  mode_path p(s.path);
  FF_FILE* f = ff_fopen(p.get(), "w");
  // A backup file cut short by a power loss may not open for writing:
  // it is removed and made again.
  if (!f && ff_remove(p.get()) == 0) f = ff_fopen(p.get(), "w");
  if (!f) {
    printk("fopen '%s' failed", s.path);
    return -17;
  }
  int r = ff_fseek(f, FW_BACKUP_DATA, 0) == 0 ? 0 : -17;
  uint32_t crc = 0xffffffffu;
  s.backed = 0;
  for (uint32_t id = 0; r == 0 && id < s.count; ++id) {
    const uint32_t n = s.size[id];
    if (!n) continue;
    if (nvd_api_load(store, static_cast<int>(id), buf.p, n) != 0) {
      r = -17;
      break;
    }
    ++s.backed;
    printk("%s object %d load", sname, static_cast<int>(id));
    const uint32_t w = ff_fwrite(buf.p, 1, n, f);
    if (w != n) {
      printk("ff_fwrite only (%d) but should be (%d)", static_cast<int>(w), static_cast<int>(n));
      r = -17;
    }
    crc = crc32_update(buf.p, n, crc);
  }
  if (r == 0 && ff_fseek(f, 0, 0) != 0) r = -18;
  if (r == 0) {
    uint8_t rec[FW_CTX_SIZE + 8];
    fw_ctx_encode(ctx, rec);
    store_le32(rec + FW_CTX_SIZE, crc32_compute(rec, FW_CTX_SIZE));
    store_le32(rec + FW_CTX_SIZE + 4, crc32_finish(crc));
    const uint32_t w = ff_fwrite(rec, 1, sizeof rec, f);
    if (w != sizeof rec) {
      printk("ff_fwrite only (%d) but should be (%d)", static_cast<int>(w), static_cast<int>(sizeof rec));
      r = -17;
    }
  }
  const int c = ff_fclose(f);
  if (c != 0) {
    printk("fclose failed");
    r = c;
  }
  return r;
}

// Backs up one store: 0, or negative with "%s backup failed" logged.
int backup_store(int store, fw_update_ctx* ctx, int drive) {
  const char* sname = nvd_store_name(store);
  nvd_info info;
  nvd_api_get_info(store, &info);
  fw_store_rec& s = ctx->store[store];
  memset(&s, 0, sizeof s);
  backup_name(s.path, drive, store);
  s.count = kStoreIds[store];
  for (uint32_t id = 0; id < s.count; ++id) {
    s.size[id] = id < info.id_count ? info.obj[id].size : 0;
    s.offset[id] = s.total;
    s.total += s.size[id];
    if (s.size[id] > s.largest) s.largest = s.size[id];
  }
  ctx->keep = 0;
  // A complete backup that holds everything the store holds now is kept:
  // it may be the only copy of objects an interrupted update erased.
  fw_update_ctx old;
  if (read_backup(s.path, store, &old) && store_within_backup(store, old.store[store], info)) {
    s = old.store[store];
    printk("%s backup kept from an earlier update", sname);
    return 0;
  }
  FF_DEVINFO dev;
  if (ff_getdev(drive, &dev) != 0) {
    printk("ff_getdev failed");
    printk("%s backup failed", sname);
    return -17;
  }
  const uint64_t space = dev.empty_clusters * dev.sectors_per_cluster * dev.bytes_per_sector;
  if (FW_BACKUP_DATA + static_cast<uint64_t>(s.total) > space) {
    printk("not enough space in %c to backup pref and calib data", drive);
    printk("%s backup failed", sname);
    return -17;
  }
  const int r = write_backup(store, ctx);
  if (r != 0) {
    printk("%s backup failed", sname);
    return r;
  }
  if (s.backed)
    printk("%s backup success", sname);
  else
    printk("%s no object load", sname);
  return 0;
}

// The drive the backups go to: the firmware file's, unless the update
// erases it; then the first other drive it keeps. -1 when none.
int backup_drive(const void* path, const char* narrow_path) {
  const int own = drive_of(narrow_path);
  uint8_t changed[NAND_PARTS];
  if (plan_file(path, changed) != 0 || !drive_erased(own, changed)) return own;
  for (const int d : kBackupDrives) {
    FF_DEVINFO dev;
    if (d != own && !drive_erased(d, changed) && ff_getdev(d, &dev) == 0) {
      printk("backups on %c: (%c: is erased by the new layout)", d, own);
      return d;
    }
  }
  printk("no drive keeps the backups through the update");
  return -1;
}

// Finds the backup of store for a post-process: on the file's drive, else
// on the others in the backup order. The drive, or -1.
int find_backup(int store, int own, fw_update_ctx* out) {
  char name[16];
  for (int k = -1; k < 3; ++k) {
    const int d = k < 0 ? own : kBackupDrives[k];
    if (k >= 0 && d == own) continue;
    backup_name(name, d, store);
    if (read_backup(name, store, out)) return d;
  }
  backup_name(name, own, store);
  printk("%s: fopen failed", name);
  return -1;
}

void ctx_init(fw_update_ctx* ctx, const void* path) {
  memset(ctx, 0, sizeof *ctx);
  narrow(path, ctx->path, sizeof ctx->path);
}

int stat_file(const void* path, const char* shown) {
  FF_STAT st;
  const int r = ff_fstat(path, &st);
  if (r < 0) printk("can't stat firmware file(%s)", shown);
  return r;
}

int pre_process(const void* path, fw_update_ctx* ctx) {
  printk("%s", "firmware program pre-process");
  const int drive = nand_boot() ? backup_drive(path, ctx->path) : -1;
  int r = -1;
  if (drive >= 0) {
    r = 0;
    for (int store = 0; store < 2 && r == 0; ++store) r = backup_store(store, ctx, drive);
  } else if (nand_boot()) {
    r = -17;
  }
  printk(r == 0 ? "%s success\n" : "%s failure\n", "firmware program pre-process");
  return r;
}

}  // namespace

extern "C" {

uint32_t crc32_file(FF_FILE* file, uint32_t offset, int32_t length) {
  align_buf b(65536);
  if (!b.p) return 0xffffffffu;
  if (ff_fseek(file, static_cast<int64_t>(offset), 0) != 0) return 0xffffffffu;
  uint32_t crc = 0xffffffffu;
  for (uint32_t left = length > 0 ? static_cast<uint32_t>(length) : 0; left;) {
    const uint32_t n = left < 65536 ? left : 65536;
    if (ff_fread(b.p, 1, n, file) != n) return 0xffffffffu;
    crc = crc32_update(b.p, n, crc);
    left -= n;
  }
  return crc32_finish(crc);
}

void fw_ctx_encode(const fw_update_ctx* ctx, uint8_t* out) {
  memset(out, 0, FW_CTX_SIZE);
  memcpy(out, ctx->path, 32);
  memcpy(out + 32, ctx->changed, NAND_PARTS);
  out[37] = ctx->keep;
  for (int s = 0; s < 2; ++s) {
    const fw_store_rec& r = ctx->store[s];
    uint8_t* o = out + 40 + FW_STORE_REC_SIZE * s;
    store_le32(o, r.count);
    store_le32(o + 4, r.backed);
    for (int i = 0; i < 32; ++i) {
      store_le32(o + 8 + 4 * i, r.offset[i]);
      store_le32(o + 136 + 4 * i, r.size[i]);
    }
    memcpy(o + 264, r.path, 16);
    store_le32(o + 280, r.total);
    store_le32(o + 284, r.largest);
  }
}

int fw_ctx_decode(const uint8_t* in, fw_update_ctx* ctx) {
  memset(ctx, 0, sizeof *ctx);
  memcpy(ctx->path, in, 32);
  memcpy(ctx->changed, in + 32, NAND_PARTS);
  ctx->keep = in[37];
  int ok = terminated(ctx->path, 32);
  for (int s = 0; s < 2; ++s) {
    fw_store_rec& r = ctx->store[s];
    const uint8_t* o = in + 40 + FW_STORE_REC_SIZE * s;
    r.count = load_le32(o);
    r.backed = load_le32(o + 4);
    for (int i = 0; i < 32; ++i) {
      r.offset[i] = load_le32(o + 8 + 4 * i);
      r.size[i] = load_le32(o + 136 + 4 * i);
    }
    memcpy(r.path, o + 264, 16);
    r.total = load_le32(o + 280);
    r.largest = load_le32(o + 284);
    // Counts within the store, offsets the running sums of the sizes, the
    // total their sum and the largest their maximum, the path terminated.
    ok = ok && r.count <= 32 && terminated(r.path, 16);
    uint64_t sum = 0;
    uint32_t big = 0, objects = 0;
    for (uint32_t i = 0; ok && i < 32; ++i) {
      ok = i < r.count ? r.offset[i] == sum : r.offset[i] == 0 && r.size[i] == 0;
      sum += r.size[i];
      if (r.size[i] > big) big = r.size[i];
      if (r.size[i]) ++objects;
    }
    ok = ok && sum == r.total && big == r.largest && r.backed <= objects;
    if (!ok) ctx->path[31] = 0;
  }
  for (uint8_t c : ctx->changed) ok = ok && c <= 1;
  return ok ? 0 : -1;
}

void fw_layout_partition(nand_layout* lay, const uint8_t* header, uint32_t n, uint32_t index) {
  layout_params p;
  params_of(header, &p);
  if (index < NAND_PARTS && p.zone_limit[index]) layout_part(lay, p, n, index);
}

int fw_plan_layout(const nand_device* dev, const uint8_t* h, nand_layout* lay) {
  memset(lay, 0, sizeof *lay);
  layout_params p;
  params_of(h, &p);
  for (uint32_t k = 0; k < NAND_PARTS; ++k)
    if (p.zone_limit[k] == 0 || p.copies[k] > 64) return -1;
  const uint64_t bb = static_cast<uint64_t>(dev->page_size) * dev->pages_per_block;
  const uint32_t total = dev->geometry[2] * dev->banks;
  const uint64_t first64 = firmware_end(dev, h);
  if (bb == 0 || first64 >= total) return 1;
  const uint32_t first = static_cast<uint32_t>(first64);
  for (uint32_t k = 0; k < NAND_PARTS; ++k)
    if (k != NAND_PART_STG && (p.bytes[k] + bb - 1) / bb > total) return 1;
  layout_part(lay, p, div_up(p.bytes[NAND_PART_PRF], bb), NAND_PART_PRF);
  layout_part(lay, p, div_up(p.bytes[NAND_PART_CAL], bb), NAND_PART_CAL);
  if (static_cast<uint64_t>(lay->blocks[NAND_PART_PRF]) + lay->blocks[NAND_PART_CAL] > total) return 1;
  lay->start[NAND_PART_PRF] = total - lay->blocks[NAND_PART_PRF] - lay->blocks[NAND_PART_CAL];
  lay->start[NAND_PART_CAL] = total - lay->blocks[NAND_PART_CAL];
  const uint32_t prf = lay->start[NAND_PART_PRF];
  if (first >= prf) return 1;
  layout_part(lay, p, div_up(p.bytes[NAND_PART_RAW], bb), NAND_PART_RAW);
  lay->start[NAND_PART_RAW] = first;
  const uint64_t raw_end = static_cast<uint64_t>(first) + lay->blocks[NAND_PART_RAW];
  layout_part(lay, p, div_up(p.bytes[NAND_PART_STG2], bb), NAND_PART_STG2);
  lay->start[NAND_PART_STG2] = static_cast<uint32_t>(raw_end);
  const uint64_t stg2_end = raw_end + lay->blocks[NAND_PART_STG2];
  if (raw_end >= prf || stg2_end > prf) return 1;
  if (stg2_end == prf) return 0;
  const uint32_t start = static_cast<uint32_t>(stg2_end);
  uint32_t cnt = prf - start;
  const uint32_t k = zones_of(cnt, p.zone_limit[NAND_PART_STG]), r = spare_of(cnt, p, NAND_PART_STG);
  if (prf % k) cnt = prf - (prf % k) - start;
  if (static_cast<uint64_t>(k) * r < cnt) {
    lay->start[NAND_PART_STG] = start;
    lay->blocks[NAND_PART_STG] = cnt;
    lay->spare[NAND_PART_STG] = r;
    lay->zones[NAND_PART_STG] = k;
    lay->tbl_copies[NAND_PART_STG] = p.copies[NAND_PART_STG];
  }
  return 0;
}

int fw_check_storage_sizes(const uint8_t* h) {
  layout_params p;
  params_of(h, &p);
  // raw, stg2 (G:), prf and cal are sized by the file; stg (A:) takes the
  // rest, its word 0 or the least it must get.
  for (uint32_t k = 0; k < NAND_PARTS; ++k) {
    if (k == NAND_PART_STG || p.bytes[k] != 0) continue;
    printk("%s partition size is 0", kPartName[k]);
    return -15;
  }
  const nand_device* dev = flash_get_dev();
  if (!dev || !nand_boot()) return 0;
  nand_layout lay;
  const int r = fw_plan_layout(dev, h, &lay);
  if (r < 0) {
    printk("storage partition parameters of the firmware are not valid (zone limit 0 or table copies over 64)");
    return -15;
  }
  const uint64_t bb = static_cast<uint64_t>(dev->page_size) * dev->pages_per_block;
  if (r == 1) {
    printk("storage partition sizes of the firmware do not fit the NAND");
    return -15;
  }
  if (lay.blocks[NAND_PART_STG] == 0 ||
      static_cast<uint64_t>(lay.blocks[NAND_PART_STG]) * bb < p.bytes[NAND_PART_STG]) {
    printk("storage partition sizes of the firmware leave %u blocks for drive a: (%s)",
           static_cast<unsigned>(lay.blocks[NAND_PART_STG]), kPartName[NAND_PART_STG]);
    return -15;
  }
  return 0;
}

int nvd_backup(fw_update_ctx* ctx) {
  if (!nand_boot()) return -1;
  const int drive = drive_of(ctx->path);
  int r = 0;
  for (int store = 0; store < 2 && r == 0; ++store) r = backup_store(store, ctx, drive);
  return r;
}

int nvd_restore_store(int store, fw_update_ctx* ctx) {
  if (store != 0 && store != 1) return -18;
  const fw_store_rec& s = ctx->store[store];
  const char* sname = nvd_store_name(store);
  // The whole backup is checked (size, record, CRC) before anything is
  // saved into the store.
  fw_update_ctx file_ctx;
  if (!read_backup(s.path, store, &file_ctx) || memcmp(&file_ctx.store[store], &s, sizeof s) != 0) return -18;
  align_buf buf(s.largest);
  if (!buf.p) return -18;
  mode_path p(s.path);
  FF_FILE* f = ff_fopen(p.get(), "r");
  if (!f) {
    printk("fopen '%s' failed", s.path);
    return -18;
  }
  int r = ff_fseek(f, FW_BACKUP_DATA, 0) == 0 ? 0 : -18;
  for (uint32_t id = 0; r == 0 && id < s.count; ++id) {
    const uint32_t n = s.size[id];
    if (!n) continue;
    const uint32_t got = ff_fread(buf.p, 1, n, f);
    if (got != n) {
      printk("ff_fread only (%d) but should be (%d)", static_cast<int>(got), static_cast<int>(n));
      r = -18;
    } else if (const int e = nvd_api_save(store, static_cast<int>(id), buf.p, n); e != 0) {
      printk("%s object %d save failed (%d)", sname, static_cast<int>(id), e);
      r = -18;
    } else {
      printk("%s object %d save", sname, static_cast<int>(id));
    }
  }
  const int c = ff_fclose(f);
  if (c != 0) {
    printk("fclose failed");
    r = c;
  }
  return r;
}

int fw_post_process(FF_FILE* file, fw_update_ctx* ctx) { return nand_boot() ? flprog_post_process(file, ctx) : -1; }

int flprog_post_process(FF_FILE* file, fw_update_ctx* ctx) {
  nand_device* dev = flash_get_dev();
  if (!dev) {
    printk("nand dev is NULL");
    return -18;
  }
  uint8_t h[FW_FILE_HEADER_SIZE];
  if (ff_fseek(file, 0, 0) != 0 || ff_fread(h, 1, sizeof h, file) != sizeof h) return -18;
  nand_layout lay;
  // A layout that does not fit changes nothing.
  if (fw_check_file_header(h) < 0 || fw_plan_layout(dev, h, &lay) != 0) {
    printk("Wrong NAND partition configuration in firmfl");
    return -18;
  }
  for (uint32_t k = 0; k < NAND_PARTS; ++k) ctx->changed[k] = same_layout(lay, dev->layout, k) ? 0 : 1;
  int errors = 0;
  // Sectors the drives' block drivers hold go to the flash before the
  // partitions are let go.
  for (int i = 0; i < FLPRF_INSTANCES; ++i) flprf_hold_flush(i);
  for (uint32_t k = 0; k < NAND_PARTS; ++k) {
    if (nftl_api_is_init(static_cast<int>(k)) && nftl_api_deinit(static_cast<int>(k)) != 0) {
      printk("%s nftl_api_deinit fail", kPartName[k]);
      ++errors;
    }
  }
  for (int s = 0; s < 2; ++s) {
    if (nvd_api_deinit(s) != 0) {
      printk("%s nvd_deinit fail", nvd_store_name(s));
      ++errors;
    }
  }
  memset(dev->part, 0, sizeof dev->part);
  dev->layout = lay;
  nand_apply_layout(dev, &dev->layout);
  for (uint32_t k = 0; k < NAND_PARTS; ++k) {
    if (dev->part[k].zone_blocks == 0 || !ctx->changed[k]) continue;
    printk("%s erase partition!", kPartName[k]);
    if (nftl_api_erase_partition(static_cast<int>(k), 1) != 0) {
      printk("%s nftl_api_erase_partition fail", kPartName[k]);
      ++errors;
    }
  }
  for (uint32_t k = 0; k < NAND_PARTS; ++k) {
    if (dev->part[k].zone_blocks == 0) continue;
    const int part = static_cast<int>(k);
    if (nftl_api_is_init(part) && nftl_api_deinit(part) != 0) {
      printk("%s nftl_api_deinit fail", kPartName[k]);
      ++errors;
    }
    const bool fat = k == NAND_PART_STG2 || k == NAND_PART_STG;
    if (nftl_api_init(part, fat ? 1 : 0) != 0) {
      printk("%s nftl_api_init fail", kPartName[k]);
      ++errors;
    } else if (fat && ctx->changed[k]) {
      const int letter = k == NAND_PART_STG ? 'a' : 'g';
      if (ff_format(letter, "") == 0)
        printk("format %c success", letter);
      else
        printk("format %c fail in flprog_post_process", letter);
    }
  }
  for (int s = 0; s < 2; ++s) {
    if (nvd_api_init(s) != 0) {
      printk("%s nvd_init fail", nvd_store_name(s));
      ++errors;
    }
  }
  if (errors) return -18;
  const uint32_t part_of[2] = {NAND_PART_PRF, NAND_PART_CAL};
  for (int s = 0; s < 2; ++s) {
    if (!ctx->changed[part_of[s]]) continue;
    if (nvd_restore_store(s, ctx) != 0) {
      printk("%s restore failed", nvd_store_name(s));
      return -18;
    }
    printk(ctx->store[s].backed ? "%s restore success" : "%s no object save", nvd_store_name(s));
  }
  if (!ctx->keep) {
    for (int s = 0; s < 2; ++s) {
      mode_path p(ctx->store[s].path);
      if (ctx->store[s].path[0] && ff_remove(p.get()) != 0) printk("remove %s failed", ctx->store[s].path);
    }
  }
  return 0;
}

int fw_file_prog(const void* path, fw_progress_fn progress, void* arg) {
  fw_update_ctx ctx;
  ctx_init(&ctx, path);
  const int st = stat_file(path, ctx.path);
  if (st < 0) return st;
  // The file is checked whole (header, sizes, every image) before the
  // stored data or the NAND is touched.
  if (nand_boot()) {
    FF_FILE* cf = ff_fopen(path, "r");
    if (!cf) {
      printk("%s: fopen failed", ctx.path);
      return -1;
    }
    const int c = fw_check_firmware(cf);
    ff_fclose(cf);
    if (c < 0) {
      printk("%s: firmware refused, nothing programmed", ctx.path);
      return c;
    }
  }
  uint8_t changed[NAND_PARTS];
  const int plan = nand_boot() ? plan_file(path, changed) : 0;
  if (plan == 1 || plan == -1) {
    printk("Wrong NAND partition configuration in firmfl");
    printk("%s: firmware refused, nothing programmed", ctx.path);
    return -1;
  }
  int r = pre_process(path, &ctx);
  if (r != 0) return r;
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("%s: fopen failed", ctx.path);
    return -1;
  }
  r = fw_prog_firmware(f, progress, arg);
  if (r < 0) {
    printk("%s: firmware program failed", ctx.path);
    ff_fclose(f);
    return r;
  }
  printk("%s", "firmware program post-process");
  r = fw_post_process(f, &ctx);
  printk(r == 0 ? "%s success" : "%s failure", "firmware program post-process");
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", ctx.path);
    return -1;
  }
  return r;
}

int fw_file_prog_only(const void* path, fw_progress_fn progress, void* arg) {
  fw_update_ctx ctx;
  ctx_init(&ctx, path);
  const int st = stat_file(path, ctx.path);
  if (st < 0) return st;
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("%s: fopen failed", ctx.path);
    return -1;
  }
  const int r = fw_prog_firmware(f, progress, arg);
  if (r < 0) printk("%s: firmware program failed", ctx.path);
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", ctx.path);
    return r < 0 ? r : -1;
  }
  return r;
}

int fw_file_pre_process(const void* path) {
  fw_update_ctx ctx;
  ctx_init(&ctx, path);
  return pre_process(path, &ctx);
}

int fw_file_post_process(const void* path) {
  fw_update_ctx ctx;
  ctx_init(&ctx, path);
  const int st = stat_file(path, ctx.path);
  if (st < 0) return st;
  // Each store's record from its own backup file, checked whole (a
  // backup that is cut short, tampered with or inconsistent is refused
  // before any partition is touched).
  const int own = drive_of(ctx.path);
  for (int s = 0; s < 2; ++s) {
    fw_update_ctx file_ctx;
    if (find_backup(s, own, &file_ctx) < 0) return -1;
    memcpy(ctx.changed, file_ctx.changed, NAND_PARTS);
    ctx.store[s] = file_ctx.store[s];
  }
  ctx.keep = 1;
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("%s: fopen failed", ctx.path);
    return -1;
  }
  printk("%s", "firmware program post-process");
  const int r = fw_post_process(f, &ctx);
  printk(r == 0 ? "%s success" : "%s failure", "firmware program post-process");
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", ctx.path);
    return r < 0 ? r : -1;
  }
  return r;
}

int fw_program_file(const void* path, uint32_t, fw_progress_fn progress, void* arg) {
  return fw_file_prog(path, progress, arg);
}
int fw_program_only(const void* path, uint32_t, fw_progress_fn progress, void* arg) {
  return fw_file_prog_only(path, progress, arg);
}
int fw_preprocess(const void* path, uint32_t, fw_progress_fn, void*) { return fw_file_pre_process(path); }
int fw_postprocess(const void* path, uint32_t, fw_progress_fn, void*) { return fw_file_post_process(path); }

}  // extern "C"
