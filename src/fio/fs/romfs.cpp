// The ROMFS reader (see romfs.h).
#include "src/fio/fs/romfs.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/nand/fw_part.h"
#include "src/base/task_name.h"
#include "src/drivers/hal_call.h"
#include "src/base/byteorder.h"
#include "src/base/mem_as.h"

romfs_node* romfs_root = nullptr;

namespace {

// strlen that stops at max.
size_t bounded_len(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

constexpr ID kPool = 1;
constexpr uint32_t kHeadBytes = 2048;
constexpr uint32_t kIndexBytes = 20;  // one romfs_index record on the device
constexpr uint32_t kMaxFiles = 0x10000;
constexpr uint32_t kBbStack = 1024;
constexpr PRI kBbPriority = 70;
constexpr uint8_t kKindCard = 2;            // the alternative boot device
constexpr uint32_t kCardBootFlags = 0xf0u;  // boot-device flags of a card boot
constexpr uint32_t kCardUnits = 32;         // sectors per block of a card

// Byte layout of one file-table entry (128 bytes).
struct romfs_entry {
  static constexpr uint32_t name_off = 0x00;  // char[116], NUL-terminated relative path
  static constexpr uint32_t name_len = ROMFS_NAME_SIZE;
  static constexpr uint32_t offset_off = 0x74;  // data offset from the payload's first byte
  static constexpr uint32_t size_off = 0x78;
  static constexpr uint32_t magic_off = 0x7c;  // written by the build, not checked
  static constexpr uint32_t size = ROMFS_ENTRY_SIZE;
};

// One file of the table: its entry and where its first unit is.
struct romfs_index {
  const uint8_t* entry;
  uint32_t located;
  uint32_t block;
  uint32_t unit;
  uint32_t access;
};

struct romfs_state {
  uint32_t start_block, start_unit;
  uint32_t units_per_2k;
  uint32_t table_units;
  uint32_t part_blocks, block_size;
  uint32_t unit_size, units_per_block;
  uint8_t kind;  // 0 NAND through FW_PART, 2 the card (sector media)
  uint8_t* table;
  void* table_raw;
  romfs_index* index;
  uint32_t count;
  uint8_t* bounce;
  ID mutex;
  uint32_t use_mutex;
  uint8_t ready;
};

romfs_state st;
alignas(32) uint8_t bounce_buf[kHeadBytes];

const char* entry_name(const romfs_index& x) { return reinterpret_cast<const char*>(x.entry); }
uint32_t entry_offset(const romfs_index& x) { return load_le32(x.entry + romfs_entry::offset_off); }
uint32_t entry_size(const romfs_index& x) { return load_le32(x.entry + romfs_entry::size_off); }

void lock() {
  if (st.use_mutex && st.mutex > 0) loc_mtx(st.mutex);
}
void unlock() {
  if (st.use_mutex && st.mutex > 0) unl_mtx(st.mutex);
}

void* pool_get(uint32_t size) {
  VP p = nullptr;
  return pget_mpl(kPool, size, &p) == E_OK ? p : nullptr;
}

// Geometry from the boot-device flags: on a NAND boot the NAND's page
// geometry and the ROMFS partition's place on it; on a card boot (bits 4-7)
// the sector-media table's entry 9, in sectors, 32 to a block, from (0, 0).
int geometry(uint32_t boot_flags) {
  if (boot_flags & 0x1) {
    const fw_nand_desc* d = fw_nand_get_desc();
    if (!d || !d->page_size || !d->pages_per_block) return -1;
    if (d->page_size > kHeadBytes || kHeadBytes % d->page_size) return -1;
    st.kind = 0;
    st.unit_size = d->page_size;
    st.units_per_block = d->pages_per_block;
    st.block_size = d->page_size * d->pages_per_block;
    st.start_block = d->first_block[FW_PART_ROM];
    st.start_unit = 0;
    st.part_blocks = d->blocks[FW_PART_ROM];
    st.units_per_2k = kHeadBytes / d->page_size;
    return 0;
  }
  if (!(boot_flags & kCardBootFlags)) return -1;
  const sm_ptb* t = ptb_get_table();
  const sm_part* e = ptb_get_part(FW_PART_ROM);
  if (!ptb_get_dev_param() || !e || e->size == 0) return -1;
  if (t->sector_size == 0 || t->sector_size > kHeadBytes || kHeadBytes % t->sector_size) return -1;
  st.kind = kKindCard;
  st.unit_size = t->sector_size;
  st.units_per_block = kCardUnits;
  st.block_size = kCardUnits * t->sector_size;
  st.start_block = 0;
  st.start_unit = 0;
  st.part_blocks = e->size;
  st.units_per_2k = kHeadBytes / t->sector_size;
  return 0;
}

// Bytes of the partition: the card entry's size word counts sectors.
uint64_t partition_bytes() {
  return st.kind == kKindCard ? static_cast<uint64_t>(st.part_blocks) * st.unit_size
                              : static_cast<uint64_t>(st.part_blocks) * st.block_size;
}

// Moves a position on by n units: around bad blocks on NAND, plain
// arithmetic on a card.
void advance(uint32_t* block, uint32_t* unit, uint32_t n) {
  if (st.kind != kKindCard) return fw_part_advance(FW_PART_ROM, block, unit, n);
  const uint64_t at = static_cast<uint64_t>(*unit) + n;
  *block += static_cast<uint32_t>(at / st.units_per_block);
  *unit = static_cast<uint32_t>(at % st.units_per_block);
}

void romfs_bb_tsk(VP_INT) {
  bb_pre_scan(FW_PART_ROM);
  ext_tsk();
}

int start_bb_task() {
  void* stack = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&stack, &raw, kBbStack, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("romfs_bb_tsk init() - get_align_buf failed!");
    return -1;
  }
  T_CTSK ct{};
  ct.tskatr = TA_HLNG | TA_ACT;
  ct.task = reinterpret_cast<FP>(romfs_bb_tsk);
  ct.itskpri = kBbPriority;
  ct.stksz = kBbStack;
  ct.stk = stack;
  const ER_ID id = acre_tsk(&ct);
  if (id > 0) task_set_name(id, "romfs bb scan");
  return 0;
}

// Every entry's name is terminated and its data lies inside the partition;
// a table that says otherwise is not used.
bool table_sane(uint64_t part_bytes) {
  for (uint32_t i = 0; i < st.count; ++i) {
    const romfs_index& x = st.index[i];
    if (!memchr(x.entry, 0, ROMFS_NAME_SIZE)) return false;
    if (static_cast<uint64_t>(entry_offset(x)) + entry_size(x) > part_bytes) return false;
  }
  return true;
}

int read_table() {
  if (romfs_read_units(st.start_block, st.start_unit, st.units_per_2k, st.bounce) < 0) return -1;
  if (load_le32(st.bounce + 4) != ROMFS_MAGIC) return -1;
  const uint32_t n = load_le32(st.bounce);
  const uint64_t part_bytes = partition_bytes();
  if (n > kMaxFiles || ROMFS_TABLE_OFFSET + static_cast<uint64_t>(n) * ROMFS_ENTRY_SIZE > part_bytes) return -1;
  st.table_units = (n * ROMFS_ENTRY_SIZE + st.unit_size - 1) / st.unit_size;
  const uint32_t index_units = (n * kIndexBytes + st.unit_size - 1) / st.unit_size;
  const uint32_t table_bytes = st.table_units * st.unit_size;
  const uint32_t bytes = table_bytes + index_units * st.unit_size + n * sizeof(romfs_index);
  void* raw = pool_get(bytes + 8);
  if (!raw) return -1;
  memset(raw, 0, bytes + 8);
  st.table_raw = raw;
  st.table = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 7) & ~uintptr_t(7));
  st.index = mem_as<romfs_index>(st.table + table_bytes);
  if (st.table_units) {
    uint32_t block = st.start_block, unit = st.start_unit;
    advance(&block, &unit, st.units_per_2k);
    if (romfs_read_units(block, unit, st.table_units, st.table) < 0) return -1;
  }
  st.count = n;
  for (uint32_t i = 0; i < n; ++i) st.index[i].entry = st.table + i * ROMFS_ENTRY_SIZE;
  if (!table_sane(part_bytes)) return -1;
  return 0;
}

