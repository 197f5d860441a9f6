// Fixed- and variable-size memory pools and the kernel's own memory.
#include <algorithm>

#include "kit/kernel/src/kernel_impl.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature.
#define KERNEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_ASAN 1
#endif
#endif
#ifdef KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
// The casts use the arguments, so builds without the sanitizer get no unused-value warnings.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kernel {

namespace {
// Must be a power of two, as the rounding works with bit masks.
constexpr std::size_t kAlign = 16;
constexpr std::size_t kRedZone = 16;
// 20 becomes 32, and 32 stays 32.
std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

// ---- heap -------------------------------------------------------------------------------

void Heap::init(uint8_t* base, std::size_t size) {
  // Blocks start on 16-byte boundaries of the bus (and host) address.
  const auto mis = reinterpret_cast<uintptr_t>(base) & (kAlign - 1);
  // A base 8 bytes past a boundary with size 100 loses 8 bytes at the front, and the remaining 92
  // are cut to 80 below.
  if (mis) {
    const std::size_t skip = kAlign - mis;
    base += skip;
    size = size > skip ? size - skip : 0;
  }
  size &= ~(kAlign - 1);
  base_ = base;
  size_ = size;
  free_.clear();
  used_.clear();
  // An area too small to use leaves the free list empty, so every alloc() fails.
  if (size_) free_.emplace(0, size_);
  POISON(base_, size_);
}

// Must run before the area goes back to its owner, who would otherwise hit poisoned memory.
// Afterwards alloc() and free() fail until the next init().
void Heap::release_area() {
  if (base_) UNPOISON(base_, size_);
  base_ = nullptr;
  size_ = 0;
  free_.clear();
  used_.clear();
}

// A request of 20 bytes takes 32 + 16 = 48. From a free block of 64 at offset 0, it leaves 16 at
// offset 48. Returns nullptr for size 0 or when no single block is large enough.
uint8_t* Heap::alloc(std::size_t size) {
  if (size == 0 || !base_) return nullptr;
  const std::size_t need = round_up(size) + kRedZone;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const std::size_t off = it->first;
    const std::size_t left = it->second - need;
    free_.erase(it);
    if (left) free_.emplace(off + need, left);
    used_.emplace(off, need);
    // Only the bytes asked for are opened up, so the rounding and the red zone still catch an
    // overrun.
    UNPOISON(base_ + off, size);
    return base_ + off;
  }
  return nullptr;
}

// Accepts just the start address of a block in use. A foreign pointer, one into the middle of a
// block or a second release finds no entry in used_ and gives false.
bool Heap::free(uint8_t* p) {
  if (!owns(p)) return false;
  const std::size_t off = static_cast<std::size_t>(p - base_);
  auto u = used_.find(off);
  if (u == used_.end()) return false;
  std::size_t start = off;
  std::size_t len = u->second;
  used_.erase(u);
  POISON(base_ + start, len);
  // Merge with the free neighbours.
  auto next = free_.lower_bound(start);
  // Freeing 48 bytes at offset 48 beside free blocks of 32 at 96 and 48 at 0 leaves one block of
  // 128 at 0. Merging on each release keeps free blocks from ever touching.
  if (next != free_.end() && next->first == start + len) {
    len += next->second;
    next = free_.erase(next);
  }
  // next may be the end of the map; the entry before it is then the last free block.
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      len += prev->second;
      free_.erase(prev);
    }
  }
  free_.emplace(start, len);
  return true;
}

bool Heap::owns(const void* p) const {
  const auto* b = static_cast<const uint8_t*>(p);
  return base_ && b >= base_ && b < base_ + size_;
}

std::size_t Heap::free_total() const {
  std::size_t n = 0;
  // Each free block gives up one red zone, as if it served a single request: blocks of 64 and 16
  // count as 48 + 0.
  for (const auto& [off, len] : free_) n += len - (len >= kRedZone ? kRedZone : len);
  return n;
}

std::size_t Heap::largest_free() const {
  std::size_t best = 0;
  for (const auto& [off, len] : free_) best = std::max(best, len);
  // The size the largest block can really serve, with its red zone taken off.
  return best > kRedZone ? best - kRedZone : 0;
}

// ---- the kernel's own memory ----------------------------------------------------------------

void* kmem_alloc(std::size_t size) { return knl.kmem.alloc(size); }
void kmem_free(void* p) {
  if (p) knl.kmem.free(static_cast<uint8_t*>(p));
}

void pools_reset() {
  for (Mpl& p : knl.mpl) {
    // Comes before the reset, which would forget which range is poisoned.
    p.heap.release_area();
    p = Mpl{};
  }
  for (Mpf& p : knl.mpf) {
    if (p.area) UNPOISON(p.area, p.blk_stride * p.c.blkcnt);
    p = Mpf{};
  }
}

}  // namespace kernel

using namespace kernel;

