/*
 * Small services for the muxers and the recovery: copies out of a wrapping ring, the movie
 * record's one read-back buffer, head growth by whole clusters and a big-endian stream writer. The
 * read-back buffer's raw block, size and pool are stored beside its pointer, so the release needs
 * nothing but the movie. The writer keeps its first failing result in r and skips later writes, so
 * a caller can emit a whole box and test once at the end.
 */
#include "src/mw/formats/iso/iso_util.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"

void iso_ring_copy(uint8_t* dst, uintptr_t p, uint32_t n, uintptr_t start, uintptr_t end) {
  const uint32_t first = static_cast<uint32_t>(end - p) < n ? static_cast<uint32_t>(end - p) : n;
  std::memcpy(dst, reinterpret_cast<const uint8_t*>(p), first);
  if (first < n) std::memcpy(dst + first, reinterpret_cast<const uint8_t*>(start), n - first);
}

uint32_t iso_now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

void iso_name_text(const char16_t* name, char* out, uint32_t size) {
  uint32_t i = 0;
  // One place is kept for the closing 0, so size must be at least 1. A unit above 0xff loses its
  // high byte.
  for (; name != nullptr && i + 1 < size && name[i] != 0; ++i) out[i] = static_cast<char>(name[i]);
  out[i] = 0;
}

int iso_take_readback(fmt_movie_t* m, uint32_t max, bool heap) {
  if (m->readback != nullptr) return 0;
  const uint32_t pool = heap ? MW_POOL_IAV : MW_POOL_GENERAL;
  uint32_t size = max;
  if (heap) {
    const uint32_t avail = mw_mpl_chk(pool);
    // Leaves 64 bytes of the pool and rounds down to whole 2 KiB: 10000 free bytes give 9936 /
    // 2048 = 4 blocks, 8192 bytes.
    const uint32_t have = avail > 64 ? (avail - 64) / 2048 * 2048 : 0;
    if (have < size) size = have;
  }
  void* blk = nullptr;
  void* raw = nullptr;
  if (size == 0 || mw_mpl_get(pool, &blk, &raw, size) != 0) return -1;
  m->readback = static_cast<uint8_t*>(blk);
  m->readback_raw = raw;
  m->readback_size = size;
  m->readback_pool = pool;
  return 0;
}

void iso_release_readback(fmt_movie_t* m) {
  if (m->readback == nullptr) return;
  mw_mpl_rel(m->readback_pool, m->readback_raw);
  m->readback = nullptr;
  m->readback_raw = nullptr;
  m->readback_size = 0;
}

uint32_t iso_hier_k(const fmt_movie_t* m) {
  uint32_t k = 4;
  // M 2 or 3 gives 1, 4 to 7 gives 2, 8 to 15 gives 3; other values, 1 among them, keep 4.
  for (uint32_t i = 1; i <= 3; ++i)
    if ((static_cast<uint32_t>(m->M) >> i) == 1) {
      k = i;
      break;
    }
  return k;
}

uint32_t iso_cluster_size() {
  const int root = mw_get_root();
  if (root < 0) return 0;
  const int cs = mw_get_cluster_size('A' + root);
  return cs > 0 ? static_cast<uint32_t>(cs) : 0;
}

int iso_grow_head(const char16_t* name, uint32_t need, uint32_t room, uint32_t cs, uint32_t* inserted,
                  const char* who) {
  *inserted = 0;
  if (need <= room) return 0;
  uint32_t p = need - room;
  // Rounds up to whole clusters, so cs must not be 0: 5000 missing bytes with 32768-byte clusters
  // insert one cluster.
  p = (p + cs - 1) / cs * cs;
  if (p % cs != 0) {
    printk("%s: (csist_sz%%cs)!=0", who);
    return -1;
  }
  const int got = ff_cinsert(name, 1, p / cs);
  if (got != static_cast<int>(p / cs)) {
    const int root = mw_get_root();
    printk("ERROR pad=%d er=%d free=%d %d", static_cast<int>(p / cs), got, root < 0 ? 0 : mw_get_free_space('A' + root),
           static_cast<int>(pf_errnum()));
    return -1;
  }
  *inserted = p;
  return 0;
}

void iso_w::u8(uint32_t v) {
  if (r >= 0) r = put_byte(s, h, v & 0xffu);
}
void iso_w::u16(uint32_t v) {
  if (r >= 0) r = put_be16(s, h, v & 0xffffu);
}
void iso_w::u32(uint32_t v) {
  if (r >= 0) r = put_be32(s, h, v);
}
void iso_w::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}
void iso_w::zeros(uint32_t n) {
  if (r >= 0 && n) r = put_zeros(s, h, n);
}
void iso_w::bytes(const void* p, uint32_t n) {
  if (r >= 0 && n) {
    // A short write counts as a failure too and becomes -1.
    const int k = s->write(h, n, p);
    r = k == static_cast<int>(n) ? 0 : (k < 0 ? k : -1);
  }
}
