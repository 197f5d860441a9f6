#include "src/mw/formats/idx_raw.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/nftl.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kIndex = 0xb4;
constexpr int kPart = 0;      // nftl_raw
constexpr int kEraseHow = 1;  // erase, then the layer's marks are tested again
constexpr uint32_t kUnit = 512;

struct RawInst {
  uint32_t index, first, length, in_use;
};

struct RawState {
  uint8_t inited, max_regions, active;
  RawInst* inst;
  uint16_t mutex;
  uint32_t part_sectors;
};

RawState raw = {0, IDX_RAW_MAX_REGIONS, IDX_RAW_MAX_REGIONS, nullptr, 0, 0};

int fail(uint32_t n, const char* text) {
  printk("%s", text);
  mw_msgmgr_post(mw_err(kIndex, n), 0, 0);
  return -1;
}

uint8_t* unit_get() {
  void* p = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, kUnit) != 0) {
    printk("mem allocate 512 byte fail");
    return nullptr;
  }
  return static_cast<uint8_t*>(p);
}

void regions() {
  const uint32_t n = raw.active == 0 ? 1 : raw.active;
  const uint32_t len = raw.part_sectors / n;
  for (uint32_t i = 0; i < raw.max_regions; ++i) {
    raw.inst[i].index = i;
    raw.inst[i].first = i * len;
    raw.inst[i].length = i < n ? len : 0;
  }
}

// The closed identification unit into the first unit of region i.
int write_closed(uint32_t i) {
  uint8_t* u = unit_get();
  if (u == nullptr) return -1;
  std::memset(u, 0, kUnit);
  store_le32(u + 4, IDX_RAW_MAGIC);
  const int r = nftl_api_write(kPart, u, raw.inst[i].first, 1);
  mw_mpl_rel(MW_POOL_GENERAL, u);
  return r == 0 ? 0 : -1;
}

int idx_raw_init() {
  if (raw.inited) return fail(0x000, "TSRA temp index was inited before");
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) return fail(0x001, "TSRA temp index can't create mutex");
  if (nftl_api_is_init(kPart) != 1 && nftl_api_init(kPart, 0) != 0) {
    del_mtx(m);
    return fail(0x00a, "IDXFILE: RAW init fail");
  }
  uint8_t* u = unit_get();
  if (u == nullptr) {
    del_mtx(m);
    return fail(0x00a, "IDXFILE: RAW init fail");
  }
  int r = nftl_api_read(kPart, u, 0, 1);
  if (r != 0 || load_le32(u + 4) != IDX_RAW_MAGIC) {
    // A fresh partition (or one whose first unit cannot be read): erased
    // once, then sector 0 carries the magic.
    nftl_api_erase_partition(kPart, kEraseHow);
    std::memset(u, 0, kUnit);
    store_le32(u + 4, IDX_RAW_MAGIC);
    if (nftl_api_write(kPart, u, 0, 1) != 0) {
      mw_mpl_rel(MW_POOL_GENERAL, u);
      del_mtx(m);
      return fail(0x007, "raw_write died");
    }
  }
  mw_mpl_rel(MW_POOL_GENERAL, u);
  void* area = nullptr;
  const uint32_t size = raw.max_regions * static_cast<uint32_t>(sizeof(RawInst));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(m);
    return fail(0x00a, "IDXFILE: RAW init fail");
  }
  std::memset(area, 0, size);
  raw.inst = static_cast<RawInst*>(area);
  raw.mutex = static_cast<uint16_t>(m);
  raw.inited = 1;
  const int total = nftl_api_get_total_sectors(kPart);
  raw.part_sectors = total > 0 ? static_cast<uint32_t>(total) : 0;
  regions();
  return 0;
}

int idx_raw_set(INDEX_CONTEXT* h, uint32_t id, mw_arg value) {
  if (h != nullptr) return fail(0x002, "idx_raw_set parameter error");
  if (id != IDX_RAW_ACTIVE) return fail(0x004, "idx_raw_set parameter error");
  const auto n = static_cast<uint32_t>(value);
  if (n > raw.max_regions || n == 0) {
    printk("idx_raw_set(): Setting value %u exceeds max private context number %u!!!", static_cast<unsigned>(n),
           static_cast<unsigned>(raw.max_regions));
    return 0;
  }
  if (raw.inited) loc_mtx(raw.mutex);
  raw.active = static_cast<uint8_t>(n);
  if (raw.inst != nullptr) regions();
  if (raw.inited) unl_mtx(raw.mutex);
  return 0;
}