void drop_table() {
  if (st.table_raw) rel_mpl(kPool, st.table_raw);
  st.table_raw = nullptr;
  st.table = nullptr;
  st.index = nullptr;
  st.count = 0;
}

romfs_node* new_node(romfs_node* parent, uint32_t kind, const char* name, uint32_t len, int32_t index) {
  romfs_node* n = static_cast<romfs_node*>(pool_get(sizeof(romfs_node)));
  if (!n) return nullptr;
  memset(n, 0, sizeof *n);
  n->parent = parent ? parent : n;
  n->kind = kind;
  n->index = index;
  if (name) {
    n->name = static_cast<char*>(pool_get(len + 1));
    if (!n->name) {
      rel_mpl(kPool, n);
      return nullptr;
    }
    memcpy(n->name, name, len);
    n->name[len] = 0;
  }
  if (parent) {
    n->next = parent->child;
    parent->child = n;
  }
  return n;
}

romfs_node* child_named(romfs_node* dir, const char* name, uint32_t len) {
  for (romfs_node* c = dir->child; c; c = c->next)
    if (c->kind == 0 && c->name && strlen(c->name) == len && memcmp(c->name, name, len) == 0) return c;
  return nullptr;
}

void build_tree() {
  romfs_node* root = new_node(nullptr, 0, nullptr, 0, -1);
  if (!root) return;
  romfs_root = root;
  for (uint32_t i = 0; i < st.count; ++i) {
    char name[ROMFS_ENTRY_SIZE + 1];
    strncpy(name, entry_name(st.index[i]), ROMFS_NAME_SIZE);
    name[ROMFS_NAME_SIZE] = 0;
    const char* p = name[0] == '/' ? name + 1 : name;
    romfs_node* dir = root;
    for (;;) {
      while (*p == '/') ++p;
      if (!*p) break;
      const char* end = strchr(p, '/');
      const uint32_t len = end ? static_cast<uint32_t>(end - p) : static_cast<uint32_t>(strlen(p));
      const char* rest = p + len;
      while (*rest == '/') ++rest;
      if (!*rest) {
        new_node(dir, 1, p, len, static_cast<int32_t>(i));
        break;
      }
      romfs_node* sub = child_named(dir, p, len);
      if (!sub) sub = new_node(dir, 0, p, len, -1);
      if (!sub) break;
      dir = sub;
      p = rest;
    }
  }
}