namespace {

ER mpf_get(ID id, VP* p_blk, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Mpf* p = existing(knl.mpf, id, &er);
  if (!p) return er;
  if (!p_blk) return E_PAR;
  if (!p->free_list.empty()) {
    // The list is a stack, so the block released last is handed out first.
    const UINT i = p->free_list.back();
    p->free_list.pop_back();
    p->in_use[i] = true;
    *p_blk = p->area + i * p->blk_stride;
    // Any padding between blksz and the stride stays poisoned.
    UNPOISON(*p_blk, p->c.blksz);
    service_exit();
    return E_OK;
  }
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  wait_begin(t, TTW_MPF, id, &p->wq, tmout);
  er = wait_and_dispatch(t);
  if (er == E_OK) *p_blk = t->wd.blk;
  return er;
}

// Hands freed memory to the waiters of a variable pool in queue order, as
// long as the first one can be served.
void mpl_serve_waiters(Mpl* p) {
  while (Tcb* w = p->wq.head) {
    uint8_t* b = p->heap.alloc(w->wd.blksz);
    // Stops at the first request that does not fit, even if a later one would. With one free block
    // of 48, a waiter for 64 bytes holds back one for 16, so large requests are not starved by
    // small ones.
    if (!b) break;
    w->wd.blk = b;
    wait_release(w, E_OK);
  }
}

ER mpl_get(ID id, UINT blksz, VP* p_blk, TMO tmout) {
  if (const ER chk = wait_check(tmout); chk != E_OK) return chk;
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  if (!p_blk || blksz == 0 || blksz > p->heap.size()) return E_PAR;
  // Requests queue behind earlier waiters.
  if (p->wq.empty()) {
    if (uint8_t* b = p->heap.alloc(blksz)) {
      *p_blk = b;
      service_exit();
      return E_OK;
    }
  }
  // A poll also ends here when memory is free but earlier waiters are queued.
  if (tmout == TMO_POL) return E_TMOUT;
  Tcb* t = knl.runtsk;
  // mpl_serve_waiters() reads the size from here when memory comes back.
  t->wd.blksz = blksz;
  wait_begin(t, TTW_MPL, id, &p->wq, tmout);
  er = wait_and_dispatch(t);
  if (er == E_OK) *p_blk = t->wd.blk;
  return er;
}

}  // namespace

namespace kernel {

void mpl_waiters_changed(ID id) {
  Mpl* p = obj_of(knl.mpl, id);
  if (p && p->exists) mpl_serve_waiters(p);
}

}  // namespace kernel