int idx_raw_get(INDEX_CONTEXT* h, uint32_t id, void* out) {
  auto* o = static_cast<uint32_t*>(out);
  if (h != nullptr || o == nullptr) return fail(0x002, "idx_raw_get parameter error");
  const uint32_t n = raw.active == 0 ? 1 : raw.active;
  if (id == IDX_RAW_PART_SIZE) return *o = raw.part_sectors * kUnit, 0;
  if (id == IDX_RAW_REGION_SIZE) return *o = raw.part_sectors / n * kUnit, 0;
  return fail(0x004, "idx_raw_get parameter error");
}

uint32_t idx_raw_open(INDEX_CONTEXT* h, mw_arg, mw_arg enable) {
  if (h == nullptr) {
    printk("ctx_index_t not asign");
    return 0;
  }
  if (enable == 0 || !raw.inited) return 0;
  loc_mtx(raw.mutex);
  RawInst* in = nullptr;
  for (uint32_t i = 0; i < raw.active && in == nullptr; ++i)
    if (raw.inst[i].in_use == 0) in = &raw.inst[i];
  if (in == nullptr) {
    unl_mtx(raw.mutex);
    fail(0x003, "TSRA raw index has too many instances");
    return 0;
  }
  in->in_use = 1;
  h->inst = in;
  const uint32_t size = in->length * kUnit;
  unl_mtx(raw.mutex);
  return size;
}

int idx_raw_close(INDEX_CONTEXT* h) {
  if (h == nullptr) {
    printk("ctx_index_t not asign");
    return 0;
  }
  auto* in = static_cast<RawInst*>(h->inst);
  if (in == nullptr || in->in_use == 0) {
    printk("TSRA raw index no need close");
    return -1;
  }
  loc_mtx(raw.mutex);
  const int r = write_closed(in->index);
  if (r != 0) {
    unl_mtx(raw.mutex);
    return fail(0x006, "TSRA raw index write identification fail");
  }
  in->in_use = 0;
  h->inst = nullptr;
  unl_mtx(raw.mutex);
  return 0;
}

RawInst* io_inst(INDEX_CONTEXT* h, uint32_t offset) {
  if (h == nullptr || h->inst == nullptr || offset % kUnit != 0) {
    fail(0x002, "pls check ctx_index_t(if null) and offset(multiple  of 512)");
    return nullptr;
  }
  return static_cast<RawInst*>(h->inst);
}

// Any byte range: whole units straight into the buffer, a unit the range
// covers only in part through a unit of its own (the buffer holds size
// bytes, never a whole last unit; a table reader asks for 4 bytes).
int raw_read(INDEX_CONTEXT* h, uint32_t offset, uint32_t size, void* buf) {
  RawInst* in = io_inst(h, 0);
  if (in == nullptr) return -1;
  if (size > UINT32_MAX - offset) return -1;  // a range past the index's 32-bit offsets
  auto* out = static_cast<uint8_t*>(buf);
  const uint32_t end = offset + size;
  uint8_t* part = nullptr;
  int r = 0;
  for (uint32_t at = offset; at < end && r == 0;) {
    const uint32_t head = at % kUnit;
    const uint32_t n = end - at < kUnit - head ? end - at : kUnit - head;
    if (head == 0 && n == kUnit) {
      const uint32_t whole = (end - at) / kUnit;
      if (nftl_api_read(kPart, out, in->first + at / kUnit, whole) != 0) r = -1;
      out += whole * kUnit;
      at += whole * kUnit;
      continue;
    }
    if (part == nullptr && (part = unit_get()) == nullptr) return -1;
    if (nftl_api_read(kPart, part, in->first + at / kUnit, 1) != 0) {
      r = -1;
      break;
    }
    std::memcpy(out, part + head, n);
    out += n;
    at += n;
  }
  if (part != nullptr) mw_mpl_rel(MW_POOL_GENERAL, part);
  if (r != 0) return fail(0x008, "idx_raw_read fail from reading NAND_flash");
  return 0;
}