int fail(int rc) {
  drop_table();
  st.ready = 0;
  printk("ROMFS: failed to initialize!");
  return rc;
}

// Locates file i's first unit once (bad blocks are stepped over).
void locate(romfs_index& x) {
  if (x.located) return;
  x.block = st.start_block;
  x.unit = st.start_unit;
  advance(&x.block, &x.unit, entry_offset(x) / st.unit_size);
  x.located = 1;
}

int read_index(uint32_t i, void* buf, uint32_t len, uint32_t offset) {
  romfs_index& x = st.index[i];
  lock();
  locate(x);
  ++x.access;
  const uint32_t size = entry_size(x);
  if (offset >= size || len == 0) {
    unlock();
    return 0;
  }
  if (len > size - offset) len = size - offset;
  // The data need not start on a unit: the file's byte offset inside its
  // first unit shifts every position.
  const uint64_t start = static_cast<uint64_t>(entry_offset(x) % st.unit_size) + offset;
  uint32_t block = x.block, unit = x.unit;
  advance(&block, &unit, static_cast<uint32_t>(start / st.unit_size));
  const uint32_t in_unit = static_cast<uint32_t>(start % st.unit_size);
  uint32_t head = in_unit ? st.unit_size - in_unit : 0;
  uint32_t body = 0, tail = 0;
  if (len < head) {
    head = len;
  } else {
    body = (len - head) / st.unit_size;
    tail = (len - head) % st.unit_size;
  }
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint32_t done = 0;
  if (head) {
    if (romfs_read_units(block, unit, 1, st.bounce) < 0) goto out;
    memcpy(out, st.bounce + in_unit, head);
    done += head;
    advance(&block, &unit, 1);
  }
  if (body) {
    if (romfs_read_units(block, unit, body, out + done) < 0) goto out;
    done += body * st.unit_size;
    advance(&block, &unit, body);
  }
  if (tail) {
    if (romfs_read_units(block, unit, 1, st.bounce) < 0) goto out;
    memcpy(out + done, st.bounce, tail);
    done += tail;
  }
out:
  unlock();
  return static_cast<int>(done);
}

}  // namespace

