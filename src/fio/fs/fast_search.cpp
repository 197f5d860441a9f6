// The fast directory search cache and the FAT32 free-cluster count (see
// fast_search.h).
#include "src/fio/fs/fast_search.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_fwd.h"
#include "src/fio/fs/romfs_fs.h"
#include "src/fio/scardmgr.h"
#include "src/base/byteorder.h"

namespace {

constexpr ID kPool = 1;
constexpr uint32_t kChainWords = 512;
constexpr uint32_t kSector = 512;
constexpr uint32_t kMaxLfn = 20;  // 20 x 13 >= 255 characters
constexpr uint32_t kDirPath = 64;

struct fast_search_cache {
  uint32_t* chain;
  uint8_t* window;
  uint32_t window_sectors;
  uint32_t slot;
  uint32_t enabled;
  uint32_t first_cluster;
  uint32_t clusters_per_window;
  uint32_t sectors_per_cluster;
  uint32_t chain_len;
  uint32_t loaded_window;  // window number held, or ~0
  uint32_t first_data_sector;
  uint32_t entries_per_window;
  uint32_t entries;
  uint32_t skip, end;
  uint32_t prepared;
  uint16_t name[256];  // assembled long name
  char dir[kDirPath];  // prepared directory part, with its last separator
  pf_dta kit;
  ID mutex;
};

fast_search_cache fc;

struct Guard {
  Guard() {
    if (fc.mutex > 0) loc_mtx(fc.mutex);
  }
  ~Guard() {
    if (fc.mutex > 0) unl_mtx(fc.mutex);
  }
};

void* pool_get(uint32_t size) {
  VP p = nullptr;
  return pget_mpl(kPool, size, &p) == E_OK ? p : nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The volume's layout, read from its boot sector (behind an MBR or not).
struct Bpb {
  uint32_t part_start;
  uint32_t bytes_per_sector;
  uint32_t spc;
  uint32_t reserved;
  uint32_t fats;
  uint32_t root_entries;
  uint32_t total;
  uint32_t fat_size;
  uint32_t root_cluster;
  bool fat32;
};

bool is_boot_sector(const uint8_t* s) {
  const uint32_t bps = load_le16(s + 11);
  return (s[0] == 0xeb || s[0] == 0xe9) && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096);
}

int read_bpb(uint32_t slot, uint8_t* buf, Bpb* b) {
  if (scardmgr_pread(static_cast<int>(slot), buf, 0, 1) < 0) return -3;
  b->part_start = 0;
  if (!is_boot_sector(buf)) {
    if (buf[510] != 0x55 || buf[511] != 0xaa) return -1;
    b->part_start = load_le32(buf + 0x1c6);
    if (scardmgr_pread(static_cast<int>(slot), buf, b->part_start, 1) < 0) return -3;
    if (!is_boot_sector(buf)) return -1;
  }
  b->bytes_per_sector = load_le16(buf + 11);
  b->spc = buf[13];
  b->reserved = load_le16(buf + 14);
  b->fats = buf[16];
  b->root_entries = load_le16(buf + 17);
  b->total = load_le16(buf + 19) ? load_le16(buf + 19) : load_le32(buf + 32);
  const uint32_t fat16 = load_le16(buf + 22);
  b->fat32 = fat16 == 0;
  b->fat_size = fat16 ? fat16 : load_le32(buf + 36);
  b->root_cluster = fat16 ? 0 : load_le32(buf + 44);
  if (b->spc == 0 || (b->spc & (b->spc - 1)) || b->fats == 0 || b->fat_size == 0) return -1;
  return 0;
}

uint32_t data_clusters(const Bpb& b) {
  const uint64_t meta = static_cast<uint64_t>(b.reserved) + b.fats * static_cast<uint64_t>(b.fat_size) +
                        (b.root_entries * 32 + b.bytes_per_sector - 1) / b.bytes_per_sector;
  return b.total > meta ? static_cast<uint32_t>((b.total - meta) / b.spc) : 0;
}

// Walks the directory's chain from the FAT: at most 512 clusters, ending at
// any value that is not a next data cluster, and at a cluster seen before.
int walk_chain(const Bpb& b, uint8_t* sector) {
  const uint32_t per_sector = b.fat32 ? 128 : 256;
  const uint32_t last = data_clusters(b) + 1;
  const uint32_t fat_start = b.part_start + b.reserved;
  uint32_t held = ~0u;
  uint32_t c = fc.first_cluster;
  fc.chain_len = 0;
  while (fc.chain_len < kChainWords) {
    if (c < 2 || c > last) break;
    for (uint32_t i = 0; i < fc.chain_len; ++i)
      if (fc.chain[i] == c) return 0;
    fc.chain[fc.chain_len++] = c;
    const uint32_t s = c / per_sector;
    if (s >= b.fat_size) break;
    if (s != held) {
      if (scardmgr_pread(static_cast<int>(fc.slot), sector, fat_start + s, 1) < 0) return -1;
      held = s;
    }
    const uint32_t at = c % per_sector;
    c = b.fat32 ? (load_le32(sector + at * 4) & 0x0fffffffu) : load_le16(sector + at * 2);
  }
  return 0;
}

// Loads window w (clusters w x per window onward) when it is not held.
int load_window(uint32_t w) {
  if (fc.loaded_window == w) return 0;
  fc.loaded_window = ~0u;
  memset(fc.window, 0, fc.window_sectors * kSector);
  for (uint32_t k = 0; k < fc.clusters_per_window; ++k) {
    const uint32_t i = w * fc.clusters_per_window + k;
    if (i >= fc.chain_len) break;
    const uint32_t first = fc.first_data_sector + (fc.chain[i] - 2) * fc.sectors_per_cluster;
    if (scardmgr_pread(static_cast<int>(fc.slot), fc.window + k * fc.sectors_per_cluster * kSector, first,
                       fc.sectors_per_cluster) < 0) {
      printk("fast_search: get_entry() fail!");
      return -1;
    }
  }
  fc.loaded_window = w;
  return 0;
}

// The 32-byte entry of index i, NULL when it cannot be read.
const uint8_t* get_entry(uint32_t i) {
  if (i >= fc.entries || load_window(i / fc.entries_per_window) < 0) return nullptr;
  return fc.window + (i % fc.entries_per_window) * 32;
}

bool fat_kind(uint32_t type) {
  switch (type & 0xff) {
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x0b:
    case 0x0c:
    case 0x0e:
    case 0x0f: return true;
    default: return false;
  }
}

int drive_of(const char* p) {
  const char c = upper(p[0]);
  return p[1] == ':' && c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// Splits a narrowed path: directory part length (with its separator), or -1.
int dir_part(const char* p) {
  int sep = -1;
  for (int i = 0; p[i]; ++i)
    if (p[i] == '\\' || p[i] == '/') sep = i;
  return sep < 0 ? -1 : sep + 1;
}

bool same_dir(const char* a, const char* b, size_t n) {
  if (strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
    if (upper(x) != upper(y)) return false;
  }
  return true;
}

// Assembles the long name of the sequence starting at index i (n entries):
// its length, or -1 when the sequence is broken.
int assemble(uint32_t i, uint32_t n) {
  static const uint8_t kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  uint32_t len = 0;
  for (uint32_t ord = 1; ord <= n; ++ord) {
    const uint8_t* e = get_entry(i + n - ord);
    if (!e || e[11] != 0x0f || (e[0] & 0x3f) != ord) return -1;
    for (uint32_t k = 0; k < 13; ++k) {
      const uint16_t ch = load_le16(e + kPos[k]);
      if (ch == 0 || ch == 0xffff) {
        fc.name[len] = 0;
        return static_cast<int>(len);
      }
      if (len >= 255) return -1;
      fc.name[len++] = ch;
    }
  }
  fc.name[len] = 0;
  return static_cast<int>(len);
}

bool literal_match(const FF_DTA* d, const uint16_t* name, uint32_t len) {
  const uint32_t q = d->fs.qmarks, l = d->fs.literals;
  if (len < q + l) return false;
  for (uint32_t k = q; k < q + l; ++k) {
    const uint16_t c = name[k];
    const char ch = c > 0xff ? '_' : static_cast<char>(c);
    if (upper(ch) != upper(d->fs.pattern[k])) return false;
  }
  return true;
}

void put_name(uint8_t* field, const uint16_t* name, uint32_t len, bool wide) {
  if (wide) {
    memcpy(field, name, len * 2);  // units in the CPU's order, at any offset
    field[2 * len] = field[2 * len + 1] = 0;
  } else {
    for (uint32_t k = 0; k < len; ++k) field[k] = static_cast<uint8_t>(name[k] > 0xff ? '_' : name[k]);
    field[len] = 0;
  }
}

void fill(FF_DTA* d, const uint8_t* e, int long_len, uint32_t next) {
  uint16_t short_name[13];
  uint32_t n = 0;
  for (uint32_t k = 0; k < 8 && e[k] != ' '; ++k) short_name[n++] = e[k] == 0x05 ? 0xe5 : e[k];
  short_name[n++] = '.';
  for (uint32_t k = 8; k < 11 && e[k] != ' '; ++k) short_name[n++] = e[k];
  short_name[n] = 0;
  const bool wide = fs_get_codemode() == 1;
  pf_dta& k = d->fat;
  k.time = load_le16(e + 22);
  k.date = load_le16(e + 24);
  k.create_time = load_le16(e + 14);
  k.create_date = load_le16(e + 16);
  k.size = load_le32(e + 28);
  k.attr = e[11];
  for (uint32_t j = 0; j <= n; ++j) k.short_name[j] = static_cast<char>(short_name[j]);
  d->time = k.time;
  d->date = k.date;
  d->size = k.size;
  d->attr = e[11];
  put_name(d->short_name, short_name, n, wide);
  if (long_len > 0)
    put_name(d->long_name, fc.name, static_cast<uint32_t>(long_len), wide);
  else
    put_name(d->long_name, fc.name, 0, wide);
  d->fs.kit_word = fc.kit.mount_stamp;
  d->fs.marker = 1;
  d->fs.cursor = next;
}

int search_locked(FF_DTA* d) {
  if (!fc.enabled || !fc.chain || !fc.window || !fc.first_cluster) return -2;
  if (d->fs.ident != static_cast<uint8_t>(fc.first_cluster) || !d->fs.fast) return -2;
  for (uint32_t i = d->fs.cursor; i < fc.entries; ++i) {
    const uint8_t* e = get_entry(i);
    if (!e || e[0] == 0) return -1;
    if (e[0] == 0xe5 || e[0] == '.') continue;  // deleted; "." and ".."
    int long_len = 0;
    if (e[11] == 0x0f) {
      const uint32_t n = e[0] & 0x3f;
      if (!(e[0] & 0x40) || n == 0 || n > kMaxLfn) continue;
      long_len = assemble(i, n);
      if (long_len < 0) continue;
      i += n;
      e = get_entry(i);
      if (!e || e[0] == 0) return -1;
      if (e[0] == 0xe5 || e[11] == 0x0f) continue;
      if (!literal_match(d, fc.name, static_cast<uint32_t>(long_len))) continue;
    } else {
      uint16_t raw[11];
      for (uint32_t k = 0; k < 11; ++k) raw[k] = e[k];
      fc.name[0] = 0;
      if (!literal_match(d, raw, 11)) continue;
    }
    fill(d, e, long_len, i + 1);
    return 0;
  }
  return -1;
}

}  // namespace

void fast_search_init(void) {
  if (fc.mutex <= 0) {
    T_CMTX cm{};
    const ER_ID m = acre_mtx(&cm);
    fc.mutex = m > 0 ? static_cast<ID>(m) : 0;
  }
  fc.chain = nullptr;
  fc.window = nullptr;
  fc.first_cluster = 0;
  fc.prepared = 0;
  fc.loaded_window = ~0u;
  fc.enabled = 1;
}

void fast_search_enable(int on) { fc.enabled = on == 1 ? 1 : 0; }

int fast_search_set_pattern(uint32_t skip, uint32_t length) {
  Guard g;
  if (fc.prepared) return -1;
  fc.skip = skip;
  fc.end = skip + length;
  return 0;
}

void fast_search_release(void) {
  Guard g;
  fc.prepared = 0;
}

void fast_search_invalidate(void) {
  Guard g;
  fc.first_cluster = 0;
  fc.loaded_window = ~0u;
}

void fast_search_drop_drive(int drive) {
  Guard g;
  if (fc.first_cluster && static_cast<int>(fc.slot) == drive) {
    fc.first_cluster = 0;
    fc.loaded_window = ~0u;
    fc.prepared = 0;
  }
}

int fast_search_prepare(const void* path, int force) {
  Guard g;
  if (fc.prepared) return -1;
  if (!fc.chain) {
    fc.chain = static_cast<uint32_t*>(pool_get(kChainWords * 4));
    if (fc.chain) memset(fc.chain, 0, kChainWords * 4);
  }
  if (!fc.window) {
    for (uint32_t s = 64; s >= 1 && !fc.window; s /= 2) {
      fc.window = static_cast<uint8_t*>(pool_get(s * kSector));
      if (fc.window) fc.window_sectors = s;
    }
  }
  if (!fc.chain || !fc.window) return -1;
  char p[256];
  if (fs_narrow_path(path, p) < 0) return -1;
  const int slot = drive_of(p);
  const int dlen = dir_part(p);
  if (slot < 0 || dlen < 0 || static_cast<uint32_t>(dlen) >= kDirPath) return -1;
  scardmgr_status st{};
  if (scardmgr_get_status(slot, &st) < 0) return -1;
  const uint32_t type = st.partition_type & 0xff;
  if (type == 0 || type == 1 || type == 0x0d) return -1;
  if (!fat_kind(type)) return -2;
  pf_dta kit{};
  const int rc = fat_fsfirst(path, PF_ATTR_ALL, &kit);
  if (rc != 0) {
    printk("fast search: pf_uc_fsfirst fail");
    return rc;
  }
  if (kit.dir_cluster == 0) return -1;  // a FAT16 root is no cluster chain
  const bool same = static_cast<uint32_t>(slot) == fc.slot && kit.dir_cluster == fc.first_cluster;
  fc.kit = kit;
  memcpy(fc.dir, p, static_cast<size_t>(dlen));
  fc.dir[dlen] = 0;
  if (same && force != 1) {
    fc.prepared = 1;
    return 0;
  }
  fc.first_cluster = 0;
  fc.slot = static_cast<uint32_t>(slot);
  Bpb b{};
  if (read_bpb(fc.slot, fc.window, &b) < 0 || b.bytes_per_sector != kSector || b.spc > fc.window_sectors) return -1;
  fc.sectors_per_cluster = b.spc;
  fc.first_data_sector =
      b.part_start + b.reserved + (b.root_entries * 32 + kSector - 1) / kSector + b.fats * b.fat_size;
  fc.first_cluster = kit.dir_cluster;
  if (walk_chain(b, fc.window) < 0) {
    fc.first_cluster = 0;
    return -1;
  }
  fc.clusters_per_window = fc.window_sectors / fc.sectors_per_cluster;
  fc.entries_per_window = fc.sectors_per_cluster * fc.clusters_per_window * 16;
  fc.entries = fc.sectors_per_cluster * fc.chain_len * 16;
  fc.loaded_window = ~0u;
  if (load_window(0) < 0) {
    fc.first_cluster = 0;
    return -1;
  }
  fc.prepared = 1;
  return static_cast<int>(fc.chain_len);
}

int fast_search_first(const void* path, FF_DTA* d) {
  Guard g;
  if (!fc.enabled || !fc.chain || !fc.window || !fc.first_cluster) return -2;
  char p[256];
  if (fs_narrow_path(path, p) < 0) return -2;
  const int dlen = dir_part(p);
  if (dlen < 0 || drive_of(p) != static_cast<int>(fc.slot)) return -2;
  if (!same_dir(p, fc.dir, static_cast<size_t>(dlen))) return -2;
  const char* pat = p + dlen;
  // Served: "?" (at least the skip), then literal characters, then one "*"
  // as the last character.
  uint32_t q = 0;
  while (pat[q] == '?') ++q;
  uint32_t l = 0;
  while (pat[q + l] && pat[q + l] != '*' && pat[q + l] != '?') ++l;
  if (q < fc.skip || pat[q + l] != '*' || pat[q + l + 1] != 0 || q + l + 1 >= sizeof d->fs.pattern) return -2;
  memset(&d->fs, 0, sizeof d->fs);
  memcpy(d->fs.pattern, pat, q + l + 1);
  d->fs.ident = static_cast<uint8_t>(fc.first_cluster);
  d->fs.qmarks = static_cast<uint16_t>(q);
  d->fs.literals = static_cast<uint16_t>(l);
  d->fs.fast = 1;
  d->fs.cursor = 0;
  return search_locked(d);
}

int fast_search(FF_DTA* d) {
  Guard g;
  return search_locked(d);
}

int32_t fs_fast_ecn(int32_t slot, uint32_t sectors_per_read) {
  scardmgr_status st{};
  if (scardmgr_get_status(slot, &st) < 0) return -2;
  const uint32_t type = st.partition_type & 0xff;
  if (type != 0x0b && type != 0x0c) return -2;
  void *buf = nullptr, *raw = nullptr;
  uint32_t chunk = sectors_per_read;
  if (chunk == 0) {
    for (chunk = 256; chunk >= 1; chunk /= 2)
      if (get_align_buf(&buf, &raw, chunk * kSector, 32, ALIGN_BUF_POOL_GENERAL) == 0) break;
  } else if (get_align_buf(&buf, &raw, chunk * kSector, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    buf = nullptr;
  }
  if (!buf) return -1;
  uint8_t* s = static_cast<uint8_t*>(buf);
  int32_t result = -3;
  Bpb b{};
  if (read_bpb(static_cast<uint32_t>(slot), s, &b) == 0 && b.fat32 && b.bytes_per_sector == kSector) {
    const uint32_t clusters = (b.total - b.reserved - 2 * b.fat_size) / b.spc;
    uint32_t count = 0, index = 0;
    uint32_t done = 0;
    result = 0;
    while (done < b.fat_size) {
      const uint32_t n = b.fat_size - done < chunk ? b.fat_size - done : chunk;
      if (scardmgr_pread(slot, s, b.part_start + b.reserved + done, n) < 0) {
        printk("Device pread fail");
        result = -3;
        break;
      }
      for (uint32_t k = 0; k < n * 128; ++k, ++index)
        if (index >= 2 && index < clusters + 2 && (load_le32(s + k * 4) & 0x0fffffffu) == 0) ++count;
      done += n;
    }
    if (result == 0) {
      // Entries 2 .. clusters + 1 are the data clusters.
      if (count > clusters) {
        printk("get free space ERR");
        count = clusters;
      }
      result = static_cast<int32_t>(count);
    }
  } else if (b.bytes_per_sector && !b.fat32) {
    result = -2;
  }
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) != 0) printk("rel_align_buf failed");
  return result;
}