// Any byte range, as the reader: whole units straight from the buffer, a
// unit the range covers only in part read, merged and written back (the
// buffer holds size bytes, never a whole last unit; a muxer writes a
// record of a few hundred bytes).
int raw_write(INDEX_CONTEXT* h, uint32_t offset, uint32_t size, const void* buf) {
  RawInst* in = io_inst(h, offset);
  if (in == nullptr) return -1;
  if (size == 0) return 0;
  if (size > UINT32_MAX - offset) return -1;
  const auto* src = static_cast<const uint8_t*>(buf);
  const uint32_t end = offset + size;
  uint8_t* part = nullptr;
  int r = 0;
  for (uint32_t at = offset; at < end && r == 0;) {
    const uint32_t head = at % kUnit;
    const uint32_t n = end - at < kUnit - head ? end - at : kUnit - head;
    if (head == 0 && n == kUnit) {
      const uint32_t whole = (end - at) / kUnit;
      if (nftl_api_write(kPart, src, in->first + at / kUnit, whole) != 0) r = -1;
      src += whole * kUnit;
      at += whole * kUnit;
      continue;
    }
    if (part == nullptr && (part = unit_get()) == nullptr) return -1;
    if (nftl_api_read(kPart, part, in->first + at / kUnit, 1) != 0) std::memset(part, 0, kUnit);
    std::memcpy(part + head, src, n);
    if (nftl_api_write(kPart, part, in->first + at / kUnit, 1) != 0) r = -1;
    src += n;
    at += n;
  }
  if (part != nullptr) mw_mpl_rel(MW_POOL_GENERAL, part);
  if (r != 0) return fail(0x007, "idx_raw_write fail from writing NAND_flash");
  return 0;
}

int hook() { return 0; }

int raw_cmd(uint32_t code, mw_arg p1, mw_arg) {
  switch (code) {
    case IDX_RAW_CHECK: return idx_raw_check();
    case IDX_RAW_RESET: return idx_raw_reset();
    case IDX_RAW_FREE: return idx_raw_free_region(static_cast<uint32_t>(p1));
    default: mw_msgmgr_post(mw_err(kIndex, 0x002), 0, 0); return -1;
  }
}

const MW_INDEX_OPS kRawOps = {idx_raw_init, idx_raw_set, idx_raw_get, idx_raw_open, idx_raw_close,
                              raw_read,     raw_write,   hook,        raw_cmd};

}  // namespace

const MW_INDEX_OPS* idx_raw_ops() { return &kRawOps; }

int idx_raw_check() {
  if (!raw.inited) return -1;
  uint8_t* u = unit_get();
  if (u == nullptr) return fail(0x00c, "mem allocate 512 byte fail");
  int r = -1;
  if (nftl_api_read(kPart, u, 0, 1) == 0) {
    const uint32_t state = load_le32(u);
    uint32_t at = state == FMT_KIND_MOVIE ? 40 : state == FMT_KIND_AUDIO ? 28 : 0;
    if (at != 0 && load_le32(u + 4) == IDX_RAW_MAGIC) {
      // The name as stored, bounded by the unit and terminated.
      char16_t name[(kUnit - 28) / 2 + 1];
      uint32_t n = 0;
      for (; at + 1 < kUnit; at += 2) {
        const char16_t ch = static_cast<char16_t>(u[at] | u[at + 1] << 8);
        if (ch == 0) break;
        name[n++] = ch;
      }
      name[n] = 0;
      // A recording on another drive than the root (its card pulled while
      // it recorded, the root moved to the internal drive) is kept for its
      // drive's return, when its own check finds it.
      const int root = mw_get_root();
      const int drive = n >= 2 && name[1] == u':' ? (name[0] | 0x20) - u'a' : -1;
      if (n != 0 && root >= 0 && drive >= 0 && drive != root) {
        r = 1;
      } else if (n != 0) {
        FF_STAT st{};
        const int was = fs_get_codemode();
        fs_set_codemode(1);
        r = ff_fstat(name, &st) == 0 ? 0 : -1;
        fs_set_codemode(was);
      }
    }
  }
  if (mw_mpl_rel(MW_POOL_GENERAL, u) != 0) return fail(0x00c, "mem release fail in idx_raw_check");
  return r;
}

int idx_raw_reset() {
  if (!raw.inited) return -1;
  loc_mtx(raw.mutex);
  int r = 0;
  for (uint32_t i = 0; i < raw.max_regions; ++i) {
    if (raw.inst[i].length == 0 && i != 0) continue;
    if (write_closed(i) != 0) r = -1;
    raw.inst[i].in_use = 0;
  }
  unl_mtx(raw.mutex);
  if (r != 0) return fail(0x00d, "TSRA raw index write identification fail");
  return 0;
}

int idx_raw_free_region(uint32_t i) {
  if (i >= raw.max_regions || raw.inst == nullptr) {
    printk("idx_raw_refresh: No such context");
    return 0;
  }
  raw.inst[i].in_use = 0;
  return 0;
}

void idx_raw_reset_state() { raw = RawState{0, IDX_RAW_MAX_REGIONS, IDX_RAW_MAX_REGIONS, nullptr, 0, 0}; }