int romfs_init(void) { return romfs_init_on(rct_get_boot_device()); }

int romfs_init_on(uint32_t boot_flags) {
  drop_table();
  memset(&st, 0, sizeof st);
  romfs_root = nullptr;
  T_CMTX cm{};
  const ER_ID m = acre_mtx(&cm);
  st.mutex = m > 0 ? static_cast<ID>(m) : 0;
  st.use_mutex = 1;
  st.bounce = bounce_buf;
  if (geometry(boot_flags) < 0) return fail(-1);
  const int rc = fw_part_check(FW_PART_ROM);
  if (rc < 0) return fail(rc);
  if (start_bb_task() < 0) return fail(-1);
  if (read_table() < 0) return fail(-1);
  printk("ROMFS: initialized");
  st.ready = 1;
  build_tree();
  return 0;
}

int romfs_is_ready(void) { return st.ready; }

int romfs_present(void) { return st.ready; }

int romfs_get_count(void) { return static_cast<int>(st.count); }

int romfs_get_name(int i, char* buf, int max) {
  if (i < 0 || static_cast<uint32_t>(i) >= st.count || !buf) return -1;
  const char* name = entry_name(st.index[i]);
  const int len = static_cast<int>(bounded_len(name, ROMFS_NAME_SIZE));
  const int n = max < len ? (max < 0 ? 0 : max) : len;
  memcpy(buf, name, static_cast<size_t>(n));
  return n;
}

int romfs_find(const char* name) {
  if (!name) return -1;
  for (uint32_t i = 0; i < st.count; ++i)
    if (st.index[i].entry && strcmp(entry_name(st.index[i]), name) == 0) return static_cast<int>(i);
  return -1;
}

int romfs_exists(const char* name) { return romfs_find(name) >= 0 ? 1 : 0; }

int romfs_lookup(const char* name) {
  const int i = romfs_find(name);
  return i < 0 ? -1 : static_cast<int>(entry_size(st.index[i]));
}

int romfs_get_size_by_index(int i) {
  if (i < 0 || static_cast<uint32_t>(i) >= st.count) return -1;
  return static_cast<int>(entry_size(st.index[i]));
}

int romfs_read_file(const char* name, void* buf, uint32_t len, uint32_t offset) {
  const int i = romfs_find(name);
  if (i < 0) return -1;
  return read_index(static_cast<uint32_t>(i), buf, len, offset);
}

int romfs_read_by_index(int i, void* buf, uint32_t len, uint32_t offset) {
  if (i < 0 || static_cast<uint32_t>(i) >= st.count) return -1;
  return read_index(static_cast<uint32_t>(i), buf, len, offset);
}

int romfs_get_info(int, romfs_info* info) {
  if (!info) return -1;
  memset(info, 0, sizeof *info);
  memcpy(info->volume, "tsr_romfs\n", 10);
  info->total_blocks = st.ready ? st.part_blocks : 0;
  info->free_blocks = 0;
  info->block_size = st.block_size;
  info->one = 1;
  return 0;
}

int romfs_read_units(uint32_t block, uint32_t unit, uint32_t count, void* buf) {
  if (st.kind == kKindCard) {
    const uint64_t sector = static_cast<uint64_t>(block) * kCardUnits + unit;
    if (sector > 0xffffffffu) return -1;
    return ptb_part_read(FW_PART_ROM, static_cast<uint8_t*>(buf), static_cast<uint32_t>(sector), count);
  }
  if (st.kind != 0) return -1;
  return fw_part_read_pages(block, unit, count, buf);
}