int fs_free_dir_entries(int letter, uint32_t* count) {
  const int slot = letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A';
  if (!count || slot < 0 || slot >= 26) return -1;
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, 2 * kSector, 32, ALIGN_BUF_POOL_GENERAL) != 0) return -1;
  uint8_t* s = static_cast<uint8_t*>(buf);
  uint8_t* fat = s + kSector;
  Bpb b{};
  int rc = -1;
  if (read_bpb(static_cast<uint32_t>(slot), s, &b) == 0 && b.fat32 && b.bytes_per_sector == kSector) {
    const uint32_t last = data_clusters(b) + 1;
    const uint32_t data = b.part_start + b.reserved + b.fats * b.fat_size;
    uint32_t n = 0, held = ~0u, c = b.root_cluster;
    rc = 0;
    // At most as many clusters as the volume has: a looping chain ends.
    for (uint32_t steps = 0; rc == 0 && c >= 2 && c <= last && steps < last; ++steps) {
      for (uint32_t k = 0; rc == 0 && k < b.spc; ++k) {
        if (scardmgr_pread(slot, s, data + (c - 2) * b.spc + k, 1) < 0) rc = -1;
        for (uint32_t e = 0; rc == 0 && e < 16; ++e)
          if (s[e * 32] == 0 || s[e * 32] == 0xe5) ++n;
      }
      const uint32_t fs = c / 128;
      if (rc == 0 && fs != held) {
        if (scardmgr_pread(slot, fat, b.part_start + b.reserved + fs, 1) < 0) rc = -1;
        held = fs;
      }
      if (rc == 0) c = load_le32(fat + (c % 128) * 4) & 0x0fffffffu;
    }
    if (rc == 0) *count = n;
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}