extern "C" {

// ---- fixed-size pools ------------------------------------------------------------------------

ER cre_mpf(ID id, const T_CMPF* pk) {
  if (!in_task_ctx()) return E_CTX;
  Mpf* p = obj_of(knl.mpf, id);
  if (!p) return E_ID;
  if (!pk) return E_PAR;
  if (pk->mpfatr & ~TA_TPRI) return E_RSATR;
  if (pk->blkcnt == 0 || pk->blksz == 0) return E_PAR;
  if (p->exists) return E_OBJ;
  // The distance between blocks is the macro's size for a pool of one block, which may exceed
  // blksz.
  const std::size_t stride = TSZ_MPF(1, pk->blksz);
  auto* area = static_cast<uint8_t*>(pk->mpf);
  bool owned = false;
  if (!area) {
    area = static_cast<uint8_t*>(kmem_alloc(stride * pk->blkcnt));
    if (!area) return E_NOMEM;
    owned = true;
  }
  *p = Mpf{};
  p->exists = true;
  p->c = *pk;
  p->area = area;
  p->area_owned = owned;
  p->blk_stride = stride;
  p->in_use.assign(pk->blkcnt, false);
  // Counting down past zero is avoided by testing before the decrement: three blocks are pushed as
  // 2, 1, 0, and 0 is on top.
  for (UINT i = pk->blkcnt; i-- > 0;) p->free_list.push_back(i);  // block 0 first
  p->wq.clear((pk->mpfatr & TA_TPRI) != 0);
  POISON(area, stride * pk->blkcnt);
  service_exit();
  return E_OK;
}

ER_ID acre_mpf(const T_CMPF* pk) { return auto_create(knl.mpf, cre_mpf, pk); }

ER del_mpf(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpf* p = existing(knl.mpf, id, &er);
  if (!p) return er;
  wq_release_all(p->wq, E_DLT);
  // Must precede kmem_free(), which poisons the range again as free kernel memory.
  UNPOISON(p->area, p->blk_stride * p->c.blkcnt);
  if (p->area_owned) kmem_free(p->area);
  *p = Mpf{};
  service_exit();
  return E_OK;
}

ER get_mpf(ID id, VP* p_blk) { return mpf_get(id, p_blk, TMO_FEVR); }
ER pget_mpf(ID id, VP* p_blk) { return mpf_get(id, p_blk, TMO_POL); }
ER tget_mpf(ID id, VP* p_blk, TMO tmout) { return mpf_get(id, p_blk, tmout); }

ER rel_mpf(ID id, VP blk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpf* p = existing(knl.mpf, id, &er);
  if (!p) return er;
  auto* b = static_cast<uint8_t*>(blk);
  if (b < p->area || b >= p->area + p->blk_stride * p->c.blkcnt) return E_PAR;
  const std::size_t off = static_cast<std::size_t>(b - p->area);
  // Only a block's start is accepted: with a stride of 32, offset 64 is block 2 and offset 40 is
  // refused.
  if (off % p->blk_stride) return E_PAR;
  const UINT i = static_cast<UINT>(off / p->blk_stride);
  if (!p->in_use[i]) return E_PAR;  // not handed out (a double release)
  if (Tcb* w = p->wq.head) {
    // The block stays marked in use and unpoisoned, as it changes hands without touching the free
    // list.
    w->wd.blk = b;  // straight to the first waiter
    wait_release(w, E_OK);
  } else {
    p->in_use[i] = false;
    // Covers the whole stride, so a use after release is caught.
    POISON(b, p->blk_stride);
    p->free_list.push_back(i);
  }
  service_exit();
  return E_OK;
}

ER ref_mpf(ID id, T_RMPF* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpf* p = existing(knl.mpf, id, &er);
  if (!p) return er;
  if (!pk) return E_PAR;
  pk->wtskid = p->wq.head ? p->wq.head->id : TSK_NONE;
  pk->fblkcnt = static_cast<UINT>(p->free_list.size());
  return E_OK;
}

// ---- variable-size pools ------------------------------------------------------------------------

ER cre_mpl(ID id, const T_CMPL* pk) {
  if (!in_task_ctx()) return E_CTX;
  Mpl* p = obj_of(knl.mpl, id);
  if (!p) return E_ID;
  if (!pk) return E_PAR;
  if (pk->mplatr & ~TA_TPRI) return E_RSATR;
  // Room for one 16-byte block and its red zone.
  if (pk->mplsz < 2 * kAlign) return E_PAR;
  if (p->exists) return E_OBJ;
  auto* area = static_cast<uint8_t*>(pk->mpl);
  bool owned = false;
  if (!area) {
    area = static_cast<uint8_t*>(kmem_alloc(pk->mplsz));
    if (!area) return E_NOMEM;
    owned = true;
  }
  *p = Mpl{};
  p->exists = true;
  p->c = *pk;
  p->area = area;
  p->area_owned = owned;
  // The heap may start above area to reach its alignment, so area is kept separately as the
  // pointer to give back to kmem_free().
  p->heap.init(area, pk->mplsz);
  p->wq.clear((pk->mplatr & TA_TPRI) != 0);
  service_exit();
  return E_OK;
}

ER_ID acre_mpl(const T_CMPL* pk) { return auto_create(knl.mpl, cre_mpl, pk); }

ER del_mpl(ID id) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  wq_release_all(p->wq, E_DLT);
  // Unpoisons before kmem_free(), which then poisons the range again. In the other order, freed
  // kernel memory would be left open.
  p->heap.release_area();
  if (p->area_owned) kmem_free(p->area);
  *p = Mpl{};
  service_exit();
  return E_OK;
}

ER get_mpl(ID id, UINT blksz, VP* p_blk) { return mpl_get(id, blksz, p_blk, TMO_FEVR); }
ER pget_mpl(ID id, UINT blksz, VP* p_blk) { return mpl_get(id, blksz, p_blk, TMO_POL); }
ER tget_mpl(ID id, UINT blksz, VP* p_blk, TMO tmout) { return mpl_get(id, blksz, p_blk, tmout); }

ER rel_mpl(ID id, VP blk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  if (!p->heap.free(static_cast<uint8_t*>(blk))) return E_PAR;
  // One release can serve several waiters: 96 free bytes in one block satisfy two requests of 32,
  // at 48 each.
  mpl_serve_waiters(p);
  service_exit();
  return E_OK;
}

ER ref_mpl(ID id, T_RMPL* pk) {
  if (!in_task_ctx()) return E_CTX;
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  if (!pk) return E_PAR;
  pk->wtskid = p->wq.head ? p->wq.head->id : TSK_NONE;
  pk->fmplsz = p->heap.free_total();
  pk->fblksz = static_cast<UINT>(p->heap.largest_free());
  return E_OK;
}

ER kernel_ref_mpl_ext(ID id, T_RMPL_EXT* pk) {
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  if (!pk) return E_PAR;
  pk->start = p->heap.base();
  pk->size = p->heap.size();
  return E_OK;
}

// Returns the number of free blocks even if it exceeds max, so a call with max 0 and a null array
// yields the size needed. The lengths are raw and include the room a red zone would take.
ER_UINT kernel_mpl_free_blocks(ID id, T_MPL_BLK* blks, UINT max) {
  ER er = E_OK;
  Mpl* p = existing(knl.mpl, id, &er);
  if (!p) return er;
  if (!blks && max) return E_PAR;
  UINT n = 0;
  for (const auto& [off, len] : p->heap.free_blocks()) {
    if (n < max) blks[n] = T_MPL_BLK{p->heap.base() + off, len};
    ++n;
  }
  return static_cast<ER_UINT>(n);
}

}  // extern "C"
